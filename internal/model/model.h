// The domain model in one include: records, vocabularies, dates and the value computations.
#pragma once

#include "internal/model/booklet.h"
#include "internal/model/catalog.h"
#include "internal/model/date.h"
#include "internal/model/json.h"
#include "internal/model/records.h"
#include "internal/model/tyres.h"
#include "internal/model/value.h"
#include "internal/model/vocab.h"

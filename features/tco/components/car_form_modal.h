// The vehicle form: one dialog with five tabs in which a vehicle is created, edited, or checked
// right after a registration scan created it.
#pragma once

#include "features/tco/components/car_form_helpers.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::tco::components {

// The dialog car-form-modal: new (no vehicle), edit (the stored vehicle) or scanned (the vehicle
// the scan just created, with what the scan found). Create, save and discard close it only when
// the command accepted them; a refusal shows in the form. In the scanned variant the head's close
// button and "Abbrechen" only ask whether to discard the vehicle.
Status CarFormModal(html::Writer& w, const http::Context& ctx, bool scanned, const model::Car* car,
                    const ScanContext* scan);

}  // namespace kamvoral::tco::components

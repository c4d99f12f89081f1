// The card of one visit in the booklet review dialog: the include tick, title and confidence,
// the plausibility warnings, the source page with a magnifier (staged batches only) and the
// editable fields bound to the dialog's records signals.
#pragma once

#include <string_view>

#include "features/tco/scan/booklet_view.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// The address of a staged page with its saved turn and crop:
// /api/cars/<car>/uploads/preview?batch=<batch>&slot=<n>&t=1, car and batch percent-encoded.
std::string bookletPhotoURL(std::string_view car_id, std::string_view batch_id, int slot);

// <div class="ocr-batch-card"> for the record; car and batch id only make the photo address.
Status bookletCard(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::string_view batch_id,
                   const scan::BookletRecordView& r);

}  // namespace kamvoral::tco::components

// The review dialog of a service-booklet scan: one card per recognised visit, each with its
// include box, fields and warnings. The save posts every visit with its include flag to the
// booklet route; the dialog closes only when that route accepted it, and a refusal stays in the
// dialog with what was typed.
#pragma once

#include <string>
#include <string_view>

#include "features/tco/scan/booklet_view.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// The save request: POST /api/cars/{id}/booklet with records, batch_id and store_source.
std::string bookletSaveAction(std::string_view car_id);

// <dialog id="booklet-modal" class="form-modal form-modal--wide">.
Status BookletPreviewModal(html::Writer& w, const http::Context& ctx, const scan::BookletPreviewData& d);

}  // namespace kamvoral::tco::components

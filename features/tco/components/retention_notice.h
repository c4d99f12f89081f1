// The one-line choice inside the review dialogs of staged scans: keep the scanned page in the
// archive with the record saved from it. It binds the signal ocr_store_source, which the dialog
// declares from the profile's setting; ticking it never changes the setting.
#pragma once

#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// <label class="ocr-retention"> with the checkbox and its text.
void OCRRetentionNotice(html::Writer& w, const http::Context& ctx);

}  // namespace kamvoral::tco::components

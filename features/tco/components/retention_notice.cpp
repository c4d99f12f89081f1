/*
 * Streams one label into the caller's writer, with the checkbox inside it so that a click on
 * either translated text also toggles the box.
 */
#include "features/tco/components/retention_notice.h"

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {

void OCRRetentionNotice(html::Writer& w, const http::Context& ctx) {
  w << "<label class=\"ocr-retention\"><input type=\"checkbox\" data-bind=\"ocr_store_source\"> "
       "<span class=\"ocr-retention__text\">"
    << i18n::T(ctx, "assets.retention.keep") << " <span class=\"ocr-retention__loc\">· "
    << i18n::T(ctx, "assets.retention.loc_local") << "</span></span></label>";
}

}  // namespace kamvoral::tco::components

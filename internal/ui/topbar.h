// The top bar of the main column: the page's lead (greeting on the overview, eyebrow and title
// elsewhere), the overview's year picker, the page's actions and the avatar menu with profile
// switching, profile creation, the language buttons and the database download and restore.
#pragma once

#include <string_view>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/ui/layout.h"

namespace kamvoral::ui {

// The name of the first profile whose ID is opts.ActiveProfileID, or "" when none matches.
std::string ActiveProfileName(const LayoutOpts& opts);

// The header: lead, year picker (overview with at least two years), actions (may be empty),
// avatar menu. A failing actions component ends the rendering with its error.
Status Topbar(html::Writer& w, const http::Context& ctx, const LayoutOpts& opts,
              const Component& actions);

// The disclosure behind the active profile's initials.
void AvatarMenu(html::Writer& w, const http::Context& ctx, std::string_view name,
                const LayoutOpts& opts);

// One language button; the current language's button is disabled and marked aria-current, the
// others post {"locale": code} to /api/settings and reload the page when that succeeds.
void langBtn(html::Writer& w, std::string_view code, std::string_view label,
             std::string_view current);

}  // namespace kamvoral::ui

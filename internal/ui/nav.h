// The sidebar with the six navigation links, and the small texts of the top bar: the greeting
// by the time of day and the initials in the avatar circle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/ui/layout.h"

namespace kamvoral::ui {

struct NavItem {
  NavID ID;
  std::string Label;  // localized
  std::string Href;
  std::string Icon;  // sprite name; empty draws no icon
};

// The six entries (overview, vehicles, comparison, appointments, documents, settings) in
// sidebar order, labels in the context's language. A new list on every call.
std::vector<NavItem> NavItems(const http::Context& ctx);

// The label of the entry whose ID is `id` (exact comparison), or "" when none is.
std::string NavLabel(const http::Context& ctx, std::string_view id);

// The left column: wordmark linking home, the navigation with the entry equal to opts.Active
// marked side-link--active (at most one), and the privacy note.
Status Sidebar(html::Writer& w, const http::Context& ctx, const LayoutOpts& opts);

// "Guten Morgen, Name." for hours 0-11, the afternoon text for 12-17, the evening text for
// 18-23, in the context's language.
std::string GreetingForHour(const http::Context& ctx, std::string_view name, int hour);
// The greeting for the present hour of the machine's local time.
std::string Greeting(const http::Context& ctx, std::string_view name);

// The avatar text: "?" for a name without words; the first two characters of a single word;
// the first characters of the first and the last word otherwise; upper-cased. Words are split
// at runs of Unicode white space; characters are code points.
std::string Initials(std::string_view name);

// The request's language code: de, fr, it or en (de without a localizer).
std::string RequestLanguage(const http::Context& ctx);

}  // namespace kamvoral::ui

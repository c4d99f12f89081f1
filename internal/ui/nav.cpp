#include "internal/ui/nav.h"

#include <clocale>
#include <ctime>
#include <cwctype>

#include <locale.h>

#include "internal/i18n/bundle.h"
#include "internal/i18n/localizer.h"
#include "internal/model/date.h"
#include "internal/ui/icons.h"

namespace kamvoral::ui {

namespace {

struct NavEntry {
  std::string_view id;
  std::string_view href;
  std::string_view label_id;
  std::string_view icon;
};

constexpr NavEntry kNav[] = {
    {nav::kUebersicht, "/", "nav.uebersicht", "clipboard-list"},
    {nav::kFahrzeuge, "/fahrzeuge", "nav.fahrzeuge", "car"},
    {nav::kVergleich, "/vergleich", "nav.vergleich", "scale"},
    {nav::kTermine, "/termine", "nav.termine", "calendar-clock"},
    {nav::kDokumente, "/dokumente", "nav.dokumente", "receipt"},
    {nav::kEinstellungen, "/settings", "nav.einstellungen", "settings"},
};

// ---- UTF-8 code points ----

// Decodes one code point at s[i] and advances i; len is the length of its sequence. A byte that
// does not start a well-formed sequence reads as U+FFFD and is passed over alone.
char32_t Next(std::string_view s, size_t& i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    i += 1;
    return 0xfffd;
  }
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xc0) != 0x80) {
      len = 1;
      i += 1;
      return 0xfffd;
    }
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  len = n;
  i += n;
  return cp;
}

void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The Unicode White_Space property.
bool IsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Simple upper-case mapping of the Unicode character database, through the C library's UTF-8
// character classes (independent of the process's own locale).
char32_t Upper(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  if (!utf8) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}

}  // namespace

std::string RequestLanguage(const http::Context& ctx) {
  return std::string(i18n::MatchLanguage(i18n::FromCtx(ctx).Locale()));
}

std::vector<NavItem> NavItems(const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  std::vector<NavItem> items;
  items.reserve(std::size(kNav));
  for (const NavEntry& e : kNav) {
    items.push_back({std::string(e.id), loc.T(e.label_id), std::string(e.href), std::string(e.icon)});
  }
  return items;
}

std::string NavLabel(const http::Context& ctx, std::string_view id) {
  for (const NavEntry& e : kNav) {
    if (e.id == id) return i18n::T(ctx, e.label_id);
  }
  return "";
}

Status Sidebar(html::Writer& w, const http::Context& ctx, const LayoutOpts& opts) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<aside class=\"sidebar\"><a class=\"sidebar__brand\" href=\"/\">"
       "<span class=\"sidebar__wordmark\">Kamvoral</span> <span class=\"sidebar__tagline\">"
    << loc.T("layout.subtitle") << "</span></a><nav class=\"sidebar__nav\" aria-label=\""
    << html::Attr(loc.T("nav.uebersicht")) << "\">";
  for (const NavItem& item : NavItems(ctx)) {
    w << "<a class=\"side-link" << (item.ID == opts.Active ? " side-link--active" : "")
      << "\" href=\"" << html::URL(item.Href) << "\">";
    if (!item.Icon.empty()) Icon(w, item.Icon);
    w << "<span class=\"side-link__label\">" << item.Label << "</span></a>";
  }
  w << "</nav><div class=\"sidebar__foot\"><div class=\"sidebar__privacy\">";
  Icon(w, "key-round");
  w << "<span class=\"sidebar__privacy-text\"><strong>" << loc.T("layout.privacy_title")
    << "</strong> <span class=\"sidebar__privacy-sub\">" << loc.T("layout.privacy_sub")
    << "</span></span></div></div></aside>";
  return Ok();
}

std::string GreetingForHour(const http::Context& ctx, std::string_view name, int hour) {
  std::string_view id = hour < 12   ? "cockpit.greeting.morning"
                        : hour < 18 ? "cockpit.greeting.afternoon"
                                    : "cockpit.greeting.evening";
  return i18n::Tf(ctx, id, {{"Name", name}});
}

std::string Greeting(const http::Context& ctx, std::string_view name) {
  std::time_t now = static_cast<std::time_t>(model::Now().UnixMicros() / 1'000'000);
  std::tm local{};
  localtime_r(&now, &local);
  return GreetingForHour(ctx, name, local.tm_hour);
}

std::string Initials(std::string_view name) {
  // Byte ranges of the first and the last word.
  std::vector<std::pair<size_t, size_t>> words;
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < name.size()) {
    size_t at = i;
    size_t len = 0;
    char32_t c = Next(name, i, len);
    if (IsSpace(c)) {
      if (start != std::string_view::npos) words.emplace_back(start, at);
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.emplace_back(start, name.size());
  if (words.empty()) return "?";

  std::vector<char32_t> picked;
  auto first_chars = [&](std::pair<size_t, size_t> word, size_t count) {
    std::string_view s = name.substr(word.first, word.second - word.first);
    size_t k = 0;
    size_t len = 0;
    while (k < s.size() && count-- > 0) picked.push_back(Next(s, k, len));
  };
  if (words.size() == 1) {
    first_chars(words.front(), 2);
  } else {
    first_chars(words.front(), 1);
    first_chars(words.back(), 1);
  }
  std::string out;
  for (char32_t c : picked) Append(out, Upper(c));
  return out;
}

}  // namespace kamvoral::ui

/*
 * Serves the sample mails as browser pages. The index links each sample under a name made of its
 * key and language, and the second route splits that name again to find the sample. Both ask
 * email::compose::Samples anew on each request, so the links and the pages come from one source.
 */
#include "router/email_preview.h"

#include <array>

#include <fmt/format.h>

#include "internal/email/compose/compose.h"

namespace kamvoral::router {

namespace {

// Sets the order of the index sections and is also the list of languages a preview name may end
// in.
constexpr std::array<std::string_view, 4> kPreviewLanguages = {"de", "fr", "it", "en"};
constexpr std::string_view kHTML = "text/html; charset=utf-8";

std::string Index() {
  std::string o =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Email previews — Kamvoral</title>"
      "<style>body{font:15px/1.5 system-ui,-apple-system,\"Segoe UI\",sans-serif;margin:2rem;max-width:56rem;"
      "color:#1b1815}h1{font-weight:600}h2{margin-top:1.8rem;text-transform:uppercase;letter-spacing:.05em;"
      "font-size:.8rem;color:#6a645a}a{display:block;padding:.5rem .8rem;margin:.3rem 0;border:1px solid #e7e3d9;"
      "border-radius:8px;text-decoration:none;color:#1f4d3a}a:hover{background:#f1efe8}small{color:#6a645a}"
      "</style></head><body>";
  o += "<h1>Transactional email previews</h1>";
  for (std::string_view lang : kPreviewLanguages) {
    o += fmt::format("<h2>{}</h2>", lang);
    for (const auto& s : email::compose::Samples(lang)) {
      o += fmt::format("<a href=\"/_email/preview/{}\"><strong>{}</strong> — <small>{}</small></a>",
                       s.Key + "-" + std::string(lang), s.Key, htmlEscape(s.Message.Subject));
    }
  }
  o += "</body></html>";
  return o;
}

}  // namespace

// Fit for element text, not for attribute values, as quotes pass unchanged. Output goes to a
// separate string, so the ampersand of a replacement is not escaped again.
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void registerEmailPreview(http::Router& r) {
  r.Get("/_email/preview", [](http::Request&, http::Response& res) { res.Send(200, kHTML, Index()); });
  r.Get("/_email/preview/{name}", [](http::Request& req, http::Response& res) {
    const std::string name = req.Param("name");
    // Splitting at the last dash lets a key hold dashes itself: "a-b-fr" gives key "a-b" and
    // language "fr". A name without a dash goes straight to the 404.
    const size_t dash = name.rfind('-');
    if (dash != std::string::npos) {
      const std::string lang = name.substr(dash + 1), key = name.substr(0, dash);
      for (std::string_view known : kPreviewLanguages) {
        if (lang != known) continue;
        for (const auto& s : email::compose::Samples(lang)) {
          if (s.Key == key) return res.Send(200, kHTML, email::compose::BrowserHTML(s.Message));
        }
      }
    }
    res.Text(404, "404 page not found");
  });
}

}  // namespace kamvoral::router

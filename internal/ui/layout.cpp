/*
 * Builds a whole page as one deferred Component: Layout captures its options and child components,
 * and the returned function writes the document front to back into the caller's writer. Head and
 * body tag come first, then the frame with sidebar, top bar, content and footer. Sidebar, top bar
 * and content can fail, and the first error is returned at once. The inspector switch is read
 * twice per rendering, for the script in the head and for the element in the body.
 */
#include "internal/ui/layout.h"

#include <cstdlib>
#include <string_view>

#include "internal/i18n/localizer.h"
#include "internal/ui/nav.h"
#include "internal/ui/topbar.h"

namespace kamvoral::ui {

namespace {

void Head(html::Writer& w, const i18n::Localizer& loc, const LayoutOpts& opts) {
  w << "<head><meta charset=\"UTF-8\">"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
       "<meta name=\"description\" content=\""
    << html::Attr(loc.T("layout.meta_description"))
    << "\"><meta name=\"color-scheme\" content=\"light dark\">"
       "<link rel=\"icon\" href=\"/static/favicon.svg\" type=\"image/svg+xml\">"
       "<link rel=\"icon\" href=\"/static/favicon.ico\" sizes=\"any\"><title>";
  if (opts.Title.empty()) {
    w << "Kamvoral";
  } else {
    // The literal is written as markup while the title is escaped, so a title containing tags
    // shows them as text.
    w << opts.Title << " – Kamvoral";
  }
  w << "</title>"
       "<link rel=\"preload\" href=\"/static/fonts/inter-latin-wght-normal.woff2\" as=\"font\""
       " type=\"font/woff2\" crossorigin>"
       "<link rel=\"preload\" href=\"/static/fonts/playfair-display-latin-wght-normal.woff2\""
       " as=\"font\" type=\"font/woff2\" crossorigin>"
       "<link rel=\"stylesheet\" href=\"/static/kamvoral.css\">"
       "<script type=\"module\" src=\"/static/vendor/datastar.js\"></script>"
       "<script src=\"/static/tco-chart.js\"></script>"
       "<script type=\"module\" src=\"/static/webauthn.js\"></script>"
       "<script type=\"module\" src=\"/static/intake.js\"></script>"
       "<script type=\"module\" src=\"/static/page.js\"></script>";
  if (devInspectorEnabled()) {
    w << "<script type=\"module\" src=\"/static/datastar-inspector.js\"></script>";
  }
  w << "<script>if('serviceWorker' in navigator){navigator.serviceWorker.register('/sw.js',"
       "{scope:'/'})}</script></head>";
}

void Footer(html::Writer& w, const i18n::Localizer& loc, const LayoutOpts& opts) {
  w << "<footer class=\"app-footer\"><div class=\"footer-content\"><span class=\"footer-version\">";
  if (opts.Version.empty()) {
    w << "Kamvoral";
  } else {
    // The "v" is added here, so Version holds the bare number: "1.4.2" shows as "Kamvoral v1.4.2".
    w << "Kamvoral v" << opts.Version;
  }
  w << "</span> <span class=\"footer-divider\">·</span> <a class=\"footer-link\" href=\""
    << html::URL(kReleasesURL) << "\" target=\"_blank\" rel=\"noopener\">"
    << loc.T("layout.check_updates") << "</a></div></footer>";
}

}  // namespace

bool devInspectorEnabled() {
  const char* v = std::getenv("TCO_INSPECTOR");
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  if (!v) return false;
  std::string_view s(v);
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

Component Layout(LayoutOpts opts, Component actions, Component content) {
  // Everything is moved into the closure, so the Component stays usable after the handler's own
  // variables are gone.
  return [opts = std::move(opts), actions = std::move(actions), content = std::move(content)](
             html::Writer& w, const http::Context& ctx) -> Status {
    const i18n::Localizer loc = i18n::FromCtx(ctx);
    // The document names the language it is drawn in and the profile it shows, which the page
    // script compares with the session's when the page shows again (/static/page.js).
    w << "<!doctype html><html lang=\"" << html::Attr(RequestLanguage(ctx)) << "\" data-profile=\""
      << html::Attr(opts.ActiveProfileID.empty() ? std::string_view("default") : std::string_view(opts.ActiveProfileID))
      << "\">";
    Head(w, loc, opts);

    w << "<body";
    // Signals is already JSON text and is only escaped for the attribute. When it is empty, the
    // attribute is left out altogether.
    if (!opts.Signals.empty()) w << " data-signals__ifmissing=\"" << html::JSONAttr(opts.Signals) << "\"";
    if (!opts.Init.empty()) w << " data-init=\"" << html::Attr(opts.Init) << "\"";
    w << ">";
    if (devInspectorEnabled()) w << "<datastar-inspector></datastar-inspector> ";
    if (opts.DemoMode) w << "<div class=\"demo-banner\">" << loc.T("layout.demo_banner") << "</div>";

    // The frame names its language too: a body drawn anew in another language (a settings save
    // that changes it) carries it to the document.
    w << "<div class=\"app-shell\" lang=\"" << html::Attr(RequestLanguage(ctx)) << "\">";
    // The error leaves the tags opened so far unclosed in the writer, so that output is no
    // complete page.
    if (auto st = Sidebar(w, ctx, opts); !st) return st;
    w << "<div class=\"shell-main\">";
    if (auto st = Topbar(w, ctx, opts, actions); !st) return st;
    // Calling an empty std::function throws, hence the check.
    if (content) {
      if (auto st = content(w, ctx); !st) return st;
    }
    Footer(w, loc, opts);
    w << "</div></div></body></html>";
    return Ok();
  };
}

}  // namespace kamvoral::ui

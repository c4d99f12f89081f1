/*
 * Renders the documents page by handing a placeholder body to the shared layout. The handler first
 * collects the shell data from the request and its dependencies, then adds the active navigation
 * entry and the title, and renders into a buffer. The response is filled only after rendering has
 * ended, so a failure can still become a plain 500.
 */
#include "features/tco/pages/dokumente.h"

#include "internal/base/log.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

// Has the signature the layout expects of a page body, which is why it returns a status although
// nothing in it reports a failure.
Status DokumenteStub(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<main id=\"app\"><div class=\"empty-state\"><div class=\"empty-state-icon\">";
  ui::IconClass(w, "receipt", "icon--xl");
  w << "</div><p class=\"eyebrow\">" << loc.T("cockpit.dokumente.eyebrow")
    << "</p><h2 class=\"empty-state-title\">" << loc.T("cockpit.dokumente.title")
    << "</h2><p class=\"empty-state-description\">" << loc.T("cockpit.dokumente.desc")
    << "</p></div></main>";
  return Ok();
}

ui::LayoutOpts ShellOpts(const ShellDeps& deps, const http::Request& req) {
  ui::LayoutOpts o;
  const model::Profile* active = auth::ProfileFromCtx(req.ctx);
  // The pointer is null when the request context holds no profile.
  o.ActiveProfileID = active ? active->ID : "default";
  if (deps.auth) {
    if (auto profiles = deps.auth->ListProfiles()) o.Profiles = std::move(*profiles);
  }
  o.Version = deps.version;
  o.DemoMode = deps.demo_mode;
  return o;
}

void Dokumente(const ShellDeps& deps, http::Request& req, http::Response& res) {
  ui::LayoutOpts o = ShellOpts(deps, req);
  o.Active = std::string(ui::nav::kDokumente);
  o.Title = i18n::T(req.ctx, "cockpit.dokumente.title");
  html::Writer w(32 << 10);
  // The options are moved into the layout, so they must be complete by now and can't be read
  // afterwards.
  if (auto st = ui::Layout(std::move(o), nullptr, DokumenteStub)(w, req.ctx); !st) {
    // Nothing has been sent yet: the half-written page is dropped.
    log::Error("failed to render dokumente", {{"error", st.error().message}});
    res.Text(500, "Internal server error");
    return;
  }
  res.Html(200, w.Take());
}

}  // namespace kamvoral::tco::pages

// The page shell: every full page is one document written by Layout around the page's content.
// The handler fills a LayoutOpts, passes the top-bar actions (or none) and the content, and
// renders the result with the request's context (its localizer gives the language):
//
//   ui::LayoutOpts o;
//   o.Title = loc.T("cockpit.dokumente.title");
//   o.Active = ui::nav::kDokumente;
//   html::Writer w;
//   if (auto st = ui::Layout(std::move(o), nullptr, DokumenteStub)(w, req.ctx); !st) ...
//   res.Html(200, w.Take());
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::ui {

// A part of a page: writes its markup with the request's context. A failure ends the page.
// An empty Component stands for "none".
using Component = std::function<Status(html::Writer&, const http::Context&)>;

// The id of a navigation item; pages put it into LayoutOpts::Active.
using NavID = std::string;

namespace nav {
inline constexpr std::string_view kUebersicht = "uebersicht";
inline constexpr std::string_view kFahrzeuge = "fahrzeuge";
inline constexpr std::string_view kVergleich = "vergleich";
inline constexpr std::string_view kTermine = "termine";
inline constexpr std::string_view kDokumente = "dokumente";
inline constexpr std::string_view kEinstellungen = "einstellungen";
}  // namespace nav

// What a page passes to the shell.
struct LayoutOpts {
  // Shown in the document title and, except on the overview, in the top bar; may be empty.
  std::string Title;
  // The navigation item of the page: marks its sidebar link and names the top bar's eyebrow;
  // the overview's id switches the top bar to the greeting.
  NavID Active;
  // Every profile in the authenticator's order; the avatar menu lists them.
  std::vector<model::Profile> Profiles;
  // The request's active profile ("default" when the request carries none).
  std::string ActiveProfileID;
  // The program's version; may be empty.
  std::string Version;
  // JSON text of one object: the page's initial signals; may be empty.
  std::string Signals;
  // A Datastar expression run when the body is initialised; may be empty.
  std::string Init;
  // The public demonstration server: banner on, profile creation off.
  bool DemoMode = false;
  // The overview's selected year and the years its picker offers, in the order given.
  int64_t Year = 0;
  std::vector<int64_t> YearOptions;
};

// The whole document: head, body with signals and init expression, the demo banner, sidebar,
// top bar with the actions (may be empty) and the avatar menu, the content and the footer.
// Texts come from the context's localizer; every runtime value is escaped for where it stands.
// Rendering stops at the first failing child and returns its error.
Component Layout(LayoutOpts opts, Component actions, Component content);

// True when TCO_INSPECTOR holds a true boolean: "1", "t", "T", "TRUE", "true" or "True".
// Reads the environment on every call.
bool devInspectorEnabled();

// The address the footer's update link opens.
inline constexpr std::string_view kReleasesURL = "https://github.com/kamvoral/kamvoral/releases";

}  // namespace kamvoral::ui

/*
 * Writes the page header into the caller's html::Writer, piece by piece in document order, so an
 * opened tag or attribute relies on a later write to close it. Topbar looks up the active
 * profile's name once and hands it to the greeting and to AvatarMenu, which adds the profile
 * entries, the language buttons and the hidden restore form. The buttons need no handlers
 * elsewhere: they are links, form posts or data-on expressions that run in the browser.
 */
#include "internal/ui/topbar.h"

#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"
#include "internal/ui/nav.h"
#include "internal/ui/scripts.h"

namespace kamvoral::ui {

namespace {

// Choosing a year loads a new page: picking 2024 sends the browser to /uebersicht?year=2024. When
// opts.Year is not among the options, none is marked selected and the browser shows the first.
void YearPicker(html::Writer& w, const i18n::Localizer& loc, const LayoutOpts& opts) {
  w << "<select class=\"year-picker year-picker--topbar\" aria-label=\""
    << html::Attr(loc.T("cockpit.year_label"))
    << "\" data-on:change=\"window.location.href='/uebersicht?year='+evt.target.value\">";
  for (int64_t y : opts.YearOptions) {
    w << "<option value=\"" << y << "\"" << (y == opts.Year ? " selected" : "") << ">" << y
      << "</option>";
  }
  w << "</select> ";
}

// The change handler goes on only with a file whose name ends in lower-case ".db" and after a
// confirmation; accept is merely a hint to the file dialog. Each refusal empties the input,
// because browsers fire change only when the selection differs, so the same file could not be
// picked again otherwise. The form must wrap the input and be multipart, as contentType 'form'
// sends the enclosing form.
void RestoreInput(html::Writer& w, const i18n::Localizer& loc, const LayoutOpts& opts) {
  // For the open default profile outside the demo, a 403 has one cause: another profile is
  // protected and this one is not, which the person can mend.
  const bool default_open = opts.ActiveProfileID == "default" && !opts.DemoMode;
  w << "<form enctype=\"multipart/form-data\" hidden>"
       "<input type=\"file\" id=\"restore-input\" name=\"backup\" accept=\".db\" hidden"
       " data-on:change=\"const f=el.files[0];if(!f){return}if(!f.name.endsWith('.db')){alert('"
    << html::JS(loc.T("header.restore_file_error"))
    << "');el.value='';return}if(confirm('" << html::JS(loc.T("header.restore_confirm"))
    << "')){@post('/api/restore',{contentType:'form'})}else{el.value=''}\""
       // The upload's outcome comes as request events: a refusal is told in the page's
       // language, and the chooser is emptied once the request is over.
       " data-on:datastar-fetch=\"if(evt.detail.el===el){const t=evt.detail.type;"
       "if(t==='error'||t==='retries-failed'){alert(";
  // Puts a condition in front of the general message. With default_open the script reads alert(403
  // error ? protect text : failed text), without it just alert(failed text). The status is
  // compared as the string '403'.
  if (default_open) {
    w << "t==='error'&&evt.detail.argsRaw.status==='403'?'" << html::JS(loc.T("header.backup_protect_default")) << "':";
  }
  w << "'" << html::JS(loc.T("header.restore_failed")) << "')}else if(t==='finished'){el.value=''}}\">"
       "</form>";
}

}  // namespace

std::string ActiveProfileName(const LayoutOpts& opts) {
  for (const model::Profile& p : opts.Profiles) {
    if (p.ID == opts.ActiveProfileID) return p.Name;
  }
  return "";
}

Status Topbar(html::Writer& w, const http::Context& ctx, const LayoutOpts& opts,
              const Component& actions) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // Held in a local because AvatarMenu takes a string_view, which must stay valid during that
  // call. When no profile matches, the name is empty and the header is still written.
  const std::string name = ActiveProfileName(opts);
  const bool overview = opts.Active == nav::kUebersicht;

  w << "<header class=\"topbar\"><div class=\"topbar__lead\">";
  // The overview ignores opts.Title and greets by name. Another page without a title gets an empty
  // lead element, so the actions still follow it.
  if (overview) {
    w << "<p class=\"topbar__eyebrow\">" << loc.T("nav.uebersicht")
      << "</p><h1 class=\"topbar__greeting\">" << Greeting(ctx, name)
      << "</h1><p class=\"topbar__sub\">" << loc.T("cockpit.subtitle") << "</p>";
  } else if (!opts.Title.empty()) {
    w << "<p class=\"topbar__eyebrow\">" << NavLabel(ctx, opts.Active)
      << "</p><h1 class=\"topbar__title\">" << opts.Title << "</h1>";
  }
  w << "</div><div class=\"topbar__actions\">";
  if (overview && opts.YearOptions.size() >= 2) YearPicker(w, loc, opts);
  // An empty component is skipped, since it cannot be called. When actions fails, the writer
  // already holds the unclosed header, so the caller must not treat its content as a finished
  // page.
  if (actions) {
    if (auto st = actions(w, ctx); !st) return st;
  }
  AvatarMenu(w, ctx, name, opts);
  w << "</div></header>";
  return Ok();
}

void AvatarMenu(html::Writer& w, const http::Context& ctx, std::string_view name,
                const LayoutOpts& opts) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<details class=\"avatar-menu\"><summary class=\"avatar-menu__trigger\" title=\""
    << html::Attr(name) << "\" aria-label=\"" << html::Attr(name) << "\"><span class=\"avatar\">"
    << Initials(name) << "</span></summary><div class=\"avatar-menu__panel\">"
    << "<div class=\"avatar-menu__name\">" << name << "</div>";

  for (const model::Profile& p : opts.Profiles) {
    // The active profile already heads the panel by name. If no ID matches, every profile gets an
    // entry.
    if (p.ID == opts.ActiveProfileID) continue;
    const std::string text = loc.Tf("layout.profile_switch_to", {{"Name", p.Name}});
    // A protected profile is not switched to from here: its entry only links to the account
    // settings. An open one posts a form, for the ID "default" to /api/profiles/default/switch.
    if (p.Protected) {
      w << "<a class=\"avatar-menu__item\" href=\"/settings?tab=account\">";
      Icon(w, "key-round");
      w << "<span>" << text << "</span></a>";
    } else {
      w << "<form class=\"avatar-menu__form\" method=\"post\" action=\"/api/profiles/"
        << html::Attr(p.ID) << "/switch\"><button type=\"submit\" class=\"avatar-menu__item\">";
      Icon(w, "user");
      w << "<span>" << text << "</span></button></form>";
    }
  }

  if (!opts.DemoMode) {
    // The attribute stays open while scripts::CreateProfile writes its expression into it, and the
    // write after that call closes it. langBtn does the same around scripts::SetLocale.
    w << "<button type=\"button\" class=\"avatar-menu__item\" data-on:click=\"";
    scripts::CreateProfile(w, loc.T("layout.new_profile_prompt"));
    w << "\">";
    Icon(w, "plus");
    w << "<span>" << loc.T("layout.new_profile_title") << "</span></button>";
  }

  const std::string current = RequestLanguage(ctx);
  w << "<div class=\"avatar-menu__section\">" << loc.T("settings.field.locale.label")
    << "</div><div class=\"avatar-menu__langs\">";
  langBtn(w, "de", "DE", current);
  langBtn(w, "fr", "FR", current);
  langBtn(w, "it", "IT", current);
  langBtn(w, "en", "EN", current);
  w << "</div><div class=\"avatar-menu__divider\"></div>"
       // A plain link: the download comes as an attachment, and a refusal shows its text.
       "<a class=\"avatar-menu__item\" href=\"/api/backup\">";
  Icon(w, "download");
  w << "<span>" << loc.T("header.download_backup") << "</span></a>"
    << "<button type=\"button\" class=\"avatar-menu__item\""
       " data-on:click=\"document.getElementById('restore-input').click()\">";
  Icon(w, "upload");
  w << "<span>" << loc.T("header.restore_backup") << "</span></button>";
  // Supplies the input that the button above finds by the id restore-input. The id must match in
  // both places and occur once in the page.
  RestoreInput(w, loc, opts);
  w << "</div></details>";
}

void langBtn(html::Writer& w, std::string_view code, std::string_view label,
             std::string_view current) {
  // The match is exact, so a current value other than the four codes passed by AvatarMenu leaves
  // all four buttons clickable.
  if (code == current) {
    w << "<button type=\"button\" class=\"avatar-menu__lang avatar-menu__lang--active\" disabled"
         " aria-current=\"true\">"
      << label << "</button>";
    return;
  }
  w << "<button type=\"button\" class=\"avatar-menu__lang\" data-on:click=\"";
  scripts::SetLocale(w, code);
  w << "\">" << label << "</button>";
}

}  // namespace kamvoral::ui

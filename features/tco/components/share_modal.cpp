/*
 * Renders the dialog that gives each profile other than the owner a role on one vehicle.
 * ShareModal filters the profiles, looks up each one's role in the shares and writes one select
 * per profile, with the handler from shareChangeScript on it. From then on the browser does the
 * work: each select posts its own change, and its data-role attribute keeps the last accepted role
 * to fall back to.
 */
#include "features/tco/components/share_modal.h"

#include "features/tco/components/dialog.h"

namespace kamvoral::tco::components {

std::vector<model::Profile> shareableProfiles(const std::vector<model::Profile>& profiles, std::string_view owner) {
  std::vector<model::Profile> out;
  for (const model::Profile& p : profiles) {
    if (p.ID != owner) out.push_back(p);
  }
  return out;
}

std::string shareRoleFor(const std::vector<model::CarShare>& shares, std::string_view profile_id) {
  for (const model::CarShare& s : shares) {
    if (s.ProfileID == profile_id) return s.Role;
  }
  return {};
}

std::string shareChangeScript(std::string_view car_id, std::string_view profile_id) {
  // fetch rejects only when no answer arrives, so a refusal has to be found through r.ok, while
  // catch covers a lost connection. Since data-role moves only after an accepted change, undo can
  // always restore from it. An empty error body shows as, for example, "HTTP 500".
  return "const s = evt.target, line = el.closest('dialog').querySelector('.form-error'); "
         "const undo = (text) => { line.textContent = text; line.hidden = false; s.value = s.dataset.role }; "
         "fetch('/api/cars/" +
         jsStr(car_id) +
         "/shares',{method:'POST',headers:{'Content-Type':'application/json'},body:JSON.stringify({profile_id:'" +
         jsStr(profile_id) +
         "',role:s.value})})"
         ".then(async (r) => { if (r.ok) { s.dataset.role = s.value; line.hidden = true } "
         "else undo((await r.text()).trim() || ('HTTP ' + r.status)) })"
         ".catch(() => undo('Keine Verbindung zum Server.'))";
}

Status ShareModal(html::Writer& w, const http::Context&, const std::vector<model::Profile>& profiles,
                  std::string_view owner, const std::vector<model::CarShare>& shares, std::string_view car_id) {
  static constexpr std::pair<std::string_view, std::string_view> kRoles[] = {
      {"none", "Kein Zugriff"}, {"viewer", "Betrachter"}, {"editor", "Bearbeiter"}};
  const std::vector<model::Profile> others = shareableProfiles(profiles, owner);
  w << "<dialog id=\"share-modal\" class=\"form-modal\" data-on:click=\"if (evt.target === el) { el.close() }\">"
       "<div class=\"form-modal-content\"><div class=\"form-header\"><h2 class=\"form-title\">"
       "<span>Fahrzeug teilen</span></h2><button type=\"button\" class=\"btn btn--icon btn--close\" "
       "data-on:click=\"el.closest('dialog').close()\">×</button></div><div class=\"form-body\">";
  if (others.empty()) {
    w << "<p class=\"form-hint\" style=\"margin-top:0\">Es gibt keine weiteren Profile. Legen Sie oben in der "
         "Kopfzeile ein zweites Profil an, um dieses Fahrzeug zu teilen.</p>";
  } else {
    w << "<p class=\"form-hint\" style=\"margin-top:0\">Wer dieses Fahrzeug sehen darf. „Betrachter“ sehen die "
         "vollständige Kostenrechnung, können aber nichts ändern; „Bearbeiter“ dürfen Einträge erfassen und "
         "bearbeiten.</p><div class=\"share-list\">";
    for (const model::Profile& p : others) {
      std::string role = shareRoleFor(shares, p.ID);
      // A missing share gives "" and a stored role may be one the list doesn't know. Both become
      // "none", so exactly one option is selected and data-role holds a value the select can
      // return to.
      if (role != "viewer" && role != "editor") role = "none";
      // The IDs pass two layers of escaping: jsStr for the script's string literals, then
      // html::Attr for the attribute around the whole script. Leaving out either one lets a quote
      // in an ID break the handler.
      w << "<div class=\"share-row\"><span class=\"share-row__name\">" << p.Name
        << "</span><select class=\"form-input share-row__select\" data-role=\"" << html::Attr(role)
        << "\" data-on:change=\"" << html::Attr(shareChangeScript(car_id, p.ID)) << "\">";
      for (const auto& [value, label] : kRoles) {
        w << "<option value=\"" << html::Attr(value) << "\"" << (value == role ? " selected" : "") << ">" << label
          << "</option>";
      }
      w << "</select></div>";
    }
    w << "</div><p class=\"form-hint\">Hinweis: Im lokalen Modus kann jede Person an diesem Gerät die Profile "
         "wechseln — Teilen regelt die Sichtbarkeit, nicht den Zugriffsschutz.</p>";
  }
  // The error line stands outside both branches and starts hidden; the change script finds it by
  // its class form-error. The script element opens the dialog as a modal once it is inserted.
  w << "<p class=\"form-error\" role=\"alert\" hidden></p></div><div class=\"form-actions\">"
       "<button type=\"button\" class=\"btn btn--primary\" data-on:click=\"el.closest('dialog').close()\">Fertig"
       "</button></div></div><script>document.getElementById('share-modal').showModal();</script></dialog>";
  return Ok();
}

}  // namespace kamvoral::tco::components

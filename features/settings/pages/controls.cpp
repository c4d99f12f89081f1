/*
 * Writes the small pieces of markup that the signal-bound panels are built from. A panel opens its
 * form with the signal object, then adds labels, selects and hints whose data-bind names a key of
 * that object.
 */
#include "features/settings/pages/controls.h"

namespace kamvoral::settings_feature::pages {

// Leaves the form element open: the caller writes its controls and then the closing tag.
void FormStart(html::Writer& w, std::string_view id, const Settings& settings) {
  w << "<form id=\"" << html::Attr(id) << "\" data-signals=\"" << html::JSONAttr(settingsSignals(settings))
    << "\" style=\"max-width:640px\">";
}

void Label(html::Writer& w, std::string_view for_id, std::string_view text) {
  w << "<label class=\"form-label\" for=\"" << html::Attr(for_id) << "\">" << text << "</label>";
}

// No option is marked as selected; the choice lives in the signal named by key.
void Select(html::Writer& w, std::string_view id, std::string_view key, const Options& options,
            bool disabled) {
  w << "<select id=\"" << html::Attr(id) << "\" class=\"form-input\" data-bind=\"" << html::Attr(key) << "\""
    << html::Raw(disabled ? " disabled" : "") << ">";
  for (const Option& o : options) {
    w << "<option value=\"" << html::Attr(o.value) << "\">" << o.label << "</option>";
  }
  w << "</select>";
}

Options YesNo(const i18n::Localizer& loc) { return {{"true", loc.T("common.yes")}, {"false", loc.T("common.no")}}; }

// The same id goes to the label and the select, which ties them together, so it must be unique on
// the page.
void SelectField(html::Writer& w, std::string_view id, std::string_view key, std::string_view label,
                 const Options& options, std::string_view style, bool disabled) {
  w << "<div class=\"form-field\"";
  if (!style.empty()) w << " style=\"" << html::Attr(style) << "\"";
  w << ">";
  Label(w, id, label);
  Select(w, id, key, options, disabled);
  w << "</div>";
}

void Hint(html::Writer& w, std::string_view text) { w << "<p class=\"form-hint\">" << text << "</p>"; }

void LabelHeading(html::Writer& w, std::string_view text) {
  w << "<div class=\"form-label\" style=\"margin-bottom:0.5rem\">" << text << "</div>";
}

}  // namespace kamvoral::settings_feature::pages

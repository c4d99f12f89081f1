// Markup shared by the signal-bound settings panels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "features/settings/pages/frame.h"
#include "internal/html/writer.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::settings_feature::pages {

struct Option {
  std::string_view value;
  std::string label;
};
using Options = std::vector<Option>;

// <form id="ID" data-signals="{...}" style="max-width:640px">: one of the four settings forms.
void FormStart(html::Writer& w, std::string_view id, const Settings& settings);

// <label class="form-label" for="ID">TEXT</label>
void Label(html::Writer& w, std::string_view for_id, std::string_view text);

// <select id="ID" class="form-input" data-bind="KEY"> with the options in the order given.
void Select(html::Writer& w, std::string_view id, std::string_view key, const Options& options,
            bool disabled = false);

// The options "true" (yes) then "false" (no).
Options YesNo(const i18n::Localizer& loc);

// A form-field (with an inline style when given) holding a label and a select.
void SelectField(html::Writer& w, std::string_view id, std::string_view key, std::string_view label,
                 const Options& options, std::string_view style = "", bool disabled = false);

// <p class="form-hint">TEXT</p>
void Hint(html::Writer& w, std::string_view text);

// <div class="form-label" style="margin-bottom:0.5rem">TEXT</div>: a heading styled as a label.
void LabelHeading(html::Writer& w, std::string_view text);

}  // namespace kamvoral::settings_feature::pages

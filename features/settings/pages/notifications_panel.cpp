/*
 * Draws the form for reminders: how far ahead they look, which kinds are wanted, whether they are
 * sent, how often and to which address. It works on a copy of the settings so that a missing
 * cadence can be filled in before the signals are written. The controls then bind to those signals
 * by key, and the shared save block closes the form.
 */
#include "features/settings/pages/controls.h"
#include "features/settings/pages/panels.h"

namespace kamvoral::settings_feature::pages {

void notificationsPanel(html::Writer& w, const http::Context& ctx, const Settings& settings, bool demo) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const Options yes_no = YesNo(loc);
  // The digest runs weekly while no cadence is stored, so the select starts there.
  Settings s = settings;
  // emplace leaves a stored cadence alone, so "monthly" stays "monthly". It has to run before
  // FormStart, which serialises the signals; a later change to s would not reach the page.
  s.emplace("reminder_digest_cadence", "weekly");
  FormStart(w, "settings-form-notifications", s);
  w << "<div class=\"form-section\"><h2 class=\"form-section-title\">" << loc.T("settings.section.notifications")
    << "</h2><div class=\"form-field\" style=\"margin-bottom:1rem\">";
  Label(w, "s-reminder-horizon", loc.T("settings.field.reminder_horizon.label"));
  // The signal defaults to an empty string, so the placeholder 30 shows until a number is stored.
  w << "<input type=\"number\" id=\"s-reminder-horizon\" class=\"form-input\" min=\"1\" max=\"365\" step=\"1\" "
       "placeholder=\"30\" data-bind=\"reminder_horizon_days\">";
  Hint(w, loc.T("settings.field.reminder_horizon.hint"));
  w << "</div>";

  LabelHeading(w, loc.T("settings.reminders.kinds_title"));
  w << "<div class=\"form-grid\" style=\"margin-bottom:1rem\">";
  SelectField(w, "s-remind-mfk", "remind_mfk", loc.T("settings.field.remind_mfk.label"), yes_no);
  SelectField(w, "s-remind-service", "remind_service", loc.T("settings.field.remind_service.label"), yes_no);
  SelectField(w, "s-remind-payment", "remind_payment", loc.T("settings.field.remind_payment.label"), yes_no);
  w << "</div>";

  SelectField(w, "s-notify-reminders", "notify_reminders", loc.T("settings.field.notify_reminders.label"), yes_no,
              "margin-bottom:1rem");
  // The option values are what gets saved, and the "weekly" filled in above must remain one of
  // them for the select to show it.
  SelectField(w, "s-digest-cadence", "reminder_digest_cadence", loc.T("settings.field.digest_cadence.label"),
              {{"daily", loc.T("settings.cadence.daily")},
               {"weekly", loc.T("settings.cadence.weekly")},
               {"monthly", loc.T("settings.cadence.monthly")}},
              "margin-bottom:1rem");
  w << "<div class=\"form-field\">";
  Label(w, "s-notify-email", loc.T("settings.field.notify_email.label"));
  // The demonstration keeps its recipient (the save passes over it there).
  w << "<input type=\"email\" id=\"s-notify-email\" class=\"form-input\" autocomplete=\"off\" "
       "placeholder=\"name@example.ch\" data-bind=\"notify_email\""
    << html::Raw(demo ? " disabled" : "") << ">";
  Hint(w, loc.T("settings.field.notify_email.hint"));
  w << "</div></div>";
  // Goes inside the form, since its error handling and save button belong to this form's markup.
  settingsFormActions(w, ctx);
  w << "</form>";
}

}  // namespace kamvoral::settings_feature::pages

/*
 * Builds the shared frame of the form dialogs and the error line inside it. Dialog writes the
 * shell, calls back for fields and buttons, and ends with a script that opens the result. A save
 * then reports its progress as fetch events, which the handler from SaveAnswerAttrs turns into a
 * disabled button, a visible error or a closed dialog. When a save is refused, RefusalMessageID
 * maps the response to a message id and SaveRefusal writes the line for it.
 */
#include "features/tco/components/dialog.h"

#include <cmath>
#include <cstdint>

#include "internal/base/strings.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

// Escapes the text without adding quotes, so the caller has to place it inside a string literal.
std::string jsStr(std::string_view text) {
  std::string out;
  html::AppendJSEscaped(out, text);
  return out;
}

std::string dialogSignals(const nlohmann::json& signals) {
  json::Writer w;
  w.Value(signals);  // nlohmann::json keeps object keys sorted
  return w.Str();
}

// A whole float is printed through an integer, so 12000.0 reads "12000", where dump would give
// "12000.0"; 12.5 goes to dump unchanged. The bound of 1e15 keeps the cast well inside the range
// of int64_t. Anything that is not a number gives an empty string.
std::string numberText(const nlohmann::json& v) {
  if (!v.is_number()) return "";
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
  }
  return v.dump();
}

namespace {

// The frame's answer to the request events of its save button (see the header). While the save
// runs its button is disabled, so that a second click or Enter cannot send it again.
constexpr std::string_view kSaveAnswer =
    "if (evt.detail.el && el.contains(evt.detail.el) && evt.detail.el.closest('[data-dialog-save]')) { "
    "const t = evt.detail.type, b = evt.detail.el.closest('[data-dialog-save]'), p = el.querySelector('.form-error'); "
    "if (t === 'started') { el.dataset.saveFailed = ''; b.disabled = true; if (p) { p.hidden = true; p.textContent = '' } } "
    "else if (t === 'error' || t === 'retries-failed') { el.dataset.saveFailed = '1'; "
    "if (p && !p.textContent) { p.textContent = p.dataset.refused || ''; p.hidden = false } } "
    "else if (t === 'finished') { b.disabled = false; if (!el.dataset.saveFailed && el.open) { el.close() } } }";

// With empty text the paragraph is still written, but hidden, so that the script has an element to
// fill. The general message travels in data-refused for a failure that brings no text of its own.
// Details are ignored in the empty case.
void ErrorLine(html::Writer& w, const http::Context& ctx, std::string_view text,
               const std::vector<std::string>& details = {}) {
  w << "<p class=\"form-error\" role=\"alert\" data-refused=\"" << html::Attr(i18n::T(ctx, kRefusalGeneral)) << "\"";
  if (text.empty()) {
    w << " hidden></p>";
    return;
  }
  w << ">" << text;
  for (size_t i = 0; i < details.size() && i < kRefusalDetailLines; i++) w << "<br>" << details[i];
  if (details.size() > kRefusalDetailLines) {
    // Counts just the lines held back: three details above the limit give a Count of 3.
    const auto more = static_cast<std::int64_t>(details.size() - kRefusalDetailLines);
    w << "<br>" << i18n::Tf(ctx, "common.refusal.more_lines", {{"Count", more}});
  }
  w << "</p>";
}

}  // namespace

// The handler reacts to requests from a button marked data-dialog-save inside this dialog. A start
// clears the failure flag and the old message, an error sets the flag, and the finish closes the
// dialog if the flag is still empty. The order matters, because finishing also follows a failed
// save. A message already in the error line is not overwritten by the general one.
void SaveAnswerAttrs(html::Writer& w) { w << " data-on:datastar-fetch=\"" << html::Attr(kSaveAnswer) << "\""; }

void FormError(html::Writer& w, const http::Context& ctx) { ErrorLine(w, ctx, ""); }

// Trailing line ends and spaces are cut first, as the comparisons below are exact. The body is
// tried before the status: "No rows found" with a 404 gives the nothing_valid id, not not_found.
// The ids returned from here are literals, so these views stay valid after the call.
std::string_view RefusalMessageID(int status, std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.remove_suffix(1);
  static const std::pair<std::string_view, std::string_view> kKnown[] = {
      {"Make and model are required", "common.refusal.make_model_required"},
      {"Date, description, and art are required", "common.refusal.entry_required"},
      {"Amount must be greater than zero", "common.refusal.amount_positive"},
      {"Gültiger Kilometerstand erforderlich", "common.refusal.km_required"},
      {"Gültiger SoH-Wert (0–100) und Quelle sind erforderlich", "common.refusal.soh_required"},
      {"Ein montierter Radsatz ist erforderlich", "common.refusal.tyre_set_required"},
      {"Item und mindestens ein Intervall (km oder Monate) sind erforderlich", "common.refusal.interval_required"},
      {"Invalid date format (use YYYY-MM-DD)", "common.refusal.invalid_date"},
      {"Table has more than 10000 rows", "common.refusal.too_many_rows"},
      {"Table has a row of more than 100 columns", "common.refusal.too_many_columns"},
  };
  // The whole body must match, so rewording one of these messages where it is sent drops it to the
  // status check below.
  for (const auto& [text, id] : kKnown) {
    if (body == text) return id;
  }
  // A batch with nothing to save, and an import whose data cannot be read.
  static const std::string_view kNothing[] = {"No valid invoices to save", "No valid records to save",
                                              "No valid entries to import", "No rows found", "No invoices provided",
                                              "No records provided", "No data provided", "No CSV data provided"};
  for (std::string_view text : kNothing) {
    if (body == text) return "common.refusal.nothing_valid";
  }
  // These messages go on with details that vary, so the beginning alone is compared.
  for (std::string_view prefix : {"Validation errors: ", "Failed to parse", "CSV must have at least"}) {
    if (str::StartsWith(body, prefix)) return "common.refusal.import_invalid";
  }
  if (status == 403) return "common.refusal.forbidden";
  if (status == 404) return "common.refusal.not_found";
  return kRefusalGeneral;
}

// An id outside the common.refusal. group is replaced by the general refusal, so the dialog does
// not show an unrelated text or a bare key.
Status SaveRefusal(html::Writer& w, const http::Context& ctx, std::string_view message_id,
                   const std::vector<std::string>& details) {
  std::string_view id = message_id;
  if (!str::StartsWith(id, "common.refusal.")) id = kRefusalGeneral;
  ErrorLine(w, ctx, i18n::T(ctx, id), details);
  return Ok();
}

// Both callbacks write straight into w between the frame's tags. If one fails, its status is
// returned at once and the tags written so far stay open in w.
Status Dialog(html::Writer& w, const http::Context& ctx, const DialogFrame& f, const DialogPart& fields,
              const DialogPart& actions) {
  // The target equals the dialog itself for a click on the backdrop, while a click on the content
  // has an inner element as target and leaves the dialog open.
  w << "<dialog id=\"" << html::Attr(f.id) << "\" class=\"form-modal\" "
       "data-on:click=\"if (evt.target === el) { el.close() }\"";
  SaveAnswerAttrs(w);
  w << "><div class=\"form-modal-content\"><div class=\"form-header\"><h2 class=\"form-title\">";
  if (!f.icon.empty()) ui::Icon(w, f.icon);
  w << "<span>" << f.title
    << "</span></h2><button type=\"button\" class=\"btn btn--icon btn--close\" "
       "data-on:click=\"el.closest('dialog').close()\">×</button></div><form id=\""
    << html::Attr(f.form_id) << "\" class=\"form-body\" data-signals=\"" << html::JSONAttr(f.signals) << "\">";
  if (auto st = fields(w, ctx); !st) return st;
  // The error line sits between fields and buttons and has to be inside the dialog, since the save
  // handler finds it with el.querySelector.
  FormError(w, ctx);
  w << "<div class=\"form-actions\">";
  if (auto st = actions(w, ctx); !st) return st;
  // The script comes after the content, when the dialog can already be found by its id. The id is
  // escaped for a script string here and for an attribute above.
  w << "</div></form></div><script>document.getElementById('" << html::JS(f.id)
    << "').showModal();</script></dialog>";
  return Ok();
}

void CancelAndSave(html::Writer& w, const http::Context& ctx, std::string_view save_icon,
                   std::string_view save_label, std::string_view action) {
  // Cancel is a plain button, so Enter in a field triggers the submit button instead. Its click
  // handler then prevents the browser's own form submission and stops the click from reaching the
  // dialog. The data-dialog-save mark links it to the save handler; without it the dialog would
  // not close after saving.
  w << "<button type=\"button\" class=\"btn btn--secondary\" data-on:click=\"el.closest('dialog').close()\">"
    << i18n::T(ctx, "common.cancel")
    << "</button><button type=\"submit\" class=\"btn btn--primary\" data-dialog-save "
       "data-on:click__stop__prevent=\""
    << html::Attr(action) << "\">";
  ui::Icon(w, save_icon);
  w << "<span>" << save_label << "</span></button>";
}

}  // namespace kamvoral::tco::components

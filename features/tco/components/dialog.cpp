#include "features/tco/components/dialog.h"

#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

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

namespace {

// The frame's answer to the save's request events (see the header).
constexpr std::string_view kSaveStart =
    "if (evt.target.closest('[data-dialog-save]')) { const p = el.querySelector('.form-error'); "
    "if (p) { p.hidden = true; p.textContent = '' } }";
constexpr std::string_view kSaveError =
    "if (evt.target.closest('[data-dialog-save]')) { const p = el.querySelector('.form-error'); "
    "if (p) { p.textContent = evt.detail.message || ('HTTP ' + evt.detail.status); p.hidden = false } }";
constexpr std::string_view kSaveEnd = "if (evt.detail.ok && evt.target.closest('[data-dialog-save]')) el.close()";

}  // namespace

void SaveAnswerAttrs(html::Writer& w) {
  w << " data-on:ds-request-start=\"" << html::Attr(kSaveStart) << "\" data-on:ds-request-error=\""
    << html::Attr(kSaveError) << "\" data-on:ds-request-end=\"" << html::Attr(kSaveEnd) << "\"";
}

void FormError(html::Writer& w) { w << "<p class=\"form-error\" role=\"alert\" hidden></p>"; }

Status Dialog(html::Writer& w, const http::Context& ctx, const DialogFrame& f, const DialogPart& fields,
              const DialogPart& actions) {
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
  FormError(w);
  w << "<div class=\"form-actions\">";
  if (auto st = actions(w, ctx); !st) return st;
  w << "</div></form></div><script>document.getElementById('" << html::JS(f.id)
    << "').showModal();</script></dialog>";
  return Ok();
}

void CancelAndSave(html::Writer& w, const http::Context& ctx, std::string_view save_icon,
                   std::string_view save_label, std::string_view action) {
  w << "<button type=\"button\" class=\"btn btn--secondary\" data-on:click=\"el.closest('dialog').close()\">"
    << i18n::T(ctx, "common.cancel")
    << "</button><button type=\"submit\" class=\"btn btn--primary\" data-dialog-save "
       "data-on:click__stop__prevent=\""
    << html::Attr(action) << "\">";
  ui::Icon(w, save_icon);
  w << "<span>" << save_label << "</span></button>";
}

}  // namespace kamvoral::tco::components

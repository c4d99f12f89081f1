/*
 * Writes the pieces of a record dialog to the writer in document order, keeping no state between
 * calls, so the caller must pair them. DialogOpen leaves the dialog element and its content box
 * open for DialogClose to end, and FormOpen leaves the form open for FormClose. Each value is
 * encoded for the place it lands in: attributes, JSON inside an attribute, or a string inside a
 * script.
 */
#include "features/tco/components/dialog_parts.h"

#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

std::string jsLit(std::string_view text) { return "'" + jsStr(text) + "'"; }

void DialogOpen(html::Writer& w, const DialogHead& head) {
  // A click on the backdrop has the dialog itself as its target, while a click on the content has
  // an inner element, so only the former closes it.
  w << "<dialog id=\"" << html::Attr(head.id) << "\" class=\"form-modal\""
    << " data-on:click=\"if (evt.target === el) { el.close() }\"";
  SaveAnswerAttrs(w);
  if (!head.signals.empty()) w << " data-signals=\"" << html::JSONAttr(head.signals) << "\"";
  w << "><div class=\"form-modal-content\"><div class=\"form-header\"><h2 class=\"form-title\">";
  if (!head.icon.empty()) ui::Icon(w, head.icon);
  w << "<span>" << head.title << "</span></h2><button type=\"button\" class=\"btn btn--icon btn--close\" "
    << "data-on:click=\"" << html::Trusted(kCloseDialog) << "\">×</button></div>";
}

void DialogClose(html::Writer& w, std::string_view id) {
  // The id must be the one given to DialogOpen; otherwise getElementById finds nothing and the
  // dialog stays closed.
  w << "</div><script>document.getElementById('" << html::JS(id) << "').showModal();</script></dialog>";
}

void FormOpen(html::Writer& w, std::string_view id, std::string_view signals_json, std::string_view classes) {
  w << "<form id=\"" << html::Attr(id) << "\"";
  if (!classes.empty()) w << " class=\"" << html::Attr(classes) << "\"";
  w << " data-signals=\"" << html::JSONAttr(signals_json) << "\">";
}

void Label(html::Writer& w, std::string_view for_id, std::string_view text, std::string_view hint) {
  w << "<label class=\"form-label\" for=\"" << html::Attr(for_id) << "\">" << text;
  if (!hint.empty()) w << " <span class=\"form-label-hint\">" << hint << "</span>";
  w << "</label>";
}

void CancelButton(html::Writer& w, std::string_view label) {
  w << "<button type=\"button\" class=\"btn btn--secondary\" data-on:click=\"" << html::Trusted(kCloseDialog) << "\">"
    << label << "</button>";
}

void SaveButton(html::Writer& w, std::string_view label, std::string_view action, std::string_view icon,
                std::string_view extra_attrs) {
  // The prevent modifier stops the browser's own form submission, leaving the action as the only
  // request. extra_attrs follows the mark directly and unescaped, so it must begin with a blank
  // and be finished markup.
  w << "<button type=\"submit\" class=\"btn btn--primary\" " << html::Trusted(kDialogSaveMark)
    << html::Trusted(extra_attrs) << " data-on:click__stop__prevent=\"" << html::Attr(action) << "\">";
  if (!icon.empty()) {
    ui::Icon(w, icon);
    w << "<span>" << label << "</span>";
  } else {
    w << label;
  }
  w << "</button>";
}

void DeleteButton(html::Writer& w, std::string_view label, std::string_view action) {
  // As a plain button it does not submit the form, so Enter in a field cannot trigger the
  // deletion.
  w << "<button type=\"button\" class=\"btn btn--danger\" " << html::Trusted(kDialogSaveMark) << " data-on:click=\""
    << html::Attr(action) << "\">" << label << "</button>";
}

}  // namespace kamvoral::tco::components

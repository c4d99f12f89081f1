// The frame every edit dialog shares: the <dialog> element with its header, a form that holds
// the dialog's signals, the error line and the action row, and the script that opens it.
//
// A save does not close the dialog by itself. The dialog listens to the datastar-fetch events
// of the Datastar client: when a save (a button marked data-dialog-save) has finished without
// being refused the dialog closes; a refusal keeps it open with the typed values and shows a
// text in the p.form-error above the action row. The page cannot read a refusal's body, so the
// text comes over the tab's live channel (SaveRefusal, patched into the open dialog); until it
// is there, or when it never comes, the line shows the general refusal in the page's language.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// Text made safe for a single-quoted string of a Datastar expression (confirm('…'), URLs in
// @post('…')): quotes, backslashes, <, >, & and control characters become \-escapes.
std::string jsStr(std::string_view text);

// The dialog's initial signals as JSON text: keys in ascending order, whole numbers as 8.
std::string dialogSignals(const nlohmann::json& signals);

// An optional number field's signal is text, so that the field left empty is sent as "" (not
// given) and never as 0: the number's text (8, 73.5), "" for anything that is not a number
// (null). The commands read the text of a number as that number.
std::string numberText(const nlohmann::json& v);

struct DialogFrame {
  std::string id;        // the element id, ending in "-modal"
  std::string form_id;   // the form's id, ending in "-form"
  std::string icon;      // title icon; empty for none
  std::string title;     // translated
  std::string signals;   // JSON text of dialogSignals, on the form
};

using DialogPart = std::function<Status(html::Writer&, const http::Context&)>;

// The whole dialog: fields (the form's content before the error line) and actions (the action
// row's buttons) are the dialog's own.
Status Dialog(html::Writer& w, const http::Context& ctx, const DialogFrame& f, const DialogPart& fields,
              const DialogPart& actions);

// The frame's answer to a save, for a dialog that draws its own markup: the request-event
// attribute of its <dialog> start tag (written with a leading blank), the error line to put
// above its action row, and the mark of its save button.
void SaveAnswerAttrs(html::Writer& w);
void FormError(html::Writer& w, const http::Context& ctx);

// The catalogue text of a refused save, by the command's status and plain-text body: the texts
// a dialog can meet have their own, any other refusal the general one.
inline constexpr std::string_view kRefusalGeneral = "common.refusal.not_saved";
std::string_view RefusalMessageID(int status, std::string_view body);

// What a command adds below its refusal text, handed through the request context to the
// refusal told to the tab: the rows of an import that failed, each on a line of its own.
struct RefusalDetails {
  std::vector<std::string> lines;
};

// The error line of the open dialog showing the refusal message_id (a common.refusal. id; any
// other id shows the general refusal), as the live channel patches it in, with the first
// kRefusalDetailLines of details below it and how many more there are.
inline constexpr size_t kRefusalDetailLines = 5;
Status SaveRefusal(html::Writer& w, const http::Context& ctx, std::string_view message_id,
                   const std::vector<std::string>& details = {});
inline constexpr std::string_view kSaveRefusalSelector = "dialog[open] p.form-error";

// The event of a refused save for the tab that sent it; its Item holds the message id.
inline constexpr std::string_view kSaveRefusedEvent = "ui.save.refused";
inline constexpr std::string_view kDialogSaveMark = "data-dialog-save";

// Cancel, then the save button (type submit, icon and label) running action on click. The save
// is marked so that the frame closes the dialog on success only.
void CancelAndSave(html::Writer& w, const http::Context& ctx, std::string_view save_icon,
                   std::string_view save_label, std::string_view action);

}  // namespace kamvoral::tco::components

// Parts for the record dialogs that draw their own markup around the shared frame (dialog.h):
// the element with its header, a form, labels, the action row and the opening script. Every
// save and deletion button carries the frame's save mark, so the dialog closes only when its
// request was answered 2xx and shows a refusal in its error line.
#pragma once

#include <string>
#include <string_view>

#include "features/tco/components/dialog.h"
#include "internal/html/writer.h"

namespace kamvoral::tco::components {

inline constexpr std::string_view kCloseDialog = "el.closest('dialog').close()";

// A text as a single-quoted string literal of an expression: '…' around jsStr of it.
std::string jsLit(std::string_view text);

struct DialogHead {
  std::string_view id;       // ends in "-modal"
  std::string_view icon;     // before the title; empty for none
  std::string title;
  std::string_view signals;  // on the dialog element itself; empty for none
};

// <dialog id class="form-modal"> with the backdrop close and the frame's save answer, its
// content box and header; DialogClose writes the opening script and the closing tags.
void DialogOpen(html::Writer& w, const DialogHead& head);
void DialogClose(html::Writer& w, std::string_view id);

// <form id [class] data-signals>.
void FormOpen(html::Writer& w, std::string_view id, std::string_view signals_json,
              std::string_view classes = "form-body");
inline void FormClose(html::Writer& w) { w << "</form>"; }

// <label class="form-label" for> with an optional hint span.
void Label(html::Writer& w, std::string_view for_id, std::string_view text, std::string_view hint = {});

// Buttons: cancel closes; a save (type submit, optional icon) and a deletion (danger) carry the
// save mark. extra_attrs is markup added to the save's start tag.
void CancelButton(html::Writer& w, std::string_view label);
void SaveButton(html::Writer& w, std::string_view label, std::string_view action, std::string_view icon = {},
                std::string_view extra_attrs = {});
void DeleteButton(html::Writer& w, std::string_view label, std::string_view action);

}  // namespace kamvoral::tco::components

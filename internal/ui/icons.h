// Icons: every icon is a symbol of the sprite /static/icons.svg ("i-" + name), drawn by an
// inline svg that refers to it. Purely decorative: hidden from assistive technology and not
// focusable; the meaning lies in the text beside the icon.
#pragma once

#include <string_view>

#include "internal/html/writer.h"

namespace kamvoral::ui {

// <svg class="icon" aria-hidden="true" focusable="false"><use href="/static/icons.svg#i-NAME"></use></svg>
void Icon(html::Writer& w, std::string_view name);

// The same with extra classes after "icon", usually a size: IconClass(w, "upload", "icon--lg").
void IconClass(html::Writer& w, std::string_view name, std::string_view classes);

}  // namespace kamvoral::ui

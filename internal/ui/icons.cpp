/*
 * Both functions open the svg tag and leave its class attribute unclosed; Use writes the closing
 * quote first, so it must follow directly after the classes.
 */
#include "internal/ui/icons.h"

namespace kamvoral::ui {

namespace {

void Use(html::Writer& w, std::string_view name) {
  w << "\" aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-" << html::Attr(name)
    << "\"></use></svg>";
}

}  // namespace

void Icon(html::Writer& w, std::string_view name) {
  w << "<svg class=\"icon";
  Use(w, name);
}

void IconClass(html::Writer& w, std::string_view name, std::string_view classes) {
  w << "<svg class=\"icon " << html::Attr(classes);
  Use(w, name);
}

}  // namespace kamvoral::ui

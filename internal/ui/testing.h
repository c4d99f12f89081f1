// Small fixtures shared by the component tests: a request context in a language, and profiles.
#pragma once

#include <string>
#include <string_view>

#include "internal/http/context.h"
#include "internal/i18n/localizer.h"
#include "internal/model/records.h"

namespace kamvoral::ui::testing {

inline http::Context Ctx(std::string_view lang) {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer(lang));
  return ctx;
}

inline model::Profile P(std::string id, std::string name, bool prot = false) {
  model::Profile p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.IsDefault = p.ID == "default";
  p.Protected = prot;
  return p;
}

}  // namespace kamvoral::ui::testing

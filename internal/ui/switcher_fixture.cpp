// Prints the profile switcher for the browser tests, which place it into a served page and work
// its buttons against the real server. Reads one JSON object from standard input:
//   {"profiles": [<profile objects as GET /api/profiles answers them>], "active": "<id>",
//    "lang": "de", "demo": false}
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/i18n/localizer.h"
#include "internal/ui/profile_switcher.h"

int main() {
  using namespace kamvoral;
  const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) {
    std::cerr << "switcher fixture: input is not a JSON object\n";
    return 2;
  }
  std::vector<model::Profile> profiles;
  for (const auto& p : j.value("profiles", nlohmann::json::array())) {
    model::Profile m;
    m.ID = p.value("id", "");
    m.Name = p.value("name", "");
    m.IsDefault = p.value("is_default", false);
    m.Protected = p.value("protected", false);
    profiles.push_back(std::move(m));
  }
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer(j.value("lang", "de")));
  html::Writer w;
  ui::ProfileSwitcher(w, ctx, profiles, j.value("active", ""), j.value("demo", false));
  std::cout << w.Str();
  return 0;
}

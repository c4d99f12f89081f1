// The profile switcher of the settings page's account tab: the active profile with rename (and
// logout when protected), every other profile with its way in (a switch button, or a password
// field and a passkey button when protected) and a delete button (never for the default
// profile), and a button that creates a new profile (not on the demonstration server).
#pragma once

#include <string_view>
#include <vector>

#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::ui {

// Profiles in the order given; an active id that matches none shows every profile as another.
void ProfileSwitcher(html::Writer& w, const http::Context& ctx,
                     const std::vector<model::Profile>& profiles, std::string_view active_id,
                     bool demo_mode);

}  // namespace kamvoral::ui

// Click handlers of the profile controls, written into data-on:* attributes. Every runtime text
// in them (catalogue texts, names, ids) is written as an escaped JavaScript string literal, so
// any name, quotes and markup included, reaches the browser unchanged and cannot leave its
// string. The code itself avoids the characters that an attribute would need escaped.
#pragma once

#include <string_view>

#include "internal/html/writer.h"

namespace kamvoral::ui::scripts {

// Asks for a name; when it has text after trimming, POSTs {"name": trimmed} to /api/profiles;
// reloads on success, otherwise shows the answer's text in an alert. Cancel or blanks: nothing.
void CreateProfile(html::Writer& w, std::string_view prompt);

// Asks for a new name pre-filled with the current one; when it has text after trimming, PATCHes
// {"name": trimmed} to /api/profiles/{id}; reloads on success, otherwise nothing.
void RenameProfile(html::Writer& w, std::string_view id, std::string_view prompt,
                   std::string_view current_name);

// Asks for confirmation; when given, DELETEs /api/profiles/{id}; reloads on success.
void DeleteProfile(html::Writer& w, std::string_view id, std::string_view confirm);

// Asks for confirmation; when given, DELETEs /api/profiles/{id}/passkeys/{passkey_id}; reloads
// on success, otherwise nothing.
void DeletePasskey(html::Writer& w, std::string_view id, std::string_view passkey_id,
                   std::string_view confirm);

// POSTs {"locale": code} to /api/settings; reloads when the answer is a success or the redirect
// that follows a save (not followed, so the settings page is not rendered for nothing).
void SetLocale(html::Writer& w, std::string_view code);

}  // namespace kamvoral::ui::scripts

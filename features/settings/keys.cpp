/*
 * Sorts settings keys by prefix or exact name, for the page and for its save.
 */
#include "features/settings/keys.h"

#include "internal/settings/settings.h"

namespace kamvoral::settings_feature {

bool IsSystemMaintained(std::string_view key) {
  // A matching prefix is not enough; settings must also know the key.
  return (key.starts_with("ocr_usage_") || key.starts_with("insight_usage_") || key == "last_reminder_digest_at") &&
         settings::IsKnownKey(key);
}

bool IsLockedInDemo(std::string_view key) {
  return key.starts_with("smtp_") || key.starts_with("backup_") || key == "public_url" ||
         key == "notify_email";
}

}  // namespace kamvoral::settings_feature

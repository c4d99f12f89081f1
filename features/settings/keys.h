// Which settings keys the settings page and its save treat apart from the others (the secret
// keys are settings::IsSecretKey).
#pragma once

#include <string_view>

namespace kamvoral::settings_feature {

// Values the system keeps itself: the monthly scan and insight counters (ocr_usage_YYYY_MM,
// insight_usage_YYYY_MM) and the stamp of the last reminder digest. The page leaves them out of
// its signals and a save passes over them, so no save sets one back to what a page once loaded.
bool IsSystemMaintained(std::string_view key);

// The installation's mail and replication settings and the digest's recipient (smtp_*,
// public_url, backup_*, notify_email). On the public demonstration every visitor shares one
// profile, so these stay as they are there: the demo cannot be made to send mail or to reach
// other hosts.
bool IsLockedInDemo(std::string_view key);

}  // namespace kamvoral::settings_feature

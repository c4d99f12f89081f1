// The last two layers of the middleware chain: the AI state and the reminder preferences of the
// active profile, read from its settings on every request (through the settings snapshot, which
// always shows the stored values) and left in the request context for the handlers. Missing or malformed settings never fail a request: the
// defaults apply and nothing is logged.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "internal/db/db.h"
#include "internal/http/message.h"
#include "internal/model/records.h"
#include "internal/settings/settings.h"
#include "internal/settings/snapshot.h"

namespace kamvoral::ai {

// Yields the request's active profile (put there by the authentication layer), or nullptr; the
// layers then act for the profile "default".
using ActiveProfileFn = std::function<const model::Profile*(const http::Request&)>;

// Puts the AI State into the context: Enabled when ai_enabled reads exactly "true" (missing
// counts as "true"), KeyPresent when ocr_api_key is not empty, the provider of ocr_provider, and
// ScansRemaining = ocr_monthly_cap (10 when unreadable) minus this month's OCR usage (0 when
// unreadable), at least 0. Cap and usage come from the account's settings when the profile
// belongs to an account, else from the profile's (which fall back to "default").
http::Middleware aiStateMiddleware(std::shared_ptr<db::DB> db, ActiveProfileFn profile);

// Puts the reminder horizon (reminder_horizon_days when it is an integer above 0) and the
// disabled reminder kinds (DisabledReminderKinds of the profile's settings) into the context.
http::Middleware reminderPrefsMiddleware(std::shared_ptr<db::DB> db, ActiveProfileFn profile);

// The reminder builders' default horizon in days.
inline constexpr int kDefaultReminderHorizon = 30;

// Carries the days as the reminder horizon when they are above 0; otherwise leaves ctx alone.
void WithReminderHorizon(http::Context& ctx, long long days);
// Carries the set of disabled reminder kinds when it is not empty; otherwise leaves ctx alone.
void WithDisabledReminderKinds(http::Context& ctx, std::set<std::string> kinds);

// The kinds switched off: "mfk", "service", "payment" for remind_mfk, remind_service and
// remind_payment reading exactly "false" (with the default "true"). Never fails.
std::set<std::string> DisabledReminderKinds(const settings::Reader& reader);
std::set<std::string> DisabledReminderKinds(const settings::Snapshot& snapshot, std::string_view profile_id);

// What the reminder builders read: the horizon (30 when the context carries none or a value
// below 1) and the disabled kinds (empty when none).
int ReminderHorizonFromCtx(const http::Context& ctx);
std::set<std::string> DisabledReminderKindsFromCtx(const http::Context& ctx);

}  // namespace kamvoral::ai

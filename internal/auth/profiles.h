// The rows of the table profiles as Profile records, and the operations that list, create,
// rename and delete them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/json/writer.h"
#include "internal/model/records.h"

namespace kamvoral::auth {

// The columns every profile query selects, in the order scanProfile reads them: the eight
// columns and the number of the profile's passkeys, for a table aliased "p".
inline constexpr std::string_view kProfileColumns =
    "p.id, p.name, p.email, p.external_id, p.is_default, p.created_at, p.account_id, "
    "p.password_hash, (SELECT count(*) FROM webauthn_credentials w WHERE w.profile_id = p.id)";

// Reads one row of kProfileColumns.
Result<model::Profile> scanProfile(const db::Row& row);

// Default first, then the others by creation time, oldest first.
Result<std::vector<model::Profile>> listProfiles(db::DB& db);
Result<model::Profile> getProfile(db::DB& db, std::string_view id);
Result<model::Profile> defaultProfile(db::DB& db);
Result<model::Profile> createProfile(db::DB& db, std::string_view name);
Status renameProfile(db::DB& db, std::string_view id, std::string_view name);
Status deleteProfile(db::DB& db, std::string_view id);

// Whether the profile has at least one passkey, whatever its relying party.
// Error "check passkeys: ...".
Result<bool> hasPasskeys(db::DB& db, std::string_view profile_id);

// RFC 3339 in UTC with up to nine fractional digits, trailing zeros dropped:
// "2026-07-01T08:30:00.25Z".
std::string FormatRFC3339(model::Time t);

// The profile object of the answers: id, name, email, external_id, is_default, created_at,
// account_id, protected; the optional keys left out when absent.
void WriteProfileJSON(json::Writer& w, const model::Profile& p);

}  // namespace kamvoral::auth

/*
 * Reads and changes profile rows through SQL and writes profiles out as JSON. Reads of whole
 * profiles select kProfileColumns and pass through scanProfile, which picks values by position, so
 * the column list and the indexes must change together. Changes are single statements with bound
 * values, and errors travel back as results for the caller to answer.
 */
#include "internal/auth/profiles.h"

#include <ctime>

#include <fmt/format.h>

#include "internal/auth/passkeys.h"
#include "internal/base/ulid.h"
#include "internal/model/date.h"

namespace kamvoral::auth {

namespace {
constexpr std::string_view kEmptyName = "profile name must not be empty";

// The where text is pasted into the SQL, so it must be a fixed clause; values belong in args,
// bound to its placeholders.
Result<model::Profile> queryOne(db::DB& db, std::string_view where, std::initializer_list<db::Arg> args) {
  auto row = db.QueryRow(fmt::format("SELECT {} FROM profiles p {}", kProfileColumns, where), args);
  if (!row) return Wrap("scan profile", row.error());
  return scanProfile(*row);
}
}  // namespace

Result<model::Profile> scanProfile(const db::Row& row) {
  // The reads below go up to index 8, so a shorter row is refused before any of them.
  if (row.size() < 9) return Fail("scan profile: expected 9 columns");
  model::Profile p;
  p.ID = row.Text(0);
  p.Name = row.Text(1);
  p.Email = row.OptText(2);
  p.ExternalID = row.OptText(3);
  p.IsDefault = row.Int(4) != 0;
  auto created = model::ParseTime(row.Text(5));
  if (!created) return Fail(fmt::format("scan profile: invalid created_at \"{}\"", row.Text(5)));
  p.CreatedAt = *created;
  p.AccountID = row.OptText(6);
  // Protected is derived, not stored: a password hash or a passkey is enough. An empty hash with 2
  // passkeys gives true, an empty hash with 0 gives false.
  p.Protected = !row.Text(7).empty() || row.Int(8) > 0;
  return p;
}

Result<std::vector<model::Profile>> listProfiles(db::DB& db) {
  auto rows = db.Query(fmt::format("SELECT {} FROM profiles p ORDER BY p.is_default DESC, "
                                   "p.created_at ASC, p.id ASC",
                                   kProfileColumns));
  if (!rows) return Wrap("list profiles", rows.error());
  std::vector<model::Profile> out;
  out.reserve(rows->size());
  for (const db::Row& r : *rows) {
    auto p = scanProfile(r);
    // One unreadable row fails the whole list; no partial list is returned.
    if (!p) return tl::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

Result<model::Profile> getProfile(db::DB& db, std::string_view id) {
  return queryOne(db, "WHERE p.id = ?", {id});
}

Result<model::Profile> defaultProfile(db::DB& db) {
  return queryOne(db, "WHERE p.is_default = 1 LIMIT 1", {});
}

Result<model::Profile> createProfile(db::DB& db, std::string_view name) {
  if (name.empty()) return Fail(std::string(kEmptyName));
  model::Profile p;
  p.ID = NewULID();
  p.Name = std::string(name);
  p.CreatedAt = model::Now();
  auto ins = db.Exec("INSERT INTO profiles (id, name, is_default, created_at) VALUES (?, ?, 0, ?)",
                     {p.ID, p.Name, model::FormatTime(p.CreatedAt)});
  if (!ins) return Wrap("create profile", ins.error());
  // This is the record built above, not one read back from the table.
  return p;
}

Status renameProfile(db::DB& db, std::string_view id, std::string_view name) {
  if (name.empty()) return Fail(std::string(kEmptyName));
  auto upd = db.Exec("UPDATE profiles SET name = ? WHERE id = ?", {name, id});
  if (!upd) return Wrap("rename profile", upd.error());
  // An UPDATE that matches no row is not an SQL error, so the change count is what reveals an
  // unknown id.
  if (upd->changes == 0) return Fail("profile not found", "not_found");
  return Ok();
}

Status deleteProfile(db::DB& db, std::string_view id) {
  auto p = getProfile(db, id);
  if (!p) return tl::unexpected(p.error());
  // The profile is loaded first for this check, which also makes an unknown id fail before
  // anything is deleted.
  if (p->IsDefault) return Fail("cannot delete the default profile");
  auto count = db.QueryRow("SELECT count(*) FROM profiles");
  if (!count) return tl::unexpected(count.error());
  if (count->Int(0) <= 1) return Fail("cannot delete the last profile");
  auto del = db.Exec("DELETE FROM profiles WHERE id = ?", {id});
  if (!del) return tl::unexpected(del.error());
  return Ok();
}

Result<bool> hasPasskeys(db::DB& db, std::string_view profile_id) {
  return localWebAuthnStore(db).hasCredentials(profile_id);
}

std::string FormatRFC3339(model::Time t) {
  int64_t us = t.UnixMicros();
  int64_t secs = us / 1'000'000;
  int64_t frac = us % 1'000'000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -250000
  // microseconds, secs 0 and frac -250000 become -1 and 750000, giving 23:59:59.75 on the last day
  // of 1969.
  if (frac < 0) {
    frac += 1'000'000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // The padding keeps leading zeros: 2500 microseconds becomes "002500", then "0025". As frac is
    // not zero, at least one digit survives the trimming.
    std::string digits = fmt::format("{:06d}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

void WriteProfileJSON(json::Writer& w, const model::Profile& p) {
  w.BeginObject();
  w.Field("id", p.ID);
  w.Field("name", p.Name);
  if (p.Email) w.Field("email", *p.Email);
  if (p.ExternalID) w.Field("external_id", *p.ExternalID);
  w.Field("is_default", p.IsDefault);
  w.Field("created_at", FormatRFC3339(p.CreatedAt));
  if (p.AccountID) w.Field("account_id", *p.AccountID);
  w.Field("protected", p.Protected);
  w.EndObject();
}

}  // namespace kamvoral::auth

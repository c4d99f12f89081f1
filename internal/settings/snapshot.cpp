/*
 * Reads both settings tables into nested maps, owner first and key second, and answers lookups
 * from memory. Load fills the maps once; after that the const readers only search them. Profile
 * reads go through Find, which adds the fallback to default, while account reads look at the one
 * account. SharedSnapshots keeps callers of one database on the same cache.
 */
#include "internal/settings/snapshot.h"

#include "internal/settings/secrets.h"

namespace kamvoral::settings {

namespace {

constexpr std::string_view kDefaultProfile = "default";

// Text that does not parse gives the same nullopt as a missing value.
std::optional<long long> ReadInt(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  auto n = ParseInt(*v);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace

// The first row found wins, even if its text is empty. The pointer leads into the maps and lives
// no longer than the Snapshot.
const Snapshot::Value* Snapshot::Find(std::string_view profile_id, std::string_view key) const {
  if (profile_id.empty()) profile_id = kDefaultProfile;
  for (std::string_view owner : {profile_id, kDefaultProfile}) {
    auto p = profiles_.find(owner);
    if (p == profiles_.end()) continue;
    auto k = p->second.find(key);
    if (k != p->second.end()) return &k->second;
  }
  return nullptr;
}

std::optional<std::string_view> Snapshot::Get(std::string_view profile_id, std::string_view key) const {
  // A stored secret has empty text here, so without this check it would read as an empty value.
  if (IsSecretKey(key)) return std::nullopt;
  const Value* v = Find(profile_id, key);
  if (!v) return std::nullopt;
  return std::string_view(v->text);
}

std::string_view Snapshot::GetWithDefault(std::string_view profile_id, std::string_view key,
                                          std::string_view fallback) const {
  auto v = Get(profile_id, key);
  return v ? *v : fallback;
}

std::optional<long long> Snapshot::GetInt(std::string_view profile_id, std::string_view key) const {
  return ReadInt(Get(profile_id, key));
}

// Asks Find directly, as Get would hide secrets. A profile's own empty row gives false even when
// default has a value.
bool Snapshot::IsSet(std::string_view profile_id, std::string_view key) const {
  const Value* v = Find(profile_id, key);
  return v && v->set;
}

std::optional<std::string_view> Snapshot::GetAccount(std::string_view account_id, std::string_view key) const {
  if (IsSecretKey(key)) return std::nullopt;
  auto a = accounts_.find(account_id);
  if (a == accounts_.end()) return std::nullopt;
  auto k = a->second.find(key);
  if (k == a->second.end()) return std::nullopt;
  return std::string_view(k->second.text);
}

std::optional<long long> Snapshot::GetAccountInt(std::string_view account_id, std::string_view key) const {
  return ReadInt(GetAccount(account_id, key));
}

Result<Snapshot> Snapshot::Load(db::Conn& c) {
  Snapshot s;
  struct Table {
    std::string_view sql;
    Owners* into;
  };
  const Table tables[] = {
      {"SELECT profile_id, key, value FROM settings", &s.profiles_},
      {"SELECT account_id, key, value FROM account_settings", &s.accounts_},
  };
  for (const Table& t : tables) {
    auto rows = c.Query(t.sql);
    if (!rows) return Wrap("settings snapshot", rows.error());
    for (const db::Row& r : *rows) {
      Value v;
      // Taken from the row before a secret's text is left out, so IsSet can still answer for it.
      v.set = !r.Text(2).empty();
      if (!IsSecretKey(r.Text(1))) v.text = r.Text(2);
      (*t.into)[r.Text(0)].emplace(r.Text(1), std::move(v));
    }
  }
  return s;
}

std::shared_ptr<const Snapshots> SharedSnapshots(const std::shared_ptr<db::DB>& db) {
  // One per database for as long as someone holds it; the entry holds no database itself.
  static std::mutex mu;
  static std::map<const db::DB*, std::weak_ptr<const Snapshots>> shared;
  std::lock_guard l(mu);
  // Drops entries whose cache is gone, so the map does not grow with every database opened.
  for (auto it = shared.begin(); it != shared.end();) {
    it = it->second.expired() ? shared.erase(it) : std::next(it);
  }
  // The last holder may let go after the sweep above; lock() then gives null and a new cache is
  // made.
  if (auto it = shared.find(db.get()); it != shared.end()) {
    if (auto s = it->second.lock()) return s;
  }
  auto s = std::make_shared<const Snapshots>(db, [](db::Conn& c) { return Snapshot::Load(c); });
  shared[db.get()] = s;
  return s;
}

}  // namespace kamvoral::settings

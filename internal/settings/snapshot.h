// The settings rows as every request reads them, held in memory until the database changes.
// A Snapshot is one state of the tables settings and account_settings; Snapshots hands out the
// current one, read again whenever the file changed (db::Cached), so a request sees exactly what
// a fresh read would show. Secret values are never held: only whether one is stored.
//
//   auto snap = settings::SharedSnapshots(db)->Get();   // Result<std::shared_ptr<const Snapshot>>
//   (*snap)->Get("default", "locale");                    // std::optional<std::string_view>
#pragma once

#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/cached.h"
#include "internal/db/db.h"
#include "internal/settings/settings.h"

namespace kamvoral::settings {

class Snapshot {
 public:
  // The profile's own value of key, else the one of "default" (an empty id stands for
  // "default"); nullopt when neither is stored or the key is a secret.
  std::optional<std::string_view> Get(std::string_view profile_id, std::string_view key) const;
  std::string_view GetWithDefault(std::string_view profile_id, std::string_view key,
                                  std::string_view fallback) const;
  // Get read as Store::GetInt reads it; nullopt when missing or not an integer.
  std::optional<long long> GetInt(std::string_view profile_id, std::string_view key) const;
  // Whether a non-empty value is stored for the profile or, without its own row, for "default".
  bool IsSet(std::string_view profile_id, std::string_view key) const;

  // An account's own value (no fallback); nullopt when none is stored or the key is a secret.
  std::optional<std::string_view> GetAccount(std::string_view account_id, std::string_view key) const;
  std::optional<long long> GetAccountInt(std::string_view account_id, std::string_view key) const;

  // Reads both tables through c.
  static Result<Snapshot> Load(db::Conn& c);

 private:
  struct Value {
    std::string text;  // empty for secrets
    bool set = false;  // non-empty as stored
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Keys = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;
  using Owners = std::unordered_map<std::string, Keys, Hash, std::equal_to<>>;
  const Value* Find(std::string_view profile_id, std::string_view key) const;

  Owners profiles_;
  Owners accounts_;
};

using Snapshots = db::Cached<Snapshot>;

// The one Snapshots of a database, shared by every layer that asks for it.
std::shared_ptr<const Snapshots> SharedSnapshots(const std::shared_ptr<db::DB>& db);

}  // namespace kamvoral::settings

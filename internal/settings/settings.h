// String settings in the database: per profile (Store, falling back to the profile "default",
// whose values are also the installation's global settings) and per account (AccountStore).
// Nothing is cached; every call reads or writes the database. Stores are light values: create
// one per request or per use.
//
// Secret keys (ocr_api_key, smtp_password, backup_secret_access_key) are stored sealed; Get gives
// their clear value to the code that uses it, All leaves them out, and IsSet tells whether one is
// stored without reading it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/result.h"
#include "internal/db/db.h"

namespace kamvoral::settings {

// What the AI switches and similar readers need: a value or a fallback.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::string GetWithDefault(std::string_view key, std::string_view fallback) const = 0;
};

// What the monthly usage counters need.
class UsageStore {
 public:
  virtual ~UsageStore() = default;
  virtual Result<long long> GetInt(std::string_view key) const = 0;
  virtual Status Set(std::string_view key, std::string_view value) const = 0;
  // Adds delta to the integer under key in one statement and returns the new count. A missing
  // value counts from what GetInt would have read (0 when nothing is stored).
  virtual Result<long long> Increment(std::string_view key, long long delta) const = 0;
  // Raises the integer under key by delta but never above ceiling, in one statement: the count
  // becomes the smaller of ceiling and count + delta, and a count already at or above the ceiling
  // stays as it is. Returns the new count, or nullopt when nothing was written.
  virtual Result<std::optional<long long>> IncrementUpTo(std::string_view key, long long delta,
                                                         long long ceiling) const = 0;
};

class Store final : public Reader, public UsageStore {
 public:
  // An empty profile id stands for "default".
  Store(std::shared_ptr<db::DB> db, std::string_view profile_id);

  const std::string& ProfileID() const { return profile_; }

  // The profile's own value, else the one of "default". Error "settings: key %q not found".
  Result<std::string> Get(std::string_view key) const;
  std::string GetWithDefault(std::string_view key, std::string_view fallback) const override;
  Result<long long> GetInt(std::string_view key) const override;
  Result<double> GetFloat(std::string_view key) const;
  Result<bool> GetBool(std::string_view key) const;

  // Validates (see Validate), then writes the profile's own row.
  Status Set(std::string_view key, std::string_view value) const override;
  // Validates every pair first; then stores all of them in one transaction, or none.
  Status SetAll(std::span<const std::pair<std::string, std::string>> pairs) const;
  Result<long long> Increment(std::string_view key, long long delta) const override;
  Result<std::optional<long long>> IncrementUpTo(std::string_view key, long long delta,
                                                 long long ceiling) const override;

  // Whether a non-empty value is stored for the profile or for "default".
  Result<bool> IsSet(std::string_view key) const;

  // Every key the profile sees: the values of "default" overlaid by the profile's own.
  // Secret keys are left out.
  Result<std::map<std::string, std::string>> All() const;

 private:
  std::shared_ptr<db::DB> db_;
  std::string profile_;
};

// New(database, profile id).
Store New(std::shared_ptr<db::DB> db, std::string_view profile_id);

class AccountStore final : public Reader, public UsageStore {
 public:
  AccountStore(std::shared_ptr<db::DB> db, std::string_view account_id);

  const std::string& AccountID() const { return account_; }

  // No fallback. Error "account_settings: key %q not found".
  Result<std::string> Get(std::string_view key) const;
  std::string GetWithDefault(std::string_view key, std::string_view fallback) const override;
  Result<long long> GetInt(std::string_view key) const override;
  // No validation. Written with foreign-key enforcement off for the one statement, so an account
  // id that has no row in accounts can still hold settings.
  Status Set(std::string_view key, std::string_view value) const override;
  Result<long long> Increment(std::string_view key, long long delta) const override;
  Result<std::optional<long long>> IncrementUpTo(std::string_view key, long long delta,
                                                 long long ceiling) const override;

 private:
  std::shared_ptr<db::DB> db_;
  std::string account_;
};

AccountStore NewAccountStore(std::shared_ptr<db::DB> db, std::string_view account_id);

// The checks of Store::Set: enumerated keys must hold one of their values exactly, ranged keys
// a decimal number within their bounds, the mail addresses, the mail host and the backup access
// key id no control character; every other key is free.
Status Validate(std::string_view key, std::string_view value);

// Whether key is a setting of the program: one of the keys some part of it reads, or a monthly
// usage counter (ocr_usage_YYYY_MM, insight_usage_YYYY_MM).
bool IsKnownKey(std::string_view key);

// The reading of GetInt: a base-10 integer with an optional sign and nothing around it.
Result<long long> ParseInt(std::string_view s);

// Monthly usage counter keys for the month of the given local time: ocr_usage_2026_07.
std::string OCRUsageKey(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
std::string InsightUsageKey(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The secret that signs session cookies: 64 random bytes as standard Base64 (88 characters),
// created on first use and then the same for the life of the installation. Safe when two callers
// use it first at the same time. The caller decodes the Base64 text.
Result<std::string> SessionSecret(db::DB& db);

// Seals secret values that an older version stored in clear. Run once after opening.
Status SealStoredSecrets(db::DB& db);

}  // namespace kamvoral::settings

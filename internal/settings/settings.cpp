/*
 * Reads and writes text settings in the tables settings, account_settings and app_secrets. A Store
 * write passes Validate, then Conceal, which seals secret keys, then an upsert; a read fetches the
 * row, lets Reveal open a sealed value and hands the clear text to a parser if a typed value is
 * wanted. Each sealed value is tied to a binding made from its owner and key, so reader and writer
 * must build the same binding. Counters skip that path and are computed inside one SQL statement,
 * so parallel calls lose no increments. Account writes run with foreign-key enforcement off on a
 * connection that stays held.
 */
#include "internal/settings/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/base/ulid.h"
#include "internal/settings/quote.h"
#include "internal/settings/secrets.h"

namespace kamvoral::settings {
namespace {

// The SQL in this file spells this id out as the literal 'default', so both must change together.
constexpr std::string_view kDefaultProfile = "default";
// Serves as row key in app_secrets and as input of the binding. With another name SessionSecret
// would find no row and create a new secret, which ends existing sessions.
constexpr std::string_view kSessionSecretKey = "session_hmac_secret";

// The views do not own their text, so entries must refer to string literals or other storage that
// lives as long as the table.
struct Choice {
  std::string_view key;
  std::vector<std::string_view> allowed;
};

// Both bounds are inclusive: with 0 and 1, the values "0" and "1" themselves pass.
struct Range {
  std::string_view key;
  double min;
  double max;
  bool whole = false;  // read back as an integer, so stored only in that form
};

// Built on first use; C++ makes the initialisation of a local static thread-safe, and the returned
// reference stays valid until program exit. The flags accept just "true" and "false" on writing,
// although GetBool reads more spellings.
const std::vector<Choice>& Choices() {
  static const std::vector<Choice> kChoices = [] {
    std::vector<std::string_view> flag = {"true", "false"};
    return std::vector<Choice>{
        {"locale", {"de", "fr", "it", "en"}},
        {"notify_reminders", flag},
        {"reminder_digest_cadence", {"daily", "weekly", "monthly"}},
        {"backup_force_path_style", flag},
        {"remind_mfk", flag},
        {"remind_service", flag},
        {"remind_payment", flag},
        {"inflation_adjust", flag},
        {"ai_ocr", flag},
        {"ai_booklet", flag},
        {"ai_tankbuch", flag},
        {"ai_insight", flag},
    };
  }();
  return kChoices;
}

// Validate stops at the first entry whose key matches, so a second entry for the same key would
// have no effect.
constexpr Range kRanges[] = {
    {"imputed_interest_rate", 0, 1},   {"depreciation_rate", 0, 1},
    {"depreciation_year1_drop", 0, 1}, {"depreciation_annual_rate", 0, 1},
    {"depreciation_ev_factor", 1, 2},  {"ocr_monthly_cap", 1, 500, true},
};

// A sent value in a refusal: quoted as far as it helps to recognise it.
std::string QuoteSent(std::string_view value) { return Quote(str::Clip(value)); }

Error Syntax(std::string_view s) { return Error{fmt::format("parsing {}: invalid syntax", Quote(s)), ""}; }
Error OutOfRange(std::string_view s) {
  return Error{fmt::format("parsing {}: value out of range", Quote(s)), ""};
}


// Only a is folded, so b must already be lower case: ("INF", "inf") matches, ("inf", "INF") does
// not. The folding covers ASCII letters and does not depend on the locale.
bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// A decimal or hexadecimal (with a binary exponent) floating-point number, or one of the words
// inf, infinity and nan in any case. No blanks around it.
Result<double> ParseFloat(std::string_view s) {
  // Must come first, because the next steps read body[0] and s[0].
  if (s.empty()) return tl::unexpected(Syntax(s));
  std::string_view body = s;
  // The sign is dropped for the tests on words and prefix only; s keeps it, and strtod later reads
  // it from there.
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  if (EqualsFold(body, "inf") || EqualsFold(body, "infinity")) {
    return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  // Compares s, not body, so a signed "+nan" does not match here and is refused below, as 'n' is
  // not among the allowed characters.
  if (EqualsFold(s, "nan")) return std::nan("");
  bool hex = body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  const char* allowed = hex ? "0123456789abcdefABCDEF.pP+-xX" : "0123456789.eE+-";
  // strtod by itself would skip leading blanks and accept further spellings of nan; the character
  // set keeps these out. A lone sign leaves body empty and is refused. Hexadecimal needs its
  // exponent: "0x1p4" reads as 16, "0x10" is a syntax error.
  if (body.empty() || s.find_first_not_of(allowed) != std::string_view::npos ||
      (hex && body.find_first_of("pP") == std::string_view::npos)) {
    return tl::unexpected(Syntax(s));
  }
  // strtod needs a terminating NUL, which a string_view does not promise.
  std::string tmp(s);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would be
  // mistaken for a new one.
  errno = 0;
  double v = std::strtod(tmp.c_str(), &end);
  // The character set alone lets "1.2.3" through; strtod stops after "1.2", so end falls short of
  // the end of the text and the value is refused.
  if (end != tmp.c_str() + tmp.size()) return tl::unexpected(Syntax(s));
  // ERANGE can also report a result too small to represent. Only overflow is an error: "1e999" is
  // refused, while "1e-999" passes as a value at or next to zero.
  if (errno == ERANGE && std::isinf(v)) return tl::unexpected(OutOfRange(s));
  return v;
}

// Looks at the prefix alone, after an optional sign: "-0x1p4" and even "0xzz" count as
// hexadecimal, "0" does not.
bool IsHexFloat(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// Texts that go into a line of the mail or backup protocols as they are: the recipient and the
// sender (message headers and the SMTP envelope), the mail server's host name (the URL the
// sender dials) and the backup access key id (the Authorization header). A control character
// there could end the line and start another. The SMTP login travels Base64-encoded.
bool IsProtocolText(std::string_view key) {
  return key == "notify_email" || key == "smtp_from" || key == "smtp_host" || key == "backup_access_key_id";
}

bool HasControl(std::string_view s) {
  // The bytes must be read as unsigned: where char is signed, the UTF-8 bytes of "ü" would be
  // negative, fall below 0x20 and count as control characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Matches whole spellings exactly; "yes", "tRUE" or " true" are syntax errors. This is wider than
// what Validate accepts for flags, so a stored "1" still reads as true.
Result<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return tl::unexpected(Syntax(s));
}

// Gives the form used in refusals, such as "[daily weekly monthly]".
std::string Join(const std::vector<std::string_view>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// The clear value of a stored secret; other values pass unchanged. Values stored in clear by an
// older version read back as they are.
Result<std::string> Reveal(const db::DB& db, std::string_view key, std::string value,
                           const std::string& binding, std::string_view table) {
  // The key box is asked for only when there is something to open, so ordinary settings stay
  // readable when it cannot be had. The binding must be the one used for sealing, and the error of
  // a failed opening names table and key but not the value.
  if (!IsSecretKey(key) || !SecretBox::IsSealed(value)) return value;
  auto box = SecretBox::ForDatabase(db.Path());
  if (!box) return tl::unexpected(box.error());
  auto plain = box->Open(value, binding);
  if (!plain) return Wrap(fmt::format("{}: key {}", table, Quote(key)), plain.error());
  return plain;
}

// The value to store: sealed for a secret key, as given otherwise. Empty stays empty (not set).
Result<std::string> Conceal(const db::DB& db, std::string_view key, std::string_view value,
                            const std::string& binding) {
  // An empty value is left unsealed so that the SQL test value <> '' in IsSet can tell "not set"
  // without opening anything.
  if (!IsSecretKey(key) || value.empty()) return std::string(value);
  auto box = SecretBox::ForDatabase(db.Path());
  if (!box) return tl::unexpected(box.error());
  return box->Seal(value, binding);
}

// Runs from a destructor, which cannot return a Status; after a second failed try, logging is all
// that is left to do.
void ForeignKeysOn(db::Conn& c) {
  for (int attempt = 0; attempt < 2; attempt++) {
    if (c.ExecScript("PRAGMA foreign_keys=ON")) return;
  }
  log::Error("settings: could not switch foreign-key enforcement back on");
}

// Runs fn with foreign-key enforcement switched off on the connection, and always on again after.
template <class F>
auto WithoutForeignKeys(db::DB& db, F&& fn) -> std::invoke_result_t<F, db::Conn&> {
  using R = std::invoke_result_t<F, db::Conn&>;
  auto lock = db.Acquire();
  if (auto st = lock->ExecScript("PRAGMA foreign_keys=OFF"); !st) {
    // The form with tl::unexpect builds whichever result type fn has, be it Status or a Result; fn
    // itself is not run.
    return R(tl::unexpect, st.error());
  }
  // Declared after lock and therefore destroyed before it: enforcement returns while the
  // connection is still held, whether fn returns a value, an error or throws.
  struct Restore {
    db::Conn& c;
    ~Restore() { ForeignKeysOn(c); }
  } restore{*lock};
  return fn(*lock);
}

// Takes profile id, key and value in this order. The conflict clause relies on (profile_id, key)
// being unique; excluded is the row the insert offered.
constexpr std::string_view kUpsertSetting =
    "INSERT INTO settings (profile_id, key, value, updated_at) "
    "VALUES (?, ?, ?, CURRENT_TIMESTAMP) "
    "ON CONFLICT (profile_id, key) DO UPDATE SET value = excluded.value, "
    "updated_at = excluded.updated_at";

std::string UsageKey(std::string_view prefix, std::chrono::system_clock::time_point now) {
  // Every request asks for this month's key: the local month is looked up once per minute and
  // thread (a zone's offset changes only on whole minutes).
  struct Month {
    std::time_t minute = -1;
    int year = 0, month = 0;
  };
  thread_local Month cached;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Rounds down for times before 1970 as well: t = -61 gives -120 / 60 = -2, where plain division
  // would give -1 and merge two different minutes.
  std::time_t minute = t >= 0 ? t / 60 : (t - 59) / 60;
  if (cached.minute != minute) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 6 become 2026 and 7.
    cached = {minute, tm.tm_year + 1900, tm.tm_mon + 1};
  }
  // The month is padded to two digits because IsKnownKey expects exactly seven characters after
  // the prefix, as in "2026_07".
  return fmt::format("{}_{}_{:02d}", prefix, cached.year, cached.month);
}

}  // namespace

Result<long long> ParseInt(std::string_view s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Covers both the empty text (0 == 0) and a lone sign (1 == 1).
  if (i == s.size()) return tl::unexpected(Syntax(s));
  // Refuses the leading blanks that strtoll would skip and the trailing text at which it would
  // stop, so the call below needs no end pointer.
  for (size_t k = i; k < s.size(); k++) {
    if (s[k] < '0' || s[k] > '9') return tl::unexpected(Syntax(s));
  }
  std::string tmp(s);
  errno = 0;
  long long v = std::strtoll(tmp.c_str(), nullptr, 10);
  // One past the largest value, "9223372036854775808", ends here instead of being cut to the
  // limit.
  if (errno == ERANGE) return tl::unexpected(OutOfRange(s));
  return v;
}

// Neither Validate nor the setters consult this list, so a key missing from it can still be
// stored; a caller that wants to refuse unknown keys has to ask here itself.
bool IsKnownKey(std::string_view key) {
  static constexpr std::string_view kKeys[] = {
      "locale", "default_currency", "imputed_interest_rate", "depreciation_rate",
      "depreciation_year1_drop", "depreciation_annual_rate", "depreciation_ev_factor",
      "inflation_adjust", "default_fuel_price", "default_electricity_price", "ai_enabled", "ai_ocr",
      "ai_booklet", "ai_tankbuch", "ai_insight", "ocr_provider", "ocr_api_key", "ocr_monthly_cap",
      "ocr_store_source", "notify_reminders", "notify_email", "reminder_digest_cadence",
      "last_reminder_digest_at", "reminder_horizon_days", "remind_mfk", "remind_service",
      "remind_payment", "smtp_host", "smtp_port", "smtp_username", "smtp_password", "smtp_from",
      "public_url", "backup_bucket", "backup_endpoint", "backup_region", "backup_access_key_id",
      "backup_secret_access_key", "backup_force_path_style",
  };
  for (std::string_view k : kKeys) {
    if (k == key) return true;
  }
  // A usage counter: prefix, four-digit year, "_", two-digit month.
  for (std::string_view prefix : {std::string_view("ocr_usage_"), std::string_view("insight_usage_")}) {
    if (!key.starts_with(prefix)) continue;
    std::string_view rest = key.substr(prefix.size());
    // Returning at once is right because the two prefixes exclude each other: a key that starts
    // with one cannot match the other.
    if (rest.size() != 7 || rest[4] != '_') return false;
    for (size_t i = 0; i < rest.size(); i++) {
      if (i != 4 && (rest[i] < '0' || rest[i] > '9')) return false;
    }
    return true;
  }
  return false;
}

// Each key is checked by the first table that settles it, and a key in none of them passes. An
// empty value is refused for enumerated and ranged keys but passes for the protocol texts.
// Refusals quote the sent value, so a secret key must not be added to these tables, or its clear
// text would end up in the message.
Status Validate(std::string_view key, std::string_view value) {
  for (const Choice& c : Choices()) {
    if (c.key != key) continue;
    for (std::string_view a : c.allowed) {
      if (a == value) return Ok();
    }
    return Fail(fmt::format("settings: key {} must be one of {}, got {}", Quote(key),
                            Join(c.allowed), QuoteSent(value)));
  }
  if (IsProtocolText(key) && HasControl(value)) {
    return Fail(fmt::format("settings: key {} must not contain control characters, got {}", Quote(key),
                            QuoteSent(value)));
  }
  for (const Range& r : kRanges) {
    if (r.key != key) continue;
    // A ranged value is written in decimal: the hexadecimal form that ParseFloat also reads
    // (it reads what older versions stored) is no entered number.
    auto v = IsHexFloat(value) ? Result<double>(tl::unexpected(Syntax(value))) : ParseFloat(value);
    if (!v) {
      return Fail(fmt::format("settings: key {} requires a numeric value, got {}", Quote(key),
                              QuoteSent(value)));
    }
    // NaN compares false with both bounds; it is no number within them either.
    if (std::isnan(*v) || *v < r.min || *v > r.max) {
      return Fail(fmt::format("settings: key {} must be between {:.2f} and {:.2f}, got {}",
                              Quote(key), r.min, r.max, FormatG(*v)));
    }
    // Comes after the bounds, so "600.5" is reported as out of range and "12.5" as not whole.
    // "1e2" is 100 and within the bounds, yet it is refused as well, since GetInt could not read
    // it back.
    if (r.whole && !ParseInt(value)) {
      return Fail(fmt::format("settings: key {} must be a whole number, got {}", Quote(key), QuoteSent(value)));
    }
    return Ok();
  }
  return Ok();
}

// ---- Store ----

Store::Store(std::shared_ptr<db::DB> db, std::string_view profile_id)
    : db_(std::move(db)), profile_(profile_id.empty() ? kDefaultProfile : profile_id) {}

Store New(std::shared_ptr<db::DB> db, std::string_view profile_id) {
  return Store(std::move(db), profile_id);
}

Result<std::string> Store::Get(std::string_view key) const {
  auto row = db_->QueryRow(
      // The profile's own row first, then the default profile's: the arms of UNION ALL run in
      // order, so LIMIT 1 takes the own value when there is one, without sorting.
      "SELECT value, profile_id FROM settings WHERE key = ?1 AND profile_id = ?2 "
      "UNION ALL SELECT value, profile_id FROM settings WHERE key = ?1 AND profile_id = 'default' "
      "LIMIT 1",
      {key, profile_});
  if (!row) {
    if (db::IsNoRows(row.error())) {
      return Fail(fmt::format("settings: key {} not found", Quote(key)), "not_found");
    }
    return tl::unexpected(row.error());
  }
  // The binding uses the profile id of the row that was found, not profile_: a secret inherited
  // from "default" was sealed for "default" and would not open under the asking profile's id.
  return Reveal(*db_, key, row->Text(0), ProfileBinding(row->Text(1), key), "settings");
}

// The fallback replaces every failure, including a database error or a secret that does not open,
// not just a missing key. A stored empty value is no failure and is returned as it is.
std::string Store::GetWithDefault(std::string_view key, std::string_view fallback) const {
  auto v = Get(key);
  return v ? *v : std::string(fallback);
}

// A missing key is an error here, not 0, and keeps the code "not_found" from Get; only a failed
// parse gets the extra context.
Result<long long> Store::GetInt(std::string_view key) const {
  auto v = Get(key);
  if (!v) return tl::unexpected(v.error());
  auto n = ParseInt(*v);
  if (!n) {
    return Wrap(fmt::format("settings: key {} value {} is not an int", Quote(key), Quote(*v)),
                n.error());
  }
  return n;
}

// Also accepts what Validate would refuse for a ranged key, such as a hexadecimal number or "inf",
// so a caller that needs finite values must check the result.
Result<double> Store::GetFloat(std::string_view key) const {
  auto v = Get(key);
  if (!v) return tl::unexpected(v.error());
  auto n = ParseFloat(*v);
  if (!n) {
    return Wrap(fmt::format("settings: key {} value {} is not a float", Quote(key), Quote(*v)),
                n.error());
  }
  return n;
}

Result<bool> Store::GetBool(std::string_view key) const {
  auto v = Get(key);
  if (!v) return tl::unexpected(v.error());
  auto b = ParseBool(*v);
  if (!b) {
    return Wrap(fmt::format("settings: key {} value {} is not a bool", Quote(key), Quote(*v)),
                b.error());
  }
  return b;
}

// Validation needs the clear text and so precedes sealing. The binding takes profile_ because the
// row is written under that id, and Get later rebuilds it from the row.
Status Store::Set(std::string_view key, std::string_view value) const {
  if (auto st = Validate(key, value); !st) return st;
  auto stored = Conceal(*db_, key, value, ProfileBinding(profile_, key));
  if (!stored) return tl::unexpected(stored.error());
  auto r = db_->Exec(kUpsertSetting, {profile_, key, *stored});
  if (!r) return tl::unexpected(r.error());
  return Ok();
}

Status Store::SetAll(std::span<const std::pair<std::string, std::string>> pairs) const {
  std::vector<std::string> stored;
  stored.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    if (auto st = Validate(key, value); !st) return st;
  }
  // Sealing is finished before the transaction opens, so a failure here has written nothing.
  // Exactly one entry is pushed per pair, because the loop below matches stored[i] to pairs[i].
  for (const auto& [key, value] : pairs) {
    auto v = Conceal(*db_, key, value, ProfileBinding(profile_, key));
    if (!v) return tl::unexpected(v.error());
    stored.push_back(std::move(*v));
  }
  return db_->Tx([&](db::Conn& c) -> Status {
    // The pairs are written in order, so if a key occurs twice the later value stays.
    for (size_t i = 0; i < pairs.size(); i++) {
      if (auto r = c.Exec(kUpsertSetting, {profile_, pairs[i].first, stored[i]}); !r) {
        return tl::unexpected(r.error());
      }
    }
    return Ok();
  });
}

// The first increment of a profile starts from the value of "default": with 5 there and delta 1,
// the profile gets its own row with 6 and "default" keeps 5. From then on only the own row counts.
// The value is stored as text like any other setting, and SQLite's CAST reads text that does not
// begin with a number as 0, so such a value raises no error.
Result<long long> Store::Increment(std::string_view key, long long delta) const {
  auto row = db_->QueryRow(
      "INSERT INTO settings (profile_id, key, value, updated_at) "
      "VALUES (?1, ?2, CAST(?3 + COALESCE((SELECT CAST(value AS INTEGER) FROM settings "
      "WHERE profile_id = 'default' AND key = ?2), 0) AS TEXT), CURRENT_TIMESTAMP) "
      "ON CONFLICT (profile_id, key) DO UPDATE SET "
      "value = CAST(CAST(value AS INTEGER) + ?3 AS TEXT), updated_at = CURRENT_TIMESTAMP "
      "RETURNING CAST(value AS INTEGER)",
      {profile_, key, delta});
  if (!row) return tl::unexpected(row.error());
  return row->Int(0);
}

Result<std::optional<long long>> Store::IncrementUpTo(std::string_view key, long long delta,
                                                      long long ceiling) const {
  // The count the profile sees now is its own row, else the one of "default". The insert is
  // offered only below the ceiling; on a conflict the update checks the stored row again.
  auto rows = db_->Query(
      "INSERT INTO settings (profile_id, key, value, updated_at) "
      "SELECT ?1, ?2, CAST(MIN(?4, base + ?3) AS TEXT), CURRENT_TIMESTAMP FROM (SELECT COALESCE("
      "(SELECT CAST(value AS INTEGER) FROM settings WHERE profile_id = ?1 AND key = ?2), "
      "(SELECT CAST(value AS INTEGER) FROM settings WHERE profile_id = 'default' AND key = ?2), "
      "0) AS base) WHERE base < ?4 "
      "ON CONFLICT (profile_id, key) DO UPDATE SET "
      "value = CAST(MIN(?4, CAST(value AS INTEGER) + ?3) AS TEXT), updated_at = CURRENT_TIMESTAMP "
      "WHERE CAST(value AS INTEGER) < ?4 "
      "RETURNING CAST(value AS INTEGER)",
      {profile_, key, delta, ceiling});
  if (!rows) return tl::unexpected(rows.error());
  // No returned row means the count had already reached the ceiling, which is a normal outcome and
  // no error; hence Query and not QueryRow. With ceiling 10 and delta 3, a count of 8 becomes 10
  // and 10 is returned; the next call lands here.
  if (rows->empty()) return std::optional<long long>();
  return std::optional<long long>(rows->front().Int(0));
}

// Looks at the same row as Get: an own row with an empty value answers false even when "default"
// holds a value, since Get would return the empty text too.
Result<bool> Store::IsSet(std::string_view key) const {
  auto row = db_->QueryRow(
      "SELECT value <> '' FROM settings WHERE key = ?1 AND profile_id = ?2 "
      "UNION ALL SELECT value <> '' FROM settings WHERE key = ?1 AND profile_id = 'default' "
      "LIMIT 1",
      {key, profile_});
  if (!row) {
    if (db::IsNoRows(row.error())) return false;
    return tl::unexpected(row.error());
  }
  return row->Int(0) != 0;
}

Result<std::map<std::string, std::string>> Store::All() const {
  // The rows of "default" come first, so that the assignment in the loop lets the profile's own
  // value overwrite the inherited one. Without this order the result would depend on how the
  // database happens to return the rows.
  auto rows = db_->Query(
      "SELECT key, value FROM settings WHERE profile_id IN (?, 'default') "
      "ORDER BY CASE WHEN profile_id = 'default' THEN 0 ELSE 1 END",
      {profile_});
  if (!rows) return tl::unexpected(rows.error());
  std::map<std::string, std::string> out;
  for (const db::Row& r : *rows) {
    if (IsSecretKey(r.Text(0))) continue;
    out[r.Text(0)] = r.Text(1);
  }
  return out;
}

// ---- AccountStore ----

AccountStore::AccountStore(std::shared_ptr<db::DB> db, std::string_view account_id)
    : db_(std::move(db)), account_(account_id) {}

AccountStore NewAccountStore(std::shared_ptr<db::DB> db, std::string_view account_id) {
  return AccountStore(std::move(db), account_id);
}

Result<std::string> AccountStore::Get(std::string_view key) const {
  auto row = db_->QueryRow("SELECT value FROM account_settings WHERE account_id = ? AND key = ?",
                           {account_, key});
  if (!row) {
    if (db::IsNoRows(row.error())) {
      return Fail(fmt::format("account_settings: key {} not found", Quote(key)), "not_found");
    }
    return tl::unexpected(row.error());
  }
  // The account id is part of the binding, so a sealed value copied into another account's row is
  // opened under a different binding than it was sealed with.
  return Reveal(*db_, key, row->Text(0), AccountBinding(account_, key), "account_settings");
}

std::string AccountStore::GetWithDefault(std::string_view key, std::string_view fallback) const {
  auto v = Get(key);
  return v ? *v : std::string(fallback);
}

Result<long long> AccountStore::GetInt(std::string_view key) const {
  auto v = Get(key);
  if (!v) return tl::unexpected(v.error());
  auto n = ParseInt(*v);
  if (!n) {
    return Wrap(
        fmt::format("account_settings: key {} value {} is not an int", Quote(key), Quote(*v)),
        n.error());
  }
  return n;
}

Status AccountStore::Set(std::string_view key, std::string_view value) const {
  // Sealed before the connection is taken and enforcement goes off; a failure here touches
  // neither, and the section without foreign keys stays limited to one statement.
  auto stored = Conceal(*db_, key, value, AccountBinding(account_, key));
  if (!stored) return tl::unexpected(stored.error());
  return WithoutForeignKeys(*db_, [&](db::Conn& c) -> Status {
    auto r = c.Exec(
        "INSERT INTO account_settings (account_id, key, value, updated_at) "
        "VALUES (?, ?, ?, CURRENT_TIMESTAMP) "
        "ON CONFLICT (account_id, key) DO UPDATE SET value = excluded.value, "
        "updated_at = excluded.updated_at",
        {account_, key, *stored});
    if (!r) return tl::unexpected(r.error());
    return Ok();
  });
}

// There is no inherited value here, unlike in Store::Increment: with delta 2 a missing row starts
// at 2, and the next call returns 4.
Result<long long> AccountStore::Increment(std::string_view key, long long delta) const {
  return WithoutForeignKeys(*db_, [&](db::Conn& c) -> Result<long long> {
    auto row = c.QueryRow(
        "INSERT INTO account_settings (account_id, key, value, updated_at) "
        "VALUES (?1, ?2, CAST(?3 AS TEXT), CURRENT_TIMESTAMP) "
        "ON CONFLICT (account_id, key) DO UPDATE SET "
        "value = CAST(CAST(value AS INTEGER) + ?3 AS TEXT), updated_at = CURRENT_TIMESTAMP "
        "RETURNING CAST(value AS INTEGER)",
        {account_, key, delta});
    if (!row) return tl::unexpected(row.error());
    return row->Int(0);
  });
}

Result<std::optional<long long>> AccountStore::IncrementUpTo(std::string_view key, long long delta,
                                                             long long ceiling) const {
  // A missing row counts as 0, and the ceiling holds for the first write too: delta 5 with ceiling
  // 3 stores 3. With ceiling 0 the test 0 < 0 fails, so no row is created and nullopt is returned.
  return WithoutForeignKeys(*db_, [&](db::Conn& c) -> Result<std::optional<long long>> {
    auto rows = c.Query(
        "INSERT INTO account_settings (account_id, key, value, updated_at) "
        "SELECT ?1, ?2, CAST(MIN(?4, base + ?3) AS TEXT), CURRENT_TIMESTAMP FROM (SELECT COALESCE("
        "(SELECT CAST(value AS INTEGER) FROM account_settings WHERE account_id = ?1 AND key = ?2), "
        "0) AS base) WHERE base < ?4 "
        "ON CONFLICT (account_id, key) DO UPDATE SET "
        "value = CAST(MIN(?4, CAST(value AS INTEGER) + ?3) AS TEXT), updated_at = CURRENT_TIMESTAMP "
        "WHERE CAST(value AS INTEGER) < ?4 "
        "RETURNING CAST(value AS INTEGER)",
        {account_, key, delta, ceiling});
    if (!rows) return tl::unexpected(rows.error());
    if (rows->empty()) return std::optional<long long>();
    return std::optional<long long>(rows->front().Int(0));
  });
}

// ---- usage keys ----

std::string OCRUsageKey(std::chrono::system_clock::time_point now) {
  // UsageKey adds the underscore after the prefix; together they must give the prefixes that
  // IsKnownKey lists, "ocr_usage_" and "insight_usage_".
  return UsageKey("ocr_usage", now);
}

std::string InsightUsageKey(std::chrono::system_clock::time_point now) {
  return UsageKey("insight_usage", now);
}

// ---- session secret ----

Result<std::string> SessionSecret(db::DB& db) {
  // The row can be in one of three states: in clear, sealed, or missing. Each path that writes
  // must end with the secret that is really in the table, because callers that return different
  // secrets would reject each other's sessions.
  const std::string binding = AppSecretBinding(kSessionSecretKey);
  auto read = [&] {
    return db.QueryRow("SELECT value FROM app_secrets WHERE key = ?", {kSessionSecretKey});
  };
  auto fresh = [] {
    std::string raw(64, '\0');
    RandomBytes(raw.data(), raw.size());
    return EncodeBase64(raw);
  };

  auto row = read();
  // A failed read must not pass for a missing row, or a passing database error would lead to an
  // attempt to create a new secret.
  if (!row && !db::IsNoRows(row.error())) return Wrap("read session secret", row.error());
  if (row && !SecretBox::IsSealed(row->Text(0))) return row->Text(0);  // stored in clear earlier
  auto box = SecretBox::ForDatabase(db.Path());
  if (!box) return Wrap(row ? "read session secret" : "persist session secret", box.error());

  if (row) {
    auto secret = box->Open(row->Text(0), binding);
    if (secret) return secret;
    // Sealed under another key file (the database was copied without its key): sessions signed
    // with the old secret cannot be checked any more, so a new secret takes its place.
    log::Warn("session secret unreadable with this key file; creating a new one",
              {{"error", secret.error().message}});
    // The last condition replaces only the value read above. If another caller was quicker, the
    // update matches no row and leaves that caller's secret in place; the read that follows then
    // returns it. The number of changed rows therefore needs no check.
    auto upd = db.Exec("UPDATE app_secrets SET value = ? WHERE key = ? AND value = ?",
                       {box->Seal(fresh(), binding), kSessionSecretKey, row->Text(0)});
    if (!upd) return Wrap("persist session secret", upd.error());
    auto again = read();
    if (!again) return Wrap("read session secret", again.error());
    auto now = box->Open(again->Text(0), binding);
    if (!now) return Wrap("read session secret", now.error());
    return now;
  }

  std::string secret = fresh();
  // A plain insert, not an upsert: overwriting the row would invalidate a secret that another
  // caller may already have signed with.
  auto ins = db.Exec("INSERT INTO app_secrets (key, value) VALUES (?, ?)",
                     {kSessionSecretKey, box->Seal(secret, binding)});
  if (!ins) {
    // Another caller stored its secret first: use that one.
    auto again = read();
    // With no row to read, the insert did not fail because of another caller, so its own error is
    // the one reported.
    if (!again) return Wrap("persist session secret", ins.error());
    if (!SecretBox::IsSealed(again->Text(0))) return again->Text(0);
    auto stored = box->Open(again->Text(0), binding);
    if (!stored) return Wrap("read session secret", stored.error());
    return stored;
  }
  return secret;
}

// All three tables are handled in one transaction, so an error leaves none of them half converted.
// Values already sealed are skipped, which makes a repeated run change nothing.
Status SealStoredSecrets(db::DB& db) {
  auto box = SecretBox::ForDatabase(db.Path());
  if (!box) return tl::unexpected(box.error());
  return db.Tx([&](db::Conn& c) -> Status {
    // The key names are written out here and again in the account query; a key added to
    // IsSecretKey must be added to both, or its old clear values stay as they are.
    auto rows = c.Query(
        "SELECT profile_id, key, value FROM settings WHERE key IN "
        "('ocr_api_key', 'smtp_password', 'backup_secret_access_key') AND value <> ''");
    if (!rows) return tl::unexpected(rows.error());
    for (const db::Row& r : *rows) {
      // Sealing a second time would make Get return the inner sealed text instead of the secret.
      if (SecretBox::IsSealed(r.Text(2))) continue;
      // Built from the row's own profile id and key, exactly as Get rebuilds it when reading.
      auto sealed = box->Seal(r.Text(2), ProfileBinding(r.Text(0), r.Text(1)));
      if (auto u = c.Exec("UPDATE settings SET value = ? WHERE profile_id = ? AND key = ?",
                          {sealed, r.Text(0), r.Text(1)});
          !u) {
        return tl::unexpected(u.error());
      }
    }
    auto acc = c.Query(
        "SELECT account_id, key, value FROM account_settings WHERE key IN "
        "('ocr_api_key', 'smtp_password', 'backup_secret_access_key') AND value <> ''");
    if (!acc) return tl::unexpected(acc.error());
    for (const db::Row& r : *acc) {
      if (SecretBox::IsSealed(r.Text(2))) continue;
      auto sealed = box->Seal(r.Text(2), AccountBinding(r.Text(0), r.Text(1)));
      // Enforcement can stay on here, unlike in AccountStore::Set: the update does not change
      // account_id, so SQLite has no reference to check again.
      if (auto u = c.Exec(
              "UPDATE account_settings SET value = ? WHERE account_id = ? AND key = ?",
              {sealed, r.Text(0), r.Text(1)});
          !u) {
        return tl::unexpected(u.error());
      }
    }
    // Without a row the loop does nothing; SessionSecret creates the secret, already sealed, when
    // it is first asked for.
    auto sec = c.Query("SELECT value FROM app_secrets WHERE key = ?", {kSessionSecretKey});
    if (!sec) return tl::unexpected(sec.error());
    for (const db::Row& r : *sec) {
      if (SecretBox::IsSealed(r.Text(0))) continue;
      auto sealed = box->Seal(r.Text(0), AppSecretBinding(kSessionSecretKey));
      if (auto u = c.Exec("UPDATE app_secrets SET value = ? WHERE key = ?",
                          {sealed, kSessionSecretKey});
          !u) {
        return tl::unexpected(u.error());
      }
    }
    return Ok();
  });
}

}  // namespace kamvoral::settings

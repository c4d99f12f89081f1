#include "features/tco/live/restore_rows.h"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "features/tco/rows.h"
#include "internal/auth/profiles.h"
#include "internal/model/date.h"

namespace kamvoral::tco {

namespace {

constexpr int kRowsPerRead = 512;

// Reads one row (its columns first, its rowid last); the error names the failing column.
using RowCheck = std::function<Status(const db::Row&)>;

template <class T>
RowCheck Scanner(Result<T> (*scan)(const db::Row&)) {
  return [scan](const db::Row& row) -> Status {
    auto v = scan(row);
    if (!v) return tl::unexpected(v.error());
    return Ok();
  };
}

// A table as the pages read it: the column list of their reader, the table (with the alias the
// list uses) and the reader.
struct Table {
  std::string_view name;
  std::string_view columns;
  std::string_view from;
  RowCheck check;
};

// Each row of the table in pieces of kRowsPerRead, in rowid order. Returns the reason of the
// first row that does not read, or "".
Result<std::string> FirstUnreadable(db::DB& db, const Table& t) {
  const std::string rowid = t.from == t.name ? "rowid" : fmt::format("{}.rowid", t.from.substr(t.from.rfind(' ') + 1));
  const std::string first =
      fmt::format("SELECT {}, {} FROM {} ORDER BY {} LIMIT {}", t.columns, rowid, t.from, rowid, kRowsPerRead);
  const std::string next = fmt::format("SELECT {}, {} FROM {} WHERE {} > ? ORDER BY {} LIMIT {}", t.columns, rowid,
                                       t.from, rowid, rowid, kRowsPerRead);
  std::optional<int64_t> after;
  for (;;) {
    auto rows = after ? db.Query(next, {*after}) : db.Query(first);
    if (!rows) return Wrap(fmt::format("read {}", t.name), rows.error());
    for (const db::Row& row : *rows) {
      after = row.Int(row.size() - 1);
      if (auto st = t.check(row); !st) {
        // Every table read here names its rows by a text id in the first column.
        std::string id = row.Text(0).empty() ? fmt::format("rowid {}", *after) : row.Text(0);
        return fmt::format("table {}, row {}: {}", t.name, id, st.error().message);
      }
    }
    if (rows->size() < static_cast<size_t>(kRowsPerRead)) return std::string();
  }
}

// The columns the pages read as whole numbers: a value stored as a real number beyond the
// 64-bit range has no such reading.
Result<std::string> FirstOutOfRange(db::DB& db, std::string_view table) {
  auto cols = db.Query("SELECT name FROM pragma_table_info(?) WHERE upper(type) = 'INTEGER' AND pk = 0", {table});
  if (!cols) return Wrap(fmt::format("read columns of {}", table), cols.error());
  for (const db::Row& c : *cols) {
    const std::string& col = c.Text(0);
    auto bad = db.Query(fmt::format("SELECT id, rowid, \"{0}\" FROM {1} WHERE typeof(\"{0}\") = 'real' AND NOT "
                                    "(\"{0}\" >= -9223372036854775808.0 AND \"{0}\" < 9223372036854775808.0) LIMIT 1",
                                    col, table));
    if (!bad) return Wrap(fmt::format("read {}", table), bad.error());
    if (bad->empty()) continue;
    const db::Row& r = bad->front();
    std::string id = r.Text(0).empty() ? fmt::format("rowid {}", r.Int(1)) : r.Text(0);
    return fmt::format("table {}, row {}: column {}: {} is no whole number", table, id, col, r.Real(2));
  }
  return std::string();
}

Status Passkey(const db::Row& row) {
  for (size_t i : {1, 2}) {
    if (i == 2 && row.IsNull(i)) continue;  // never used
    if (!model::ParseTime(row.Text(i))) {
      return Fail(fmt::format("column {}: invalid time \"{}\"", i == 1 ? "created_at" : "last_used_at", row.Text(i)));
    }
  }
  return Ok();
}

}  // namespace

Result<std::string> UnreadableRow(db::DB& db) {
  bool has_default = false;
  auto profile = [&](const db::Row& row) -> Status {
    auto p = auth::scanProfile(row);
    if (!p) return tl::unexpected(p.error());
    has_default = has_default || p->IsDefault;
    return Ok();
  };
  const Table tables[] = {
      {"profiles", auth::kProfileColumns, "profiles p", profile},
      {"cars", kCarColumns, "cars", Scanner(ScanCar)},
      {"entries", kEntryColumns, "entries", Scanner(ScanEntry)},
      {"recurring_charges", kRecurringChargeColumns, "recurring_charges", Scanner(ScanRecurringCharge)},
      {"service_intervals", kServiceIntervalColumns, "service_intervals", Scanner(ScanServiceInterval)},
      {"battery_readings", kBatteryReadingColumns, "battery_readings", Scanner(ScanBatteryReading)},
      {"service_records", kServiceRecordColumns, "service_records", Scanner(ScanServiceRecord)},
      {"charge_sources", kChargeSourceColumns, "charge_sources", Scanner(ScanChargeSource)},
      {"car_shares", kCarShareColumns, "car_shares", Scanner(ScanCarShare)},
      {"webauthn_credentials", "id, created_at, last_used_at", "webauthn_credentials", Passkey},
  };
  for (const Table& t : tables) {
    auto why = FirstUnreadable(db, t);
    if (!why || !why->empty()) return why;
    auto range = FirstOutOfRange(db, t.name);
    if (!range || !range->empty()) return range;
  }
  // Every request is served for a profile, and without a cookie that is the default one.
  if (!has_default) return std::string("table profiles: no default profile");
  return std::string();
}

}  // namespace kamvoral::tco

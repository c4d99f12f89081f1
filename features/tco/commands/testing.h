// Test fixture of the record commands: the router over a test database with the vehicle c1 of
// "default", its editor anna, its viewer bert and a profile nobody without a role, a subscriber
// that sees every published event, and one-line reads of the database; the body of the table
// imports. Header only, for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "features/tco/live/testing.h"
#include "internal/json/writer.h"

namespace kamvoral::tco::testing {

// {"csv_data":…,"skip_header":…} as the import dialogs send it, with "mapping" when given.
inline std::string importBody(std::string_view csv, bool skip_header = true, std::string_view mapping = "") {
  std::string b = "{\"csv_data\":" + json::Quote(csv) + ",\"skip_header\":" + (skip_header ? "true" : "false");
  if (!mapping.empty()) b += ",\"mapping\":" + std::string(mapping);
  return b + "}";
}

class CommandFixture : public RouterFixture {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    Car("c1");
    Profile("anna");
    Profile("bert");
    Profile("nobody");
    Share("s1", "c1", "anna", "editor");
    Share("s2", "c1", "bert", "viewer");
    events = bus->Subscribe(std::stop_token{}, "T-test");
  }

  // The rows of a query as SQLite writes its values as text (40.0, 7, NULL), cells joined by
  // "|" and rows by "\n".
  std::string Rows(const std::string& sql) {
    auto lock = DB().Acquire();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(lock->Raw(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      return std::string("error: ") + sqlite3_errmsg(lock->Raw());
    }
    std::string out;
    for (bool first = true; sqlite3_step(st) == SQLITE_ROW; first = false) {
      if (!first) out += "\n";
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        if (i) out += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
    }
    sqlite3_finalize(st);
    return out;
  }

  // The events published since the last call, as "type car [row id]".
  std::vector<std::string> Published() {
    std::vector<std::string> out;
    while (auto e = events->TryReceive()) {
      std::string row = e->EntryID + e->ChargeID + e->IntervalID;
      out.push_back(e->Type + " " + e->CarID + (row.empty() ? "" : " " + row));
    }
    return out;
  }

  std::shared_ptr<eventbus::Channel> events;
};

}  // namespace kamvoral::tco::testing

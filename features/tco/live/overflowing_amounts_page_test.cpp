// Every page and the CSV export over amounts whose sums overflow. Amounts are unbounded, so two
// journal entries of 1e308 add up to +∞, and +∞ beside −∞ gives NaN; a figure that is not a
// finite number shows "–" (as the Formatter writes it), a share of such a total is no number,
// the chart options stay JSON, and every page still answers 200.
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/live/testing.h"
#include "internal/i18n/format.h"
#include "internal/model/date.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;

struct Overflow {
  const char* name;
  std::string car;                   // the vehicle's form, as the dialog sends it
  std::vector<std::string> entries;  // journal entries, as the entry dialogs send them
  std::vector<std::string> charges;  // recurring charges
};

// Where the text shows a figure that is no finite number as the C library or JavaScript write one
// ("inf", "-nan", "Infinity", "NaN", each a word of its own), or as one of the 64-bit ends that a
// cast of one lands on; npos when nowhere.
size_t Leak(const std::string& text) {
  auto letter = [&](size_t i) { return i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])); };
  for (size_t i = 0; i < text.size(); ++i) {
    if (letter(i) && (i == 0 || !letter(i - 1))) {
      size_t end = i;
      while (letter(end)) ++end;
      std::string word = text.substr(i, end - i);
      for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (word == "inf" || word == "nan" || word == "infinity") return i;
      i = end;
    }
  }
  for (const char* end : {"9223372036854775807", "9223372036854775808"}) {
    if (size_t at = text.find(end); at != std::string::npos) return at;
  }
  return std::string::npos;
}

class OverflowingAmounts : public testing::RouterFixture, public ::testing::WithParamInterface<Overflow> {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    year = model::LocalDay(model::Now()).Year();
    // An ordinary car beside it, so that the fleet's figures mix finite and overflowing sums.
    Car("plain");
    Entry({.id = "pb", .car = "plain", .date = Day(year - 1, 2), .category = "buy", .amount = 15000, .km = 5000});
    Entry({.id = "pw", .car = "plain", .date = Day(year, 1), .category = "werkstatt", .amount = 300, .km = 9000});
  }

  std::string Day(int y, int month) const { return fmt::format("{:04}-{:02}-15", y, month); }

  // Posts the case's records through the commands a person's dialogs use; the new car's id.
  std::string Create(const Overflow& c) {
    EXPECT_EQ(Do("POST", "/api/cars", c.car).status, 204) << c.car;
    const std::string id = DB().QueryRow("SELECT id FROM cars WHERE id <> 'plain'")->Text(0);
    for (const std::string& e : c.entries) {
      EXPECT_EQ(Do("POST", "/api/cars/" + id + "/entries", e).status, 204) << e;
    }
    for (const std::string& ch : c.charges) {
      EXPECT_EQ(Do("POST", "/api/cars/" + id + "/charges", ch).status, 204) << ch;
    }
    return id;
  }

  int year = 0;
};

TEST_P(OverflowingAmounts, EveryPageAndTheExportShowTheDash) {
  const std::string id = Create(GetParam());
  std::vector<std::string> targets = {"/", "/?year=" + std::to_string(year - 1), "/fahrzeuge", "/vergleich",
                                      "/vergleich?chart=km", "/vergleich?chart=besitzdauer", "/termine",
                                      "/dokumente", "/settings", "/api/cars/" + id + "/export/csv"};
  for (const char* tab : {"overview", "journal", "energie", "fixkosten", "wartung", "serviceheft", "batterie"}) {
    targets.push_back("/fahrzeug/" + id + "?tab=" + tab);
  }
  for (const std::string& t : targets) {
    const testing::Reply r = Get(t);
    ASSERT_EQ(r.status, 200) << t;
    if (const size_t at = Leak(r.body); at != std::string::npos) {
      ADD_FAILURE() << t << " shows a figure that is no number: …" << r.body.substr(at > 80 ? at - 80 : 0, 160) << "…";
    }
    // Each chart's option is JSON the chart element can read.
    for (const std::string& option : testing::All(r.body, "data-config=\"([^\"]*)\"")) {
      EXPECT_TRUE(nlohmann::json::accept(testing::Unescape(option))) << t << ": " << option;
    }
  }
  EXPECT_THAT(Get("/fahrzeug/" + id).body, HasSubstr(std::string(i18n::kNoNumber)));
  EXPECT_THAT(Get("/api/cars/" + id + "/export/csv").body, HasSubstr("," + std::string(i18n::kNoNumber) + "\n"));
}

const std::string kThisYear = std::to_string(model::LocalDay(model::Now()).Year());
const std::string kCar =
    R"({"make":"Volvo","model":"V70","model_year":2015,"drivetrain":"benzin","purchase_date":")" + kThisYear +
    R"(-01-02","purchase_price":20000,"purchase_km":10000,"current_km":40000)";
std::string Bill(const char* type, const char* month, const char* amount, const char* km) {
  return std::string(R"({"date":")") + kThisYear + "-" + month + R"(-10","description":"Rechnung","type":")" + type +
         R"(","amount":)" + amount + R"(,"km":)" + km + "}";
}
std::string Fill(const char* month, const char* amount, const char* quantity, const char* km) {
  return std::string(R"({"date":")") + kThisYear + "-" + month + R"(-20","description":"Tanken","type":"energy",)" +
         R"("unit":"L","amount":)" + amount + R"(,"quantity":)" + quantity + R"(,"km":)" + km + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Sums, OverflowingAmounts,
    ::testing::Values(
        // The issue's case: the sum of two bills is +∞.
        Overflow{"TwoBillsOfTheLargestAmount", kCar + "}",
                 {Bill("repair", "02", "1e308", "15000"), Bill("repair", "03", "1e308", "20000")}, {}},
        // +∞ of the bills beside −∞ of two credits: NaN.
        Overflow{"InfinityMinusInfinity", kCar + "}",
                 {Bill("repair", "02", "1e308", "15000"), Bill("repair", "03", "1e308", "16000"),
                  Bill("other", "04", "-1e308", "17000"), Bill("other", "05", "-1e308", "18000")},
                 {}},
        // Energy: fills whose amounts overflow, and a quantity of 1e308 litres.
        Overflow{"FuelFills", kCar + R"(,"fuel_price_per_l":1e308,"fuel_consumption_l100km":6})",
                 {Fill("02", "1e308", "40", "15000"), Fill("03", "1e308", "40", "16000"),
                  Fill("04", "80", "1e308", "17000")},
                 {}},
        // Fixed costs: a monthly charge and yearly tax and insurance of 1e308.
        Overflow{"FixedCharges", kCar + R"(,"tax_per_year":1e308,"insurance_per_year":1e308})",
                 {Bill("repair", "02", "400", "15000")},
                 {R"({"category":"parking_fixed","amount":1e308,"period":"month","start_date":")" + kThisYear +
                  R"(-01-02"})"}},
        // The purchase itself and an upgrade at the top of the range.
        Overflow{"PurchaseAndUpgrade",
                 R"({"make":"Volvo","model":"V70","model_year":2015,"drivetrain":"benzin","purchase_date":")" +
                     kThisYear + R"(-01-02","purchase_price":1e308,"purchase_km":10000,"current_km":40000})",
                 {Bill("upgrade", "02", "1e308", "15000"), Bill("repair", "03", "1e308", "16000")}, {}}),
    [](const ::testing::TestParamInfo<Overflow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kamvoral::tco

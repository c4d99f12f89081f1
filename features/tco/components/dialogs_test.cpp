#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/components/battery.h"
#include "features/tco/components/dialog.h"
#include "features/tco/components/odometer.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string Unescape(std::string s) {
  for (auto [from, to] : {std::pair{"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::string_view(from).size(), to);
  }
  return s;
}

TEST(DialogFrame, SignalsAndEscaping) {
  EXPECT_EQ(dialogSignals({{"z", 1}, {"a", 8.0}, {"m", nullptr}, {"b", "x<y"}}), R"({"a":8,"b":"x\u003cy","m":null,"z":1})");
  EXPECT_EQ(jsStr("l'auto \"x\" </script> \\"), "l\\u0027auto \\u0022x\\u0022 \\u003c/script\\u003e \\\\");
}

TEST(OdometerModal, WithAndWithoutAReading) {
  auto ctx = ui::testing::Ctx("de");
  html::Writer w;
  ASSERT_TRUE(OdometerModal(w, ctx, "c1", 84200));
  std::string out = Unescape(w.Str());
  EXPECT_THAT(out, StartsWith("<dialog id=\"odo-modal\" class=\"form-modal\""));
  EXPECT_THAT(out, HasSubstr("<form id=\"odo-form\" class=\"form-body\" data-signals=\"{\"km\":84200}\">"));
  EXPECT_THAT(out, HasSubstr("zuletzt: 84'200 km"));
  EXPECT_THAT(out, HasSubstr("data-show=\"$km > 0 && $km < 84200\""));
  EXPECT_THAT(out, HasSubstr("data-on:click__stop__prevent=\"@post('/api/cars/c1/odometer')\""));
  EXPECT_THAT(out, Not(HasSubstr("el.closest('dialog').close()\">"  "<svg")));
  EXPECT_THAT(out, HasSubstr("<p class=\"form-error\" role=\"alert\" hidden></p><div class=\"form-actions\">"));
  EXPECT_THAT(out, EndsWith("<script>document.getElementById('odo-modal').showModal();</script></dialog>"));

  html::Writer none;
  ASSERT_TRUE(OdometerModal(none, ui::testing::Ctx("en"), "c'1", 0));
  out = Unescape(none.Str());
  EXPECT_THAT(out, HasSubstr("data-signals=\"{\"km\":null}\""));
  EXPECT_THAT(out, Not(HasSubstr("last:")));
  EXPECT_THAT(out, HasSubstr("$km < 0\""));
  EXPECT_THAT(out, HasSubstr("@post('/api/cars/c\\u00271/odometer')"));
}

TEST(BatteryReadingModal, FreshSignalsAndSources) {
  EXPECT_EQ(batteryReadingSignals(), R"({"date":"","km":null,"note":"","soh_pct":null,"source":"dashboard"})");
  auto ctx = ui::testing::Ctx("de");
  html::Writer w;
  ASSERT_TRUE(BatteryReadingModal(w, ctx, "c1"));
  std::string out = Unescape(w.Str());
  EXPECT_THAT(out, StartsWith("<dialog id=\"battery-modal\""));
  EXPECT_THAT(out, HasSubstr("<form id=\"battery-form\""));
  size_t d = out.find("value=\"dashboard\""), o = out.find("value=\"obd\""), c = out.find("value=\"certificate\"");
  EXPECT_TRUE(d < o && o < c) << "sources in their order";
  EXPECT_THAT(out, HasSubstr("@post('/api/cars/c1/battery')"));

  html::Writer row;
  ASSERT_TRUE(BatteryReadingRowActions(row, ui::testing::Ctx("fr"), "r1"));
  EXPECT_THAT(Unescape(row.Str()), HasSubstr("if (confirm('"));
  EXPECT_THAT(Unescape(row.Str()), HasSubstr("{ @delete('/api/battery/r1') }"));
  EXPECT_THAT(row.Str(), Not(HasSubstr("'))'"))) << "no raw quote from the catalogue text";
}

}  // namespace
}  // namespace kamvoral::tco::components

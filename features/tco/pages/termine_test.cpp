/*
 * Renders the section at the fixed time kNow and compares the markup, so that texts such as "3
 * Tage" do not depend on the day of the run. Due dates are given with Today(n), n days from that
 * time, negative for the past. The cases cover the empty list, the order and the counting of rows
 * under different context settings, and the escaping of ids and names.
 */
#include "features/tco/pages/termine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/pages/due_testing.h"
#include "internal/ai/request_layers.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using namespace testing;  // NOLINT: the due-date fixtures
using ::testing::HasSubstr;
using ::testing::Not;
using ui::testing::Ctx;

std::string Render(const http::Context& ctx, const std::vector<CarAnalysis>& cars) {
  html::Writer w;
  EXPECT_TRUE(TermineSection(w, ctx, cars, kNow));
  return w.Take();
}

// Moves on by one character after a hit, so overlapping matches count as well: "aa" is found twice
// in "aaa".
int Count(const std::string& s, std::string_view needle) {
  int n = 0;
  for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

TEST(Termine, NothingDue) {
  CarAnalysis a = Analysis("c1");  // a model year, no inspection dates, no journal
  // The whole output is compared, which also proves that no badge and no panel is written.
  EXPECT_EQ(Render(Ctx("de"), {a}),
            "<div class=\"termine\"><div class=\"section-head\"><p class=\"eyebrow\">Erinnerungen · MFK · Service · "
            "Zahlungen</p></div><p class=\"section-hint\">Keine anstehenden Erinnerungen. Erfassen Sie "
            "Service-Einträge oder MFK-Daten, damit Kamvoral Sie erinnern kann.</p></div>");
}

TEST(Termine, RowsSoonestFirst) {
  CarAnalysis a = Analysis("c1", "Blitz");
  a.Car.MFKNextDue = Today(-3);
  a.Charges = {Charge("insurance", "year", Today(12))};
  CarAnalysis b = Analysis("c2");
  b.ViewerRole = "viewer";  // shared with the viewer: linked like any other
  b.Car.MFKNextDue = Today(40);

  // Three rows are expected: 3 days overdue, due in 12 days and due in 40. The vehicles go in as
  // b, a, so the order soonest first cannot simply come from the input.
  std::string html = Render(Ctx("de"), {b, a});
  // The date 40 days ahead still counts as OK with the default horizon, which leaves 2 open.
  EXPECT_THAT(html, HasSubstr("<p class=\"eyebrow\">Erinnerungen · MFK · Service · Zahlungen</p>"
                              "<span class=\"termine-open-badge\">2 offen</span></div><div class=\"panel\">"
                              "<div class=\"activity-list\">"));
  EXPECT_EQ(Count(html, "<a class=\"activity-row\""), 3);
  EXPECT_THAT(html, Not(HasSubstr("section-hint")));
  EXPECT_THAT(html,
              HasSubstr("<a class=\"activity-row\" href=\"/fahrzeug/c1\"><span class=\"icon-chip icon-chip--repair\">"
                        "<svg class=\"icon\" aria-hidden=\"true\" focusable=\"false\"><use "
                        "href=\"/static/icons.svg#i-calendar-clock\"></use></svg></span><div class=\"activity-row__body\">"
                        "<div class=\"activity-row__title\">MFK <span class=\"activity-row__sub\">· Blitz</span></div>"
                        "<div class=\"activity-row__meta\">überfällig seit 26.02.2025 (3 Tage)</div></div>"
                        "<span class=\"car-status-mfk-overdue\">überfällig</span></a>"));
  size_t overdue = html.find("icon-chip--repair");
  size_t soon = html.find("icon-chip--service\"><svg class=\"icon\" aria-hidden=\"true\" focusable=\"false\"><use "
                          "href=\"/static/icons.svg#i-banknote\">");
  size_t ok = html.find("<a class=\"activity-row\" href=\"/fahrzeug/c2\"><span class=\"icon-chip icon-chip--accent\">");
  // npos is the largest size_t, so a missing row would pass the "less than" checks below; these
  // two lines stop the test first.
  ASSERT_NE(soon, std::string::npos);
  ASSERT_NE(ok, std::string::npos);
  EXPECT_LT(overdue, soon);
  EXPECT_LT(soon, ok);
  EXPECT_THAT(html, HasSubstr("Versicherung — Zahlung <span class=\"activity-row__sub\">· Blitz</span>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"car-status-mfk-soon\">bald fällig</span>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"car-status-mfk-ok\">OK</span>"));

  http::Context wide = Ctx("de");
  // With 60 days the reminder due in 40 is no longer OK and joins the open ones, making 3.
  ai::WithReminderHorizon(wide, 60);
  EXPECT_THAT(Render(wide, {b, a}), HasSubstr("<span class=\"termine-open-badge\">3 offen</span>"));

  http::Context no_payments = Ctx("en");
  // Without payments the insurance row goes; of the two left, only the overdue one is open.
  ai::WithDisabledReminderKinds(no_payments, {"payment"});
  html = Render(no_payments, {b, a});
  EXPECT_THAT(html, HasSubstr("<p class=\"eyebrow\">Reminders · MFK · Service · Payments</p>"
                              "<span class=\"termine-open-badge\">1 open</span>"));
  EXPECT_EQ(Count(html, "<a class=\"activity-row\""), 2);
  EXPECT_THAT(html, Not(HasSubstr("banknote")));

  // Sold vehicles bring no reminders, so the list falls back to the hint.
  a.IsSold = true;
  b.IsSold = true;
  EXPECT_THAT(Render(Ctx("de"), {b, a}), HasSubstr("section-hint"));
}

TEST(Termine, TextsAndLinksAreEscaped) {
  // The id holds a space, a slash and a quote, the name holds tags: the link must be
  // percent-encoded, the text turned into entities.
  CarAnalysis a = Analysis("a b/\"x", "<b>Blitz</b>");
  a.Car.MFKNextDue = Today(5);
  std::string html = Render(Ctx("de"), {a});
  EXPECT_THAT(html, HasSubstr("href=\"/fahrzeug/a%20b%2F%22x\""));
  EXPECT_THAT(html, HasSubstr("· &lt;b&gt;Blitz&lt;/b&gt;</span>"));
}

}  // namespace
}  // namespace kamvoral::tco::pages

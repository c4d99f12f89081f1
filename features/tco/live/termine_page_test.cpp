// The appointments page through the whole router: the profile's reminder settings reach the
// page through the request layers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/live/testing.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Counts the rows by their opening tag. Each search starts one character past the last hit, so a
// row is counted once and the loop ends.
int Rows(const std::string& page) {
  int n = 0;
  for (size_t p = page.find("<a class=\"activity-row\""); p != std::string::npos;
       p = page.find("<a class=\"activity-row\"", p + 1)) {
    ++n;
  }
  return n;
}

class TerminePage : public testing::RouterFixture {};

TEST_F(TerminePage, NothingToRemindOf) {
  Car("c1");
  Exec("UPDATE cars SET model_year = 2015 WHERE id = 'c1'");
  auto page = Get("/termine");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<main id=\"app\"><div class=\"termine\"><div class=\"section-head\">"
                                   "<p class=\"eyebrow\">Erinnerungen · MFK · Service · Zahlungen</p></div>"
                                   "<p class=\"section-hint\">Keine anstehenden Erinnerungen. Erfassen Sie "
                                   "Service-Einträge oder MFK-Daten, damit Kamvoral Sie erinnern kann.</p></div></main>"));
  EXPECT_THAT(page.body, Not(HasSubstr("termine-open-badge")));
}

TEST_F(TerminePage, HorizonAndSwitchedOffKindsFromTheSettings) {
  Car("c1");
  Car("c2");
  // Dates are set relative to the database's current date, so the expected states do not depend on
  // the day the test runs: c1 is 3 days overdue, r1 starts in 12 days and c2 is due in 40.
  Exec("UPDATE cars SET mfk_next_due = date('now', '-3 days') WHERE id = 'c1'");
  Exec("UPDATE cars SET mfk_next_due = date('now', '+40 days') WHERE id = 'c2'");
  Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) "
       "VALUES ('r1', 'c1', 'insurance', 900, 'year', date('now', '+12 days'))");

  auto page = Get("/termine").body;
  // The badge counts the overdue date and the payment in 12 days. The date in 40 days lies past
  // the horizon in force here, so it has a row marked OK but is not counted.
  EXPECT_THAT(page, HasSubstr("<span class=\"termine-open-badge\">2 offen</span>"));
  EXPECT_EQ(Rows(page), 3);
  size_t overdue = page.find("icon-chip--repair");
  size_t soon = page.find("icon-chip--service");
  size_t ok = page.find("icon-chip--accent");
  EXPECT_LT(overdue, soon);
  EXPECT_LT(soon, ok);
  // A missing chip gives npos, the largest size_t, which would still pass as the last in order, so
  // ok is checked by itself.
  EXPECT_NE(ok, std::string::npos);
  EXPECT_THAT(page, HasSubstr("<span class=\"car-status-mfk-overdue\">überfällig</span>"));
  EXPECT_THAT(page, HasSubstr("Versicherung — Zahlung <span class=\"activity-row__sub\">· Make Model</span>"));
  EXPECT_THAT(page, HasSubstr("<span class=\"car-status-mfk-soon\">bald fällig</span>"));
  EXPECT_THAT(page, HasSubstr("<span class=\"car-status-mfk-ok\">OK</span>"));

  // A 60-day horizon takes in the date 40 days ahead: all three rows are open and none is marked
  // OK.
  Setting("default", "reminder_horizon_days", "60");
  page = Get("/termine").body;
  EXPECT_THAT(page, HasSubstr("<span class=\"termine-open-badge\">3 offen</span>"));
  EXPECT_THAT(page, Not(HasSubstr("car-status-mfk-ok")));

  // Switching payments off drops r1. The dates of c1 and c2 still count under the 60-day horizon,
  // hence 2 rows and 2 open.
  Setting("default", "remind_payment", "false");
  page = Get("/termine").body;
  EXPECT_EQ(Rows(page), 2);
  EXPECT_THAT(page, Not(HasSubstr("#i-banknote")));
  EXPECT_THAT(page, HasSubstr("<span class=\"termine-open-badge\">2 offen</span>"));

  // Sold vehicles remind of nothing.
  Exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
       "('s1', 'c1', date('now', '-10 days'), '', 5000, 0, 'sell'), "
       "('s2', 'c2', date('now', '-10 days'), '', 5000, 0, 'sell')");
  page = Get("/termine").body;
  EXPECT_EQ(Rows(page), 0);
  EXPECT_THAT(page, HasSubstr("section-hint"));
}

}  // namespace
}  // namespace kamvoral::tco

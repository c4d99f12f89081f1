// Kept section pages: a page asked for again is the one a new build would give, whatever
// changed in between (a write here or by another process, the day, the locale, the profile).
#include "features/tco/live/page_cache.h"

#include <atomic>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/live/testing.h"
#include "internal/i18n/localizer.h"
#include "internal/model/date.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The page without its tab id, and the tab id.
std::pair<std::string, std::string> SplitTab(const std::string& page) {
  static const std::regex re("tabId&#34;:&#34;([0-9A-Z]{26})&#34;");
  std::smatch m;
  if (!std::regex_search(page, m, re)) return {page, ""};
  return {m.prefix().str() + "tabId" + m.suffix().str(), m[1].str()};
}

class KeptPages : public testing::RouterFixture {
 protected:
  void SetUp() override {
    RouterFixture::SetUp();
    Car("c1");
    Exec("UPDATE cars SET make = 'Alpha' WHERE id = 'c1'");
    Entry({"e1", "c1", "2024-01-01", "buy", 40000, 0});
    Entry({"e2", "c1", "2024-03-10", "werkstatt", 1000, 0});
  }
  testing::Reply GetWith(const std::string& target, const std::string& header, const std::string& value) {
    http::Request req;
    req.method = "GET";
    req.target = req.path = target;
    req.remote_addr = req.peer_addr = "127.0.0.1:50000";
    req.headers.Set("Host", "localhost:8080");
    req.headers.Set(header, value);
    http::Response res;
    router->Serve(req, res);
    return testing::Reply{res.status, res.body, res.headers};
  }
  // Every request of a test is built at this one instant unless the test moves it.
  const model::Time at_ = model::Time(model::Date::FromCivil(2026, 6, 15)) + 10h;
};

TEST_F(KeptPages, AskedAgainTheSamePageWithANewTabID) {
  model::PinnedNow pin(at_);
  for (const char* target : {"/uebersicht", "/fahrzeuge", "/termine", "/vergleich", "/fahrzeug/c1", "/fahrzeug/c1?tab=journal"}) {
    SCOPED_TRACE(target);
    auto first = Get(target), second = Get(target);
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    auto [page1, tab1] = SplitTab(first.body);
    auto [page2, tab2] = SplitTab(second.body);
    EXPECT_EQ(page1, page2);
    EXPECT_FALSE(tab1.empty());
    EXPECT_NE(tab1, tab2);
  }
}

TEST_F(KeptPages, AWriteOfThisProcessShowsAtOnce) {
  model::PinnedNow pin(at_);
  ASSERT_THAT(Get("/fahrzeuge").body, HasSubstr("Alpha"));
  Exec("UPDATE cars SET make = 'Bravo' WHERE id = 'c1'");
  auto after = Get("/fahrzeuge").body;
  EXPECT_THAT(after, HasSubstr("Bravo"));
  EXPECT_THAT(after, Not(HasSubstr("Alpha")));
}

TEST_F(KeptPages, AWriteOfAnotherConnectionShowsAtOnce) {
  model::PinnedNow pin(at_);
  // The vehicle page stores its narrative on the first build; the second one is kept.
  ASSERT_THAT(Get("/fahrzeug/c1").body, HasSubstr("Alpha"));
  ASSERT_THAT(Get("/fahrzeug/c1").body, HasSubstr("Alpha"));
  ASSERT_THAT(Get("/fahrzeuge").body, HasSubstr("Alpha"));
  {
    // Another connection of the file, as another process would have: its commits are not
    // counted by this connection.
    auto other = db::Open(DB().Path());
    ASSERT_TRUE(other) << other.error().message;
    ASSERT_TRUE((*other)->Exec("UPDATE cars SET make = 'Charlie' WHERE id = 'c1'"));
    ASSERT_TRUE((*other)->Close());
  }
  EXPECT_THAT(Get("/fahrzeug/c1").body, HasSubstr("Charlie"));
  EXPECT_THAT(Get("/fahrzeuge").body, HasSubstr("Charlie"));
}

TEST_F(KeptPages, ANewSecondOrDayBuildsAnew) {
  // 23:59:59 on New Year's Eve in Zurich, then the first second of the new year.
  const model::Time eve = model::LocalMidnight(2027, 1, 1) - 1s;
  std::string before;
  {
    model::PinnedNow pin(eve);
    before = Get("/uebersicht").body;
    EXPECT_THAT(before, HasSubstr("&#34;year&#34;:2026"));
  }
  model::PinnedNow pin(eve + 1s);
  EXPECT_THAT(Get("/uebersicht").body, HasSubstr("&#34;year&#34;:2027"));
}

TEST_F(KeptPages, LocaleAndProfileEachGetTheirOwnPage) {
  model::PinnedNow pin(at_);
  Profile("p2");
  Setting("p2", "locale", "en");
  Share("s1", "c1", "p2", "viewer");
  const std::string de = Get("/termine").body;
  const std::string en = Get("/termine", "profile_id=p2").body;
  EXPECT_THAT(de, HasSubstr("lang=\"de\""));
  EXPECT_THAT(en, HasSubstr("lang=\"en\""));
  // Back to the first profile: its own page, not the last one built.
  EXPECT_THAT(Get("/termine").body, HasSubstr("lang=\"de\""));
  // Without a profile setting the browser's language decides; each gets its page.
  EXPECT_THAT(GetWith("/termine", "Accept-Language", "fr-CH").body, HasSubstr("lang=\"fr\""));
  EXPECT_THAT(GetWith("/termine", "Accept-Language", "it-CH").body, HasSubstr("lang=\"it\""));
  // A changed setting of the profile is a write: the next page follows it.
  Setting("p2", "locale", "it");
  EXPECT_THAT(Get("/termine", "profile_id=p2").body, HasSubstr("lang=\"it\""));
}

TEST(PageCacheTest, KeepsOnlyWhatTheKeyNames) {
  http::Request req;
  req.method = "GET";
  req.target = "/uebersicht";
  const model::Time second = PageCache::SecondOf(model::Time::FromUnixMicros(1'750'000'000'123'456));
  EXPECT_EQ(second, model::Time::FromUnixSeconds(1'750'000'000));
  EXPECT_EQ(PageCache::SecondOf(model::Time::FromUnixMicros(-1)), model::Time::FromUnixSeconds(-1));

  PageCache cache;
  const auto stamp = PageCache::StampOf(req, 7, second);
  ASSERT_TRUE(stamp.key);
  cache.Keep(stamp, "<body tab=01ABCDEFGHJKMNPQRSTVWXYZ01>", "01ABCDEFGHJKMNPQRSTVWXYZ01");
  auto page = cache.Find(stamp);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->head, "<body tab=");
  EXPECT_EQ(page->tail, ">");

  EXPECT_EQ(cache.Find(PageCache::StampOf(req, 8, second)), nullptr);                              // database changed
  EXPECT_EQ(cache.Find(PageCache::StampOf(req, 7, second + 1s)), nullptr);                         // next second
  http::Request other;
  other.method = "GET";
  other.target = "/uebersicht?year=2025";
  EXPECT_EQ(cache.Find(PageCache::StampOf(other, 7, second)), nullptr);                            // other query
  req.ctx.Set(i18n::NewLocalizer("en"));
  EXPECT_EQ(cache.Find(PageCache::StampOf(req, 7, second)), nullptr);                              // other context

  // A context value that cannot name itself: the page is never kept.
  struct Opaque {
    int n;
  };
  req.ctx.Set(Opaque{1});
  const auto unkeyed = PageCache::StampOf(req, 7, second);
  EXPECT_FALSE(unkeyed.key);
  cache.Keep(unkeyed, "<body tab=01ABCDEFGHJKMNPQRSTVWXYZ01>", "01ABCDEFGHJKMNPQRSTVWXYZ01");
  EXPECT_EQ(cache.Find(unkeyed), nullptr);

  // A tab id found twice (or not at all) cannot be replaced safely: not kept.
  PageCache twice;
  twice.Keep(stamp, "01ABCDEFGHJKMNPQRSTVWXYZ01 01ABCDEFGHJKMNPQRSTVWXYZ01", "01ABCDEFGHJKMNPQRSTVWXYZ01");
  EXPECT_EQ(twice.Find(stamp), nullptr);
  // A newer state drops the older pages, and a late older page does not replace newer ones.
  cache.Keep(PageCache::StampOf(other, 8, second), "x01ABCDEFGHJKMNPQRSTVWXYZ01", "01ABCDEFGHJKMNPQRSTVWXYZ01");
  EXPECT_EQ(cache.Find(stamp), nullptr);
  cache.Keep(stamp, "y01ABCDEFGHJKMNPQRSTVWXYZ01", "01ABCDEFGHJKMNPQRSTVWXYZ01");
  EXPECT_EQ(cache.Find(stamp), nullptr);
  EXPECT_NE(cache.Find(PageCache::StampOf(other, 8, second)), nullptr);
}

}  // namespace
}  // namespace kamvoral::tco

namespace kamvoral::tco {
namespace {

using namespace std::chrono_literals;

PageCache::Stamp At(std::uint64_t epoch, std::int64_t second, std::optional<std::string> key = "cockpit") {
  PageCache::Stamp s;
  s.epoch = epoch;
  s.second = second;
  s.key = std::move(key);
  return s;
}

// The main content of the live channel: one render for the tabs of one view, also when they ask
// at the same moment from several threads; anything else renders anew.
TEST(RenderShareTest, TabsOfOneViewShareOneRender) {
  RenderShare share;
  std::atomic<int> renders{0};
  auto render = [&](std::string text, bool keep = true) {
    return [&renders, text, keep]() -> Result<RenderShare::Rendered> {
      renders++;
      std::this_thread::sleep_for(20ms);
      return RenderShare::Rendered{text, keep};
    };
  };
  std::vector<std::thread> tabs;
  std::vector<std::shared_ptr<const std::string>> got(8);
  for (int i = 0; i < 8; i++) {
    tabs.emplace_back([&, i] { got[i] = *share.Get(At(5, 100), render("A")); });
  }
  for (auto& t : tabs) t.join();
  EXPECT_EQ(renders, 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(**share.Get(At(5, 100), render("not again")), "A");
  EXPECT_EQ(renders, 1);

  EXPECT_EQ(**share.Get(At(5, 100, "vergleich"), render("B")), "B") << "another view";
  EXPECT_EQ(**share.Get(At(5, 100, std::nullopt), render("C")), "C") << "a context that cannot name itself";
  EXPECT_EQ(**share.Get(At(5, 100, std::nullopt), render("C2")), "C2");
  EXPECT_EQ(**share.Get(At(6, 100), render("D")), "D") << "a write";
  EXPECT_EQ(**share.Get(At(6, 101), render("E")), "E") << "the next second";
  EXPECT_EQ(**share.Get(At(6, 100), render("F")), "F") << "a late tab of the second before";
  EXPECT_EQ(**share.Get(At(6, 101), render("kept")), "E") << "which did not displace the newer";
  EXPECT_EQ(renders, 7);

  // A render that may differ from the next, or that failed, is not handed to other tabs.
  EXPECT_EQ(**share.Get(At(7, 101), render("G", false)), "G");
  EXPECT_EQ(**share.Get(At(7, 101), render("H")), "H");
  auto failed = share.Get(At(8, 101), []() -> Result<RenderShare::Rendered> { return Fail("list cars: busy"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "list cars: busy");
  EXPECT_EQ(**share.Get(At(8, 101), render("I")), "I");
}

}  // namespace
}  // namespace kamvoral::tco

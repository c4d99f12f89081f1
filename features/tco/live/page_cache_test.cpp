// Kept section pages: a page asked for again is the one a new build would give, whatever
// changed in between (a write here or by another process, the day, the locale, the profile).
#include "features/tco/live/page_cache.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/live/testing.h"
#include "internal/base/work_pool.h"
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

// A render that waits until the test lets it end, and the patches handed to the tabs.
class Renders {
 public:
  // The clock of the share: what the test sets as now.
  RenderShare::Clock Clock() {
    return [this] {
      std::lock_guard l(mu_);
      return now_;
    };
  }
  void SetNow(std::uint64_t epoch, std::int64_t second) {
    std::lock_guard l(mu_);
    now_ = At(epoch, second, std::nullopt);
  }
  // Renders "text@epoch" for the stamp it is given; held until Open when hold is set.
  RenderShare::Render Render(std::string text, bool keep = true, bool fail = false) {
    return [this, text, keep, fail](const PageCache::Stamp& at) -> Result<RenderShare::Rendered> {
      std::unique_lock l(mu_);
      started_++;
      cv_.notify_all();
      cv_.wait(l, [&] { return !hold_; });
      if (fail) return Fail("list cars: busy");
      return RenderShare::Rendered{text + "@" + std::to_string(at.epoch), keep};
    };
  }
  RenderShare::Done Into(std::string& got) {
    return [this, &got](const Result<RenderShare::Patch>& r) {
      std::lock_guard l(mu_);
      got = r ? **r : "error: " + r.error().message;
      patches_.push_back(r ? *r : nullptr);
      done_++;
      cv_.notify_all();
    };
  }
  void Hold() {
    std::lock_guard l(mu_);
    hold_ = true;
  }
  void Open() {
    std::lock_guard l(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  void WaitStarted(int n) {
    std::unique_lock l(mu_);
    ASSERT_TRUE(cv_.wait_for(l, std::chrono::seconds(10), [&] { return started_ >= n; }));
  }
  void WaitDone(int n) {
    std::unique_lock l(mu_);
    ASSERT_TRUE(cv_.wait_for(l, std::chrono::seconds(10), [&] { return done_ >= n; }));
  }
  int Started() {
    std::lock_guard l(mu_);
    return started_;
  }
  void DropPatches() {
    std::lock_guard l(mu_);
    patches_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  PageCache::Stamp now_ = At(5, 100, std::nullopt);
  bool hold_ = false;
  int started_ = 0;
  int done_ = 0;
  std::vector<RenderShare::Patch> patches_;  // what the tabs hold
};

// The main content of the live channel: one render for the tabs of one view that ask at once;
// tabs that ask while an older state is being rendered share one more render, of the newest
// state, however many ask and however many writes came; a patch is shared while a tab holds it.
TEST(RenderShareTest, TabsOfOneViewShareTheNewestRender) {
  work::Pool pool(2, 4);
  Renders r;
  auto share = std::make_unique<RenderShare>(r.Clock(), pool);
  std::vector<std::string> got(8);

  r.Hold();
  for (int i = 0; i < 4; i++) share->Ask(At(5, 100), r.Render("A"), r.Into(got[i]));
  r.WaitStarted(1);
  // Writes come in while the render of state 5 runs: each tab that asks now gets state 8.
  r.SetNow(7, 100);
  share->Ask(At(7, 100), r.Render("B"), r.Into(got[4]));
  r.SetNow(8, 100);
  share->Ask(At(8, 100), r.Render("B"), r.Into(got[5]));
  share->Ask(At(8, 100), r.Render("B"), r.Into(got[6]));
  r.Open();
  r.WaitDone(7);
  EXPECT_EQ(r.Started(), 2) << "one render of each state asked for while none ran";
  for (int i = 0; i < 4; i++) EXPECT_EQ(got[i], "A@5") << i;
  for (int i = 4; i < 7; i++) EXPECT_EQ(got[i], "B@8") << i;

  // While a tab holds the patch of state 8, it serves a tab that asks for it; not an older one.
  share->Ask(At(8, 100), r.Render("not again"), r.Into(got[7]));
  r.WaitDone(8);
  EXPECT_EQ(got[7], "B@8");
  EXPECT_EQ(r.Started(), 2);
  std::string other;
  share->Ask(At(8, 100, "vergleich"), r.Render("C"), r.Into(other));
  r.WaitDone(9);
  EXPECT_EQ(other, "C@8") << "another view";
  r.SetNow(8, 101);
  share->Ask(At(8, 101), r.Render("D"), r.Into(other));
  r.WaitDone(10);
  EXPECT_EQ(other, "D@8") << "the next second";
  EXPECT_EQ(share->Size(), 2u);

  // A long patch is kept only while a tab holds it.
  const std::string journal(2 << 20, 'j');
  share->Ask(At(8, 101, "journal"), r.Render(journal), r.Into(other));
  r.WaitDone(11);
  EXPECT_EQ(share->Size(), 3u);
  r.DropPatches();
  for (int i = 0; i < 500 && share->Size() > 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(share->Size(), 2u) << "the short ones stay";
  share->Ask(At(8, 101, "journal"), r.Render("E"), r.Into(other));
  r.WaitDone(12);
  EXPECT_EQ(other, "E@8");

  // A render that may differ from the next, or that failed, serves only the tabs it was made for.
  r.SetNow(9, 101);
  share->Ask(At(9, 101), r.Render("G", false), r.Into(other));
  r.WaitDone(13);
  EXPECT_EQ(other, "G@9");
  share->Ask(At(9, 101), r.Render("H"), r.Into(other));
  r.WaitDone(14);
  EXPECT_EQ(other, "H@9");
  share->Ask(At(10, 101), r.Render("I", true, true), r.Into(other));
  r.WaitDone(15);
  EXPECT_EQ(other, "error: list cars: busy");
  share->Ask(At(10, 101, std::nullopt), r.Render("J"), r.Into(other));
  r.WaitDone(16);
  EXPECT_EQ(other, "J@9") << "a context that cannot name itself renders on its own";

  // The share ends only after the render still running.
  r.Hold();
  const int started = r.Started();
  share->Ask(At(11, 101), r.Render("K"), r.Into(other));
  r.WaitStarted(started + 1);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.Open();
  });
  share.reset();
  EXPECT_EQ(other, "K@9");
  late.join();
}

}  // namespace
}  // namespace kamvoral::tco

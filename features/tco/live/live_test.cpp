// The live channel over a real connection: streams of two tabs, the openers, the tick.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/live/testing.h"
#include "internal/assets/decode_testing.h"
#include "internal/base/log_capture.h"
#include "internal/base/strings.h"
#include "internal/http/server.h"
#include "tests/fakes/served_router.h"

namespace kamvoral::tco {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A stream reader on its own socket: everything that arrives is collected in the background.
class StreamClient {
 public:
  // Sends a raw GET over loopback. Each header passed in must end in \r\n, as in "Cookie:
  // profile_id=anna\r\n", because the blank line that ends the request is appended straight after
  // them.
  StreamClient(int port, std::string target, std::string headers = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor cannot use ASSERT, which returns from its function, so a failed connect is
    // recorded and the waits of the test then run out.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n";
    (void)!::write(fd_, req.data(), req.size());
    // Started in the body and not in the initialiser list: mu_, cv_ and got_ are declared after
    // reader_ and must exist before the thread touches them.
    reader_ = std::thread([this] {
      char buf[8192];
      // Ends when the server closes the connection (0) or the read fails (-1).
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(mu_);
        got_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
    });
  }
  ~StreamClient() { Close(); }
  // The order matters: the shutdown wakes a reader blocked in read, the join waits for it, and
  // only then is the descriptor closed, so the thread never reads from a number that was given out
  // again. Setting fd_ to -1 makes the destructor's call harmless after an explicit Close.
  void Close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
    fd_ = -1;
  }
  // Waits until needle has arrived (true) or the time is up.
  bool WaitFor(std::string_view needle, std::chrono::milliseconds within = 2000ms) {
    std::unique_lock lock(mu_);
    // Searches everything received so far, so text that came earlier succeeds at once. A second
    // occurrence of the same text has to be checked with Count.
    return cv_.wait_for(lock, within, [&] { return got_.find(needle) != std::string::npos; });
  }
  std::string Got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  int Count(std::string_view needle) {
    std::string g = Got();
    int n = 0;
    // Steps over each hit, so overlapping occurrences count once; needle must not be empty, as p
    // would then stand still.
    for (size_t p = 0; (p = g.find(needle, p)) != std::string::npos; p += needle.size()) n++;
    return n;
  }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string got_;
};

// The chunks of a chunked response body, each as it was sent (the server sends one per flush).
std::vector<std::string> Chunks(const std::string& got) {
  std::vector<std::string> out;
  size_t p = got.find("\r\n\r\n");
  if (p == std::string::npos) return out;
  // Steps over the blank line after the headers. For "5\r\nhello\r\n" the size line ends at eol,
  // the data starts at eol + 2, and the next size line at eol + 2 + 5 + 2.
  for (p += 4;;) {
    size_t eol = got.find("\r\n", p);
    if (eol == std::string::npos) break;
    size_t n = std::stoul(got.substr(p, eol - p), nullptr, 16);
    // A size of 0 marks the end of the body. A chunk that has not fully arrived is left out, so
    // the function can be called again and again while the stream grows.
    if (n == 0 || got.size() < eol + 2 + n + 2) break;
    out.push_back(got.substr(eol + 2, n));
    p = eol + 2 + n + 2;
  }
  return out;
}

// The signals travel as URL-encoded JSON in one query parameter.
std::string SSE(std::string_view signals) { return "/api/sse?datastar=" + str::URLEncode(signals); }

class LiveChannel : public testing::RouterFixture {
 protected:
  void SetUp() override {
    // The router comes from the base fixture, so it has to be set up before it is served.
    RouterFixture::SetUp();
    served_ = std::make_unique<kamvoral::testing::ServedRouter>(router, 2, 2000ms);
  }
  // Lets the server go while the router it serves still exists.
  void TearDown() override { served_.reset(); }
  int port() const { return served_->Port(); }
  // Opens the stream of a tab and waits for its first patch.
  std::unique_ptr<StreamClient> Open(std::string signals, std::string headers = "") {
    // Looks for plain text, so it suits only streams opened without a compressed coding. The check
    // is an EXPECT, so the client is returned even when the patch did not come.
    auto c = std::make_unique<StreamClient>(port(), SSE(signals), std::move(headers));
    EXPECT_TRUE(c->WaitFor("</main>")) << c->Got();
    return c;
  }

  std::unique_ptr<kamvoral::testing::ServedRouter> served_;
};

TEST_F(LiveChannel, FirstPatchIsTheMainContent) {
  auto t1 = Open(R"({"tabId":"T1"})");
  std::string got = t1->Got();
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK"));
  EXPECT_THAT(got, HasSubstr("Content-Type: text/event-stream"));
  size_t body = got.find("event: ");
  ASSERT_NE(body, std::string::npos);
  // The patch names neither a selector nor a mode; the id of the main element says what is
  // replaced.
  EXPECT_THAT(got.substr(body), StartsWith("event: datastar-patch-elements\ndata: elements <main id=\"app\">"));
  EXPECT_THAT(got, Not(HasSubstr("data: selector")));
  EXPECT_THAT(got, Not(HasSubstr("data: mode")));
}

// A page drawn in another language than its profile's now, or for another profile than the
// session's (switched in another tab), is sent to load itself anew, whole, and nothing else: no
// main content in the new language, or of the other profile, inside its old frame. A page that
// matches, or one that does not say, gets the content.
TEST_F(LiveChannel, APageOfAnotherLanguageOrProfileThanTheSessionsLoadsAnew) {
  Car("c1");
  Profile("anna");
  Setting("default", "locale", "en");
  // The first case differs in the language alone, the other two in the profile alone: once the
  // session has moved on to anna, once the page is anna's and the session is not.
  struct {
    const char* signals;
    const char* cookie;
  } stale[] = {
      {R"({"tabId":"T1","page_locale":"de"})", ""},
      {R"({"tabId":"T1","page_locale":"en","page_profile":"default"})", "Cookie: profile_id=anna\r\n"},
      {R"({"tabId":"T2","page_locale":"en","page_profile":"anna"})", ""},
  };
  for (const auto& c : stale) {
    // Made anew for each case, so the count of one disconnect belongs to this stream.
    log::LogCapture logs(log::Level::Info);
    StreamClient old(port(), SSE(c.signals), c.cookie);
    // The chunk of size zero ends a chunked body, so its arrival shows that the server finished
    // the response itself, without the client hanging up.
    ASSERT_TRUE(old.WaitFor("0\r\n\r\n")) << "the stream ends: " << old.Got();
    const std::string got = old.Got();
    EXPECT_THAT(got, HasSubstr("event: datastar-patch-elements\ndata: selector body\ndata: mode append\n"
                               "data: elements <script data-effect=\"el.remove()\">location.reload()</script>\n\n"))
        << c.signals;
    EXPECT_THAT(got, Not(HasSubstr("<main")));
    EXPECT_THAT(got, Not(HasSubstr("datastar-patch-signals")));
    // The last chunk is on the wire before the stream's end is logged and its subscription let go.
    for (auto until = std::chrono::steady_clock::now() + 2s;
         (logs.Count("sse: client disconnected") == 0 || bus->Subscribers() != 0) &&
         std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(logs.Count("sse: client disconnected"), 1);
    EXPECT_EQ(bus->Subscribers(), 0u);
  }

  struct {
    const char* signals;
    const char* cookie;
  } current[] = {
      {R"({"tabId":"T3","page_locale":"en","page_profile":"default"})", ""},
      {R"({"tabId":"T4","page_locale":"en","page_profile":"anna"})", "Cookie: profile_id=anna\r\n"},
      {R"({"tabId":"T5"})", ""},
  };
  for (const auto& c : current) {
    auto t = Open(c.signals, c.cookie);
    EXPECT_THAT(t->Got(), Not(HasSubstr("location.reload()"))) << c.signals;
  }
}

TEST_F(LiveChannel, DialogReachesOnlyTheAskingTab) {
  auto t1 = Open(R"({"tabId":"T1"})");
  auto t2 = Open(R"({"tabId":"T2"})");
  auto r = Do("POST", "/api/cars/new", R"({"tabId":"T1"})");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  ASSERT_TRUE(t1->WaitFor("<dialog id=\"car-form-modal\"", 200ms)) << t1->Got();
  EXPECT_THAT(t1->Got(), HasSubstr("data: selector body\ndata: mode prepend\ndata: elements <dialog id=\"car-form-modal\""));
  // Without a tab id in the signals the event belongs to no tab: the answer is still 204, but
  // nobody may see a dialog.
  EXPECT_EQ(Do("POST", "/api/cars/new", "{}").status, 204);
  // That nothing arrives cannot be waited for, so the test gives a stray dialog time to come
  // before it counts.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(t1->Count("car-form-modal\""), 1);
  EXPECT_EQ(t2->Count("<dialog"), 0);
}

TEST_F(LiveChannel, ImportDialogOpensWithFreshSignals) {
  Car("c1");
  Profile("stranger");
  auto t1 = Open(R"({"tabId":"T1"})");
  auto r = Do("POST", "/api/cars/c1/import", R"({"tabId":"T1"})");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  ASSERT_TRUE(t1->WaitFor("<dialog id=\"import-modal\"")) << t1->Got();
  EXPECT_THAT(t1->Got(), HasSubstr("data: selector body\ndata: mode prepend\ndata: elements <dialog id=\"import-modal\""));
  // The quotes are escaped because the signals stand inside an HTML attribute.
  EXPECT_THAT(t1->Got(), HasSubstr("data-signals=\"{&#34;csv&#34;: &#34;&#34;, &#34;skip_header&#34;: true, "
                                   "&#34;mapping&#34;: null}\""));
  EXPECT_THAT(t1->Got(), HasSubstr("/api/cars/c1/entries/preview"));
  // A profile without a role on the vehicle gets the same status as for a vehicle that does not
  // exist.
  EXPECT_EQ(Do("POST", "/api/cars/c1/import", R"({"tabId":"T1"})", "profile_id=stranger").status, 404);
}

// No stream is open in this test: a 204 says only that the checks passed and the event was
// published.
TEST_F(LiveChannel, OpenersCheckTheRecordAndTheRole) {
  Car("c1");
  Entry({"e1", "c1", "2024-01-10", "werkstatt", 100, 1000});
  Profile("viewer");
  Profile("stranger");
  Share("s1", "c1", "viewer", "viewer");
  // The item is checked against the known ones before a dialog is announced; "oil" passes although
  // the vehicle has no interval stored.
  EXPECT_EQ(Do("POST", "/api/cars/c1/service/foo/done/new", "{}").status, 400);
  EXPECT_EQ(Do("POST", "/api/cars/c1/service/foo/done/new", "{}").body, "unknown service item\n");
  EXPECT_EQ(Do("POST", "/api/cars/c1/service/oil/done/new", "{}").status, 204);
  for (const char* path : {"/api/cars/nope/edit", "/api/entries/nope/edit", "/api/charges/nope/edit",
                           "/api/intervals/nope/edit", "/api/entries/nope"}) {
    auto r = Do("POST", path, "{}");
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "Not found\n") << path;
  }
  EXPECT_EQ(Do("POST", "/api/cars/c1/edit", "{}", "profile_id=stranger").status, 404);
  EXPECT_EQ(Do("POST", "/api/entries/e1/detail", "{}", "profile_id=stranger").status, 404);
  // Any role is enough to open a dialog, so a viewer gets 204 even for the edit form.
  EXPECT_EQ(Do("POST", "/api/cars/c1/edit", "{}", "profile_id=viewer").status, 204);
  EXPECT_EQ(Do("POST", "/api/entries/e1", "{}", "profile_id=viewer").status, 204);
  // The wizard belongs to no vehicle, so there is no role to check.
  EXPECT_EQ(Do("POST", "/api/tco-wizard", "{}", "profile_id=stranger").status, 204);
}

TEST_F(LiveChannel, EntryViewRerendersOnceWithoutADialog) {
  Car("c1");
  Entry({"e1", "c1", "2024-01-10", "werkstatt", 100, 1000});
  auto t1 = Open(R"({"tabId":"T1","view":"fahrzeuge"})");
  EXPECT_EQ(Do("POST", "/api/entries/e1", R"({"tabId":"T1"})").status, 204);
  // The two patches usually come in chunks of their own, and the chunk framing then stands between
  // "</main>" and the next "event". The wait may therefore run its full 500 ms, after which the
  // count decides.
  ASSERT_TRUE(t1->WaitFor("</main>\n\nevent", 500ms) || t1->Count("<main id=\"app\">") == 2);
  std::this_thread::sleep_for(100ms);
  // One from opening the stream and one from the opener; the further pause above would reveal a
  // third.
  EXPECT_EQ(t1->Count("<main id=\"app\">"), 2);
  EXPECT_EQ(t1->Count("<dialog"), 0);
}

TEST_F(LiveChannel, DataEventsOfOneTickCostOneRenderAfterTheDialogs) {
  auto t1 = Open(R"({"tabId":"T1"})");
  model::Event data{.Type = "car.updated"};
  // Three data events and two for the tab are published at once, so that they fall into one tick.
  // Together the data events may cost a single render, which with the first patch makes two.
  bus->Publish(data);
  bus->Publish(data);
  bus->Publish(model::Event{.Type = "ui.wizard.show", .SourceTabID = "T1"});
  bus->Publish(data);
  // An event type the stream does not know must neither draw anything nor end the stream.
  bus->Publish(model::Event{.Type = "ui.nothing.known", .SourceTabID = "T1"});
  ASSERT_TRUE(t1->WaitFor("tco-wizard-modal", 500ms));
  std::this_thread::sleep_for(150ms);
  std::string got = t1->Got();
  EXPECT_EQ(t1->Count("<main id=\"app\">"), 2);
  // The data events were published first, yet the last main content comes after the dialog.
  EXPECT_LT(got.find("tco-wizard-modal"), got.rfind("<main id=\"app\">")) << "the dialog comes first";
}

TEST_F(LiveChannel, VehiclePageRerendersWithItsNarrative) {
  Car("c1");
  Entry({"e1", "c1", "2023-01-10", "buy", 20000, 1000});
  Entry({"w1", "c1", "2024-06-01", "werkstatt", 2500, 16000});
  // The narrative has to appear with this setting off as well, in the first patch and in the new
  // render.
  Setting("default", "ai_enabled", "false");
  auto t1 = Open(R"({"tabId":"T1","view":"fahrzeug-detail","carId":"c1","detailTab":"overview"})");
  ASSERT_TRUE(t1->WaitFor("</main>"));
  // The event names the vehicle and no tab.
  bus->Publish(model::Event{.Type = "car.insight.updated", .CarID = "c1"});
  ASSERT_TRUE(t1->WaitFor("</main>\n\nevent", 500ms) || t1->Count("<main id=\"app\">") == 2);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(t1->Count("<main id=\"app\">"), 2);
  EXPECT_EQ(t1->Count("<p class=\"cost-insight__text\">"), 2) << t1->Got();
}

TEST_F(LiveChannel, TheTabsProfileMustSeeTheRecord) {
  Car("c1");
  Profile("stranger");
  // A stranger's page whose tab id someone else's opener names.
  auto theirs = std::make_unique<StreamClient>(port(), SSE(R"({"tabId":"T9"})"), "Cookie: profile_id=stranger\r\n");
  ASSERT_TRUE(theirs->WaitFor("</main>"));
  // The caller may see the vehicle, so the opener answers 204. The stream that owns the tab id has
  // to check its own profile again and drop the dialog.
  EXPECT_EQ(Do("POST", "/api/cars/c1/odometer/new", R"({"tabId":"T9"})").status, 204);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(theirs->Count("<dialog"), 0);
}

TEST_F(LiveChannel, AStreamOfAnotherProfileGetsAFreshTab) {
  Car("c1");
  Profile("stranger");
  auto mine = Open(R"({"tabId":"T1","view":"fahrzeuge"})");
  // Same tab id, other profile: the stream must not take over the state kept for T1. The stranger
  // has no vehicles and so gets the welcome page.
  auto theirs = std::make_unique<StreamClient>(port(), SSE(R"({"tabId":"T1","view":"fahrzeuge"})"),
                                               "Cookie: profile_id=stranger\r\n");
  ASSERT_TRUE(theirs->WaitFor("</main>"));
  EXPECT_THAT(theirs->Got(), HasSubstr("Willkommen bei Kamvoral")) << "not the owner's vehicles";
  EXPECT_THAT(mine->Got(), Not(HasSubstr("Willkommen bei Kamvoral")));
}

TEST_F(LiveChannel, YearIsKeptInRange) {
  for (const char* year : {"99999", "-5", "1899"}) {
    // The year goes in unquoted as a number, for example {"tabId":"Y-5","year":-5}. A value
    // outside the range must not keep the main content from coming.
    auto t = Open(std::string(R"({"tabId":"Y)") + year + R"(","year":)" + year + "}");
    EXPECT_THAT(t->Got(), HasSubstr("<main id=\"app\">")) << year;
  }
}

TEST_F(LiveChannel, CompressedByServerPriority) {
  // The client ranks gzip (1 by default) above br (0.5) and still gets br: among the codings a
  // client accepts, the server's own order decides. The client is made directly because Open would
  // search a compressed body for "</main>".
  auto t = std::make_unique<StreamClient>(port(), SSE(R"({"tabId":"Z"})"), "Accept-Encoding: gzip, br;q=0.5\r\n");
  ASSERT_TRUE(t->WaitFor("\r\n\r\n"));
  EXPECT_THAT(t->Got(), HasSubstr("Content-Encoding: br"));
}

// Every coding the stream speaks gives, chunk by chunk, the events of a plain stream: the first
// patch, then after the stream slept, a data event's patch and a dialog, each when it is sent.
TEST_F(LiveChannel, CompressedStreamsDecodeEventByEventAsAPlainOne) {
  Car("c1");
  Entry({"e1", "c1", "2024-01-10", "werkstatt", 100, 1000});
  // The identity stream stands first, as tabs[0] is the measure for the others; stream i has the
  // tab id "C" followed by i.
  const std::pair<std::string, assets::Coding> codings[] = {{"", assets::Coding::kIdentity},
                                                            {"br", assets::Coding::kBrotli},
                                                            {"zstd", assets::Coding::kZstd},
                                                            {"gzip", assets::Coding::kGzip},
                                                            {"deflate", assets::Coding::kDeflate}};
  std::vector<std::unique_ptr<StreamClient>> tabs;
  for (size_t i = 0; i < std::size(codings); i++) {
    const std::string& name = codings[i].first;
    tabs.push_back(std::make_unique<StreamClient>(port(), SSE(R"({"tabId":"C)" + std::to_string(i) + "\"}"),
                                                  name.empty() ? "" : "Accept-Encoding: " + name + "\r\n"));
  }
  // One deadline of 3 seconds covers all tabs together. It returns without a failure when time
  // runs out, so the chunk counts are asserted further down.
  auto wait_chunks = [&](size_t n) {
    auto until = std::chrono::steady_clock::now() + 3s;
    for (auto& t : tabs) {
      while (Chunks(t->Got()).size() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    }
  };
  wait_chunks(1);
  std::this_thread::sleep_for(300ms);  // every stream sleeps now
  bus->Publish(model::Event{.Type = "car.updated", .CarID = "c1"});
  wait_chunks(2);
  // Keeps the dialogs out of the tick of the data event, so that each arrives as a chunk of its
  // own.
  std::this_thread::sleep_for(300ms);
  for (size_t i = 0; i < tabs.size(); i++) {
    // A dialog reaches only the tab it names, so every stream needs its own event.
    bus->Publish(model::Event{.Type = "ui.wizard.show", .SourceTabID = "C" + std::to_string(i)});
  }
  wait_chunks(3);
  const std::vector<std::string> plain = Chunks(tabs[0]->Got());
  // Exactly three: the first patch, the new render and the dialog. The loops below index by this
  // count.
  ASSERT_EQ(plain.size(), 3u) << tabs[0]->Got();
  EXPECT_THAT(plain[0], StartsWith("event: datastar-patch-elements\ndata: elements <main id=\"app\">"));
  EXPECT_THAT(plain[1], StartsWith("event: datastar-patch-elements\ndata: elements <main id=\"app\">"));
  EXPECT_THAT(plain[2], HasSubstr("tco-wizard-modal"));
  for (size_t i = 1; i < tabs.size(); i++) {
    const auto& [name, coding] = codings[i];
    EXPECT_THAT(tabs[i]->Got(), HasSubstr("Content-Encoding: " + name + "\r\n"));
    const std::vector<std::string> chunks = Chunks(tabs[i]->Got());
    ASSERT_EQ(chunks.size(), plain.size()) << name;
    // One decoder per stream, fed in order: later chunks build on the state of earlier ones, so a
    // fresh decoder per chunk would not do.
    assets::testing::BodyDecoder decoder(coding);
    for (size_t k = 0; k < chunks.size(); k++) {
      // Each chunk must decode to its whole event at once; if the encoder held bytes back until
      // the next flush, the texts would differ here.
      EXPECT_TRUE(decoder.Feed(chunks[k]) == plain[k]) << name << " event " << k;
      // Every event, the small dialog included, has to shrink to less than half.
      EXPECT_LT(chunks[k].size() * 2, plain[k].size()) << name << " event " << k;
    }
    EXPECT_FALSE(decoder.failed()) << name;
  }
}

TEST_F(LiveChannel, AnIdleClientThatLeavesIsNoticed) {
  log::LogCapture logs(log::Level::Info);
  auto t1 = Open(R"({"tabId":"T1"})");
  // The server has nothing to send at this moment, so it has to notice the closed connection
  // without a failing write.
  t1->Close();
  auto until = std::chrono::steady_clock::now() + 2s;
  while (logs.Count("sse: client disconnected") == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(logs.Count("sse: client disconnected"), 1);
  // The data event still queued for nobody waits for the next subscriber.
  bus->Publish(model::Event{.Type = "car.updated"});
  EXPECT_EQ(bus->Pending(), 1u);
}

// A client that stops reading: once nothing written is taken for the stall time, its stream is
// reset and ends like any other (its tab state released for a reconnect).
TEST_F(LiveChannel, AStreamWhoseClientTakesNothingIsClosed) {
  // More vehicles make a larger page, which fills the buffers sooner.
  for (int i = 0; i < 6; i++) Car("c" + std::to_string(i));
  // A server of its own, since the stall time has to be short here: 300 ms.
  http::ServerOptions opts{.threads = 2};
  opts.stream_stall_timeout = 300ms;
  http::Server server(router, opts);
  ASSERT_TRUE(server.Listen(0));
  // Serve blocks until the shutdown, so it runs on another thread.
  auto serving = std::async(std::launch::async, [&] { return server.Serve(); });
  log::LogCapture logs(log::Level::Info);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A small receive buffer, set before connecting, leaves the server little room to send into
  // while the client does not read.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req = "GET " + SSE(R"({"tabId":"STUCK"})") + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  // The client never reads. Each round asks for another render until the buffers are full and
  // writing stalls; the loop ends with the disconnect or after 10 seconds.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (logs.Count("sse: client disconnected") == 0 && std::chrono::steady_clock::now() < until) {
    bus->Publish(model::Event{.Type = "car.updated"});
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(logs.Count("sse: client disconnected"), 1);
  // Tells the stall from an ordinary hang-up, which would log the disconnect alone.
  EXPECT_EQ(logs.Count("its client took nothing"), 1);
  ::close(fd);
  // Has to come before get(), which waits for Serve to return.
  server.Shutdown(2000ms);
  serving.get();
}

}  // namespace
}  // namespace kamvoral::tco

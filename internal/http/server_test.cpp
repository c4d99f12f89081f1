/*
 * Drives a real server over loopback sockets and judges it by the raw bytes that come back. A test
 * fills a Router with small handlers and hands it to Running, which listens on a free port and
 * serves from a background thread; the test then writes HTTP text through a Client and searches
 * the answer for a status, a header or a body. Handlers run on the server's threads and capture
 * the test's locals by reference, so those locals are declared before Running, whose destructor
 * stops the server before they go. State that both sides touch is atomic, under a mutex or handed
 * over by a future.
 */
#include "internal/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/http/stream.h"
#include "tests/fakes/loopback_client.h"

namespace kamvoral::http {
namespace {

using Client = kamvoral::testing::LoopbackClient;

// Owns a server together with the thread that runs its blocking Serve. The destructor goes through
// Stop, so a test that returns early from a failed ASSERT still ends its server.
class Running {
 public:
  explicit Running(std::shared_ptr<Router> r, int threads = 2) : Running(std::move(r), ServerOptions{.threads = threads}) {}
  Running(std::shared_ptr<Router> r, ServerOptions opts) : server_(std::move(r), opts) {
    // Listen has finished before the thread starts, so port() is valid as soon as the constructor
    // returns. Port 0 takes a free port, which keeps tests that run side by side out of each
    // other's way.
    auto st = server_.Listen(0);
    EXPECT_TRUE(st.has_value()) << st.error().message;
    // The async policy is needed: with the default one Serve could be deferred until
    // serving_.get(), and nothing would be served before that.
    serving_ = std::async(std::launch::async, [this] { return server_.Serve(); });
  }
  ~Running() { Stop(); }
  // Shuts down first and joins second, since Serve returns only once Shutdown has been called; the
  // other order would wait forever. A later call does nothing and returns true, whatever the first
  // one returned. stopped_ is a plain bool, so Stop belongs to the test's own thread.
  bool Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000)) {
    if (stopped_) return true;
    stopped_ = true;
    bool all = server_.Shutdown(grace);
    serving_.get();
    return all;
  }
  int port() const { return server_.Port(); }
  Server& server() { return server_; }

 private:
  // Declared before serving_ and so destroyed after it: the task behind the future uses server_
  // until it ends.
  Server server_;
  std::future<Status> serving_;
  bool stopped_ = false;
};

// Send writes its two bytes as they are, while Text ends its text with a newline. That is why
// tests wait for "OK" right after the blank line, but for "5\n" from /small. The limit of 16 bytes
// on /small is what the body tests push against.
std::shared_ptr<Router> HealthRouter() {
  auto r = std::make_shared<Router>();
  r->Get("/health", [](Request&, Response& res) { res.Send(200, "text/plain; charset=utf-8", "OK"); });
  r->Post("/small", [](Request& req, Response& res) { res.Text(200, std::to_string(req.body.size())); },
          {.max_body = 16});
  return r;
}

TEST(Server, KeepAliveAndStatuses) {
  Running srv(HealthRouter());
  Client c(srv.port());
  ASSERT_TRUE(c.ok());
  // Both requests go out in one write, so the server must keep the bytes after the first head and
  // answer in order.
  c.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string first = c.ReadUntil("\r\n\r\nOK");
  EXPECT_NE(first.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(first.find("Content-Length: 2"), std::string::npos);
  std::string second = c.ReadUntil("404 page not found\n");
  EXPECT_NE(second.find("HTTP/1.1 404"), std::string::npos);

  // Sent on the same connection, which shows that a 404 does not close it. The path is known and
  // only the method is not, hence 405 and not 404.
  c.Send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  EXPECT_NE(c.ReadUntil("\r\n\r\n").find("HTTP/1.1 405"), std::string::npos);
}

TEST(Server, BodyOverRouteLimitIs413) {
  Running srv(HealthRouter());
  Client ok(srv.port());
  ok.Send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  std::string got = ok.ReadUntil("5\n");
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
  Client big(srv.port());
  // 17 bytes are one more than the route allows, and the declared length gives this away in the
  // head.
  big.Send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n12345678901234567");
  EXPECT_NE(big.ReadUntil("too large\n").find("413"), std::string::npos);
  Client chunked(srv.port());
  // The chunk size is hexadecimal: 14 means 20 bytes, over the limit of 16. No length stands in
  // the head, so the excess can only show while the body is being read.
  chunked.Send("POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n"
               "12345678901234567890\r\n0\r\n\r\n");
  EXPECT_NE(chunked.ReadUntil("too large\n").find("413"), std::string::npos);
}

// A chunk extension or a trailer section that does not end within a few KiB is answered 400 and
// the connection closed, while the client may still be sending it.
TEST(Server, AChunkFramingPastItsRoomIs400AndCloses) {
  Running srv(HealthRouter());
  const std::string head = "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The first case never ends its chunk size line. The second sends a whole chunk and the last
  // one, then a trailer field that never ends. The body itself counts at most 2 bytes against the
  // limit of 16, so a 413 would be the wrong answer here.
  const std::string cases[] = {
      "2;a=" + std::string(1 << 20, 'x'),
      "2\r\nhi\r\n0\r\nX-Trailer: " + std::string(1 << 20, 't'),
  };
  for (const std::string& body : cases) {
    Client c(srv.port());
    ASSERT_TRUE(c.ok());
    c.Send(head + body);
    std::string got = c.ReadUntil("too long\n");
    EXPECT_NE(got.find("HTTP/1.1 400"), std::string::npos) << got.substr(0, 200);
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << got.substr(0, 200);
    EXPECT_NE(got.find("chunk size line or trailer section too long\n"), std::string::npos);
  }
  Client ok(srv.port());
  // An extension of about 4000 bytes still has room, and it does not count as body: the handler
  // sees 2 bytes, although the framing is far longer than the route's 16.
  ok.Send(head + "2;a=" + std::string(4000, 'x') + "\r\nhi\r\n0\r\nX-Trailer: y\r\n\r\n");
  EXPECT_NE(ok.ReadUntil("2\n").find("200 OK"), std::string::npos);
}

TEST(Server, ABodyAboveItsMemoryBudgetIsReadIntoAFileWithoutAName) {
  auto r = std::make_shared<Router>();
  r->Post("/upload", [](Request& req, Response& res) {
        bool named = false;
        // With an error code, a temporary directory that cannot be opened gives an empty listing
        // instead of an exception inside the handler.
        std::error_code ec;
        // Looks while the request still holds its body, the only moment at which a named file
        // would be visible.
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
          named = named || e.path().filename().string().starts_with("kamvoral-body-");
        }
        const std::string_view body = req.Body();
        // The answer tells where the body lies, its size, whether it is held both in the file and
        // in memory, whether a file name was seen, and its last three bytes. The substr needs a
        // body of at least 3 bytes, as size() - 3 would wrap around below that; the uploads here
        // all end in "xyz".
        res.Text(200, std::string(req.body_file ? "file " : "memory ") + std::to_string(body.size()) +
                          (req.body_file && !req.body.empty() ? " twice" : "") + (named ? " named" : "") + " " +
                          std::string(body.substr(body.size() - 3)));
      },
      {.max_body = 1 << 20, .memory_budget = 1024});
  Running srv(r);

  // 102397 letters and "xyz" make 102400 bytes, a hundred times the memory budget, and the length
  // is known from the head.
  const std::string big = std::string(100 * 1024 - 3, 'a') + "xyz";
  Client c(srv.port());
  c.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
  EXPECT_NE(c.ReadUntil("xyz\n").find("\r\n\r\nfile 102400 xyz\n"), std::string::npos);

  Client chunked(srv.port());
  // The first chunk, hexadecimal 400, is 1024 bytes and fills the budget exactly; the next 3 bytes
  // exceed it. What was already gathered in memory must reach the file too, or the size would not
  // be 1027.
  chunked.Send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" +
               std::string(1024, 'b') + "\r\n3\r\nxyz\r\n0\r\n\r\n");
  EXPECT_NE(chunked.ReadUntil("xyz\n").find("\r\n\r\nfile 1027 xyz\n"), std::string::npos);

  Client small(srv.port());
  small.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nabcxyz");
  EXPECT_NE(small.ReadUntil("xyz\n").find("\r\n\r\nmemory 6 xyz\n"), std::string::npos);
}

// A browser sends an upload whole, without Expect, before it looks at the answer: an answer given
// early must still be there for it to read once it is done, not lost to a reset.
TEST(Server, AnAnswerGivenBeforeTheBodyReachesAClientThatSendsItAnyway) {
  auto r = HealthRouter();
  std::atomic<int> handled{0};
  r->Post("/upload", [&](Request& req, Response& res) {
        handled++;
        res.Text(200, std::to_string(req.Body().size()));
      },
      {.max_body = 4 << 20,
       .too_large = "upload too large",
       .before_body = [](Request& req, Response& res) {
         // An answer set here ends the request before its body is read; leaving res untouched lets
         // it go on to the handler.
         if (req.Header("X-Role") == "viewer") res.Text(403, "Forbidden");
       }});
  Running srv(r);
  // Twice the limit, and well past what the connection's buffers hold.
  const std::string body(8 << 20, 'x');
  // Both bodies are over the limit of 4 MiB, so the second case also fixes the order: the route's
  // own check comes before the declared length is judged, and a viewer gets 403 rather than 413.
  struct Case {
    const char* name;
    std::string head;
    std::string want;
  } cases[] = {
      {"declared over the limit", "Content-Length: " + std::to_string(body.size()) + "\r\n", "413 "},
      {"refused before the body", "X-Role: viewer\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
       "403 Forbidden"},
  };
  for (const Case& c : cases) {
    // Whether a reset overtakes the answer depends on timing, so one passing round would prove
    // little.
    for (int i = 0; i < 3; i++) {
      Client cl(srv.port());
      ASSERT_TRUE(cl.ok());
      EXPECT_TRUE(cl.Send("POST /upload HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n")) << c.name;
      // Send must succeed for all 8 MiB: the server has to go on taking bytes it has no use for
      // after it has answered.
      EXPECT_TRUE(cl.Send(body)) << c.name << ": the upload was cut off";
      // A head ends in \r\n\r\n, which contains no \n\n, so this read does not stop at the end of
      // the head and takes in the text after it.
      std::string got = cl.ReadUntil("\n\n");
      got += cl.ReadUntil("\n");
      // "HTTP/1.1 " is 9 characters long, so the comparison covers exactly that and the wanted
      // status, such as "HTTP/1.1 413 ".
      EXPECT_EQ(got.substr(0, 9 + c.want.size()), "HTTP/1.1 " + c.want) << c.name << ": " << got.substr(0, 200);
      EXPECT_NE(got.find("Connection: close"), std::string::npos) << c.name;
    }
  }
  // A chunked body that grows past the limit on its way.
  Client chunked(srv.port());
  EXPECT_TRUE(chunked.Send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  bool sent = true;
  // Hexadecimal 20000 is 128 KiB, so 32 chunks reach the 4 MiB limit exactly, the 33rd passes it,
  // and the loop goes on to 6 MiB. The first failed Send ends it.
  for (int i = 0; i < 48 && sent; i++) sent = chunked.Send("20000\r\n" + std::string(0x20000, 'c') + "\r\n");
  sent = sent && chunked.Send("0\r\n\r\n");
  EXPECT_TRUE(sent) << "the chunked upload was cut off";
  EXPECT_NE(chunked.ReadUntil("upload too large\n").find("HTTP/1.1 413"), std::string::npos);
  // Neither the two refusals from the head nor the one in mid-body may have called the handler.
  EXPECT_EQ(handled.load(), 0);

  Client ok(srv.port());
  ok.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_NE(ok.ReadUntil("5\n").find("200 OK"), std::string::npos);
}

// A body is bounded by its pace and its route's limit, not by one deadline for the whole: a slow
// upload that keeps coming is read to its end, one that stops or only trickles is closed.
TEST(Server, ABodyIsBoundByItsPaceNotByOneDeadline) {
  using namespace std::chrono_literals;
  auto r = std::make_shared<Router>();
  r->Post("/upload", [](Request& req, Response& res) { res.Text(200, std::to_string(req.Body().size())); },
          {.max_body = 1 << 20});
  // The bounds are cut to a second each, so that every one of them can be reached within a short
  // test.
  ServerOptions paced{.read_timeout = 1000ms, .body_idle_timeout = 1000ms, .body_grace = 1000ms, .body_min_rate = 1024,
                      .threads = 2};
  {
    Running srv(r, paced);
    // 64 KiB at 20 KiB/s: three times the head's deadline.
    Client steady(srv.port());
    steady.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n");
    bool sent = true;
    // 32 pieces of 2048 bytes are exactly the declared 65536. The gaps of 100 ms are a tenth of
    // the pause allowed, and the pace is well above the floor of 1024 bytes a second.
    for (int i = 0; i < 32 && sent; i++) {
      std::this_thread::sleep_for(100ms);
      sent = steady.Send(std::string(2048, 'p'));
    }
    EXPECT_TRUE(sent) << "the upload was cut off";
    EXPECT_NE(steady.ReadUntil("65536\n").find("HTTP/1.1 200"), std::string::npos);
  }
  // The head's deadline far away: only the body's bounds can close these.
  paced.read_timeout = 60s;
  Running srv(r, paced);
  Client stalled(srv.port());
  // 30000 bytes at once would satisfy the average rate for some 29 seconds, so it is the pause of
  // one second that closes this connection first.
  stalled.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n" + std::string(30000, 's'));
  EXPECT_TRUE(stalled.Ends()) << "a body that stopped coming was not closed";

  // A byte now and then, each within the pause allowed, far below the least rate.
  Client trickle(srv.port());
  trickle.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n");
  // Shared between the test and the dripping thread, hence atomic.
  std::atomic<bool> done{false};
  std::thread dripping([&] {
    // Four bytes a second, with gaps a quarter of the pause allowed: when the grace of one second
    // is over, a handful of bytes stands against the 1024 required. Forty rounds end the thread
    // after about 10 seconds even if the server never closes.
    for (int i = 0; i < 40 && !done && trickle.Send("t"); i++) std::this_thread::sleep_for(250ms);
  });
  // An EXPECT, so that a failure still reaches the join below; destroying a thread that has not
  // been joined would end the whole process.
  EXPECT_TRUE(trickle.Ends()) << "a trickle was not closed";
  done = true;
  dripping.join();
}

// The check before the body runs inside the middleware chain and answers as soon as the head is
// there: a refused upload is never waited for, read or stored.
TEST(Server, ACheckBeforeTheBodyAnswersFromTheHeadAlone) {
  auto r = std::make_shared<Router>();
  std::atomic<int> layer{0}, handled{0};
  // Leaves the profile in the request's context, where the check before the body looks for it. The
  // check can let the owner through only if this layer has run ahead of it.
  r->Use([&](Request& req, Response& res, const Handler& next) {
    layer++;
    req.ctx.Set(std::string(req.Header("X-Profile")));
    next(req, res);
  });
  r->Post("/cars/{id}/upload", [&](Request& req, Response& res) {
        handled++;
        res.Text(200, req.Param("id") + " " + std::to_string(req.Body().size()));
      },
      {.max_body = 1 << 20, .memory_budget = 16, .before_body = [](Request& req, Response& res) {
         const std::string* profile = req.ctx.Get<std::string>();
         if (!profile || *profile != "owner" || req.Param("id") != "car1") res.Text(404, "Not found");
       }});
  Running srv(r);

  Client refused(srv.port());
  // Only a part of the declared body is sent: the answer must not wait for the rest.
  refused.Send("POST /cars/car2/upload HTTP/1.1\r\nHost: x\r\nX-Profile: owner\r\nContent-Length: 100000\r\n\r\nabc");
  std::string got = refused.ReadUntil("Not found\n");
  EXPECT_NE(got.find("HTTP/1.1 404"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
  EXPECT_EQ(handled.load(), 0);
  // A refused request passes through the layers once, for the check alone.
  EXPECT_EQ(layer.load(), 1);

  Client passed(srv.port());
  const std::string body(1000, 'b');
  // 1000 bytes are over the memory budget of 16, so the handler reads them through Body(), which
  // serves a body in a file as well as one in memory.
  passed.Send("POST /cars/car1/upload HTTP/1.1\r\nHost: x\r\nX-Profile: owner\r\nContent-Length: 1000\r\n\r\n" + body);
  got = passed.ReadUntil("car1 1000\n");
  EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got;
  EXPECT_EQ(handled.load(), 1);
  // A layer on a route with such a check runs twice for a request that passes, so it must bear
  // being repeated.
  EXPECT_EQ(layer.load(), 3);  // the check's pass, then the request's own
}

// A body sent from a file: whole, with its length, in many pieces; a HEAD gets the length only,
// and the connection stays open for the next request.
TEST(Server, AFileBodyGoesOutWholeWithItsLength) {
  const std::string content = std::string(300 * 1024, 'f') + "end";
  auto r = HealthRouter();
  r->Get("/file", [&](Request&, Response& res) {
    FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    // Without the flush the tail of the content could still sit in the stdio buffer, where a
    // reader of the descriptor would not see it.
    std::fflush(f);
    // The duplicate stays open when fclose closes the original. Both share one file offset, which
    // stands at the end after the writing, so a body that arrives whole was not simply read on
    // from there.
    res.SendFile(200, "application/octet-stream", std::make_shared<ResponseFile>(::dup(fileno(f)), content.size()));
    std::fclose(f);
  });
  Running srv(r);
  Client c(srv.port());
  c.Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = c.ReadUntil("end");
  ASSERT_NE(got.find("\r\n\r\n"), std::string::npos) << got.substr(0, 200);
  EXPECT_NE(got.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), content);
  // The GET follows the HEAD at once: its answer can be recognised only if no body bytes stand
  // between the two.
  c.Send("HEAD /file HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string rest = c.ReadUntil("\r\n\r\nOK");
  EXPECT_NE(rest.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("fff"), std::string::npos) << "a HEAD answer carried the body";
  EXPECT_NE(rest.find("HTTP/1.1 200 OK\r\nContent-Type: text/plain"), std::string::npos) << rest;
}

TEST(Server, LongTargetsAndHeadersUpTo64KiB) {
  auto r = HealthRouter();
  // Answers with the length of the query, so the test can tell that a long target arrived whole
  // and not merely that it was accepted.
  r->Delete("/api/x", [](Request& req, Response& res) { res.Text(200, std::to_string(req.raw_query.size())); });
  Running srv(r);
  // A DELETE that carries every page signal in its query passes up to 64 KiB of target.
  std::string query(60 << 10, 'a');
  Client ok(srv.port());
  ok.Send("DELETE /api/x?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = ok.ReadUntil(std::to_string(query.size()) + "\n");
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got.substr(0, 200);

  // 65 KiB is just past the limit. The 200 KiB header must get the same clean status as the one
  // slightly over, not a dropped connection. The heads lack their closing blank line, which the
  // loop adds.
  struct {
    std::string head;
    const char* want;
  } cases[] = {
      {"GET /health?" + std::string(65 << 10, 'a') + " HTTP/1.1\r\nHost: x\r\n", "414"},
      {"GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(65 << 10, 'b') + "\r\n", "431"},
      {"GET /health HTTP/1.1\r\nHost: x\r\nX-Huge: " + std::string(200 << 10, 'b') + "\r\n", "431"},
  };
  for (const auto& c : cases) {
    Client cl(srv.port());
    cl.Send(c.head + "\r\n");
    std::string reply = cl.ReadUntil("\r\n\r\n");
    EXPECT_NE(reply.find(std::string("HTTP/1.1 ") + c.want), std::string::npos) << c.want << ": " << reply;
  }
}

TEST(Server, TargetsAndHeadersAroundTheirLimitsWithTheirTexts) {
  auto r = HealthRouter();
  r->Get("/q", [](Request& req, Response& res) { res.Text(200, std::to_string(req.raw_query.size())); });
  Running srv(r);
  struct Case {
    std::string name;
    size_t query;   // characters of the query
    size_t header;  // bytes of one extra header value
    std::string want;
  } cases[] = {
      {"60000 query", 60000, 0, "HTTP/1.1 200 OK"},
      {"70000 query", 70000, 0, "HTTP/1.1 414 URI Too Long"},
      {"300000 query", 300000, 0, "HTTP/1.1 414 URI Too Long"},
      {"60 KiB header", 10, 60 * 1024, "HTTP/1.1 200 OK"},
      {"100 KiB header", 10, 100 * 1024, "HTTP/1.1 431 Request Header Fields Too Large"},
      {"300 KiB header", 10, 300 * 1024, "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    Client cl(srv.port());
    ASSERT_TRUE(cl.ok());
    // The two characters of "x=" belong to the query's length, so 60000 means "x=" and 59998
    // letters. A case needs a query of at least 2, or the subtraction would wrap around.
    std::string req = "GET /q?x=" + std::string(c.query - 2, 'a') + " HTTP/1.1\r\nHost: x\r\n";
    if (c.header) req += "X-Big: " + std::string(c.header, 'b') + "\r\n";
    cl.Send(req + "\r\n");
    std::string got = cl.ReadUntil("\n\n");
    got += cl.ReadUntil("\n");
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got.substr(0, 200);
    if (c.want.find("200") != std::string::npos) {
      // The handler's count must follow the blank line directly, which proves that no character of
      // the query was lost.
      EXPECT_NE(got.find("\r\n\r\n" + std::to_string(c.query) + "\n"), std::string::npos) << c.name;
    } else {
      EXPECT_NE(got.find(c.want.find("414") != std::string::npos ? "request target too long\n"
                                                               : "request header fields too large\n"),
                std::string::npos)
          << c.name << ": " << got;
      EXPECT_NE(got.find("Connection: close"), std::string::npos) << c.name;
    }
  }
}

// The server's own acceptors share their port through SO_REUSEPORT, which by itself would also let
// a second server of the same user join in. Listen has to refuse that.
TEST(Server, SecondListenerOnTakenPortFails) {
  Running srv(HealthRouter());
  Server other(HealthRouter(), ServerOptions{.threads = 1});
  auto st = other.Listen(srv.port());
  // An ASSERT, because the next line reads error(), which only a failed status has.
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message.find("address already in use"), std::string::npos) << st.error().message;
}

TEST(Server, AnOffloadedHandlerLeavesItsIOThreadServingOthers) {
  // One I/O thread: the heavy route's handler waits until /health has been answered beside it.
  std::promise<void> health_answered;
  // A shared future can be copied into the handler, and a handler may be copied; a plain future
  // could only be moved.
  std::shared_future<void> answered = health_answered.get_future().share();
  auto r = HealthRouter();
  r->Post("/heavy", [answered](Request& req, Response& res) {
        // The wait is bounded: a handler that did block the I/O thread would answer "alone 3"
        // after 5 seconds and fail the test instead of hanging it.
        const bool in_time = answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        res.Text(200, std::string(in_time ? "after health " : "alone ") + std::to_string(req.body.size()));
      },
      {.offload = true});
  Running srv(r, /*threads=*/1);
  Client heavy(srv.port());
  heavy.Send("POST /heavy HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  // Gives the heavy request time to reach its handler before /health arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Client health(srv.port());
  health.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = health.ReadUntil("\r\n\r\nOK");
  EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos) << got;
  // Only now may the heavy handler go on, so its "after health" proves that both requests were in
  // progress at once.
  health_answered.set_value();
  std::string slow = heavy.ReadUntil(" 3\n");
  EXPECT_NE(slow.find("after health 3\n"), std::string::npos) << slow;
  // The connection goes on with the next request on the same thread.
  heavy.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(heavy.ReadUntil("\r\n\r\nOK").find("200 OK"), std::string::npos);
}

// Where each request is served. The handler of every request that may write (any method but GET
// and HEAD) runs off the I/O thread, whatever its route and size, as does one of a large body;
// a small GET runs on it. An offloaded page kept from before is answered on the I/O thread, and
// only one that must be built goes to the work threads. An event stream answered to a write is
// written from the I/O thread as ever.
TEST(Server, OnlyReadsOfNoWorkAreServedOnTheIOThread) {
  std::mutex mu;
  // Thread ids noted by the handlers and the stream, and read by the test, all under mu. With a
  // single I/O thread, the one id in io stands for every connection.
  std::thread::id io, handled, streamed;
  struct Opened : StreamHandler {
    std::function<void()> on_open;
    void OnOpen(EventStream& s) override {
      // Runs before the write, so the thread id is noted by the time the client can see "data:
      // opened".
      on_open();
      s.Write("data: opened\n\n");
      s.Close();
    }
  };
  auto r = std::make_shared<Router>();
  r->Get("/health", [&](Request&, Response& res) {
    std::lock_guard lock(mu);
    io = std::this_thread::get_id();
    res.Text(200, "OK");
  });
  r->Any("/parse", [&](Request& req, Response& res) {
    std::lock_guard lock(mu);
    handled = std::this_thread::get_id();
    res.Text(200, std::to_string(req.Body().size()));
  });
  r->Get("/page", [&](Request&, Response& res) {
        std::lock_guard lock(mu);
        handled = std::this_thread::get_id();
        res.Text(200, "built");
      },
      {.offload = true, .from_kept = [&](Request& req, Response& res) {
         // Returning without an answer means that nothing is kept, and the request goes on to the
         // handler above.
         if (req.Query("kept").empty()) return;
         std::lock_guard lock(mu);
         handled = std::this_thread::get_id();
         res.Text(200, "kept");
       }});
  r->Post("/stream", [&](Request&, Response& res) {
    auto h = std::make_shared<Opened>();
    h->on_open = [&] {
      std::lock_guard lock(mu);
      streamed = std::this_thread::get_id();
    };
    res.stream = h;
  });
  Running srv(r, /*threads=*/1);
  Client c(srv.port());
  c.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  // Stops the test here on failure, as the comparisons below mean nothing until io has been set.
  ASSERT_NE(c.ReadUntil("\r\n\r\nOK").find("200 OK"), std::string::npos);

  struct Case {
    const char* method;
    size_t bytes;
    bool chunked;
    bool on_io;
  } cases[] = {
      {"GET", 0, false, true},
      {"GET", kOffloadBodyBytes - 1, false, true},
      {"GET", kOffloadBodyBytes, false, false},
      {"GET", kOffloadBodyBytes, true, false},
      {"POST", 0, false, false},
      {"POST", 100, false, false},
      {"PUT", 100, true, false},
      {"DELETE", 0, false, false},
      {"PATCH", 10 << 20, false, false},
  };
  for (const Case& k : cases) {
    const std::string body(k.bytes, 'x');
    // The body goes as a single chunk with its size in hexadecimal. A chunked case needs at least
    // one byte, since a chunk of size 0 would itself end the body.
    const std::string framed = k.chunked ? fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body) : body;
    c.Send(fmt::format("{} /parse HTTP/1.1\r\nHost: x\r\n{}\r\n\r\n", k.method,
                       k.chunked ? "Transfer-Encoding: chunked" : fmt::format("Content-Length: {}", body.size())) +
           framed);
    const std::string want = std::to_string(k.bytes) + "\n";
    EXPECT_NE(c.ReadUntil("\r\n\r\n" + want).find("200 OK"), std::string::npos) << k.method << " " << k.bytes;
    std::lock_guard lock(mu);
    EXPECT_EQ(handled == io, k.on_io) << k.method << " " << k.bytes << (k.chunked ? " chunked" : "");
  }
  // The last case above left a work thread's id in handled, so the kept page must change it to the
  // I/O thread's and the built one change it back: a stale value cannot pass for a right one.
  for (auto [target, want, on_io] : {std::tuple{"/page?kept=1", "kept\n", true}, {"/page", "built\n", false}}) {
    c.Send(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", target));
    EXPECT_NE(c.ReadUntil(std::string("\r\n\r\n") + want).find("200 OK"), std::string::npos) << target;
    std::lock_guard lock(mu);
    EXPECT_EQ(handled == io, on_io) << target;
  }

  Client s(srv.port());
  s.Send("POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_NE(s.ReadUntil("data: opened").find("text/event-stream"), std::string::npos);
  std::lock_guard lock(mu);
  EXPECT_EQ(streamed, io);
}

// A write that waits for another to end (the database's lock) holds up no other request of its
// connection's I/O thread, however many wait: more of them than there are work threads.
TEST(Server, WritesWaitingForALockHoldUpNoRead) {
  std::mutex held;
  // Held before the server starts, so no save can finish until the unlock below.
  std::unique_lock writing(held);  // a write held open
  auto r = HealthRouter();
  r->Post("/save", [&](Request&, Response& res) {
    std::lock_guard turn(held);
    res.Text(200, "saved");
  });
  Running srv(r, /*threads=*/1);
  std::vector<std::unique_ptr<Client>> saves;
  for (int i = 0; i < 40; i++) {
    saves.push_back(std::make_unique<Client>(srv.port()));
    saves.back()->Send("POST /save HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  }
  Client health(srv.port());
  health.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  // An EXPECT, because a return here would stop the server while the lock is still held, and the
  // waiting saves could not end within the grace period.
  EXPECT_NE(health.ReadUntil("\r\n\r\nOK").find("200 OK"), std::string::npos);
  writing.unlock();
  for (auto& c : saves) EXPECT_NE(c->ReadUntil("saved\n").find("200 OK"), std::string::npos);
}

// A stream whose handler reads the database has it called off the I/O thread. What it queues
// as its latest event (renders made on other threads) replaces an unsent one: a client that
// reads nothing holds up no /health and makes the stream hold no queue of renders, only the one
// on its way and the newest.
TEST(Server, AStreamOffTheIOThreadHoldsOnlyItsNewestRender) {
  struct Renders : StreamHandler {
    std::mutex mu;
    std::thread::id opened;
    // Weak pointers, so that counting the renders does not keep them alive: one that has not
    // expired is still held by somebody else.
    std::vector<std::weak_ptr<const std::string>> made;
    std::thread maker;
    std::atomic<bool> done{false}, closed{false};
    bool OffIO() const override { return true; }
    void OnOpen(EventStream& s) override {
      {
        std::lock_guard lock(mu);
        opened = std::this_thread::get_id();
      }
      // OnOpen returns at once and the renders come from this thread. It holds the stream weakly,
      // so it neither keeps a gone stream alive nor touches one; a render made after that is
      // simply dropped.
      maker = std::thread([this, stream = s.weak_from_this()] {
        for (uint64_t i = 1; i <= 100; i++) {
          auto render = std::make_shared<const std::string>("data: " + std::string(1 << 20, 'r') + "\n\n");
          {
            std::lock_guard lock(mu);
            made.push_back(render);
          }
          if (auto s = stream.lock()) {
            // Moving the render leaves no reference in this loop, so what Alive counts afterwards
            // is held by the stream.
            s->WriteLatest(i, std::move(render));
            s->Wake();
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Set after the last render has left its scope, so the test does not count one that only
        // the loop still held.
        done = true;
      });
    }
    void OnClose() override { closed = true; }
    int Alive() {
      std::lock_guard lock(mu);
      int n = 0;
      for (const auto& m : made) n += !m.expired();
      return n;
    }
  };
  auto handler = std::make_shared<Renders>();
  std::mutex mu;
  std::thread::id io;
  auto r = std::make_shared<Router>();
  r->Get("/health", [&](Request&, Response& res) {
    std::lock_guard lock(mu);
    io = std::this_thread::get_id();
    res.Text(200, "OK");
  });
  // The one handler serves a single stream: opening a second would assign to maker while it is
  // still joinable, which ends the process.
  r->Get("/api/sse", [&](Request&, Response& res) { res.stream = handler; });
  Running srv(r, /*threads=*/1);
  {
    Client reader(srv.port());  // sends its request, then reads nothing
    reader.Send("GET /api/sse HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waits at most about 10 seconds for the hundred renders.
    for (int i = 0; i < 2000 && !handler->done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(handler->done);
    // A hundred renders of 1 MiB were offered to a client that takes nothing. The one being sent
    // and the newest may remain; a plain queue would hold many more.
    EXPECT_LE(handler->Alive(), 2);
    Client health(srv.port());
    health.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(health.ReadUntil("\r\n\r\nOK").find("200 OK"), std::string::npos);
    // Two locks for two fields: mu guards io, the handler's own guards opened.
    std::lock_guard lock(mu);
    std::lock_guard hl(handler->mu);
    EXPECT_NE(handler->opened, io);
  }
  // The maker uses the handler's fields through this, so it must end before the handler goes.
  handler->maker.join();
  for (int i = 0; i < 2000 && !handler->closed; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(handler->closed);
  EXPECT_EQ(handler->Alive(), 0) << "a gone stream keeps nothing";
}

TEST(Server, ShutdownLetsRunningRequestFinish) {
  auto r = HealthRouter();
  std::atomic<bool> entered{false};
  r->Get("/slow", [&](Request&, Response& res) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    res.Text(200, "done");
  });
  Running srv(r);
  // Sends nothing: a connection without a request must not make the shutdown wait.
  Client idle(srv.port());
  Client c(srv.port());
  c.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The handler is certainly running by now, so Stop meets a request in progress and not one still
  // on its way.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(srv.Stop());
  // The handler needs 400 ms and the grace is 5 seconds; a bound of 3 seconds lies between them
  // and fails if the idle connection were waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Read after the server has stopped: what it wrote before closing is still there for the client
  // to read.
  std::string got = c.ReadUntil("done\n");
  EXPECT_NE(got.find("200 OK"), std::string::npos);
  // The client asked for no close; the server announces it because it is shutting down.
  EXPECT_NE(got.find("Connection: close"), std::string::npos);
  // New connections are refused once shutdown began.
  Client late(srv.port());
  EXPECT_FALSE(late.ok());
}

class CountingStream : public StreamHandler {
 public:
  std::atomic<int> ticks{0};
  // Can be set only once: a second OnClose would throw from set_value.
  std::promise<void> closed;
  void OnOpen(EventStream& s) override { s.Write("event: hello\ndata: 1\n\n"); }
  void OnTick(EventStream& s) override {
    // The first two ticks write nothing, so the event the client waits for can come only from
    // repeated ticks.
    if (++ticks == 3) s.Write("event: tick\ndata: 3\n\n");
  }
  void OnClose() override { closed.set_value(); }
  std::chrono::milliseconds TickInterval() const override { return std::chrono::milliseconds(10); }
};

TEST(Server, EventStreamFlushesTicksAndNoticesGoneClient) {
  auto r = HealthRouter();
  auto handler = std::make_shared<CountingStream>();
  std::shared_ptr<Cancel> cancel;
  r->Get("/api/sse", [&](Request& req, Response& res) {
    // Keeps a share of the request's cancel flag, so it can still be examined after the request
    // has ended.
    cancel = req.cancel;
    res.stream = handler;
  });
  Running srv(r);
  auto closed = handler->closed.get_future();
  {
    Client c(srv.port());
    c.Send("GET /api/sse HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string head = c.ReadUntil("data: 1\n\n");
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(c.ReadUntil("data: 3\n\n").find("event: tick"), std::string::npos);
  }
  // The client was destroyed at the end of the block, which closes its socket; the server has to
  // notice that by itself. Waiting here also orders the handler's write to cancel before the reads
  // below.
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(cancel->Done());
}

}  // namespace
}  // namespace kamvoral::http

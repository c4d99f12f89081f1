// The static files and the compression layer behind the real server, spoken to over loopback.
#include <curl/curl.h>

#include <thread>

#include <gtest/gtest.h>

#include "internal/assets/compress.h"
#include "internal/assets/static.h"
#include "internal/http/server.h"

namespace kamvoral::assets {
namespace {

// One answer as curl delivers it: when a coding was asked for, body holds the decoded bytes, not
// those on the wire.
struct Reply {
  long status = 0;
  std::string body;
  std::string headers;  // raw header block, lower-cased names as sent

  // A plain substring search in the whole block, so callers end the expected line with "\r\n" to
  // pin the end of the value. A bare "content-encoding:" tests for the name alone.
  bool HasHeader(std::string_view line) const { return headers.find(line) != std::string::npos; }
};

class OverTheWire : public ::testing::Test {
 protected:
  // Starts one server for the whole suite. Port 0 lets the system pick a free port, which Fetch
  // reads back through Port(); listening therefore comes before the serving thread starts.
  static void SetUpTestSuite() {
    auto router = std::make_shared<http::Router>();
    router->Use(*NewCompressMiddleware());
    auto h = StaticAssets();
    ASSERT_TRUE(h.has_value());
    router->Get("/health", [](http::Request&, http::Response& res) { res.Send(200, "text/plain; charset=utf-8", "OK"); });
    router->Any("/static/*", h->files);
    router->Get("/sw.js", h->service_worker);
    server_ = new http::Server(router, http::ServerOptions{.threads = 2});
    ASSERT_TRUE(server_->Listen(0).has_value());
    thread_ = new std::thread([] { (void)server_->Serve(); });
  }
  // The order matters: Shutdown makes Serve return, join waits for that, and only then may both
  // objects go. Destroying a thread that is still joinable would end the process.
  static void TearDownTestSuite() {
    server_->Shutdown(std::chrono::seconds(2));
    thread_->join();
    delete thread_;
    delete server_;
  }

  // accept: "" sends no Accept-Encoding; curl decodes the codings it is asked to accept.
  static Reply Fetch(const std::string& path, const std::string& accept = "",
                     const std::vector<std::string>& extra = {}, bool head = false) {
    Reply r;
    CURL* c = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The option is left unset for "" because libcurl takes an empty string as a request for every
    // coding it supports.
    if (!accept.empty()) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, accept.c_str());
    if (head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_slist* hl = nullptr;
    for (const auto& h : extra) hl = curl_slist_append(hl, h.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning fewer bytes than were offered would make curl abort the
    // transfer.
    auto sink = +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    };
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, sink);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    EXPECT_EQ(curl_easy_perform(c), CURLE_OK) << path;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    // curl does not copy the header list, so it is freed only after the transfer.
    curl_slist_free_all(hl);
    curl_easy_cleanup(c);
    // Values are lowered along with names, so expected header lines must be written wholly in
    // lower case. An ETag of lower-case hex digits is unchanged by this.
    for (auto& ch : r.headers) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return r;
  }

  // Takes the text between "etag: " (6 characters) and the next carriage return, quotes included;
  // "" means that the header is absent.
  static std::string ETag(const Reply& r) {
    size_t at = r.headers.find("etag: ");
    if (at == std::string::npos) return "";
    return r.headers.substr(at + 6, r.headers.find('\r', at) - at - 6);
  }

  static http::Server* server_;
  static std::thread* thread_;
};

http::Server* OverTheWire::server_ = nullptr;
std::thread* OverTheWire::thread_ = nullptr;

TEST_F(OverTheWire, StylesheetRevalidatesTo304WithoutBody) {
  Reply r = Fetch("/static/kamvoral.css");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, StaticTree().Find("kamvoral.css")->data);
  EXPECT_TRUE(r.HasHeader("cache-control: no-cache\r\n"));
  EXPECT_TRUE(r.HasHeader("vary: accept-encoding\r\n"));
  std::string etag = ETag(r);
  ASSERT_EQ(etag.size(), 18u);

  // The tag came from an uncompressed answer, yet it must still match when the browser now asks
  // for br.
  Reply again = Fetch("/static/kamvoral.css", "br", {"If-None-Match: " + etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_TRUE(again.HasHeader("cache-control: no-cache\r\n"));

  Reply missing = Fetch("/static/no-such-file.css");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_TRUE(missing.HasHeader("cache-control: no-cache\r\n"));
}

TEST_F(OverTheWire, ServiceWorkerAtTheRootHasNoETag) {
  Reply sw = Fetch("/sw.js");
  EXPECT_EQ(sw.status, 200);
  EXPECT_TRUE(sw.HasHeader("service-worker-allowed: /\r\n"));
  EXPECT_TRUE(sw.HasHeader("content-type: application/javascript\r\n"));
  EXPECT_EQ(ETag(sw), "");
  EXPECT_EQ(sw.body, Fetch("/static/sw.js").body);
}

// Two checks work together: the header proves that the coding was applied, and the equal body
// proves that it decodes without loss. The font and the short health answer stay uncoded but still
// carry Vary.
TEST_F(OverTheWire, EveryCodingDecodesToTheSameBytes) {
  const std::string plain(StaticTree().Find("kamvoral.css")->data);
  for (std::string coding : {"br", "zstd", "gzip", "deflate"}) {
    Reply r = Fetch("/static/kamvoral.css", coding);
    EXPECT_TRUE(r.HasHeader("content-encoding: " + coding + "\r\n")) << coding;
    EXPECT_TRUE(r.HasHeader("vary: accept-encoding\r\n")) << coding;
    EXPECT_EQ(r.body, plain) << coding;
  }
  for (std::string path : {"/static/fonts/inter-latin-wght-normal.woff2", "/health"}) {
    Reply r = Fetch(path, "br, gzip");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_FALSE(r.HasHeader("content-encoding:")) << path;
    EXPECT_TRUE(r.HasHeader("vary: accept-encoding\r\n")) << path;
  }
}

// Both ends of a range are inclusive, so 0-8 is nine bytes, the blank after "@charset" among them.
// With gzip accepted, the same range is ignored and the whole file comes back.
TEST_F(OverTheWire, RangesOnlyWithoutACoding) {
  Reply part = Fetch("/static/kamvoral.css", "", {"Range: bytes=0-8"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "@charset ");
  Reply whole = Fetch("/static/kamvoral.css", "gzip", {"Range: bytes=0-8"});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, StaticTree().Find("kamvoral.css")->data);
}

TEST_F(OverTheWire, HeadCarriesTheLengthButNoBody) {
  Reply r = Fetch("/static/kamvoral.css", "", {}, true);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(r.HasHeader("content-length: " + std::to_string(StaticTree().Find("kamvoral.css")->data.size()) + "\r\n"));
}

}  // namespace
}  // namespace kamvoral::assets

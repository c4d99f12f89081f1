/*
 * Checks the static handlers without a server or router. The fixture builds a small tree and its
 * handlers, and Get passes a hand-made request straight to the file handler and returns the filled
 * response. The tests then go through validators, ranges, methods and missing paths. The last ones
 * leave the fixture and look at content types, at an empty tree and at the tree compiled into the
 * executable.
 */
#include "internal/assets/static.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::assets {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// 37 bytes of text and 300 of filler, 337 in all; the range cases count on this content. The tree
// keeps a view of this string, not a copy, so it must outlive every fixture.
const std::string kCss = std::string("/* tokens */\n:root{--accent:#1f4d3a}\n") + std::string(300, 'x');

class StaticFiles : public ::testing::Test {
 protected:
  // The files cover special cases: an empty one, one without an extension, and a binary one whose
  // view has an explicit length of 7, since the NUL after "wOF2" would otherwise cut it to 4
  // bytes.
  StaticFiles()
      : tree_(std::vector<File>{{"sw.js", "self.addEventListener('fetch', () => {});\n"},
                                {"kamvoral.css", kCss},
                                {"vendor/datastar.js", ""},
                                {"fonts/inter.woff2", std::string_view("wOF2\0\1\2", 7)},
                                {"fonts/noext", "plain words\n"}}) {
    auto h = StaticAssets(tree_);
    EXPECT_TRUE(h.has_value());
    handlers_ = *h;
  }

  // The path reaches the handler exactly as written, with no router or client to tidy up dot
  // segments or double slashes first.
  http::Response Get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {},
                     std::string method = "GET") {
    http::Request req;
    req.method = std::move(method);
    req.path = path;
    req.target = path;
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    http::Response res;
    handlers_.files(req, res);
    return res;
  }

  // Declared before handlers_ so that it is built first and destroyed last: the handlers need the
  // tree for as long as they live.
  Tree tree_;
  StaticHandlers handlers_;
};

TEST_F(StaticFiles, ETagIsTheHashPrefixOfEveryFile) {
  ETagTable table = StaticETags(tree_);
  EXPECT_EQ(table.size(), 5u);
  // SHA-256 of the empty file starts with e3b0c44298fc1c14.
  EXPECT_EQ(table.at("vendor/datastar.js"), "\"e3b0c44298fc1c14\"");
  for (const auto& [path, tag] : table) EXPECT_EQ(tag.size(), 18u) << path;
  // The handler must send the same tag that the table holds, even for a file without content.
  EXPECT_EQ(Get("/static/vendor/datastar.js").headers.Get("ETag"), "\"e3b0c44298fc1c14\"");
}

TEST_F(StaticFiles, ServesFileAndRevalidatesWithItsETag) {
  http::Response res = Get("/static/kamvoral.css");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, kCss);
  EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/css; charset=utf-8");
  std::string etag(res.headers.Get("ETag"));
  ASSERT_EQ(etag.size(), 18u);

  // If-None-Match compares weakly: the tag matches plain, with a W/ prefix, as one entry of a
  // list, or through "*".
  for (std::string inm : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
    http::Response again = Get("/static/kamvoral.css", {{"If-None-Match", inm}});
    EXPECT_EQ(again.status, 304) << inm;
    EXPECT_TRUE(again.body.empty());
    EXPECT_EQ(again.headers.Get("ETag"), etag);
    EXPECT_EQ(again.headers.Get("Cache-Control"), "no-cache");
    EXPECT_FALSE(again.headers.Has("Content-Type"));
  }
  EXPECT_EQ(Get("/static/kamvoral.css", {{"If-None-Match", "\"0000000000000000\""}}).status, 200);
  // If-Match works the other way round: a tag that does not match refuses the request with 412,
  // and a matching one lets it through.
  EXPECT_EQ(Get("/static/kamvoral.css", {{"If-Match", "\"0000000000000000\""}}).status, 412);
  EXPECT_EQ(Get("/static/kamvoral.css", {{"If-Match", etag}}).status, 200);
}

// Paths are looked up literally, never normalised: "/static/fonts/../kamvoral.css" is a 404
// although resolving it would name an existing file. Directories and paths outside the /static/
// prefix are missing files too.
TEST_F(StaticFiles, MissingFilesAnswer404AndStayUncached) {
  for (std::string path : {"/static/nope.css", "/static/", "/static/fonts", "/static/fonts/",
                           "/static/../sw.js", "/static/fonts/../kamvoral.css",
                           "/static//kamvoral.css", "/static/./sw.js", "/elsewhere/sw.js"}) {
    http::Response res = Get(path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found\n") << path;
    EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache") << path;
    EXPECT_FALSE(res.headers.Has("ETag")) << path;
  }
}

TEST_F(StaticFiles, ByteRanges) {
  // With 337 bytes the last valid position is 336. So "-5" gives 332-336, and "5-100000" is
  // clamped to 5-336.
  const std::string size = std::to_string(kCss.size());
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/" + size, kCss.substr(0, 10)},
      {"bytes=-5", 206, "bytes " + std::to_string(kCss.size() - 5) + "-" + std::to_string(kCss.size() - 1) + "/" + size,
       kCss.substr(kCss.size() - 5)},
      {"bytes=30-", 206, "bytes 30-" + std::to_string(kCss.size() - 1) + "/" + size, kCss.substr(30)},
      {"bytes=5-100000", 206, "bytes 5-" + std::to_string(kCss.size() - 1) + "/" + size, kCss.substr(5)},
      {"bytes=100000-", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {"bytes=9-3", 416, "bytes */" + size, "invalid range\n"},
      {"bytes=x-y", 416, "bytes */" + size, "invalid range\n"},
      {"lines=1-2", 200, "", kCss},                   // unknown unit: ignored
      {"bytes=0-,0-,0-", 200, "", kCss},              // more than the file: whole file
  };
  // A start past the end and a malformed range both give 416 but with different texts. Three times
  // "0-" would add up to 1011 bytes, more than the 337 of the file, so the whole file is sent
  // instead.
  for (const auto& c : cases) {
    http::Response res = Get("/static/kamvoral.css", {{"Range", c.range}});
    EXPECT_EQ(res.status, c.status) << c.range;
    EXPECT_EQ(res.headers.Get("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(res.body, c.body) << c.range;
    EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache");
  }
}

TEST_F(StaticFiles, MultipleRangesAndIfRange) {
  http::Response res = Get("/static/kamvoral.css", {{"Range", "bytes=0-1, 4-5"}});
  EXPECT_EQ(res.status, 206);
  EXPECT_THAT(std::string(res.headers.Get("Content-Type")), StartsWith("multipart/byteranges; boundary="));
  EXPECT_THAT(res.body, HasSubstr("Content-Range: bytes 0-1/" + std::to_string(kCss.size()) + "\r\n"
                                  "Content-Type: text/css; charset=utf-8\r\n\r\n/*\r\n"));
  EXPECT_THAT(res.body, HasSubstr("Content-Range: bytes 4-5/"));

  std::string etag(Get("/static/kamvoral.css").headers.Get("ETag"));
  // If-Range keeps the range only when the tag matches strongly. A stale tag, and also the right
  // tag marked weak, fall back to the whole file with 200; If-None-Match accepts that same weak
  // tag.
  EXPECT_EQ(Get("/static/kamvoral.css", {{"Range", "bytes=0-1"}, {"If-Range", etag}}).status, 206);
  EXPECT_EQ(Get("/static/kamvoral.css", {{"Range", "bytes=0-1"}, {"If-Range", "\"stale\""}}).status, 200);
  EXPECT_EQ(Get("/static/kamvoral.css", {{"Range", "bytes=0-1"}, {"If-Range", "W/" + etag}}).status, 200);
}

TEST_F(StaticFiles, OnlyReadingMethods) {
  EXPECT_EQ(Get("/static/kamvoral.css", {}, "HEAD").status, 200);
  http::Response res = Get("/static/kamvoral.css", {}, "POST");
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.headers.Get("Allow"), "GET, HEAD");
  EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache");
}

// The two handlers serve the same bytes with different headers. The one at the root adds
// Service-Worker-Allowed "/", which lets the worker control the whole origin, and sends no ETag;
// the one under /static/ does the reverse.
TEST_F(StaticFiles, ServiceWorkerAtTheRoot) {
  http::Request req;
  req.method = "GET";
  req.path = "/sw.js";
  http::Response sw;
  handlers_.service_worker(req, sw);
  EXPECT_EQ(sw.status, 200);
  EXPECT_EQ(sw.headers.Get("Content-Type"), "application/javascript");
  EXPECT_EQ(sw.headers.Get("Service-Worker-Allowed"), "/");
  EXPECT_EQ(sw.headers.Get("Cache-Control"), "no-cache");
  EXPECT_FALSE(sw.headers.Has("ETag"));

  http::Response file = Get("/static/sw.js");
  EXPECT_EQ(file.body, sw.body);
  EXPECT_TRUE(file.headers.Has("ETag"));
  EXPECT_FALSE(file.headers.Has("Service-Worker-Allowed"));
}

// Cases with empty data can be answered from the extension alone, whose case does not matter
// ("x.JS") and of which the last one counts ("m.js.map" is JSON). The three names without an
// extension are judged by their bytes, with leading blanks skipped before the doctype.
TEST(ContentType, FromExtensionElseFromBytes) {
  struct Case {
    const char* path;
    std::string data;
    const char* want;
  } cases[] = {
      {"a/b.css", "", "text/css; charset=utf-8"},
      {"x.JS", "", "text/javascript; charset=utf-8"},
      {"icons.svg", "", "image/svg+xml"},
      {"f.woff2", "", "font/woff2"},
      {"favicon.ico", "", "image/vnd.microsoft.icon"},
      {"m.js.map", "", "application/json"},
      {"offline.html", "", "text/html; charset=utf-8"},
      {"LICENSE", "MIT License\n", "text/plain; charset=utf-8"},
      {"page", "  <!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"blob", std::string("\x01\x02\x03", 3), "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeFor(c.path, c.data), c.want) << c.path;
}

TEST(StaticTree, EmptyTreeIsABuildFault) {
  static const Tree empty(std::vector<File>{});
  EXPECT_FALSE(StaticAssets(empty).has_value());
}

TEST(StaticTree, HoldsTheRepositoryFilesAndTheNpmFiles) {
  const Tree& tree = StaticTree();
  for (const char* path :
       {"kamvoral.css", "icons.svg", "sw.js", "offline.html", "favicon.svg", "favicon.ico",
        "vendor/echarts.esm.min.js", "fonts/inter-latin-wght-normal.woff2",
        "fonts/inter-latin-ext-wght-normal.woff2", "fonts/playfair-display-latin-wght-normal.woff2",
        "fonts/playfair-display-latin-wght-italic.woff2",
        "fonts/playfair-display-latin-ext-wght-normal.woff2",
        "fonts/playfair-display-latin-ext-wght-italic.woff2",
        "fonts/ibm-plex-mono-latin-400-normal.woff2", "fonts/ibm-plex-mono-latin-600-normal.woff2",
        "fonts/ibm-plex-mono-latin-ext-400-normal.woff2", "licenses/echarts-LICENSE.txt",
        "licenses/inter-LICENSE.txt"}) {
    const File* f = tree.Find(path);
    // An ASSERT, because the next line dereferences f.
    ASSERT_NE(f, nullptr) << path;
    EXPECT_FALSE(f->data.empty()) << path;
  }
  // The WOFF2 signature and the word "export" show that the font arrived as binary data and that
  // the chart library is the ES module build.
  EXPECT_THAT(std::string(tree.Find("fonts/inter-latin-wght-normal.woff2")->data.substr(0, 4)), "wOF2");
  EXPECT_THAT(std::string(tree.Find("vendor/echarts.esm.min.js")->data), HasSubstr("export"));
}

}  // namespace
}  // namespace kamvoral::assets

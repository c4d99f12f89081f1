/*
 * Tests the choice of a coding, the compression layer, the static files served through it and the
 * stream encoder, mostly by decoding what comes out and comparing it with the plain input. Whole
 * bodies go through the one-shot helpers Inflate and Decode, which give "<broken>" for input that
 * does not decode, so a bad body fails the comparison. The CompressLayer fixture runs a handler
 * behind a real middleware and hands back the response. The stream tests feed each batch to a
 * BodyDecoder as soon as it is written, because there the point is that a batch can be read before
 * the next one exists.
 */
#include "internal/assets/compress.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include "internal/assets/decode_testing.h"
#include "internal/assets/static.h"
#include "internal/http/stream.h"

namespace kamvoral::assets {
namespace {

// Window_bits also picks the container: 15 + 16 accepts only gzip, 15 only the zlib format. The
// loop runs while inflate reports Z_OK; a cut-off input makes no more progress and ends in
// Z_BUF_ERROR, so only a body with its trailer intact counts as decoded.
std::string Inflate(std::string_view in, int window_bits) {
  z_stream zs{};
  inflateInit2(&zs, window_bits);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<broken>";
}

std::string Decode(std::string_view coding, std::string_view in) {
  if (coding == "gzip") return Inflate(in, 15 + 16);
  if (coding == "deflate") return Inflate(in, 15);  // zlib format, header checked
  if (coding == "br") {
    // The one-shot decoder cannot grow its output, so a body of more than 4 MiB would come back as
    // "<broken>". n goes in as the capacity and comes out as the decoded size.
    std::string out(1 << 22, '\0');
    size_t n = out.size();
    if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
      return "<broken>";
    }
    out.resize(n);
    return out;
  }
  if (coding == "zstd") {
    // The buffer is sized from the frame header, so this works only for zstd frames that record
    // their content size.
    std::string out(ZSTD_getFrameContentSize(in.data(), in.size()), '\0');
    size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
    return ZSTD_isError(n) ? "<broken>" : out.substr(0, n);
  }
  return std::string(in);
}

// The cases to watch: "br;q=0, *" gives zstd because the star covers only the codings not named,
// and zstd is next in order; "gzip;q=0.5, deflate;q=0.8" shows the weight beating that order; an
// unreadable weight ("q=abc") counts as a refusal.
TEST(Negotiate, PicksTheBestAcceptedCoding) {
  struct Case {
    const char* header;
    Coding want;
  } cases[] = {
      {"", Coding::kIdentity},
      {"identity", Coding::kIdentity},
      {"gzip, deflate, br, zstd", Coding::kBrotli},
      {"gzip, deflate, br;q=0, zstd", Coding::kZstd},
      {"GZIP", Coding::kGzip},
      {"x-gzip", Coding::kGzip},
      {"deflate", Coding::kDeflate},
      {"gzip;q=0.5, deflate;q=0.8", Coding::kDeflate},
      {"*", Coding::kBrotli},
      {"*;q=0", Coding::kIdentity},
      {"br;q=0, *", Coding::kZstd},
      {"gzip;q=0", Coding::kIdentity},
      {"gzip;q=abc", Coding::kIdentity},
      {"compress, sdch", Coding::kIdentity},
  };
  for (const auto& c : cases) EXPECT_EQ(NegotiateCoding(c.header), c.want) << c.header;
}

TEST(Negotiate, EightMediaTypes) {
  for (const char* t : {"text/html; charset=utf-8", "text/css", "TEXT/PLAIN;charset=utf-8", "text/javascript",
                        "application/javascript", "application/json", "application/manifest+json",
                        "image/svg+xml"}) {
    EXPECT_TRUE(CompressibleType(t)) << t;
  }
  for (const char* t : {"text/event-stream", "font/woff2", "image/png", "application/xml", "text/csv", ""}) {
    EXPECT_FALSE(CompressibleType(t)) << t;
  }
}

class CompressLayer : public ::testing::Test {
 protected:
  CompressLayer() {
    auto m = NewCompressMiddleware();
    EXPECT_TRUE(m.has_value());
    mw_ = *m;
  }

  // Runs handler h through the layer for a request with the given Accept-Encoding.
  http::Response Run(std::string_view accept, const http::Handler& h, http::Request* seen = nullptr) {
    http::Request req;
    req.method = "GET";
    req.path = "/x";
    if (!accept.empty()) req.headers.Set("Accept-Encoding", accept);
    // Present in every request, so that a test can tell from the request seen afterwards whether
    // the layer removed it.
    req.headers.Set("Range", "bytes=0-10");
    http::Response res;
    mw_(req, res, h);
    // Copied after the call, so it shows the headers as the layer left them.
    if (seen) *seen = req;
    return res;
  }

  static http::Handler Body(std::string type, std::string body) {
    return [=](http::Request&, http::Response& res) { res.Send(200, type, body); };
  }

  http::Middleware mw_;
};

TEST_F(CompressLayer, EachCodingDecodesToTheSameBytes) {
  std::string css;
  for (int i = 0; i < 400; i++) css += ".btn--" + std::to_string(i) + "{color:var(--accent)}\n";
  for (const char* coding : {"br", "zstd", "gzip", "deflate"}) {
    http::Response res = Run(coding, Body("text/css; charset=utf-8", css));
    EXPECT_EQ(res.headers.Get("Content-Encoding"), coding);
    EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");
    // The 400 rules come to 12290 bytes, so each coded body has to stay below 3072.
    EXPECT_LT(res.body.size(), css.size() / 4) << coding;
    EXPECT_EQ(Decode(coding, res.body), css) << coding;
  }
}

TEST_F(CompressLayer, LeavesOthersAsTheyAre) {
  const std::string big(5000, 'a');
  struct Case {
    const char* name;
    http::Handler h;
  } cases[] = {
      {"199 bytes", Body("text/html; charset=utf-8", std::string(199, 'a'))},
      {"font", Body("font/woff2", big)},
      {"no type", Body("", big)},
      {"already coded", [&](http::Request&, http::Response& res) {
         res.Send(200, "text/plain", big);
         res.headers.Set("Content-Encoding", "gzip");
       }},
      {"partial", [&](http::Request&, http::Response& res) { res.Send(206, "text/plain", big); }},
  };
  for (const auto& c : cases) {
    http::Response res = Run("br, gzip", c.h);
    EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding") << c.name;
    // Only the first case has a body of 199 bytes; the others must come back equal to big, byte
    // for byte.
    EXPECT_TRUE(res.body.size() == 199 || res.body == big) << c.name;
    // That handler sets Content-Encoding itself, so the header is expected there; what matters is
    // that the body was not coded a second time.
    if (std::string_view(c.name) != "already coded") {
      EXPECT_FALSE(res.headers.Has("Content-Encoding")) << c.name;
    }
  }
  // The counterpart of the 199-byte case: 200 bytes is the smallest size that is compressed.
  EXPECT_EQ(Run("br", Body("text/html", std::string(200, 'a'))).headers.Get("Content-Encoding"), "br");
}

TEST_F(CompressLayer, RangeDroppedOnlyWhenACodingIsAccepted) {
  http::Request seen;
  // The body is a single byte, far too small to compress, so the Range header goes because of the
  // accepted coding and not because of what is done to the body. A handler that sees no Range
  // answers with the whole file, whereas a 206 would go out uncoded.
  Run("gzip", Body("text/plain", "x"), &seen);
  EXPECT_FALSE(seen.headers.Has("Range"));
  // With an empty accept value Run sends no Accept-Encoding header at all.
  http::Response res = Run("", Body("text/plain", std::string(500, 'a')), &seen);
  EXPECT_EQ(seen.headers.Get("Range"), "bytes=0-10");
  EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");
  EXPECT_FALSE(res.headers.Has("Content-Encoding"));
}

// The two-byte body is not compressed, yet Vary still has to be extended, and the handler's own
// value must survive in front.
TEST_F(CompressLayer, VaryJoinsAnExistingValue) {
  http::Response res = Run("br", [](http::Request&, http::Response& res) {
    res.headers.Set("Vary", "Cookie");
    res.Text(200, "ok");
  });
  EXPECT_EQ(res.headers.Get("Vary"), "Cookie, Accept-Encoding");
}

TEST_F(CompressLayer, EventStreamsPassUntouched) {
  struct Ticker : http::StreamHandler {};
  auto stream = std::make_shared<Ticker>();
  http::Response res = Run("br, zstd, gzip", [&](http::Request&, http::Response& res) {
    res.headers.Set("Content-Type", "text/event-stream");
    // Well above the 200-byte limit, so size cannot be what keeps the body as it is.
    res.body = std::string(1000, 'e');
    res.stream = stream;
  });
  EXPECT_EQ(res.stream, stream);
  EXPECT_FALSE(res.headers.Has("Content-Encoding"));
  EXPECT_EQ(res.body, std::string(1000, 'e'));
  EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");
}

TEST(CompressedStaticFiles, StylesheetThroughTheLayer) {
  auto files = StaticAssets();
  ASSERT_TRUE(files.has_value());
  auto mw = NewCompressMiddleware();
  ASSERT_TRUE(mw.has_value());
  // Sends one request through the layer to the real file handler; inm, when given, becomes the
  // If-None-Match header.
  auto get = [&](std::string path, std::string accept, std::string inm = "") {
    http::Request req;
    req.method = "GET";
    req.path = path;
    if (!accept.empty()) req.headers.Set("Accept-Encoding", accept);
    if (!inm.empty()) req.headers.Set("If-None-Match", inm);
    http::Response res;
    (*mw)(req, res, files->files);
    return res;
  };
  const std::string plain(StaticTree().Find("kamvoral.css")->data);
  const std::pair<const char*, Coding> codings[] = {
      {"br", Coding::kBrotli}, {"zstd", Coding::kZstd}, {"gzip", Coding::kGzip}, {"deflate", Coding::kDeflate}};
  for (const auto& [coding, c] : codings) {
    http::Response res = get("/static/kamvoral.css", coding);
    EXPECT_EQ(res.headers.Get("Content-Encoding"), coding);
    EXPECT_EQ(Decode(coding, res.body), plain) << coding;
    // The kept form is what compressing the file gives, and later answers are the same bytes.
    EXPECT_EQ(res.body, *Compress(c, plain)) << coding;
    // The second request for the same file and coding must match the first in body and in all
    // headers.
    http::Response later = get("/static/kamvoral.css", coding);
    EXPECT_EQ(later.body, res.body) << coding;
    EXPECT_EQ(later.headers.All(), res.headers.All()) << coding;
    // A strong tag: 16 hex digits and two quotes, with no W/ prefix.
    EXPECT_EQ(res.headers.Get("ETag").size(), 18u);
    // The tag of a compressed answer, sent back unchanged, must still match the file and give an
    // empty 304.
    http::Response again = get("/static/kamvoral.css", coding, std::string(res.headers.Get("ETag")));
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
  }
  // The client accepts br, but the font's media type is not one that is compressed.
  http::Response font = get("/static/fonts/inter-latin-wght-normal.woff2", "br, gzip");
  EXPECT_EQ(font.status, 200);
  EXPECT_FALSE(font.headers.Has("Content-Encoding"));
  EXPECT_EQ(font.headers.Get("Vary"), "Accept-Encoding");
}

}  // namespace
}  // namespace kamvoral::assets

namespace kamvoral::assets {
namespace {

TEST(StreamEncoder, CodingByServerPriority) {
  EXPECT_EQ(StreamCoding("gzip, deflate, br, zstd"), Coding::kBrotli);
  // A weight only decides whether a coding is allowed here: zstd wins at 0.1 over gzip at 1,
  // unlike in NegotiateCoding.
  EXPECT_EQ(StreamCoding("gzip;q=1, zstd;q=0.1"), Coding::kZstd);
  EXPECT_EQ(StreamCoding("br;q=0, deflate"), Coding::kDeflate);
  EXPECT_EQ(StreamCoding("identity"), Coding::kIdentity);
  EXPECT_EQ(StreamCoding(""), Coding::kIdentity);
  // Identity is no error: the result holds a value, and that value is a null pointer.
  auto none = StreamEncoder::New(Coding::kIdentity);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

// Batches like those of a live tab: main-content patches (the same one again, as every tab of a
// page sends it), small dialogs, text the static dictionary knows, a batch that starts with what
// the distance caches of a fresh encoder would guess, and one larger than every window.
std::vector<std::string> Batches() {
  std::string patch = "event: datastar-patch-elements\ndata: elements <main id=\"app\">";
  for (int i = 0; i < 400; i++) {
    patch += "<div class=\"kpi__value\">CHF " + std::to_string(i * 7919 % 100000) + "</div><span>information</span>";
  }
  patch += "</main>\n\n";
  std::string big;
  // The product is unsigned and wraps at 32 bits (i = 2 gives 1013904226), so the numbers vary
  // from one entry to the next while the words repeat, until the batch reaches 600 KiB.
  for (int i = 0; big.size() < (600u << 10); i++) big += std::to_string(i * 2654435761u) + " available compression ";
  return {patch,
          "event: datastar-patch-elements\ndata: selector body\ndata: mode prepend\ndata: elements <dialog></dialog>\n\n",
          patch,
          "abcdabcdabcdabcdxyzwxyzwxyzw international development environment " + patch,
          big,
          patch,
          "x"};
}

TEST(StreamEncoder, EveryBatchDecodesWhenItArrivesAndTheEndCloses) {
  for (Coding c : {Coding::kBrotli, Coding::kZstd, Coding::kGzip, Coding::kDeflate}) {
    // Two encoders get the same batches, so that their output can be compared batch by batch.
    auto one = StreamEncoder::New(c);
    auto two = StreamEncoder::New(c);
    ASSERT_TRUE(one && *one && two && *two) << CodingName(c);
    testing::BodyDecoder d1(c), d2(c);
    size_t plain = 0, wire = 0;
    for (const std::string& batch : Batches()) {
      auto a = (*one)->Write(batch);
      auto b = (*two)->Write(batch);
      ASSERT_TRUE(a && b) << CodingName(c);
      // Feed must return the whole batch from the bytes of this Write alone. Comparing inside
      // EXPECT_TRUE keeps a failure from printing a batch of several hundred kilobytes.
      EXPECT_TRUE(d1.Feed(*a) == batch) << CodingName(c) << " batch of " << batch.size();
      EXPECT_TRUE(d2.Feed(*b) == batch) << CodingName(c);
      EXPECT_EQ(*a, *b) << CodingName(c) << ": streams that sent the same send the same";
      plain += batch.size();
      wire += a->size();
    }
    // Taken over all batches together, since one as small as "x" cannot shrink to a quarter.
    EXPECT_LT(wire * 4, plain) << CodingName(c);
    // Finish may add framing but no plain bytes, and after it the decoder must have seen the end.
    EXPECT_EQ(d1.Feed((*one)->Finish()), "") << CodingName(c);
    EXPECT_TRUE(d1.ended()) << CodingName(c);
    EXPECT_FALSE(d1.failed()) << CodingName(c);
    // A stream that ends before its first batch is a whole empty body.
    auto empty = StreamEncoder::New(c);
    // No Write came first, so Finish has to produce everything the coding needs. For zstd the
    // decoder updates ended() only on non-empty input, so even there some bytes must come out.
    testing::BodyDecoder d3(c);
    EXPECT_EQ(d3.Feed((*empty)->Finish()), "") << CodingName(c);
    EXPECT_TRUE(d3.ended() && !d3.failed()) << CodingName(c);
  }
}

}  // namespace
}  // namespace kamvoral::assets

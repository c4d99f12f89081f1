/*
 * Runs the form parser over bodies made by hand and checks the parts it finds or the error it
 * returns. Form builds an in-memory request whose default boundary, XyZ, matches the delimiters
 * spelled out in the tests. The spill test gives the same bytes to two requests, one in memory and
 * one in a mapped file, and expects equal results with no copy of the part data.
 */
#include "internal/http/multipart.h"

#include <gtest/gtest.h>

namespace kamvoral::http {
namespace {

Request Form(std::string body, std::string type = "multipart/form-data; boundary=XyZ") {
  Request req;
  req.method = "POST";
  req.headers.Set("Content-Type", type);
  req.body = std::move(body);
  return req;
}

TEST(Multipart, FieldsAndFilesAsCurlSendsThem) {
  // The explicit length carries the string past its inner NUL; 16 is the 15 bytes written out plus
  // the literal's closing NUL.
  std::string file = std::string("\x89PNG\r\n\x1A\n\0\r\n--Xy", 16);  // bytes that almost delimit
  Request req = Form(
      "--XyZ\r\nContent-Disposition: form-data; name=\"tabId\"\r\n\r\nT1\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a;b.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" + file + "\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n"
      "--XyZ--\r\n");
  auto form = ParseMultipart(req);
  ASSERT_TRUE(form) << form.error().message;
  ASSERT_EQ(form->parts.size(), 3u);
  EXPECT_EQ(form->Value("tabId"), "T1");
  // A field sent empty is present with an empty value, not nullopt.
  EXPECT_EQ(form->Field("empty"), "");
  EXPECT_FALSE(form->Field("file")) << "a file part is no field";
  const FormPart* f = form->File("file");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(*f->filename, "a;b.png");
  EXPECT_EQ(f->content_type, "image/png");
  EXPECT_EQ(f->data, file);
  EXPECT_EQ(form->File("tabId"), nullptr);
}

TEST(Multipart, Refusals) {
  struct Case {
    const char* what;
    Request req;
    const char* error;
  } cases[] = {
      {"another type", Form("a=b", "application/x-www-form-urlencoded"), "not a multipart form"},
      {"no boundary", Form("--\r\n", "multipart/form-data"), "not a multipart form"},
      {"cut short", Form("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue"), "malformed multipart form"},
      {"no blank line", Form("--XyZ\r\nContent-Disposition: form-data\r\n--XyZ--"), "malformed multipart form"},
      {"no delimiter", Form("just text"), "malformed multipart form"},
  };
  for (Case& c : cases) {
    auto form = ParseMultipart(c.req);
    ASSERT_FALSE(form) << c.what;
    EXPECT_EQ(form.error().message, c.error) << c.what;
  }
}

TEST(HeaderParam, QuotedAndBare) {
  EXPECT_EQ(HeaderParam("multipart/form-data; boundary=abc", "boundary"), "abc");
  EXPECT_EQ(HeaderParam("multipart/form-data; BOUNDARY=\"a b;c\"", "boundary"), "a b;c");
  // An empty quoted filename yields an empty string, not nullopt, and that presence is what marks
  // a file part.
  EXPECT_EQ(HeaderParam("form-data; name=\"x\\\"y\"; filename=\"\"", "filename"), "");
  EXPECT_EQ(HeaderParam("form-data; name=\"x\\\"y\"; filename=\"\"", "name"), "x\"y");
  EXPECT_FALSE(HeaderParam("form-data; name=x", "filename"));
}

// A body spilled to its temporary file is gone through a window at a time: delimiters that fall
// across the edge of a window are found as in memory, and the parts are views into the body.
TEST(Multipart, ASpilledBodyReadsAsInMemoryAcrossItsWindows) {
  constexpr size_t kWindow = 1 << 20;
  for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{11}}) {
    const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n";
    // The separator after the file begins `cut` bytes before the edge of the first window.
    const std::string file(kWindow - head.size() - cut, 'f');
    // head and file add up to kWindow - cut bytes, so with cut 3 the separator starts at body
    // offset 1048573.
    const std::string body = head + file + "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"tabId\"\r\n\r\nT9" +
                             "\r\n--XyZ--\r\n";
    Request mem = Form(body);
    Request spilled = Form("");
    spilled.body_file = std::make_shared<BodyFile>();
    // Map has to follow Append and come before parsing: the parser takes the body's size from the
    // view, which is empty until then.
    ASSERT_TRUE(spilled.body_file->Append(body) && spilled.body_file->Map());
    auto a = ParseMultipart(mem);
    auto b = ParseMultipart(spilled);
    ASSERT_TRUE(a && b) << cut;
    ASSERT_EQ(b->parts.size(), 2u) << cut;
    EXPECT_EQ(b->File("file")->data.size(), file.size()) << cut;
    EXPECT_EQ(b->File("file")->data.data(), spilled.Body().data() + head.size()) << cut;
    EXPECT_EQ(b->Value("tabId"), "T9") << cut;
    EXPECT_EQ(a->File("file")->data, b->File("file")->data) << cut;
  }
  // Without its closing delimiter a spilled form is refused as one in memory is.
  Request cut_off = Form("");
  cut_off.body_file = std::make_shared<BodyFile>();
  // The body is 9 + 1048576 + 5 = 1048590 bytes. The search starts at offset 7 and its first read
  // comes back full, so a second one, of the last 7 bytes, is needed to find no separator.
  ASSERT_TRUE(cut_off.body_file->Append("--XyZ\r\n\r\n" + std::string(kWindow + 5, 'g')) && cut_off.body_file->Map());
  EXPECT_FALSE(ParseMultipart(cut_off));
}

}  // namespace
}  // namespace kamvoral::http

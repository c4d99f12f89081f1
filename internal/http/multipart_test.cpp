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
  EXPECT_EQ(HeaderParam("form-data; name=\"x\\\"y\"; filename=\"\"", "filename"), "");
  EXPECT_EQ(HeaderParam("form-data; name=\"x\\\"y\"; filename=\"\"", "name"), "x\"y");
  EXPECT_FALSE(HeaderParam("form-data; name=x", "filename"));
}

}  // namespace
}  // namespace kamvoral::http

// Serving the static tree under /static/ and the service worker at /sw.js.
//
// Every static answer, 404 included, carries Cache-Control "no-cache" so that browsers
// revalidate before each use; files carry a content-hash ETag, so revalidation normally ends in
// 304. Byte ranges and the conditional headers (If-None-Match, If-Match, If-Range) are honoured.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/assets/tree.h"
#include "internal/base/result.h"
#include "internal/http/message.h"

namespace kamvoral::assets {

// Tree path -> ETag: a double quote, the first 16 lower-case hex digits of the SHA-256 of the
// file's bytes, a double quote (18 characters).
using ETagTable = std::map<std::string, std::string, std::less<>>;

// Hashes every file of the tree in lexical order of its path.
ETagTable StaticETags(const Tree& tree);

struct StaticHandlers {
  http::Handler files;           // mount for every method at /static/*
  http::Handler service_worker;  // mount for GET at /sw.js
};

// Builds the ETag table of the compiled-in tree and the two handlers. Fails only when the tree
// holds no files at all, which is a build fault.
Result<StaticHandlers> StaticAssets();
// The same over another tree, which must outlive the handlers (tests use small trees).
Result<StaticHandlers> StaticAssets(const Tree& tree);

// Content type of a file: from its extension, else sniffed from its first bytes.
std::string ContentTypeFor(std::string_view path, std::string_view data);

// Answers a GET or HEAD for one file's bytes: preconditions against etag (may be empty), byte
// ranges (single and multiple), else the whole file with Accept-Ranges "bytes".
void ServeContent(const http::Request& req, http::Response& res, std::string_view data,
                  std::string_view content_type, std::string_view etag);

}  // namespace kamvoral::assets

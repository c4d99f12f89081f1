// The outer layers of the chain: request log, panic recovery, real client address.
#pragma once

#include <memory>

#include "internal/db/db.h"
#include "internal/http/message.h"

namespace kamvoral::router {

// One line per request: method, URL, protocol, client address, status, size and duration.
void RequestLog(http::Request& req, http::Response& res, const http::Handler& next);

// A failure thrown by any later layer or handler is logged and answered with 500.
void Recoverer(http::Request& req, http::Response& res, const http::Handler& next);

// True-Client-IP, X-Real-IP or the first X-Forwarded-For entry replaces the client address.
void RealIP(http::Request& req, http::Response& res, const http::Handler& next);

// Asks the database file once, as the request begins, whether another process changed it: the
// rows the layers keep in memory (db::Cached) then need no further question for this request.
http::Middleware CheckForChanges(std::shared_ptr<db::DB> db);

}  // namespace kamvoral::router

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

// Opens one read transaction for the layers that follow, up to EndRequestReads; it also ends
// when the request leaves this layer (a layer that answered by itself, or a failure).
http::Middleware BeginRequestReads(std::shared_ptr<db::DB> db);
// Ends the read transaction of BeginRequestReads before the route's handler runs.
void EndRequestReads(http::Request& req, http::Response& res, const http::Handler& next);

}  // namespace kamvoral::router

// The outer layers of the chain: request log, panic recovery, the host check, the framing
// headers, real client address.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/db.h"
#include "internal/http/message.h"

namespace kamvoral::router {

// One line per request: method, URL, protocol, client address, status, size and duration. The
// URL shows "[redacted]" for the value of every query field a route reads as a password.
void RequestLog(http::Request& req, http::Response& res, const http::Handler& next);

// A failure thrown by any later layer or handler is logged and answered with 500.
void Recoverer(http::Request& req, http::Response& res, const http::Handler& next);

// Host names this server answers for, besides localhost and IP literals: the machine's own name
// as given, its first label, and that label under .local ("Box.lan" gives box.lan, box and
// box.local). An empty name gives none.
std::vector<std::string> MachineNames(std::string_view host_name);

// The host of a URL, lower-cased, without port or user ("" when the text names none):
// "https://Autos.Example.org:8443/x" gives autos.example.org.
std::string URLHost(std::string_view url);

// Whether the value of a Host header names this server: localhost or a name under .localhost,
// an IPv4 literal or an IPv6 literal in brackets (any port), one of the machine's names, or
// public_host (the host of the public address, when one is set). Letter case does not count.
bool HostAllowed(std::string_view host_header, const std::vector<std::string>& machine_names,
                 std::string_view public_host);

// Refuses with 421 every request whose Host names none of this server's addresses, before any
// handler runs: a page on another site whose name resolves to this machine (DNS rebinding)
// must not reach it. A request with two Host fields, or a Host holding "/", "#", "\", "?" or
// "@", is refused with 400. The public address is read from the settings of the default profile only
// for a Host that no other rule admits; db may be null (then there is none).
http::Middleware HostCheck(std::shared_ptr<db::DB> db, std::vector<std::string> machine_names);

// Every HTML answer forbids being framed by another site (Content-Security-Policy
// frame-ancestors 'self', X-Frame-Options SAMEORIGIN), so no foreign page can overlay its
// buttons.
void NoFraming(http::Request& req, http::Response& res, const http::Handler& next);

// True-Client-IP, X-Real-IP or the first X-Forwarded-For entry replaces the client address.
void RealIP(http::Request& req, http::Response& res, const http::Handler& next);

// Asks the database file once, as the request begins, whether another process changed it: the
// rows the layers keep in memory (db::Cached) then need no further question for this request.
http::Middleware CheckForChanges(std::shared_ptr<db::DB> db);

}  // namespace kamvoral::router

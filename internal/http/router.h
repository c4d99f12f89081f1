// Request router: method + path patterns with parameters ("/fahrzeug/{id}"), groups under a
// prefix and a trailing wildcard ("/static/*"), middleware, and most-specific matching: a literal
// segment beats a parameter, which beats a wildcard. No match answers 404 "404 page not found";
// a known path with another method answers 405.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/message.h"

namespace kamvoral::http {

// The body a route accepts at most; larger bodies are answered 413 before the handler runs.
inline constexpr uint64_t kDefaultBodyLimit = 10ull << 20;

struct RouteOptions {
  uint64_t max_body = kDefaultBodyLimit;
  // The plain-text answer (with status 413) to a body above max_body.
  std::string_view too_large = "request body too large";
  // A body above this many bytes is read into a temporary file (Request::body_file) rather than
  // memory; 0 keeps every body in memory.
  uint64_t memory_budget = 0;
  // A check that needs only the path, the headers and the request's context (what the
  // middleware layers put there): it runs, inside the whole middleware chain, once the head of a
  // request with a body has arrived and before the body is read. When it answers (a refusal),
  // that is the answer: the body is never read or stored, and the route's handler does not run.
  // When it leaves the response alone, the body is read and the handler runs as usual.
  Handler before_body;
  // The handler does heavy work (decoding images, reading PDF pages, summing up a page of many
  // records): it runs on the server's work threads, and the connection's I/O thread serves
  // other connections meanwhile. (The handler of a large body, 16 KiB or more, and of every
  // request that may write, any method but GET and HEAD, runs there whatever its route.) An
  // event stream that it answers runs on the I/O thread as ever.
  bool offload = false;
  // For an offloaded GET route: an answer from what is kept (a page built before) that needs no
  // database and no build. It runs on the I/O thread, inside the whole middleware chain, before
  // the request would go to the work threads; when it answers, that is the answer, and when it
  // leaves the response alone, the handler runs as usual.
  Handler from_kept;
};

class Router {
 public:
  Router();

  // Adds a layer; layers run in the order they are added, outermost first, around every route
  // (including the 404 and 405 answers).
  void Use(Middleware m);

  void Handle(std::string_view method, std::string_view pattern, Handler h, RouteOptions opts = {});
  void Get(std::string_view pattern, Handler h, RouteOptions o = {}) { Handle("GET", pattern, std::move(h), o); }
  void Post(std::string_view pattern, Handler h, RouteOptions o = {}) { Handle("POST", pattern, std::move(h), o); }
  void Put(std::string_view pattern, Handler h, RouteOptions o = {}) { Handle("PUT", pattern, std::move(h), o); }
  void Patch(std::string_view pattern, Handler h, RouteOptions o = {}) { Handle("PATCH", pattern, std::move(h), o); }
  void Delete(std::string_view pattern, Handler h, RouteOptions o = {}) { Handle("DELETE", pattern, std::move(h), o); }
  // Any method.
  void Any(std::string_view pattern, Handler h, RouteOptions o = {}) { Handle("*", pattern, std::move(h), o); }

  // Routes registered inside fn get the prefix; patterns "" and "/" stand for the prefix itself.
  void Group(std::string_view prefix, const std::function<void(Router&)>& fn);

  // Serves one request through the middleware chain and the matching route.
  void Serve(Request& req, Response& res) const;
  // The body limit of the route a request would reach (called once its head has arrived).
  uint64_t BodyLimit(const Request& req) const;
  // The text of the 413 answer of that route.
  std::string_view TooLargeText(const Request& req) const;
  // The memory budget of the body of that route (0: all in memory).
  uint64_t MemoryBudget(const Request& req) const;
  // Before the body of a request is read: serves it through the middleware chain with its
  // route's before_body check in place of the handler (Request::head_only is set meanwhile).
  // Returns true when the request was answered so; false, without running anything, when the
  // route has no such check.
  bool ServeHead(Request& req, Response& res) const;
  // Serves a request through the middleware chain with its route's from_kept answer in place of
  // the handler (Request::head_only and kept_only are set meanwhile). Returns true when that
  // answered; false, without running anything, when the route has no such answer.
  bool ServeKept(Request& req, Response& res) const;
  // Whether that route runs off the I/O threads.
  bool Offloaded(const Request& req) const;

 private:
  struct Route;
  struct Match;
  struct Shared;
  Router(std::shared_ptr<Shared> shared, std::string prefix);
  bool ServeFirst(Request& req, Response& res, bool kept) const;
  static const Route* Find(const Shared& shared, const Request& req,
                           std::map<std::string, std::string, std::less<>>* params, bool* path_known);

  std::shared_ptr<Shared> shared_;
  std::string prefix_;
};

}  // namespace kamvoral::http

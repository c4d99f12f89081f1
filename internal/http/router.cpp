/*
 * Keeps a flat list of method and pattern routes and sends each request through one chain of
 * middleware to the route that fits it. A router and the groups made from it share that list and
 * the layers, and differ only in their prefix. Find does the choosing for Serve and for the
 * questions asked before it, such as the body limit, which need just the method and path. Routes
 * and layers must be registered before the first Serve, because that call fixes the chain and the
 * list is read without a lock.
 */
#include "internal/http/router.h"

#include <algorithm>
#include <mutex>

#include "internal/base/memory.h"
#include "internal/base/strings.h"

namespace kamvoral::http {

namespace {
// The values are the precedence: MoreSpecific compares them with <, so the lower kind wins.
enum class SegKind { Literal = 0, Param = 1, Wildcard = 2 };

struct Segment {
  SegKind kind;
  std::string text;  // literal text or parameter name
};

// Texts are copied because Handle passes a temporary string. "/" gives no segments, while
// "/api/profiles/" gives api, profiles and an empty literal.
std::vector<Segment> ParsePattern(std::string_view pattern) {
  std::vector<Segment> segs;
  if (pattern.empty() || pattern == "/") return segs;
  if (pattern.front() == '/') pattern.remove_prefix(1);
  bool trailing_slash = !pattern.empty() && pattern.back() == '/';
  if (trailing_slash) pattern.remove_suffix(1);
  for (std::string_view s : str::Split(pattern, '/')) {
    if (s == "*") {
      segs.push_back({SegKind::Wildcard, "*"});
    } else if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
      segs.push_back({SegKind::Param, std::string(s.substr(1, s.size() - 2))});
    } else {
      segs.push_back({SegKind::Literal, std::string(s)});
    }
  }
  // A trailing slash is a distinct, empty last segment ("/api/profiles/").
  if (trailing_slash) segs.push_back({SegKind::Literal, ""});
  return segs;
}

// The parts are views into path, which must outlive them. The empty part after a last slash is
// kept, to meet the empty literal that ParsePattern adds.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path == "/") return out;
  if (path.front() == '/') path.remove_prefix(1);
  return str::Split(path, '/');
}

// With the prefix "/api/profiles", "" gives "/api/profiles", "/" gives "/api/profiles/" and "{id}"
// gives "/api/profiles/{id}". Two empty strings give "/".
std::string JoinPattern(std::string_view prefix, std::string_view pattern) {
  std::string p(prefix);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (pattern.empty()) return p.empty() ? "/" : p;
  if (pattern == "/") return p + "/";
  if (pattern.front() != '/') p += '/';
  p += pattern;
  return p;
}

// For layers A and B the result calls A, whose next is B, whose next is last; a layer that does
// not call next ends the request there. Each closure copies its layer, so the chain does not
// depend on the vector.
Handler Chain(const std::vector<Middleware>& mws, size_t i, const Handler& last) {
  if (i == mws.size()) return last;
  Handler next = Chain(mws, i + 1, last);
  const Middleware& m = mws[i];
  return [m, next](Request& req, Response& res) { m(req, res, next); };
}
}  // namespace

struct Router::Route {
  std::string method;
  std::vector<Segment> segs;
  Handler handler;
  RouteOptions opts;
};

// Held jointly by the root router and its groups, so routes outlive the short-lived Router that a
// group registers them through.
struct Router::Shared {
  std::vector<Middleware> middleware;
  std::vector<Route> routes;
  // Built on first Serve: the full chain around dispatch. Routes are all registered by then.
  mutable std::once_flag once;
  mutable Handler chain;
};

Router::Router() : shared_(std::make_shared<Shared>()) {}
Router::Router(std::shared_ptr<Shared> shared, std::string prefix)
    : shared_(std::move(shared)), prefix_(std::move(prefix)) {}

// A layer added inside a group wraps every route, not just that group's. One added after the first
// Serve never runs, since the chain is already built.
void Router::Use(Middleware m) { shared_->middleware.push_back(std::move(m)); }

void Router::Handle(std::string_view method, std::string_view pattern, Handler h, RouteOptions opts) {
  shared_->routes.push_back(Route{std::string(method), ParsePattern(JoinPattern(prefix_, pattern)),
                                  std::move(h), opts});
}

void Router::Group(std::string_view prefix, const std::function<void(Router&)>& fn) {
  Router sub(shared_, JoinPattern(prefix_, prefix));
  fn(sub);
}

namespace {
// Matches path segments against a pattern; fills params. Returns false when it does not fit.
bool MatchSegments(const std::vector<Segment>& segs, const std::vector<std::string_view>& parts,
                   std::map<std::string, std::string, std::less<>>* params) {
  size_t i = 0;
  for (; i < segs.size(); i++) {
    const Segment& s = segs[i];
    if (s.kind == SegKind::Wildcard) {
      if (params) {
        std::string rest;
        for (size_t j = i; j < parts.size(); j++) {
          if (j > i) rest += '/';
          rest += parts[j];
        }
        (*params)["*"] = rest;
      }
      return true;
    }
    if (i >= parts.size()) return false;
    if (s.kind == SegKind::Literal) {
      if (parts[i] != s.text) return false;
    } else {
      // A parameter needs a value: "/fahrzeug/" does not fit "/fahrzeug/{id}".
      if (parts[i].empty()) return false;
      if (params) (*params)[s.text] = std::string(parts[i]);
    }
  }
  return i == parts.size();
}

// True when a is more specific than b: compared segment by segment, literal < param < wildcard.
bool MoreSpecific(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    if (a[i].kind != b[i].kind) return a[i].kind < b[i].kind;
  }
  return a.size() > b.size();
}

bool MethodFits(std::string_view route, std::string_view req) {
  return route == "*" || route == req || (req == "HEAD" && route == "GET");
}
}  // namespace

const Router::Route* Router::Find(const Shared& shared, const Request& req,
                                  std::map<std::string, std::string, std::less<>>* params,
                                  bool* path_known) {
  auto parts = SplitPath(req.path);
  const Route* best = nullptr;
  *path_known = false;
  for (const Route& r : shared.routes) {
    if (!MatchSegments(r.segs, parts, nullptr)) continue;
    *path_known = true;
    // Checked after path_known is set, so a path whose routes all decline the method gives null
    // with path_known true: 405, not 404. A more specific route with the wrong method also leaves
    // room for a wildcard that takes it.
    if (!MethodFits(r.method, req.method)) continue;
    // An exact method match beats HEAD-served-by-GET or a catch-all method at equal specificity.
    if (!best || MoreSpecific(r.segs, best->segs) ||
        (!MoreSpecific(best->segs, r.segs) && r.method == req.method && best->method != req.method)) {
      best = &r;
    }
  }
  // Parameters are filled in a second match, for the winner alone; filling them in the loop would
  // leave values from losing or half-matched routes.
  if (best && params) MatchSegments(best->segs, parts, params);
  return best;
}

uint64_t Router::BodyLimit(const Request& req) const {
  bool known = false;
  const Route* r = Find(*shared_, req, nullptr, &known);
  return r ? r->opts.max_body : kDefaultBodyLimit;
}

uint64_t Router::MemoryBudget(const Request& req) const {
  bool known = false;
  const Route* r = Find(*shared_, req, nullptr, &known);
  return r ? r->opts.memory_budget : 0;
}

bool Router::Offloaded(const Request& req) const {
  bool known = false;
  const Route* r = Find(*shared_, req, nullptr, &known);
  return r && r->opts.offload;
}

std::string_view Router::TooLargeText(const Request& req) const {
  bool known = false;
  const Route* r = Find(*shared_, req, nullptr, &known);
  // The view of the default outlives the temporary RouteOptions because it points at a string
  // literal. A route's own text is not copied either, so it must live as long as the router.
  return r ? r->opts.too_large : RouteOptions{}.too_large;
}

bool Router::ServeHead(Request& req, Response& res) const { return ServeFirst(req, res, false); }

bool Router::ServeKept(Request& req, Response& res) const { return ServeFirst(req, res, true); }

bool Router::ServeFirst(Request& req, Response& res, bool kept) const {
  bool known = false;
  const Route* r = Find(*shared_, req, nullptr, &known);
  if (!r || !(kept ? r->opts.from_kept : r->opts.before_body)) return false;
  req.head_only = true;
  req.kept_only = kept;
  Serve(req, res);
  req.head_only = false;
  req.kept_only = false;
  // A layer may have answered instead of the check; that counts too. Otherwise the layers run
  // again in the full pass, so the headers they set here are dropped with the response.
  if (res.Answered()) return true;
  // Nothing answered: the request goes on as if this pass had not been.
  res = Response{};
  req.params.clear();
  return false;
}

void Router::Serve(Request& req, Response& res) const {
  std::call_once(shared_->once, [this] {
    // A plain pointer, because the chain is stored in Shared itself: a shared_ptr captured here
    // would form a cycle and never be freed.
    const Shared* shared = shared_.get();
    Handler dispatch = [shared](Request& rq, Response& rs) {
      bool known = false;
      const Route* r = Find(*shared, rq, &rq.params, &known);
      // An early pass must leave the response untouched when there is no check to run, so it
      // returns before the handler and the 404 and 405 answers.
      if (rq.head_only) {
        const Handler* first = r ? (rq.kept_only ? &r->opts.from_kept : &r->opts.before_body) : nullptr;
        if (first && *first) (*first)(rq, rs);
        return;
      }
      if (r) {
        r->handler(rq, rs);
        return;
      }
      if (known) {
        // "*" cannot appear in this list, since such a route would have taken the request.
        std::string allow;
        for (const Route& route : shared->routes) {
          if (!MatchSegments(route.segs, SplitPath(rq.path), nullptr)) continue;
          if (!allow.empty()) allow += ", ";
          allow += route.method;
        }
        rs.headers.Set("Allow", allow);
        rs.Text(405, "Method Not Allowed");
        rs.body.clear();
        return;
      }
      rs.Text(404, "404 page not found");
    };
    shared_->chain = Chain(shared_->middleware, 0, dispatch);
  });
  shared_->chain(req, res);
  // What a large body was made into (a parsed document, a table's rows) is gone now, and the body
  // goes with the request.
  if (req.body.size() >= memory::kWorthReturning) memory::LetGo(req.body.size());
}

}  // namespace kamvoral::http

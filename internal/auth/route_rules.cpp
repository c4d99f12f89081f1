/*
 * Sets the cookie for the chosen profile and offers two gates for route handlers. A gate that
 * returns false has already written the 403, so its caller must return at once.
 */
#include "internal/auth/route_rules.h"

#include "internal/auth/auth.h"

namespace kamvoral::auth {

namespace {
constexpr long long kProfileCookieMaxAge = 31536000;  // one year
}  // namespace

void SetProfileCookie(http::Response& res, std::string_view id) {
  http::CookieSpec c;
  c.name = "profile_id";
  c.value = std::string(id);
  c.max_age = kProfileCookieMaxAge;
  res.SetCookie(c);
}

bool OwnProfile(const http::Request& req, http::Response& res) {
  const model::Profile* p = ProfileFromCtx(req.ctx);
  // A request with no profile in its context is refused like one served for another profile.
  if (p == nullptr || p->ID != req.Param("id")) {
    res.Text(403, "forbidden");
    return false;
  }
  return true;
}

bool DemoGuard(bool demo, http::Response& res) {
  if (!demo) return true;
  res.Text(403, "disabled in public demo mode");
  return false;
}

}  // namespace kamvoral::auth

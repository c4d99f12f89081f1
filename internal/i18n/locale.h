// Choosing the language of a request: the profile's `locale` setting first, then the browser's
// Accept-Language header, German when neither names a supported language. The chosen code is
// mirrored to the browser in the cookie kamvoral_locale, which the server itself never reads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/db/db.h"
#include "internal/http/message.h"
#include "internal/settings/snapshot.h"

namespace kamvoral::i18n {

inline constexpr std::string_view kLocaleCookie = "kamvoral_locale";
inline constexpr long long kLocaleCookieMaxAge = 31536000;  // one year in seconds

// The language code (de, fr, it, en) that an Accept-Language value asks for most: tags are tried
// by falling weight (ties in their order), each matched by its primary language (fr-CH gives fr);
// an empty or malformed header, or one naming none of the four, gives de.
std::string ParseAcceptLanguage(std::string_view header);

// The profile's `locale` setting (an empty profile id means "default"; a profile without its own
// value reads the one of "default") when it is exactly de, fr, it or en; otherwise the language
// of the Accept-Language header.
std::string ResolveLocale(const std::shared_ptr<db::DB>& db, std::string_view profile_id,
                          std::string_view accept_language);
std::string ResolveLocale(const settings::Snapshot& snapshot, std::string_view profile_id,
                          std::string_view accept_language);

// The Set-Cookie value that mirrors the locale: path "/", readable by scripts (no HttpOnly),
// SameSite Lax, expiring one calendar year after `now` and with Max-Age 31536000.
std::string LocaleCookie(std::string_view locale, std::chrono::system_clock::time_point now);

// Yields the active profile's id of a request, or "" without one.
using ProfileIDFn = std::function<std::string(const http::Request&)>;

// The locale layer: resolves the request's language, mirrors it into the cookie unless the
// request already carries exactly that value, and hands on a request whose context holds
// NewLocalizer(locale).
http::Middleware Middleware(std::shared_ptr<db::DB> db, ProfileIDFn profile_id);

}  // namespace kamvoral::i18n

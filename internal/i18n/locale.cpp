/*
 * Settles the language of a request and carries it both ways: into the request context as a
 * localizer and to the browser as a cookie. The middleware runs ResolveLocale on the current
 * settings snapshot, which takes a stored supported code or else hands the header to
 * ParseAcceptLanguage; where no snapshot can be had, it parses the header directly. The parser
 * works in stages, splitting and checking entries, sorting them by weight and matching primary
 * subtags. The middleware does all this before the next handler runs, since that handler reads the
 * localizer.
 */
#include "internal/i18n/locale.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/i18n/bundle.h"
#include "internal/i18n/localizer.h"
#include "internal/settings/settings.h"

namespace kamvoral::i18n {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A language tag as BCP 47 writes it: subtags of 1 to 8 letters or digits joined by hyphens,
// the first one letters only; or the wildcard.
bool ValidTag(std::string_view tag) {
  // The wildcard has to pass here, or its presence would void the whole header;
  // ParseAcceptLanguage skips it later.
  if (tag == "*") return true;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t end = tag.find('-', start);
    std::string_view sub = tag.substr(start, end == std::string_view::npos ? tag.npos : end - start);
    // A leading, trailing or doubled hyphen yields an empty subtag: "fr-" reads "fr", then "" at
    // the end, and fails.
    if (sub.empty() || sub.size() > 8) return false;
    for (char c : sub) {
      bool ok = first ? std::isalpha(static_cast<unsigned char>(c)) != 0
                      : std::isalnum(static_cast<unsigned char>(c)) != 0;
      if (!ok) return false;
    }
    if (end == std::string_view::npos) return true;
    first = false;
    start = end + 1;
  }
}

// A quality value: 0 to 1 with at most three decimals.
std::optional<double> ParseQuality(std::string_view q) {
  // Five characters hold a digit, the point and three decimals: "0.875" fits, "0.8755" does not.
  // The shape is checked by hand because from_chars alone would also take "-0.5" or "1e-1".
  if (q.empty() || q.size() > 5) return std::nullopt;
  if (q[0] != '0' && q[0] != '1') return std::nullopt;
  if (q.size() > 1) {
    if (q[1] != '.') return std::nullopt;
    for (char c : q.substr(2)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  double v = 0;
  auto [p, ec] = std::from_chars(q.data(), q.data() + q.size(), v);
  // The shape test lets "1.5" through, so the upper bound is tested on the number.
  if (ec != std::errc() || p != q.data() + q.size() || v > 1.0) return std::nullopt;
  return v;
}

struct Wanted {
  std::string tag;
  double q;
};

// The entries of an Accept-Language value, or nothing when it does not parse.
std::optional<std::vector<Wanted>> ParseEntries(std::string_view header) {
  std::vector<Wanted> out;
  std::size_t start = 0;
  // The last entry moves start to size + 1, which ends the loop; a trailing comma leaves start at
  // size and gives one more, empty entry that is skipped.
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    std::string_view entry =
        Trim(header.substr(start, comma == std::string_view::npos ? header.npos : comma - start));
    start = comma == std::string_view::npos ? header.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    std::size_t semi = entry.find(';');
    std::string_view tag = Trim(entry.substr(0, semi));
    double q = 1.0;
    // Everything after the first semicolon counts as one parameter, so "fr;q=1;x" hands "1;x" to
    // ParseQuality and voids the header.
    if (semi != std::string_view::npos) {
      std::string_view param = Trim(entry.substr(semi + 1));
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q')) return std::nullopt;
      param = Trim(param.substr(1));
      if (param.empty() || param[0] != '=') return std::nullopt;
      auto v = ParseQuality(Trim(param.substr(1)));
      if (!v) return std::nullopt;
      q = *v;
    }
    if (!ValidTag(tag)) return std::nullopt;
    out.push_back({std::string(tag), q});
  }
  return out;
}

bool Supported(std::string_view code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

}  // namespace

std::string ParseAcceptLanguage(std::string_view header) {
  if (Trim(header).empty()) return std::string(kDefaultLanguage);
  auto entries = ParseEntries(header);
  if (!entries || entries->empty()) return std::string(kDefaultLanguage);
  std::stable_sort(entries->begin(), entries->end(),
                   [](const Wanted& a, const Wanted& b) { return a.q > b.q; });
  for (const Wanted& w : *entries) {
    // Weight 0 means not wanted, and the wildcard names no language to match.
    if (w.q <= 0 || w.tag == "*") continue;
    std::string primary = w.tag.substr(0, w.tag.find('-'));
    // Supported compares exactly, so the case must go first: "EN-us" is cut to "EN" and matched as
    // "en".
    for (char& c : primary) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (Supported(primary)) return primary;
    if (primary == "gsw") return "de";  // Swiss German reads Standard German
  }
  return std::string(kDefaultLanguage);
}

std::string ResolveLocale(const settings::Snapshot& snapshot, std::string_view profile_id,
                          std::string_view accept_language) {
  auto stored = snapshot.Get(profile_id, "locale");
  // Exact comparison, no reduction to the primary subtag: a stored "fr-CH" falls through to the
  // header.
  if (stored && Supported(*stored)) return std::string(*stored);
  return ParseAcceptLanguage(accept_language);
}

std::string ResolveLocale(const std::shared_ptr<db::DB>& db, std::string_view profile_id,
                          std::string_view accept_language) {
  if (db) {
    if (auto snap = settings::SharedSnapshots(db)->Get()) return ResolveLocale(**snap, profile_id, accept_language);
  }
  return ParseAcceptLanguage(accept_language);
}

namespace {
std::string LocaleCookieAt(std::string_view locale, std::chrono::sys_seconds secs);
}  // namespace

std::string LocaleCookie(std::string_view locale, std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  // Most responses carry it: the text is kept per thread for the second it was made in.
  struct Made {
    std::chrono::sys_seconds at{};
    std::string locale;
    std::string text;
  };
  thread_local Made last;
  // The empty text marks a cache not filled yet; without that test a zero time and an empty locale
  // would match the initial values.
  if (!last.text.empty() && last.at == secs && last.locale == locale) return last.text;
  last.text = LocaleCookieAt(locale, secs);
  last.at = secs;
  last.locale = std::string(locale);
  return last.text;
}

namespace {
std::string LocaleCookieAt(std::string_view locale, std::chrono::sys_seconds secs) {
  // One calendar year later, as a calendar adds it: 29 February becomes 1 March.
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd(day);
  auto next = ymd + std::chrono::years(1);
  // 29 February 2028 plus a year is the invalid 29 February 2029; the last day of that month, the
  // 28th, plus one day gives 1 March.
  std::chrono::sys_days next_day =
      next.ok() ? std::chrono::sys_days(next)
                : std::chrono::sys_days(next.year() / next.month() / std::chrono::last) +
                      std::chrono::days(1);
  auto tod = std::chrono::hh_mm_ss<std::chrono::seconds>(secs - day);
  std::chrono::year_month_day exp_ymd(next_day);
  std::chrono::weekday wd(next_day);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The names come from the tables in English whatever the locale, as the cookie date format
  // requires. c_encoding counts from Sunday as 0, while months count from 1, hence the - 1.
  std::string date = fmt::format(
      "{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[wd.c_encoding()],
      static_cast<unsigned>(exp_ymd.day()), kMonths[static_cast<unsigned>(exp_ymd.month()) - 1],
      static_cast<int>(exp_ymd.year()), tod.hours().count(), tod.minutes().count(),
      tod.seconds().count());
  return fmt::format("{}={}; Path=/; Expires={}; Max-Age={}; SameSite=Lax", kLocaleCookie, locale,
                     date, kLocaleCookieMaxAge);
}
}  // namespace

http::Middleware Middleware(std::shared_ptr<db::DB> db, ProfileIDFn profile_id) {
  // The snapshot source is looked up once, when the layer is built; the current snapshot is
  // fetched anew for each request.
  std::shared_ptr<const settings::Snapshots> snapshots = db ? settings::SharedSnapshots(db) : nullptr;
  return [snapshots = std::move(snapshots), profile_id = std::move(profile_id)](
             http::Request& req, http::Response& res, const http::Handler& next) {
    std::string pid = profile_id ? profile_id(req) : std::string();
    std::string locale;
    auto snap = snapshots ? snapshots->Get() : Result<std::shared_ptr<const settings::Snapshot>>(nullptr);
    // Two tests: the Result may hold an error or, with no database, succeed with a null pointer.
    if (snap && *snap) {
      locale = ResolveLocale(**snap, pid, req.Header("Accept-Language"));
    } else {
      locale = ParseAcceptLanguage(req.Header("Accept-Language"));
    }
    auto current = req.Cookie(kLocaleCookie);
    if (!current || *current != locale) {
      res.headers.Add("Set-Cookie", LocaleCookie(locale, std::chrono::system_clock::now()));
    }
    WithLocalizer(req.ctx, NewLocalizer(locale));
    next(req, res);
  };
}

}  // namespace kamvoral::i18n

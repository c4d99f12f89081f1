/*
 * Answers which UTC offset applies at an instant and when a local day begins, from time-zone rules
 * held in memory. Current picks the zone from TZ and TZDIR, and Load obtains its rules from a TZif
 * file or a POSIX rule text. Both parsers end in a Rules: a span of UTC seconds, an initial offset
 * and a sorted list of changes, which Offset and Midnight search. Outside the span, or for a zone
 * that doesn't fit this form, the result is empty or null.
 */
#include "internal/model/zone.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>
#include <utility>

namespace kamvoral::model::zone {

namespace chr = std::chrono;

namespace {

constexpr std::int64_t kDay = 86'400;
// kMin and kMax mark a span without a start or an end.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Rules are spelled out year by year from here (the C library applies a POSIX rule from 1970
// on) up to the last year; other instants go to the C library.
constexpr int kFirstRuleYear = 1970;
constexpr int kLastRuleYear = 2201;

// Integer division in C++ rounds towards zero, which puts instants before 1970 on the wrong day.
// For a = -1 and b = 86400 the quotient is 0, and the correction makes it -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  return chr::sys_days(chr::year{y} / chr::month{m} / chr::day{d}).time_since_epoch().count();
}

int YearOf(std::int64_t utc) {
  return static_cast<int>(chr::year_month_day(chr::sys_days(chr::days(FloorDiv(utc, kDay)))).year());
}

// A POSIX TZ rule: standard offset, and optionally a daylight offset with the two days and
// local times of the changes.
struct POSIXRule {
  // The kind decides which members count: n for 'J' and 'D', the other three for 'M'. A rule text
  // without a time keeps the default of 02:00.
  struct When {
    char kind = 'M';  // 'J': day 1 … 365 without 29 February; 'D': day 0 … 365; 'M': m.w.d
    int n = 0, month = 0, week = 0, weekday = 0;
    std::int64_t time = 2 * 3600;  // local seconds after midnight
  };
  std::int32_t std_offset = 0;  // seconds east of UTC
  bool has_dst = false;
  std::int32_t dst_offset = 0;
  When start, end;

  // Day since the epoch of the change in the given year.
  static std::int64_t DayOf(const When& w, int year) {
    const bool leap = chr::year{year}.is_leap();
    const std::int64_t jan1 = DaysFromCivil(year, 1, 1);
    // 'J' days skip 29 February, so from day 60, which is 1 March, a leap year needs one day more.
    if (w.kind == 'J') return jan1 + w.n - 1 + ((leap && w.n >= 60) ? 1 : 0);
    if (w.kind == 'D') return jan1 + w.n;
    const std::int64_t first = DaysFromCivil(year, static_cast<unsigned>(w.month), 1);
    const int first_wd = static_cast<int>(chr::weekday(chr::sys_days(chr::days(first))).c_encoding());
    // Steps from the first of the month to the first matching weekday, then on by whole weeks.
    // Week 5 means the last one and can overshoot, hence the loop below. For M10.5.0 in 2024, 1
    // October is a Tuesday: 5 days on is Sunday the 6th, 28 more would be the 34th, and one step
    // back gives the 27th.
    std::int64_t day = first + (w.weekday - first_wd + 7) % 7 + static_cast<std::int64_t>(w.week - 1) * 7;
    const std::int64_t next_month = w.month == 12 ? DaysFromCivil(year + 1, 1, 1)
                                                  : DaysFromCivil(year, static_cast<unsigned>(w.month + 1), 1);
    while (day >= next_month) day -= 7;
    return day;
  }
};

// Reads the text once from left to right, with p_ as the only state. A helper that fails may leave
// p_ partway through, so Parse gives up at the first failure. The text is only viewed and must
// outlive the parser.
class POSIXParser {
 public:
  explicit POSIXParser(std::string_view s) : s_(s) {}

  std::optional<POSIXRule> Parse() {
    POSIXRule r;
    if (!Name()) return std::nullopt;
    auto std_off = Offset();
    if (!std_off) return std::nullopt;
    // POSIX counts west as positive, the rest of this code east. "CET-1" reads as -3600 and is
    // stored as +3600.
    r.std_offset = static_cast<std::int32_t>(-*std_off);
    if (AtEnd()) return r;
    if (!Name()) return std::nullopt;
    r.has_dst = true;
    // Daylight time without an offset of its own is one hour ahead of standard time.
    r.dst_offset = r.std_offset + 3600;
    if (!AtEnd() && Peek() != ',') {
      auto dst_off = Offset();
      if (!dst_off) return std::nullopt;
      r.dst_offset = static_cast<std::int32_t>(-*dst_off);
    }
    // A daylight name without its rule means the C library's built-in default; leave that to it.
    if (AtEnd() || Peek() != ',') return std::nullopt;
    ++p_;
    if (!When(r.start) || AtEnd() || Peek() != ',') return std::nullopt;
    ++p_;
    // Text left over after the second change makes the whole rule invalid.
    if (!When(r.end) || !AtEnd()) return std::nullopt;
    return r;
  }

 private:
  bool AtEnd() const { return p_ >= s_.size(); }
  char Peek() const { return s_[p_]; }
  bool IsDigit() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }

  // Skips a zone name without keeping it. Both forms need at least three characters; in the quoted
  // form the distance to '>' includes the '<', hence 4.
  bool Name() {
    if (!AtEnd() && Peek() == '<') {
      auto close = s_.find('>', p_);
      if (close == std::string_view::npos || close - p_ < 4) return false;
      p_ = close + 1;
      return true;
    }
    std::size_t start = p_;
    while (!AtEnd() && ((Peek() >= 'A' && Peek() <= 'Z') || (Peek() >= 'a' && Peek() <= 'z'))) ++p_;
    return p_ - start >= 3;
  }

  // Checking the limit after each digit keeps a long run of digits from overflowing v.
  std::optional<std::int64_t> Number(int max) {
    if (!IsDigit()) return std::nullopt;
    std::int64_t v = 0;
    while (IsDigit()) {
      v = v * 10 + (Peek() - '0');
      if (v > max) return std::nullopt;
      ++p_;
    }
    return v;
  }

  // [+-]hh[:mm[:ss]] in seconds; hours up to max_hours.
  std::optional<std::int64_t> Clock(int max_hours) {
    std::int64_t sign = 1;
    if (!AtEnd() && (Peek() == '+' || Peek() == '-')) {
      if (Peek() == '-') sign = -1;
      ++p_;
    }
    auto h = Number(max_hours);
    if (!h) return std::nullopt;
    std::int64_t secs = *h * 3600;
    // Minutes come first, then seconds; a missing colon ends the loop, so seconds can't appear
    // without minutes. "5:30" gives 18000 + 1800 = 19800.
    for (int unit : {60, 1}) {
      if (AtEnd() || Peek() != ':') break;
      ++p_;
      auto v = Number(59);
      if (!v) return std::nullopt;
      secs += *v * unit;
    }
    // The sign covers the whole value: "-3:30" is -12600, not -10800 + 1800.
    return sign * secs;
  }

  // Seconds west of UTC, as POSIX writes offsets.
  std::optional<std::int64_t> Offset() { return Clock(24); }

  bool When(POSIXRule::When& w) {
    if (AtEnd()) return false;
    if (Peek() == 'M') {
      ++p_;
      auto m = Number(12);
      if (!m || *m < 1 || AtEnd() || Peek() != '.') return false;
      ++p_;
      auto wk = Number(5);
      if (!wk || *wk < 1 || AtEnd() || Peek() != '.') return false;
      ++p_;
      auto d = Number(6);
      if (!d) return false;
      w.kind = 'M';
      w.month = static_cast<int>(*m);
      w.week = static_cast<int>(*wk);
      w.weekday = static_cast<int>(*d);
    } else if (Peek() == 'J') {
      ++p_;
      auto n = Number(365);
      if (!n || *n < 1) return false;
      w.kind = 'J';
      w.n = static_cast<int>(*n);
    } else {
      // A day number has no letter in front, so unexpected characters also arrive here and fail in
      // Number.
      auto n = Number(365);
      if (!n) return false;
      w.kind = 'D';
      w.n = static_cast<int>(*n);
    }
    if (!AtEnd() && Peek() == '/') {
      ++p_;
      // A change may fall outside its own day: "-1" is 23:00 on the day before, "25" is 01:00 on
      // the day after.
      auto t = Clock(167);
      if (!t) return false;
      w.time = *t;
    }
    return true;
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// Collects the bytes in an unsigned value and converts at the end, so that four bytes of 0xFF read
// as int32_t give -1. The cast to unsigned char stops a negative char from filling the upper bits.
// Reading past the end gives nullopt.
template <class T>
std::optional<T> ReadBE(const std::string& d, std::size_t pos) {
  if (pos + sizeof(T) > d.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = (v << 8) | static_cast<unsigned char>(d[pos + i]);
  return static_cast<T>(v);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

// Assembles a Rules from its parts. The changes must be sorted by time, because Offset and
// Midnight search them by bisection; nothing here checks that.
struct Builder {
  static Rules Make(std::int64_t from, std::int64_t to, std::int32_t initial, std::vector<Rules::Change> changes) {
    Rules r;
    r.from_ = from;
    r.to_ = to;
    r.initial_ = initial;
    r.changes_ = std::move(changes);
    return r;
  }

  // The changes of the rule in the years [first, last], in order.
  static std::vector<Rules::Change> Expand(const POSIXRule& rule, int first, int last) {
    std::vector<Rules::Change> out;
    for (int y = first; y <= last; ++y) {
      // The change to daylight time is given in standard time, the change back in daylight time.
      out.push_back({POSIXRule::DayOf(rule.start, y) * kDay + rule.start.time - rule.std_offset, rule.dst_offset});
      // For a zone at +1 and +2 hours with changes at 02:00 and 03:00 local time, both work out to
      // 01:00 UTC: 2 - 1 and 3 - 2.
      out.push_back({POSIXRule::DayOf(rule.end, y) * kDay + rule.end.time - rule.dst_offset, rule.std_offset});
    }
    // Where daylight time runs across the new year, the end comes before the start within a year,
    // and the pairs arrive out of order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return out;
  }
};

std::optional<Rules> Rules::FromPOSIX(const std::string& text) {
  auto rule = POSIXParser(text).Parse();
  if (!rule) return std::nullopt;
  if (!rule->has_dst) return Builder::Make(kMin, kMax, rule->std_offset, {});
  auto changes = Builder::Expand(*rule, kFirstRuleYear, kLastRuleYear);
  // Before the first change the rule makes no statement, and the last change only closes the span.
  // Both instants have to be read before pop_back removes the last one.
  const std::int64_t from = changes.front().at, to = changes.back().at;
  changes.pop_back();
  return Builder::Make(from, to, rule->std_offset, std::move(changes));
}

// Reads a compiled zone file. From version 2 on, the first block with its 32-bit times is stepped
// over and the second, with 64-bit times, is used, followed by the rule in the footer. Data that
// is cut short or inconsistent gives nullopt.
std::optional<Rules> Rules::FromTZif(const std::string& d) {
  auto header = [&d](std::size_t pos) -> std::optional<std::array<std::uint32_t, 6>> {
    if (pos + 44 > d.size() || d.compare(pos, 4, "TZif") != 0) return std::nullopt;
    std::array<std::uint32_t, 6> counts{};
    // The six counts fill bytes 20 to 43 of the header. The size check above covers them, so the
    // reads can be dereferenced.
    for (std::size_t i = 0; i < 6; ++i) counts[i] = *ReadBE<std::uint32_t>(d, pos + 20 + 4 * i);
    return counts;
  };
  auto v1 = header(0);
  if (!v1) return std::nullopt;
  const char version = d[4];
  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  auto block_size = [](const std::array<std::uint32_t, 6>& c, std::size_t time_size) {
    // Adds up times, type indices, 6-byte type records, names, leap seconds and two flag arrays.
    // Two transitions, two types and 8 name characters with 8-byte times make 16 + 2 + 12 + 8 = 38
    // bytes.
    return c[3] * time_size + c[3] + c[4] * 6 + c[5] + c[2] * (time_size + 4) + c[1] + c[0];
  };
  std::size_t pos = 44;
  std::size_t time_size = 4;
  std::array<std::uint32_t, 6> c = *v1;
  if (version >= '2') {
    pos += block_size(c, 4);
    auto v2 = header(pos);
    if (!v2) return std::nullopt;
    c = *v2;
    pos += 44;
    time_size = 8;
  }
  // Zones that count leap seconds are left to the C library.
  if (c[2] != 0 || c[4] == 0) return std::nullopt;
  // This one check covers the reads of times, indices and types below. The footer, if there is
  // one, begins at end.
  const std::size_t end = pos + block_size(c, time_size);
  if (end > d.size()) return std::nullopt;

  std::vector<std::int64_t> times(c[3]);
  for (std::size_t i = 0; i < c[3]; ++i) {
    times[i] = time_size == 8 ? *ReadBE<std::int64_t>(d, pos + 8 * i)
                              : static_cast<std::int64_t>(*ReadBE<std::int32_t>(d, pos + 4 * i));
  }
  const std::size_t idx_pos = pos + c[3] * time_size;
  const std::size_t type_pos = idx_pos + c[3];
  std::vector<std::int32_t> offsets(c[4]);
  // Only the offset, the first 4 of the 6 bytes, is used from a type record.
  for (std::size_t i = 0; i < c[4]; ++i) offsets[i] = *ReadBE<std::int32_t>(d, type_pos + 6 * i);

  std::vector<Change> changes;
  for (std::size_t i = 0; i < c[3]; ++i) {
    const auto type = static_cast<unsigned char>(d[idx_pos + i]);
    // The index comes from the file and would otherwise reach past offsets.
    if (type >= c[4]) return std::nullopt;
    // Times must rise strictly, or the bisection in Offset would give arbitrary results.
    if (i > 0 && times[i] <= times[i - 1]) return std::nullopt;
    changes.push_back({times[i], offsets[type]});
  }
  const std::int64_t from = changes.empty() ? kMin : changes.front().at;

  // The footer rule covers what follows the last transition.
  std::optional<POSIXRule> footer;
  if (version >= '2' && end < d.size() && d[end] == '\n') {
    auto close = d.find('\n', end + 1);
    // The rule stands between two newlines. An empty or unreadable one leaves footer unset, and
    // the zone is treated as having no rule.
    if (close != std::string::npos && close > end + 1) footer = POSIXParser(std::string_view(d).substr(end + 1, close - end - 1)).Parse();
  }
  if (!footer) {
    // Without a rule only the span of the transitions is known (a zone of one offset: always).
    if (changes.empty()) return Builder::Make(kMin, kMax, offsets[0], {});
    // The span ends at the last transition, since nothing tells how long its offset holds.
    const std::int64_t to = changes.back().at;
    return Builder::Make(from, to, offsets[0], std::move(changes));
  }
  if (!footer->has_dst) {
    // The last transition and the rule describe the same period. If their offsets differ, the file
    // contradicts itself and is rejected.
    if (changes.empty() || changes.back().offset != footer->std_offset) {
      // The rule's offset starts with the last transition (or is the only one).
      if (changes.empty()) return Builder::Make(kMin, kMax, footer->std_offset, {});
      return std::nullopt;
    }
    return Builder::Make(from, kMax, offsets[0], std::move(changes));
  }
  const std::int64_t last = changes.empty() ? kMin : changes.back().at;
  // Starting in the year of the last transition repeats changes the file already lists; the
  // comparison with last below drops them and keeps the list sorted.
  const int first_year = changes.empty() ? kFirstRuleYear : std::max(kFirstRuleYear, YearOf(last));
  auto more = Builder::Expand(*footer, first_year, kLastRuleYear);
  const std::int64_t to = more.back().at;
  more.pop_back();
  for (const Change& ch : more) {
    if (ch.at > last) changes.push_back(ch);
  }
  // Without transitions in the file, the span starts at the first change of the rule.
  const std::int64_t start = changes.empty() ? kMin : (from == kMin ? changes.front().at : from);
  return Builder::Make(start, to, offsets[0], std::move(changes));
}

// Finds the first change after utc and takes the offset of the one before it, so a change applies
// from its own second on. Before the first change the initial offset holds. The start of the span
// is included, its end is not.
std::optional<std::int32_t> Rules::Offset(std::int64_t utc) const {
  if (utc < from_ || utc >= to_) return std::nullopt;
  auto it = std::upper_bound(changes_.begin(), changes_.end(), utc, [](std::int64_t t, const Change& c) { return t < c.at; });
  return it == changes_.begin() ? initial_ : std::prev(it)->offset;
}

// Takes days since 1970 and returns the UTC second at which that local day begins. Each offset in
// force nearby proposes one instant, which counts only if that offset really applies then. At +1
// hour, day 0 begins at -3600.
std::optional<std::int64_t> Rules::Midnight(std::int64_t days) const {
  const std::int64_t local = days * kDay;
  // Offsets in effect within a day and a bit of the local midnight, read as UTC.
  const std::int64_t lo = local - 2 * kDay, hi = local + 2 * kDay;
  auto first = Offset(lo);
  // The whole window has to lie inside the span; otherwise a change nobody knows of could move the
  // midnight.
  if (!first || !Offset(hi)) return std::nullopt;
  // The first element is no real change: it carries the offset already in force at the start of
  // the window.
  std::vector<Change> near{{lo, *first}};
  auto it = std::upper_bound(changes_.begin(), changes_.end(), lo, [](std::int64_t t, const Change& c) { return t < c.at; });
  for (; it != changes_.end() && it->at <= hi; ++it) near.push_back(*it);
  // The earliest instant that reads 00:00 on that day.
  std::optional<std::int64_t> best;
  for (std::size_t i = 0; i < near.size(); ++i) {
    // When the clock goes back across midnight, 00:00 occurs twice and two offsets pass this test;
    // the earlier instant wins.
    const std::int64_t t = local - near[i].offset;
    const std::int64_t until = i + 1 < near.size() ? near[i + 1].at : hi;
    if (t >= near[i].at && t < until && (!best || t < *best)) best = t;
  }
  if (best) return best;
  // A clock change skips this midnight: the day begins with the change.
  for (std::size_t i = 1; i < near.size(); ++i) {
    // The second before the change still reads as the previous day, and the change itself lands at
    // or after midnight. If clocks jump from 00:00 to 01:00, the day begins at 01:00; a date
    // skipped entirely also gets the instant of the change.
    if (near[i].at + near[i].offset >= local && near[i].at - 1 + near[i - 1].offset < local) return near[i].at;
  }
  return std::nullopt;
}

namespace {

// An unset TZ and an empty one lead to different zones in Load, so set has to be part of the key
// and of its order.
struct Key {
  bool set = false;
  std::string tz;
  std::string dir;
  friend bool operator<(const Key& a, const Key& b) {
    return std::tie(a.set, a.tz, a.dir) < std::tie(b.set, b.tz, b.dir);
  }
};

std::unique_ptr<Rules> Load(const Key& k) {
  auto file = [](const std::string& path) -> std::unique_ptr<Rules> {
    auto data = ReadFile(path);
    if (!data) return nullptr;
    auto r = Rules::FromTZif(*data);
    return r ? std::make_unique<Rules>(std::move(*r)) : nullptr;
  };
  if (!k.set) return file("/etc/localtime");
  // "UTC0" is a complete rule of name and offset, so the result can be dereferenced.
  if (k.tz.empty()) return std::make_unique<Rules>(*Rules::FromPOSIX("UTC0"));
  // A leading colon restricts the value to a file. Without it the file is tried first and the text
  // is read as a POSIX rule only if there is none.
  std::string name = k.tz[0] == ':' ? k.tz.substr(1) : k.tz;
  if (name.empty()) return nullptr;
  const std::string path = name[0] == '/' ? name : (k.dir.empty() ? "/usr/share/zoneinfo" : k.dir) + "/" + name;
  // A file that can be read but not used ends in null here; its name is not tried as a rule.
  if (ReadFile(path)) return file(path);
  if (k.tz[0] == ':') return nullptr;
  auto r = Rules::FromPOSIX(name);
  return r ? std::make_unique<Rules>(std::move(*r)) : nullptr;
}

}  // namespace

// Gives the rules for the present environment, or null if they could not be loaded. Each thread
// remembers its last answer and takes the lock only when TZ or TZDIR has changed. Failures are
// cached too, and a zone file that changes on disk goes unnoticed until the process restarts.
const Rules* Current() {
  struct Seen {
    bool valid = false;
    Key key;
    const Rules* rules = nullptr;
  };
  thread_local Seen seen;
  const char* tz = std::getenv("TZ");
  const char* dir = std::getenv("TZDIR");
  const std::string_view tz_now = tz ? tz : "", dir_now = dir ? dir : "";
  // TZ unset and TZ empty both show as empty text, so set is compared separately.
  if (seen.valid && seen.key.set == (tz != nullptr) && seen.key.tz == tz_now && seen.key.dir == dir_now) {
    return seen.rules;
  }
  Key key{tz != nullptr, std::string(tz_now), std::string(dir_now)};
  // Rules once read stay for the life of the process, so the pointers handed out stay valid.
  static std::mutex mu;
  static std::map<Key, std::unique_ptr<Rules>> loaded;
  std::lock_guard l(mu);
  auto it = loaded.find(key);
  // Loading under the lock means a zone is read once, while other threads that need the map wait.
  if (it == loaded.end()) it = loaded.emplace(key, Load(key)).first;
  // The key may be moved only now, after the lookup and the insertion have used it.
  seen = Seen{true, std::move(key), it->second.get()};
  return seen.rules;
}

}  // namespace kamvoral::model::zone

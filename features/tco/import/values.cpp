/*
 * Turns single text cells into dates, entry categories, amounts and whole kilometres, or into an
 * error. Amounts and odometer readings first have their separators rewritten to plain decimal
 * notation and then share parseDecimal, which alone decides what counts as a number. The two
 * differ in how they read a lone comma or point, since an amount has decimals where an odometer
 * has thousands. Nothing is kept between calls.
 */
#include "features/tco/import/values.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/model/date.h"

namespace kamvoral::tco::import {

namespace {

// True for an empty text as well; parseDate passes slices of fixed length, so that case doesn't
// arise there.
bool Digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only, so Digits must be asked first. There is no overflow check; the longest
// slice passed is a year of four digits, at most 9999.
int Num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// 2024 and 2000 are leap years, 1900 is not, because a century counts only when it divides by 400.
bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it must already be known to lie in 1 … 12.
int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// One date form: where the year, month and day sit in a text of ten characters, and the
// separator at the two remaining places.
struct DateForm {
  size_t year, month, day;
  char sep;
};

// Looks on from the place of the last removal. The mark must not be empty: an empty text is found
// at every position and the loop would never end.
std::string RemoveAll(std::string s, std::string_view what) {
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
  return s;
}

// Works byte by byte, so chars must hold ASCII characters only; a multi-byte sign such as "€"
// needs RemoveAll.
std::string RemoveChars(std::string_view s, std::string_view chars) {
  std::string out;
  for (char c : s) {
    if (chars.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

std::string Replace(std::string s, char from, char to) {
  for (char& c : s) {
    if (c == from) c = to;
  }
  return s;
}

// With both separators present, the one that comes last is the decimal separator.
std::string ResolveBothSeparators(std::string s) {
  // "1.234,50" loses its point and becomes "1234.50". The caller must make sure that both signs
  // occur, because rfind gives the largest value for a missing one and would make it look last. A
  // repeated decimal separator survives as two points, which parseDecimal refuses.
  if (s.rfind(',') > s.rfind('.')) return Replace(RemoveChars(s, "."), ',', '.');
  return RemoveChars(s, ",");
}

bool Has(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

}  // namespace

Result<std::string> parseDate(std::string_view s) {
  static constexpr DateForm kForms[] = {
      {0, 5, 8, '-'},  // YYYY-MM-DD
      {6, 3, 0, '.'},  // DD.MM.YYYY
      {6, 0, 3, '/'},  // MM/DD/YYYY
      {0, 5, 8, '/'},  // YYYY/MM/DD
      {6, 3, 0, '-'},  // DD-MM-YYYY
  };
  // The text is not trimmed, so a trailing blank or a one-digit day fails here by its length.
  if (s.size() == 10) {
    for (const DateForm& f : kForms) {
      // The separators sit where neither the year nor the two-digit fields are.
      const bool year_first = f.year == 0;
      // Year first puts the separators at 4 and 7 (2024-03-04), year last at 2 and 5 (04.03.2024).
      const size_t sep1 = year_first ? 4 : 2, sep2 = year_first ? 7 : 5;
      if (s[sep1] != f.sep || s[sep2] != f.sep) continue;
      const std::string_view y = s.substr(f.year, 4), m = s.substr(f.month, 2), d = s.substr(f.day, 2);
      if (!Digits(y) || !Digits(m) || !Digits(d)) continue;
      const int year = Num(y), month = Num(m), day = Num(d);
      // The month is tested before DaysIn uses it as an index. "13/04/2024" ends here: it fits
      // only the month-first form, and no later form swaps day and month.
      if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) continue;
      if (year < model::kFirstEnteredYear || year > model::kLastEnteredYear) continue;
      return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
    }
  }
  return Fail("unrecognized date format");
}

Result<std::string> normalizeEntryType(std::string_view s) {
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"kauf", "buy"},           {"buy", "buy"},
      {"purchase", "buy"},       {"verkauf", "sell"},
      {"sell", "sell"},          {"sale", "sell"},
      {"werkstatt", "werkstatt"}, {"service", "werkstatt"},
      {"wartung", "werkstatt"},  {"reparatur", "werkstatt"},
      {"repair", "werkstatt"},   {"reifen", "tires"},
      {"tires", "tires"},        {"kauf reifen", "tires"},
      {"umbau", "upgrade"},      {"umbau/invest", "upgrade"},
      {"upgrade", "upgrade"},    {"invest", "upgrade"},
      {"investition", "upgrade"}, {"treibstoff", "fuel"},
      {"strom", "electricity"},  {"reinigung", "cleaning"},
      {"cleaning", "cleaning"},  {"parken", "parking_adhoc"},
      {"gebühr", "fee"},         {"gebuehr", "fee"},
      {"fee", "fee"},            {"übrige", "other"},
      {"uebrige", "other"},      {"sachanlage", "other"},
      {"asset", "other"},        {"other", "other"},
      {"sonstig", "other"},      {"sonstiges", "other"},
  };
  // The words in the table must be lower-case, as the input is folded before the comparison. Whole
  // words are compared, so "kauf reifen" is tires although "kauf" is buy.
  const std::string word = str::FoldLower(str::TrimSpace(s));
  for (const auto& [w, key] : kWords) {
    if (w == word) return std::string(key);
  }
  return Fail("unknown entry type");
}

Result<double> parseDecimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "-"
  // fail.
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return Fail(fmt::format("invalid number \"{}\"", s));
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return Fail(fmt::format("invalid number \"{}\"", s));
  }
  // Whatever the scan didn't consume makes the text invalid, such as a second point or a unit. The
  // scan is also what keeps out "inf" and "nan", which from_chars would accept.
  if (i != s.size()) return Fail(fmt::format("invalid number \"{}\"", s));

  // from_chars reads the C locale's notation and takes no plus sign.
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return Fail(fmt::format("number \"{}\" out of range", s));
  if (ec != std::errc() || end != body.data() + body.size()) {
    return Fail(fmt::format("invalid number \"{}\"", s));
  }
  return v;
}

Result<double> parseAmount(std::string_view raw) {
  std::string s(str::TrimSpace(raw));
  // The marks go before the separators are looked at, because the point in "Fr." would otherwise
  // count as one.
  for (std::string_view mark : {"CHF", "EUR", "€", "$", "Fr."}) s = RemoveAll(std::move(s), mark);
  s = std::string(str::TrimSpace(s));
  // A lone comma is taken as decimal even before three digits: "1,234" gives 1.234. With
  // "1,234,567" two points result and the number is refused.
  if (Has(s, ',') && !Has(s, '.')) {
    s = Replace(std::move(s), ',', '.');
  } else if (Has(s, ',') && Has(s, '.')) {
    s = ResolveBothSeparators(std::move(s));
  }
  return parseDecimal(RemoveChars(s, " '"));
}

// The first part is not checked, so a text without the separator also counts as grouped, and so
// does ",123".
bool isThousandsGrouping(std::string_view s, char sep) {
  const auto parts = str::Split(s, sep);
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].size() != 3) return false;
  }
  return true;
}

Result<std::int64_t> parseKm(std::string_view raw) {
  std::string s = RemoveChars(str::TrimSpace(raw), " '");
  if (Has(s, ',') && Has(s, '.')) {
    s = ResolveBothSeparators(std::move(s));
  } else if (Has(s, ',')) {
    // Unlike in parseAmount, three digits after a lone separator mean thousands: "12,345" gives
    // 12345, while "12,5" becomes 12.5 and is rounded to 13 below.
    s = isThousandsGrouping(s, ',') ? RemoveChars(s, ",") : Replace(std::move(s), ',', '.');
  } else if (Has(s, '.') && isThousandsGrouping(s, '.')) {
    s = RemoveChars(s, ".");
  }
  auto v = parseDecimal(s);
  if (!v) return tl::unexpected(v.error());
  const double r = std::round(*v);
  // Beyond ±2^63 there is no whole number of km to give.
  if (!(std::fabs(r) < 9.2e18)) return Fail(fmt::format("number \"{}\" out of range", s));
  return static_cast<std::int64_t>(r);
}

}  // namespace kamvoral::tco::import

#include "internal/model/tyres.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "internal/model/catalog.h"

namespace kamvoral::model {

namespace {

// Working state of one set while the tags are replayed.
struct tyreSetAcc {
  TyreSet set;
  bool everMount = false;  // mounted by a swap at least once
  bool kmBroken = false;   // some mounting period had no usable odometer readings
  std::optional<Date> latestTire;  // date of the latest purchase seen
  std::vector<treadPoint> tread;
};

// Length of the white-space character at s[i] (ASCII white space, U+0085, U+00A0), or 0.
std::size_t SpaceAt(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  return 0;
}

// The words of s, in order.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t n = SpaceAt(s, i)) {
      i += n;
      continue;
    }
    std::size_t start = i;
    while (i < s.size() && SpaceAt(s, i) == 0) ++i;
    words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::string TrimSpace(std::string_view s) {
  auto words = Words(s);
  if (words.empty()) return {};
  const char* begin = words.front().data();
  const char* end = words.back().data() + words.back().size();
  return std::string(begin, end);
}

// Lower case for ASCII and the Latin-1 capitals (À … Þ but ×), which covers the umlauts.
void FoldLowerInto(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 32));
    } else if (c == 0xC3 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(d >= 0x80 && d <= 0x9E && d != 0x97 ? d + 0x20 : d));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

double TyreSet::AgeMonths(Time at) const { return HasAge ? MonthsBetween(Time(AgeDate), at) : 0; }

std::string normalizeSetLabel(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  bool first = true;
  for (auto w : Words(label)) {
    if (!first) out.push_back(' ');
    FoldLowerInto(w, out);
    first = false;
  }
  return out;
}

void computeTyreWear(TyreSet& set, std::vector<treadPoint> points) {
  if (points.empty()) return;
  std::stable_sort(points.begin(), points.end(), [](const treadPoint& a, const treadPoint& b) { return a.Km < b.Km; });
  set.LastTreadMm = points.back().TreadMm;

  // New tyres show as a rise of the tread; the wear window starts at the last such rise.
  std::size_t start = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].TreadMm - points[i - 1].TreadMm > kNewTyreRiseMm) start = i;
  }
  if (start == points.size() - 1) return;
  const treadPoint& first = points[start];
  const treadPoint& last = points.back();
  if (!(first.Km < last.Km && first.TreadMm > last.TreadMm)) return;

  double wear = (first.TreadMm - last.TreadMm) / static_cast<double>(last.Km - first.Km) * 1000;
  if (!(wear > 0)) return;
  set.WearMmPer1000 = wear;
  set.WearKnown = true;
  if (last.TreadMm > kMinTreadMm) {
    set.ProjectedRemainingKm = static_cast<std::int64_t>((last.TreadMm - kMinTreadMm) / wear * 1000);
  }
}

std::vector<TyreSet> DeriveTyreSets(const std::vector<Entry>& entries, std::int64_t end_km) {
  // Only entries with a purchase or swap tag take part; ordering just those (by date, then
  // creation time, stable) gives the same replay as ordering all. The analysis hands the
  // entries over sorted by date, so the sort is mostly skipped.
  std::vector<const Entry*> order;
  for (const auto& e : entries) {
    for (const auto& tag : e.ServiceItems) {
      if (tag.Item == item::kTires || (tag.Item == item::kSeasonalSwap && !tag.Mounted.empty())) {
        order.push_back(&e);
        break;
      }
    }
  }
  auto earlier = [](const Entry* a, const Entry* b) {
    if (a->Date != b->Date) return a->Date < b->Date;
    return a->CreatedAt < b->CreatedAt;
  };
  if (!std::is_sorted(order.begin(), order.end(), earlier)) std::stable_sort(order.begin(), order.end(), earlier);

  std::vector<tyreSetAcc> sets;  // in order of first appearance
  std::unordered_map<std::string, std::size_t> byLabel;
  std::optional<std::size_t> mounted;
  std::int64_t mountKm = 0;
  bool swapSeen = false;

  auto findOrCreate = [&](const std::string& label) {
    auto [it, added] = byLabel.try_emplace(normalizeSetLabel(label), sets.size());
    if (added) {
      sets.emplace_back();
      sets.back().set.Label = TrimSpace(label);
    }
    return it->second;
  };
  // Ends the mounted set's period at the odometer km.
  auto closePeriod = [&](std::int64_t km) {
    tyreSetAcc& acc = sets[*mounted];
    if (mountKm > 0 && km > 0 && km >= mountKm) {
      acc.set.Km += km - mountKm;
    } else {
      acc.kmBroken = true;
    }
  };

  for (const Entry* e : order) {
    for (const auto& tag : e->ServiceItems) {
      if (tag.Item == item::kTires) {
        tyreSetAcc& acc = sets[findOrCreate(tag.Set)];
        if (!acc.latestTire || !(e->Date < *acc.latestTire)) {
          acc.latestTire = e->Date;
          acc.set.HasAge = true;
          if (auto dot = DOTManufactureDate(tag.DOT)) {
            acc.set.AgeDate = dot->Date;
            acc.set.AgeFromDOT = true;
            acc.set.AgePreTwoK = dot->PreTwoK;
          } else {
            acc.set.AgeDate = e->Date;
            acc.set.AgeFromDOT = false;
            acc.set.AgePreTwoK = false;
          }
        }
        if (tag.TreadMm > 0 && e->Km > 0) acc.tread.push_back({e->Km, tag.TreadMm});
      } else if (tag.Item == item::kSeasonalSwap && !tag.Mounted.empty()) {
        if (mounted) closePeriod(e->Km);
        std::size_t idx = findOrCreate(tag.Mounted);
        sets[idx].everMount = true;
        mounted = idx;
        mountKm = e->Km;
        swapSeen = true;
      }
    }
  }

  if (mounted) {
    sets[*mounted].set.Active = true;
    closePeriod(end_km);
  }
  if (!swapSeen && sets.size() == 1) sets.front().set.Active = true;

  std::vector<TyreSet> out;
  out.reserve(sets.size());
  for (auto& acc : sets) {
    acc.set.KmKnown = acc.everMount && !acc.kmBroken;
    if (!acc.set.KmKnown) acc.set.Km = 0;
    computeTyreWear(acc.set, std::move(acc.tread));
    out.push_back(std::move(acc.set));
  }
  std::stable_sort(out.begin(), out.end(), [](const TyreSet& a, const TyreSet& b) {
    if (a.Active != b.Active) return a.Active;
    return a.Label < b.Label;
  });
  return out;
}

}  // namespace kamvoral::model

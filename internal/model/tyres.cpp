#include "internal/model/tyres.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "internal/base/saturate.h"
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
  std::size_t i = 0;
  while (i < label.size()) {
    if (std::size_t n = SpaceAt(label, i)) {
      i += n;
      continue;
    }
    std::size_t start = i;
    while (i < label.size() && SpaceAt(label, i) == 0) ++i;
    if (!out.empty()) out.push_back(' ');
    FoldLowerInto(label.substr(start, i - start), out);
  }
  return out;
}

void computeTyreWear(TyreSet& set, std::vector<treadPoint> points) {
  if (points.empty()) return;
  auto lower = [](const treadPoint& a, const treadPoint& b) { return a.Km < b.Km; };
  // Readings come in date order, which is mostly odometer order already.
  if (!std::is_sorted(points.begin(), points.end(), lower)) std::stable_sort(points.begin(), points.end(), lower);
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
    set.ProjectedRemainingKm = num::SatInt64((last.TreadMm - kMinTreadMm) / wear * 1000);
  }
}

namespace {

// A tag that the replay acts on: a purchase, or a swap that names the set mounted.
bool IsReplayTag(const ServiceItemTag& tag) {
  return tag.Item == item::kTires || (tag.Item == item::kSeasonalSwap && !tag.Mounted.empty());
}

bool TakesPart(const Entry& e) { return std::any_of(e.ServiceItems.begin(), e.ServiceItems.end(), IsReplayTag); }

// Replay order: by date, entries of the same date by creation time.
bool Earlier(const Entry& a, const Entry& b) {
  if (a.Date != b.Date) return a.Date < b.Date;
  return a.CreatedAt < b.CreatedAt;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The state of one replay of the tags, entry by entry in replay order.
class Replay {
 public:
  void Apply(const Entry& e) {
    for (const auto& tag : e.ServiceItems) {
      if (tag.Item == item::kTires) {
        Purchase(e, tag);
      } else if (tag.Item == item::kSeasonalSwap && !tag.Mounted.empty()) {
        if (mounted_) ClosePeriod(e.Km);
        std::size_t idx = FindOrCreate(tag.Mounted);
        sets_[idx].everMount = true;
        mounted_ = idx;
        mountKm_ = e.Km;
        swapSeen_ = true;
      }
    }
  }

  std::vector<TyreSet> Finish(std::int64_t end_km) {
    if (mounted_) {
      sets_[*mounted_].set.Active = true;
      ClosePeriod(end_km);
    }
    if (!swapSeen_ && sets_.size() == 1) sets_.front().set.Active = true;

    std::vector<TyreSet> out;
    out.reserve(sets_.size());
    for (auto& acc : sets_) {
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

 private:
  void Purchase(const Entry& e, const ServiceItemTag& tag) {
    tyreSetAcc& acc = sets_[FindOrCreate(tag.Set)];
    if (!acc.latestTire || !(e.Date < *acc.latestTire)) {
      acc.latestTire = e.Date;
      acc.set.HasAge = true;
      if (auto dot = DOTManufactureDate(tag.DOT)) {
        acc.set.AgeDate = dot->Date;
        acc.set.AgeFromDOT = true;
        acc.set.AgePreTwoK = dot->PreTwoK;
      } else {
        acc.set.AgeDate = e.Date;
        acc.set.AgeFromDOT = false;
        acc.set.AgePreTwoK = false;
      }
    }
    if (tag.TreadMm > 0 && e.Km > 0) acc.tread.push_back({e.Km, tag.TreadMm});
  }

  // Ends the mounted set's period at the odometer km.
  void ClosePeriod(std::int64_t km) {
    tyreSetAcc& acc = sets_[*mounted_];
    if (mountKm_ > 0 && km > 0 && km >= mountKm_) {
      acc.set.Km = num::SatAdd(acc.set.Km, km - mountKm_);
    } else {
      acc.kmBroken = true;
    }
  }

  // The set of a label as written; the same spelling is folded only once.
  std::size_t FindOrCreate(const std::string& label) {
    if (auto it = bySpelling_.find(std::string_view(label)); it != bySpelling_.end()) return it->second;
    auto [it, added] = byLabel_.try_emplace(normalizeSetLabel(label), sets_.size());
    if (added) {
      sets_.emplace_back();
      sets_.back().set.Label = TrimSpace(label);
    }
    bySpelling_.emplace(label, it->second);
    return it->second;
  }

  std::vector<tyreSetAcc> sets_;  // in order of first appearance
  std::unordered_map<std::string, std::size_t> byLabel_;  // folded label -> set
  std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> bySpelling_;
  std::optional<std::size_t> mounted_;
  std::int64_t mountKm_ = 0;
  bool swapSeen_ = false;
};

}  // namespace

std::vector<TyreSet> DeriveTyreSets(const std::vector<Entry>& entries, std::int64_t end_km) {
  // The analysis hands the entries over in date order, so the replay usually runs in one pass
  // over the input; it starts over on sorted copies of the pointers at the first entry out of
  // order. Only entries with a purchase or swap tag take part, so ordering just those (stable)
  // replays the same as ordering all.
  {
    Replay replay;
    const Entry* prev = nullptr;
    bool ordered = true;
    for (const auto& e : entries) {
      if (!TakesPart(e)) continue;
      if (prev != nullptr && Earlier(e, *prev)) {
        ordered = false;
        break;
      }
      replay.Apply(e);
      prev = &e;
    }
    if (ordered) return replay.Finish(end_km);
  }

  std::vector<const Entry*> order;
  for (const auto& e : entries) {
    if (TakesPart(e)) order.push_back(&e);
  }
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return Earlier(*a, *b); });
  Replay replay;
  for (const Entry* e : order) replay.Apply(*e);
  return replay.Finish(end_km);
}

}  // namespace kamvoral::model

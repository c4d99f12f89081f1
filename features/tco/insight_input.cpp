/*
 * Turns one vehicle's cost analysis into a flat record of figures and band words, then renders
 * that record as JSON or as a single rule-based sentence. buildInsightInput is the hub: it copies
 * plain figures, fills the lists through rankDrivers, consumptionInfos and chargingInfos, and
 * picks the words by comparing figures with fixed limits. InsightInputJSON and heuristicNarrative
 * only read the finished record, so a band left empty while building stays empty in the output. No
 * state survives a call; time and currency arrive as arguments.
 */
#include "features/tco/insight_input.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "internal/i18n/format.h"
#include "internal/json/writer.h"
#include "internal/model/value.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

namespace {

// An unknown or empty code falls through to "ice", so a hydrogen car is described as a combustion
// car.
std::string InsightDrivetrain(std::string_view code) {
  if (code == model::drivetrain::kElektro) return "ev";
  if (code == model::drivetrain::kPhev) return "phev";
  if (code == model::drivetrain::kHybrid) return "hybrid";
  return "ice";
}

// Gates the battery verdict and the charging list; a plain hybrid does not count.
bool ChargesElectrically(std::string_view code) {
  return code == model::drivetrain::kElektro || code == model::drivetrain::kPhev;
}

}  // namespace

// A model year of zero or below returns early and never enters the age calculation.
double vehicleAge(int model_year, model::Time now) {
  if (model_year <= 0) return 0;
  return model::vehicleAgeYears(model_year, now);
}

std::vector<costDriver> rankDrivers(const CarAnalysis& a) {
  double end_value = 0;
  // A sale price beats any estimate. With neither a sale nor a positive estimate the end value
  // stays 0 and the whole purchase price counts as depreciation.
  if (a.IsSold) {
    end_value = a.SellPrice;
  } else if (a.SellEstimate.HasValue && a.SellEstimate.Value > 0) {
    end_value = a.SellEstimate.Value;
  }
  // The order of this table is the tie-break for equal amounts, because the sort below is stable.
  const std::pair<const char*, double> candidates[] = {
      {"depreciation", std::max(0.0, a.BuyPrice - end_value)},
      {"fixed", a.FixedCostsTotal},
      {"energy", a.FuelCost},
      {"workshop", a.WorkshopTotal},
      {"capital", a.ImputedCapitalCost},
  };
  // Negative blocks stay in the sum although they never become drivers, so a share can exceed 1:
  // 1000 and -500 sum to 500, which gives the first block a share of 2.
  double sum = 0;
  for (const auto& [key, amount] : candidates) sum += amount;

  std::vector<costDriver> out;
  for (const auto& [key, amount] : candidates) {
    // Written as a negation so that NaN is dropped along with zero and negative amounts; a NaN
    // would also break the ordering the sort relies on.
    if (!(amount > 0)) continue;
    costDriver d{.Key = key, .CHF = amount};
    d.Share = model::ShareOf(amount, sum);
    if (a.YearsHeld > 0) d.PerYear = amount / a.YearsHeld;
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const costDriver& x, const costDriver& y) { return x.CHF > y.CHF; });
  return out;
}

std::vector<consumptionInfo> consumptionInfos(const CarAnalysis& a) {
  std::vector<consumptionInfo> out;
  for (const auto& s : a.EnergyStreams) {
    // Streams without a positive measurement are skipped, NaN included.
    if (!(s.MeasuredConsumption > 0)) continue;
    consumptionInfo c{.Category = s.Category, .Unit = s.Unit + "/100km", .Measured = s.MeasuredConsumption};
    // A stream of another category is still listed, but with no rating and neither judgement word.
    if (s.Category == "fuel") {
      c.Rated = a.Car.FuelConsumptionL100km;
    } else if (s.Category == "electricity") {
      c.Rated = a.Car.ConsumptionKwh100km;
    }
    if (c.Rated > 0) {
      const double ratio = c.Measured / c.Rated;
      // Both limits belong to "on-par": 5.6 against a rating of 5.0 is 1.12 and "above", 4.4 is
      // 0.88 and "below".
      c.VsRated = ratio > 1.1 ? "above" : ratio < 0.9 ? "below" : "on-par";
    } else if (s.Category == "fuel") {
      c.Level = c.Measured < 6 ? "economical" : c.Measured <= 9 ? "average" : "thirsty";
    } else if (s.Category == "electricity") {
      c.Level = c.Measured < 16 ? "economical" : c.Measured <= 24 ? "average" : "high";
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The average is weighted by energy and covers priced entries alone: 300 kWh at 0.15 cost 45, and
// 45 / 300 gives 0.15, "cheap". Unpriced entries are still listed, with a price of 0.
std::pair<std::vector<chargeSourceInfo>, std::string> chargingInfos(const std::vector<model::ChargeMixEntry>& mix,
                                                                    const std::vector<model::ChargeSource>& sources) {
  std::map<std::string, double, std::less<>> price;
  for (const auto& s : sources) price[s.Label] = s.ChfPerKwh;  // later sources win a shared label

  std::vector<chargeSourceInfo> out;
  double kwh = 0, cost = 0;
  for (const auto& m : mix) {
    chargeSourceInfo info{.Label = m.Label, .SharePct = m.Pct};
    if (auto it = price.find(m.Label); it != price.end()) {
      info.ChfPerKwh = it->second;
      kwh += m.Kwh;
      cost += it->second * m.Kwh;
    }
    out.push_back(std::move(info));
  }
  std::string level;
  // Guards the division; priced entries that add up to 0 kWh leave the level empty.
  if (kwh > 0) {
    const double avg = cost / kwh;
    level = avg < 0.2 ? "cheap" : avg > 0.4 ? "expensive" : "moderate";
  }
  return {std::move(out), std::move(level)};
}

insightInput buildInsightInput(const std::vector<model::ChargeSource>& sources, std::int64_t fleet_size,
                               std::string_view locale, std::string_view currency, const CarAnalysis& a,
                               model::Time now) {
  insightInput in;
  in.AgeYears = vehicleAge(a.Car.ModelYear, now);
  in.Drivetrain = InsightDrivetrain(a.Car.Drivetrain);
  in.YearsHeld = a.YearsHeld;
  in.IsSold = a.IsSold;
  in.FleetRank = a.Rank;
  in.TotalPerKm = a.AdjTotalPerKmEconomic;
  in.TotalPerMonth = model::kDaysPerMonth * a.CostPerDay;
  in.FleetSize = fleet_size;
  in.Locale = std::string(locale);
  in.Drivers = rankDrivers(a);

  // Without both time and distance the band stays empty, since a yearly distance of 0 would
  // otherwise read as "low".
  if (a.YearsHeld > 0 && a.KmDriven > 0) {
    // The band is chosen from the rounded figure, so 7999.6 km becomes 8000 and counts as
    // "average".
    in.KmPerYear = std::llround(static_cast<double>(a.KmDriven) / a.YearsHeld);
    in.MileageLevel = in.KmPerYear < 8000 ? "low" : in.KmPerYear <= 18000 ? "average" : "high";
  }
  // The thresholds are francs per kilometre: another currency gets no band.
  if ((currency.empty() || currency == "CHF") && a.AdjTotalPerKmEconomic > 0) {
    const double v = a.AdjTotalPerKmEconomic;
    in.CostLevel = v < 0.35 ? "low" : v > 0.75 ? "high" : "moderate";
  }
  if (a.BuyPrice > 0 && a.SellEstimate.HasValue) in.ResidualShare = a.SellEstimate.Value / a.BuyPrice;

  const bool electric = ChargesElectrically(a.Car.Drivetrain);
  // A gap of exactly 0 counts as "above"; without an applied battery correction the verdict stays
  // empty.
  if (electric && a.SellEstimate.SohApplied) in.BatterySoH = a.SellEstimate.SohGapPct >= 0 ? "above" : "below";
  in.Consumption = consumptionInfos(a);
  if (electric) std::tie(in.Charging, in.ChargePriceLevel) = chargingInfos(a.ChargeMix, sources);

  for (const auto& e : a.Entries) {
    double damage = 0;
    for (const auto& p : e.Positions) {
      if (p.Reason == "damage") {
        damage += p.Amount;
        in.HasDamage = true;
      }
    }
    // Service item tags matter only when the damage lines add up to 0. They raise the flag but add
    // no amount, so HasDamage can be true while DamageCHF is 0.
    if (damage == 0) {
      for (const auto& t : e.ServiceItems) {
        if (t.Reason == "damage") in.HasDamage = true;
      }
    }
    in.DamageCHF += damage;
  }
  return in;
}

// ---- JSON ----

namespace {

// Writes numbers and remembers the first one that JSON cannot hold.
class InputWriter {
 public:
  json::Writer w;
  std::string bad;

  void Num(std::string_view key, double v) {
    // Only the first bad value is kept; writing goes on, and InsightInputJSON discards the text at
    // the end.
    if (!std::isfinite(v) && bad.empty()) bad = std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
    w.Key(key).Number(v);
  }
};

}  // namespace

// Floating-point figures must go through iw.Num, not w.Field, or the finiteness check at the end
// misses them.
Result<std::string> InsightInputJSON(const insightInput& in) {
  InputWriter iw;
  auto& w = iw.w;
  w.BeginObject();
  w.Key("Drivers").BeginArray();
  for (const auto& d : in.Drivers) {
    w.BeginObject().Field("Key", d.Key);
    iw.Num("CHF", d.CHF);
    iw.Num("PerYear", d.PerYear);
    iw.Num("Share", d.Share);
    w.EndObject();
  }
  w.EndArray();
  iw.Num("AgeYears", in.AgeYears);
  iw.Num("YearsHeld", in.YearsHeld);
  w.Field("KmPerYear", in.KmPerYear);
  w.Field("MileageLevel", in.MileageLevel);
  w.Field("Drivetrain", in.Drivetrain);
  // An empty list becomes null here and for Charging, whereas Drivers is written as [].
  if (in.Consumption.empty()) {
    w.Key("Consumption").Null();
  } else {
    w.Key("Consumption").BeginArray();
    for (const auto& c : in.Consumption) {
      w.BeginObject().Field("Category", c.Category).Field("Unit", c.Unit);
      iw.Num("Measured", c.Measured);
      iw.Num("Rated", c.Rated);
      w.Field("VsRated", c.VsRated).Field("Level", c.Level).EndObject();
    }
    w.EndArray();
  }
  iw.Num("TotalPerKm", in.TotalPerKm);
  iw.Num("TotalPerMonth", in.TotalPerMonth);
  w.Field("CostLevel", in.CostLevel);
  iw.Num("ResidualShare", in.ResidualShare);
  w.Field("BatterySoH", in.BatterySoH);
  if (in.Charging.empty()) {
    w.Key("Charging").Null();
  } else {
    w.Key("Charging").BeginArray();
    for (const auto& c : in.Charging) {
      w.BeginObject().Field("Label", c.Label);
      iw.Num("SharePct", c.SharePct);
      iw.Num("ChfPerKwh", c.ChfPerKwh);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Field("ChargePriceLevel", in.ChargePriceLevel);
  w.Field("HasDamage", in.HasDamage);
  iw.Num("DamageCHF", in.DamageCHF);
  w.Field("IsSold", in.IsSold);
  w.Field("FleetRank", in.FleetRank);
  w.Field("FleetSize", in.FleetSize);
  w.Field("Locale", in.Locale);
  w.EndObject();
  if (!iw.bad.empty()) return Fail("json: unsupported value: " + iw.bad);
  return w.Str();
}

// ---- rule-based narrative ----

std::string heuristicNarrative(const i18n::Localizer& loc, const insightInput& in) {
  if (in.Drivers.empty()) return "";
  const costDriver& top = in.Drivers.front();
  // The driver key is part of the translation key, so a new driver in rankDrivers needs a text in
  // each language.
  const std::string driver = loc.T("cardetail.insight.driver." + top.Key);
  const std::string pct = i18n::Formatter(loc.Locale()).Whole(100 * top.Share);
  return loc.Tf("cardetail.insight.fallback", {{"Driver", driver}, {"Pct", pct}});
}

}  // namespace kamvoral::tco

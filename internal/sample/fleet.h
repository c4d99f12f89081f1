// The sample household fleet: eleven vehicles described by a fixed table, and the journal
// entries generated from each row by a seeded random generator (purchase, hand-written entries,
// workshop invoices spread over the holding period, energy fills, sale).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/date.h"

namespace kamvoral::sample {

// Purchase, sale and odometer of one sample vehicle.
struct Ownership {
  std::string buyDate;  // YYYY-MM-DD
  double buyPrice = 0;
  int64_t buyKm = 0;
  bool sold = false;
  std::string sellDate;
  double sellPrice = 0;
  int64_t sellKm = 0;
  int64_t nowKm = 0;  // odometer today, for vehicles still owned
  std::optional<double> estSell;  // the owner's own sell-price estimate
};

// One journal entry of the sample data.
struct SeedEntry {
  std::string date;  // YYYY-MM-DD
  std::string description;
  std::string category;
  double amount = 0;
  int64_t km = 0;
  std::optional<double> quantity;
  std::string unit;  // empty when not an energy fill
  std::optional<int64_t> distance;
};

struct CategoryWeight {
  std::string category;
  int weight = 0;
};

struct CategoryPhrases {
  std::string category;
  std::vector<std::string> phrases;
};

// One row of the fleet table. Empty texts are stored as NULL.
struct CarSpec {
  std::string id;  // the id in `cars`, the name of the photo files and the generator's seed
  std::string make, model;
  int modelYear = 0;
  std::string category;  // body style
  std::string vehicleGroup;
  std::string drivetrain;
  std::string nickname;
  double fuelConsumptionL100km = 0, fuelPricePerL = 0;
  double consumptionKwh100km = 0, pricePerKwh = 0;
  std::string vin, licensePlate, color, stammnummer, typeApproval;
  double newPrice = 0;  // NULL when not above 0
  double powerKw = 0;
  int displacementCcm = 0, kerbWeightKg = 0, grossWeightKg = 0, seats = 0, payloadKg = 0,
      trailerLoadKg = 0, emissionClass = 0;
  bool isCollector = false, isHistorical = false;
  std::string mfkCanton;  // empty: no inspection data
  int mfkLastDaysAgo = 0, mfkNextDueInDays = 0;  // 0 = not set
  std::string firstReg;
  double insurancePerYear = 0, taxPerYear = 0;
  Ownership own;
  std::vector<SeedEntry> fixed;  // hand-written entries
  int workshopCount = 0;
  double workshopCostMin = 0, workshopCostMax = 0;
  std::vector<CategoryWeight> workshopCategoryWeights;
  std::vector<CategoryPhrases> workshopPhrases;
  int energyFillCount = 0;
  std::string energyUnit;  // L or kWh
  double energyQtyMin = 0, energyQtyMax = 0;
  double energyPricePerUnit = 0;
};

// The eleven vehicles in table order.
const std::vector<CarSpec>& Fleet();

// PCG with 128-bit state and DXSM output. The same seed gives the same sequence.
class Generator {
 public:
  Generator(uint64_t seed1, uint64_t seed2) : hi_(seed1), lo_(seed2) {}
  // The generator of one vehicle: the 64-bit FNV-1a hash of its id, and 0xC0FFEE.
  static Generator ForVehicle(std::string_view id);

  uint64_t Uint64();
  // Uniform in [0, n); n must be above 0.
  uint64_t Below(uint64_t n);
  // Uniform in [0, 1), from the low 53 bits of one output.
  double Real();

 private:
  uint64_t hi_, lo_;
};

// 64-bit FNV-1a.
uint64_t Fnv1a64(std::string_view bytes);

// The day of the i-th of n items spread over a span of `days` (at least 2), jittered by one draw.
int64_t SlotDay(Generator& rng, int64_t i, int64_t n, int64_t days);

// The entry list of one vehicle, in insertion order (not sorted by date): purchase, hand-written
// entries, workshop entries, energy fills, sale. Vehicles still owned run up to `now`. A purchase
// date that does not parse gives no entries at all.
std::vector<SeedEntry> BuildEntries(const CarSpec& car, model::Time now);

}  // namespace kamvoral::sample

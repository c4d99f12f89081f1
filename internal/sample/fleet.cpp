/*
 * Holds the sample vehicles and turns each one into a list of dated cost entries. The entries look
 * random but are repeatable: the generator is seeded from the vehicle's id, and BuildEntries takes
 * its draws in a fixed order, so the same specification and the same `now` give the same list.
 * Drawn dates fall between purchase and sale, or `now` for a vehicle still owned, and the odometer
 * reading follows from the date. The list is in order of creation, not of date.
 */
#include "internal/sample/fleet.h"

#include <cmath>

namespace kamvoral::sample {
namespace {

// The generator's state and the full product of two 64-bit numbers need 128 bits. The type is a
// compiler extension, and `__extension__` keeps pedantic builds from warning about it.
__extension__ typedef unsigned __int128 Uint128;

// Halves go away from zero (std::round) in every rounding below.
double RoundToFive(double v) { return 5 * std::round(v / 5); }
// To 1/scale: dividing the whole count by scale gives the double nearest to the decimal.
double RoundToScale(double v, double scale) { return std::round(v * scale) / scale; }

// Designated initialisers must follow the order in which CarSpec declares its fields, and a field
// left out takes its default there. An id is also the seed of the vehicle's entries, so changing
// one redraws that vehicle's whole generated history.
std::vector<CarSpec> MakeFleet() {
  std::vector<CarSpec> f;

  f.push_back(CarSpec{
      .id = "pug", .make = "Peugeot", .model = "306 Cabriolet 2.0", .modelYear = 1995,
      .category = "convertible", .vehicleGroup = "car", .drivetrain = "benzin",
      .fuelConsumptionL100km = 8.5, .fuelPricePerL = 1.70, .color = "Rot", .newPrice = 38000,
      .powerKw = 89, .displacementCcm = 1998, .grossWeightKg = 1560, .seats = 4,
      .isCollector = true, .isHistorical = true, .insurancePerYear = 650, .taxPerYear = 250,
      .own = {.buyDate = "2009-05-15", .buyPrice = 5500, .buyKm = 117720, .sold = true,
              .sellDate = "2012-04-30", .sellPrice = 450, .sellKm = 178000}});

  // The weights add up to 11, so each of the 16 workshop entries is "werkstatt" with a chance of 5
  // in 11. Category names must match between weights and phrases, or the entry shows the bare
  // category name as its description.
  f.push_back(CarSpec{
      .id = "saab", .make = "Saab", .model = "900 Turbo", .modelYear = 1992, .category = "coupe",
      .vehicleGroup = "car", .drivetrain = "benzin", .fuelConsumptionL100km = 9.0,
      .fuelPricePerL = 1.70, .color = "Schwarz", .newPrice = 42000, .powerKw = 136,
      .displacementCcm = 1985, .grossWeightKg = 1650, .seats = 4, .isCollector = true,
      .isHistorical = true, .insurancePerYear = 700, .taxPerYear = 300,
      .own = {.buyDate = "2012-06-27", .buyPrice = 11500, .buyKm = 194924, .sold = true,
              .sellDate = "2019-04-01", .sellPrice = 20000, .sellKm = 302000},
      .workshopCount = 16, .workshopCostMin = 80, .workshopCostMax = 2200,
      .workshopCategoryWeights = {{"werkstatt", 5}, {"upgrade", 3}, {"tires", 1}, {"other", 2}},
      .workshopPhrases = {
          {"werkstatt",
           {"MFK-Vorbereitung, Abgaswartung, Räder wechseln",
            "Kleiner Service, Zündung, Tachobeleuchtung", "Popoff ersetzen, Klimaservice",
            "Zylinderkopfdichtung ersetzen", "Wasserpumpe ersetzen",
            "Kupplungsgeberzylinder ersetzen", "Getriebe abdichten, Ölwechsel",
            "Benzinpumpe ersetzen", "Stossdämpfer + Motorenpanne lokalisieren"}},
          {"upgrade",
           {"Sportauspuff", "Einstellbarer Ladedruckregler", "Sperrdifferenzial",
            "Ladeluftkühler + Schläuche"}},
          {"tires", {"4 Reifen + Montage"}},
          {"other", {"Ersatzteile Kleinmaterial", "Dachhimmel neu bespannen"}}}});

  f.push_back(CarSpec{
      .id = "e30", .make = "BMW", .model = "E30 325i Cabriolet", .modelYear = 1988,
      .category = "convertible", .vehicleGroup = "car", .drivetrain = "benzin",
      .fuelConsumptionL100km = 10.0, .fuelPricePerL = 1.70, .color = "Diamantschwarz",
      .newPrice = 48000, .powerKw = 125, .displacementCcm = 2494, .grossWeightKg = 1560,
      .seats = 4, .isCollector = true, .isHistorical = true, .insurancePerYear = 600,
      .taxPerYear = 220,
      .own = {.buyDate = "2013-04-18", .buyPrice = 7400, .buyKm = 172000, .sold = true,
              .sellDate = "2014-05-25", .sellPrice = 6500, .sellKm = 185200},
      .workshopCount = 1, .workshopCostMin = 200, .workshopCostMax = 450,
      .workshopCategoryWeights = {{"werkstatt", 1}},
      .workshopPhrases = {{"werkstatt", {"Kleiner Service, Verschleissteile"}}}});

  f.push_back(CarSpec{
      .id = "9000", .make = "Saab", .model = "9000 Aero", .modelYear = 1993, .category = "sedan",
      .vehicleGroup = "car", .drivetrain = "benzin", .fuelConsumptionL100km = 7.5,
      .fuelPricePerL = 1.70, .color = "Imola-Rot", .newPrice = 55000, .powerKw = 165,
      .displacementCcm = 2290, .grossWeightKg = 1780, .seats = 5, .isCollector = true,
      .isHistorical = true, .insurancePerYear = 550, .taxPerYear = 220,
      .own = {.buyDate = "2016-11-12", .buyPrice = 650, .buyKm = 172000, .sold = true,
              .sellDate = "2017-07-26", .sellPrice = 500, .sellKm = 185200}});

  f.push_back(CarSpec{
      .id = "9-5", .make = "Saab", .model = "9-5 Aero Sportkombi", .modelYear = 2001,
      .category = "station_wagon", .vehicleGroup = "car", .drivetrain = "benzin",
      .fuelConsumptionL100km = 8.0, .fuelPricePerL = 1.70, .color = "Silber",
      .newPrice = 58000, .powerKw = 184, .displacementCcm = 2290, .grossWeightKg = 1900,
      .seats = 5, .insurancePerYear = 750, .taxPerYear = 320,
      .own = {.buyDate = "2018-09-09", .buyPrice = 2100, .buyKm = 210000, .sold = true,
              .sellDate = "2019-02-21", .sellPrice = 516, .sellKm = 220000},
      .workshopCount = 1, .workshopCostMin = 150, .workshopCostMax = 400,
      .workshopCategoryWeights = {{"werkstatt", 1}},
      .workshopPhrases = {{"werkstatt", {"Service, Verschleissteile"}}}});

  f.push_back(CarSpec{
      .id = "e61", .make = "BMW", .model = "E61 530xd Touring", .modelYear = 2009,
      .category = "station_wagon", .vehicleGroup = "car", .drivetrain = "diesel",
      .fuelConsumptionL100km = 8.0, .fuelPricePerL = 1.85, .color = "Spacegrau",
      .newPrice = 84000, .powerKw = 173, .displacementCcm = 2993, .grossWeightKg = 2130,
      .seats = 5, .emissionClass = 5, .insurancePerYear = 950, .taxPerYear = 480,
      .own = {.buyDate = "2019-02-16", .buyPrice = 7600, .buyKm = 194924, .sold = true,
              .sellDate = "2021-06-17", .sellPrice = 4000, .sellKm = 237200},
      .workshopCount = 4, .workshopCostMin = 300, .workshopCostMax = 1800,
      .workshopCategoryWeights = {{"werkstatt", 2}, {"tires", 1}, {"other", 1}},
      .workshopPhrases = {
          {"werkstatt", {"Service, AUX/USB Nachrüstung", "Luftkompressor Niveauregulierung HA"}},
          {"tires", {"Sommer + Winterreifen"}},
          {"other", {"Kleinmaterial"}}}});

  // The `fixed` entry is copied into the result as written, with its own date and odometer
  // reading, and uses no random draw.
  f.push_back(CarSpec{
      .id = "merct1", .make = "Mercedes-Benz", .model = "T1 310 4x4", .modelYear = 1992,
      .category = "kastenwagen", .vehicleGroup = "rv", .drivetrain = "diesel",
      .fuelConsumptionL100km = 17.5, .fuelPricePerL = 1.85, .vin = "WDB6023671P041187",
      .licensePlate = "BE 412 733", .color = "grau/schwarz", .stammnummer = "418.226.903",
      .typeApproval = "1MB342", .powerKw = 77, .displacementCcm = 2296, .kerbWeightKg = 2800,
      .grossWeightKg = 3500, .seats = 2, .payloadKg = 700, .trailerLoadKg = 2000,
      .firstReg = "1992-03-26", .insurancePerYear = 900, .taxPerYear = 500,
      .own = {.buyDate = "2019-03-16", .buyPrice = 20000, .buyKm = 17230, .sold = true,
              .sellDate = "2025-05-15", .sellPrice = 65000, .sellKm = 75000},
      .fixed = {{.date = "2021-05-01",
                 .description = "Wohnmobilausbau (Möbel, Küche, Sanitär, Elektrik)",
                 .category = "upgrade", .amount = 71500, .km = 17770}},
      .workshopCount = 9, .workshopCostMin = 90, .workshopCostMax = 2700,
      .workshopCategoryWeights = {{"upgrade", 4}, {"werkstatt", 3}, {"other", 2}},
      .workshopPhrases = {
          {"upgrade",
           {"Felgen + Geländereifen", "Dachzelt-Vorbereitung, Antenne, Router",
            "Solaranlage + Zusatzbatterie", "Aussenküche nachgerüstet"}},
          {"werkstatt",
           {"Grosser Service: Öl, Filter, Bremsen, Auspuff",
            "Service: Öl, Schmierung, Verteilergetriebe",
            "MFK-Vorbereitung, Rostreparaturen, Bremsen"}},
          {"other", {"Campingausrüstung", "Zubehör Kleinmaterial"}}}});

  // Without `sold`, the entries run up to the current time and `nowKm` is the final odometer
  // reading. `estSell` plays no part in building them.
  f.push_back(CarSpec{
      .id = "alpina", .make = "Alpina", .model = "B3 Biturbo Touring E91", .modelYear = 2009,
      .category = "station_wagon", .vehicleGroup = "car", .drivetrain = "benzin",
      .fuelConsumptionL100km = 10.0, .fuelPricePerL = 1.80, .vin = "WAPB3A0509FE12473",
      .licensePlate = "BE 285 104", .color = "Alpinweiss III", .newPrice = 92000,
      .powerKw = 265, .displacementCcm = 2979, .grossWeightKg = 2010, .seats = 5,
      .emissionClass = 5, .mfkCanton = "BE", .mfkLastDaysAgo = 620, .mfkNextDueInDays = 470,
      .insurancePerYear = 1350, .taxPerYear = 580,
      .own = {.buyDate = "2023-07-07", .buyPrice = 14000, .buyKm = 221750, .nowKm = 250000,
              .estSell = 11500},
      .workshopCount = 6, .workshopCostMin = 200, .workshopCostMax = 2900,
      .workshopCategoryWeights = {{"werkstatt", 3}, {"other", 2}, {"tires", 1}},
      .workshopPhrases = {
          {"werkstatt",
           {"Automat Öl+Filter, Verteilergetriebe, Querlenker",
            "MFK-Vorbereitung, Stossdämpfer HA, Licht", "ABS-Sensor, Magnetband entrostet"}},
          {"other", {"Lenkradspange, Navi-Update, Batterie", "Gasfeder Heckklappe, Zuziehgriff"}},
          {"tires", {"Winterräder"}}}});

  // Fill-ups are priced by `energyPricePerUnit` alone; `fuelPricePerL` is not read for them, so a
  // price change has to be made in both places to stay consistent.
  f.push_back(CarSpec{
      .id = "530d", .make = "BMW", .model = "530d Touring xDrive", .modelYear = 2017,
      .category = "station_wagon", .vehicleGroup = "car", .drivetrain = "diesel",
      .fuelConsumptionL100km = 6.5, .fuelPricePerL = 1.85, .vin = "WBAJL11070BX58216",
      .licensePlate = "BE 731 552", .color = "Carbonschwarz", .newPrice = 88000, .powerKw = 195,
      .displacementCcm = 2993, .grossWeightKg = 2295, .seats = 5, .emissionClass = 6,
      .mfkCanton = "BE", .mfkLastDaysAgo = 340, .mfkNextDueInDays = 1120,
      .insurancePerYear = 1250, .taxPerYear = 560,
      .own = {.buyDate = "2021-08-01", .buyPrice = 28000, .buyKm = 130000, .nowKm = 221000},
      .workshopCount = 6, .workshopCostMin = 250, .workshopCostMax = 1400,
      .workshopCategoryWeights = {{"werkstatt", 3}, {"tires", 1}, {"other", 1}},
      .workshopPhrases = {
          {"werkstatt",
           {"Service: Öl, Filter, Bremsbeläge", "Zahnriemen + Wasserpumpe",
            "Bremsscheiben vorne + hinten"}},
          {"tires", {"Sommer + Winterreifen inkl. Montage"}},
          {"other", {"Kleinmaterial, Wischerblätter"}}},
      .energyFillCount = 12, .energyUnit = "L", .energyQtyMin = 45, .energyQtyMax = 62,
      .energyPricePerUnit = 1.85});

  // The exact text "kWh" in `energyUnit` is what selects charging entries and
  // `consumptionKwh100km`; any other unit counts as fuel.
  f.push_back(CarSpec{
      .id = "q4etron", .make = "Audi", .model = "Q4 e-tron", .modelYear = 2023,
      .category = "suv", .vehicleGroup = "car", .drivetrain = "elektro",
      .consumptionKwh100km = 18.5, .pricePerKwh = 0.28, .vin = "WAUZZZFZ4PP093361",
      .licensePlate = "BE 90 218", .color = "Navarrablau", .newPrice = 57000, .powerKw = 150,
      .grossWeightKg = 2480, .seats = 5, .insurancePerYear = 1400, .taxPerYear = 0,
      .own = {.buyDate = "2023-06-01", .buyPrice = 46000, .buyKm = 8000, .nowKm = 42000},
      .workshopCount = 2, .workshopCostMin = 150, .workshopCostMax = 900,
      .workshopCategoryWeights = {{"tires", 1}, {"other", 1}},
      .workshopPhrases = {{"tires", {"Sommer + Winterreifen inkl. Montage"}},
                          {"other", {"Software-Update, Kleinmaterial"}}},
      .energyFillCount = 10, .energyUnit = "kWh", .energyQtyMin = 25, .energyQtyMax = 45,
      .energyPricePerUnit = 0.28});

  f.push_back(CarSpec{
      .id = "r12", .make = "BMW", .model = "R12", .modelYear = 2024, .category = "naked",
      .vehicleGroup = "moto", .drivetrain = "benzin", .fuelConsumptionL100km = 5.5,
      .fuelPricePerL = 1.70, .vin = "WB10J1204RZ726630", .licensePlate = "BE 38175",
      .color = "Schwarz Storm", .newPrice = 16400, .powerKw = 80, .displacementCcm = 1170,
      .seats = 2, .insurancePerYear = 380, .taxPerYear = 70,
      .own = {.buyDate = "2024-04-01", .buyPrice = 15500, .buyKm = 50, .nowKm = 4200},
      .workshopCount = 2, .workshopCostMin = 150, .workshopCostMax = 450,
      .workshopCategoryWeights = {{"werkstatt", 1}, {"other", 1}},
      .workshopPhrases = {{"werkstatt", {"Einfahrservice", "Saisonservice: Öl, Ventile, Kette"}},
                          {"other", {"Kofferset, Kleinmaterial"}}},
      .energyFillCount = 6, .energyUnit = "L", .energyQtyMin = 12, .energyQtyMax = 16,
      .energyPricePerUnit = 1.70});

  return f;
}

}  // namespace

// Built on the first call, which C++ makes safe when several threads arrive together. Later calls
// return the same vector, and nothing changes it, so references to its elements stay valid while
// the program runs.
const std::vector<CarSpec>& Fleet() {
  static const std::vector<CarSpec> fleet = MakeFleet();
  return fleet;
}

// The result seeds the generator, so any change here changes all generated entries. Bytes are read
// as unsigned because a sign-extended byte of 0x80 or more would also flip the upper bits of the
// hash. The multiplication wraps modulo 2^64, and empty input returns the start value.
uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The second seed word is the same for every vehicle, so the id alone tells their sequences apart.
Generator Generator::ForVehicle(std::string_view id) { return Generator(Fnv1a64(id), 0xC0FFEE); }

// Advances the 128-bit state by one step, then mixes an output from the new state. Each call
// depends on the one before, so an extra call anywhere shifts all later values.
uint64_t Generator::Uint64() {
  // state = state * multiplier + increment, modulo 2^128
  constexpr Uint128 kMul = (Uint128(2549297995355413924ull) << 64) | 4865540595714422341ull;
  constexpr Uint128 kInc = (Uint128(6364136223846793005ull) << 64) | 1442695040888963407ull;
  Uint128 state = (Uint128(hi_) << 64) | lo_;
  state = state * kMul + kInc;
  hi_ = static_cast<uint64_t>(state >> 64);
  lo_ = static_cast<uint64_t>(state);
  // DXSM: double xorshift multiply of the high half, multiplied by the odd low half.
  constexpr uint64_t kCheapMul = 0xda942042e4dd58b5ull;
  // The mixing works on a copy; writing it back to `hi_` would alter the sequence.
  uint64_t hi = hi_;
  hi ^= hi >> 32;
  hi *= kCheapMul;
  hi ^= hi >> 48;
  // Setting the lowest bit makes the factor odd, and multiplying by an odd number modulo 2^64
  // loses no information. An even factor would map different values to the same output.
  hi *= (lo_ | 1);
  return hi;
}

// Returns an even choice from 0 to n - 1, and 0 without a draw when n is 0. A power of two needs
// just a mask: for n = 8 the low three bits are kept. Other values can take more than one draw.
uint64_t Generator::Below(uint64_t n) {
  if (n == 0) return 0;
  if ((n & (n - 1)) == 0) return Uint64() & (n - 1);
  // Multiply-and-shift with rejection of the few products that would bias the result.
  Uint128 m = Uint128(Uint64()) * n;
  auto low = static_cast<uint64_t>(m);
  // The threshold is always below n, so a low word of n or more can be accepted without the costly
  // division.
  if (low < n) {
    // Unsigned wrap-around makes this 2^64 mod n. For n = 11 it is 5, so products with a low word
    // of 0 to 4 are drawn again, which leaves each of the 11 results equally many accepted draws.
    const uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = Uint128(Uint64()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

// Uniform in [0, 1). A double holds 53-bit integers exactly, so the conversion does not round and
// the largest result, (2^53 - 1) / 2^53, stays below 1.
double Generator::Real() {
  constexpr uint64_t kMask = (uint64_t{1} << 53) - 1;
  return static_cast<double>(Uint64() & kMask) / static_cast<double>(uint64_t{1} << 53);
}

// Spreads n entries over the span by moving each up to one slot width around its evenly spaced
// day. With days = 100 and n = 4 the centres are 20, 40, 60 and 80 and the jitter is 20, so entry
// 0 falls on days 1 to 40 and entry 1 on 20 to 60. Ranges overlap, so a later index can get an
// earlier day. Callers must pass at least 2 days.
int64_t SlotDay(Generator& rng, int64_t i, int64_t n, int64_t days) {
  const int64_t base = days * (i + 1) / (n + 1);
  int64_t jitter = days / (n + 1);
  // With more entries than days the division gives 0; one day of movement is kept even then.
  if (jitter < 1) jitter = 1;
  const auto r = static_cast<int64_t>(rng.Below(static_cast<uint64_t>(2 * jitter + 1)));
  int64_t day = base + r - jitter;
  // The two limits keep the day strictly between purchase and end. With fewer than 2 days no such
  // day exists, and the second limit would undo the first.
  if (day < 1) day = 1;
  if (day >= days) day = days - 1;
  return day;
}

// The order of draws decides the result: all workshop categories, then the phrase shuffles, then
// day and amount for each entry, then the fill-ups. They share one generator, so changing a
// vehicle's workshop data can also change its fill-ups.
std::vector<SeedEntry> BuildEntries(const CarSpec& car, model::Time now) {
  std::vector<SeedEntry> out;
  Generator rng = Generator::ForVehicle(car.id);
  const auto start = model::ParseDate(car.own.buyDate);
  // Without a readable purchase date there is nothing to count days from, so the list stays empty,
  // even of fixed entries.
  if (!start) return out;

  const Ownership& own = car.own;
  std::optional<model::Time> end;
  int64_t end_km = own.nowKm;
  if (own.sold) {
    if (auto sell = model::ParseDate(own.sellDate)) end = model::Time(*sell);
    end_km = own.sellKm;
  } else {
    end = now;
  }
  const int64_t start_km = own.buyKm;
  // Whole days from purchase to sale (or now); an unreadable sale date leaves no span.
  const int64_t days =
      end ? static_cast<int64_t>(model::HoursBetween(model::Time(*start), *end) / 24.0) : 0;

  // Draws a day and derives both date and odometer reading from it, so the two agree. For the
  // "9-5", 165 days and 10000 km apart, day 82 gives 210000 + 4969 = 214969, the fraction being
  // cut off. It divides by `days`, so callers check the span first.
  auto place = [&](int64_t i, int64_t n, SeedEntry& e) {
    const int64_t day = SlotDay(rng, i, n, days);
    e.date = model::FormatDate(start->AddDays(static_cast<int32_t>(day)));
    e.km = start_km + static_cast<int64_t>(static_cast<double>(end_km - start_km) *
                                           (static_cast<double>(day) / static_cast<double>(days)));
  };

  out.push_back(SeedEntry{.date = own.buyDate, .description = "Kauf", .category = "buy",
                          .amount = own.buyPrice, .km = own.buyKm});
  for (const auto& e : car.fixed) out.push_back(e);

  // A purchase date after `now` gives a negative span, which this check also turns away.
  if (car.workshopCount > 0 && days >= 2) {
    // Each category appears as often as its weight, so a plain even draw becomes a weighted one,
    // and a weight of zero or less adds nothing. The pointers refer into `car`, which outlives
    // them.
    std::vector<const std::string*> pool;
    for (const auto& w : car.workshopCategoryWeights) {
      for (int k = 0; k < w.weight; ++k) pool.push_back(&w.category);
    }
    std::vector<const std::string*> drawn;
    // An empty pool ends the loop before anything is drawn, leaving no workshop entries.
    for (int i = 0; i < car.workshopCount && !pool.empty(); ++i) {
      drawn.push_back(pool[rng.Below(pool.size())]);
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> phrases;
    for (const auto& p : car.workshopPhrases) {
      auto list = p.phrases;
      // A Fisher-Yates shuffle of a copy, since the vehicle data are shared and constant. A list
      // of three swaps positions 2 and 1 in turn; lists of one or none skip the loop and use no
      // draw.
      for (size_t k = list.size(); k-- > 1;) std::swap(list[k], list[rng.Below(k + 1)]);
      phrases.emplace_back(p.category, std::move(list));
    }
    std::vector<std::pair<std::string, size_t>> used;  // entries taken per category so far
    const auto n = static_cast<int64_t>(drawn.size());
    for (int64_t i = 0; i < n; ++i) {
      const std::string& cat = *drawn[static_cast<size_t>(i)];
      SeedEntry e{.category = cat};
      place(i, n, e);
      const double u = rng.Real();
      const double span = car.workshopCostMax - car.workshopCostMin;
      // With limits of 80 and 2200, a draw of 0.3 gives 716, rounded to 715. The limits in the
      // fleet are multiples of five, so rounding cannot leave the range.
      e.amount = RoundToFive(car.workshopCostMin + span * u);
      size_t* k = nullptr;
      for (auto& [c, count] : used) {
        if (c == cat) k = &count;
      }
      // Growing the vector may move its elements, so the pointer is taken from the new element and
      // used only within this pass.
      if (k == nullptr) k = &used.emplace_back(cat, 0).second;
      const std::vector<std::string>* list = nullptr;
      for (const auto& [c, l] : phrases) {
        if (c == cat) list = &l;
      }
      // Phrases are used in shuffled order and start over when they run out: with four phrases,
      // the fifth entry of a category repeats the first.
      e.description = (list && !list->empty()) ? (*list)[*k % list->size()] : cat;
      ++*k;
      out.push_back(std::move(e));
    }
  }

  // Fill-ups also require that the vehicle was driven, unlike workshop entries.
  if (car.energyFillCount > 0 && end_km > start_km && days >= 2) {
    const bool electric = car.energyUnit == "kWh";
    const double rated = electric ? car.consumptionKwh100km : car.fuelConsumptionL100km;
    for (int64_t j = 0; j < car.energyFillCount; ++j) {
      SeedEntry e{.description = electric ? "Laden (zuhause)" : "Tanken",
                  .category = electric ? "electricity" : "fuel"};
      place(j, car.energyFillCount, e);
      const double u = rng.Real();
      const double span = car.energyQtyMax - car.energyQtyMin;
      // The quantity is rounded before the amount is computed, so the amount matches the quantity
      // shown. For the "530d" a draw of 0.2 gives 48.4 L, which costs 89.54 at 1.85.
      const double qty = RoundToScale(car.energyQtyMin + span * u, 10);
      e.quantity = qty;
      e.amount = RoundToScale(car.energyPricePerUnit * qty, 100);
      e.unit = car.energyUnit;
      // The distance comes from the rated consumption, not from neighbouring odometer readings:
      // 48.4 L at 6.5 L/100 km is 745 km. Without a rating it is left unset, which avoids a
      // division by zero.
      if (rated > 0) e.distance = static_cast<int64_t>(std::round(qty / rated * 100));
      out.push_back(std::move(e));
    }
  }

  // The sale is added even when its date could not be read and the generated entries were skipped.
  if (own.sold) {
    out.push_back(SeedEntry{.date = own.sellDate, .description = "Verkauf", .category = "sell",
                            .amount = own.sellPrice, .km = own.sellKm});
  }
  return out;
}

}  // namespace kamvoral::sample

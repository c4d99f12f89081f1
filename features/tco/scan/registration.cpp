/*
 * Turns a vehicle registration document into a VehicleRegistration and derives form values from
 * it. callRegistrationWithDoc obtains the OCR text and passes it to callRegistrationExtract, which
 * sends it to a chat model with the prompt and lets parseRegistrationResult read the JSON reply.
 * Parsing does not clean the values: validateRegistration does that in place, rewriting VIN and
 * canton and rebuilding the warnings. The date helpers, the warnings and the list of filled fields
 * all rest on parseRegDate, so they agree on which texts count as a date.
 */
#include "features/tco/scan/registration.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "features/tco/ai_client.h"
#include "features/tco/scan/cantons.h"
#include "internal/base/strings.h"

namespace kamvoral::tco::scan {

// The key names and the outer "registration" object are a contract with the two DecodeFields
// functions below, so a change to a key has to be made in both places. The rule of empty text and
// 0 for absent fields matters too: the later checks treat blank and zero as not given.
const std::string_view kRegistrationPrompt = R"(You are reading the OCR text of a Swiss vehicle registration document (Fahrzeugausweis / permis de circulation / licenza di circolazione). The German, French and Italian versions number their fields identically, so key on the field numbers, not on the language of the captions. The OCR text may give the fields in reading order or as a table; a field number stands in front of or above its value.

Extract ONLY the fields listed below. When a field is absent or unreadable, leave it empty ("" for text, 0 for numbers); never guess. NEVER extract the holder's block: no name, no address, no date of birth and no insurer, even when they are printed.

Fields by their number on the document:
- 21 (make and type): split into "make", the manufacturer (which may be several words, e.g. "Mercedes-Benz" or "Land Rover"), and "model", the rest of the text.
- 23 (chassis number): "vin", the 17 characters of the vehicle identification number.
- 15 (plate): "license_plate" as printed, e.g. "ZH 123456". Its first two letters are the canton, so also fill "canton" with them.
- 39 (inspections): "mfk_last_date", the date of the last official inspection. When a two-letter canton is printed here and the plate is absent, take it as "canton".
- 36 (first registration): "first_registration", a date.
- 33 (gross weight): "gross_weight_kg".
- 30 (kerb weight): "kerb_weight_kg".
- 32 (payload): "payload_kg".
- 31 (trailer load): "trailer_load_kg".
- 37 (displacement): "displacement_ccm", in cm3.
- 76 (power): "power_kw", in kW; decimals are allowed.
- 27 (seats): "seats", the total number of seats (seats listed by row, such as 2+3, add up to 5).
- 26 (colour): "color".
- 18 (master number): "stammnummer".
- 24 (type approval): "type_approval".
- 51 (fuel): "fuel" as printed, e.g. "Benzin"; leave it empty when the document has none.
- 72 (emission code): "emission_code", as printed.
- 19 (kind of vehicle): "vehicle_genre".
- 25 (body): "body_type".

Formats:
- Dates as YYYY-MM-DD; convert day.month.year (03.07.1994 becomes 1994-07-03).
- The apostrophe is the Swiss thousands separator: 1'850 kg is 1850.
- Copy the VIN, plate and master number exactly as printed.
- Weights in kg, displacement in cm3 and power in kW as plain numbers without units.
- "confidence": your overall confidence in the extraction, from 0.0 to 1.0.

Return nothing but one JSON object, without markdown and without explanation. Its key "registration" holds an object with every one of these keys present (texts empty and numbers 0 when absent):
{"registration":{"make":"","model":"","vin":"","license_plate":"","canton":"","first_registration":"","mfk_last_date":"","gross_weight_kg":0,"kerb_weight_kg":0,"payload_kg":0,"trailer_load_kg":0,"displacement_ccm":0,"power_kw":0,"seats":0,"color":"","stammnummer":"","type_approval":"","fuel":"","emission_code":"","vehicle_genre":"","body_type":"","confidence":0.0}}
)";

// Error texts for the single steps of callDocChat. Designated initialisers must stay in the order
// in which the struct declares its members.
const DocChatTexts kRegistrationChatTexts{
    .create = "create registration extract request",
    .call = "call registration extract",
    .read = "read registration extract response",
    .decode = "decode registration extract response",
    .decode_quotes_bytes = false,
    .error = "mistral registration extract error",
    .no_choices = "mistral registration extract returned no choices",
    .api_error = "mistral registration extract API error",
    .api_error_quotes_body = false,
};

// Serves both reply shapes, the object under "registration" and the bare one. Warnings is not read
// here, so a reply cannot supply notices; validateRegistration fills them.
void DecodeFields(json::Object& o, VehicleRegistration& x) {
  o.Field("make", x.Make).Field("model", x.Model).Field("vin", x.VIN).Field("license_plate", x.LicensePlate);
  o.Field("canton", x.Canton).Field("first_registration", x.FirstRegistration).Field("mfk_last_date", x.MFKLastDate);
  o.Field("gross_weight_kg", x.GrossWeightKg).Field("kerb_weight_kg", x.KerbWeightKg);
  o.Field("payload_kg", x.PayloadKg).Field("trailer_load_kg", x.TrailerLoadKg);
  o.Field("displacement_ccm", x.DisplacementCcm).Field("power_kw", x.PowerKw).Field("seats", x.Seats);
  o.Field("color", x.Color).Field("stammnummer", x.Stammnummer).Field("type_approval", x.TypeApproval);
  o.Field("fuel", x.Fuel).Field("emission_code", x.EmissionCode).Field("vehicle_genre", x.VehicleGenre);
  o.Field("body_type", x.BodyType).Field("confidence", x.Confidence);
}

namespace {

// The outer object of the reply. Registration is optional, and when it holds nothing
// parseRegistrationResult goes on to try the bare shape.
struct registrationResult {
  std::optional<VehicleRegistration> Registration;
};
void DecodeFields(json::Object& o, registrationResult& x) { o.Field("registration", x.Registration); }

bool Blank(std::string_view s) { return str::TrimSpace(s).empty(); }

// Trims and then raises ASCII letters only, so " zh " becomes "ZH". In ASCII a capital lies 32
// below its small letter; the bytes of multi-byte UTF-8 characters fall outside a to z and stay as
// they are.
std::string Upper(std::string_view s) {
  std::string out(str::TrimSpace(s));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// Plain range checks do not depend on the locale and accept negative char values, which
// std::isalpha does not.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to max_digits ASCII digits at s[i]; advances i.
std::optional<int> Digits(std::string_view s, size_t& i, size_t min_digits, size_t max_digits) {
  // Stops at the first other character, at the end of the text or after max_digits. On failure i
  // stays behind the digits already read, so a caller has to start over from its own index. The
  // callers ask for four digits at most, which keeps v at 9999 or below.
  size_t start = i;
  int v = 0;
  while (i < s.size() && IsDigit(s[i]) && i - start < max_digits) v = v * 10 + (s[i++] - '0');
  if (i - start < min_digits) return std::nullopt;
  return v;
}

// Builds the date and compares it with what was asked for: 31.02.1994 turns into 3 March, the
// month differs, and the result is empty. A day such as 32 is caught in the same way.
std::optional<model::Date> Civil(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  const model::Date date = model::Date::FromCivil(y, m, d);
  if (date.Month() != m || date.Day() != d) return std::nullopt;  // 31.02. rolls over
  return date;
}

// Matches parts of words, which lets one stem cover several endings and languages. It also makes
// the order of the checks matter wherever one word contains another.
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return str::Contains(text, w); });
}

}  // namespace

// Make, VIN or plate is enough to call an extraction usable; a reply with only a colour or a
// weight is not. parseRegistrationResult uses this both to choose between the two shapes and to
// reject an empty result.
bool registrationHasFields(const std::optional<VehicleRegistration>& reg) {
  return reg && (!Blank(reg->Make) || !Blank(reg->VIN) || !Blank(reg->LicensePlate));
}

Result<VehicleRegistration> parseRegistrationResult(std::string_view content) {
  const std::string text = stripJSONFences(content);
  registrationResult wrapped;
  // The wrapped shape comes first because the prompt asks for it. A reply such as {"make":"Fiat"}
  // has no usable registration object and falls through to the bare shape.
  if (json::DecodeText(text, wrapped) && registrationHasFields(wrapped.Registration)) {
    return std::move(*wrapped.Registration);
  }
  VehicleRegistration bare;
  // Reached after a syntax error as well as after an unusable wrapped reply, so malformed JSON is
  // reported here, once for both attempts.
  if (Status s = json::DecodeText(text, bare); !s) {
    return Fail(fmt::format("parse registration JSON: {} (raw: {})", s.error().message, FirstChars(text, 200)));
  }
  if (!registrationHasFields(bare)) {
    return Fail(fmt::format("registration extraction returned no usable fields (raw: {})", FirstChars(text, 200)));
  }
  return bare;
}

Result<VehicleRegistration> callRegistrationExtract(std::string_view api_key, std::string_view ocr_text,
                                                    const DocCallOptions& opts) {
  auto reply = callDocChat(api_key, kRegistrationChatTexts, ocr_text, kRegistrationPrompt, kRegistrationMaxTokens,
                           opts);
  // Passed on unchanged, since the chat texts above already name the failing step.
  if (!reply) return tl::unexpected(reply.error());
  return parseRegistrationResult(*reply);
}

Result<VehicleRegistration> callRegistrationWithDoc(std::string_view api_key, std::string_view doc_type,
                                                    std::string_view image_uri, const DocURI& document_uri,
                                                    const DocCallOptions& opts) {
  auto text = callMistralOCR(api_key, doc_type, image_uri, document_uri, opts);
  // Names the first of the two remote calls, so that a failed OCR can be told from a failed
  // extraction. Without text the second call is not made.
  if (!text) return Wrap("OCR step", text.error());
  return callRegistrationExtract(api_key, *text, opts);
}

std::optional<model::Date> parseRegDate(std::string_view raw) {
  const std::string_view s = str::TrimSpace(raw);
  if (s.empty()) return std::nullopt;
  // YYYY-MM-DD
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    // Length and both dashes have been checked, so each ++i steps over a known separator. Each
    // part is read only if the one before it was, and a failure ends in an empty d.
    size_t i = 0;
    auto y = Digits(s, i, 4, 4);
    ++i;
    auto m = y ? Digits(s, i, 2, 2) : std::nullopt;
    ++i;
    auto d = m ? Digits(s, i, 2, 2) : std::nullopt;
    if (d && i == s.size()) {
      if (auto date = Civil(*y, *m, *d)) return date;
    }
  }
  // DD.MM.YYYY, then D.M.YYYY: day and month of one or two digits.
  for (size_t width : {2u, 1u}) {
    size_t i = 0;
    // width is the smallest number of digits for day and month, 2 the largest. "3.7.1994" fails
    // the first pass, as 3 is a single digit, and the second reads it as 3 July 1994.
    auto d = Digits(s, i, width, 2);
    if (!d || i >= s.size() || s[i] != '.') continue;
    ++i;
    auto m = Digits(s, i, width, 2);
    if (!m || i >= s.size() || s[i] != '.') continue;
    ++i;
    auto y = Digits(s, i, 4, 4);
    // The year needs four digits and must end the text, so "03.07.94" and "03.07.1994 ZH" both
    // give no date.
    if (!y || i != s.size()) continue;
    if (auto date = Civil(*y, *m, *d)) return date;
  }
  return std::nullopt;
}

// An unreadable date becomes an empty string, not the raw text, so callers never pass on an
// unparsed value.
std::string normalizeRegDate(std::string_view text) {
  auto d = parseRegDate(text);
  return d ? model::FormatDate(*d) : std::string();
}

// 0 stands for no readable date; isVeteranCandidate and scanFilledFields both test for it.
int regYear(std::string_view text) {
  auto d = parseRegDate(text);
  return d ? d->Year() : 0;
}

// Compares calendar years only: a car first registered in 1994 counts from 2024 on, whatever the
// day. Without a readable date the answer is no.
bool isVeteranCandidate(std::string_view first_registration, int current_year) {
  const int year = regYear(first_registration);
  return year != 0 && current_year - year >= 30;
}

// VINs leave out I, O and Q because they are easily taken for 1 and 0. Small letters fail as well,
// so the text has to be raised first, as validateRegistration does. The check digit is not
// verified.
bool isValidVIN(std::string_view vin) {
  if (vin.size() != 17) return false;
  return std::all_of(vin.begin(), vin.end(), [](char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O' && c != 'Q');
  });
}

void validateRegistration(VehicleRegistration& reg, model::Time now) {
  // Starting from an empty list keeps a second run on the same registration from doubling the
  // notices.
  reg.Warnings.clear();
  auto notice = [&](std::string field, std::string key, std::vector<std::pair<std::string, std::string>> data = {}) {
    reg.Warnings.push_back(RegistrationNotice{std::move(field), std::move(key), std::move(data)});
  };

  reg.VIN = Upper(reg.VIN);
  // A VIN that fails the check is only flagged and stays in the field, so the user can correct it.
  if (!reg.VIN.empty() && !isValidVIN(reg.VIN)) notice("vin", "car_form.scan.notice.vin_invalid", {{"VIN", reg.VIN}});

  reg.Canton = Upper(reg.Canton);
  std::string plate_canton;
  const std::string_view plate = str::TrimSpace(reg.LicensePlate);
  // Takes the canton from the first two letters: "zh 123456" gives "ZH". A plate that starts with
  // a digit leaves plate_canton empty and plays no part below.
  if (plate.size() >= 2 && IsAsciiLetter(plate[0]) && IsAsciiLetter(plate[1])) plate_canton = Upper(plate.substr(0, 2));
  const bool plate_valid = !plate_canton.empty() && isValidCanton(plate_canton);

  if (!reg.Canton.empty() && !isValidCanton(reg.Canton)) {
    // The notice copies the value, so it has to be added before the field is cleared.
    notice("mfk_canton", "car_form.scan.notice.canton_unknown", {{"Canton", reg.Canton}});
    reg.Canton.clear();
  }
  // Runs after the clearing above, so the plate can replace an unknown canton as well as a missing
  // one.
  if (reg.Canton.empty() && plate_valid) reg.Canton = plate_canton;
  // A canton just taken from the plate cannot differ from it, so this concerns a canton read
  // separately. With plate ZH and canton BE the notice is given and BE stays.
  if (!reg.Canton.empty() && plate_valid && reg.Canton != plate_canton) {
    notice("mfk_canton", "car_form.scan.notice.canton_mismatch", {{"Plate", plate_canton}, {"Inspection", reg.Canton}});
  }

  const auto first = parseRegDate(reg.FirstRegistration);
  // An empty date is merely absent and gives no notice; only text that cannot be read as a date
  // does. The text itself is left unchanged.
  if (!Blank(reg.FirstRegistration) && !first) {
    notice("first_registration", "car_form.scan.notice.first_reg_unparseable");
  } else if (first && model::Time(*first) > now) {
    notice("first_registration", "car_form.scan.notice.first_reg_future");
  }
  const auto mfk = parseRegDate(reg.MFKLastDate);
  if (!Blank(reg.MFKLastDate) && !mfk) {
    notice("mfk_last_date", "car_form.scan.notice.mfk_unparseable");
  } else if (mfk && model::Time(*mfk) > now) {
    notice("mfk_last_date", "car_form.scan.notice.mfk_future");
  }
  // Needs both dates, and may come on top of a notice about the future. An inspection on the day
  // of first registration is accepted.
  if (mfk && first && *mfk < *first) notice("mfk_last_date", "car_form.scan.notice.mfk_before_first_reg");

  // 0 means not given, so the weights are compared only when both are present. Equal weights pass.
  if (reg.GrossWeightKg.Value > 0 && reg.KerbWeightKg.Value > 0 && reg.KerbWeightKg.Value > reg.GrossWeightKg.Value) {
    notice("kerb_weight_kg", "car_form.scan.notice.weight_inconsistent");
  }
}

std::string fuelToDrivetrain(std::string_view fuel) {
  const std::string f = str::FoldLower(str::TrimSpace(fuel));
  if (f.empty()) return {};
  // An aggregate, so that each row's word list lives as long as the table.
  struct Row {
    std::initializer_list<std::string_view> words;
    std::string_view drivetrain;
  };
  // The first row with a match wins, so the order counts. "gasolio" contains both "gasol" and
  // "gas" and must meet the diesel row first, which is why the gas row stands last.
  static const Row kRows[] = {
      {{"benz", "essence", "benzina"}, "benzin"},
      {{"diesel", "gasol"}, "diesel"},
      {{"elektr", "électr", "electr"}, "elektro"},
      {{"wasserstoff", "hydrog", "idrog"}, "wasserstoff"},
      {{"hybrid", "ibrid"}, "hybrid"},
      {{"gas", "lpg", "cng"}, "gas"},
  };
  for (const auto& [words, drivetrain] : kRows) {
    if (ContainsAny(f, words)) return std::string(drivetrain);
  }
  // An unknown fuel gives an empty string, and scanFilledFields then leaves the drivetrain out.
  return {};
}

std::string genreToGroup(std::string_view genre_raw, std::string_view body_raw) {
  const std::string genre = str::FoldLower(genre_raw), body = str::FoldLower(body_raw);
  // The space keeps the end of one text and the start of the other from forming a word that
  // neither contains.
  const std::string both = genre + " " + body;
  // Campers are sorted out before trailers and trucks, whose words may also occur in their
  // description. "Remorque" with the body "camping" becomes a trailer, "Wohnmobil" an rv.
  if (ContainsAny(both, {"wohnmobil", "camping"}) || str::Contains(body, "wohnwagen")) {
    return ContainsAny(genre, {"anhänger", "remorque", "rimorchio"}) ? "trailer" : "rv";
  }
  if (ContainsAny(genre, {"motorrad", "motorcycle", "motocycle", "motoveicolo"})) return "moto";
  if (ContainsAny(both, {"anhänger", "remorque", "rimorchio"})) return "trailer";
  if (str::Contains(genre, "schwerer motorwagen") || ContainsAny(both, {"lastwagen", "lkw", "camion"})) return "truck";
  // Also the answer when both texts are empty, so a result of "car" alone does not show that a
  // vehicle kind was read.
  return "car";
}

// Lists the form fields for which the scan delivered a usable value, in a fixed order. The names
// are partly those of the form rather than the JSON keys: canton appears as mfk_canton and fuel as
// drivetrain. Meant for a registration that validateRegistration has been through, since the
// canton is tested without trimming or a lookup.
std::vector<std::string> scanFilledFields(const VehicleRegistration& reg) {
  std::vector<std::string> out;
  auto add = [&](bool cond, const char* name) {
    if (cond) out.emplace_back(name);
  };
  add(!Blank(reg.Make), "make");
  add(!Blank(reg.Model), "model");
  add(!Blank(reg.VIN), "vin");
  add(!Blank(reg.LicensePlate), "license_plate");
  // One readable date fills two form fields, the model year here and the date itself in the next
  // line.
  add(regYear(reg.FirstRegistration) != 0, "model_year");
  add(parseRegDate(reg.FirstRegistration).has_value(), "first_registration");
  add(!reg.Canton.empty(), "mfk_canton");
  add(parseRegDate(reg.MFKLastDate).has_value(), "mfk_last_date");
  add(reg.GrossWeightKg.Value > 0, "gross_weight_kg");
  add(reg.KerbWeightKg.Value > 0, "kerb_weight_kg");
  add(reg.PayloadKg.Value > 0, "payload_kg");
  add(reg.TrailerLoadKg.Value > 0, "trailer_load_kg");
  add(reg.DisplacementCcm.Value > 0, "displacement_ccm");
  add(reg.PowerKw > 0, "power_kw");
  add(reg.Seats.Value > 0, "seats");
  add(!Blank(reg.Color), "color");
  add(!Blank(reg.Stammnummer), "stammnummer");
  add(!Blank(reg.TypeApproval), "type_approval");
  add(!fuelToDrivetrain(reg.Fuel).empty(), "drivetrain");
  // genreToGroup falls back to "car", so the group counts as filled only when the document gave a
  // vehicle kind or a body.
  add(!Blank(reg.VehicleGenre) || !Blank(reg.BodyType), "vehicle_group");
  return out;
}

}  // namespace kamvoral::tco::scan

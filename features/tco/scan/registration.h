// Reading a Swiss vehicle registration document (Fahrzeugausweis): the extraction call on the OCR
// text, the parser of its answer, the checks that the document's layout and Swiss conventions
// imply (VIN, canton and plate, dates, weights), and the mapping onto the fields of a new vehicle,
// with the names of the vehicle-form fields the scan filled.
//
//   auto reg = scan::callRegistrationWithDoc(key, scan::kDocImage, uri, "");
//   scan::validateRegistration(*reg, model::Now());   // fills reg->Warnings
//   auto car = scan::registrationToCarRequest(*reg);   // registration_scan.h
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/tco/scan/booklet.h"
#include "features/tco/scan/doc_client.h"
#include "internal/base/result.h"
#include "internal/json/decode.h"
#include "internal/model/date.h"

namespace kamvoral::tco::scan {

inline constexpr int kRegistrationMaxTokens = 1500;

// One finding of the checks: the vehicle-form field it concerns ("" for the whole form), the
// catalogue message and its placeholders (empty when the message has none).
struct RegistrationNotice {
  std::string Field;
  std::string Key;
  std::vector<std::pair<std::string, std::string>> Data;
  bool operator==(const RegistrationNotice&) const = default;
};

// What the extraction read from the document.
struct VehicleRegistration {
  std::string Make;
  std::string Model;
  std::string VIN;
  std::string LicensePlate;
  std::string Canton;
  std::string FirstRegistration;
  std::string MFKLastDate;
  flexInt GrossWeightKg;
  flexInt KerbWeightKg;
  flexInt PayloadKg;
  flexInt TrailerLoadKg;
  flexInt DisplacementCcm;
  double PowerKw = 0;
  flexInt Seats;
  std::string Color;
  std::string Stammnummer;
  std::string TypeApproval;
  std::string Fuel;
  std::string EmissionCode;
  std::string VehicleGenre;
  std::string BodyType;
  double Confidence = 0;
  std::vector<RegistrationNotice> Warnings;  // not in the JSON form
};
void DecodeFields(json::Object& o, VehicleRegistration& x);

// The extraction instructions (2,891 bytes); the holder's block is never asked for.
extern const std::string_view kRegistrationPrompt;
extern const DocChatTexts kRegistrationChatTexts;

// Whether a registration is present and has a make, VIN or plate that is not blank.
bool registrationHasFields(const std::optional<VehicleRegistration>& reg);

// The answer's content: one code fence removed, then {"registration":{…}} when that has fields,
// else a bare registration object. Errors "parse registration JSON: %w (raw: %.200s)" and
// "registration extraction returned no usable fields (raw: %.200s)".
Result<VehicleRegistration> parseRegistrationResult(std::string_view content);

// The extraction with 1,500 tokens. Errors: "create registration extract request: %w",
// "call registration extract: %w", "read registration extract response: %w",
// "decode registration extract response (HTTP %d): %w (body: %.200s)",
// "mistral registration extract error: %s", "mistral registration extract returned no choices",
// "mistral registration extract API error: %s" (the error's message, else "HTTP %d"), and those of
// parseRegistrationResult.
Result<VehicleRegistration> callRegistrationExtract(std::string_view api_key, std::string_view ocr_text,
                                                    const DocCallOptions& opts = {});

// OCR, then the extraction; an OCR failure is wrapped as "OCR step: %w".
Result<VehicleRegistration> callRegistrationWithDoc(std::string_view api_key, std::string_view doc_type,
                                                    std::string_view image_uri, const DocURI& document_uri,
                                                    const DocCallOptions& opts = {});

// A date of the document: YYYY-MM-DD, DD.MM.YYYY or D.M.YYYY (trimmed), a real calendar day.
std::optional<model::Date> parseRegDate(std::string_view text);
// Its YYYY-MM-DD text, or "" when it does not read.
std::string normalizeRegDate(std::string_view text);
// Its year, or 0 when it does not read.
int regYear(std::string_view text);
// Whether the first registration reads and lies 30 or more calendar years before current_year.
bool isVeteranCandidate(std::string_view first_registration, int current_year);

// Whether the VIN has 17 upper-case letters or digits, without I, O and Q.
bool isValidVIN(std::string_view vin);

// Normalises the VIN and canton in place and replaces the Warnings by the findings, in order:
// vin_invalid (VIN), canton_unknown (Canton), canton_mismatch (Plate, Inspection),
// first_reg_unparseable, first_reg_future, mfk_unparseable, mfk_future, mfk_before_first_reg,
// weight_inconsistent. The dates are left as read.
void validateRegistration(VehicleRegistration& reg, model::Time now);

// benzin, diesel, elektro, wasserstoff, hybrid or gas by the first matching words of the fuel
// text; "" for an empty or unknown fuel.
std::string fuelToDrivetrain(std::string_view fuel);
// rv, moto, trailer, truck or car from the kind of vehicle and the body type.
std::string genreToGroup(std::string_view genre, std::string_view body);

// The vehicle-form fields the registration fills, in the form's order.
std::vector<std::string> scanFilledFields(const VehicleRegistration& reg);

}  // namespace kamvoral::tco::scan

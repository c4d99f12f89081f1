/*
 * Turns a page of a service booklet into a list of visits and marks those whose dates or numbers
 * look misread. callBookletWithDoc() gets the page text by OCR and passes it to
 * callBookletExtract(), which sends it with the shared prompt and hands the answer to
 * parseBookletResult(). Decoding fills the records through the DecodeFields() and DecodeValue()
 * overloads below. A failure in this chain ends it with an error. validateBooklet() is a separate
 * last step for the caller to run: it sorts and adds warnings, but never drops a visit or changes
 * its numbers.
 */
#include "features/tco/scan/booklet.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "features/tco/ai_client.h"
#include "internal/model/date.h"
#include "internal/settings/quote.h"

namespace kamvoral::tco::scan {

// The order of the number branches matters: an unsigned value also passes is_number_integer(), so
// it has to be caught earlier, where its upper bound is tested. On failure `out` keeps its old
// value.
Status DecodeValue(const json::Doc& v, const json::Path& at, flexInt& out) {
  auto too_large = [&] {
    return Fail("cannot decode " + std::string(json::TypeName(v)) + " into " + at.Text() +
                " of type integer: beyond 64 bits");
  };
  if (v.is_null()) {
    out.Value = 0;
    return Ok();
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::int64_t n = 0;
    // Separators and signs are skipped, so "106'655" and "106 655 km" both give 106655. Bytes of
    // non-ASCII characters fall outside '0' to '9' and are skipped too.
    for (char c : s) {
      if (c < '0' || c > '9') continue;
      // The test comes before the multiplication because signed overflow is undefined. At the
      // limit, with n = 922337203685477580, a following 7 still fits and gives the largest 64-bit
      // value, while a following 8 is refused.
      if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return too_large();
      n = n * 10 + (c - '0');
    }
    out.Value = n;
    return Ok();
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return too_large();
    out.Value = static_cast<std::int64_t>(u);
    return Ok();
  }
  if (v.is_number_integer()) {
    out.Value = v.get<std::int64_t>();
    return Ok();
  }
  if (v.is_number_float()) {
    // Casting a double outside the integer's range is undefined, so infinity, NaN and both bounds
    // are ruled out before the cast.
    const double d = std::trunc(v.get<double>());
    // 2^63 itself does not fit; every double below it does.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return too_large();
    out.Value = static_cast<std::int64_t>(d);
    return Ok();
  }
  return json::TypeMismatch(v, at, "integer");
}

// The names must stay the same as in the JSON form shown in the prompt, so change both together.
// SourceSlot is left out because it comes from the upload and not from the answer.
void DecodeFields(json::Object& o, ServiceRecord& x) {
  o.Field("date", x.Date).Field("performed_km", x.PerformedKm).Field("scheduled_km", x.ScheduledKm);
  o.Field("next_service_km", x.NextServiceKm).Field("next_service_date", x.NextServiceDate);
  o.Field("service_type", x.ServiceType).Field("catalog_items", x.CatalogItems).Field("vendor", x.Vendor);
  o.Field("oil_spec", x.OilSpec).Field("confidence", x.Confidence);
}

// A decoding error quotes the start of the reply, while an error reported by the service does not.
const DocChatTexts kBookletChatTexts{
    .create = "create booklet extract request",
    .call = "call booklet extract",
    .read = "read booklet extract response",
    .decode = "decode booklet extract",
    .decode_quotes_bytes = true,
    .error = "mistral booklet extract error",
    .no_choices = "mistral booklet extract returned no choices",
    .api_error = "mistral booklet extract error",
    .api_error_quotes_body = false,
};

namespace {

// The line break at the end is part of the text, since buildBookletPrompt() appends the key list
// directly after it. The prompt asks for plain integers, but flexInt still copes when the model
// writes separators or quotes.
constexpr std::string_view kBookletInstruction = R"(You are reading the OCR text of ONE page of a vehicle service booklet (Serviceheft / carnet d'entretien / libretto di manutenzione). The page is in German, French or Italian, printed or handwritten, and its layout varies: stamped cells, grids of yes/no checkboxes, dense tables of stamps, digital service tables, or letter and icon codes. This is NOT an invoice: there are no prices on it, so never look for amounts. Many pages hold several visits one below the other, each with its own date, reading and stamp; other booklets give every visit a page of its own.

MAIN RULE - ONE RECORD PER SERVICE VISIT:
- A visit is one date, one odometer reading and one workshop stamp.
- Everything done at that visit belongs to the same record, even when the page shows two checklists side by side.
- Start a new record only when the date or the odometer reading changes.
- When in doubt, lines that share a date are one visit.
- Two stamps with the same date and the same reading are the same visit, one stamp spilling over two cells. A visit with a date and a reading but without a stamp is still a visit.
- Never merge visits with different dates, and never split one visit because its work fills two columns.

KEEP THE NUMBERS APART:
- performed_km is the actual odometer reading at the visit (Kilometerstand / kilométrage / chilometraggio). Write it as plain digits without thousands separators of any kind: no space, apostrophe, comma or full stop (106 655, 106'655, 106,655 and 106.655 are all 106655).
- scheduled_km is the printed interval milestone of the visit (for example "30 000 km" or "Service 60'000"). For a printed range such as 28'000-32'000, take the lower bound. Use 0 when there is none.
- next_service_km and next_service_date are a printed next-due value ("nächster Service bei", "prochain service", "prossimo tagliando"); use 0 or "" when there is none. A next-due value is NEVER the performed_km or scheduled_km of any record and NEVER becomes a record of its own.
- Numbers printed next to the odometer are not the odometer: the data-sheet number ("Blatt-Nr."), the repair-order number ("Rep.-Auftr.-Nr."), order, customer or chassis numbers, postcodes, dates written as numbers, and phone numbers.
- The odometer reading usually stands next to the word km, in a cell of its own beside the date, or inside the stamp. A milestone is printed by the maker in advance and is the same in every booklet of the model; the odometer is written in by the workshop.
- When you cannot bind an odometer reading to a visit with confidence, use 0. Never invent digits.

CATALOG_ITEMS - ONLY WITH POSITIVE EVIDENCE:
- Add an item only when the page shows it was done: a ticked yes box, a struck-through or crossed item, an explicit change or service line.
- An item whose no box is ticked is excluded, and so is an item that is merely listed.
- Add "oil" when an oil change is shown or an oil grade or viscosity is recorded, but not for a pure delivery inspection, a body-only check, or an oil line left unticked without a grade.
- A line that was only checked ("geprüft", "contrôlé", "controllato") is not a change; a tick next to "ersetzt", "remplacé" or "sostituito" is.
- Several keys may apply to one visit; list each key once.
- Opaque letter codes or pictograms that you cannot read as items give an empty list.
- German item names and their keys:
  Innenraumluftfilter/Pollenfilter -> cabin_filter
  Luftfiltereinsatz -> air_filter
  Kraftstofffilter -> fuel_filter
  Zündkerzen -> spark_plugs
  Zahnriemen -> timing_belt
  Keilrippenriemen -> aux_belt
  Getriebeöl -> transmission_oil
  Bremsflüssigkeit -> brake_fluid
  Bremsbeläge vorn -> brake_pads_front
  Bremsbeläge hinten -> brake_pads_rear
  Kühlmittel -> coolant
  Batterie -> key_battery
  Ölwechsel -> oil

Return a JSON object only, with no markdown and no prose, of this form:
{"records":[{"date":"","performed_km":0,"scheduled_km":0,"next_service_km":0,"next_service_date":"","service_type":"","catalog_items":[],"vendor":"","oil_spec":"","confidence":0.0}]}

FIELD RULES:
- records: oldest visit first, the latest last.
- date: dates are day-first. Convert DD.MM.YY, DD.MM.YYYY, DD/MM/YYYY or a date with a written month to YYYY-MM-DD. A two-digit year 00 to 30 means 20xx and 31 to 99 means 19xx. A month and year alone mean the 1st of that month.
- service_type: the heading or inspection type as printed, in the booklet's language (for example "Inspektion", "Ölservice", "Service annuel").
- vendor: the garage or dealer, from the stamp or the address block; leave it empty only when there is none.
- next_service_date: converted like date; "" when none is printed.
- Numbers are plain JSON integers without quotes.
- oil_spec: the oil class plus the viscosity as recorded (for example "VW 504 00 5W-30").
- confidence: your confidence for this one record, 0.0 to 1.0. Still return an illegible visit as a best guess with a low confidence rather than leaving it out.

Use ONLY these exact §15 catalog keys in catalog_items:
)";

// Stands for the outer object of the answer, so that the decoder can fill the list in one pass.
struct bookletResult {
  std::vector<ServiceRecord> Records;
};
void DecodeFields(json::Object& o, bookletResult& x) { o.Field("records", x.Records); }

// The zero padding makes the result comparable as text with the dates in the records.
// localtime_r() fills a local buffer, so concurrent calls do not overwrite each other's result, as
// they could with localtime().
std::string LocalToday() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

std::string buildBookletPrompt() { return std::string(kBookletInstruction) + catalogKeyList(); }

// The local static is built on the first call, once even when threads race for it, and the
// reference stays valid until the program exits.
const std::string& bookletPrompt() {
  static const std::string prompt = buildBookletPrompt();
  return prompt;
}

// Accepts the wrapped list first and falls back to a single visit without the wrapper. An answer
// that yields neither is an error, so a successful result holds at least one record.
Result<std::vector<ServiceRecord>> parseBookletResult(std::string_view content) {
  const std::string text = stripJSONFences(content);
  // A view into `text`, which must therefore outlive it. An answer shorter than 200 bytes is taken
  // whole.
  const std::string_view raw = std::string_view(text).substr(0, 200);
  bookletResult result;
  if (Status s = json::DecodeText(text, result); !s) {
    return Fail(fmt::format("parse booklet JSON: {} (raw: {})", s.error().message, raw));
  }
  // The bare reading needs a date or an odometer value as proof. Without that, an answer such as
  // {"records":[]} could pass as one empty visit.
  if (result.Records.empty()) {
    ServiceRecord bare;
    if (json::DecodeText(text, bare) && (!bare.Date.empty() || bare.PerformedKm.Value != 0)) {
      result.Records.push_back(std::move(bare));
    }
  }
  if (result.Records.empty()) return Fail(fmt::format("booklet extraction returned no records (raw: {})", raw));
  // The move is needed because a member of a local variable would otherwise be copied.
  return std::move(result.Records);
}

Result<std::vector<ServiceRecord>> callBookletExtract(std::string_view api_key, std::string_view ocr_text,
                                                      int max_tokens, const DocCallOptions& opts) {
  auto reply = callDocChat(api_key, kBookletChatTexts, ocr_text, bookletPrompt(), max_tokens, opts);
  if (!reply) return tl::unexpected(reply.error());
  return parseBookletResult(*reply);
}

// Only the OCR error gets a prefix; the texts of the extraction errors already name their step.
Result<std::vector<ServiceRecord>> callBookletWithDoc(std::string_view api_key, std::string_view doc_type,
                                                      std::string_view image_uri, const DocURI& document_uri,
                                                      const DocCallOptions& opts) {
  auto text = callMistralOCR(api_key, doc_type, image_uri, document_uri, opts);
  if (!text) return Wrap("OCR step", text.error());
  return callBookletExtract(api_key, *text, kBookletMaxTokens, opts);
}

// Comparing dates as text gives the order in time only because YYYY-MM-DD puts the largest unit
// first. Visits without a date sort to the front, and those with equal dates keep the order of the
// page. The checks then run once from oldest to newest, each comparing a visit with what came
// before it.
std::vector<ServiceRecord> validateBooklet(const std::vector<ServiceRecord>& records, std::string today) {
  if (today.empty()) today = LocalToday();
  std::vector<ServiceRecord> out = records;
  std::stable_sort(out.begin(), out.end(),
                   [](const ServiceRecord& a, const ServiceRecord& b) { return a.Date < b.Date; });

  std::optional<std::int64_t> accepted;  // the last plausible odometer reading
  std::string accepted_date;
  std::int64_t previous_milestone = 0;
  for (ServiceRecord& r : out) {
    // Starting from an empty list lets the function run again on its own output without doubling
    // the warnings.
    r.Warnings.clear();
    if (!r.Date.empty()) {
      // Only a date that parses is compared with today, as the text comparison means nothing for
      // other forms. Today's date itself passes.
      if (!model::ParseDate(r.Date)) {
        r.Warnings.push_back("unparseable date " + settings::Quote(r.Date));
      } else if (r.Date > today) {
        r.Warnings.push_back(fmt::format("date {} is in the future", r.Date));
      }
    }
    const std::int64_t km = r.PerformedKm.Value;
    // An unknown odometer (0) is neither checked nor remembered, and the first positive one is
    // taken as it stands. A doubtful reading does not become the new base: after 50000, a 500000
    // is warned about, and a following 60000 is again measured against 50000 and passes. An equal
    // reading and a rise of exactly 150000 are accepted.
    if (km > 0) {
      bool plausible = true;
      if (accepted && km < *accepted) {
        r.Warnings.push_back(fmt::format(
            "odometer {} km is LOWER than earlier reading {} km ({}) — likely misread from an adjacent field", km,
            *accepted, accepted_date));
        plausible = false;
      } else if (accepted && km - *accepted > 150000) {
        r.Warnings.push_back(fmt::format("odometer jumps {} km since {} — implausibly large, likely misread",
                                         km - *accepted, accepted_date));
        plausible = false;
      }
      if (plausible) {
        accepted = km;
        accepted_date = r.Date;
      }
    }
    const std::int64_t milestone = r.ScheduledKm.Value;
    // For a 30000 km milestone, 300000 km passes and 312000 km is warned about as 10×, the ratio
    // being cut to a whole number. The upper bound on the milestone is tested before the product,
    // which therefore cannot overflow.
    if (milestone >= 1 && milestone <= 50000 && km > 10 * milestone) {
      r.Warnings.push_back(fmt::format(
          "odometer {} km is {}× the scheduled {} km milestone — likely a Blatt-Nr./Rep.-Auftr.-Nr. misread, "
          "not the Kilometerstand",
          km, km / milestone, milestone));
    }
    if (milestone > 0 && previous_milestone > 0 && milestone < previous_milestone) {
      r.Warnings.push_back(fmt::format("scheduled milestone {} km < previous {} km — milestone/odometer may be swapped",
                                       milestone, previous_milestone));
    }
    // Unlike the odometer, a milestone that was warned about still becomes the next base. For
    // 60000, 30000, 45000 only the 30000 gets a warning. Visits without a milestone leave the base
    // as it is.
    if (milestone > 0) previous_milestone = milestone;
  }
  return out;
}

}  // namespace kamvoral::tco::scan

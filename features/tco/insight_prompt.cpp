/*
 * Turns a vehicle's cost figures into a short narrative written by a text model. generateNarrative
 * runs the chain: buildInsightPrompt joins the instruction, an optional structure hint and the
 * record as JSON, callMistralText sends the result, and parseNarrative cleans up the reply. An
 * error at one step ends the chain, so a record that can't be serialised never leads to a model
 * call. The hint is the caller's choice, and insightStructureHint supplies one that depends only
 * on the car id.
 */
#include "features/tco/insight_prompt.h"

#include <fmt/format.h>

#include "internal/json/decode.h"

namespace kamvoral::tco {

// The index is a hash modulo the array size, so reordering the entries or adding one gives
// existing vehicles a different structure. The size is also part of the header's declaration, and
// both must change together.
const std::array<std::string_view, 5> insightStructureNudges = {
    "Open with the overall monthly cost or the per-km level, then say what drives it, for instance "
    "with a trailing because-clause.",
    "Open with the dominant driver's share, then reframe it with the bottom line.",
    "Open with the underlying reason (the vehicle's age, how far it is driven, how it is used), then "
    "land on the cost consequence.",
    "Open with the reassuring overall picture, then name the single biggest block almost in passing.",
    "Weave the dominant driver and the monthly or per-km view into one flowing sentence, then add one "
    "short second sentence.",
};

namespace {

// The quoted field names must match the keys that InsightInputJSON writes, and "narrative" in the
// last paragraph must match the key that DecodeFields reads. The raw literal ends at the first
// closing parenthesis directly followed by a double quote, so the text must not contain that pair.
constexpr std::string_view kInstruction = R"(You explain to a vehicle owner who is not a finance expert, in plain language, why the running costs of this vehicle look the way they do. You receive one JSON object whose figures are already computed and ranked. Do not calculate anything yourself; only narrate what is given.

RULES
1. Language: write in the language of the "Locale" field (de = German, fr = French, it = Italian, en = English). Use the informal register (German "du", French "tu", Italian "tu").
2. Length: two to three short sentences. No paragraphs, no lists, no headings.
3. Cite only figures that the data provides. Never invent numbers, events or facts. Round amounts to whole francs and write them with the usual thousands separator of the language; write a Share as a whole percentage.
4. Time basis: a driver's "CHF" is the total over "YearsHeld" years; its "PerYear" is that same total per year. Cite either one verbatim, never derive a figure by dividing or multiplying. "TotalPerMonth", "TotalPerKm" and "KmPerYear" may be cited as they are. "Share" gives the relative size of a driver among all drivers. The driver keys mean: "depreciation" the loss of value since the purchase, "fixed" the recurring charges such as tax, insurance, vignette and parking, "energy" fuel and electricity, "workshop" service and repair invoices, "capital" the imputed interest on the money tied up in the vehicle. Example: depreciation with CHF 18000 over a four-year holding (YearsHeld 4, PerYear 4500) is "18'000 over four years" or "about 4'500 a year", never "18'000 a year".
5. The dominant driver (the first entry of "Drivers") must be the centre of the text, but it need not open it. Name the reason behind it, not only its amount.
6. Damage: when "HasDamage" is true, mention the accident or damage repair, with "DamageCHF" when it is above 0, chiefly when the workshop is a prominent driver. Do not guess severity, fault or circumstances. In German, call it "Unfall- bzw. Schadenreparatur".
7. Vary the structure and the opening; do not fall into a fixed template.
8. Anchor or forbid: use no judgement such as high, low, old, cheap, expensive or thirsty unless the data supplies it in "CostLevel", "MileageLevel", a consumption entry's "VsRated" or "Level", "ChargePriceLevel", "BatterySoH", a driver's "Share" or "FleetRank". A charging source's "Label" is the owner's own text and may be restated. Allowed: "The depreciation makes up 62 % of your costs" (from Share). Forbidden: "Your car is expensive to run" when "CostLevel" is empty, or "for a car of this age that is a lot" (no anchor in the data).
9. Reframe: a large share is not a large cost. Pivot to a favourable anchor only when one exists, such as a low "CostLevel", a low "TotalPerMonth", a good "FleetRank" or an offsetting driver. When everything is high, say so plainly. Example: "Depreciation takes 70 % of your costs, yet at CHF 0.31 per km the vehicle is inexpensive overall" is right only when "CostLevel" is "low".
10. Phrasing priors, for colour only and never as a claim on their own: depreciation dominates newer and pricier vehicles; electric vehicles lose value faster; low mileage inflates the fixed cost per km; the energy share grows with the mileage; an old vehicle's depreciation is largely spent.

Return only a JSON object with the single member "narrative" holding the text, for example {"narrative": "..."}. No markdown, no code fence, no other members.)";

// Ends in a space because the hint follows on the same line.
constexpr std::string_view kHintHeading =
    "STRUCTURE FOR THIS NARRATIVE (a nudge for variety, not a template; every rule above comes first): ";

}  // namespace

// The hash relies on unsigned arithmetic wrapping modulo 2^32. An empty text returns the start
// value 2166136261, so an empty car id selects entry 1.
std::uint32_t Fnv1a32(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) {
    // Without the cast, a byte such as 0xC3 would be sign-extended where char is signed and would
    // flip the upper 24 bits too, so non-ASCII text would hash differently from platform to
    // platform.
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// For example, "c1" hashes to 2284445657, which leaves 2 modulo 5 and selects the entry that opens
// with the underlying reason.
std::string_view insightStructureHint(std::string_view car_id) {
  return insightStructureNudges[Fnv1a32(car_id) % insightStructureNudges.size()];
}

Result<std::string> buildInsightPrompt(std::string_view hint, const insightInput& in) {
  auto data = InsightInputJSON(in);
  if (!data) return Wrap("marshal insight input", data.error());
  std::string out(kInstruction);
  // An empty hint drops the heading as well, so the model isn't told of a structure that doesn't
  // follow.
  if (!hint.empty()) {
    out += "\n\n";
    out += kHintHeading;
    out += hint;
  }
  out += "\n\nDATA (JSON):\n";
  out += *data;
  return out;
}

namespace {

struct narrativeReply {
  std::string Narrative;
};
void DecodeFields(json::Object& o, narrativeReply& x) { o.Field("narrative", x.Narrative); }

}  // namespace

Result<std::string> parseNarrative(std::string_view reply) {
  // Quotes only the start of the reply, which keeps the error short however much the model sent.
  auto fail = [&](const std::string& cause) {
    return Fail(fmt::format("parse narrative JSON: {} (raw: {})", cause, FirstChars(reply, 200)));
  };
  narrativeReply doc;
  if (Status s = json::DecodeText(reply, doc); !s) return fail(s.error().message);
  const std::string& narrative = doc.Narrative;
  // A view into doc.Narrative, so doc must outlive it; both success paths return a copy.
  std::string_view text = TrimSpace(narrative);
  // Whitespace alone counts as empty too, even though the reply was valid JSON.
  if (text.empty()) return Fail("model returned an empty narrative");
  std::string cut = FirstChars(text, kNarrativeMaxChars);
  // The limit counts characters while size() counts bytes, but the comparison holds because cut is
  // a prefix of text: equal sizes mean nothing was removed.
  if (cut.size() == text.size()) return std::string(text);
  // The cut can fall just after a space, so the end is trimmed again; if character 400 is a lone
  // space, 399 characters remain.
  return std::string(TrimSpace(cut));
}

Result<std::string> generateNarrative(std::string_view api_key, std::string_view hint, const insightInput& in,
                                      const TextCallOptions& opts) {
  auto prompt = buildInsightPrompt(hint, in);
  if (!prompt) return tl::unexpected(prompt.error());
  auto reply = callMistralText(api_key, kTextModel, *prompt, opts);
  if (!reply) return tl::unexpected(reply.error());
  return parseNarrative(*reply);
}

}  // namespace kamvoral::tco

// The AI narrative of a vehicle: the instruction sent with the insight record, the structure
// hint that varies the narratives of different vehicles, and the reading of the model's reply.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "features/tco/ai_client.h"
#include "features/tco/insight_input.h"
#include "internal/base/result.h"

namespace kamvoral::tco {

// Five ways to open and shape a narrative; each vehicle always gets the same one.
extern const std::array<std::string_view, 5> insightStructureNudges;

// The longest narrative kept, in characters.
inline constexpr std::size_t kNarrativeMaxChars = 400;

// FNV-1a, 32 bits, of the bytes of a text.
std::uint32_t Fnv1a32(std::string_view s);

// The structure hint of a vehicle: the entry FNV-1a(car id) mod 5.
std::string_view insightStructureHint(std::string_view car_id);

// The fixed instruction, then (with a hint) the hint under its heading, then "DATA (JSON):" and
// the record. Error "marshal insight input: %w".
Result<std::string> buildInsightPrompt(std::string_view hint, const insightInput& in);

// Reads {"narrative": "…"} from the reply: trimmed, cut to 400 characters. Errors
// "parse narrative JSON: %w (raw: %.200s)" and "model returned an empty narrative".
Result<std::string> parseNarrative(std::string_view reply);

// The prompt, one chat completion with the model mistral-small-latest, and the reply read; the
// first error is returned unchanged.
Result<std::string> generateNarrative(std::string_view api_key, std::string_view hint, const insightInput& in,
                                      const TextCallOptions& opts = {});

}  // namespace kamvoral::tco

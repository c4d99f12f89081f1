// The outside AI service as the interface describes it: the registry of providers (one, for now)
// and the AI state of a request (switched on, key stored, provider, scans left this month).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/http/context.h"

namespace kamvoral::ai {

struct Provider {
  std::string ID;           // the value of the setting ocr_provider
  std::string Name;         // display name
  std::string Flag;         // flag emoji of the processing country
  std::string CountryKey;   // message id of the processing country's name
  bool FADPAdequate = false;  // the Swiss data-protection act recognises the country as adequate
  std::string NoteKey;      // message id of an extra note on the processing location, or empty
};

inline constexpr std::string_view kDefaultProvider = "mistral";

// The provider of an id; the empty id means mistral. An id the registry does not hold gives the
// empty record (every text empty, not adequate).
Provider Resolve(std::string_view id);

struct State {
  bool Enabled = false;      // ai_enabled is exactly "true"
  bool KeyPresent = false;   // an API key is stored
  ai::Provider Provider;     // the provider chosen by ocr_provider
  int ScansRemaining = 0;    // scans left this month, never below 0
};

inline void CacheKey(const State& s, http::KeyWriter& w) {
  w.Add(s.Enabled).Add(s.KeyPresent).Add(std::string_view(s.Provider.ID)).Add(std::string_view(s.Provider.Name));
  w.Add(std::string_view(s.Provider.Flag)).Add(std::string_view(s.Provider.CountryKey)).Add(s.Provider.FADPAdequate);
  w.Add(std::string_view(s.Provider.NoteKey)).Add(static_cast<std::int64_t>(s.ScansRemaining));
}

// Stores a copy of the state in the request context.
void WithState(http::Context& ctx, State state);
// The state of the context; without one (a background job), the stand-by state: enabled, key
// present, the mistral provider and no scans remaining.
State StateFromCtx(const http::Context& ctx);

}  // namespace kamvoral::ai

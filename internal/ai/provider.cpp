/*
 * Looks up provider records by id and keeps the AI state in the request context, with the same
 * Mistral record behind the empty id, the default id and the stand-by state.
 */
#include "internal/ai/provider.h"

#include <utility>

namespace kamvoral::ai {

namespace {

const Provider& Mistral() {
  // Built once, on first use; Resolve returns copies of it.
  static const Provider p{
      .ID = "mistral",
      .Name = "Mistral AI",
      .Flag = "\U0001F1EB\U0001F1F7",  // regional indicators F and R
      .CountryKey = "ai.country.fr_eu",
      .FADPAdequate = true,
      .NoteKey = "",
  };
  return p;
}

}  // namespace

Provider Resolve(std::string_view id) {
  if (id.empty() || id == kDefaultProvider) return Mistral();
  return Provider{};
}

void WithState(http::Context& ctx, State state) { ctx.Set<State>(std::move(state)); }

State StateFromCtx(const http::Context& ctx) {
  if (const State* s = ctx.Get<State>()) return *s;
  return State{.Enabled = true, .KeyPresent = true, .Provider = Mistral(), .ScansRemaining = 0};
}

}  // namespace kamvoral::ai

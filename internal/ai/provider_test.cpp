/*
 * Pins the provider record for known and unknown ids, and the AI state read from a context before
 * and after one is stored.
 */
#include "internal/ai/provider.h"

#include <gtest/gtest.h>

namespace kamvoral::ai {
namespace {

TEST(Provider, Registry) {
  Provider m = Resolve("mistral");
  EXPECT_EQ(m.ID, "mistral");
  EXPECT_EQ(m.Name, "Mistral AI");
  EXPECT_EQ(m.Flag, "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");  // U+1F1EB U+1F1F7
  EXPECT_EQ(m.CountryKey, "ai.country.fr_eu");
  EXPECT_TRUE(m.FADPAdequate);
  EXPECT_EQ(m.NoteKey, "");
  EXPECT_EQ(Resolve("").Name, m.Name);
  // Ids match exactly: a capital letter or a leading space already gives the empty record.
  for (const char* other : {"openai", "Mistral", " mistral"}) {
    Provider p = Resolve(other);
    EXPECT_EQ(p.ID, "") << other;
    EXPECT_EQ(p.Name, "");
    EXPECT_EQ(p.Flag, "");
    EXPECT_EQ(p.CountryKey, "");
    EXPECT_FALSE(p.FADPAdequate);
  }
}

TEST(State, StandByWithoutMiddleware) {
  http::Context ctx;
  State s = StateFromCtx(ctx);
  EXPECT_TRUE(s.Enabled);
  EXPECT_TRUE(s.KeyPresent);
  EXPECT_EQ(s.Provider.ID, "mistral");
  EXPECT_EQ(s.ScansRemaining, 0);
  // Each value differs from the stand-by state, so a fallback would be noticed.
  WithState(ctx, State{.Enabled = false, .KeyPresent = false, .Provider = {}, .ScansRemaining = 4});
  EXPECT_FALSE(StateFromCtx(ctx).Enabled);
  EXPECT_EQ(StateFromCtx(ctx).ScansRemaining, 4);
}

}  // namespace
}  // namespace kamvoral::ai

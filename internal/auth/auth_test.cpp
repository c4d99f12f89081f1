/*
 * Exercises profiles, passwords and sessions through LocalAuth and the free profile functions.
 * Tests that need a database make their own Env and reach into its tables with SQL where a state
 * is easier to set directly.
 */
#include "internal/auth/auth.h"

#include <gtest/gtest.h>

#include "internal/auth/profiles.h"
#include "internal/auth/testenv.h"

namespace kamvoral::auth {
namespace {

using testing::Env;

TEST(Profiles, ProtectionFollowsPasswordAndPasskeysOfAnyHost) {
  Env env;
  db::DB& db = *env.t->db;
  auto anna = createProfile(db, "Anna");
  ASSERT_TRUE(anna);
  EXPECT_EQ(anna->ID.size(), 26u);
  EXPECT_FALSE(anna->IsDefault);
  EXPECT_FALSE(anna->Protected);

  ASSERT_TRUE(env.auth->SetPassword(anna->ID, "12345678"));
  EXPECT_TRUE(getProfile(db, anna->ID)->Protected);
  EXPECT_TRUE(*env.auth->IsProtected(anna->ID));
  // The passkey belongs to another relying party, yet it must count: protection looks at passkeys
  // of any host, while a login uses those of the request's host.
  ASSERT_TRUE(db.Exec("INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name) "
                      "VALUES ('pk', 'other.example', ?, x'01', x'02', 'Laptop')",
                      {anna->ID}));
  ASSERT_TRUE(env.auth->ClearPassword(anna->ID));
  EXPECT_TRUE(getProfile(db, anna->ID)->Protected) << "the passkey still protects it";
  ASSERT_TRUE(db.Exec("DELETE FROM webauthn_credentials"));
  EXPECT_FALSE(getProfile(db, anna->ID)->Protected);
  EXPECT_FALSE(*env.auth->IsProtected(anna->ID));
  // Without the star this tests the Result itself: an unknown profile is an error, whereas the
  // line above reads a successful answer of false.
  EXPECT_FALSE(env.auth->IsProtected("ghost"));
}

TEST(Profiles, EmptyNamesAndUnknownIds) {
  Env env;
  db::DB& db = *env.t->db;
  EXPECT_EQ(createProfile(db, "").error().message, "profile name must not be empty");
  EXPECT_EQ(renameProfile(db, "default", "").error().message, "profile name must not be empty");
  EXPECT_EQ(renameProfile(db, "ghost", "X").error().message, "profile not found");
  EXPECT_EQ(env.auth->SetPassword("ghost", "12345678").error().message, "profile not found");
  EXPECT_EQ(env.auth->ClearPassword("ghost").error().message, "profile not found");
  auto v = env.auth->VerifyPassword("ghost", "12345678");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "verify password: no rows in result set");
  EXPECT_FALSE(*env.auth->VerifyPassword("default", "")) << "no password is false, not an error";
  // Seven characters, one short of the minimum. The count below then proves that no refused call
  // left a hash behind.
  EXPECT_EQ(env.auth->SetPassword("default", "1234567").error().message,
            "password must be at least 8 characters");
  EXPECT_EQ(db.QueryRow("SELECT count(*) FROM profiles WHERE password_hash IS NOT NULL")->Int(0), 0);
}

TEST(Profiles, FirstUnprotectedIsDefaultThenOldest) {
  Env env;
  db::DB& db = *env.t->db;
  auto a = createProfile(db, "A");
  auto b = createProfile(db, "B");
  ASSERT_TRUE(a && b);
  // B is created after A but dated back, so the order must come from created_at. The default
  // profile still comes first, whatever its date.
  ASSERT_TRUE(db.Exec("UPDATE profiles SET created_at = '2020-01-01 00:00:00' WHERE id = ?", {b->ID}));
  EXPECT_EQ((*env.auth->firstUnprotectedProfile())->ID, "default");
  ASSERT_TRUE(env.auth->SetPassword("default", "12345678"));
  EXPECT_EQ((*env.auth->firstUnprotectedProfile())->ID, b->ID);
  ASSERT_TRUE(env.auth->SetPassword(b->ID, "12345678"));
  ASSERT_TRUE(env.auth->SetPassword(a->ID, "12345678"));
  // The arrow reaches the optional inside the Result: with every profile protected, the call
  // succeeds and holds no profile.
  EXPECT_FALSE(env.auth->firstUnprotectedProfile()->has_value());
}

TEST(Profiles, TimesAreRFC3339InUTC) {
  EXPECT_EQ(FormatRFC3339(model::Time::FromUnixSeconds(0)), "1970-01-01T00:00:00Z");
  // Trailing zeros of the fraction are dropped: 250000 microseconds become ".25", 1 becomes
  // ".000001", and a whole second has no fraction at all.
  EXPECT_EQ(FormatRFC3339(model::Time::FromUnixMicros(1'767'225'600'250'000)), "2026-01-01T00:00:00.25Z");
  EXPECT_EQ(FormatRFC3339(model::Time::FromUnixMicros(1'767'225'600'000'001)), "2026-01-01T00:00:00.000001Z");
}

TEST(Sessions, SurviveARestartAndEndWhenAsked) {
  Env env;
  EXPECT_EQ(ProfileIDFromCtx(http::Context{}), "");
  EXPECT_EQ(ProfileFromCtx(http::Context{}), nullptr);

  // The password comes first because setting it ends the sessions issued before; in the other
  // order the cookie would already be invalid.
  ASSERT_TRUE(env.auth->SetPassword("default", "12345678"));
  http::Response res;
  ASSERT_TRUE(env.auth->IssueSession(res, "default"));
  http::Request req;
  std::string set = std::string(res.headers.Get("Set-Cookie"));
  // A browser sends back just the name and value, so the attributes from the first ";" on are cut
  // off.
  req.headers.Set("Cookie", set.substr(0, set.find(';')));
  EXPECT_TRUE(env.auth->validSessionFor(req, "default"));
  EXPECT_FALSE(env.auth->validSessionFor(req, "Default")) << "ids compare byte for byte";

  // The secret is stored, so a restarted server accepts the same cookie.
  auto again = NewLocalAuth(env.t->db);
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->validSessionFor(req, "default"));

  // Deleting a passkey ends sessions the same way as a password change.
  ASSERT_TRUE(env.auth->EndSessions("default"));
  EXPECT_FALSE(env.auth->validSessionFor(req, "default"));
}

}  // namespace
}  // namespace kamvoral::auth

/*
 * Tests the sealing through the stores and the session secret that rely on it, on temporary
 * databases with a real key file. Plain SQL reads the rows past the stores to show what is at
 * rest, while the stores must give back the clear value. Other tests copy a sealed row, plant
 * clear values, or remove or shorten the key file, and check which of these are repaired and which
 * are reported. The last two cover the text forms used in error messages.
 */
#include "internal/settings/secrets.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "internal/db/testing.h"
#include "internal/settings/quote.h"
#include "internal/settings/settings.h"

namespace kamvoral::settings {
namespace {

using db::testing::NewTempDB;

std::string RawSetting(db::DB& db, const std::string& profile, const std::string& key) {
  auto r = db.QueryRow("SELECT value FROM settings WHERE profile_id = ? AND key = ?", {profile, key});
  return r ? r->Text(0) : "<none>";
}

TEST(Secrets, StoredSealedReadBackClear) {
  auto t = NewTempDB();
  Store s = New(t->db, "default");
  const std::string key = "sk-Test-1234567890abcdef";
  EXPECT_FALSE(*s.IsSet("ocr_api_key"));  // seeded empty
  ASSERT_TRUE(s.Set("ocr_api_key", key));
  EXPECT_EQ(*s.Get("ocr_api_key"), key);

  std::string raw = RawSetting(*t->db, "default", "ocr_api_key");
  EXPECT_TRUE(SecretBox::IsSealed(raw)) << raw;
  EXPECT_EQ(raw.find(key), std::string::npos);
  // The Base64 form is searched for too, so a value that was merely encoded would not pass.
  EXPECT_EQ(raw.find(EncodeBase64(key)), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat((t->path + ".key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file holds the 32 raw key bytes, without a line end or any encoding.
  EXPECT_EQ(st.st_size, 32);

  EXPECT_TRUE(*s.IsSet("ocr_api_key"));
  // All leaves the secret out altogether, even in sealed form.
  EXPECT_EQ(s.All()->count("ocr_api_key"), 0u);

  // A profile without its own key uses the default's.
  Store anna = New(t->db, "p-anna");
  // The value was sealed for the default's row, so it has to be opened with that row's binding and
  // not with Anna's.
  EXPECT_EQ(*anna.Get("ocr_api_key"), key);
  EXPECT_TRUE(*anna.IsSet("ocr_api_key"));

  // Every secret key is sealed, also in the account store; empty stays empty.
  ASSERT_TRUE(s.Set("smtp_password", "hunter2"));
  ASSERT_TRUE(s.Set("backup_secret_access_key", "wJalrXUtnFEMI"));
  EXPECT_TRUE(SecretBox::IsSealed(RawSetting(*t->db, "default", "smtp_password")));
  EXPECT_TRUE(SecretBox::IsSealed(RawSetting(*t->db, "default", "backup_secret_access_key")));
  ASSERT_TRUE(s.Set("smtp_password", ""));
  // Empty text is stored unsealed, which is how clearing a secret makes it count as not set.
  EXPECT_EQ(RawSetting(*t->db, "default", "smtp_password"), "");
  EXPECT_FALSE(*s.IsSet("smtp_password"));
  AccountStore acc = NewAccountStore(t->db, "acc-1");
  ASSERT_TRUE(acc.Set("ocr_api_key", key));
  EXPECT_EQ(*acc.Get("ocr_api_key"), key);
  EXPECT_EQ(t->db->QueryRow("SELECT value FROM account_settings")->Text(0).find(key),
            std::string::npos);
}

TEST(Secrets, SealedValueIsBoundToItsRow) {
  auto t = NewTempDB();
  ASSERT_TRUE(New(t->db, "p-anna").Set("ocr_api_key", "anna-key"));
  // Copying Anna's sealed value into Ben's row does not give Ben her key.
  ASSERT_TRUE(t->db->Exec(
      "INSERT INTO settings (profile_id, key, value) "
      "SELECT 'p-ben', key, value FROM settings WHERE profile_id = 'p-anna'"));
  auto ben = New(t->db, "p-ben").Get("ocr_api_key");
  // A value that does not open is an error; Get does not pass over it to the default profile's
  // value.
  ASSERT_FALSE(ben);
  EXPECT_EQ(ben.error().message.rfind("settings: key \"ocr_api_key\": ", 0), 0u) << ben.error().message;
  // GetWithDefault turns the same failure into the fallback it was given.
  EXPECT_EQ(New(t->db, "p-ben").GetWithDefault("ocr_api_key", ""), "");
}

TEST(Secrets, ClearValuesOfOlderVersionsAreSealedOnce) {
  auto t = NewTempDB();
  // Written with SQL so that the clear text gets past the sealing in Set. Get has to accept such a
  // value until SealStoredSecrets has run.
  ASSERT_TRUE(t->db->Exec("UPDATE settings SET value = 'old-key' WHERE key = 'ocr_api_key'"));
  ASSERT_TRUE(t->db->Exec("INSERT INTO app_secrets (key, value) VALUES ('session_hmac_secret', 'c2VjcmV0')"));
  Store s = New(t->db, "default");
  EXPECT_EQ(*s.Get("ocr_api_key"), "old-key");
  ASSERT_TRUE(SealStoredSecrets(*t->db));
  EXPECT_TRUE(SecretBox::IsSealed(RawSetting(*t->db, "default", "ocr_api_key")));
  EXPECT_EQ(*s.Get("ocr_api_key"), "old-key");
  EXPECT_TRUE(SecretBox::IsSealed(t->db->QueryRow("SELECT value FROM app_secrets")->Text(0)));
  EXPECT_EQ(*SessionSecret(*t->db), "c2VjcmV0");
  // A second run must leave sealed values alone. Sealing them again would make Get return the
  // inner sealed text instead of the old key.
  ASSERT_TRUE(SealStoredSecrets(*t->db));  // nothing left to do
  EXPECT_EQ(*s.Get("ocr_api_key"), "old-key");
}

TEST(SessionSecret, CreatedOnceAndSealed) {
  auto t = NewTempDB();
  auto first = SessionSecret(*t->db);
  ASSERT_TRUE(first) << first.error().message;
  // 64 random bytes make 22 Base64 groups of 4 characters, 88 with padding.
  EXPECT_EQ(first->size(), 88u);
  auto raw = DecodeBase64(*first);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 64u);
  EXPECT_EQ(EncodeBase64(*raw), *first);
  EXPECT_EQ(*SessionSecret(*t->db), *first);

  std::string stored = t->db->QueryRow(
      "SELECT value FROM app_secrets WHERE key = 'session_hmac_secret'")->Text(0);
  EXPECT_TRUE(SecretBox::IsSealed(stored));
  EXPECT_EQ(stored.find(*first), std::string::npos);
}

// Eight threads ask for the secret of an empty database at once, and all must get the one that was
// stored. Several rounds are run because a race need not show in a single one.
TEST(SessionSecret, TwoFirstUsesAtOnceAgree) {
  for (int round = 0; round < 5; round++) {
    auto t = NewTempDB();
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); i++) {
      threads.emplace_back([&, i] {
        auto s = SessionSecret(*t->db);
        // Each thread writes its own slot, so no lock is needed. An error is kept as text, and
        // even if all eight failed alike the length check would catch it.
        got[i] = s ? *s : "error: " + s.error().message;
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u) << got[0];
    EXPECT_EQ(got[0].size(), 88u) << got[0];
    EXPECT_EQ(t->db->QueryRow("SELECT count(*) FROM app_secrets")->Int(0), 1);
  }
}

// Without its key the stored secret can never be opened again, so a new key and a new secret take
// its place instead of an error. The last check shows that the replacement is stored.
TEST(SessionSecret, ReplacedWhenItsKeyFileIsGone) {
  auto t = NewTempDB();
  auto first = SessionSecret(*t->db);
  ASSERT_TRUE(first);
  std::filesystem::remove(t->path + ".key");
  auto second = SessionSecret(*t->db);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(*second, *first);
  EXPECT_EQ(second->size(), 88u);
  EXPECT_EQ(*SessionSecret(*t->db), *second);
}

TEST(SecretBox, DamagedKeyFileIsAnError) {
  auto t = NewTempDB();
  ASSERT_TRUE(New(t->db, "default").Set("ocr_api_key", "k"));
  // A key file of the wrong length is not treated as missing: no new key is made, since that would
  // give up the values sealed before.
  std::filesystem::resize_file(t->path + ".key", 31);
  auto st = New(t->db, "default").Set("smtp_password", "p");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "settings: read key file " + t->path + ".key: holds 31 bytes, want 32");
  // The failed Set leaves no row behind, in particular not the password in clear.
  EXPECT_EQ(RawSetting(*t->db, "default", "smtp_password"), "<none>");
}

TEST(Quote, EscapesLikeErrorTextsNeed) {
  EXPECT_EQ(Quote("DE"), "\"DE\"");
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Quote("l1\nl2\t\x01"), "\"l1\\nl2\\t\\x01\"");
  EXPECT_EQ(Quote("Öffentlich"), "\"Öffentlich\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  // The no-break space is valid UTF-8 but looks like a blank, so it is escaped, while the Ö above
  // stays as it is.
  EXPECT_EQ(Quote("a\u00a0b"), "\"a\\u00a0b\"");
}

// The cases sit on both sides of the form change: exponents 5 and -4 stay plain, 6 and -5 take the
// exponent form. The sum of 0.1 and 0.2 needs all 17 digits to read back as the same number.
TEST(FormatG, ShortestGeneralForm) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},          {500, "500"},       {2.01, "2.01"},      {-0.5, "-0.5"},
      {123456, "123456"}, {1e6, "1e+06"},     {1234567, "1.234567e+06"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatG(v), want) << v;
}

}  // namespace
}  // namespace kamvoral::settings

#include "features/settings/handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/testing.h"

namespace kamvoral::settings_feature {
namespace {

using ::testing::HasSubstr;

constexpr const char* kAnna = "01JAAAAAAAAAAAAAAAAAAAAAAA";

class SaveSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t_->db->Exec("INSERT INTO profiles (id, name, is_default, created_at) "
                             "VALUES (?, 'Anna', 0, '2026-01-01 00:00:00')",
                             {kAnna}));
  }

  http::Response Post(std::string body, const char* profile = nullptr) {
    http::Request req;
    req.method = "POST";
    req.path = "/api/settings";
    req.body = std::move(body);
    if (profile) {
      model::Profile p;
      p.ID = profile;
      auth::StoreProfile(req.ctx, p);
    }
    http::Response res;
    h_.SaveSettings(req, res);
    return res;
  }

  // The profile's own row of a key, or "<none>".
  std::string Own(std::string_view profile, std::string_view key) {
    auto row = t_->db->QueryRow("SELECT value FROM settings WHERE profile_id = ? AND key = ?", {profile, key});
    return row ? row->Text(0) : "<none>";
  }

  std::unique_ptr<db::testing::TempDB> t_ = db::testing::NewTempDB();
  Handlers h_{t_->db, nullptr, "dev", false};
};

TEST_F(SaveSettingsTest, StoresEveryPairForTheActiveProfile) {
  http::Response res = Post(R"({"locale":"fr","any_key_at_all":" free text ","ocr_monthly_cap":"500"})", kAnna);
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.headers.Get("Location"), "/settings");
  EXPECT_EQ(Own(kAnna, "locale"), "fr");
  EXPECT_EQ(Own(kAnna, "any_key_at_all"), " free text ");
  EXPECT_EQ(Own(kAnna, "ocr_monthly_cap"), "500");
  EXPECT_EQ(Own("default", "locale"), "<none>");

  // Without a profile in the request the default profile's settings are written.
  EXPECT_EQ(Post(R"({"locale":"it"})").status, 303);
  EXPECT_EQ(Own("default", "locale"), "it");
  EXPECT_EQ(Own(kAnna, "locale"), "fr");

  EXPECT_EQ(Post("{}").status, 303);
}

TEST_F(SaveSettingsTest, BodiesThatAreNotAnObjectOfStrings) {
  for (const char* body : {"", "not json", "[\"locale\",\"fr\"]", "\"fr\"",
                           R"({"locale":"fr","ocr_monthly_cap":20})", R"({"locale":"fr","x":null})",
                           R"({"locale":"fr","x":true})", R"({"locale":"fr","x":{"y":"z"}})",
                           R"({"locale":"fr","x":["z"]})", R"({"locale":"fr")"}) {
    http::Response res = Post(body, kAnna);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.body, "Invalid JSON body\n") << body;
  }
  EXPECT_EQ(Own(kAnna, "locale"), "<none>");
}

TEST_F(SaveSettingsTest, ARefusedValueStoresNothing) {
  http::Response res = Post(R"({"a_free_key":"kept out","locale":"es","z_free_key":"kept out"})", kAnna);
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(res.body,
            "Invalid value for key locale: settings: key \"locale\" must be one of [de fr it en], got \"es\"\n");
  EXPECT_EQ(Own(kAnna, "a_free_key"), "<none>");
  EXPECT_EQ(Own(kAnna, "z_free_key"), "<none>");

  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"imputed_interest_rate":"0.5"})", 303}, {R"({"imputed_interest_rate":"1.2"})", 422},
      {R"({"imputed_interest_rate":"abc"})", 422}, {R"({"ocr_monthly_cap":"0"})", 422},
      {R"({"depreciation_ev_factor":"1"})", 303},  {R"({"depreciation_ev_factor":"2"})", 303},
  };
  for (const Case& c : cases) EXPECT_EQ(Post(c.body, kAnna).status, c.status) << c.body;
  EXPECT_THAT(Post(R"({"ocr_monthly_cap":"0"})", kAnna).body,
              HasSubstr("Invalid value for key ocr_monthly_cap: settings: key \"ocr_monthly_cap\" must be between"));
}

TEST_F(SaveSettingsTest, EmptySecretsKeepTheStoredOnes) {
  ASSERT_EQ(Post(R"({"ocr_api_key":"sk-one","smtp_password":"pw-one","backup_secret_access_key":"s3-one"})").status,
            303);
  ASSERT_EQ(Post(R"({"ocr_api_key":"","smtp_password":"","backup_secret_access_key":"","smtp_host":"mx"})").status,
            303);
  settings::Store store = settings::New(t_->db, "default");
  EXPECT_EQ(store.Get("ocr_api_key").value_or("?"), "sk-one");
  EXPECT_EQ(store.Get("smtp_password").value_or("?"), "pw-one");
  EXPECT_EQ(store.Get("backup_secret_access_key").value_or("?"), "s3-one");
  EXPECT_EQ(store.Get("smtp_host").value_or("?"), "mx");

  ASSERT_EQ(Post(R"({"ocr_api_key":"sk-two"})").status, 303);
  EXPECT_EQ(store.Get("ocr_api_key").value_or("?"), "sk-two");
  // Stored sealed, never in clear.
  EXPECT_NE(Own("default", "ocr_api_key"), "sk-two");
}

}  // namespace
}  // namespace kamvoral::settings_feature

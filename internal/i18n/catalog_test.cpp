// The catalogues as data: every id in every language, in one order, with matching placeholders
// and plural forms, and the texts that other parts of the program quote.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/i18n/bundle.h"
#include "internal/i18n/catalog_data.h"
#include "internal/i18n/localizer.h"
#include "internal/model/catalog.h"

namespace kamvoral::i18n {
namespace {

// Reads the expected ids, one per line, from the source tree, so the tests need the checkout at
// KAMVORAL_SOURCE_DIR. Blank lines are skipped. A file that cannot be opened gives an empty list,
// which the count check in EveryListedIdInEveryLanguageInListOrder reports.
std::vector<std::string> ListedIDs() {
  std::ifstream in(std::string(KAMVORAL_SOURCE_DIR) + "/internal/i18n/testdata/ids.txt");
  std::vector<std::string> ids;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

// Parses into ordered_json because it keeps the keys in file order; the plain json type that the
// bundle uses sorts them, which would hide a wrong order. Malformed text throws.
nlohmann::ordered_json CatalogDoc(std::string_view lang) {
  std::string_view text = CatalogJSON(lang);
  return nlohmann::ordered_json::parse(text.begin(), text.end());
}

// Collects the names used in a template: "{{.Used}}/{{ .Cap }}" gives Cap and Used. As a set it
// ignores order and repeats, so a translation may place its values differently.
std::set<std::string> Placeholders(const std::string& text) {
  static const std::regex re(R"(\{\{\s*\.(\w+)\s*\}\})");
  std::set<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

// Gives the "other" text of either shape a message can have, a bare string or an object of forms;
// at() throws when an object lacks it.
std::string Other(const nlohmann::ordered_json& v) {
  return v.is_string() ? v.get<std::string>() : v.at("other").get<std::string>();
}

// The streamed message is evaluated only when the assertion fails, so error() is not called on a
// good status.
TEST(Catalog, BundleLoads) { ASSERT_TRUE(LoadBundle()) << LoadBundle().error().message; }

TEST(Catalog, EveryListedIdInEveryLanguageInListOrder) {
  const auto ids = ListedIDs();
  // The count changes with the list: whoever adds or removes an id updates ids.txt, all four
  // catalogues and this number.
  ASSERT_EQ(ids.size(), 1052u);
  for (std::string_view lang : kLanguages) {
    auto doc = CatalogDoc(lang);
    std::vector<std::string> keys;
    for (auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, ids) << lang;
    // Checks the parsed bundle besides the raw JSON, so that a message lost between the two shows
    // up.
    EXPECT_EQ(DefaultBundle().For(lang).Size(), ids.size()) << lang;
  }
}

TEST(Catalog, NoListedIdRendersAsItsId) {
  for (std::string_view lang : kLanguages) {
    Localizer loc = NewLocalizer(lang);
    for (const auto& id : ListedIDs()) {
      std::string text = loc.T(id);
      // A lookup that finds no message gives back the id, so equality here means a missing text.
      EXPECT_NE(text, id) << lang;
      EXPECT_FALSE(text.empty()) << lang << " " << id;
      // Every text is a template the lookup can fill.
      EXPECT_TRUE(FillTemplate(text, {}).has_value()) << lang << " " << id;
    }
  }
}

// German is the reference: the "other" text in each further language must use exactly the same
// placeholder names.
TEST(Catalog, PlaceholdersAgreeAcrossLanguages) {
  auto de = CatalogDoc("de");
  for (std::string_view lang : {"fr", "it", "en"}) {
    auto other = CatalogDoc(lang);
    for (auto& [id, v] : de.items()) {
      auto want = Placeholders(Other(v));
      EXPECT_EQ(Placeholders(Other(other.at(id))), want) << lang << " " << id;
      if (other.at(id).is_object() && other.at(id).contains("one")) {
        // The one-form may leave a placeholder out, for example when the number is part of the
        // wording, but may not use a name that the German "other" text lacks.
        for (const auto& p : Placeholders(other.at(id).at("one").get<std::string>())) {
          EXPECT_TRUE(want.count(p)) << lang << " " << id << " one-form uses " << p;
        }
      }
    }
  }
}

// Compares whole sets, so both a missing and an unexpected one-form fail.
TEST(Catalog, OneFormsExactlyWhereListed) {
  const std::set<std::string> all = {
      "mfk.convocation_due",  "reminder.days_overdue",        "reminder.days_in",
      "reminder.due_overdue", "reminder.due_ok",              "fahrzeuge.entries_count",
      "cardetail.journal.scans_left", "wizard.row.depreciation_tooltip", "tankbuch.more_rows",
      "tankbuch.more_errors", "tankbuch.import_button"};
  for (std::string_view lang : kLanguages) {
    std::set<std::string> want = all;
    // The lists differ by language: German has the 11 common ids, English 12, French and Italian
    // 13.
    if (lang == "fr" || lang == "it") want.insert("wizard.tier.wear_by_age");
    if (lang != "de") want.insert("tankbuch.error_count");
    std::set<std::string> got;
    auto doc = CatalogDoc(lang);
    for (auto& [id, v] : doc.items()) {
      if (v.is_object() && v.contains("one")) got.insert(id);
    }
    EXPECT_EQ(got, want) << lang;
  }
}

TEST(Catalog, SwissGermanSpelling) {
  auto doc = CatalogDoc("de");
  for (auto& [id, v] : doc.items()) {
    // Searching the dumped JSON covers a bare text and every plural form at once; dump leaves
    // non-ASCII characters unescaped by default, so the letter can be found.
    EXPECT_EQ(v.dump().find("ß"), std::string::npos) << id;
  }
}

// These texts are placed between single quotes of a script expression by the pages.
TEST(Catalog, ScriptEmbeddedTextsHoldNoQuoteOrBackslash) {
  const char* ids[] = {"layout.new_profile_prompt",          "header.restore_file_error",
                       "header.restore_confirm",             "cardetail.charge.delete_confirm",
                       "cardetail.wartung.delete_confirm",   "cardetail.batterie.delete_confirm",
                       "cardetail.entry.delete_confirm",     "ocr.batch.save",
                       "ocr.booklet.save",                   "cardetail.energy.desc_charge",
                       "cardetail.energy.desc_fill",         "settings.security.passkey_delete_confirm"};
  for (std::string_view lang : kLanguages) {
    Localizer loc = NewLocalizer(lang);
    for (const char* id : ids) {
      std::string text = loc.T(id);
      // Inside a single-quoted script string a quote would end the string early and a backslash
      // would start an escape.
      EXPECT_EQ(text.find('\''), std::string::npos) << lang << " " << id << ": " << text;
      EXPECT_EQ(text.find('\\'), std::string::npos) << lang << " " << id;
    }
  }
}

TEST(Catalog, ServiceItemsAndCantonsComplete) {
  Localizer de = NewLocalizer("de");
  for (const auto& item : model::Catalog()) {
    // Ties the German text of each service item to the label in the model's catalogue: changing
    // one means changing the other.
    EXPECT_EQ(de.T("maint_item." + std::string(item.Key)), item.Label);
  }
  // The 26 cantons and "none", each of which needs its own text.
  const char* cantons[] = {"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL",
                           "GR", "JU", "LU", "NE", "NW", "OW", "SG", "SH", "SO",
                           "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH", "none"};
  for (const char* c : cantons) {
    std::string id = std::string("car_form.canton.") + c;
    EXPECT_NE(de.T(id), id);
  }
  EXPECT_EQ(de.T("car_form.canton.ZH"), "Zürich");
  EXPECT_EQ(NewLocalizer("fr").T("car_form.canton.VD"), "Vaud");
}

TEST(Catalog, QuotedTexts) {
  struct Case {
    const char* lang;
    const char* id;
    const char* text;
  };
  // T gets no values here, so the expected texts keep their placeholders unfilled. The wording
  // must match exactly, punctuation included.
  const Case cases[] = {
      {"de", "nav.einstellungen", "Einstellungen"},
      {"de", "layout.default_profile_name", "Mein Profil"},
      {"de", "layout.demo_banner",
       "Öffentliche Demo — Daten werden regelmässig zurückgesetzt. Bitte keine echten Daten eingeben."},
      {"de", "ocr.err.cap_reached",
       "Monatliches Scan-Limit erreicht ({{.Used}}/{{.Cap}}). Limit in den Einstellungen erhöhen."},
      {"de", "fahrzeuge.delete_confirm", "Fahrzeug \"{{.Name}}\" wirklich löschen?"},
      {"de", "cost_cat.tires", "Kauf Reifen"},
      {"de", "maint_group.climate", "Klima / Übrige"},
      {"fr", "layout.profile_label", "Profil :"},
      {"fr", "cardetail.insight.fallback", "Poste de coûts principal : {{.Driver}} ({{.Pct}} %)."},
      {"it", "ai.disclaimer.sent",
       "Per il {{.Purpose}} i tuoi dati vengono trasmessi a {{.Provider}} ({{.Country}} {{.Flag}})."},
      {"en", "wizard.default_car_name", "New Vehicle"},
      {"en", "comparison.all_in", "CHF/km all-in"},
  };
  for (const auto& c : cases) EXPECT_EQ(NewLocalizer(c.lang).T(c.id), c.text) << c.lang << " " << c.id;
}

// Each rejected input takes a different error path: not an object at the top, a value that is
// neither text nor object, a missing "other", and an unknown form name.
TEST(Catalog, ParseRejectsMalformedCatalogues) {
  EXPECT_FALSE(ParseCatalog("de", "[1,2]"));
  EXPECT_FALSE(ParseCatalog("de", R"({"a.b": 3})"));
  EXPECT_FALSE(ParseCatalog("de", R"({"a.b": {"one": "x"}})"));
  EXPECT_FALSE(ParseCatalog("de", R"({"a.b": {"few": "x", "other": "y"}})"));
  auto ok = ParseCatalog("de", R"({"a.b": {"one": "x", "other": "y"}, "c": "z"})");
  // Stops the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok->Find("a.b")->one, "x");
  EXPECT_EQ(ok->Find("c")->other, "z");
  EXPECT_EQ(ok->Find("d"), nullptr);
}

}  // namespace
}  // namespace kamvoral::i18n

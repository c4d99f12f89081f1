// The estimator dialog as the server renders it: its ids, the signal block that every opening
// starts from, the inputs and their signals, and the language of its texts.
#include "features/tco/components/wizard_modal.h"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Puts a localizer for the given code into a fresh context. The default-context case is checked
// apart, with a bare http::Context.
http::Context Lang(std::string_view code) {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer(code));
  return ctx;
}

// Renders the dialog into a new writer and takes its text. A failed status is reported as a
// non-fatal failure, so the calling test goes on with whatever was written.
std::string Modal(std::string_view lang) {
  html::Writer w;
  EXPECT_TRUE(TCOWizardModal(w, Lang(lang)));
  return w.Take();
}

// The text of an attribute value as the browser reads it.
std::string Unescape(const std::string& s) {
  // No reference here is a prefix of another, so the order of the table does not matter.
  static const std::pair<std::string_view, char> kRefs[] = {{"&#34;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  // The loop header does not advance i: a turn skips either a whole reference or one plain
  // character. Decoded text is not scanned again, so "&amp;#34;" becomes "&#34;" and not a quote,
  // as in a browser.
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [ref, c] : kRefs) {
      if (s.compare(i, ref.size(), ref) == 0) {
        out += c;
        i += ref.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& s, const std::string& needle) {
  size_t n = 0;
  for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) n++;
  return n;
}

TEST(WizardModal, SignalBlockResetsEverySignalOfTheDialog) {
  const std::string html = Modal("de");
  // The needle ends just behind the opening quote, so at + needle.size() is the first character of
  // the attribute's value.
  const std::string needle = "<div id=\"wiz-form\" class=\"wiz-form\" data-signals=\"";
  const size_t at = html.find(needle);
  ASSERT_NE(at, std::string::npos);
  const size_t start = at + needle.size();
  // Quotes inside the value are escaped, so the first raw quote after start closes the attribute;
  // decoding must come after that cut. ordered_json keeps the keys in the order written, where
  // plain json would sort them and the comparison of the order below would mean nothing.
  const auto signals = nlohmann::ordered_json::parse(Unescape(html.substr(start, html.find('"', start) - start)));

  std::vector<std::string> keys;
  for (const auto& [k, v] : signals.items()) keys.push_back(k);
  // The whole list is compared in order, so a signal that is added, dropped or moved in the dialog
  // fails here until this list follows. wiz_current_km is left out because its input declares it,
  // as the last check of this test shows.
  std::vector<std::string> want = {
      "wiz_step",          "wiz_make",           "wiz_model",          "wiz_year",           "wiz_fuel_type",
      "wiz_fuel_l100km",   "wiz_fuel_price",     "wiz_km_year",        "wiz_new_price",      "wiz_fin_type",
      "wiz_purchase_price", "wiz_years_planned", "wiz_residual_value", "wiz_leasing_rate",   "wiz_leasing_months",
      "wiz_credit_price",  "wiz_credit_down",    "wiz_credit_monthly", "wiz_credit_months",  "wiz_tax_year",
      "wiz_insurance_year", "wiz_parking_month", "wiz_override"};
  // Gives wiz_r0 to wiz_r9, the ten amounts that the result fragment adds up; the number has to
  // agree with kWizardMaxRows.
  for (int i = 0; i < 10; i++) want.push_back("wiz_r" + std::to_string(i));
  want.push_back("wiz_r_extra");
  for (int i = 0; i < 10; i++) want.push_back("wiz_edit_" + std::to_string(i));
  want.push_back("wiz_edit_extra");
  EXPECT_EQ(keys, want);
  EXPECT_EQ(signals["wiz_step"], 1);
  EXPECT_EQ(signals["wiz_year"], 2025);
  EXPECT_EQ(signals["wiz_fuel_type"], "benzin");
  // JSON numbers compare by value, so the block may write 7 or 7.0 here.
  EXPECT_EQ(signals["wiz_fuel_l100km"], 7.0);
  EXPECT_EQ(signals["wiz_fuel_price"], 1.95);
  EXPECT_EQ(signals["wiz_fin_type"], "cash");
  EXPECT_EQ(signals["wiz_years_planned"], 5);
  EXPECT_EQ(signals["wiz_leasing_months"], 48);
  EXPECT_EQ(signals["wiz_credit_months"], 60);
  EXPECT_EQ(signals["wiz_tax_year"], 400);
  EXPECT_EQ(signals["wiz_insurance_year"], 2400);
  EXPECT_EQ(signals["wiz_override"], false);
  EXPECT_EQ(signals["wiz_edit_extra"], false);

  // The odometer is created by its input only when missing.
  EXPECT_THAT(html, HasSubstr("data-signals:wiz_current_km__ifmissing=\"0\" data-bind=\"wiz_current_km\""));
}

TEST(WizardModal, StructureIdsAndInputs) {
  const std::string html = Modal("de");
  // rfind with position 0 tries the very start alone, which makes this a prefix test.
  EXPECT_EQ(html.rfind("<dialog id=\"tco-wizard-modal\" class=\"form-modal form-modal--wide\"", 0), 0u);
  for (const std::string id : {"tco-wizard-modal", "wiz-progress", "wiz-form", "wiz-result-content", "wiz-make",
                               "wiz-model", "wiz-year", "wiz-current-km", "wiz-new-price", "wiz-fuel-type",
                               "wiz-fuel-l100km", "wiz-fuel-price", "wiz-km-year", "wiz-fin-cash", "wiz-fin-leasing",
                               "wiz-fin-credit", "wiz-purchase-price", "wiz-years-planned", "wiz-residual-value",
                               "wiz-leasing-rate", "wiz-leasing-months", "wiz-credit-price", "wiz-credit-down",
                               "wiz-credit-monthly", "wiz-credit-months", "wiz-tax-year", "wiz-insurance-year",
                               "wiz-parking-month"}) {
    // The closing quote belongs to the needle: without it, wiz-year would also be found in
    // wiz-years-planned.
    EXPECT_EQ(Count(html, "id=\"" + id + "\""), 1u) << id;
  }
  // Every input is bound to its signal and named by its label.
  const std::regex input("<input[^>]* id=\"(wiz-[a-z0-9-]+)\"[^>]*data-bind=\"(wiz_[a-z0-9_]+)\"");
  // The pattern stays inside one tag because [^>]* cannot cross its end, and it wants id before
  // data-bind. An input with these the other way round is not matched; the total checked after the
  // loop reveals that.
  int inputs = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), input); it != std::sregex_iterator(); ++it, inputs++) {
    std::string id = (*it)[1], signal = (*it)[2];
    // The financing choices share one signal, so the rule that derives the signal from the id does
    // not hold for them, and their labels are not checked.
    if (id.rfind("wiz-fin-", 0) == 0) {
      EXPECT_EQ(signal, "wiz_fin_type");
      continue;
    }
    std::string want = id;
    // The id and the signal differ in the separator alone: wiz-km-year must be bound to
    // wiz_km_year.
    std::replace(want.begin(), want.end(), '-', '_');
    EXPECT_EQ(signal, want);
    EXPECT_THAT(html, HasSubstr("for=\"" + id + "\"")) << id;
  }
  // Guards against a loop that passes because it matched too little. The list above names 24 field
  // ids, and 23 inputs are expected to match.
  EXPECT_EQ(inputs, 23);
  EXPECT_THAT(html, HasSubstr("id=\"wiz-year\" min=\"1990\" max=\"2030\" placeholder=\"2025\""));
  EXPECT_THAT(html, HasSubstr("id=\"wiz-km-year\" step=\"1000\" min=\"1000\" placeholder=\"15000\""));
  EXPECT_THAT(html, HasSubstr("id=\"wiz-credit-months\" step=\"12\" min=\"12\" max=\"84\" placeholder=\"60\""));
  // With its closing quote this needle counts the steps and passes over wiz-step-pill. The next
  // one leaves the quote out, so that the pill with the additional --active class is counted as
  // well.
  EXPECT_EQ(Count(html, "class=\"wiz-step\""), 4u);
  EXPECT_EQ(Count(html, "class=\"wiz-step-pill"), 4u);
  EXPECT_THAT(html, HasSubstr("<span class=\"wiz-step-pill wiz-step-pill--active\" data-class=\"{'wiz-step-pill--active': "
                              "$wiz_step >= 1}\">1 Fahrzeug</span>"));
  EXPECT_THAT(html, HasSubstr("<div id=\"wiz-result-content\" class=\"wiz-result-empty\">"));
  // The estimate button moves to the result and asks for it; the icons of the option cards.
  EXPECT_THAT(html, HasSubstr("data-on:click=\"$wiz_override = false; $wiz_step = 4; @post(&#39;/api/tco-wizard/estimate&#39;)\">Schätzen →</button>"));
  for (const std::string icon : {"banknote", "receipt", "landmark"}) {
    EXPECT_THAT(html, HasSubstr("<svg class=\"icon icon--lg\" aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-" + icon));
  }
  EXPECT_THAT(html, ::testing::EndsWith("d.showModal(); })()</script></dialog>"));
}

TEST(WizardModal, TextsFollowTheLanguage) {
  const struct {
    std::string_view lang, title, locale;
  } cases[] = {{"de", "TCO-Schätzer", "de-CH"}, {"fr", "Estimateur TCO", "fr-CH"}, {"it", "Stimatore TCO", "it-CH"}, {"en", "TCO estimator", "en-US"}};
  for (const auto& c : cases) {
    const std::string html = Modal(c.lang);
    EXPECT_EQ(wizardNumberLocale(Lang(c.lang)), c.locale);
    EXPECT_THAT(html, HasSubstr("toLocaleString(&#39;" + std::string(c.locale) + "&#39;)")) << c.lang;
    EXPECT_THAT(html, HasSubstr("<option value=\"lpg\">LPG</option>")) << c.lang;
    EXPECT_THAT(html, HasSubstr("<h2 class=\"form-title\">" + std::string(c.title) + "</h2>"));
    // The dot in the needle matters: the markup rightly contains tco-wizard-modal and
    // /api/tco-wizard/estimate, whereas message keys such as wizard.fin.cash have a dot after the
    // word.
    EXPECT_THAT(html, Not(HasSubstr("wizard."))) << c.lang << ": every message is in the catalogue";
  }
  EXPECT_EQ(wizardNumberLocale(http::Context{}), "de-CH");
  // A code that already names its region must stay as it is and not turn into fr-CH-CH.
  EXPECT_EQ(wizardNumberLocale(Lang("fr-CH")), "fr-CH");
}

}  // namespace
}  // namespace kamvoral::tco::components

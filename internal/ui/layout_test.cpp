/*
 * Renders the page shell and its top bar into strings and searches them for exact pieces of
 * markup. Docs gives a valid set of options that each test alters at one or two points; Render
 * runs the whole Layout, while Bar calls Topbar alone. The request context decides the language,
 * so most expectations quote the German texts and others look the text up through a localizer. The
 * inspector switch lives in the process environment, which the tests share, so whoever sets it
 * must also clear it.
 */
#include "internal/ui/layout.h"

#include <cstdlib>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ui/testing.h"

#include "internal/i18n/localizer.h"
#include "internal/ui/topbar.h"

namespace kamvoral::ui {
namespace {

using testing::Ctx;
using testing::P;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Signals, Init and DemoMode stay at their defaults, which is why tests built on this can expect a
// body tag without attributes and no banner.
LayoutOpts Docs() {
  LayoutOpts o;
  o.Title = "Dokumente";
  // NavID is a std::string, and a string_view does not convert to one implicitly.
  o.Active = std::string(nav::kDokumente);
  o.Profiles = {P("default", "Mein Profil")};
  o.ActiveProfileID = "default";
  o.Version = "1.4.2";
  return o;
}

Component Text(std::string_view s) {
  // Captures only the view, so the text must outlive the Component; the callers here pass string
  // literals.
  return [s](html::Writer& w, const http::Context&) -> Status {
    // Written without escaping, so that the test's markup arrives in the page unchanged.
    w << html::Trusted(s);
    return Ok();
  };
}

std::string Render(LayoutOpts o, const http::Context& ctx, Component actions = nullptr,
                   Component content = Text("<main id=\"app\">content</main>")) {
  html::Writer w;
  auto st = Layout(std::move(o), std::move(actions), std::move(content))(w, ctx);
  // The message is evaluated only when the expectation fails, so error() is not asked of a
  // successful status.
  EXPECT_TRUE(st) << st.error().message;
  return w.Take();
}

size_t Count(const std::string& s, std::string_view needle) {
  size_t n = 0;
  // Steps on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
  for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) n++;
  return n;
}

class Inspector : public ::testing::Test {
 protected:
  // Runs even when an assertion has ended the test early, so the variable does not leak into later
  // tests.
  void TearDown() override { unsetenv("TCO_INSPECTOR"); }
};

TEST(Layout, DocumentInOrder) {
  // The variable may be set in the shell that starts the tests, and it would add a script and an
  // element to the page.
  unsetenv("TCO_INSPECTOR");
  const std::string doc = Render(Docs(), Ctx("de"));
  EXPECT_THAT(doc, StartsWith("<!doctype html><html lang=\"de\" data-profile=\"default\"><head><meta charset=\"UTF-8\">"));

  // The head's parts in their order, then the body's.
  const char* order[] = {
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
      "<meta name=\"description\" content=\"Kamvoral — Betriebskosten-Journal für Fahrzeuge",
      "<meta name=\"color-scheme\" content=\"light dark\">",
      "href=\"/static/favicon.svg\" type=\"image/svg+xml\"",
      "href=\"/static/favicon.ico\" sizes=\"any\"",
      "<title>Dokumente – Kamvoral</title>",
      "/static/fonts/inter-latin-wght-normal.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>",
      "/static/fonts/playfair-display-latin-wght-normal.woff2\" as=\"font\" type=\"font/woff2\" crossorigin>",
      "<link rel=\"stylesheet\" href=\"/static/kamvoral.css\">",
      "<script type=\"module\" src=\"/static/vendor/datastar.js\"></script>",
      "<script src=\"/static/tco-chart.js\"></script>",
      "<script type=\"module\" src=\"/static/webauthn.js\"></script>",
      "<script type=\"module\" src=\"/static/intake.js\"></script>",
      "<script type=\"module\" src=\"/static/page.js\"></script>",
      "navigator.serviceWorker.register('/sw.js',{scope:'/'})",
      "</head><body><div class=\"app-shell\" lang=\"de\"><aside class=\"sidebar\">",
      "<div class=\"shell-main\"><header class=\"topbar\">",
      "<main id=\"app\">content</main>",
      "<footer class=\"app-footer\"><div class=\"footer-content\">",
      "</footer></div></div></body></html>",
  };
  size_t at = 0;
  for (const char* part : order) {
    // Searches from where the previous part was found, so a part that occurs only earlier in the
    // document is reported as missing or out of order.
    size_t found = doc.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
    at = found;
  }
  // Covers the script and the element at once, since both contain this word.
  EXPECT_THAT(doc, Not(HasSubstr("datastar-inspector")));
  EXPECT_THAT(doc, Not(HasSubstr("demo-banner")));

  // One active link, the documents page's own.
  EXPECT_EQ(Count(doc, "side-link--active"), 1u);
  EXPECT_THAT(doc, HasSubstr("<a class=\"side-link side-link--active\" href=\"/dokumente\">"));

  // Footer: version, divider, update link in a new browsing context.
  EXPECT_THAT(doc, HasSubstr("<span class=\"footer-version\">Kamvoral v1.4.2</span> "
                             "<span class=\"footer-divider\">·</span> <a class=\"footer-link\" href=\"" +
                             std::string(kReleasesURL) +
                             "\" target=\"_blank\" rel=\"noopener\">Updates prüfen</a>"));
  // No actions: the avatar menu alone on the right.
  EXPECT_THAT(doc, HasSubstr("<div class=\"topbar__actions\"><details class=\"avatar-menu\">"));
}

TEST(Layout, OptionsAtTheirEdges) {
  const http::Context de = Ctx("de");
  {
    LayoutOpts o = Docs();
    o.Title = "";
    o.Version = "";
    const std::string doc = Render(o, de);
    EXPECT_THAT(doc, HasSubstr("<title>Kamvoral</title>"));
    EXPECT_THAT(doc, HasSubstr("<span class=\"footer-version\">Kamvoral</span>"));
    // No title on a page other than the overview: an empty lead.
    EXPECT_THAT(doc, HasSubstr("<div class=\"topbar__lead\"></div>"));
  }
  {
    LayoutOpts o = Docs();
    // The title stands in two places, the document title and the top bar's heading, and each must
    // escape it.
    o.Title = "A<b>&\"";
    const std::string doc = Render(o, de);
    EXPECT_THAT(doc, HasSubstr("<title>A&lt;b&gt;&amp;&#34; – Kamvoral</title>"));
    EXPECT_THAT(doc, HasSubstr("<h1 class=\"topbar__title\">A&lt;b&gt;&amp;&#34;</h1>"));
    // The needle includes the closing bracket, so the body tag does not match it.
    EXPECT_THAT(doc, Not(HasSubstr("<b>")));
  }
  {
    LayoutOpts o = Docs();
    // Holds both awkward cases: a quote escaped inside a JSON string and an apostrophe. The
    // backslash must survive while the quotes turn into entities, so that the browser decodes the
    // attribute back to the same JSON.
    o.Signals = R"({"tabId":"x\"y","view":"a'b"})";
    o.Init = "@get('/api/sse')";
    const std::string doc = Render(o, de);
    EXPECT_THAT(doc, HasSubstr("<body data-signals__ifmissing=\"{&#34;tabId&#34;:&#34;x\\&#34;y&#34;,"
                               "&#34;view&#34;:&#34;a&#39;b&#34;}\" data-init=\"@get(&#39;/api/sse&#39;)\">"));
  }
  {
    LayoutOpts o = Docs();
    o.DemoMode = true;
    const std::string doc = Render(o, de);
    // Requires the banner directly between the body tag and the frame, outside the app shell.
    EXPECT_THAT(doc, HasSubstr("<body><div class=\"demo-banner\">Öffentliche Demo — Daten werden "
                               "regelmässig zurückgesetzt. Bitte keine echten Daten eingeben.</div>"
                               "<div class=\"app-shell\" lang=\"de\">"));
  }
}

TEST(Layout, FrenchRequest) {
  const std::string doc = Render(Docs(), Ctx("fr"));
  EXPECT_THAT(doc, StartsWith("<!doctype html><html lang=\"fr\" data-profile=\"default\">"));
  EXPECT_THAT(doc, HasSubstr("<div class=\"app-shell\" lang=\"fr\">")) << "the frame names its language too";
  // The profile the page shows, escaped as any attribute; none given is the default profile.
  LayoutOpts anna = Docs();
  anna.ActiveProfileID = "a\"<b";
  // A quote and an opening bracket in the id must not end the attribute or start a tag.
  EXPECT_THAT(Render(anna, Ctx("fr")), StartsWith("<!doctype html><html lang=\"fr\" data-profile=\"a&#34;&lt;b\">"));
  anna.ActiveProfileID.clear();
  EXPECT_THAT(Render(anna, Ctx("fr")), StartsWith("<!doctype html><html lang=\"fr\" data-profile=\"default\">"));
  std::smatch m;
  // The match refers into doc, so the text searched has to be a named string that stays alive; a
  // temporary would not compile.
  ASSERT_TRUE(std::regex_search(doc, m, std::regex("<meta name=\"description\" content=\"([^\"]*)\">")));
  EXPECT_EQ(m[1].str(), html::Escape(i18n::NewLocalizer("fr").T("layout.meta_description")));
  // Guards the check above: if the French text were the same as the German one, the comparison
  // would not show which language was used.
  EXPECT_NE(m[1].str(), html::Escape(i18n::NewLocalizer("de").T("layout.meta_description")));
  EXPECT_THAT(doc, HasSubstr(">" + html::Escape(i18n::NewLocalizer("fr").T("layout.check_updates")) + "</a>"));
  // The French language button is the current one.
  EXPECT_THAT(doc, HasSubstr("avatar-menu__lang--active\" disabled aria-current=\"true\">FR</button>"));

  LayoutOpts o = Docs();
  o.DemoMode = true;
  EXPECT_THAT(Render(o, Ctx("fr")),
              HasSubstr("<div class=\"demo-banner\">" +
                        html::Escape(i18n::NewLocalizer("fr").T("layout.demo_banner")) + "</div>"));
  // Without a localizer the page is German.
  EXPECT_THAT(Render(Docs(), http::Context{}), StartsWith("<!doctype html><html lang=\"de\" data-profile=\"default\">"));
}

// Lists the six accepted spellings and five rejected ones. "tRUE" shows that mixed case is not
// folded, and "yes" and "on" that only the listed words count.
TEST_F(Inspector, OnlyForATrueBoolean) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true},   {"t", true},   {"T", true},   {"TRUE", true},  {"true", true},
               {"True", true}, {"yes", false}, {"on", false}, {"0", false}, {"", false},
               {"tRUE", false}};
  for (const Case& c : cases) {
    // The last argument lets each case overwrite the value of the one before.
    setenv("TCO_INSPECTOR", c.value, 1);
    EXPECT_EQ(devInspectorEnabled(), c.on) << c.value;
    // Works within one process because the switch is read again for every rendering and not kept
    // from the first.
    const std::string doc = Render(Docs(), Ctx("de"));
    // The needle continues into the service worker's script, so it also fixes the place: the
    // inspector script comes directly before it.
    const bool script = doc.find("<script type=\"module\" src=\"/static/datastar-inspector.js\"></script>"
                                 "<script>if('serviceWorker'") != std::string::npos;
    // Needs a bare body tag, the element and the frame in direct sequence, which holds only
    // without signals, init expression and banner.
    const bool element = doc.find("<body><datastar-inspector></datastar-inspector> <div class=\"app-shell\" lang=\"de\">") !=
                         std::string::npos;
    EXPECT_EQ(script, c.on) << c.value;
    EXPECT_EQ(element, c.on) << c.value;
  }
  unsetenv("TCO_INSPECTOR");
  // An unset variable is a different case from the empty value in the table: there getenv gives
  // null, here it would give an empty string if it were set so.
  EXPECT_FALSE(devInspectorEnabled());
}

TEST(Layout, FailingChildEndsTheRendering) {
  Component broken = [](html::Writer& w, const http::Context&) -> Status {
    // Writes something before failing, as a real page might, so the failure comes in the middle of
    // the output.
    w << "<main id=\"app\">";
    return Fail("render cars: boom");
  };
  html::Writer w;
  auto st = Layout(Docs(), nullptr, broken)(w, Ctx("de"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "render cars: boom");
  // The content stands before the footer, so a missing footer shows that writing stopped at the
  // error.
  EXPECT_THAT(w.Str(), Not(HasSubstr("app-footer")));

  html::Writer w2;
  // Here the actions fail instead. They are drawn inside the top bar ahead of the avatar menu, so
  // the menu must be missing and the content is not reached.
  auto st2 = Layout(Docs(), broken, Text(""))(w2, Ctx("de"));
  ASSERT_FALSE(st2);
  EXPECT_THAT(w2.Str(), Not(HasSubstr("avatar-menu")));
}

// ---- Top bar and avatar menu ----

std::string Bar(const LayoutOpts& o, const http::Context& ctx, Component actions = nullptr) {
  // Draws the bar without the page around it, so a needle cannot match by chance in the head or
  // the sidebar.
  html::Writer w;
  auto st = Topbar(w, ctx, o, actions);
  EXPECT_TRUE(st);
  return w.Take();
}

TEST(Topbar, OverviewGreetsAndOffersTheYears) {
  LayoutOpts o = Docs();
  o.Active = std::string(nav::kUebersicht);
  o.Title = "ignored title";
  o.Year = 2025;
  // The selected year stands in the middle and 2024 is left out, so the picker must take the years
  // as given and mark the one equal to Year, not the first.
  o.YearOptions = {2026, 2025, 2023};
  const std::string bar = Bar(o, Ctx("de"));
  // The needle stops within the greeting and the next one resumes at the comma, so the words
  // between them are left open.
  EXPECT_THAT(bar, HasSubstr("<p class=\"topbar__eyebrow\">Übersicht</p><h1 class=\"topbar__greeting\">Gute"));
  EXPECT_THAT(bar, HasSubstr(", Mein Profil.</h1><p class=\"topbar__sub\">Hier ist Ihre Kostenübersicht.</p>"));
  // On the overview the greeting takes the place of the title, even when a title is set.
  EXPECT_THAT(bar, Not(HasSubstr("ignored title")));
  EXPECT_THAT(bar, HasSubstr("<select class=\"year-picker year-picker--topbar\" aria-label=\"Jahr\" "
                             "data-on:change=\"window.location.href='/uebersicht?year='+evt.target.value\">"
                             "<option value=\"2026\">2026</option><option value=\"2025\" selected>2025</option>"
                             "<option value=\"2023\">2023</option></select> "));

  // With a single year there is nothing to choose, so the picker is left out.
  o.YearOptions = {2026};
  EXPECT_THAT(Bar(o, Ctx("de")), Not(HasSubstr("<select")));
}

TEST(Topbar, EyebrowNamesTheSectionAndActionsPrecedeTheMenu) {
  LayoutOpts o = Docs();
  o.Active = std::string(nav::kFahrzeuge);
  // Singular on purpose beside the section's plural "Fahrzeuge", so that the eyebrow and the title
  // cannot be mistaken for each other.
  o.Title = "Fahrzeug";
  const std::string bar = Bar(o, Ctx("de"), Text("<div class=\"header-actions-right\"></div>"));
  EXPECT_THAT(bar, HasSubstr("<div class=\"topbar__lead\"><p class=\"topbar__eyebrow\">Fahrzeuge</p>"
                             "<h1 class=\"topbar__title\">Fahrzeug</h1></div>"));
  EXPECT_THAT(bar, HasSubstr("<div class=\"topbar__actions\"><div class=\"header-actions-right\"></div>"
                             "<details class=\"avatar-menu\">"));
  // An id that is no navigation item is no error: the eyebrow element stays, but empty.
  o.Active = "nirgends";
  EXPECT_THAT(Bar(o, Ctx("de")), HasSubstr("<p class=\"topbar__eyebrow\"></p>"));
}

TEST(AvatarMenu, EntriesForTheOtherProfiles) {
  LayoutOpts o = Docs();
  {
    const std::string bar = Bar(o, Ctx("de"));
    // With two words the initials are the first letter of each, "Mein Profil" giving "MP".
    EXPECT_THAT(bar, HasSubstr("<summary class=\"avatar-menu__trigger\" title=\"Mein Profil\" "
                               "aria-label=\"Mein Profil\"><span class=\"avatar\">MP</span></summary>"));
    EXPECT_THAT(bar, HasSubstr("<div class=\"avatar-menu__name\">Mein Profil</div>"));
    // The only profile is the active one, so there is nothing to switch to.
    EXPECT_THAT(bar, Not(HasSubstr("wechseln")));
    EXPECT_THAT(bar, HasSubstr("<span>Neues Profil erstellen</span></button>"));
  }
  o.Profiles.push_back(P("01JABCDEFGHJKMNPQRSTVWXYZ0", "Anna", true));
  o.Profiles.push_back(P("01JABCDEFGHJKMNPQRSTVWXYZ1", "Beat"));
  o.ActiveProfileID = "01JABCDEFGHJKMNPQRSTVWXYZ1";
  const std::string bar = Bar(o, Ctx("de"));
  // A single word gives its first two letters in capitals, "Beat" becoming "BE".
  EXPECT_THAT(bar, HasSubstr("<span class=\"avatar\">BE</span>"));
  // The default profile and the protected Anna are offered, Beat (active) is not.
  EXPECT_THAT(bar, HasSubstr("<form class=\"avatar-menu__form\" method=\"post\" action=\"/api/profiles/default/switch\">"
                             "<button type=\"submit\" class=\"avatar-menu__item\">"));
  EXPECT_THAT(bar, HasSubstr("<span>Zu Mein Profil wechseln</span></button></form>"));
  // A protected profile gets a link to the account settings instead of a form that switches at
  // once.
  EXPECT_THAT(bar, HasSubstr("<a class=\"avatar-menu__item\" href=\"/settings?tab=account\">"));
  EXPECT_THAT(bar, HasSubstr("#i-key-round\"></use></svg><span>Zu Anna wechseln</span></a>"));
  EXPECT_THAT(bar, Not(HasSubstr("Zu Beat wechseln")));
  // Together with the link above, this shows that no direct switch is drawn for the protected
  // profile.
  EXPECT_THAT(bar, Not(HasSubstr("/api/profiles/01JABCDEFGHJKMNPQRSTVWXYZ0/switch")));

  // Download and restore stay; the restore input only accepts .db files.
  EXPECT_THAT(bar, HasSubstr("<a class=\"avatar-menu__item\" href=\"/api/backup\">"));
  EXPECT_THAT(bar, HasSubstr("document.getElementById('restore-input').click()"));
  EXPECT_THAT(bar, HasSubstr("<form enctype=\"multipart/form-data\" hidden><input type=\"file\" "
                             "id=\"restore-input\" name=\"backup\" accept=\".db\" hidden"));
  EXPECT_THAT(bar, HasSubstr("@post('/api/restore',{contentType:'form'})"));

  o.DemoMode = true;
  const std::string demo = Bar(o, Ctx("de"));
  // Demo mode takes away only the creation of profiles; switching, backup and the language buttons
  // remain.
  EXPECT_THAT(demo, Not(HasSubstr("Neues Profil erstellen")));
  EXPECT_THAT(demo, HasSubstr("Zu Mein Profil wechseln"));
  EXPECT_THAT(demo, HasSubstr("/api/backup"));
  EXPECT_THAT(demo, HasSubstr(">EN</button>"));
}

TEST(AvatarMenu, NamesAreTextAndScriptStrings) {
  LayoutOpts o = Docs();
  o.Profiles.push_back(P("01JABCDEFGHJKMNPQRSTVWXYZ2", "O'Brien <b>"));
  o.ActiveProfileID = "01JABCDEFGHJKMNPQRSTVWXYZ2";
  const std::string bar = Bar(o, Ctx("de"));
  EXPECT_THAT(bar, HasSubstr("title=\"O&#39;Brien &lt;b&gt;\""));
  EXPECT_THAT(bar, HasSubstr("<div class=\"avatar-menu__name\">O&#39;Brien &lt;b&gt;</div>"));
  // The initials are taken from the raw name and escaped afterwards: "O" and the bracket of the
  // second word. Escaping first would make the second initial an ampersand.
  EXPECT_THAT(bar, HasSubstr("<span class=\"avatar\">O&lt;</span>"));
  EXPECT_THAT(bar, Not(HasSubstr("<b>")));
  // The create prompt is a script string in every language.
  for (const char* lang : {"de", "fr", "it", "en"}) {
    const std::string s = Bar(o, Ctx(lang));
    EXPECT_THAT(s, HasSubstr("const n=prompt('" +
                             html::Escape(i18n::NewLocalizer(lang).T("layout.new_profile_prompt")) +
                             "')"))
        << lang;
  }
}

TEST(AvatarMenu, LanguageButtons) {
  html::Writer w;
  // The last argument is the current language. The button that equals it is disabled and has no
  // click script; the other posts its locale and reloads the page. With manual redirects, fetch
  // reports a redirect as "opaqueredirect" with ok false, so the script has to accept that type as
  // well.
  langBtn(w, "de", "DE", "de");
  langBtn(w, "fr", "FR", "de");
  EXPECT_EQ(w.Str(),
            "<button type=\"button\" class=\"avatar-menu__lang avatar-menu__lang--active\" disabled "
            "aria-current=\"true\">DE</button>"
            "<button type=\"button\" class=\"avatar-menu__lang\" data-on:click=\"fetch('/api/settings',"
            "{method:'POST',headers:{'Content-Type':'application/json'},"
            "body:JSON.stringify({locale:'fr'}),redirect:'manual'})"
            ".then(function(r){if(r.ok||r.type==='opaqueredirect'){location.reload()}})\">FR</button>");

  // Without a language preference German is current; the four buttons in their order.
  LayoutOpts o = Docs();
  const std::string bar = Bar(o, http::Context{});
  std::smatch m;
  std::string rest = bar;
  std::vector<std::string> labels;
  // Skips to the end of the button's tag and takes the label. This relies on the click script
  // containing no closing angle bracket.
  std::regex btn("class=\"avatar-menu__lang[^>]*>([A-Z]{2})</button>");
  while (std::regex_search(rest, m, btn)) {
    // Must come before rest is replaced, since the match points into that string.
    labels.push_back(m[1]);
    rest = m.suffix();
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"DE", "FR", "IT", "EN"}));
  EXPECT_THAT(bar, HasSubstr("aria-current=\"true\">DE</button>"));
  // Exactly one button may claim to be current, in the whole bar.
  EXPECT_EQ(Count(bar, "aria-current"), 1u);
}

}  // namespace
}  // namespace kamvoral::ui

/*
 * Checks the share dialog as rendered text, and the change script and role lookup on their own.
 * The dialog tests build profiles with P, pass them through Render and search the HTML, so they
 * depend on the exact markup and the German labels.
 */
#include "features/tco/components/share_modal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

model::Profile P(std::string id, std::string name) {
  model::Profile p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  return p;
}

// Uses EXPECT_TRUE because the ASSERT macros can't be used in a function that returns a value. The
// vehicle is always "c1".
std::string Render(const std::vector<model::Profile>& profiles, std::string_view owner,
                   const std::vector<model::CarShare>& shares) {
  html::Writer w;
  http::Context ctx;
  EXPECT_TRUE(ShareModal(w, ctx, profiles, owner, shares, "c1"));
  return w.Take();
}

TEST(ShareModal, RowsForEveryoneButTheOwner) {
  const std::vector<model::CarShare> shares = {{.ID = "s1", .CarID = "c1", .ProfileID = "anna", .Role = "editor"}};
  const std::string html =
      Render({P("default", "Haushalt"), P("anna", "Anna <A>"), P("bert", "Bert")}, "default", shares);
  EXPECT_THAT(html, ::testing::StartsWith("<dialog id=\"share-modal\" class=\"form-modal\""));
  EXPECT_THAT(html, HasSubstr("<span>Fahrzeug teilen</span>"));
  EXPECT_THAT(html, Not(HasSubstr("Haushalt")));
  EXPECT_THAT(html, HasSubstr("<span class=\"share-row__name\">Anna &lt;A&gt;</span>"));
  // Cuts the HTML at the two names so that each role is looked for in its own row only. The ASSERT
  // stops the test if the rows are out of order, before the length bert - anna could wrap around.
  const size_t anna = html.find("Anna &lt;A&gt;"), bert = html.find(">Bert<");
  ASSERT_LT(anna, bert);
  EXPECT_THAT(html.substr(anna, bert - anna), HasSubstr("<option value=\"editor\" selected>Bearbeiter</option>"));
  // Bert has no share, so his row must fall back to "none".
  EXPECT_THAT(html.substr(bert), HasSubstr("<option value=\"none\" selected>Kein Zugriff</option>"));
  EXPECT_THAT(html, HasSubstr("<p class=\"form-error\" role=\"alert\" hidden></p>"));
  EXPECT_THAT(html, HasSubstr(">Fertig</button>"));
  EXPECT_THAT(html, ::testing::EndsWith("<script>document.getElementById('share-modal').showModal();</script></dialog>"));
}

TEST(ShareModal, OnlyTheOwner) {
  const std::string html = Render({P("anna", "Anna")}, "anna", {});
  EXPECT_THAT(html, HasSubstr("Es gibt keine weiteren Profile."));
  EXPECT_THAT(html, Not(HasSubstr("share-row")));
}

// A quote in an ID must not end the script's string, and a closing script tag must not appear
// literally.
TEST(ShareModal, ChangeScriptEscapesTheIds) {
  const std::string s = shareChangeScript("c'1", "p</script>");
  EXPECT_THAT(s, HasSubstr("fetch('/api/cars/c\\u00271/shares'"));
  EXPECT_THAT(s, Not(HasSubstr("</script>")));
  EXPECT_THAT(s, HasSubstr("s.value = s.dataset.role"));
  // Two shares for the same profile: the first one, viewer, wins over the later editor.
  EXPECT_EQ(shareRoleFor({{.ProfileID = "a", .Role = "viewer"}, {.ProfileID = "a", .Role = "editor"}}, "a"), "viewer");
  EXPECT_EQ(shareRoleFor({}, "a"), "");
}

}  // namespace
}  // namespace kamvoral::tco::components

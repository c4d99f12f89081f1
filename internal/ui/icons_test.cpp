/*
 * Checks the icon markup and the sprite file it refers to. The first two tests draw icons into a
 * writer and compare or search the text; the last reads the svg from the source tree and holds it
 * against a fixed list of names. Adding a symbol therefore means adding its name at the same place
 * in the list and raising both counts.
 */
#include "internal/ui/icons.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kamvoral::ui {
namespace {

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
std::string Render(void (*fn)(html::Writer&)) {
  html::Writer w;
  fn(w);
  return w.Take();
}

TEST(Icon, ExactMarkup) {
  EXPECT_EQ(Render([](html::Writer& w) { Icon(w, "pencil"); }),
            "<svg class=\"icon\" aria-hidden=\"true\" focusable=\"false\">"
            "<use href=\"/static/icons.svg#i-pencil\"></use></svg>");
  EXPECT_EQ(Render([](html::Writer& w) { IconClass(w, "upload", "icon--lg"); }),
            "<svg class=\"icon icon--lg\" aria-hidden=\"true\" focusable=\"false\">"
            "<use href=\"/static/icons.svg#i-upload\"></use></svg>");
}

TEST(Icon, NamesAndClassesCannotBreakTheMarkup) {
  std::string out = Render([](html::Writer& w) {
    Icon(w, "x\" onload=\"alert(1)&");
    IconClass(w, "car", "a\"><script>");
  });
  // This sequence could only appear if the quote in the name had been written raw and had ended
  // the href early.
  EXPECT_EQ(out.find("\" onload"), std::string::npos);
  EXPECT_NE(out.find("#i-x&#34; onload=&#34;alert(1)&amp;\""), std::string::npos);
  EXPECT_EQ(out.find("<script>"), std::string::npos);
}

TEST(Icon, SpriteHoldsEverySymbolInOrder) {
  // If the file cannot be opened, the text stays empty and the symbol count below fails with 0.
  std::ifstream in(std::string(KAMVORAL_SOURCE_DIR) + "/resources/static/icons.svg");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string sprite = ss.str();
  const char* names[] = {
      "arrow-left", "arrow-right", "arrow-up", "banknote", "bot", "calendar-clock", "calendar",
      "camera", "car", "chart-column", "check-circle-2", "check", "chevron-down", "circle-alert",
      "clipboard-list", "clock", "coins", "download", "eye", "file-down", "fuel", "hourglass",
      "key-round", "landmark", "lightbulb", "log-out", "mail", "notebook-pen", "pencil", "plus",
      "receipt", "refresh-cw", "rotate-ccw", "route", "ruler", "save", "scale", "search",
      "settings", "sparkles", "square-parking", "tag", "trash-2", "trending-up", "triangle-alert",
      "trophy", "upload", "user", "wrench", "x",
      "cog", "disc", "circle-dot", "move-vertical", "zap", "air-vent", "droplets", "battery",
      "snowflake", "gauge", "circle-gauge", "battery-charging", "plug-zap", "disc-3",
      "car-front", "motorcycle", "scooter", "car-suv", "truck", "bus", "rv-truck", "caravan",
      "car-garage", "car-crane", "car-4wd", "car-fan", "engine", "engine-off", "car-turbine",
      "manual-gearbox", "automatic-gearbox", "battery-automotive", "steering-wheel", "car-crash",
      "car-off", "road",
      "station-wagon", "van", "coupe", "convertible", "hatchback", "pickup", "naked", "sport",
      "touring", "adventure", "chopper", "kastenwagen", "teilintegriert", "vollintegriert",
      "alkoven", "trailer", "box", "flatbed", "tipper", "curtainsider", "refrigerated",
      "star"};
  EXPECT_EQ(std::size(names), 108u);
  size_t count = 0;
  for (size_t at = sprite.find("<symbol "); at != std::string::npos; at = sprite.find("<symbol ", at + 1)) count++;
  EXPECT_EQ(count, 108u);
  size_t last = 0;
  // Starts with the quote that closes the id, so "car" cannot match the symbol of "car-front".
  const std::string attrs =
      "\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\">";
  for (const char* n : names) {
    size_t at = sprite.find(std::string("<symbol id=\"i-") + n + attrs);
    // Stops the test, since npos stored in last would make the order check fail for the names
    // after it.
    ASSERT_NE(at, std::string::npos) << n;
    // Strictly greater, so a name listed twice fails as well: find returns the same first position
    // again.
    EXPECT_GT(at, last) << n << " out of order";
    last = at;
  }
  EXPECT_NE(sprite.find("style=\"display:none\" aria-hidden=\"true\""), std::string::npos);
}

}  // namespace
}  // namespace kamvoral::ui

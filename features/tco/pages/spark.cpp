/*
 * Turns a list of numbers into the text of one svg element, as a line or as a row of bars. SVG()
 * refuses series that are too short or cannot be scaled, so both drawing functions may take a
 * minimum, divide by n - 1 and read the last value without checking again. Each then finds one
 * scale for values and baseline and returns an empty string if that scale has no extent. Only
 * after that is the svg element opened, so a refusal never leaves half an element behind.
 */
#include "features/tco/pages/spark.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "internal/html/writer.h"

namespace kamvoral::tco::pages {

namespace {

constexpr double kEps = 1e-9;

// The number with `digits` decimals, rounded as printf's "%.Nf" rounds (what fmt's "{:.Nf}"
// writes too), without building a string per number: a sparkline has hundreds of them.
void AppendFixed(std::string& out, double v, int digits) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  out.append(buf, r.ptr);
}

void AppendPoint(std::string& out, double x, double y) {
  AppendFixed(out, x, 2);
  out += ',';
  AppendFixed(out, y, 2);
}

// Whether a series can be scaled into the box: every value finite and so is its range (values
// near the ends of the double range overflow when subtracted). A sum that overflowed has no
// place on a scale.
bool scalable(const std::vector<double>& vs) {
  // NaN has to be ruled out first, because it breaks the ordering minmax_element relies on.
  if (!std::all_of(vs.begin(), vs.end(), [](double v) { return std::isfinite(v); })) return false;
  // On an empty series minmax_element returns end iterators, which must not be dereferenced below.
  if (vs.empty()) return true;
  auto [lo, hi] = std::minmax_element(vs.begin(), vs.end());
  return std::isfinite(*hi - *lo);
}

// A baseline counts only with 2 or more values that are not all equal and can be scaled.
bool drawableBaseline(const std::vector<double>& b) {
  if (b.size() < 2 || !scalable(b)) return false;
  auto [lo, hi] = std::minmax_element(b.begin(), b.end());
  return *hi - *lo >= kEps;
}

// The picture stretches on each axis separately, which is why the lines carry non-scaling-stroke:
// without it they would be thicker in one direction.
void Open(std::string& out, const std::string& cls, std::string_view viewbox) {
  out += "<svg class=\"";
  html::AppendEscaped(out, cls);
  out += "\" viewBox=\"";
  out += viewbox;
  out += "\" preserveAspectRatio=\"none\" aria-hidden=\"true\">";
}

void BasePolyline(std::string& out, const std::string& points, std::string_view opacity) {
  out += "<polyline class=\"spark__base\" points=\"" + points +
         "\" fill=\"none\" stroke=\"var(--text-4)\" stroke-width=\"1.25\" stroke-linejoin=\"round\" "
         "stroke-linecap=\"round\" stroke-opacity=\"";
  out += opacity;
  out += "\" vector-effect=\"non-scaling-stroke\"/>";
}

std::string lineSVG(const Spark& s) {
  const bool base = drawableBaseline(s.Baseline);
  double lo = *std::min_element(s.Values.begin(), s.Values.end());
  double hi = *std::max_element(s.Values.begin(), s.Values.end());
  if (base) {
    lo = std::min(lo, *std::min_element(s.Baseline.begin(), s.Baseline.end()));
    hi = std::max(hi, *std::max_element(s.Baseline.begin(), s.Baseline.end()));
  }
  // Two finite series can still overflow together, such as values near 1e308 over a baseline near
  // -1e308. Equal values are drawn all the same when a varying baseline gives the scale its
  // extent.
  if (!(hi - lo >= kEps) || !std::isfinite(hi - lo)) return "";
  const double p = (s.Progress <= 0 || s.Progress > 1) ? 1 : s.Progress;
  // SVG counts y downwards, so the highest value lands at 2 and the lowest at 28, which leaves 2
  // of the 30 units free at either edge for the stroke.
  auto y = [&](double v) { return (hi - v) / (hi - lo) * 26 + 2; };
  auto points = [&](const std::vector<double>& vs, double f) {
    std::string out;
    const double m = static_cast<double>(vs.size());
    for (size_t i = 0; i < vs.size(); ++i) {
      if (i) out += ' ';
      // The last point lies at 96 * f + 2. Six values with f = 0.5 are 96 / 5 * 0.5 = 9.6 apart,
      // from 2 to 50.
      AppendPoint(out, static_cast<double>(i) / (m - 1) * 96 * f + 2, y(vs[i]));
    }
    return out;
  };

  std::string out;
  Open(out, s.Class, fmt::format("0 0 {:.0f} {:.0f}", 100.0, 30.0));
  if (base) BasePolyline(out, points(s.Baseline, 1), "0.7");
  out += "<polyline points=\"" + points(s.Values, p) +
         "\" fill=\"none\" stroke=\"var(--accent)\" stroke-width=\"1.5\" stroke-linejoin=\"round\" "
         "stroke-linecap=\"round\" vector-effect=\"non-scaling-stroke\"/>";
  // A path of no length with round caps paints as a dot, here on the last value.
  out += fmt::format(
      "<path d=\"M{:.2f} {:.2f}l0 0\" fill=\"none\" stroke=\"var(--accent)\" stroke-width=\"3.6\" "
      "stroke-linecap=\"round\" vector-effect=\"non-scaling-stroke\"/>",
      96 * p + 2, y(s.Values.back()));
  out += "</svg>";
  return out;
}

std::string barSVG(const Spark& s) {
  constexpr double kH = 38;
  const bool base = drawableBaseline(s.Baseline);
  double top = 0;
  for (double v : s.Values) top = std::max(top, v);
  if (base) {
    for (double v : s.Baseline) top = std::max(top, v);
  }
  if (top <= 0) return "";

  const double n = static_cast<double>(s.Values.size());
  std::string out;
  // Bars are 7 wide and start every 10 units, so twelve of them end at 7 + 11 * 10 = 117.
  Open(out, s.Class, fmt::format("0 0 {:.1f} {:.1f}", 7 + (n - 1) * 10, kH));
  for (size_t k = 0; k < s.Values.size(); ++k) {
    const double v = s.Values[k];
    double h = v / top * kH;
    // Keeps a small amount visible: 1 beside 1000 would be only 0.038 high.
    if (v > 0 && h < 1.5) h = 1.5;
    if (v <= 0) h = 0;
    out += "<rect x=\"";
    AppendFixed(out, static_cast<double>(k) * 10, 1);
    out += "\" y=\"";
    AppendFixed(out, kH - h, 2);
    out += "\" width=\"7.0\" height=\"";
    AppendFixed(out, h, 2);
    out += "\" rx=\"1.5\" style=\"";
    out += static_cast<int>(k) < s.Highlight ? "fill:var(--accent)" : "fill:var(--text-4);opacity:0.5";
    out += "\"/>";
  }
  if (base) {
    std::string pts;
    for (size_t k = 0; k < s.Baseline.size(); ++k) {
      if (k) pts += ' ';
      AppendPoint(pts, static_cast<double>(k) * 10 + 3.5, kH - s.Baseline[k] / top * kH);
    }
    BasePolyline(out, pts, "0.75");
  }
  out += "</svg>";
  return out;
}

}  // namespace

std::string Spark::SVG() const {
  if (Values.size() < 2 || !scalable(Values)) return "";
  return Kind == kBars ? barSVG(*this) : lineSVG(*this);
}

}  // namespace kamvoral::tco::pages

// Sparklines: tiny axis-less charts written as inline SVG text and stretched by CSS to their
// box. A line (cumulative series) or a row of bars (monthly amounts), each optionally over a thin
// grey baseline such as the same series of the year before.
#pragma once

#include <string>
#include <vector>

namespace kamvoral::tco::pages {

struct Spark {
  static constexpr int kLine = 0;
  static constexpr int kBars = 1;

  std::vector<double> Values;    // oldest first
  std::vector<double> Baseline;  // may be empty
  int Kind = kLine;              // 1 draws bars, anything else a line
  int Highlight = 0;             // bars: the first Highlight bars in the accent colour
  double Progress = 1;           // line: share of the width Values spans; outside (0, 1] counts as 1
  std::string Class;             // class of the svg element

  // One svg element, or "" when there is nothing to draw (fewer than 2 values, a flat line,
  // bars without any positive value, a value that is not a finite number); a baseline with such
  // a value is left out.
  std::string SVG() const;
};

}  // namespace kamvoral::tco::pages

// Turning and cropping a staged page. The browser sends an angle in degrees (clockwise) and a
// crop rectangle in fractions of the turned page; both are normalised before they are stored
// with the staged row, and applied to the page's image bytes whenever a turned page is needed
// (thumbnail, preview, scan, kept source document). The stored bytes are never changed, and PDF
// files are never transformed.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace kamvoral::tco::scan {

inline constexpr int kTransformQuality = 92;
// Below this many degrees a page counts as not turned.
inline constexpr double kMinTurnDegrees = 0.01;

// A crop rectangle: left and top edge, width and height, each a fraction of the width or height
// of the page after rotation. Stored as the JSON text {"x":…,"y":…,"w":…,"h":…}, empty for none.
struct cropRect {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
};

// The angle brought into (-180, 180]: 270 → -90, -180 → 180, 540 → 180.
double clampAngle(double degrees);

// Whether text holds a usable crop: the empty text, text that is not a JSON object of numbers
// x, y, w, h (keys in any letter case), and a width or height of 0 or below are no crop. The
// values are not clamped.
bool parseCrop(std::string_view text, cropRect* out);

// The stored form of a crop sent by the browser: x and y clamped into [0, 1], w to at most
// 1 - x and h to at most 1 - y (each then into [0, 1]), written with the keys in the order x, y,
// w, h and numbers in their shortest form; the empty text when there is no crop or nothing of
// it is left.
std::string sanitizeCrop(std::string_view text);

// The page turned clockwise by the angle about its centre onto a canvas that holds all of it
// (uncovered corners opaque white), then cropped to the rectangle (corners rounded to whole
// pixels, halves away from zero, clipped to the image; less than one pixel left leaves the image
// uncropped), as a JPEG of quality 92. Below 0.01° and without a crop the bytes come back
// unchanged, undecoded. With max_side above 0 the result is at most that on its longer side,
// made from the page decoded no larger than it needs (so a large page is never held whole for a
// thumbnail). The decode's share of the memory budget counts the turned copy too. Errors:
// "transform decode: …" (PDF bytes and a page too large to turn within the budget included),
// "transform encode: …".
Result<std::string> applyTransform(std::string_view bytes, std::string_view crop, double angle, int max_side = 0);

}  // namespace kamvoral::tco::scan

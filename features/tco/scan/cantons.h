// The 26 Swiss canton codes (ISO 3166-2:CH without the country prefix), built before any request
// is served and only read afterwards, so any number of requests read them without locking.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kamvoral::tco::scan {

// AG, AI, AR, BE, BL, BS, FR, GE, GL, GR, JU, LU, NE, NW, OW, SG, SH, SO, SZ, TG, TI, UR, VD, VS,
// ZG, ZH.
const std::set<std::string, std::less<>>& validCantons();

// Membership by exact comparison: callers trim and upper-case first ("zh" is not a member).
bool isValidCanton(std::string_view code);

}  // namespace kamvoral::tco::scan

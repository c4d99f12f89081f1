/*
 * Keeps the canton codes in one set for the whole program and answers both the listing and the
 * membership test from it.
 */
#include "features/tco/scan/cantons.h"

namespace kamvoral::tco::scan {

namespace {

// Built during static initialisation, before main.
const std::set<std::string, std::less<>> kValidCantons = {
    "AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL", "GR", "JU", "LU", "NE",
    "NW", "OW", "SG", "SH", "SO", "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH",
};

}  // namespace

const std::set<std::string, std::less<>>& validCantons() { return kValidCantons; }

// The transparent std::less<> compares the string_view directly, without building a std::string.
bool isValidCanton(std::string_view code) { return kValidCantons.contains(code); }

}  // namespace kamvoral::tco::scan

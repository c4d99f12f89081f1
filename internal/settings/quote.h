// Text forms of values inside error messages: a quoted string with escapes, and the shortest
// general form of a number ("2.01", "1e+06").
#pragma once

#include <string>
#include <string_view>

namespace kamvoral::settings {

// Double-quoted with \" \\ \n \t and the like escaped; control characters, invalid UTF-8 and
// invisible code points written as \x.., \u.... or \U........ .
std::string Quote(std::string_view s);

// The shortest text that reads back as the same number, in exponent form when the exponent is
// below -4 or at least 6: 0, 2.01, 500, 1e+06, 1.5e-05, NaN, +Inf, -Inf.
std::string FormatG(double v);

}  // namespace kamvoral::settings

// The request records of the journal commands: a request body read into a record whose fields
// name the keys they take (json::DecodeValue: keys in any letter case, a value of the wrong
// JSON type refuses the whole body, null and absent leave a field as it is).
#pragma once

#include <string_view>

#include "features/tco/commands/commands.h"
#include "internal/json/decode.h"

namespace kamvoral::tco {

inline constexpr std::string_view kInvalidDate = "Invalid date format (use YYYY-MM-DD)";

// The optional number fields of the record dialogs, whose signals travel as text ("" when the
// field was left empty; see readFormNumbers).
inline constexpr std::string_view kDialogNumbers[] = {"amount", "km", "quantity", "distance", "last_km"};

// The signals of a dialog's save (readSignals, with the optional numbers of kDialogNumbers) into
// the record; a value of the wrong type answers 400 "Invalid request". False when a refusal has
// been written.
template <class T>
bool readSignalRecord(const http::Request& req, http::Response& res, T& out) {
  auto s = readSignals(req, res, kDialogNumbers);
  if (!s) return false;
  if (!json::DecodeValue(s->Json(), json::Path(), out)) {
    invalidRequest(res);
    return false;
  }
  return true;
}

// The first JSON value of a plain JSON body (decodeBody) into the record; anything that does
// not fit answers 400 "Invalid request body".
template <class T>
bool decodeBodyRecord(const http::Request& req, http::Response& res, T& out) {
  auto v = decodeBody(req, res);
  if (!v) return false;
  if (!json::DecodeValue(*v, json::Path(), out)) {
    refuse(res, 400, kInvalidRequestBody);
    return false;
  }
  return true;
}

}  // namespace kamvoral::tco

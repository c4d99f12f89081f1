// The download of one vehicle's costs as a CSV file: a summary of its cost-of-ownership figures
// and its whole journal, with German labels whatever the interface language.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "features/tco/analysis.h"
#include "features/tco/queries.h"
#include "internal/db/db.h"
#include "internal/http/message.h"
#include "internal/model/date.h"

namespace kamvoral::tco {

class ExportHandlers {
 public:
  ExportHandlers(std::shared_ptr<db::DB> db, std::shared_ptr<Queries> queries)
      : db_(std::move(db)), queries_(std::move(queries)) {}

  // GET /api/cars/{id}/export/csv: any role on the vehicle may export it.
  void ExportCarCSV(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<Queries> queries_;
};

// The file's text (byte-order mark not included) as of the local time `now_local`
// ("YYYY-MM-DD HH:MM:SS").
std::string carCSV(const CarAnalysis& a, std::string_view now_local);

// "<name>_journal_<date>.csv" with blanks as "_" and the characters that file systems or the
// header refuse (/ \\ : * ? " < > | ; and control characters) as "-".
std::string csvFileName(std::string_view car_name, std::string_view local_date);

// The Content-Disposition value for a vehicle name and the local date: "attachment;
// filename=<name>_journal_<date>.csv" with blanks as "_" and the characters that file systems or
// the header refuse as "-"; a name outside ASCII adds filename*=UTF-8''… after it.
std::string csvContentDisposition(std::string_view car_name, std::string_view local_date);

}  // namespace kamvoral::tco

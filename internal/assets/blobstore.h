// Photos of vehicles and the scanned documents kept with records, stored as binary objects under a
// text key in the table car_assets of the one database. The keys are chosen by the callers (a
// vehicle photo is "car-photo/<owner>/<vehicle>-thumb.jpg") and are opaque here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/db.h"

namespace kamvoral::assets {

// Where the rest of the program keeps and fetches objects. Every operation takes the caller's
// cancellation check (empty for none), so a request that has gone stops its query.
class Store {
 public:
  virtual ~Store() = default;
  // Removes the object; a key that does not exist is no error. Error: "assets: delete %q: ...".
  virtual Status Delete(const db::Interrupt& cancelled, std::string_view key) = 0;
  // The object's bytes. A missing key gives the database's no-rows error unchanged, so callers
  // answer "not found" when db::IsNoRows(error); other errors are passed on unchanged too.
  virtual Result<std::string> Get(const db::Interrupt& cancelled, std::string_view key) = 0;
  // Stores the bytes under the key, replacing an object already there; an empty content type is
  // stored as image/jpeg. Error: "assets: put %q: ...".
  virtual Status Put(const db::Interrupt& cancelled, std::string_view key, std::string_view bytes,
                     std::string_view content_type) = 0;
  // Always empty: no object has a public address; callers serve objects through their own routes.
  virtual std::string URL(std::string_view key) const = 0;
};

// The Store on the table car_assets. Instances over the same database see the same objects.
class BlobStore final : public Store {
 public:
  explicit BlobStore(std::shared_ptr<db::DB> db) : db_(std::move(db)) {}

  Status Delete(const db::Interrupt& cancelled, std::string_view key) override;
  Result<std::string> Get(const db::Interrupt& cancelled, std::string_view key) override;
  Status Put(const db::Interrupt& cancelled, std::string_view key, std::string_view bytes,
             std::string_view content_type) override;
  std::string URL(std::string_view key) const override;

 private:
  std::shared_ptr<db::DB> db_;
};

}  // namespace kamvoral::assets

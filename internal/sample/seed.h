// Filling the database with the sample fleet, and the demo reset that returns a public
// demonstration server to that state.
#pragma once

#include <memory>

#include "internal/base/result.h"
#include "internal/db/db.h"

namespace kamvoral::sample {

// Inserts the eleven sample vehicles of profile `default` with their yearly insurance and tax,
// their journal entries and the photos of nine of them (through the blob store, in car_assets).
// A database that already holds vehicles (of any profile) is left alone unless force is set;
// with force every vehicle and everything that hangs on it is deleted first. Deleting and
// inserting happen in one transaction, so a failure leaves the data as it was.
// Errors: "check existing cars: ...", "begin transaction: ...", "truncate entries: ...",
// "truncate cars: ...", "insert car <make> <model>: ...", "insert car photo thumb <id>: ...",
// "insert car photo full <id>: ...", "mark car photo <id>: ...", "insert charge for car <id>: ...",
// "insert entry for car <id>: ...", "commit transaction: ...".
Status Seed(const std::shared_ptr<db::DB>& db, bool force);

// Clears what a visitor may have set up for profile `default` (its settings, password, passkeys
// and passkey user handles), then seeds with force. Other profiles keep their settings; their
// vehicles go with the reseeding. Errors: "reset settings: ...", "reset password: ...",
// "reset passkeys: ...", "reset webauthn users: ...", or the error of Seed unchanged.
Status ResetDemo(const std::shared_ptr<db::DB>& db);

}  // namespace kamvoral::sample

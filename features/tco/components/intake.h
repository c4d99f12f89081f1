// The intake dialog, where a batch of dropped documents is prepared before the scan: a rail of
// cards (one per staged file), the turn-and-crop editor, and a footer with the upload count, the
// discard step and the scan button. The live channel prepends the whole dialog to body when a
// batch opens and re-renders only the rail and the footer after every upload or saved edit, so
// the dialog's signals and the editor's state survive those refreshes. The browser half (the
// uploads, the zoom, pan and crop controller) is resources/static/intake.js.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// One card of the intake dialog: a staged file.
struct IntakeCardData {
  int64_t Slot = 0;
  std::string Name;
  bool PDF = false;     // content type exactly "application/pdf", or a name ending in ".pdf"
  bool Ready = false;   // the file's bytes have arrived
  std::string Thumb;    // base64 JPEG, possibly empty
  double Angle = 0;
  std::string Crop;
  bool Edited = false;  // turned or cropped
};

struct IntakeFooterData {
  std::string CarID;
  std::string BatchID;
  std::string Kind;  // "booklet" scans service-booklet pages; anything else invoices
  int64_t Uploaded = 0;
  int64_t Total = 0;
};

struct IntakeModalData {
  std::string CarID;
  std::string BatchID;
  std::string Kind;
  int64_t Remaining = 0;  // scans left this month
  int64_t Uploaded = 0;
  int64_t Total = 0;
  std::vector<IntakeCardData> Cards;
};

// The signal of the dialog that names the batch it shows, beside intakeConfirm, editSlot,
// editAngle, editCrop and scanning. A page that was out of sight sends it with its live stream
// when it shows again, so that the stream brings the dialog's rail up to the uploads that
// finished meanwhile.
inline constexpr std::string_view kIntakeBatchSignal = "intakeBatch";

// <dialog id="intake-modal">: header, rail and editor, the AI notice, the footer, and the script
// that opens it modally. Escape and a click on the backdrop ask whether to discard.
Status IntakeModal(html::Writer& w, const http::Context& ctx, const IntakeModalData& d);
// <div id="intake-rail">: one card per entry, in the order given.
Status IntakeRail(html::Writer& w, const http::Context& ctx, const std::vector<IntakeCardData>& cards);
// One card; only a ready image (not a PDF) opens in the editor.
Status IntakeCard(html::Writer& w, const http::Context& ctx, const IntakeCardData& c);
// <div id="intake-editor">, hidden while no card is open.
Status IntakeEditor(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::string_view batch_id);
// <div id="intake-footer">: the main row and the discard confirmation.
Status IntakeFooter(html::Writer& w, const http::Context& ctx, const IntakeFooterData& d);
// <span id="scan-progress">: "Wird gescannt …" before the first file, then "Scanne Datei i von n …".
Status IntakeScanProgress(html::Writer& w, const http::Context& ctx, int64_t current, int64_t total);

// The click of an editable card: "$editSlot = 3; $editAngle = -12.5; __intakeEditLoad(el)".
std::string intakeCardEdit(const IntakeCardData& c);
// "$scanning" once every announced file has arrived, else "true".
std::string intakeScanDisabled(const IntakeFooterData& d);
// The scan request of the batch: the booklet route for kind "booklet", the invoice route else.
std::string intakeScanAction(const IntakeFooterData& d);

// An angle in its shortest form that reads back exactly: "90", "-12.5", "1e-05".
std::string formatAngle(double angle);

}  // namespace kamvoral::tco::components

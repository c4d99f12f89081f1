// Step 4 of the cost estimator: the empty view shown until the first estimate, the result table
// whose amounts the user may edit (the browser works the totals out from the row signals), and
// the comparison bars with the viewer's own vehicles. The estimate handler sends these as element
// patches; each fragment carries the id of the element it replaces (wiz-result-content,
// wiz-compare-section), so that every later patch finds its target again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "features/tco/wizard_records.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// The result has at most this many rows: the dialog declares wiz_r0 to wiz_r9 only.
inline constexpr int kWizardMaxRows = 10;

// The localised name of a financing type: credit, leasing, and cash for every other text (the
// empty one included).
std::string finTypeBadge(const http::Context& ctx, std::string_view fin_type);

// <div id="wiz-result-content" class="wiz-result-empty"> with the prompt to start the estimate.
Status WizardResultEmpty(html::Writer& w, const http::Context& ctx);

// <div id="wiz-result-content">: the computed total signals, the header with the vehicle's name
// and financing badge, the table of rows (amounts through wiz_rN, edited through wiz_edit_N),
// the other-costs row and the three totals, then the comparison section.
Status WizardResultFragment(html::Writer& w, const http::Context& ctx, const WizardResultData& data);

// <div id="wiz-compare-section">: empty for an empty list, else the titled list of bars in list
// order and the tip below it.
Status WizardCompareSection(html::Writer& w, const http::Context& ctx,
                            const std::vector<WizardComparison>& comparisons);

}  // namespace kamvoral::tco::components

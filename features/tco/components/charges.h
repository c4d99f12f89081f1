// The recurring charge dialog and the charge row of the fixed-costs tab.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::tco::components {

// The form's signals: amount, category, end_date, period, start_date (sorted). A new charge is
// {"amount":null,"category":"insurance","end_date":"","period":"year","start_date":""}.
std::string chargeFormSignals(const model::RecurringCharge* charge);

// The five options of the category list (insurance, tax, vignette, parking_fixed, other), none
// marked selected: the bound signal selects.
void chargeCategoryOptions(html::Writer& w, const http::Context& ctx);

// The dialog "charge-form-modal": editing the charge, or with charge null a new charge of the
// vehicle car_id. Saving posts to the vehicle's charges or puts the charge.
Status ChargeFormModal(html::Writer& w, const http::Context& ctx, const model::RecurringCharge* charge,
                       std::string_view car_id);

// The validity range: the whole period, "ab <start>", "bis <end>" or "<start> – <end>", the
// dates written by the context's formatter.
std::string chargeRangeLabel(const http::Context& ctx, const model::RecurringCharge& charge);

// <tr id="charge-<id>" class="entry-row">: category with its swatch in the colour the cost charts
// give it (categoryColorVar), amount per period, period,
// range, amount per year, and the edit and delete buttons.
void ChargeRow(html::Writer& w, const http::Context& ctx, const model::RecurringCharge& charge);

}  // namespace kamvoral::tco::components

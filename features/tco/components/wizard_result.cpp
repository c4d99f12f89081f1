/*
 * Writes the HTML of the estimator's last step: the prompt, the table of monthly costs and the
 * comparison bars. The table carries no amounts from the server; a row brings its label, tooltip
 * and index, and the index picks the browser signals that its cells show and edit. Hidden elements
 * ahead of the table derive the monthly total, from it the yearly one, and from that the cost per
 * km, so the foot follows an edit without a request. Leaving an edited field posts the estimate
 * again with wiz_override set. Output goes straight to the writer, so the order of calls is the
 * order of the markup.
 */
#include "features/tco/components/wizard_result.h"

#include <string>

#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::components {

namespace {

// Goes into a double-quoted attribute without escaping, so it must not contain a double quote
// itself.
constexpr std::string_view kEstimateAction = "@post('/api/tco-wizard/estimate')";

// The signals of one table row: its amount (wiz_r<suffix>) and its edit flag (wiz_edit_<suffix>).
struct RowSignals {
  std::string amount;
  std::string edit;
};

// Index 3 gives wiz_r3 and wiz_edit_3. The range is not checked here: the caller has to keep idx
// below kWizardMaxRows, as the monthly total does not add signals beyond that.
RowSignals SignalsFor(int idx) {
  return {"wiz_r" + std::to_string(idx), "wiz_edit_" + std::to_string(idx)};
}

void LabelCell(html::Writer& w, const i18n::Localizer& loc, const WizardCostRow& row) {
  w << "<td class=\"wiz-result-label\">";
  if (row.Tooltip.empty()) {
    w << row.Label << "</td>";
    return;
  }
  // The name ties the tooltip to its button, so two rows with the same Idx would share one anchor.
  const std::string anchor = "--wiz-tip-" + std::to_string(row.Idx);
  w << "<span class=\"wiz-tip-wrap\">" << row.Label
    << " <button type=\"button\" class=\"btn btn--icon wiz-tip-btn\" aria-label=\""
    << html::Attr(loc.T("wizard.result.more_info")) << "\" style=\"anchor-name: " << anchor
    << "\">ⓘ</button><span class=\"wiz-tooltip\" role=\"tooltip\" style=\"position-anchor: " << anchor
    << "\">" << row.Tooltip << "</span></span></td>";
}

// A data-text expression for an amount signal: `prefix` and the number with that many decimals,
// or the formatter's dash where it is no finite number. The estimate writes a figure that
// overflowed as null, and the browser's sums of large rows may overflow themselves.
std::string AmountText(std::string_view prefix, std::string_view signal, int decimals) {
  // '\u2013' is i18n::kNoNumber.
  const std::string n = "Number($" + std::string(signal) + " ?? NaN)";
  return std::string(prefix) + " + (Number.isFinite(" + n + ") ? " + n + ".toFixed(" + std::to_string(decimals) +
         ") : '\\u2013')";
}

// The amount shown as text while the row is not edited, the bound input while it is; leaving
// the input ends the edit and asks for the comparison with the edited totals.
void AmountAndEditCells(html::Writer& w, const RowSignals& s, std::string_view edit_label) {
  // The inline display:none keeps the input hidden until the browser has evaluated data-show. On
  // blur, wiz_override is set before the request is posted, so the order of these statements
  // matters. The button looks for its input through the enclosing row, so both cells must stay in
  // one tr with a single wiz-amount-input; the focus it sets is what lets a later blur end the
  // edit.
  w << "<td class=\"wiz-result-amount\"><span data-show=\"!$" << s.edit
    << "\" data-text=\"" << html::Attr(AmountText("'CHF '", s.amount, 0)) << "\"></span>"
    << "<input type=\"number\" class=\"wiz-amount-input\" step=\"1\" style=\"display:none\" data-show=\"$"
    << s.edit << "\" data-bind=\"" << s.amount << "\" data-on:blur=\"$" << s.edit
    << " = false; $wiz_override = true; " << html::Trusted(kEstimateAction) << "\"></td>"
    << "<td class=\"wiz-edit-cell\"><button type=\"button\" class=\"btn btn--icon wiz-edit-btn\" aria-label=\""
    << html::Attr(edit_label) << "\" data-on:click=\"$" << s.edit << " = !$" << s.edit << "; if ($" << s.edit
    << ") el.closest('tr').querySelector('.wiz-amount-input').focus()\">";
  ui::Icon(w, "pencil");
  w << "</button></td>";
}

// The empty third cell stands under the column of edit buttons, since totals are computed and
// cannot be edited.
void TotalRow(html::Writer& w, std::string_view classes, std::string_view label, std::string_view signal,
              int decimals) {
  w << "<tr class=\"" << html::Attr(classes) << "\"><td>" << label
    << "</td><td class=\"wiz-result-amount\" data-text=\"" << html::Attr(AmountText("'CHF\\u00a0'", signal, decimals))
    << "\"></td><td></td></tr>";
}

}  // namespace

// The match is exact, so "Credit" with a capital falls through to cash.
std::string finTypeBadge(const http::Context& ctx, std::string_view fin_type) {
  if (fin_type == "credit") return i18n::T(ctx, "wizard.fin.credit");
  if (fin_type == "leasing") return i18n::T(ctx, "wizard.fin.leasing");
  return i18n::T(ctx, "wizard.fin.cash");
}

Status WizardResultEmpty(html::Writer& w, const http::Context& ctx) {
  w << "<div id=\"wiz-result-content\" class=\"wiz-result-empty\"><div class=\"wiz-result-empty-msg\">← "
    << i18n::T(ctx, "wizard.result.empty_prompt") << "</div></div>";
  return Ok();
}

Status WizardResultFragment(html::Writer& w, const http::Context& ctx, const WizardResultData& data) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div id=\"wiz-result-content\">";

  // The totals follow every change of a row amount in the browser.
  w << "<div style=\"display:none\" data-computed:wiz_total_monthly=\"";
  // Names all ten row signals however many rows data has, so a signal without a row still counts
  // and has to be 0.
  for (int i = 0; i < kWizardMaxRows; i++) w << "$wiz_r" << i << " + ";
  // Amounts of 650, 80 and 25 give 755 a month and 9060 a year; at 15000 km that is 0.604 per km.
  // With no distance the cost is 0 instead of a division by zero.
  w << "$wiz_r_extra\"></div>"
    << "<div style=\"display:none\" data-computed:wiz_total_yearly=\"12 * $wiz_total_monthly\"></div>"
    << "<div style=\"display:none\" data-computed:wiz_cost_km=\"$wiz_km_year > 0 ? $wiz_total_yearly / "
       "$wiz_km_year : 0\"></div>";

  w << "<div class=\"wiz-result-header\"><span class=\"wiz-result-car-name\">" << data.CarName
    << "</span><span class=\"wiz-result-fin-badge\">" << finTypeBadge(ctx, data.FinType) << "</span></div>";

  w << "<div class=\"form-section\"><h3 class=\"form-section-title\">" << loc.T("wizard.result.monthly_title")
    << "</h3><table class=\"wiz-result-table\"><tbody>";
  const std::string edit_amount = loc.T("wizard.result.edit_amount");
  for (const WizardCostRow& row : data.Rows) {
    w << "<tr class=\"wiz-result-row\">";
    LabelCell(w, loc, row);
    // The signals follow row.Idx, not the position in data.Rows, so reordering the rows does not
    // swap their amounts.
    AmountAndEditCells(w, SignalsFor(row.Idx), edit_amount);
    w << "</tr>";
  }
  // The user's own allowance for what the estimate does not cover; the server never sets it.
  w << "<tr class=\"wiz-result-extra-row\"><td class=\"wiz-result-label\">" << loc.T("wizard.result.other")
    << "</td>";
  // Spelled out because SignalsFor's pattern does not fit: the amount has an underscore before
  // "extra" in addition to the one in its prefix.
  AmountAndEditCells(w, {"wiz_r_extra", "wiz_edit_extra"}, loc.T("wizard.result.edit_other"));
  w << "</tr></tbody><tfoot>";
  TotalRow(w, "wiz-result-total-row", loc.T("wizard.result.total_month"), "wiz_total_monthly", 0);
  TotalRow(w, "wiz-result-total-row wiz-result-total-row--secondary", loc.T("wizard.result.total_year"),
           "wiz_total_yearly", 0);
  // Three decimals, because a figure like 0.604 would be rounded to 1 with none.
  TotalRow(w, "wiz-result-total-row wiz-result-total-row--highlight", loc.T("wizard.result.cost_per_km"),
           "wiz_cost_km", 3);
  w << "</tfoot></table></div>";

  // On a failure the outer div has not been closed yet, so the caller must look at the status
  // before using what the writer holds.
  if (auto st = WizardCompareSection(w, ctx, data.Comparisons); !st) return st;
  w << "</div>";
  return Ok();
}

Status WizardCompareSection(html::Writer& w, const http::Context& ctx,
                            const std::vector<WizardComparison>& comparisons) {
  if (comparisons.empty()) {
    w << "<div id=\"wiz-compare-section\"></div>";
    return Ok();
  }
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const i18n::Formatter f = i18n::FormatterFromCtx(ctx);
  w << "<div id=\"wiz-compare-section\"><div class=\"form-section\"><h3 class=\"form-section-title\">"
    << loc.T("wizard.compare.title") << "</h3><div class=\"wiz-comparison-list\">";
  for (size_t i = 0; i < comparisons.size(); i++) {
    // The tenth row, i = 9, starts after 0.63s. This text and the bar width below end up in CSS,
    // which needs a point as the decimal separator.
    const WizardComparison& c = comparisons[i];
    // The rows appear one after another.
    const std::string delay = f.Float(2, 0.07 * static_cast<double>(i)) + "s";
    // The estimated vehicle keeps its own --new classes and never gets the winner class, even when
    // IsWinner is set. BarWidthPct is already a percentage: 12.345 is written as 12.3%.
    w << "<div class=\"wiz-comparison-row" << (c.IsNew ? " wiz-comparison-row--new" : "")
      << "\" style=\"--wiz-bar-delay: " << delay << "\"><span class=\"wiz-compare-name"
      << (c.IsWinner && !c.IsNew ? " wiz-compare-name--winner" : "") << "\">" << c.Name
      << "</span><div class=\"wiz-compare-bar-wrap\"><div class=\"wiz-compare-bar"
      << (c.IsNew ? " wiz-compare-bar--new" : "") << "\" style=\"--w: " << f.Float(1, c.BarWidthPct)
      << "%; --wiz-bar-delay: " << delay << "\"></div></div><span class=\"wiz-compare-value"
      << (c.IsNew ? " wiz-compare-value--new" : "") << "\">" << f.Float(3, c.CostPerKm) << "</span></div>";
  }
  w << "</div><p class=\"wiz-tip\">" << loc.T("wizard.compare.tip") << "</p></div></div>";
  return Ok();
}

}  // namespace kamvoral::tco::components

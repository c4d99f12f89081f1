// The records of the cost estimator: what one estimate produces for the result views. The
// estimator computes them (features/tco/wizard.h); the views render them
// (features/tco/components/wizard_result.h). Header only, so that the views need nothing else of
// the estimator.
#pragma once

#include <string>
#include <vector>

namespace kamvoral::tco {

// One line of the result: an amount in CHF per month. The browser binds the row's amount to the
// signal "wiz_r" + Idx.
struct WizardCostRow {
  std::string Label;
  double Amount = 0;
  std::string Tooltip;  // how the amount was found; may be empty
  int Idx = 0;          // position from 0
};

// One bar of the comparison with the viewer's own vehicles.
struct WizardComparison {
  std::string Name;
  bool IsNew = false;     // the vehicle under consideration
  bool IsWinner = false;  // the own vehicle ranked first
  double CostPerKm = 0;   // CHF per km
  double BarWidthPct = 0; // 0 to 100, relative to the largest cost per km
};

// What the result view renders. The totals are worked out again in the browser from the row
// signals; they are carried here for completeness.
struct WizardResultData {
  std::string CarName;
  std::string FinType;  // the financing type as the dialog sent it
  std::vector<WizardCostRow> Rows;
  double TotalMonthly = 0;
  double TotalYearly = 0;
  double CostPerKm = 0;
  double KmYear = 0;
  std::vector<WizardComparison> Comparisons;  // the estimated vehicle first
};

}  // namespace kamvoral::tco

// The cost estimator dialog: four steps (vehicle, financing, fixed costs, result) over browser
// signals. The server renders it once per opening; everything typed lives in the signals of the
// element wiz-form, and the estimate request (POST /api/tco-wizard/estimate) fills step 4.
// Nothing is stored: closing the dialog discards the vehicle under consideration.
#pragma once

#include <string>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// The locale tag with which the browser formats the residual-value estimate: "en-US" for
// English, otherwise the language followed by "-CH" (de-CH without a localizer).
std::string wizardNumberLocale(const http::Context& ctx);

// <dialog id="tco-wizard-modal" class="form-modal form-modal--wide"> in the context's language,
// with the signal block that resets every signal of the dialog to its initial value, and a
// script at its end that opens the first dialog of that id modally.
Status TCOWizardModal(html::Writer& w, const http::Context& ctx);

}  // namespace kamvoral::tco::components

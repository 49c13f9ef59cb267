#pragma once
// What the invoices need of the scripting, which is built after them. The
// member has a documented default (never null); the scripting assigns its
// own at start-up and tests assign fakes.
#include "core/shared_string.h"

namespace pbx {

struct billing_script_neighbours {
    // The run of the billing script for one invoice: loads "billing.js"
    // into the hooks' script context, calls system.bill in protected mode
    // with the object that the JSON text invoice describes (its members in
    // the order of the text), and reports a failure (no script, no
    // system.bill, an error thrown) with the label "bill". The result is
    // not used. Called inside the usage scope "Generate monthly invoice".
    // Default: no invoice; the first call logs "Billing: no script engine
    // for invoices" (category BILL, level 4), later ones nothing.
    void (*run_billing_script)(const shared_string& invoice);
};

extern billing_script_neighbours billing_neighbours;

} // namespace pbx

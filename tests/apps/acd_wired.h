#pragma once
// wire_apps() for the life of one object: every hook record it fills is
// saved first and comes back at the end, so later tests see their fakes.
#include "accounts/neighbours.h"
#include "apps/mailbox/neighbours.h"
#include "apps/neighbours.h"
#include "apps/starcode/neighbours.h"
#include "apps/wire.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "mail/neighbours.h"
#include "presence/dialog_neighbours.h"
#include "presence/feature_neighbours.h"
#include "support/seam_override.h"
#include "web/forms/neighbours.h"
#include "web/neighbours.h"

namespace apps_test {

struct acd_wired_apps {
    acd_wired_apps() { pbx::wire_apps(); }
    test_support::seam_override<pbx::account_neighbours> accounts{pbx::accounts_neighbours};
    test_support::seam_override<pbx::app_neighbours> apps{pbx::apps_neighbours};
    test_support::seam_override<pbx::call_application_services> applications{pbx::call_applications};
    test_support::seam_override<pbx::call_control_services> control{pbx::call_control};
    test_support::seam_override<pbx::call_object_services> calls{pbx::call_neighbours};
    test_support::seam_override<pbx::database_neighbours> db{pbx::db_neighbours};
    test_support::seam_override<pbx::dialog_state_services> dialog{pbx::dialog_neighbours};
    test_support::seam_override<pbx::feature_key_services> features{pbx::feature_neighbours};
    test_support::seam_override<pbx::mail_service_neighbours> mail{pbx::mail_neighbours};
    test_support::seam_override<pbx::mailbox_hooks> mailbox{pbx::mailbox_neighbours};
    test_support::seam_override<pbx::web_dispatch_neighbours> web{pbx::web_dispatch};
    test_support::seam_override<pbx::web_forms_neighbours> forms{pbx::web_forms};
    test_support::seam_override<pbx::star_code_neighbours> star_codes{pbx::star_code_hooks};
};

} // namespace apps_test

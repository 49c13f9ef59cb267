#pragma once
// Every hook record that wire_prov() fills, saved while a test lives and put
// back at its end, so that the provisioning services a test wires do not
// stay wired for the tests after it.
#include "accounts/neighbours.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "db/neighbours.h"
#include "links/neighbours.h"
#include "mail/neighbours.h"
#include "presence/neighbours.h"
#include "support/seam_override.h"
#include "web/forms/neighbours.h"
#include "web/neighbours.h"

namespace prov_test {

struct saved_prov_seams {
    test_support::seam_override<pbx::account_neighbours> accounts{pbx::accounts_neighbours};
    test_support::seam_override<pbx::message_bus_neighbours> bus{pbx::bus_neighbours};
    test_support::seam_override<pbx::web_server_neighbours> web{pbx::web_neighbours};
    test_support::seam_override<pbx::web_dispatch_neighbours> dispatch{pbx::web_dispatch};
    test_support::seam_override<pbx::web_forms_neighbours> forms{pbx::web_forms};
    test_support::seam_override<pbx::call_object_services> call{pbx::call_neighbours};
    test_support::seam_override<pbx::call_control_services> control{pbx::call_control};
    test_support::seam_override<pbx::callport_services> ports{pbx::callport_neighbours};
    test_support::seam_override<pbx::database_neighbours> db{pbx::db_neighbours};
    test_support::seam_override<pbx::presence_services> presence{pbx::presence_neighbours};
    test_support::seam_override<pbx::mail_service_neighbours> mail{pbx::mail_neighbours};
    test_support::seam_override<pbx::link_service_neighbours> links{pbx::links_neighbours};
};

} // namespace prov_test

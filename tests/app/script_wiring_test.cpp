// What the start-up and the nightly jobs reach through wire_app: the start-up
// step runs "pbxinit.js" once, and the maintenance seams are the script
// hooks.
#include <gtest/gtest.h>

#include <cstring>

#include "app/maintenance_neighbours.h"
#include "app/neighbours.h"
#include "app/startup.h"
#include "app/wire_app.h"
#include "apps/acd/acd.h"
#include "script/hooks/acme_billing_hooks.h"
#include "script/hooks/app_hooks.h"
#include "script/hooks/location_hooks.h"
#include "script/hooks/media_hooks.h"
#include "script/script_fixture.h"
#include "support/seam_override.h"

namespace script_wiring_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class app_script_wiring : public script_fixture {
protected:
    test_support::seam_override<operations_neighbours> saved_app_{app_neighbours};
    test_support::seam_override<maintenance_hooks> saved_maintenance_{maintenance_neighbours};
};

TEST_F(app_script_wiring, the_start_up_step_runs_pbxinit_once)
{
    wire_app();
    EXPECT_EQ(maintenance_neighbours.jsPerformanceEmail, &jsPerformanceEmail);
    EXPECT_EQ(maintenance_neighbours.jsSyncEani, &jsSyncEani);
    EXPECT_EQ(maintenance_neighbours.jsAcmeRefresh, &jsAcmeRefresh);
    put_file("pbxinit.js", "var wired_init_runs = 0; system.pbxInit = function () { wired_init_runs++; };");
    int steps = 0;
    for (const startup_step* s = startup_sequence; s->name; ++s) {
        if (std::strcmp(s->name, "jsPbxInit") == 0) {
            s->run();
            ++steps;
        }
    }
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(eval("wired_init_runs"), "1");
    eval("delete system.pbxInit;");
}

// The 15-second keep-alive (maintenance_test) reaches the agent groups'
// outbound call lists once the program is wired.
TEST_F(app_script_wiring, the_keep_alive_runs_the_agent_groups_call_lists)
{
    maintenance_neighbours.acd_check_calls = nullptr;
    wire_app();
    EXPECT_EQ(maintenance_neighbours.acd_check_calls, &acd_check_calls);
}

} // namespace

} // namespace script_wiring_test_cpp

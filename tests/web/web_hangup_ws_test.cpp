// The "clear-call" command of a WebSocket client reaches the hang-up from
// the web, which ends a hunt group's call with 486 "Busy Here" before the
// command's own hang-up.
#include <gtest/gtest.h>

#include "accounts/neighbours.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "support/seam_override.h"
#include "web/forms/neighbours.h"
#include "web/forms/web_hangup_uploads.h"
#include "web/forms/wire.h"
#include "web/neighbours.h"
#include "web/ws_commands.h"
#include "web/ws_neighbours.h"
#include "wrtc_fixture.h"

namespace web_hangup_ws_test_cpp {

using namespace wrtc_test;

// The WebSocket clients with the web forms wired as the program wires
// them; everything the wiring changes is put back afterwards.
class web_hangup_ws : public wrtc_fixture {
protected:
    void SetUp() override
    {
        wrtc_fixture::SetUp();
        pbx::wire_web_forms();
    }

private:
    test_support::seam_override<pbx::ws_command_neighbours> saved_ws_{pbx::ws_neighbours};
    test_support::seam_override<pbx::web_forms_neighbours> saved_forms_{pbx::web_forms};
    test_support::seam_override<pbx::database_neighbours> saved_db_{pbx::db_neighbours};
    test_support::seam_override<pbx::account_neighbours> saved_accounts_{pbx::accounts_neighbours};
    test_support::seam_override<pbx::call_object_services> saved_call_{pbx::call_neighbours};
    test_support::seam_override<pbx::web_dispatch_neighbours> saved_dispatch_{pbx::web_dispatch};
};

TEST_F(web_hangup_ws, clear_call_of_a_hunt_group_call_ends_it_with_busy_here)
{
    EXPECT_EQ(pbx::ws_neighbours.hang_up_call_from_web, &pbx::hang_up_call_from_web);
    struct case_ {
        int32_t type;
        const char* call_type;
        std::vector<std::string> hangups;
    } cases[] = {
        // The administrator's own hang-up comes too late to change the code.
        {pbx::session_domain_admin, "hunt", {"hangup 486 Busy Here"}},
        {pbx::session_user, "hunt", {"hangup 486 Busy Here"}},
        {pbx::session_domain_admin, "conference", {"hangup 486 Busy Here"}},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.call_type) + " " + std::to_string(k.type));
        const int32_t call = add_call(domain_, {a12_});
        const int32_t leg = pbx::tables::cobjs.get(call, "leg").to_int();
        pbx::tables::legs.set(leg, "state", "connected", false, false);
        pbx::tables::cobjs.set(call, "type", ss(k.call_type), true, false);
        pbx::http_request& c = open(a12_, domain_);
        login(c, k.type, a12_);
        calls.clear();
        send(c, R"({"action":"clear-call","id":")" + std::to_string(call) + R"("})");
        EXPECT_EQ(calls, k.hangups);
        pbx::delete_connection(c.id);
    }
}

} // namespace web_hangup_ws_test_cpp

// What wire_script gives the subsystems below: the script-heap gauge and
// the check-sync Event text of the accounts' reboot and resync NOTIFYs.
#include "script/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/bulk_actions.h"
#include "core/neighbours.h"
#include "script/hooks/provisioning_hooks.h"
#include "script/script_heap.h"
#include "script_fixture.h"
#include "support/seam_override.h"

namespace wire_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

class script_wire : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        wire_script();
    }
    test_support::seam_override<core_neighbours> saved_core_{neighbours};
};

TEST_F(script_wire, gauge_reads_the_engine_heap)
{
    EXPECT_EQ(neighbours.script_heap_bytes, &script_heap_bytes);
    EXPECT_GT(neighbours.script_heap_bytes(), 0);
    EXPECT_EQ(neighbours.script_heap_bytes(), int64_t(script_memory_bytes));
}

TEST_F(script_wire, reboot_notify_carries_the_check_sync_text_of_the_script)
{
    EXPECT_EQ(accounts_neighbours.jsCheckSync, &jsCheckSync);
    put_file("checksync.js", "system.checksync = function (ua, reboot) {"
                             " return 'check-sync;ua=' + ua + (reboot ? ';reboot=true' : ''); };");
    const int32_t domain = add_domain("sync.example");
    const int32_t account = add_account(domain, "extensions", "100");
    const int32_t binding = add_registration({{"fuser", accounts_test::id(account)}, {"user_agent", "Desk/1"}});
    accounts_test::bindings[account] = {binding};
    accounts_test::calls.clear();
    reboot_accounts(account);
    const std::string notify = "notify_registration " + accounts_test::id(domain) + " " +
                               accounts_test::id(binding) + " check-sync;ua=Desk/1;reboot=true '' ''";
    EXPECT_EQ(std::count(accounts_test::calls.begin(), accounts_test::calls.end(), notify), 1)
        << testing::PrintToString(std::vector<std::string>(accounts_test::calls.begin(), accounts_test::calls.end()));
}

} // namespace

} // namespace wire_test_cpp

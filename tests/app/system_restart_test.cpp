/*
 * Runs system_restart with its outward calls replaced by lambdas that append to one list of
 * strings, so a single comparison checks both which steps ran and their order. The calls go
 * through global tables of functions, which the tests reassign. The row tables, the queue to the
 * server half and the failover settings are the real ones, and the lambdas look at them at the
 * moment of the call, which shows what was already done by then.
 */
#include "app/system_restart.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/failover.h"
#include "app/neighbours.h"
#include "bus/catalogue.h"
#include "bus/queues.h"
#include "core/logging.h"
#include "core/text_of.h"
#include "db/data_root.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "net/neighbours.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace system_restart_test_cpp {

using namespace pbx;

namespace {

// The log of the running test.
std::unique_ptr<test_support::log_capture> capture;

// What the replaced functions recorded, in call order. It is a global because the lambdas capture
// nothing.
std::vector<std::string> steps;

std::string rows()
{
    return "legs=" + std::to_string(tables::legs.size()) + " cobjs=" + std::to_string(tables::cobjs.size());
}

// The types of the messages waiting for the server half.
std::string queued_types()
{
    // Each entry becomes type/length, joined by commas. The first byte is the type, cast to
    // unsigned so that values above 127 do not print as negative numbers.
    std::string out;
    for (const shared_string& entry : bus_queue_entries(pbxsrv_queue))
        out += (out.empty() ? "" : ",") + std::to_string(static_cast<unsigned char>(entry.at(0))) + "/" +
               std::to_string(entry.length());
    return out;
}

class system_restart_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        define_tables();
        capture = std::make_unique<test_support::log_capture>(log_category_general, 0);
        steps.clear();
        pbxsrv_soap();  // nothing left from other tests
        tables::legs.clear();
        tables::cobjs.clear();
    }
    void TearDown() override
    {
        pbxsrv_soap();
        tables::legs.clear();
        tables::cobjs.clear();
        // The first test loads failover settings into global state, which would otherwise reach
        // later tests.
        failover_reset();
        capture.reset();
        data_root::TearDown();
    }

private:
    // As members these are built before SetUp and destroyed after TearDown, so they span all the
    // code that may call a replaced function.
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
    test_support::seam_override<operations_neighbours> saved_app_{app_neighbours};
    test_support::seam_override<restart_reload_steps> saved_reload_{restart_reload};
};

} // namespace

TEST_F(system_restart_test, runs_its_eight_steps_in_order)
{
    // Rows 1 to 5 are created and 1, 2 and 4 removed, leaving 3 and 5. The gaps make a release
    // loop that counts from 1 to the number of rows fail.
    for (int i = 0; i < 5; ++i)
        tables::legs.create(false);
    for (int32_t id : {1, 2, 4})
        tables::legs.remove(id);
    tables::cobjs.create(false);
    ASSERT_EQ(rows(), "legs=2 cobjs=1");

    // rows() runs when the timers are cancelled, and the expected zeros mean both tables are empty
    // by then. The releases of 3 and 5 come later still, so system_restart must note the leg ids
    // before it clears the table.
    db_neighbours.cancel_all_call_timers = [] { steps.push_back("cancel timers, " + rows()); };
    db_neighbours.release_co_line = [](int32_t leg) { steps.push_back("release " + std::to_string(leg)); };
    // The failover settings' file of the data root: its primary, read
    // before the database, shows that the settings were loaded.
    db_test::write_file(failover_file_name, "<failover><Primary>192.0.2.9</Primary></failover>");
    // Without the loaded primary the first entry is missing and the comparison fails. The queue is
    // read here too, which proves that the reset message was queued before the database is loaded.
    restart_reload.load_database = [] {
        if (failover.primary.equals("192.0.2.9"))
            steps.push_back("failover_load, queued " + queued_types());
        steps.push_back("load_database");
    };
    restart_reload.http_set_port = [] { steps.push_back("http_set_port"); };
    restart_reload.tftp_set_port = [] { steps.push_back("tftp_set_port"); };
    restart_reload.sip_set_udp_ports = [] { steps.push_back("sip_set_udp_ports"); };
    net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                     const shared_string& body, const shared_string& extra) {
        // The count of captured lines is taken during the call: 0 here and one line after the
        // restart mean the administrator is notified before the log line is written.
        steps.push_back("notify " + std::to_string(domain) + " " + std::to_string(setting) + " " +
                        text_of(subject) + "/" + text_of(body) + "/" + text_of(extra) + ", logged " +
                        std::to_string(capture->lines().size()));
    };

    system_restart();

    const std::string reset = std::to_string(to_server::reset) + "/4";  // empty body
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "cancel timers, legs=0 cobjs=0",
                         "release 3",
                         "release 5",
                         "failover_load, queued " + reset,
                         "load_database",
                         "http_set_port",
                         "tftp_set_port",
                         "sip_set_udp_ports",
                         "notify -1 46 Restart/System restart/, logged 0",
                     }));
    EXPECT_EQ(capture->lines(), std::vector<std::string>{"0 Restart"});
}

TEST_F(system_restart_test, without_legs_or_an_admin_notifier_it_still_reloads)
{
    // A null notifier has to be skipped, with the log line still written.
    net_neighbours.notify_admin = nullptr;
    db_neighbours.release_co_line = [](int32_t leg) { steps.push_back("release " + std::to_string(leg)); };
    restart_reload.load_database = [] { steps.push_back("load_database"); };
    restart_reload.http_set_port = [] {};
    restart_reload.tftp_set_port = [] {};
    restart_reload.sip_set_udp_ports = [] {};
    system_restart();
    // SetUp left no legs, so a release entry here would mean a call for a row that does not exist.
    EXPECT_EQ(steps, std::vector<std::string>{"load_database"});
    EXPECT_EQ(capture->lines(), std::vector<std::string>{"0 Restart"});
}

} // namespace system_restart_test_cpp

#include "app/failover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/text_of.h"
#include "db/data_root.h"
#include "db/load.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "net/client_loop.h"
#include "net/web_client.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"

namespace failover_test_cpp {

using namespace pbx;

namespace {

using db_test::read_file;
using db_test::write_file;

// Filled by record_action_url and emptied in SetUp, so a test sees just the sends it caused
// itself.
std::vector<std::string> action_urls;

void record_action_url(int32_t domain, const shared_string& url, const action_url_fields& fields)
{
    action_urls.push_back(std::to_string(domain) + " " + text_of(url) + " " + std::to_string(fields.size()));
}

// Hands the monitor the result of a poll without any network. The status is the one argument that
// varies; the rest are empty.
void answer(int status)
{
    failover_check_answer(shared_string(), shared_string(), shared_string(), status, shared_string(), header_list());
}

// The trunk keys of the messages 47 waiting for the server half.
std::size_t queued_before = 0;
// Starts at queued_before, because SetUp does not empty the queue and older entries would
// otherwise be counted. An entry may hold several messages, and a message several values with tag
// 85; they are returned in queue order.
std::vector<std::string> reregistered_trunks()
{
    std::vector<std::string> out;
    const std::vector<shared_string> entries = bus_queue_entries(pbxsrv_queue);
    for (std::size_t i = queued_before; i < entries.size(); ++i) {
        const shared_string& entry = entries[i];
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        // tlv_read takes one message off the front of rest, so the loop works on a copy and ends
        // when nothing more can be read.
        while (tlv_read(rest, type, body)) {
            if (type != 47)
                continue;
            tlv_each(body, [&](int tag, const shared_string& v) {
                if (tag == 85)
                    out.push_back(text_of(v));
            });
        }
    }
    return out;
}

// Counts regular files at any depth, not directories. A missing directory gives 0; without the
// exists check the iterator would throw.
int files_under(const std::string& dir)
{
    int n = 0;
    if (std::filesystem::exists(dir))
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            n += e.is_regular_file() ? 1 : 0;
    return n;
}

// A data root with its tables, the monitor at its values at load, the web
// client's stand-ins and a recording action URL sender.
class failover_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        define_tables();
        failover_reset();
        net_test::reset_clients();
        // saved_call_ is a member and so is constructed before SetUp runs; it therefore sees the
        // services as they were before this replacement.
        call_neighbours.action_url_send = record_action_url;
        action_urls.clear();
        // Taken after the tables are defined, so anything queued up to here is left out of
        // reregistered_trunks.
        queued_before = bus_queue_size(pbxsrv_queue);
        log_.emplace(log_category_general, 9);
    }
    void TearDown() override
    {
        log_.reset();
        failover_reset();
        net_test::reset_clients();
        data_root::TearDown();
    }
    std::string json() const { return text_of(failover_json()); }
    // The hosts the polls asked for, in order, forgotten afterwards.
    std::vector<std::string> polled()
    {
        std::vector<std::string> out;
        // Keeps the address questions alone. Resetting the clients afterwards means the next call
        // reports just the hosts asked for since this one.
        for (const net_test::dns_question& q : net_test::dns_asked)
            if (q.type == "a")
                out.push_back(q.host);
        net_test::reset_clients();
        return out;
    }

    // Optional so that the capture starts at the end of SetUp and ends first in TearDown, before
    // the monitor and the data root are torn down.
    std::optional<test_support::log_capture> log_;
    test_support::seam_override<call_object_services> saved_call_{call_neighbours};
};

} // namespace

TEST_F(failover_test, settings_file_json_view_and_rest_update)
{
    EXPECT_EQ(json(), "{\"interval\":0,\"failures\":5,\"primary\":\"\",\"validate\":\"\",\"actionurl\":{},"
                      "\"state\":\"starting\"}");
    // No file: the values and the clock stay.
    failover.primary = "http://kept.test/";
    // Set to a state other than starting, so that the check below shows that loading puts it back
    // even when there is no file.
    failover_state = failover_waiting;
    failover_load();
    EXPECT_EQ(text_of(failover.primary), "http://kept.test/");
    EXPECT_EQ(failover_state, failover_starting);
    EXPECT_FALSE(failover_timer.armed());

    // Numbers travel as strings here. The &, < and quotes are chosen to exercise escaping: the
    // action URL object is stored as JSON text inside one XML element, so a quote within it is
    // first escaped as \" and then written as \&quot;.
    failover_update(shared_string("{\"interval\":\"30\",\"failures\":\"2\",\"primary\":\"http://p.test/?a=1&b=<2>\","
                                  "\"validate\":\"http://v.test/\",\"actionurl\":{\"url\":\"http://h.test/x?y=\\\"z\\\"\"}}"));
    EXPECT_EQ(read_file(failover_file_name), "<?xml version=\"1.0\"?>\n"
                                             "<Failover>\n"
                                             "  <Interval>30</Interval>\n"
                                             "  <Failures>2</Failures>\n"
                                             "  <Primary>http://p.test/?a=1&amp;b=&lt;2&gt;</Primary>\n"
                                             "  <Validate>http://v.test/</Validate>\n"
                                             "  <ActionUrl>{&quot;url&quot;:&quot;http://h.test/x?y=\\&quot;z\\&quot;&quot;}</ActionUrl>\n"
                                             "</Failover>\n");
    EXPECT_EQ(failover_interval, 30);
    EXPECT_TRUE(failover_timer.armed());
    EXPECT_TRUE(log_->has("5 Check failover every 30s"));
    const std::string view = "{\"interval\":30,\"failures\":2,\"primary\":\"http://p.test/?a=1&b=<2>\","
                             "\"validate\":\"http://v.test/\",\"actionurl\":{\"url\":\"http://h.test/x?y=\\\"z\\\"\"},"
                             "\"state\":\"starting\"}";
    EXPECT_EQ(json(), view);

    // Numbers in place of strings keep the old values; the file is written
    // all the same.
    std::filesystem::remove(failover_file_name);
    // Three values of the wrong kind: two bare numbers, and a string where the action URL wants an
    // object. The file was removed just before, so its existence afterwards proves that this call
    // wrote it.
    failover_update(shared_string("{\"interval\":10,\"failures\":3,\"actionurl\":\"x\"}"));
    EXPECT_EQ(json(), view);
    EXPECT_TRUE(std::filesystem::exists(failover_file_name));

    // The file read back gives the same values.
    failover_reset();
    // The reset has cleared the values in memory, so the same view can only come from the file.
    failover_load();
    EXPECT_EQ(json(), view);
    EXPECT_EQ(failover_interval, 30);

    // Interval 0 stops the clock.
    failover_update(shared_string("{\"interval\":\"0\"}"));
    EXPECT_FALSE(failover_timer.armed());
    EXPECT_TRUE(log_->has("5 Clear failover checking"));
}

TEST_F(failover_test, failed_polls_verify_then_take_over)
{
    // Two trunks stored before this node becomes a standby.
    for (const char* name : {"t1", "t2"}) {
        // The rows get the keys 1 and 2, which the re-registration check at the end relies on.
        const int32_t id = tables::trunks.create(true);
        tables::trunks.set(id, shared_string("name"), shared_string(name), true, false);
    }
    write_file(failover_file_name, "<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>10</Interval>\n"
                                   "  <Failures>3</Failures>\n  <Primary>http://primary.test/</Primary>\n"
                                   "  <Validate>http://validate.test/</Validate>\n"
                                   "  <ActionUrl>{&quot;url&quot;:&quot;http://a.test/&quot;}</ActionUrl>\n</Failover>\n");
    failover_load();
    EXPECT_TRUE(failover_standby());

    // A row written on the standby leaves no file.
    const int files = files_under(dir_);
    // t3 exists in memory alone, so the reload at take-over drops it and leaves two rows.
    tables::trunks.set(tables::trunks.create(true), shared_string("name"), shared_string("t3"), true, false);
    EXPECT_EQ(files_under(dir_), files);

    // One row per event, run in order, since each state builds on the one before. With a limit of
    // 3, failures log 1/3 and 2/3 and the third starts verifying. A 408 from the reference returns
    // to waiting and the count restarts at 1/3, while a 503 from it counts as an answer and
    // triggers the take-over. A late failure then logs 4/3, because the take-over leaves the count
    // alone.
    struct step {
        int status;            // 0: a poll by the clock
        int state;             // afterwards
        std::string logged;    // a line expected, or the host polled
    } steps[] = {
        {0, failover_starting, "primary.test"},
        {200, failover_waiting, "3 Primary server is available, starting to monitor"},
        {500, failover_waiting, "1 Primary host check failed 1/3"},
        {408, failover_waiting, "1 Primary host check failed 2/3"},
        {0, failover_waiting, "primary.test"},
        {500, failover_verifying, "1 Primary host check failed, starting to verify with reference server"},
        {0, failover_verifying, "validate.test"},
        {408, failover_waiting, "1 Reference host check failed, no failover action triggered"},
        {500, failover_waiting, "1 Primary host check failed 1/3"},
        {500, failover_waiting, "1 Primary host check failed 2/3"},
        {500, failover_verifying, "1 Primary host check failed, starting to verify with reference server"},
        {0, failover_verifying, "validate.test"},
        {503, failover_taken_over, "1 Reference host check succeeded, starting failover"},
        {0, failover_taken_over, ""},
        {500, failover_taken_over, "1 Primary host check failed 4/3"},
    };
    for (const step& s : steps) {
        // Some lines, such as "failed 1/3", are expected twice; without clearing, the earlier one
        // would satisfy the later step.
        log_->clear();
        if (s.status == 0) {
            failover_check_timer();
            const std::vector<std::string> hosts = polled();
            // An empty name means that no host may be asked: after the take-over the timer still
            // runs and stays armed, but polls nobody.
            EXPECT_EQ(hosts, s.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{s.logged});
            EXPECT_TRUE(failover_timer.armed());
        } else {
            answer(s.status);
            EXPECT_TRUE(log_->has(s.logged)) << s.logged << "\n" << log_->all();
        }
        EXPECT_EQ(failover_state, s.state) << s.logged;
        // The node counts as a standby in the starting, waiting and verifying states, and stops
        // being one at the take-over.
        EXPECT_EQ(failover_standby(), s.state != failover_taken_over) << s.logged;
    }
    // The take-over reloaded the tables (the standby's row is gone),
    // re-registered each stored trunk in row order and fired the action URL.
    EXPECT_EQ(tables::trunks.size(), 2);
    EXPECT_EQ(reregistered_trunks(), (std::vector<std::string>{"1", "2"}));
    // Exactly one send, although a further timer run and a further failure came after the
    // take-over.
    EXPECT_EQ(action_urls, (std::vector<std::string>{"0 {\"url\":\"http://a.test/\"} 0"}));
    // Now this node writes its rows.
    tables::trunks.set(tables::trunks.create(true), shared_string("name"), shared_string("t4"), true, false);
    // files was counted on the standby, where t3 added nothing, so a higher number shows that rows
    // reach the disk again.
    EXPECT_GT(files_under(dir_), files);
}

TEST_F(failover_test, python_servers_as_primary_and_validate_drive_the_states)
{
    const std::string served = dir_ + "/served";
    std::filesystem::create_directories(served);
    // Nothing listens on validate_port until the last part of the test, which is what makes the
    // reference fail at first.
    const int primary_port = net_test::free_port(), validate_port = net_test::free_port();
    // exec replaces the shell with Python, so ending the process ends the server itself and not a
    // shell around it.
    auto start = [&](int port) {
        return std::make_unique<peer::process>("exec python3 " PBX_SOURCE_DIR "/tests/app/ops_peer.py " + served +
                                               " " + std::to_string(port));
    };
    auto wait_listening = [](int port) {
        // 500 tries with a pause of 10 ms wait about 5 s before giving up.
        for (int i = 0; i < 500; ++i) {
            if (net_test::port_accepts(port))
                return true;
            usleep(10000);
        }
        return false;
    };
    const std::string xml = "<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>10</Interval>\n  <Failures>2</Failures>\n"
                            "  <Primary>http://127.0.0.1:" + std::to_string(primary_port) + "/</Primary>\n"
                            "  <Validate>http://127.0.0.1:" + std::to_string(validate_port) + "/</Validate>\n"
                            "  <ActionUrl>{}</ActionUrl>\n</Failover>\n";
    write_file(failover_file_name, xml);
    failover_load();
    auto primary = start(primary_port);
    // Polling before the port accepts connections could fail and leave the monitor out of the
    // waiting state that is expected next.
    ASSERT_TRUE(wait_listening(primary_port));
    failover_check_timer();
    ASSERT_TRUE(net_test::run_until([] { return failover_state == failover_waiting; }, 10000)) << log_->all();

    // The primary stops: two failed polls, then the reference is asked.
    primary.reset();
    for (int i = 0; i < 2; ++i) {
        // Remembered before the poll so that its result can be recognised. With a limit of 2 the
        // first failure shows as a changed count and the second as the verifying state, hence the
        // two conditions.
        const int count = failover.failure_count;
        failover_check_timer();
        ASSERT_TRUE(net_test::run_until(
            [&] { return failover.failure_count != count || failover_state == failover_verifying; }, 10000))
            << log_->all();
    }
    EXPECT_EQ(failover_state, failover_verifying);
    // The reference is down too: back to waiting.
    failover_check_timer();
    ASSERT_TRUE(net_test::run_until([] { return failover_state == failover_waiting; }, 10000)) << log_->all();
    EXPECT_EQ(failover.failure_count, 0);

    // The reference comes up: two more failed polls, then the take-over
    // (the reference's 404 counts as an answer).
    auto validate = start(validate_port);
    ASSERT_TRUE(wait_listening(validate_port));
    // Three timer runs are enough: two failures of the primary, then the reference's answer. The
    // fourth is a spare, and the wait is not asserted because the state check after the loop
    // decides.
    for (int i = 0; i < 4 && failover_state != failover_taken_over; ++i) {
        const int count = failover.failure_count, state = failover_state;
        failover_check_timer();
        net_test::run_until([&] { return failover.failure_count != count || failover_state != state; }, 10000);
    }
    EXPECT_EQ(failover_state, failover_taken_over) << log_->all();
    EXPECT_TRUE(log_->has("1 Reference host check succeeded, starting failover"));
    // The action URL is sent once even though the settings hold an empty object for it.
    EXPECT_EQ(action_urls.size(), 1u);
}

} // namespace failover_test_cpp

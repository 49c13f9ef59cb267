#include "app/metrics.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/neighbours.h"
#include "bus/queues.h"
#include "bus/server_loops.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/text_of.h"
#include "core/usage.h"
#include "db/data_root.h"
#include "db/settings_store.h"
#include "net/client_loop.h"
#include "net/test_certificates.h"
#include "net/web_client.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "sip/receive_filter.h"
#include "support/seam_override.h"

namespace metrics_test_cpp {

using namespace pbx;

namespace {

using db_test::read_file;
using db_test::write_file;


shared_string s(const std::string& text) { return shared_string(text.data(), int(text.size())); }

// One value of a report body, read by python's json module.
std::string json_field(const std::string& body, const std::string& expression)
{
    // The expressions use apostrophes only.
    const peer::result r = peer::run("python3 -c \"import json,sys; d=json.load(sys.stdin); print(json.dumps(" +
                                         expression + "))\"",
                                     body);
    // Keeps just the first output line. A failed python run becomes a marker text, so the caller's
    // comparison fails visibly instead of throwing.
    return r.ok ? r.out.substr(0, r.out.find('\n')) : "<python failed>";
}

// Returns the newest entry of the counter's history, or -1 when the history is empty, so a missing
// write is not mistaken for a sample of 0.
int32_t last_history_value(const char* counter)
{
    std::vector<int32_t> values;
    global_usage_by_name(counter).history(usage_clock(), values);
    return values.empty() ? -1 : values.back();
}

// A data root with its settings, the control mutex held, the timer's state
// at load, and the web client's stand-ins.
class metrics_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        // The data root comes first, and the mutex is then held through the whole test body;
        // TearDown unlocks it before the base class takes the root down.
        data_root::SetUp();
        ctrl_run_mutex.lock("metrics_test", 1);
        reset_resource_usage();
        metrics_reset();
        net_test::reset_clients();
        sip_packets_received = 0;
        // The HTTPS test points this host at a loopback port. Without the saved value, later tests
        // in the process would inherit that port.
        saved_host_ = metrics_api_host;
        log_.emplace(log_category_general, 9);
        log_->also(log_category_webclient, 9);
    }
    void TearDown() override
    {
        // Ends the capture first, so the cleanup below is not recorded.
        log_.reset();
        metrics_api_host = saved_host_;
        metrics_reset();
        media_cpu_meter = 0;
        net_test::reset_clients();
        ctrl_run_mutex.unlock("metrics_test", 2);
        data_root::TearDown();
    }

    // Optional because the capture starts in SetUp and ends in TearDown, not with the fixture
    // object.
    std::optional<test_support::log_capture> log_;
    test_support::seam_override<operations_neighbours> saved_app_{app_neighbours};
    shared_string saved_host_;
};

} // namespace

TEST_F(metrics_test, six_minutes_of_samples_fill_the_cpu_counters_on_a_three_second_grid)
{
    media_cpu_meter = 3951; // 39.51 % rounds to 40
    metrics_timer();
    ASSERT_TRUE(metrics_timeout.armed());
    // Read after the first run, so the 119 runs of the loop should move the deadline by 119 × 3 =
    // 357 seconds.
    const int64_t first = metrics_timeout.position->first;
    for (int i = 1; i < 120; ++i) {
        // Checked before the run: the slot about to be written is still empty during the first
        // round of 120 samples.
        EXPECT_EQ(metrics_cpu_sample_next(), 0);
        metrics_timer();
    }
    // The deadlines keep the grid whatever the runs' own times were.
    EXPECT_EQ(metrics_timeout.position->first - first, 119 * ticks_from_seconds(3));
    // After 120 runs the index has wrapped to 0, so the next slot is the one that run 1 filled
    // with 40.
    EXPECT_EQ(metrics_sample_index, 0);
    EXPECT_EQ(metrics_cpu_sample_next(), 40);
    // No license key: no report, but the counters are written.
    EXPECT_EQ(last_history_value("cpu_max"), 40);
    EXPECT_EQ(last_history_value("cpu_avg"), 40);
    EXPECT_TRUE(webclient_connections.empty());

    sip_packets_received = 720;
    // The totals match 120 samples of 40: the sum is 120 × 40 = 4800 and the sum of squares 120 ×
    // 1600 = 192000. The body adds the count of 120 itself and divides packets by the 360 seconds
    // covered: 720 / 360 = 2.0 and 36 / 360 = 0.1.
    const std::string body = text_of(metrics_report_body(4800, 40, 40, 192000, 720, 36));
    const std::string metrics = "d['components'][0]['metrics']";
    EXPECT_EQ(json_field(body, metrics + "['Component/Load/Media[usage]']"), "[4800, 120, 40, 40, 192000]");
    EXPECT_EQ(json_field(body, metrics + "['Component/Traffic/SIP[packets/sec]']"), "2.0");
    EXPECT_EQ(json_field(body, metrics + "['Component/Traffic/HTTP[packets/sec]']"), "0.1");
    EXPECT_EQ(json_field(body, "[d['agent']['pid'], d['agent']['version'], d['components'][0]['guid'], "
                               "d['components'][0]['duration'], d['components'][0]['name']]"),
              "[\"telmond\", \"66.0\", \"com.zantro.pbx\", 360, \"System Name\"]");
}

// Each source is added while the weaker one stays in place, which proves the precedence: default
// name, then setting, then file. The file's XML entity must arrive decoded.
TEST_F(metrics_test, the_report_name_comes_from_the_file_then_the_setting)
{
    EXPECT_EQ(text_of(metrics_report_name()), "System Name");
    ctrl_write_setting(setting_sys_name, shared_string("Setting \"PBX\""));
    EXPECT_EQ(text_of(metrics_report_name()), "Setting \"PBX\"");
    write_file("reporting.xml", "<?xml version=\"1.0\"?><Reporting><Name>File &amp; Co</Name></Reporting>");
    EXPECT_EQ(text_of(metrics_report_name()), "File & Co");
    const std::string body = text_of(metrics_report_body(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(json_field(body, "d['components'][0]['name']"), "\"File & Co\"");
}

TEST_F(metrics_test, the_public_address_is_asked_on_the_first_run_then_every_interval)
{
    struct case_ {
        // With a run every three seconds, 300 means every 100th run and 6 every second one. 5
        // turns the lookup off, even on the first run.
        const char* interval;
        std::vector<int> runs; // the runs that asked
    } cases[] = {{"300", {1, 100, 200, 300}}, {"5", {}}, {"6", {1, 2, 4}}};
    for (const case_& c : cases) {
        metrics_reset();
        ctrl_write_setting(setting_ip_public_ip_service_url, shared_string("http://ip.test/ip4"));
        ctrl_write_setting(setting_ip_public_ip_interval, shared_string(c.interval));
        std::vector<int> asked;
        // Only the first case has more than three expected runs, so it goes to 301; the others
        // stop after run 5.
        for (int run = 1; run <= 301 && (run <= 5 || c.runs.size() > 3); ++run) {
            metrics_timer();
            // The service is given by host name, so a DNS question shows that a request began. The
            // list is emptied after each run, or one question would count for later runs too.
            if (!net_test::dns_asked.empty())
                asked.push_back(run);
            net_test::reset_clients();
        }
        EXPECT_EQ(asked, c.runs) << c.interval;
    }
}

// The cases share state, so their order matters. The second repeats the first address and logs
// nothing, as nothing changed. The 404 case carries the address of the last case: had it been
// accepted, the last one would find no change and log nothing.
TEST_F(metrics_test, public_address_answers)
{
    struct case_ {
        int status;
        std::string body;
        std::string logged; // empty: nothing logged
    } cases[] = {
        {200, "203.0.113.5\n", "3 Use public IP 203.0.113.5"},
        {200, "{\"ip\":\"203.0.113.5\"}", ""},
        {404, "198.51.100.7", ""},
        {200, "0.0.0.0", ""},
        {200, "{\"ip\":\"::\"}", ""},
        {200, "no address", ""},
        {200, "{\"ip\":\"2001:db8::1\"}", "3 Use public IP [2001:db8::1]"},
        {200, "198.51.100.7", "3 Use public IP 198.51.100.7"},
    };
    for (const case_& c : cases) {
        log_->clear();
        public_ip_answer(shared_string(), shared_string(), shared_string(), c.status, s(c.body), header_list());
        const std::vector<std::string> lines = log_->lines();
        if (c.logged.empty())
            EXPECT_TRUE(lines.empty()) << c.body << "\n" << log_->all();
        else
            EXPECT_TRUE(log_->has(c.logged)) << c.body << "\n" << log_->all();
    }
    EXPECT_NE(read_file("publicip.txt").find("198.51.100.7"), std::string::npos);
}

TEST_F(metrics_test, python_https_receiver_gets_the_report_and_the_address_service_answers)
{
    const std::string certs = net_test::ip_tls_material();
    ASSERT_FALSE(certs.empty());
    net_test::trusted_test_ca trust(certs, "Address-Test-CA");
    std::filesystem::create_directories("served");
    // Port 0 lets the system pick a free port, which the script prints. The certificate and key
    // are given to the receiver only; the address service speaks plain HTTP.
    peer::process receiver("exec python3 " PBX_SOURCE_DIR "/tests/app/ops_peer.py served 0 " + certs + "/ip.pem " +
                           certs + "/ip.key");
    peer::process service("exec python3 " PBX_SOURCE_DIR "/tests/app/ops_peer.py served 0");
    // Polls for up to 500 × 10 ms = 5 seconds and returns 0 on timeout. Waiting for the newline
    // keeps a half-printed number from being parsed.
    auto port_of = [](const peer::process& p) {
        for (int i = 0; i < 500; ++i) {
            const std::string out = p.output();
            if (out.rfind("port ", 0) == 0 && out.find('\n') != std::string::npos)
                return std::stoi(out.substr(5));
            usleep(10000);
        }
        return 0;
    };
    const int receiver_port = port_of(receiver), service_port = port_of(service);
    ASSERT_GT(receiver_port, 0);
    ASSERT_GT(service_port, 0);

    // Opens all categories at level 9, so the key search at the end covers everything logged.
    for (int c = 0; c < log_category_count; ++c)
        log_->also(c, 9);
    const std::string key = "license-4f1c9e";
    ctrl_write_setting(setting_relic_license_key, s(key));
    ctrl_write_setting(setting_ip_public_ip_service_url,
                       s("http://127.0.0.1:" + std::to_string(service_port) + "/ip4"));
    metrics_api_host = s("127.0.0.1:" + std::to_string(receiver_port));
    media_cpu_meter = 4000;
    sip_packets_received = 720;
    for (int i = 0; i < 120; ++i)
        metrics_timer();
    std::string post;
    // Report and address answer may arrive in either order, so both are looked for on each pass.
    // The POST line counts only once its newline is there.
    ASSERT_TRUE(net_test::run_until(
        [&] {
            const std::string out = receiver.output();
            const size_t at = out.find("POST ");
            if (at == std::string::npos || out.find('\n', at) == std::string::npos)
                return false;
            post = out.substr(at, out.find('\n', at) - at);
            return log_->has("3 Use public IP 203.0.113.5");
        },
        10000))
        << receiver.output() << log_->all();
    EXPECT_EQ(post.substr(0, post.find(' ', 5)), "POST /platform/v1/metrics");
    // The receiver's line holds path, headers and body. The headers end at the first closing
    // brace, which works because they contain no nested object; the body starts one space later.
    const std::string headers = post.substr(post.find('{'), post.find('}') - post.find('{') + 1);
    EXPECT_EQ(json_field(headers, "d"), "{\"X-License-Key\": \"" + key +
                                            "\", \"Content-Type\": \"application/json\", \"Accept\": "
                                            "\"application/json\"}");
    const std::string body = post.substr(post.find('}') + 2);
    EXPECT_EQ(json_field(body, "d['components'][0]['metrics']['Component/Load/Media[usage]']"),
              "[4800, 120, 40, 40, 192000]");
    EXPECT_EQ(json_field(body, "d['components'][0]['metrics']['Component/Traffic/SIP[packets/sec]']"), "2.0");

    // The address service's JSON form.
    ctrl_write_setting(setting_ip_public_ip_service_url,
                       s("http://127.0.0.1:" + std::to_string(service_port) + "/ip6"));
    // Makes the next timer run a first run again, so the address is asked at once instead of after
    // the interval.
    metrics_reset();
    metrics_timer();
    ASSERT_TRUE(net_test::run_until([&] { return log_->has("3 Use public IP [2001:db8::1]"); }, 10000))
        << log_->all();

    // The key is in no log line of any level or category.
    EXPECT_EQ(log_->all().find(key), std::string::npos) << log_->all();
}

} // namespace metrics_test_cpp

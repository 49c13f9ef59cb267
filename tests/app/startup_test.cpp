#include "app/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/failover.h"
#include "app/neighbours.h"
#include "app/options.h"
#include "app/wire_app.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "core/program.h"
#include "core/settings_reader.h"
#include "core/text_of.h"
#include "core/wire_core.h"
#include "crypto/hash.h"
#include "crypto/tls/neighbours.h"
#include "db/data_root.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "media/codec_registry.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "net/plain_connection.h"
#include "net/udp_socket.h"
#include "plat/neighbours.h"
#include "support/seam_override.h"
#include "web/web_pages.h"
#include "support/log_capture.h"

namespace startup_test_cpp {

using namespace pbx;

namespace {

std::vector<std::string> calls;

std::string logging_state() { return logging_on.load() ? "" : " (logging off)"; }
void record(const std::string& what) { calls.push_back(what + logging_state()); }

// Whether the failover settings' file was seen read.
bool failover_read = false;

// The primary of the failover settings' file of the data root shows that
// a step read it: "failover_load" comes before the next step.
void trace_step(const char* name)
{
    if (!failover_read && failover.primary.equals("192.0.2.9")) {
        failover_read = true;
        record("failover_load");
    }
    calls.push_back(std::string("step ") + name);
}
void no_step() {}

void fake_scripts() { record("load_builtin_scripts"); }
void fake_pbxinit() { record("jsPbxInit"); }
void fake_timezones() { record("load_timezones"); }
// The packed data file beside the program ships its own ring tones, which
// take the place of the store's entry above.
std::string shipped_ringtones()
{
    std::ifstream in(std::string(PBX_SOURCE_DIR) + "/src/web/assets/ringtones.xml", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void fake_ringtones(const shared_string& text) { record("load_ringtones_xml " + text_of(text)); }
void fake_scheduled() { record("scheduled_calls_load"); }
void fake_dict() { record("dict_load"); }
void fake_post(const shared_string& name, const shared_string& value)
{
    const std::string n = text_of(name);
    if (n == "ip_http_port" || n == "ip_https_port" || n == "ip_ldap_port")
        record("post " + n + "=" + text_of(value));
}

// Fakes behind every loader of a later subsystem, the key constant and
// log levels put back, logging off, a fresh data root.
class startup_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        for (int c = 0; c < log_category_count; ++c)
            saved_levels_[c] = global_log.levels[c].load();
        calls.clear();
        failover_read = false;
        startup_options = start_options();
        service_mode = true;
        logging_on = false;
    }
    void TearDown() override
    {
        for (int c = 0; c < log_category_count; ++c)
            global_log.levels[c] = saved_levels_[c];
        startup_trace = nullptr;
        startup_options = start_options();
        key_log_socket.close();
        log_file_name = shared_string();
        logging_on = false;
        console_output = false;
        failover_reset();
        data_root::TearDown();
    }

    test_support::seam_override<operations_neighbours> saved_app_{app_neighbours};
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    test_support::seam_override<tls_engine_neighbours> saved_tls_{tls_neighbours};
    test_support::seam_override<plat::plat_neighbours> saved_plat_{plat::neighbours};
    int saved_levels_[log_category_count] = {};
};

// Runs f with standard error going to a file; returns what was written.
template <typename F>
std::string with_stderr(F f)
{
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    f();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(capture);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0)
        out.append(buffer, n);
    std::fclose(capture);
    return out;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// The steps of start-up, in their order, with what the loaders of later
// subsystems receive; nothing is logged before logging is switched on.
TEST_F(startup_test, steps_run_in_order_with_the_loaders_of_later_subsystems)
{
    app_neighbours.jsPbxInit = fake_pbxinit;
    app_neighbours.load_ringtones_xml = fake_ringtones;
    // The description files the store serves (no packed data file here).
    const std::map<shared_string, shared_string> saved_builtin = builtin_pages;
    builtin_pages[shared_string("ringtones.xml")] = shared_string("<ringtones.xml>");
    app_neighbours.scheduled_calls_load = fake_scheduled;
    db_neighbours.post_setting = fake_post;
    db_test::write_file("areacodes.xml", "<areacodes/>");
    db_test::write_file(failover_file_name, "<failover><Primary>192.0.2.9</Primary></failover>");
    startup_trace = trace_step;
    startup_options.show_dict = true;
    startup_options.http_port = 8080;
    startup_options.log_level = 0;
    startup_options.key_log_address = shared_string("10.0.0.1");

    // The certificate steps make key material (their own tests cover them).
    startup_step saved[64];
    std::size_t n = 0;
    for (startup_step* s = startup_sequence; s->name; ++s, ++n) {
        saved[n] = *s;
        const std::string name = s->name;
        if (name == "load_certificate_folder" || name == "load_builtin_certificates" || name == "init_certificates")
            s->run = no_step;
        // The scripting host's own tests load the built-in scripts.
        if (name == "load_builtin_scripts")
            s->run = fake_scripts;
        // The time zones' own tests load them.
        if (name == "load_timezones")
            s->run = fake_timezones;
        // The dictionary's own tests load it.
        if (name == "dict_load")
            s->run = fake_dict;
        // The shipped audio's own tests install it.
        if (name == "install_audio")
            s->run = no_step;
    }
    std::string err = with_stderr(run_startup);
    builtin_pages = saved_builtin;
    for (std::size_t i = 0; i < n; ++i)
        startup_sequence[i] = saved[i];

    const std::vector<std::string> expected = {
        "step start_time",
        "step console_notice",
        "step size_port_table",
        "step timer_values",
        "step ip_families",
        "step logging_on",
        "step load_packed_data",
        "step aes_tables",
        "step load_certificate_folder",
        "step failover_load",
        "failover_load",
        "step load_database",
        "step install_audio",
        "step admin_password",
        "step load_builtin_scripts",
        "load_builtin_scripts",
        "step log_level",
        "step command_line_ports",
        "post ip_http_port=8080",
        "step log_version",
        "step log_duration",
        "step load_timezones",
        "load_timezones",
        "step upgrade_recordings",
        "step init_ip",
        "step post_ports",
        "post ip_http_port=8080",
        "post ip_https_port=443",
        "post ip_ldap_port=2345",
        "step init_codec_ids",
        "step load_ringtones",
        "load_ringtones_xml " + shipped_ringtones(),
        "step load_dialplans",
        "step load_area_codes",
        "step scheduled_calls_load",
        "scheduled_calls_load",
        "step load_builtin_certificates",
        "step init_certificates",
        "step jsPbxInit",
        "jsPbxInit",
        "step ctrl_send_settings",
        "post ip_http_port=8080",
        "post ip_https_port=443",
        "post ip_ldap_port=2345",
        "step check_mac_entries",
        "step normalize_adrbook_numbers",
        "step log_timer",
        "step log_directory",
        "step dict_load",
        "dict_load",
        "step start_counter",
        "step open_configured_tunnel",
        "step key_log",
    };
    EXPECT_EQ(calls, expected);

    // The values of the early steps; "--log 0" came after the settings.
    EXPECT_EQ(ticks_per_10ms, 10'000'000);
    EXPECT_EQ(timer_resolution_us, 500);
    EXPECT_GT(start_counter, 0);
    EXPECT_GE(codec_registry_size(), 12);
    EXPECT_EQ(codec_name(codec_pcmu), shared_string("PCMU/8000"));
    for (int c = 0; c < log_category_count; ++c)
        EXPECT_EQ(global_log.levels[c].load(), 0) << c;
    // A service writes no console notice; the first start shows its password.
    EXPECT_EQ(err.find("Starting up"), std::string::npos) << err;
    EXPECT_EQ(occurrences(err, "initial admin password: "), 1u) << err;
    EXPECT_TRUE(std::filesystem::exists("pbx.xml"));
}

TEST_F(startup_test, the_console_is_told_that_start_up_begins)
{
    service_mode = false;
    startup_step* notice = startup_sequence + 1;
    ASSERT_STREQ(notice->name, "console_notice");
    EXPECT_EQ(with_stderr(notice->run), "Starting up\r\n");
    service_mode = true;
    EXPECT_EQ(with_stderr(notice->run), "");
}

// The duration is logged from 10 whole seconds on.
TEST_F(startup_test, only_a_start_of_ten_seconds_or_more_logs_its_duration)
{
    test_support::log_capture log(log_category_general, 9);
    struct case_ {
        uint64_t elapsed_ms;
        std::vector<std::string> lines;
    };
    const case_ cases[] = {
        {9'900, {}},
        {9'999, {}},
        {10'000, {"1 Starting up took 10 seconds"}},
        {75'500, {"1 Starting up took 75 seconds"}},
    };
    for (const case_& c : cases) {
        log.clear();
        log_startup_duration(1'000'000, 1'000'000 + c.elapsed_ms);
        EXPECT_EQ(log.lines(), c.lines) << c.elapsed_ms;
    }
}

// Key-log destinations: only a loopback address with a port opens the
// socket, in the destination's family; the TLS engine sees that socket.
TEST_F(startup_test, key_log_destinations_are_checked_before_anything_opens)
{
    wire_app();
    test_support::log_capture log(log_category_general, 9);
    struct case_ {
        const char* destination;
        std::string line; // the log line; empty: the socket opens
        int family_bytes;
    };
    const case_ cases[] = {
        {"0.0.0.0:5000", "1 Cannot parse key logging destination 0.0.0.0:5000", 0},
        {"10.0.0.1", "1 Cannot parse key logging destination 10.0.0.1", 0},
        {"127.0.0.1", "1 Cannot parse key logging destination 127.0.0.1", 0},
        {"127.0.0.1:0", "1 Cannot parse key logging destination 127.0.0.1:0", 0},
        {"no-address:5000", "1 Cannot parse key logging destination no-address:5000", 0},
        {"10.0.0.1:5000", "1 Key logging destination 10.0.0.1:5000 is not a loopback address", 0},
        {"[2001:db8::1]:5000", "1 Key logging destination [2001:db8::1]:5000 is not a loopback address", 0},
        {"127.0.0.1:5000", "", 4},
        {"127.1.2.3:5001", "", 4},
        {"[::1]:5002", "", 16},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.destination);
        log.clear();
        key_log_socket.close();
        open_key_log(shared_string(c.destination));
        const std::vector<std::string> lines = log.lines();
        if (c.line.empty()) {
            ASSERT_TRUE(key_log_socket.is_open());
            EXPECT_EQ(key_log_socket.is_ipv6, c.family_bytes == 16);
            EXPECT_EQ(key_log_socket.destination.address.length(), c.family_bytes);
            EXPECT_EQ(text_of(ip_port_to_string(key_log_socket.destination)), c.destination);
            // One warning while it is on.
            std::vector<std::string> warnings;
            for (const std::string& l : lines)
                if (l.find("key logging") != std::string::npos)
                    warnings.push_back(l);
            EXPECT_EQ(warnings, std::vector<std::string>{"1 TLS key logging to " + std::string(c.destination) +
                                                         " is on: the session secrets of every TLS connection "
                                                         "leave the process"});
            EXPECT_EQ(tls_neighbours.key_log.argument, &key_log_socket);
        } else {
            EXPECT_FALSE(key_log_socket.is_open());
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        }
    }
}

// The datagrams of the TLS engine reach a loopback receiver through the
// wired socket.
TEST_F(startup_test, the_wired_key_log_socket_carries_datagrams)
{
    wire_app();
    udp_socket receiver;
    ASSERT_TRUE(receiver.open(0, ip_text_to_bytes(shared_string("127.0.0.1")), false));
    shared_string destination("127.0.0.1:");
    destination.append(shared_string(receiver.bound.port));
    open_key_log(destination);
    const key_log_sink& sink = tls_neighbours.key_log;
    shared_string address;
    ASSERT_TRUE(sink.destination(sink.argument, address));
    ASSERT_TRUE(sink.send(sink.argument, "CLIENT_RANDOM x y\n", 18));
    shared_string data;
    address_port sender;
    for (int i = 0; i < 200 && data.empty(); ++i) {
        receiver.receive(data, sender);
        if (data.empty())
            usleep(5000);
    }
    EXPECT_EQ(text_of(data), "CLIENT_RANDOM x y\n");
}

// The first start shows a random admin password once on standard error
// and leaves it in a file only the owner reads, never in a log; its MD5 is
// kept. A later start shows none.
TEST_F(startup_test, the_first_start_shows_its_admin_password_once)
{
    log_file_name = shared_string("log/telmond-$.txt");
    std::filesystem::create_directory("log");
    test_support::log_capture log(log_category_general, 9);
    console_output = true;
    const std::string first = with_stderr(make_initial_admin_password);
    ASSERT_EQ(first.rfind("initial admin password: ", 0), 0u) << first;
    const std::string password = first.substr(24, first.size() - 25);
    EXPECT_EQ(password.size(), 16u);
    EXPECT_EQ(first.size(), 24 + 16 + 1u);
    EXPECT_EQ(text_of(ctrl_read_registry(114)), text_of(md5_hex(shared_string(password.c_str()))));
    EXPECT_TRUE(log.stored(test_support::log_capture::every_category).empty()) << log.all();

    EXPECT_EQ(db_test::read_file(initial_admin_password_file), password + "\n");
    EXPECT_EQ(std::filesystem::status(initial_admin_password_file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string logged;
    for (const auto& entry : std::filesystem::directory_iterator("log"))
        logged += db_test::read_file(entry.path());
    EXPECT_EQ(logged.find(password), std::string::npos) << logged;

    // Saved: a new load still has it, and shows nothing.
    ctrl_load_settings();
    EXPECT_EQ(text_of(ctrl_read_registry(114)), text_of(md5_hex(shared_string(password.c_str()))));
    EXPECT_EQ(with_stderr(make_initial_admin_password), "");
    EXPECT_EQ(db_test::read_file(initial_admin_password_file), password + "\n");
}

TEST_F(startup_test, default_music_on_hold_rows_only_for_an_empty_table)
{
    define_tables();
    wire_app();
    db_neighbours.moh_default_files();
    table& mohs = tables::mohs;
    ASSERT_EQ(mohs.size(), 3);
    std::vector<std::string> rows;
    for (int32_t id = mohs.first(); id > 0; id = mohs.next(id))
        rows.push_back(text_of(mohs.get(id, shared_string("name"))) + " " + text_of(mohs.get(id, shared_string("type"))) +
                       " " + text_of(mohs.get(id, shared_string("file"))));
    EXPECT_EQ(rows, (std::vector<std::string>{"moh.wav file moh.wav", "moh2.wav file moh.wav", "moh3.wav file moh.wav"}));
    EXPECT_TRUE(std::filesystem::exists("mohs"));
    EXPECT_FALSE(std::filesystem::is_empty("mohs"));

    mohs.clear();
    const int32_t id = mohs.create(false);
    mohs.set(id, shared_string("name"), shared_string("own.wav"), false, false);
    moh_default_files();
    EXPECT_EQ(mohs.size(), 1);
    mohs.clear();
}

// The seams of the database load and the platform layer reach the
// functions start-up wires.
TEST_F(startup_test, wired_seams_call_the_start_up_functions)
{
    wire_core();
    wire_app();
    service_mode = false;
    EXPECT_FALSE(db_neighbours.service_mode());
    service_mode = true;
    EXPECT_TRUE(db_neighbours.service_mode());
    EXPECT_EQ(db_neighbours.moh_default_files, moh_default_files);
    EXPECT_EQ(tls_neighbours.key_log.argument, &key_log_socket);

    // The start-up step opens the tunnel of the setting tunnel_server.
    plain_connections.clear();
    ctrl_write_setting(setting_tunnel_server, shared_string("127.0.0.1:9"));
    for (startup_step* s = startup_sequence; s->name; ++s)
        if (std::string(s->name) == "open_configured_tunnel")
            s->run();
    EXPECT_EQ(plain_connections.size(), 1u);
    plain_connections.clear();

    // Once logging is on, the platform's lines go to the log.
    test_support::log_capture log(log_category_general, 9);
    for (startup_step* s = startup_sequence; s->name; ++s)
        if (std::string(s->name) == "logging_on")
            s->run();
    plat::neighbours.log(2, "platform line");
    EXPECT_TRUE(log.has("2 platform line")) << log.all();
}

} // namespace startup_test_cpp

/*
 * Checks the server half's copy of the settings and the messages that travel beside it. Setting
 * messages go into pbxsrv_dispatch(), are read back with srv_read_registry(), and the reactions
 * they trigger appear as names in the fakes' calls list. Reactions are held back until the
 * "finished" setting has arrived, so tests that want them send it first. In the other direction
 * trusted addresses and provisioning requests wait in out_queue until deliver_to_control() runs
 * them, and the access list is then probed. The last test joins the settings store to the bus and
 * follows one written value all the way to the copy.
 */
#include "bus/settings_copy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/wire_bus.h"
#include "bus_fakes.h"
#include "core/memory_pool.h"
#include "db/neighbours.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "net/access_list.h"
#include "net/address.h"
#include "support/seam_override.h"

namespace settings_copy_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

// Returns a complete message with its header, so several can be appended to one entry or a single
// one handed directly to the dispatcher.
shared_string setting(const std::string& name, const std::string& value)
{
    tlv_builder b;
    b.add(85, s(name));
    b.add(159, s(value));
    return b.message(to_server::setting);
}

std::string copy_of(int index) { return t(srv_read_registry(index)); }

// Four raw bytes in network order, not text. The length is given explicitly because an address may
// contain zero bytes.
shared_string ipv4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    const char bytes[4] = {char(a), char(b), char(c), char(d)};
    return shared_string(bytes, 4);
}

class settings_copy : public fixture {};

// Runs every server-to-control entry through the control dispatcher.
void deliver_to_control()
{
    // Delivery takes two steps: the flush hands the waiting entries to the control timer queue,
    // and running the timers dispatches them.
    out_flush();
    run_timers(ctrl_timer_queue);
}

} // namespace

TEST_F(settings_copy, names_in_any_case_unknown_names_ignored)
{
    // Four messages share one entry. The dispatcher has to work through all of them, and the
    // unknown and the empty name must not stop it.
    shared_string entry;
    entry.append(setting("CODEC_PREFERENCE", "0 8 9"));
    entry.append(setting("Log_Length", "250"));
    entry.append(setting("no_such_setting", "1"));
    entry.append(setting("", "2"));
    pbxsrv_dispatch(entry);
    EXPECT_EQ(copy_of(setting_codec_preference), "0 8 9");
    EXPECT_EQ(copy_of(1), "250");
    // Counts the filled slots of the whole copy, which shows that the two unusable names were not
    // stored under some other index.
    int filled = 0;
    for (int i = 0; i < setting_count; ++i)
        filled += !srv_read_registry(i).empty();
    EXPECT_EQ(filled, 2);

    // setting_count is the first index past the end. Out-of-range values, negative ones included,
    // have to give an empty string instead of reading outside the table.
    for (int index : {setting_count, -1, INT_MIN, INT_MAX})
        EXPECT_TRUE(srv_read_registry(index).empty()) << index;
}

// No change reaction runs before "finished"; after it a change runs its
// reaction once, and the same value runs nothing.
TEST_F(settings_copy, changes_react_only_once_complete)
{
    for (const char* name : {"ip_replacement_list", "codec_preference", "mcast_addresses", "mcast_ttl"})
        pbxsrv_dispatch(setting(name, "before"));
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(srv_settings_complete());

    pbxsrv_dispatch(setting("finished", "true"));
    EXPECT_TRUE(srv_settings_complete());
    // The two multicast settings lead to one common setup when loading completes, and
    // ip_replacement_list causes no call at this point.
    EXPECT_EQ(calls, (std::vector<std::string>{"load_codec_setting", "setup_multicast_ports"}));

    struct case_ {
        const char* name;
        const char* value;
        std::vector<std::string> calls;
    } cases[] = {
        {"ip_replacement_list", "10.0.0.1=pbx.example.com", {"reload_sip_ip_representations"}},
        {"ip_replacement_list", "10.0.0.1=pbx.example.com", {}},
        {"codec_preference", "before", {}},
        {"codec_preference", "9 0", {"load_codec_setting"}},
        {"CODEC_PREFERENCE", "9 0 8", {"load_codec_setting"}},
        {"mcast_addresses", "239.0.0.1:5000", {"setup_multicast_ports"}},
        {"mcast_ttl", "4", {"setup_multicast_ports"}},
        {"mcast_ttl", "4", {}},
        {"log_length", "300", {}},
        {"no_such_setting", "1", {}},
    };
    for (const case_& c : cases) {
        calls.clear();
        pbxsrv_dispatch(setting(c.name, c.value));
        EXPECT_EQ(calls, c.calls) << c.name << " " << c.value;
    }
    EXPECT_EQ(copy_of(setting_codec_preference), "9 0 8");
}

// The server half's copy must not be read by a thread that holds the
// control mutex: the read is reported, and still answered.
TEST_F(settings_copy, read_under_the_control_mutex_is_reported)
{
    pbxsrv_dispatch(setting("log_length", "250"));
    const std::filesystem::path previous = std::filesystem::current_path();
    // mkdtemp() writes the final name over the X characters, so this must be a writable array. The
    // report goes to mutex.txt in the current directory, hence the move to a directory of its own.
    char dir[] = "/tmp/pbx_bus_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::filesystem::current_path(dir);
    const bool was_single = single_thread_mode.load();
    // The ownership check is exercised with threads enabled and tracing on for both mutexes; all
    // three values are put back before the first expectation on the report.
    single_thread_mode = false;
    ctrl_run_mutex.trace_level = 1;
    srv_run_mutex.trace_level = 1;

    srv_run_mutex.lock("test", 1);
    // Holding only the server mutex is the permitted case and must add nothing to the report.
    EXPECT_EQ(copy_of(1), "250");
    ctrl_run_mutex.lock("test", 2);
    // Now both mutexes are held. The read is reported but still returns the value, so callers keep
    // working.
    EXPECT_EQ(copy_of(1), "250");
    ctrl_run_mutex.unlock("test", 3);
    srv_run_mutex.unlock("test", 4);

    ctrl_run_mutex.trace_level = 0;
    srv_run_mutex.trace_level = 0;
    single_thread_mode = was_single;
    // Opened by its relative name, so this has to happen before the working directory is changed
    // back.
    std::ifstream in("mutex.txt");
    std::stringstream report;
    report << in.rdbuf();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    EXPECT_NE(report.str().find("Must not own: srv_read_registry 1"), std::string::npos) << report.str();
    EXPECT_EQ(report.str().find("Must own"), std::string::npos) << report.str();
    // Exactly one alert: the first read held only the server mutex.
    EXPECT_EQ(report.str().find("Must not own", report.str().find("Must not own") + 1), std::string::npos);
}

// A reset ends every call with "bye" and empties registrations, mixing
// groups, pending transactions and trunks, in that order; the settings
// copy stays.
TEST_F(settings_copy, reset_empties_the_server_half_but_not_the_settings)
{
    pbxsrv_dispatch(setting("codec_preference", "0 8"));
    pbxsrv_dispatch(setting("finished", "true"));
    // Completing the settings has already run reactions, and these must not mix with the calls
    // made by the reset.
    calls.clear();
    ports_in_use = {5, 17};
    // Port 2000 is in the map but not among the ports in use, so its entry gets no hangup and
    // disappears with the map itself.
    call_id_map = {{"a@pbx", 5}, {"b@pbx", 17}, {"c@pbx", 2000}};
    mix_groups = {3};
    trunks = {"4"};

    pbxsrv_dispatch(tlv_encode(to_server::reset, shared_string()));
    // Registrations are cleared before the first hangup and once more after the Call-ID map.
    EXPECT_EQ(calls, (std::vector<std::string>{"clear_registrations", "hangup 5 bye", "erase_call_port 5",
                                               "hangup 17 bye", "erase_call_port 17", "clear_call_id_map",
                                               "clear_registrations", "clear_mix_groups",
                                               "clear_pending_transactions", "clear_trunks"}));
    EXPECT_TRUE(ports_in_use.empty());
    EXPECT_TRUE(call_id_map.empty());
    EXPECT_TRUE(mix_groups.empty());
    EXPECT_TRUE(trunks.empty());
    EXPECT_EQ(copy_of(setting_codec_preference), "0 8");
    // The copy still counts as complete, so changes after a reset continue to run their reactions.
    EXPECT_TRUE(srv_settings_complete());
}

// Message 3 trusts the whole address for port 0, only that address and
// port otherwise, for good.
TEST_F(settings_copy, trusted_addresses_reach_the_access_list)
{
    access_list_clear();
    // 4 + 11 + 1 = 16 bytes, the address 2001:db8::7. The explicit lengths keep the zero bytes
    // from cutting the text short.
    const shared_string v6 = s(std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x07");
    struct case_ {
        address_port trusted;
        int type;
        address_port probe;
        int expected;
    } cases[] = {
        {address_port(ipv4(192, 0, 2, 7), 0), access_udp, address_port(ipv4(192, 0, 2, 7), 5070), 1},
        {address_port(ipv4(192, 0, 2, 8), 5060), access_udp, address_port(ipv4(192, 0, 2, 8), 5060), 1},
        {address_port(ipv4(192, 0, 2, 8), 5060), access_udp, address_port(ipv4(192, 0, 2, 8), 5070), 0},
        {address_port(ipv4(192, 0, 2, 9), 0), access_tcp, address_port(ipv4(192, 0, 2, 9), 40000), 1},
        {address_port(ipv4(192, 0, 2, 9), 0), access_tcp, address_port(ipv4(192, 0, 2, 10), 40000), 0},
        {address_port(v6, 0), access_udp, address_port(v6, 5080), 1},
        {address_port(v6, 5061), access_tcp, address_port(v6, 5062), 0},
        {address_port(v6, 5061), access_tcp, address_port(v6, 5061), 1},
    };
    for (const case_& c : cases) {
        access_list_clear();
        post_trusted_address(c.trusted, c.type, s("trunk 4"));
        deliver_to_control();
        EXPECT_EQ(access_list_check(c.probe, c.type), c.expected) << t(ip_port_to_string(c.probe));
    }

    // The entry has no expiry: a removal already armed for it is cancelled.
    access_list_clear();
    const address_port peer(ipv4(198, 51, 100, 1), 0);
    // A mask of 32 covers the whole IPv4 address, and the 600 seconds arm one removal timer, which
    // is the single entry counted in the queue.
    access_list_add_temporary(peer, 32, true, access_udp, 600, s("earlier"));
    EXPECT_EQ(ctrl_timer_queue.size(), 1u);
    post_trusted_address(peer, access_udp, shared_string());
    deliver_to_control();
    // Both timers are gone: the delivery has run, and the removal was cancelled when the permanent
    // entry took its place.
    EXPECT_EQ(ctrl_timer_queue.size(), 0u);
    EXPECT_EQ(access_list_check(address_port(ipv4(198, 51, 100, 1), 9), access_udp), 1);

    // Without an address of 4 or 16 bytes nothing is trusted (an empty one
    // would be a prefix of 0 bits: every sender).
    access_list_clear();
    const shared_string before = access_list_json();
    // Lengths of 0, 3 and 5 bytes, none of them a valid address size.
    for (const shared_string& address : {shared_string(), s("abc"), s(std::string(5, '\x01'))}) {
        post_trusted_address(address_port(address, 0), access_udp, shared_string());
        deliver_to_control();
    }
    tlv_builder wide_port;
    // The address is valid, but 70000 is above the largest port, 65535. The message is built by
    // hand and dispatched directly, and the list has to stay as it was.
    wide_port.add(4, ipv4(192, 0, 2, 10));
    wide_port.add(101, "70000");
    wide_port.add(107, "1");
    ctrl_dispatch(wide_port.message(to_control::trusted_address));
    EXPECT_EQ(t(access_list_json()), t(before));
    // A prefix of 0 bits would have let this unrelated address in.
    EXPECT_EQ(access_list_check(address_port(ipv4(10, 1, 1, 1), 5060), access_udp), 0);
    access_list_clear();
}

TEST_F(settings_copy, trusted_address_message_fields)
{
    post_trusted_address(address_port(ipv4(192, 0, 2, 7), 0), access_udp, shared_string());
    post_trusted_address(address_port(ipv4(192, 0, 2, 7), 5060), access_tcp, s("trunk 4"));
    const std::vector<shared_string> entries = bus_queue_entries(out_queue);
    ASSERT_EQ(entries.size(), 2u);
    // One byte of type and three of length: 0x0d = 13 is 8 for the address field plus 5 for the
    // access type, 17 with the header. Port 0 and an empty name are left out. The literals are
    // split so that the digit after \x01 is not read as part of the escape.
    EXPECT_EQ(t(entries[0]), std::string("\x03\x00\x00\x0d"
                                         "\x04\x00\x00\x04\xc0\x00\x02\x07"
                                         "\x6b\x00\x00\x01" "1",
                                         17));
    // With port and name the body is 8 + 8 + 5 + 11 = 32 = 0x20 bytes, 36 with the header.
    EXPECT_EQ(t(entries[1]), std::string("\x03\x00\x00\x20"
                                         "\x04\x00\x00\x04\xc0\x00\x02\x07"
                                         "\x65\x00\x00\x04" "5060"
                                         "\x6b\x00\x00\x01" "2"
                                         "\x75\x00\x00\x07" "trunk 4",
                                         36));
}

TEST_F(settings_copy, plug_and_play_requests_reach_provisioning)
{
    post_pnp_request(s("192.0.2.40"), s("0004f2a1b2c3"), s("acme"), s("D7"), s("2.1.4"));
    // Dispatched directly while the first request still waits in the queue, so its record comes
    // first. Missing tags arrive as empty strings.
    ctrl_dispatch(tlv_encode(to_control::pnp_request, shared_string()));
    deliver_to_control();
    EXPECT_EQ(calls, (std::vector<std::string>{"pnp_detect_sip ||||", "pnp_detect_sip 192.0.2.40|0004f2a1b2c3|acme|D7|2.1.4"}));
}

// The settings store's post_setting, once wired, is this bus's: a written
// setting waits in the server queue as message 58 and reaches the copy.
TEST_F(settings_copy, wired_store_posts_settings_to_the_server_half)
{
    // wire_bus() replaces hooks in the global db_neighbours, so the earlier ones are saved first.
    test_support::seam_override<database_neighbours> saved(db_neighbours);
    // Done before the wiring, so that resetting the store cannot add entries to the server queue
    // counted below.
    reset_settings_to_defaults();
    wire_bus();
    EXPECT_EQ(db_neighbours.post_setting, &post_setting);

    ctrl_write_setting(1, s("250"));
    const std::vector<shared_string> entries = bus_queue_entries(pbxsrv_queue);
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> fields;
    int type = -1;
    // tlv_read() takes the message off the front of its argument, so it works on rest. An empty
    // rest afterwards shows that the entry held exactly one message.
    shared_string rest(entries[0]), body;
    ASSERT_TRUE(tlv_read(rest, type, body));
    EXPECT_EQ(type, 58);
    EXPECT_TRUE(rest.empty());
    tlv_each(body, [&](int tag, const shared_string& v) { fields.push_back(std::to_string(tag) + "=" + t(v)); });
    EXPECT_EQ(fields, (std::vector<std::string>{"85=log_length", "159=250"}));

    // The counterpart of deliver_to_control() for the server half: the flush passes the entry on
    // and the timer run dispatches it.
    pbxsrv_flush();
    run_timers(srv_timer_queue);
    EXPECT_EQ(copy_of(1), "250");

    // The store is global too, so the written 250 is removed again for the tests that follow.
    reset_settings_to_defaults();
}

} // namespace settings_copy_test_cpp

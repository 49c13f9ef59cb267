#include "net/ip_utils.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "address_bytes.h"
#include "core/run_mutexes.h"

#include "support/run_peer.h"

#include "core/files.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "net/address.h"
#include "net/neighbours.h"
#include "support/seam_override.h"

namespace ip_utils_test_cpp {

using namespace pbx;

namespace {

using net_test::bytes_of;
using net_test::str;
std::string text_of(const shared_string& address) { return str(ip_to_string(address, false)); }


// What the fake host reports.
struct fake_host {
    std::vector<plat::interface_address> interfaces;
    std::vector<std::array<uint8_t, 6>> macs;
    std::vector<std::string> name_servers;
    int name_server_error = 0;
    std::atomic<int> route_queries{0};
};
fake_host* host = nullptr;

plat::interface_address interface_of(uint32_t index, const char* address, const char* netmask)
{
    plat::interface_address a;
    a.index = index;
    shared_string b = bytes_of(address);
    a.length = uint8_t(b.length());
    memcpy(a.address, b.data(), size_t(b.length()));
    if (netmask)
        memcpy(a.netmask, bytes_of(netmask).data(), 4);
    return a;
}

shared_string routing_setting;
shared_string fake_settings(int index)
{
    return index == setting_ip_routing_list ? routing_setting : shared_string();
}

// The control half's mutex, held by the test where the code asserts it.
mutex& test_control_mutex = ctrl_run_mutex;

class ip_utils : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ip_utils_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(getcwd(old_dir_, sizeof old_dir_), old_dir_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);

        host = &fake_;
        host_queries.list_interface_addresses = [](std::vector<plat::interface_address>& out) {
            out = host->interfaces;
            return 0;
        };
        host_queries.list_hardware_addresses = [](std::vector<std::array<uint8_t, 6>>& out) {
            out = host->macs;
            return 0;
        };
        host_queries.read_name_servers = [](const char*, std::vector<std::string>& out) {
            out = host->name_servers;
            return host->name_server_error;
        };
        host_queries.source_address_toward = [](const uint8_t* d, std::size_t n, uint8_t out[16],
                                                std::size_t& out_n) {
            ++host->route_queries;
            return plat::source_address_toward(d, n, out, out_n);
        };
        routing_setting = shared_string();
        ctrl_read_registry = fake_settings;
        ipv4_option = ipv6_option = true;
        ipv4_enabled = ipv6_enabled = true;

        utils_mutex.lock("test", 1);
        interface_table.clear();
        interface_addresses.clear();
        interface_netmasks.clear();
        mac_addresses.clear();
        system_dns_servers.clear();
        default_domain.clear();
        dns_servers_text.clear();
        routing_list.clear();
        local_address_cache.clear();
        public_address.clear();
        utils_mutex.unlock("test", 2);

        logging_on = true;
        global_log.levels[log_category_general] = 9;
        log_set_length(1000);
        clear_log();
    }
    void TearDown() override
    {
        logging_on = false;
        ctrl_read_registry = default_settings_reader;
        host = nullptr;
        EXPECT_EQ(chdir(old_dir_), 0);
        std::filesystem::remove_all(dir_);
    }

    void init_ip()
    {
        test_control_mutex.lock("test", 1);
        utils::init_ip();
        test_control_mutex.unlock("test", 2);
    }

    std::vector<std::string> logged()
    {
        std::vector<std::string> lines;
        log_lock.lock("test", 1);
        for (const log_message& m : global_log.messages)
            lines.push_back(std::to_string(m.level) + " " + str(m.text));
        log_lock.unlock("test", 2);
        return lines;
    }

    std::vector<std::string> dns_servers()
    {
        std::vector<std::string> texts;
        for (const shared_string& s : utils::get_dns_servers())
            texts.push_back(text_of(s));
        return texts;
    }

    fake_host fake_;
    test_support::seam_override<host_query_functions> saved_queries_{host_queries};
    std::string dir_;
    char old_dir_[4096] = {};
};

} // namespace

TEST_F(ip_utils, init_ip_records_addresses_macs_and_dns_servers)
{
    fake_.interfaces = {interface_of(1, "127.0.0.1", "255.0.0.0"), interface_of(2, "0.0.0.0", "0.0.0.0"),
                        interface_of(2, "fe80::fc:ff:fe00:1", nullptr),
                        interface_of(2, "192.168.1.10", "255.255.255.0")};
    fake_.macs = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0a, 0xbb, 0x01, 0x02, 0x03, 0x04},
                  {0x00, 0x1A, 0x1B, 0x01, 0x02, 0x03}, {0x00, 0x2A, 0x2B, 0x01, 0x02, 0x03},
                  {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x1A, 0x1C, 0x00, 0x00, 0x09}};
    fake_.name_servers = {"10.0.0.53", "2001:db8::53", "10.0.0.53", "10.0.0.54"};
    init_ip();

    std::vector<std::string> table;
    for (const auto& [index, r] : interface_table)
        table.push_back(std::to_string(index) + " " + text_of(r.address) + " " + text_of(r.netmask));
    EXPECT_EQ(table, (std::vector<std::string>{"1 127.0.0.1 255.0.0.0", "2 192.168.1.10 255.255.255.0",
                                              "2 fe80::fc:ff:fe00:1 ::"}));
    std::map<shared_string, shared_string> addresses = interface_addresses;
    ASSERT_EQ(addresses.size(), 2u) << "IPv6 addresses stay out of the address map";
    EXPECT_EQ(str(addresses[shared_string("2")]), "192.168.1.10");
    EXPECT_EQ(str(interface_netmasks[shared_string("2")]), "255.255.255.0");

    EXPECT_EQ(str(utils::get_mac_info()), "001A1C000009 02FC00000001 0ABB01020304");
    EXPECT_EQ(dns_servers(), (std::vector<std::string>{"10.0.0.53", "2001:db8::53", "10.0.0.54"}));
    std::vector<std::string> lines = logged();
    auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(count("1 Adding DNS server 10.0.0.53 to the dns server list"), 1);
    EXPECT_EQ(count("1 Adding DNS server [2001:db8::53] to the dns server list"), 1);
    EXPECT_EQ(count("8 Found interface on 192.168.1.10 with netmask 255.255.255.0"), 1);
    EXPECT_EQ(count("8 Found interface on 0.0.0.0 with netmask 0.0.0.0"), 0);
}

TEST_F(ip_utils, init_ip_falls_back_to_site_local_dns_servers_with_ipv6_on)
{
    fake_.name_server_error = ENOENT;
    init_ip();
    EXPECT_EQ(dns_servers(), (std::vector<std::string>{"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"}));
    std::vector<std::string> lines = logged();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "0 Cannot find IP address"), 1);

    utils_mutex.lock("test", 1);
    system_dns_servers.clear();
    utils_mutex.unlock("test", 2);
    ipv6_enabled = false;
    init_ip();
    EXPECT_TRUE(dns_servers().empty());
}

TEST_F(ip_utils, interface_addresses_set_the_family_flags_from_the_options)
{
    ipv4_option = false;
    ipv4_enabled = true;
    ipv6_enabled = false;
    fake_.interfaces = {interface_of(3, "10.9.8.7", "255.0.0.0"), interface_of(3, "2001:db8::1", nullptr)};
    init_ip();
    EXPECT_FALSE(ipv4_enabled);
    EXPECT_TRUE(ipv6_enabled);
}

TEST_F(ip_utils, set_dns_servers_replaces_only_on_a_changed_text)
{
    utils_mutex.lock("test", 1);
    add_dns_server(bytes_of("192.0.2.1"));
    utils_mutex.unlock("test", 2);

    struct case_ {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"192.0.2.1"}},                                                  // empty text keeps the servers
        {"10.1.1.1 dns.example.com  [2001:db8::2] 10.1.1.1", {"10.1.1.1", "2001:db8::2"}},
        {"9.9.9.9 resolver", {"9.9.9.9"}},
        {"", {"9.9.9.9"}},
    };
    for (const case_& c : cases) {
        utils::set_dns_servers(shared_string(c.text));
        EXPECT_EQ(dns_servers(), c.expected) << c.text;
    }
    // The same text again does nothing, even after the list changed meanwhile.
    utils::set_dns_servers(shared_string("1.1.1.1"));
    utils_mutex.lock("test", 1);
    add_dns_server(bytes_of("8.8.8.8"));
    utils_mutex.unlock("test", 2);
    utils::set_dns_servers(shared_string("1.1.1.1"));
    EXPECT_EQ(dns_servers(), (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
}

TEST_F(ip_utils, private_entry_routes_the_interface_network)
{
    fake_.interfaces = {interface_of(1, "127.0.0.1", "255.0.0.0"),
                        interface_of(2, "192.168.1.10", "255.255.255.0")};
    init_ip();  // fills interface_addresses for the next run
    routing_setting = shared_string("private");
    init_ip();
    ASSERT_EQ(routing_list.size(), 1u) << "127/8 is not private";
    EXPECT_EQ(text_of(routing_list[0].network), "192.168.1.0");
    EXPECT_EQ(text_of(routing_list[0].mask), "255.255.255.0");
    EXPECT_EQ(text_of(routing_list[0].local), "192.168.1.10");
    EXPECT_EQ(text_of(utils::get_ip_adr(bytes_of("192.168.1.77"))), "192.168.1.10");
    EXPECT_EQ(fake_.route_queries.load(), 0);
    EXPECT_EQ(text_of(utils::get_ip_adr(bytes_of("127.0.0.1"))), "127.0.0.1") << "outside goes to the kernel";
    EXPECT_EQ(fake_.route_queries.load(), 1);
}

TEST_F(ip_utils, routing_list_entries)
{
    utils_mutex.lock("test", 1);
    public_address = bytes_of("203.0.113.5");
    utils_mutex.unlock("test", 2);
    struct case_ {
        const char* list;
        const char* destination;
        const char* expected;  // "" for no explicit answer
    } cases[] = {
        {"192.0.2.200", "198.51.100.1", "192.0.2.200"},
        {"192.0.2.200", "10.0.0.1", "192.0.2.200"},
        {"192.0.2.200", "2001:db8::1", ""},
        {"192.0.2.200/ignored", "10.0.0.1", "192.0.2.200"},
        {"0.0.0.0 ::", "10.0.0.1", ""},
        {"10.0.0.0/255.0.0.0/public", "10.20.30.40", "203.0.113.5"},
        {"10.0.0.0/255.0.0.0/public", "11.0.0.1", ""},
        {"10.0.0.0/255.0.0.0/192.0.2.9 192.0.2.1", "10.1.1.1", "192.0.2.9"},
        {"10.0.0.0/255.0.0.0/192.0.2.9 192.0.2.1", "172.16.0.1", "192.0.2.1"},
        {"PUBLIC", "8.8.8.8", "203.0.113.5"},
        {"2001:db8::/ffff:ffff::/2001:db8::5", "2001:db8:1::7", "2001:db8::5"},
        {"2001:db8::/ffff:ffff::/2001:db8::5", "10.0.0.1", ""},
    };
    for (const case_& c : cases) {
        utils::update_ip_routing_list(shared_string(c.list));
        shared_string fallback = bytes_of("127.0.0.9");
        shared_string got = utils::get_ip_replacement(bytes_of(c.destination), fallback);
        EXPECT_EQ(got.equals(fallback) ? "" : text_of(got), c.expected) << c.list << " -> " << c.destination;
    }
}

TEST_F(ip_utils, public_entry_waits_for_a_known_address)
{
    utils::update_ip_routing_list(shared_string("public"));
    EXPECT_TRUE(routing_list.empty()) << "no address and no publicip.txt";

    ASSERT_TRUE(save_file(shared_string("198.51.100.23"), shared_string("publicip.txt")));
    utils::update_ip_routing_list(shared_string("public"));
    ASSERT_EQ(routing_list.size(), 1u);
    EXPECT_EQ(text_of(routing_list[0].local), "198.51.100.23");
    EXPECT_EQ(text_of(routing_list[0].mask), "0.0.0.0");
}

TEST_F(ip_utils, set_public_ip_stores_the_address_and_rebuilds_public_entries)
{
    routing_setting = shared_string("public");
    test_control_mutex.lock("test", 1);
    EXPECT_TRUE(set_public_ip(bytes_of("198.51.100.7")));
    EXPECT_EQ(str(load_file(shared_string("publicip.txt"), true)), "198.51.100.7");
    EXPECT_EQ(text_of(utils::get_ip_adr(bytes_of("8.8.4.4"))), "198.51.100.7");

    ASSERT_EQ(remove(("publicip.txt")), 0);
    EXPECT_FALSE(set_public_ip(bytes_of("198.51.100.7")));
    EXPECT_TRUE(load_file(shared_string("publicip.txt"), true).empty()) << "nothing written";

    EXPECT_TRUE(set_public_ip(bytes_of("2001:db8::77")));
    EXPECT_EQ(str(load_file(shared_string("publicip.txt"), true)), "[2001:db8::77]");
    test_control_mutex.unlock("test", 2);
    ASSERT_EQ(routing_list.size(), 1u);
    EXPECT_EQ(text_of(routing_list[0].local), "2001:db8::77");
    EXPECT_EQ(fake_.route_queries.load(), 0);
}

TEST_F(ip_utils, changed_routing_list_empties_the_cache)
{
    utils::update_ip_routing_list(shared_string("10.0.0.0/255.0.0.0/192.0.2.1"));
    shared_string d = bytes_of("10.4.4.4");
    EXPECT_EQ(text_of(utils::get_ip_adr(d)), "192.0.2.1");
    EXPECT_EQ(local_address_cache.size(), 1u);
    utils::update_ip_routing_list(shared_string("10.0.0.0/255.0.0.0/192.0.2.2"));
    EXPECT_TRUE(local_address_cache.empty());
    EXPECT_EQ(text_of(utils::get_ip_adr(d)), "192.0.2.2");
}

TEST_F(ip_utils, iproute2_get_ip_adr_asks_the_kernel_once_per_destination)
{
    struct case_ {
        const char* destination;
        const char* family;
    } cases[] = {{"127.0.0.1", "-4"}, {"::1", "-6"}, {"192.0.2.77", "-4"}, {"198.51.100.7", "-4"},
                 {"2001:db8::7", "-6"}};
    for (const case_& c : cases) {
        std::string route = peer::run(std::string("ip ") + c.family + " route get " + c.destination + " 2>/dev/null", "").out;
        std::size_t at = route.find(" src ");
        int before = fake_.route_queries.load();
        shared_string got = utils::get_ip_adr(bytes_of(c.destination));
        EXPECT_EQ(fake_.route_queries.load(), before + 1);
        if (at == std::string::npos) {
            EXPECT_TRUE(got.empty()) << c.destination;
            continue;
        }
        std::istringstream words(route.substr(at + 5));
        std::string expected;
        words >> expected;
        EXPECT_EQ(text_of(got), expected) << c.destination;
        EXPECT_TRUE(utils::get_ip_adr(bytes_of(c.destination)).equals(got));
        EXPECT_EQ(fake_.route_queries.load(), before + 1) << "the second answer comes from the cache";
    }
}

TEST_F(ip_utils, address_cache_stays_bounded)
{
    utils::update_ip_routing_list(shared_string("192.0.2.1"));
    for (uint32_t i = 0; i < address_cache_limit + 10; ++i) {
        uint32_t a = htonl(0x0A000000u + i);
        utils::get_ip_adr(shared_string(reinterpret_cast<const char*>(&a), 4));
        ASSERT_LE(local_address_cache.size(), address_cache_limit);
    }
}

TEST_F(ip_utils, threads_replacement_of_unspecified_addresses_takes_no_lock)
{
    const bool saved_mode = single_thread_mode;
    single_thread_mode = false;  // the threads are started: the mutexes lock
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        utils_mutex.lock("test", 1);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        utils_mutex.unlock("test", 2);
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shared_string fallback = bytes_of("192.0.2.50");
    for (const shared_string& d : {shared_string(), bytes_of("0.0.0.0"), bytes_of("::")})
        EXPECT_TRUE(utils::get_ip_replacement(d, fallback).equals(fallback));
    release = true;
    holder.join();
    single_thread_mode = saved_mode;
}

TEST_F(ip_utils, private_ranges)
{
    struct case_ {
        const char* address;
        bool expected;
    } cases[] = {{"0.0.0.0", true},       {"10.255.0.1", true},   {"172.16.0.1", true},
                 {"172.31.255.255", true}, {"172.32.0.1", false},  {"172.15.0.1", false},
                 {"192.168.200.1", true},  {"192.169.0.1", false}, {"169.254.1.1", true},
                 {"255.255.255.255", true}, {"127.0.0.1", false},  {"8.8.8.8", false}};
    for (const case_& c : cases)
        EXPECT_EQ(is_private_address(bytes_of(c.address)), c.expected) << c.address;
}

TEST_F(ip_utils, start_up_takes_the_families_from_the_options)
{
    struct case_ {
        bool v4, v6;
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const case_& c : cases) {
        ipv4_option = c.v4;
        ipv6_option = c.v6;
        set_ip_families_from_options();
        EXPECT_EQ(ipv4_enabled, c.v4);
        EXPECT_EQ(ipv6_enabled, c.v6) << "loopback has IPv6 on the test hosts";
    }
}

} // namespace ip_utils_test_cpp

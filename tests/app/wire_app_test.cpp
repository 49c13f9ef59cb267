#include "app/wire_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/neighbours.h"
#include "app/failover.h"
#include "app/maintenance.h"
#include "app/maintenance_neighbours.h"
#include "app/stop.h"
#include "app/metrics.h"
#include "app/swupdate.h"
#include "app/ntp.h"
#include "app/snmp.h"
#include "app/syslog_store.h"
#include "app/system_restart.h"
#include "app/threads.h"
#include "accounts/neighbours.h"
#include "accounts/trunks.h"
#include "bus/catalogue.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "bus/dns_bus.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/callback.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/neighbours.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "crypto/tls/neighbours.h"
#include "db/config_backup.h"
#include "db/data_root.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "db/settings_store.h"
#include "db/tar.h"
#include "media/media_files.h"
#include "net/address.h"
#include "net/dns_message.h"
#include "net/dns_resolver.h"
#include "net/neighbours.h"
#include "net/webclient_connection.h"
#include "sip/sip_sockets.h"
#include "plat/host_reboot.h"
#include "plat/poll_set.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include "net/web_client.h"
#include "script/script_loader.h"
#include "crypto/hash.h"
#include "support/seam_override.h"
#include "web/forms/host_maintenance.h"
#include "web/neighbours.h"
#include "support/log_capture.h"

namespace wire_app_test_cpp {

using namespace pbx;

namespace {

std::vector<std::string> restarted;

// The fields of the one message waiting in the queue, as "type: tag=value ...".
std::string only_message(bus_queue& queue)
{
    const std::vector<shared_string> entries = bus_queue_entries(queue);
    if (entries.size() != 1)
        return "entries: " + std::to_string(entries.size());
    shared_string rest = entries[0];
    int type = 0;
    shared_string body;
    tlv_read(rest, type, body);
    std::string out = std::to_string(type) + ":";
    tlv_each(body, [&](int tag, const shared_string& v) { out += " " + std::to_string(tag) + "=" + text_of(v); });
    return out;
}

// Everything the wiring assigns, put back afterwards; both queues empty.
class wire_app_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        define_tables();
        drain();
        wire_app();
    }
    void TearDown() override
    {
        drain();
        the_dns_resolver.clear_cache();
        logging_on = false;
        data_root::TearDown();
    }
    static void drain()
    {
        pbxsrv_soap();
        telmond_soap();
        ctrl_timer_queue.next();
        srv_timer_queue.next();
    }

private:
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    test_support::seam_override<core_neighbours> saved_core_{neighbours};
    test_support::seam_override<tls_engine_neighbours> saved_tls_{tls_neighbours};
    test_support::seam_override<web_server_neighbours> saved_web_{web_neighbours};
    test_support::seam_override<restart_reload_steps> saved_reload_{restart_reload};
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
    test_support::seam_override<call_object_services> saved_call_{call_neighbours};
    test_support::seam_override<callport_services> saved_callport_{callport_neighbours};
    test_support::seam_override<operations_neighbours> saved_app_{app_neighbours};
};

} // namespace

TEST_F(wire_app_test, a_setting_written_without_the_control_mutex_is_reported_naming_it)
{
    const bool single = single_thread_mode.load();
    const char* name = ctrl_run_mutex.name;
    const uint32_t level = ctrl_run_mutex.trace_level;
    ctrl_run_mutex.name = "ctrl_run_mutex";
    ctrl_run_mutex.trace_level = 1;
    single_thread_mode = false;
    ctrl_write_setting(setting_thread_level, shared_string(""));
    single_thread_mode = single;
    ctrl_run_mutex.trace_level = level;
    ctrl_run_mutex.name = name;
    const std::string report = db_test::read_file("mutex.txt");
    EXPECT_NE(report.find("Must own"), std::string::npos) << report;
    EXPECT_NE(report.find("Name: ctrl_run_mutex"), std::string::npos) << report;
}

TEST_F(wire_app_test, a_configuration_restore_runs_the_restart)
{
    restart_reload.load_database = [] { restarted.push_back("load_database"); };
    restart_reload.http_set_port = [] { restarted.push_back("http_set_port"); };
    restart_reload.tftp_set_port = [] {};
    restart_reload.sip_set_udp_ports = [] {};
    restarted.clear();
    tar_writer w(0, 0);
    w.add_directory("accesslist");
    w.add_file("accesslist/9.xml", "<r/>");
    std::vector<shared_string> out;
    w.finish(out);
    shared_string archive;
    for (const shared_string& chunk : out)
        archive.append(chunk);

    ASSERT_TRUE(restore_configuration(archive));
    EXPECT_EQ(restarted, (std::vector<std::string>{"load_database", "http_set_port"}));
    EXPECT_EQ(only_message(pbxsrv_queue), std::to_string(to_server::reset) + ":");
}

// The maintenance timer's automatic reboot reaches the host's shutdown
// program: here a stand-in script (the Linux layer's test hook) that notes
// its words, in a process that may restart the host.
TEST_F(wire_app_test, the_automatic_reboot_reaches_the_shutdown_program)
{
    test_support::seam_override<plat::host_reboot_hooks> hooks(plat::host_reboot);
    test_support::seam_override<void (*)(int)> sleeps(stop_acts.sleep_ms, [](int) {});
    test_support::seam_override<maintenance_hooks> saved(maintenance_neighbours);
    wire_app();
    EXPECT_EQ(maintenance_neighbours.reboot_host, &reboot_host);
    const std::string program = dir_ + "/shutdown";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << dir_ << "/words'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    plat::host_reboot.shutdown_program = program.c_str();
    plat::host_reboot.effective_uid = [] { return 0u; };

    ctrl_write_setting(32, shared_string("next")); // reboot_event
    ctrl_write_setting(33, shared_string("reboot")); // reboot_action
    check_reboot();
    EXPECT_EQ(db_test::read_file(dir_ + "/words"),
              "-r|+1|PBX service is configured to reboot this system in 60 seconds|");
}

// A syslog datagram reaches the store once the accounts have registered
// its sender's address, and no longer after they removed it.
TEST_F(wire_app_test, the_operations_responders_take_their_datagrams)
{
    const shared_string phone("\x0a\x00\x00\x05", 4);
    accounts_neighbours.syslog_add_source(5, phone);
    syslog_receive(address_port(phone, 514), shared_string("<13>x"));
    shared_string json;
    syslog_json(json, 5);
    EXPECT_NE(text_of(json).find("\"msg\":\"x\""), std::string::npos) << text_of(json);
    accounts_neighbours.syslog_remove_source(5, phone);
    EXPECT_TRUE(syslog_sources.empty());
    syslog_messages.clear();
}

TEST_F(wire_app_test, a_thread_level_change_sets_the_trace_levels)
{
    const uint32_t ctrl = ctrl_run_mutex.trace_level, srv = srv_run_mutex.trace_level;
    ctrl_write_registry(setting_thread_level, shared_string("ctrl=2 srv=1"), false);
    EXPECT_EQ(ctrl_run_mutex.trace_level, 2u);
    EXPECT_EQ(srv_run_mutex.trace_level, 1u);
    ctrl_write_registry(setting_thread_level, shared_string(""), false);
    EXPECT_EQ(ctrl_run_mutex.trace_level, 0u);
    ctrl_run_mutex.trace_level = ctrl;
    srv_run_mutex.trace_level = srv;
}

TEST_F(wire_app_test, a_download_through_the_web_client_reaches_the_software_update)
{
    // A kernel socket on loopback answers the download.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), n), 0);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    const std::string link = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/a.txt";

    swupdate_reset();
    test_support::log_capture log(log_category_webclient, 9);
    log.also(log_category_general, 9);
    ctrl_run_mutex.lock("wire_app_test", 1);
    // The list's one download goes out through webclient_get_file.
    const std::string list = "<update-list><file link=\"" + link + "\" name=\"a.txt\" hash=\"" +
                             text_of(md5_hex(shared_string("hello"))) + "\"/></update-list>";
    swupdate_list_answer(shared_string(), shared_string(), shared_string(), 200, shared_string(list.c_str()),
                         header_list());
    int peer = -1;
    bool answered = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!swupdate_finished() && std::chrono::steady_clock::now() < end) {
        plat::poll_set set;
        webclient_add_to_set(set);
        set.wait(10);
        webclient_handle(set);
        if (peer < 0)
            peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        char buf[1024];
        if (peer >= 0 && !answered && recv(peer, buf, sizeof buf, 0) > 0) {
            const char response[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
            answered = send(peer, response, sizeof response - 1, 0) > 0;
        }
    }
    ctrl_run_mutex.unlock("wire_app_test", 2);
    EXPECT_TRUE(swupdate_finished());
    EXPECT_EQ(db_test::read_file("a.txt"), "hello");
    EXPECT_TRUE(swupdate_succeeded()) << log.all();
    swupdate_reset();
    webclient_connections.clear();
    if (peer >= 0)
        close(peer);
    close(listener);
}

} // namespace wire_app_test_cpp

// The real telmond of this build delivers the mail that an earlier process
// left in its queue to a relay on loopback (python3-aiosmtpd), reaching the
// relay by the name "localhost" through its own resolver, and counts it
// for SNMP.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/schema.h"
#include "db/settings_store.h"
#include "db/wire.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp_relay.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace mail_delivery_test_cpp {

namespace {

using mail_test::ss;
using mail_test::str;

class mail_delivery_test : public exchange::data_test {
protected:
    mail_delivery_test() : data_test("pbx_mail") {}

    // In a child process on the data directory: the relay and SNMP
    // settings, and one queued mail for the relay. False when the child
    // failed.
    bool leave_mail(const std::string& relay, int snmp_port)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            using namespace pbx;
            if (::chdir(data_.root.c_str()) != 0)
                ::_exit(9);
            wire_db();
            ctrl_load_settings();
            define_tables();
            const std::pair<const char*, std::string> settings[] = {
                {"email_smtp", relay},     {"smtp_starttls", "false"},      {"ip_snmp_port", std::to_string(snmp_port)},
                {"snmp_trusted_ip", "127.0.0.1"},
            };
            for (const auto& [name, value] : settings)
                ctrl_write_setting(ctrl_find_setting(shared_string(name)), ss(value));
            ctrl_save_settings();
            email_message m;
            m.body = "Left in the queue\r\n";
            m.recipients = {"Bob<b@y.test>"};
            m.envelope = {{"From", "<a@x.test>"}, {"To", "Bob<b@y.test>"}};
            m.headers = {{"Subject", "From an earlier run"}, {"From", "a@x.test"}, {"To", "Bob <b@y.test>"}};
            ::_exit(m.store(ss(relay)) > 0 ? 0 : 10);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The row files of the queue.
    int queued_rows() const
    {
        int n = 0;
        const std::filesystem::path dir = data_.root + "/emails";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().extension() == ".xml")
                ++n;
        return n;
    }
};

TEST_F(mail_delivery_test, a_mail_left_by_an_earlier_run_reaches_the_relay_and_counts_for_snmp)
{
    mail_test::relay relay("--count 1 --idle 120");
    ASSERT_NE(relay.port(), 0) << relay.output();
    const int snmp_port = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(leave_mail("localhost:" + std::to_string(relay.port()), snmp_port));
    ASSERT_EQ(queued_rows(), 1);

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((relay.messages().empty() || queued_rows() != 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(relay.messages().size(), 1u) << relay.output() << "\n" << pbx.output();
    EXPECT_EQ(str(relay.messages()[0].get_string("from")), "a@x.test");
    EXPECT_EQ(queued_rows(), 0);

    const std::string oid = ".1.3.6.1.4.1.32473.1.7";
    peer::process snmpget("MIBS= snmpget -m '' -On -t 1 -r 2 -v1 -c telmon udp:127.0.0.1:" +
                          std::to_string(snmp_port) + " " + oid);
    ASSERT_TRUE(snmpget.wait(20000));
    EXPECT_NE(snmpget.output().find(oid + " = INTEGER: 1"), std::string::npos) << snmpget.output();
    EXPECT_EQ(pbx.stop(), 0);
}

} // namespace

} // namespace mail_delivery_test_cpp

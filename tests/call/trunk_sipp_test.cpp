// Outside calls through the running exchange, on loopback: the program of
// this build runs on a data root with the domain 127.0.0.1 and extension
// 201, whose outside numbers 555xxxx follow the domain's dial plan to the
// providers' trunks. sipp (package sip-tester) is extension 201, calling
// with digest, and each provider: it challenges the INVITE with 407, and
// python3 checks the answer against the trunk's credentials. kamailio
// serves as a trunk's outbound proxy and as the registrar of a registering
// trunk.
// tshark, capturing on the loopback interface, decodes every INVITE without
// a malformed packet.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/schema.h"
#include "db/table.h"
#include "net/client_loop.h"
#include "routing_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "exchange_process.h"
#include "../presence/sipp_answers.h"

namespace trunk_sipp_test_cpp {

using namespace pbx;
using net_test::free_port;
using presence_test::header_of;

namespace {

const std::string peers = PBX_SOURCE_DIR "/tests/call/peers/";

// A loopback UDP port that nothing may reach: bound for the test's time,
// heard() tells whether a datagram came.
class quiet_port {
public:
    explicit quiet_port(int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~quiet_port()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    quiet_port(const quiet_port&) = delete;
    quiet_port& operator=(const quiet_port&) = delete;
    bool bound() const { return bound_; }
    bool heard() const
    {
        char buffer[2048];
        return recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
    }

private:
    int fd_;
    bool bound_ = false;
};

// A provider's sipp on its own port: it challenges, checks the digest
// against user/pass and answers with final ("status reason").
struct provider {
    int32_t trunk = 0;
    int port = 0;
    std::string user, pass;
    std::string final = "486 Busy Here";
};

class trunk_sipp : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        sip_udp_ = free_port(SOCK_DGRAM);
        domain_ = domain("127.0.0.1", {{"country_code", "1"}, {"area_code", "415"}});
        caller_ = extension(domain_, "201", {{"password", "pw201"}});
        std::ofstream(root() + "/users.csv") << "SEQUENTIAL\n201;[authentication username=201 password=pw201]\n";
    }

    static std::string root() { return std::filesystem::current_path().string(); }
    static std::string log_text() { return db_test::read_file(root() + "/telmond.log"); }

    // A trunk of the domain on a free port, with its digest credentials
    // and further columns.
    provider add_provider(const std::string& name, const std::map<std::string, std::string>& columns = {})
    {
        provider p;
        p.port = free_port(SOCK_DGRAM);
        p.user = "acct-" + name;
        p.pass = "pw-" + name;
        std::map<std::string, std::string> values = {{"name", name},
                                                      {"reg_registrar", "127.0.0.1:" + std::to_string(p.port)},
                                                      {"reg_user", p.user},
                                                      {"reg_pass", p.pass},
                                                      {"hru", "{replacement}"}};
        for (const auto& [column, value] : columns)
            values[column] = value;
        p.trunk = trunk(domain_, values);
        return p;
    }

    // The domain's dial plan: its local numbers 415555xxxx to each trunk in
    // turn, an entry's further columns beside it.
    void dial_plan_of(const std::vector<std::map<std::string, std::string>>& entries)
    {
        std::vector<std::map<std::string, std::string>> rows;
        for (auto entry : entries) {
            entry["pattern"] = "415555xxxx";
            rows.push_back(entry);
        }
        set_row(tables::domains, domain_, {{"default_dialplan", std::to_string(dial_plan(domain_, "Out", rows))}});
    }

    // Every row the program reads, written to the data root, and the
    // program started on it.
    void start()
    {
        for (table* t : {&tables::domains, &tables::domain_alias, &tables::users, &tables::user_alias,
                         &tables::extensions, &tables::trunks, &tables::colines, &tables::dial_plan,
                         &tables::dial_plan_entry})
            for (int32_t row = t->first(); row > 0; row = t->next(row))
                t->write_row(row, false);
        call_test::write_exchange_settings(sip_udp_);
        bool up = false;
        exchange_ = call_test::start_exchange(root(), sip_udp_, up);
        ASSERT_TRUE(up) << exchange_->output();
    }

    // sipp reads the status codes of a scenario when it loads it: a copy of
    // the scenario of tests/call/peers with the placeholder replaced; its
    // path.
    static std::string scenario_copy(const std::string& name, const std::string& placeholder,
                                     const std::string& value, const std::string& copy)
    {
        std::string scenario = db_test::read_file(peers + name);
        for (size_t at = scenario.find(placeholder); at != std::string::npos; at = scenario.find(placeholder, at))
            scenario.replace(at, placeholder.size(), value);
        std::ofstream(copy) << scenario;
        return copy;
    }

    // Extension 201 calls 5550100 while the answering providers wait; each
    // provider ends its scenario cleanly with its final answer, and the
    // digest of the INVITE it took last holds for its trunk's credentials.
    // The caller's call ends with final_status. That INVITE of each
    // provider, from its request line on, in the order given.
    std::vector<std::string> call(const std::string& final_status, const std::vector<provider>& answering,
                                  const std::string& filter_ports = "")
    {
        std::vector<std::string> invites;
        std::string filter = "udp port " + std::to_string(sip_udp_) + filter_ports;
        for (const provider& p : answering)
            filter += " or udp port " + std::to_string(p.port);
        const std::string pcap = root() + "/call.pcap";
        {
            const auto capture = call_test::capture_on_lo(pcap, filter, captured_);
            std::vector<std::unique_ptr<peer::process>> providers;
            for (size_t i = 0; i < answering.size(); ++i) {
                const std::string log = root() + "/provider" + std::to_string(i) + ".log";
                const std::string scenario = scenario_copy("provider_uas.xml", "SIP/2.0 FINAL_ANSWER",
                                                           "SIP/2.0 " + answering[i].final, log + ".xml");
                providers.push_back(std::make_unique<peer::process>(
                    "sipp -sf " + scenario + " -t u1 -i 127.0.0.1 -p " + std::to_string(answering[i].port) +
                    " -m 1 -timeout 15s -nostdin -trace_msg -message_file " + log));
            }
            // The caller starts once every provider listens.
            for (size_t i = 0; i < answering.size(); ++i)
                EXPECT_TRUE(net_test::wait_udp_bound(answering[i].port)) << providers[i]->output();
            const std::string caller =
                scenario_copy("extension_call_out.xml", "FINAL_STATUS", final_status, root() + "/caller.xml");
            peer::process calling("sipp 127.0.0.1:" + std::to_string(sip_udp_) + " -sf " + caller +
                                  " -s 5550100 -inf " + root() + "/users.csv -t u1 -i 127.0.0.1 -p " +
                                  std::to_string(free_port(SOCK_DGRAM)) +
                                  " -m 1 -timeout 15s -nostdin -trace_msg -message_file " + root() + "/caller.log");
            for (auto& p : providers) {
                EXPECT_TRUE(p->wait(20000)) << p->output();
                EXPECT_TRUE(p->exited_cleanly()) << p->output() << "\n---\n" << traces();
            }
            EXPECT_TRUE(calling.wait(20000));
            EXPECT_TRUE(calling.exited_cleanly()) << calling.output() << "\n---\n" << traces();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        for (size_t i = 0; i < answering.size(); ++i) {
            const std::string trace = db_test::read_file(root() + "/provider" + std::to_string(i) + ".log");
            const size_t invite = trace.rfind("INVITE sip:");
            invites.push_back(invite == std::string::npos ? std::string() : trace.substr(invite));
            if (invite == std::string::npos)
                continue;
            const peer::result check = peer::run("python3 " + peers + "digest_check.py " + answering[i].user + " " +
                                                     answering[i].pass,
                                                 invites.back().substr(0, invites.back().find("\r\n\r\n")));
            EXPECT_TRUE(check.ok) << check.out << invites.back();
        }
        return invites;
    }

    // Everything the peers and the program logged.
    static std::string traces()
    {
        std::string out = db_test::read_file(root() + "/caller.log");
        for (int i = 0; i < 2; ++i)
            out += "\n---\n" + db_test::read_file(root() + "/provider" + std::to_string(i) + ".log");
        return out + "\n---\n" + log_text();
    }

    // tshark decodes the capture, with at least invites INVITEs in it.
    void expect_clean_invites(size_t invites)
    {
        const peer::result lines = peer::run("tshark -n -r " + root() +
                                                 "/call.pcap -Y 'sip.Method == \"INVITE\"' -T fields"
                                                 " -e sip.Request-Line 2>/dev/null",
                                             "");
        EXPECT_TRUE(lines.ok);
        size_t count = 0;
        for (size_t at = lines.out.find("INVITE"); at != std::string::npos; at = lines.out.find("INVITE", at + 1))
            ++count;
        EXPECT_GE(count, invites) << lines.out;
        call_test::expect_clean_capture(root() + "/call.pcap");
    }

    int sip_udp_ = 0;
    int32_t domain_ = 0, caller_ = 0;
    bool captured_ = false;
    std::unique_ptr<peer::process> exchange_;

    void TearDown() override
    {
        call_test::end_exchange(exchange_);
        routing_fixture::TearDown();
    }
};

} // namespace

// The dial plan's request URI, the trunk's header templates for a caller
// who withholds the identity, and the CO line's trunk group reach the
// provider after its 407 challenge, answered with the trunk's credentials;
// its busy answer ends the caller's call.
TEST_F(trunk_sipp, the_provider_gets_the_invite_of_the_dial_plan_and_the_trunk_templates_real_peer)
{
    set_row(tables::extensions, type_row(caller_), {{"block_cid", "true"}});
    provider a = add_provider("a", {{"hf", "<sip:{trunk-user}@{trunk-host}>"},
                                    {"ht", "<sip:{global-uri-number}@{trunk-host}>"},
                                    {"hpai", "<sip:{ext-user}@{domain}>"},
                                    {"hpr", "{if clip true}id{fi clip true}"},
                                    {"icid", "c0ffee"},
                                    {"hcv", "icid-value={icid-value};orig-ioi={orig-ioi}"}});
    const int32_t line_account = add_account(domain_, "colines", "701");
    set_row(tables::colines, type_row(line_account),
            {{"trunk", std::to_string(a.trunk)}, {"on", "tgrp"}, {"ov", "5"}});
    dial_plan_of({{{"trunk", std::to_string(a.trunk)}}});
    start();
    ASSERT_FALSE(HasFatalFailure());

    const std::string invite = call("486", {a})[0];
    ASSERT_FALSE(invite.empty()) << traces();
    const std::string host = "127.0.0.1:" + std::to_string(a.port);
    EXPECT_EQ(invite.substr(0, invite.find("\r\n")),
              "INVITE sip:4155550100@" + host + ";user=phone;tgrp=5 SIP/2.0") << invite;
    // {trunk-host} is the registrar's host without its port.
    EXPECT_EQ(header_of(invite, "From").rfind("<sip:acct-a@127.0.0.1>;tag=", 0), 0u) << invite;
    EXPECT_EQ(header_of(invite, "To"), "<sip:+14155550100@127.0.0.1>") << invite;
    EXPECT_EQ(header_of(invite, "P-Asserted-Identity"), "<sip:201@127.0.0.1>") << invite;
    EXPECT_EQ(header_of(invite, "Privacy"), "id") << invite;
    EXPECT_EQ(header_of(invite, "P-Charging-Vector"), "icid-value=c0ffee;orig-ioi=127.0.0.1") << invite;
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: the provider got its INVITE, tshark's decoding not checked";
    expect_clean_invites(4);
}

// Trunk A has no CO line free for an outgoing call (its one line takes
// incoming calls only: the program frees every seized line when it starts)
// and its failover allows the status 500 of a missing line: the dial plan's
// next entry, trunk B, gets the INVITE and nothing reaches trunk A.
TEST_F(trunk_sipp, with_trunk_as_co_lines_busy_the_next_entry_takes_the_call_real_peer)
{
    const provider a = add_provider("a", {{"failover", "only_5xx"}});
    const provider b = add_provider("b");
    const int32_t line_account = add_account(domain_, "colines", "701");
    set_row(tables::colines, type_row(line_account), {{"trunk", std::to_string(a.trunk)}, {"type", "i"}});
    dial_plan_of({{{"trunk", std::to_string(a.trunk)}}, {{"trunk", std::to_string(b.trunk)}}});
    start();
    ASSERT_FALSE(HasFatalFailure());
    const quiet_port trunk_a(a.port);
    ASSERT_TRUE(trunk_a.bound());

    const std::string invite = call("486", {b})[0];
    ASSERT_FALSE(invite.empty()) << traces();
    EXPECT_EQ(invite.substr(0, invite.find("\r\n")),
              "INVITE sip:4155550100@127.0.0.1:" + std::to_string(b.port) + ";user=phone SIP/2.0") << invite;
    EXPECT_FALSE(trunk_a.heard());
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: trunk B got its INVITE, tshark's decoding not checked";
    expect_clean_invites(4);
}

// A domain at its maximum of trunk calls sends no INVITE out: the caller
// gets 403.
TEST_F(trunk_sipp, at_the_domains_maximum_of_trunk_calls_no_invite_leaves_real_peer)
{
    const provider a = add_provider("a");
    set_row(tables::domains, domain_, {{"max_trunk_calls", "0"}});
    dial_plan_of({{{"trunk", std::to_string(a.trunk)}}});
    start();
    ASSERT_FALSE(HasFatalFailure());
    const quiet_port trunk_a(a.port);
    ASSERT_TRUE(trunk_a.bound());

    call("403", {});
    EXPECT_FALSE(trunk_a.heard());
    EXPECT_NE(log_text().find("rejecting additional outbound call because of maximum 0"), std::string::npos)
        << traces();
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: the caller got its 403, tshark's decoding not checked";
    expect_clean_invites(2);
}

// Trunk A's outbound proxy is kamailio on loopback (";lr"): the provider
// gets the INVITE through it, with kamailio's Via on top and its
// Record-Route.
TEST_F(trunk_sipp, trunk_as_outbound_proxy_relays_the_invite_real_peer)
{
    const int proxy_port = free_port(SOCK_DGRAM);
    const std::string proxy = "127.0.0.1:" + std::to_string(proxy_port);
    const provider a = add_provider("a", {{"outbound_proxy", proxy + ";lr"}});
    dial_plan_of({{{"trunk", std::to_string(a.trunk)}}});
    peer::process kamailio("exec kamailio -DD -E -f " + peers + "kamailio-proxy.cfg -l udp:" + proxy + " -Y " +
                           root() + " -P " + root() + "/proxy.pid -m 32 -M 4");
    ASSERT_TRUE(net_test::wait_udp_bound(proxy_port)) << kamailio.output();
    start();
    ASSERT_FALSE(HasFatalFailure());

    const std::string invite =
        call("486", {a}, " or udp port " + std::to_string(proxy_port))[0];
    ASSERT_FALSE(invite.empty()) << traces() << "\n---\n" << kamailio.output();
    EXPECT_EQ(header_of(invite, "Via").rfind("SIP/2.0/UDP " + proxy + ";branch=", 0), 0u) << invite;
    EXPECT_NE(invite.find("\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sip_udp_)), std::string::npos)
        << invite;
    EXPECT_NE(header_of(invite, "Record-Route").find("<sip:" + proxy + ";lr"), std::string::npos) << invite;
    EXPECT_EQ(invite.substr(0, invite.find("\r\n")),
              "INVITE sip:4155550100@127.0.0.1:" + std::to_string(a.port) + ";user=phone SIP/2.0") << invite;
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: the provider got its INVITE, tshark's decoding not checked";
    expect_clean_invites(6);
}

// Two trunks of type "register" at kamailio's registrar (digest with
// password "secret"): the one with a wrong password never gets status 200,
// and the dial plan passes it over to the next entry, the registered trunk.
// Its INVITE goes where it registered, and the registrar relays it to the
// provider.
TEST_F(trunk_sipp, a_registering_trunk_is_used_once_registered_and_passed_over_when_not_real_peer)
{
    const int registrar_port = free_port(SOCK_DGRAM);
    const std::string registrar = "127.0.0.1:" + std::to_string(registrar_port);
    provider wrong = add_provider("wrong", {{"type", "register"}, {"reg_registrar", registrar},
                                            {"reg_account", "u-wrong"}, {"reg_user", "u-wrong"}});
    provider right = add_provider("right", {{"type", "register"}, {"reg_registrar", registrar},
                                            {"reg_account", "u-right"}, {"reg_user", "u-right"},
                                            {"reg_pass", "secret"}});
    right.user = "u-right";
    right.pass = "secret";
    // Each entry names its provider's address in the request URI.
    auto entry = [](const provider& p) {
        return std::map<std::string, std::string>{{"trunk", std::to_string(p.trunk)},
                                                  {"replacement", "sip:\\1@127.0.0.1:" + std::to_string(p.port)}};
    };
    dial_plan_of({entry(wrong), entry(right)});
    peer::process kamailio("exec kamailio -DD -E -f " + peers + "kamailio-registrar.cfg -l udp:" + registrar +
                           " -Y " + root() + " -P " + root() + "/registrar.pid -m 32 -M 4");
    ASSERT_TRUE(net_test::wait_udp_bound(registrar_port)) << kamailio.output();
    start();
    ASSERT_FALSE(HasFatalFailure());
    const std::string registered = "Trunk status right (" + std::to_string(right.trunk) + ") changed to \"200";
    for (int i = 0; i < 300 && log_text().find(registered) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(log_text().find(registered), std::string::npos) << log_text() << "\n---\n" << kamailio.output();
    const quiet_port trunk_wrong(wrong.port);
    ASSERT_TRUE(trunk_wrong.bound());

    const std::string invite =
        call("486", {right}, " or udp port " + std::to_string(registrar_port))[0];
    ASSERT_FALSE(invite.empty()) << traces();
    EXPECT_EQ(invite.substr(0, invite.find("\r\n")),
              "INVITE sip:4155550100@127.0.0.1:" + std::to_string(right.port) + " SIP/2.0") << invite;
    EXPECT_EQ(header_of(invite, "Via").rfind("SIP/2.0/UDP " + registrar + ";branch=", 0), 0u) << invite;
    EXPECT_FALSE(trunk_wrong.heard());
    EXPECT_NE(log_text().find("The registration type trunk wrong is not registered. Skipping it..."),
              std::string::npos);
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: the provider got its INVITE, tshark's decoding not checked";
    expect_clean_invites(4);
}

// A call that the domain's call limit refuses gets 503 "Service
// Unavailable".
TEST_F(trunk_sipp, a_call_over_the_domains_call_limit_gets_503_real_peer)
{
    set_row(tables::domains, domain_, {{"max_calls", "0"}});
    start();
    ASSERT_FALSE(HasFatalFailure());

    call("503", {});
    EXPECT_NE(db_test::read_file(root() + "/caller.log").find("SIP/2.0 503 Service Unavailable"), std::string::npos)
        << traces();
    EXPECT_NE(log_text().find("Reject call because of too many calls in domain"), std::string::npos);
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: the caller got its 503, tshark's decoding not checked";
    expect_clean_invites(2);
}

// Trunk A answers 503: with failover "only_5xx" trunk B, the next entry,
// gets the INVITE, and its busy answer ends the caller's call.
TEST_F(trunk_sipp, a_503_of_trunk_a_fails_over_to_trunk_b_real_peer)
{
    provider a = add_provider("a", {{"failover", "only_5xx"}});
    a.final = "503 Provider A Overloaded";
    const provider b = add_provider("b");
    dial_plan_of({{{"trunk", std::to_string(a.trunk)}}, {{"trunk", std::to_string(b.trunk)}}});
    start();
    ASSERT_FALSE(HasFatalFailure());

    const std::vector<std::string> invites = call("486", {a, b});
    ASSERT_FALSE(invites[0].empty()) << traces();
    ASSERT_FALSE(invites[1].empty()) << traces();
    EXPECT_EQ(invites[1].substr(0, invites[1].find("\r\n")),
              "INVITE sip:4155550100@127.0.0.1:" + std::to_string(b.port) + ";user=phone SIP/2.0") << invites[1];
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: trunk B got its INVITE, tshark's decoding not checked";
    expect_clean_invites(6);
}

// Without failover the caller gets trunk A's 503 with its reason text.
TEST_F(trunk_sipp, without_failover_the_caller_gets_trunk_as_503_and_reason_real_peer)
{
    provider a = add_provider("a");
    a.final = "503 Provider A Overloaded";
    dial_plan_of({{{"trunk", std::to_string(a.trunk)}}});
    start();
    ASSERT_FALSE(HasFatalFailure());

    call("503", {a});
    EXPECT_NE(db_test::read_file(root() + "/caller.log").find("SIP/2.0 503 Provider A Overloaded"), std::string::npos)
        << traces();
    if (!captured_)
        GTEST_SKIP() << "no capture rights on lo: the caller got its 503, tshark's decoding not checked";
    expect_clean_invites(4);
}

} // namespace trunk_sipp_test_cpp

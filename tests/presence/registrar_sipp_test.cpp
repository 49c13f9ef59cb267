// Both halves of the registrar against sipp (Debian's sip-tester) over UDP
// on loopback: the SIP side with the SIP core's digest check, the control
// side with the tables of a data root, joined by the bus's own message
// readers. The test reads sipp's datagrams, hands them to the registrar's
// entry, carries each bus message to the other half, and writes every packet
// the server half sends back to sipp.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/notice_msgs.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "bus/tlv.h"
#include "callport/dialog.h"
#include "callport/neighbours.h"
#include "db/schema.h"
#include "presence/dialog_state.h"
#include "presence/feature_states.h"
#include "presence/live_contacts.h"
#include "presence/neighbours.h"
#include "presence/notice_msgs.h"
#include "presence/reg_in.h"
#include "presence/registration_msgs.h"
#include "presence/wire.h"
#include "sip/digest_auth.h"
#include "sip/packet_assembly.h"
#include "sip/send_fixture.h"
#include "support/seam_override.h"
#include "web/web_session.h"
#include "control_fixture.h"
#include "support/run_peer.h"
#include "sipp_answers.h"

namespace registrar_sipp_test_cpp {

using namespace pbx;
using sip_test::posted_message;
using presence_test::answers_once;
using presence_test::first_answer_per_cseq;
using presence_test::header_of;
using presence_test::register_auth_scenario;

namespace {

// The control half's data root, run inside the SIP side's fixture.
class control_half : public presence_test::control_fixture {
public:
    void TestBody() override {}
    using control_fixture::drain;
    void start() { SetUp(); }
    void stop() { TearDown(); }
    int32_t domain() const { return domain_; }
    int32_t account() const { return a12_; }
};

tlv_builder rebuilt(const posted_message& m)
{
    tlv_builder b;
    for (const auto& [tag, value] : m.fields)
        b.add(tag, shared_string(value.data(), int(value.size())));
    return b;
}

class registrar_sipp : public sip_test::send_fixture {
protected:
    control_half control_;
    test_support::seam_override<presence_services> saved_presence_{presence_neighbours};
    test_support::seam_override<message_bus_neighbours> saved_bus_{bus_neighbours};
    test_support::seam_override<callport_services> saved_callport_{callport_neighbours};
    test_support::seam_override<bus_handler_table> saved_handlers_{bus_handlers};
    int socket_ = -1;
    int port_ = 0;
    // Takes the phone's answers to our requests when set.
    std::function<void(const std::string&)> on_response;
    std::string dir_;

    void SetUp() override
    {
        send_fixture::SetUp();
        control_.start();
        wire_presence();
        // The phones come as 127.0.0.1: the default domain answers for it.
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(control_.domain()), false, false);
        tables::domain_alias.set(alias, "name", "localhost", false, false);
        clear_registrations();
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t n = sizeof a;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        char dir[] = "/tmp/pbx_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }

    void TearDown() override
    {
        if (socket_ >= 0)
            close(socket_);
        std::filesystem::remove_all(dir_);
        clear_registrations();
        control_.stop();
        send_fixture::TearDown();
    }

    // Carries the messages of both halves until neither has any; returns the
    // wire texts the server half sends.
    std::vector<std::string> carry()
    {
        std::vector<std::string> out;
        for (int round = 0; round < 8; ++round) {
            bool any = false;
            for (const posted_message& m : take_posted()) {
                any = true;
                const shared_string body = rebuilt(m).body();
                switch (m.type) {
                case 33: on_register_authorize(body); break;
                case 42: on_register_request(body); break;
                case 43: on_registration_update(body); break;
                case 57: {
                    shared_string method;
                    out.push_back(presence_test::str(assemble_sip_packet(
                        presence_test::ss(m.get(73)), sip_test::ap("127.0.0.1", port_), shared_string(), "udp",
                        method)));
                    break;
                }
                default: break;
                }
            }
            for (const auto& [type, body] : server_messages()) {
                any = true;
                if (type == 74)
                    soap_register_policy_set(body);
                else if (type == 44)
                    soap_register_response(body);
                else if (type == 69)
                    soap_set_password(body);
                else if (type == 52)
                    soap_send_notify(body);
            }
            if (!any)
                break;
        }
        return out;
    }

    // The messages the control half posted to the server half, taken off
    // its queue.
    static std::vector<std::pair<int, shared_string>> server_messages()
    {
        std::vector<std::pair<int, shared_string>> out;
        for (const shared_string& entry : bus_queue_entries(pbxsrv_queue)) {
            shared_string rest = entry;
            int type = 0;
            shared_string body;
            while (tlv_read(rest, type, body))
                out.emplace_back(type, body);
        }
        control_half::drain();
        return out;
    }

    // Serves sipp until it ends (at most 15 s); returns the packets sent.
    std::vector<std::string> serve(peer::process& sipp)
    {
        std::vector<std::string> sent;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until && !sipp.wait(0)) {
            pollfd p{socket_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buffer[65536];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0)
                continue;
            if (on_response && std::string_view(buffer, size_t(got)).rfind("SIP/2.0 ", 0) == 0) {
                // An answer of the phone to a request of ours: the test's
                // next step, whose packets go out as the requests' do.
                on_response(std::string(buffer, size_t(got)));
                for (const std::string& wire : carry()) {
                    sendto(socket_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
                    sent.push_back(wire);
                }
                continue;
            }
            sip_message r = sip_message::from_text(shared_string(buffer, int(got)));
            r.transport = 1;
            r.connection = "udp:1";
            r.source = sip_test::ap("127.0.0.1", ntohs(from.sin_port));
            take_register_request(r);
            for (const std::string& wire : carry()) {
                sendto(socket_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
                sent.push_back(wire);
            }
        }
        return sent;
    }

    std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string sipp(const std::string& scenario, const std::string& users, int calls = 1)
    {
        return "sipp 127.0.0.1:" + std::to_string(port_) + " -sf " + scenario + " -inf " + users + " -m " +
               std::to_string(calls) + " -l 1 -t u1 -i 127.0.0.1 -timeout 10s -timeout_error -nostdin";
    }

    std::string users(const std::string& line) { return file("users.csv", "SEQUENTIAL\n" + line + "\n"); }
};

std::string status_of(const std::string& packet) { return packet.substr(0, packet.find("\r\n")); }

// One request of a scenario; extra lines go before Max-Forwards.
std::string send(const std::string& method, int cseq, const std::string& contact, const std::string& extra,
                 const std::string& expires)
{
    return "  <send retrans=\"500\"><![CDATA[\n"
           "      " + method + " sip:[field0]@[remote_ip] SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: <sip:[field0]@[remote_ip]>;tag=[call_number]\n"
           "      To: <sip:[field0]@[remote_ip]>\n"
           "      Call-ID: [call_id]\n"
           "      CSeq: " + std::to_string(cseq) + " " + method + "\n"
           "      Contact: " + contact + "\n" + extra +
           "      Max-Forwards: 70\n"
           "      Expires: " + expires + "\n"
           "      Content-Length: 0\n\n"
           "  ]]></send>\n";
}

std::string scenario(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"e2e\">\n" + body + "</scenario>\n";
}

TEST_F(registrar_sipp, sipp_registers_an_extension_whose_saved_row_an_unregister_removes)
{
    ctrl_write_setting(setting_save_registration, "true");
    const std::string contact = "<sip:[field0]@[local_ip]:[local_port]>";
    const std::string unregister =
        scenario(send("REGISTER", 1, contact, "", "3600") + "  <recv response=\"401\" auth=\"true\"/>\n" +
                 send("REGISTER", 2, contact, "      [field1]\n", "3600") + "  <recv response=\"200\"/>\n" +
                 send("REGISTER", 3, contact, "", "0") + "  <recv response=\"200\"/>\n");
    // The shared scenario first: 401, then 200; the row is saved with "ad".
    {
        peer::process p(sipp(register_auth_scenario(),
                             users("12;[authentication username=12 password=pw12]")));
        const std::vector<std::string> sent = answers_once(serve(p));
        ASSERT_TRUE(p.wait(5000) && p.exited_cleanly()) << p.output();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(status_of(sent[0]), "SIP/2.0 401 Authentication Required");
        EXPECT_EQ(status_of(sent[1]), "SIP/2.0 200 Ok");
        // The SIP side spreads refreshes by up to two seconds around the grant.
        const std::string contact_value = header_of(sent[1], "Contact");
        const size_t at = contact_value.find("expires=");
        ASSERT_NE(at, std::string::npos) << sent[1];
        EXPECT_NEAR(std::stoi(contact_value.substr(at + 8)), 360, 2) << sent[1];
        const int32_t row = tables::registrations.first();
        ASSERT_NE(row, 0);
        EXPECT_EQ(presence_test::str(tables::registrations.get(row, "tuser")), std::to_string(control_.account()));
        EXPECT_NE(presence_test::str(tables::registrations.get(row, "ad")), "");
        EXPECT_TRUE(std::filesystem::exists("registrations/" + std::to_string(row) + ".xml"));
    }
    // Register and unregister in one dialog: the row and its file go.
    tables::registrations.clear();
    clear_registrations();
    peer::process p(sipp(file("unregister.xml", unregister), users("12;[authentication username=12 password=pw12]")));
    const std::vector<std::string> sent = answers_once(serve(p));
    ASSERT_TRUE(p.wait(5000) && p.exited_cleanly()) << p.output();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(status_of(sent[2]), "SIP/2.0 200 Ok");
    EXPECT_EQ(tables::registrations.size(), 0);
    EXPECT_TRUE(std::filesystem::is_empty("registrations") ||
                !std::filesystem::exists("registrations/1.xml"));
}

// A phone that registers two contacts in one REGISTER: one challenge, one
// 200 that lists both, a row of the control half for each, and the call
// routing finds the binding of each row of the account.
TEST_F(registrar_sipp, sipp_registers_two_contacts_in_one_request_and_calls_find_both)
{
    const std::string contacts = "<sip:[field0]-a@[local_ip]:[local_port]>\n"
                                 "      Contact: <sip:[field0]-b@[local_ip]:[local_port]>";
    const std::string two =
        scenario(send("REGISTER", 1, contacts, "", "3600") + "  <recv response=\"401\" auth=\"true\"/>\n" +
                 send("REGISTER", 2, contacts, "      [field1]\n", "3600") + "  <recv response=\"200\"/>\n");
    peer::process p(sipp(file("two.xml", two), users("12;[authentication username=12 password=pw12]")));
    const std::vector<std::string> sent = answers_once(serve(p));
    ASSERT_TRUE(p.wait(5000) && p.exited_cleanly()) << p.output();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(status_of(sent[0]), "SIP/2.0 401 Authentication Required");
    EXPECT_EQ(status_of(sent[1]), "SIP/2.0 200 Ok");
    std::vector<std::string> listed;
    for (size_t at = sent[1].find("\r\nContact: "); at != std::string::npos;
         at = sent[1].find("\r\nContact: ", at + 2))
        listed.push_back(sent[1].substr(at + 11, sent[1].find("\r\n", at + 2) - at - 11));
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed.size(), 2u) << sent[1];
    EXPECT_EQ(listed[0].rfind("<sip:12-a@127.0.0.1:", 0), 0u) << listed[0];
    EXPECT_EQ(listed[1].rfind("<sip:12-b@127.0.0.1:", 0), 0u) << listed[1];
    EXPECT_NE(listed[0].find(";expires="), std::string::npos) << listed[0];

    EXPECT_EQ(tables::registrations.size(), 2);
    account_contacts found;
    get_account_contacts(found, control_.account());
    std::vector<std::string> routed;
    for (resultset::iterator it = found.registrations.begin(); *it >= 0; it.next()) {
        registration_view view;
        const shared_string call_id = tables::registrations.get(*it, "callid");
        ASSERT_TRUE(callport_neighbours.find_registration(call_id, view)) << presence_test::str(call_id);
        EXPECT_EQ(view.transport, 1);
        routed.push_back(presence_test::str(tables::registrations.get(*it, "contact")));
    }
    account_contacts_release(found);
    std::sort(routed.begin(), routed.end());
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].rfind("<sip:12-a@", 0), 0u) << routed[0];
    EXPECT_EQ(routed[1].rfind("<sip:12-b@", 0), 0u) << routed[1];
}

TEST_F(registrar_sipp, sipp_with_an_unknown_user_gets_the_wrong_password_answers)
{
    auto run = [&](const std::string& line) {
        clear_registrations();
        peer::process p(sipp(register_auth_scenario(), users(line)));
        return first_answer_per_cseq(serve(p), line.substr(0, line.find(';')));
    };
    const std::vector<std::string> wrong = run("12;[authentication username=12 password=guess]");
    const std::vector<std::string> unknown = run("999;[authentication username=999 password=guess]");
    ASSERT_GE(wrong.size(), 2u);
    ASSERT_GE(unknown.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(status_of(wrong[i]), status_of(unknown[i]));
        EXPECT_EQ(header_of(wrong[i], "Warning"), header_of(unknown[i], "Warning"))
            << "wrong password:\n" << wrong[i] << "\nunknown user:\n" << unknown[i];
    }
    // The status line only: a random nonce or tag may well contain "404".
    for (const std::string& packet : unknown)
        EXPECT_EQ(status_of(packet).find("404"), std::string::npos) << packet;
    EXPECT_EQ(tables::registrations.size(), 0);
}

TEST_F(registrar_sipp, a_sixth_registration_is_refused_and_a_subscription_gets_its_lifetime)
{
    // Six phones of extension 12, each with a contact of its own.
    const std::string contact = "<sip:[field0]-[call_number]@[local_ip]:[local_port]>";
    const std::string six =
        scenario(send("REGISTER", 1, contact, "", "3600") + "  <recv response=\"401\" auth=\"true\"/>\n" +
                 send("REGISTER", 2, contact, "      [field1]\n", "3600") +
                 "  <recv response=\"200\" optional=\"true\" next=\"done\"/>\n"
                 "  <recv response=\"403\"/>\n  <label id=\"done\"/>\n");
    peer::process p(sipp(file("six.xml", six), users("12;[authentication username=12 password=pw12]"), 6));
    const std::vector<std::string> sent = answers_once(serve(p));
    p.wait(5000);
    int ok = 0;
    std::vector<std::string> refused;
    for (const std::string& packet : sent) {
        ok += status_of(packet) == "SIP/2.0 200 Ok";
        if (status_of(packet).rfind("SIP/2.0 403", 0) == 0)
            refused.push_back(status_of(packet));
    }
    EXPECT_EQ(ok, 5) << p.output();
    EXPECT_EQ(refused, std::vector<std::string>{"SIP/2.0 403 Too Many Registrations"}) << p.output();
    EXPECT_EQ(tables::registrations.size(), 5);

    // A message-summary subscription asking for 60 s is granted 150.
    const std::string subscribe =
        scenario(send("SUBSCRIBE", 1, "<sip:[field0]@[local_ip]:[local_port]>",
                      "      Event: message-summary\n      Accept: application/simple-message-summary\n", "60") +
                 "  <recv response=\"401\" auth=\"true\"/>\n" +
                 send("SUBSCRIBE", 2, "<sip:[field0]@[local_ip]:[local_port]>",
                      "      Event: message-summary\n      Accept: application/simple-message-summary\n"
                      "      [field1]\n",
                      "60") +
                 "  <recv response=\"200\"/>\n");
    clear_registrations();
    peer::process s(sipp(file("subscribe.xml", subscribe), users("12;[authentication username=12 password=pw12]")));
    const std::vector<std::string> answers = serve(s);
    ASSERT_TRUE(s.wait(5000) && s.exited_cleanly()) << s.output();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(status_of(answers[1]), "SIP/2.0 200 Ok");
    EXPECT_NEAR(std::stoi("0" + header_of(answers[1], "Expires")), 150, 2) << answers[1];
    EXPECT_EQ(tables::registrations.count("event", "message-summary"), 1);
}

// A phone subscribes to the dialog state of its extension: the first
// NOTIFY comes with the acceptance, then one per change of the extension's
// calls. Every body parses with python3's xml.etree as an RFC 4235 document
// with rising versions. The mailbox's NOTIFY sender is stood in for by the
// bus message 52 it posts.
TEST_F(registrar_sipp, sipp_watches_the_dialog_state_of_an_extension)
{
    accounts_neighbours.notify_account = [](int32_t, int32_t row, const shared_string& event,
                                            const shared_string& type, const shared_string& body) {
        post_send_notify(tables::registrations.get(row, "callid"), event, type, body);
    };
    const std::string contact = "<sip:[field0]@[local_ip]:[local_port]>";
    const std::string headers = "      Event: dialog\n      Accept: application/dialog-info+xml\n";
    std::string body = send("SUBSCRIBE", 1, contact, headers, "600") + "  <recv response=\"401\" auth=\"true\"/>\n" +
                       send("SUBSCRIBE", 2, contact, headers + "      [field1]\n", "600") +
                       "  <recv response=\"200\"/>\n";
    for (int i = 0; i < 3; ++i)
        body += "  <recv request=\"NOTIFY\"/>\n"
                "  <send><![CDATA[\n"
                "      SIP/2.0 200 OK\n"
                "      [last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
                "      [last_CSeq:]\n      Content-Length: 0\n\n"
                "  ]]></send>\n";
    // The extension's calls change with each answer to a NOTIFY: a call
    // rings, then it ends.
    int answers = 0;
    int32_t leg = 0;
    on_response = [&](const std::string&) {
        const int32_t account = control_.account();
        if (++answers == 1) {
            const int32_t call = tables::cobjs.create(false);
            tables::cobjs.set(call, "type", "attendant", false, false);
            tables::cobjs.set(call, "is", "ringing", false, false);
            tables::cobjs.set(call, "from", "\"Bob\" <sip:40@example.com>;tag=b1", false, false);
            tables::cobjs.set(call, "to", "<sip:12@example.com>", false, false);
            leg = tables::legs.create(false);
            tables::legs.set(leg, "ref", shared_string(call), false, false);
            tables::legs.set(leg, "ext", shared_string(account), false, false);
            tables::legs.set(leg, "state", "alerting", false, false);
            tables::legs.set(leg, "cid", "ring-1@pbx", false, false);
            tables::cobjs.set(call, "leg", shared_string(leg), false, false);
        } else if (answers == 2) {
            tables::legs.set(leg, "state", "terminated", false, false);
        } else {
            return;
        }
        calculate_dialog_state(account);
    };
    tables::domains.set(control_.domain(), "code_pickup", "*87", false, false);
    clear_dialog_states();
    peer::process p(sipp(file("dialog.xml", scenario(body)), users("12;[authentication username=12 password=pw12]")));
    const std::vector<std::string> sent = answers_once(serve(p));
    ASSERT_TRUE(p.wait(5000) && p.exited_cleanly()) << p.output();
    std::vector<std::string> bodies;
    for (const std::string& packet : sent)
        if (packet.rfind("NOTIFY ", 0) == 0) {
            EXPECT_EQ(header_of(packet, "Event"), "dialog");
            EXPECT_EQ(header_of(packet, "Content-Type"), "application/dialog-info+xml");
            bodies.push_back(packet.substr(packet.find("\r\n\r\n") + 4));
        }
    ASSERT_EQ(bodies.size(), 3u);

    // python3 reads each document: version, then per dialog its id, state,
    // and whether local and remote identities and the remote target stand.
    std::string args;
    for (size_t i = 0; i < bodies.size(); ++i)
        args += " " + file("notify" + std::to_string(i) + ".xml", bodies[i]);
    const std::string check =
        "import sys, xml.etree.ElementTree as E\n"
        "ns = '{urn:ietf:params:xml:ns:dialog-info}'\n"
        "for path in sys.argv[1:]:\n"
        "    root = E.parse(path).getroot()\n"
        "    assert root.tag == ns + 'dialog-info' and root.get('state') == 'full', root.tag\n"
        "    out = [root.get('version')]\n"
        "    for d in root.findall(ns + 'dialog'):\n"
        "        r = d.find(ns + 'remote')\n"
        "        out.append('%s:%s:%s:%s' % (d.get('id') is not None, d.find(ns + 'state').text,\n"
        "            r.find(ns + 'identity').text, r.find(ns + 'target').get('uri') if r.find(ns + 'target') is not None\n"
        "            else '-'))\n"
        "    print(' '.join(out))\n";
    const peer::result r = peer::run("python3 -" + args + " 2>&1", check);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out, "1\n2 True:early:sip:40@example.com:sip:*8712@example.com\n"
                        "3 True:terminated:sip:40@example.com:-\n");
}

TEST_F(registrar_sipp, sipp_lights_a_dnd_key_while_do_not_disturb_is_on)
{
    accounts_neighbours.notify_account = [](int32_t, int32_t row, const shared_string& event,
                                            const shared_string& type, const shared_string& body) {
        post_send_notify(tables::registrations.get(row, "callid"), event, type, body);
    };
    tables::domains.set(control_.domain(), "code_dndt", "*78", false, false);
    // The key's SUBSCRIBE goes to the code followed by the extension.
    const auto key_subscribe = [](int cseq, const std::string& auth) {
        return "  <send retrans=\"500\"><![CDATA[\n"
               "      SUBSCRIBE sip:*78[field0]@[remote_ip] SIP/2.0\n"
               "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "      From: <sip:[field0]@[remote_ip]>;tag=[call_number]\n"
               "      To: <sip:*78[field0]@[remote_ip]>\n"
               "      Call-ID: [call_id]\n"
               "      CSeq: " + std::to_string(cseq) + " SUBSCRIBE\n"
               "      Contact: <sip:[field0]@[local_ip]:[local_port]>\n"
               "      Event: dialog\n      Accept: application/dialog-info+xml\n" + auth +
               "      Max-Forwards: 70\n      Expires: 600\n      Content-Length: 0\n\n"
               "  ]]></send>\n";
    };
    std::string body = key_subscribe(1, "") + "  <recv response=\"401\" auth=\"true\"/>\n" +
                       key_subscribe(2, "      [field1]\n") + "  <recv response=\"200\"/>\n";
    for (int i = 0; i < 3; ++i)
        body += "  <recv request=\"NOTIFY\"/>\n"
                "  <send><![CDATA[\n"
                "      SIP/2.0 200 OK\n"
                "      [last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n"
                "      [last_CSeq:]\n      Content-Length: 0\n\n"
                "  ]]></send>\n";
    // Do-not-disturb goes on with the first answer, off with the second.
    int answers = 0;
    on_response = [&](const std::string&) {
        ++answers;
        if (answers <= 2)
            set_user_feature_state(control_.account(), shared_string("*78"), answers == 1);
    };
    clear_feature_states();
    tables::extensions.set(tables::users.get(control_.account(), "id").to_int(), "dnd", "false", false, false);
    peer::process p(sipp(file("dnd_key.xml", scenario(body)), users("12;[authentication username=12 password=pw12]")));
    const std::vector<std::string> sent = answers_once(serve(p));
    ASSERT_TRUE(p.wait(5000) && p.exited_cleanly()) << p.output();
    std::vector<std::string> bodies;
    for (const std::string& packet : sent)
        if (packet.rfind("NOTIFY ", 0) == 0)
            bodies.push_back(packet.substr(packet.find("\r\n\r\n") + 4));
    ASSERT_EQ(bodies.size(), 3u);

    // python3 reads each document: version, then per dialog its id, state
    // and the local identity.
    std::string args;
    for (size_t i = 0; i < bodies.size(); ++i)
        args += " " + file("key" + std::to_string(i) + ".xml", bodies[i]);
    const std::string check =
        "import sys, xml.etree.ElementTree as E\n"
        "ns = '{urn:ietf:params:xml:ns:dialog-info}'\n"
        "for path in sys.argv[1:]:\n"
        "    root = E.parse(path).getroot()\n"
        "    out = [root.get('version')]\n"
        "    for d in root.findall(ns + 'dialog'):\n"
        "        out.append('%s:%s:%s' % (d.get('id'), d.find(ns + 'state').text,\n"
        "            d.find(ns + 'local').find(ns + 'identity').text))\n"
        "    print(' '.join(out))\n";
    const peer::result r = peer::run("python3 -" + args + " 2>&1", check);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out, "1\n2 1:confirmed:sip:12@example.com\n3\n");
}

TEST_F(registrar_sipp, sipp_sets_do_not_disturb_with_a_feature_request)
{
    static std::vector<std::string> feature_events;
    feature_events.clear();
    // The CSTA feature event is the feature NOTIFY of the subscription.
    accounts_neighbours.csta_feature_event = [](int32_t account, bool dnd, bool, bool, bool, int32_t row) {
        feature_events.push_back(std::to_string(account) + (dnd ? " dnd " : " - ") + std::to_string(row));
    };
    accounts_neighbours.session_variable = [](const web_session& s, const shared_string& name) {
        return s.get(name);
    };
    const std::string request =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<SetDoNotDisturb xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
        "<device>12</device><doNotDisturbOn>TRUE</doNotDisturbOn></SetDoNotDisturb>";
    const auto feature_subscribe = [&](int cseq, const std::string& auth) {
        return "  <send retrans=\"500\"><![CDATA[\n"
               "      SUBSCRIBE sip:[field0]@[remote_ip] SIP/2.0\n"
               "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "      From: <sip:[field0]@[remote_ip]>;tag=[call_number]\n"
               "      To: <sip:[field0]@[remote_ip]>\n"
               "      Call-ID: [call_id]\n"
               "      CSeq: " + std::to_string(cseq) + " SUBSCRIBE\n"
               "      Contact: <sip:[field0]@[local_ip]:[local_port]>\n"
               "      Event: as-feature-event\n" + auth +
               "      Content-Type: application/x-as-feature-event+xml\n"
               "      Max-Forwards: 70\n      Expires: 600\n      Content-Length: [len]\n\n" + request + "\n"
               "  ]]></send>\n";
    };
    const std::string body = feature_subscribe(1, "") + "  <recv response=\"401\" auth=\"true\"/>\n" +
                             feature_subscribe(2, "      [field1]\n") + "  <recv response=\"200\"/>\n";
    const int32_t account = control_.account();
    tables::extensions.set(tables::users.get(account, "id").to_int(), "dnd", "false", false, false);
    peer::process p(sipp(file("feature.xml", scenario(body)), users("12;[authentication username=12 password=pw12]")));
    serve(p);
    ASSERT_TRUE(p.wait(5000) && p.exited_cleanly()) << p.output();

    EXPECT_EQ(accounts_test::str(get_account_setting(account, shared_string("dnd"))), "true");
    const resultset audit = tables::extlog.list("u", shared_string(account));
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(accounts_test::str(tables::extlog.get(*audit.begin(), "m")), "DND set to true set from phone");
    EXPECT_NE(accounts_test::str(tables::extlog.get(*audit.begin(), "a")).find("127.0.0.1"), std::string::npos);
    // The setting's own feature event, then the new subscription's.
    ASSERT_EQ(feature_events.size(), 2u);
    EXPECT_EQ(feature_events[0], std::to_string(account) + " dnd 0");
    EXPECT_EQ(feature_events[1].rfind(std::to_string(account) + " dnd ", 0), 0u);
}

} // namespace

} // namespace registrar_sipp_test_cpp

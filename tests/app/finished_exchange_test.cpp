// The finished exchange end to end: telmond of this build starts on a data
// directory that holds only where it listens, and is set up the way an
// administrator sets it up, through the REST API with the main
// administrator's credentials (curl): the domain "localhost", the
// extensions 40 to 49, a hunt group, an agent group with two agents, an
// auto attendant whose menu leads to an IVR node, a conference room, a park
// orbit, a paging group and a trunk that registers at a provider (Debian's
// kamailio on loopback). One exchange serves every case of the suite; the
// callers, phones and the mail relay are real peers: sipp, baresip, sox,
// python3-aiosmtpd.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/apps_sipp.h"
#include "crypto/hash.h"
#include "mail/smtp_relay.h"
#include "rest/web_answers.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/rtp_pcap.h"
#include "support/run_peer.h"

namespace finished_exchange_test_cpp {

using exchange::read_file;
using rest_test::python_json;

// The accounts of the set-up.
const char* const hunt_group = "710";     // rings 41 and 42 together
const char* const agent_group = "720";    // agents 43 and 44
const char* const room = "730";           // a conference room without PINs
const char* const orbit = "740";          // a park orbit
const char* const paging_group = "750";   // pages 45 and 46
const char* const attendant = "800";      // key 1: the IVR node
const char* const ivr_node = "801";       // key 2: the hunt group
// The trunk's account at the provider, whom outside callers dial.
const char* const trunk_account = "trunk1";

using exchange_calls::band_level;

// The first message of sipp's message trace that begins with start, up to
// its blank line; empty when there is none.
std::string first_block(const std::string& trace, const std::string& start)
{
    const size_t at = trace.find(start);
    return at == std::string::npos ? std::string() : trace.substr(at, trace.find("\n\n", at) - at);
}

class finished_exchange : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string name = "/tmp/finished_exchange_XXXXXX";
        if (!mkdtemp(name.data()))
            return;
        dir_ = name;
        relay_ = std::make_unique<mail_test::relay>("--count 1 --idle 600");
        provider_port_ = net_test::free_port(SOCK_DGRAM);
        provider_ = std::make_unique<peer::process>(
            "exec kamailio -DD -E -f " PBX_SOURCE_DIR "/tests/call/peers/kamailio-registrar.cfg -l udp:127.0.0.1:" +
            std::to_string(provider_port_) + " -Y " + dir_ + " -P " + dir_ + "/provider.pid -m 32 -M 4");
        for (int i = 0; i < 200 && net_test::port_is_free(provider_port_, SOCK_DGRAM); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Every phone and caller meets a challenge first: far more than the
        // default number of attempts from one address.
        data_ = exchange::make_bare_data(dir_, {{"blacklist_attempts", "1000"}});
        if (data_.root.empty())
            return;
        pbx_ = std::make_unique<exchange::running>(data_);
        if (!pbx_->wait_listening()) {
            setup_failure_ = "telmond did not listen:\n" + pbx_->output();
            return;
        }
        admin_ = rest_test::initial_admin(pbx_->output());
        if (admin_.empty()) {
            setup_failure_ = "no initial admin password:\n" + pbx_->output();
            return;
        }
        setup_failure_ = set_up();
    }

    static void TearDownTestSuite()
    {
        if (pbx_)
            EXPECT_EQ(pbx_->stop(), 0) << "telmond did not end well:\n" << pbx_->output();
        pbx_.reset();
        provider_.reset();
        relay_.reset();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }

    void SetUp() override
    {
        ASSERT_FALSE(dir_.empty()) << "no directory for the exchange";
        ASSERT_TRUE(pbx_) << "the exchange did not start";
        ASSERT_EQ(setup_failure_, "") << read_file(data_.root + "/telmond.log");
    }

    // An answer of the REST API: its status line and body.
    struct answer {
        std::string status, body;
    };

    // curl with the credentials' arguments: the method on the path, with
    // the JSON body unless it is a GET.
    static answer curl(const std::string& credentials, const std::string& method, const std::string& path,
                       const std::string& json = "")
    {
        const std::string arguments =
            credentials +
            (method == "GET" ? std::string() : " -X " + method + " -H 'Content-Type: application/json' --data-binary @-");
        const peer::result r = peer::run("curl -s -i --max-time 20 " + arguments + " 'http://127.0.0.1:" +
                                             std::to_string(data_.http) + path + "'",
                                         json);
        return {rest_test::status_line(r.out), rest_test::body_of(r.out)};
    }
    // The same as the main administrator.
    static answer rest(const std::string& method, const std::string& path, const std::string& json = "")
    {
        return curl("-u '" + admin_ + "'", method, path, json);
    }
    // The cookie argument of a web session of the extension, logged in with
    // the web password the set-up gave it; empty when the login failed.
    static std::string session_of(const std::string& number)
    {
        const pbx::shared_string digest = pbx::md5_hex(exchange::detail::text(web_passwords_[number]));
        const answer login = curl("", "POST", "/rest/system/session",
                                  "{\"name\":\"auth\",\"value\":\"" + number + "@localhost " +
                                      std::string(digest.data(), size_t(digest.length())) + "\"}");
        const std::string id = python_json(login.body, "print(d, end=\"\")");
        return id.size() == 20 ? "-b 'session=" + id + "'" : std::string();
    }

    // The exchange's set-up through REST; the empty text when every answer
    // was the expected one, else what went wrong.
    static std::string set_up()
    {
        std::string failures;
        auto expect = [&failures](const answer& got, const std::string& wanted, const std::string& what) {
            if (got.status != "HTTP/1.1 200 Ok" || got.body != wanted)
                failures += what + ": " + got.status + " " + got.body + "\n";
        };
        expect(rest("POST", "/rest/system/domains", "[\"localhost\"]"), "\"ok\"", "the domain");
        for (int n = 40; n <= 49; ++n) {
            const std::string number = std::to_string(n);
            data_.passwords[number] = exchange::random_password() + "-7Qz";
            web_passwords_[number] = exchange::random_password() + "-8Wx";
            expect(rest("POST", "/rest/domain/localhost/addacc",
                        "{\"type\":\"extensions\",\"account_ext\":\"" + number + "\",\"password\":\"" +
                            data_.passwords[number] + "\",\"web_pass\":\"" + web_passwords_[number] +
                            "\",\"first_name\":\"Ext " + number + "\"}"),
                   "{}", "extension " + number);
        }
        // Each group account and its settings, as the account pages write
        // them.
        const std::pair<const char*, std::pair<const char*, std::string>> groups[] = {
            {hunt_group, {"hunts", "{\"st1_ext\":\"41 42\",\"st1_dur\":\"20\"}"}},
            // One agent rung per call, and the next stage (a further agent
            // for a call still ringing) only after 5 s.
            {agent_group, {"acds", "{\"all_agents\":\"43 44\",\"speed_limit\":\"1\",\"delay\":\"5\"}"}},
            {ivr_node, {"ivrnodes", "{\"match\":\"/2/" + std::string(hunt_group) + "/\"}"}},
            {attendant, {"attendants", "{\"input_1\":\"1\",\"code_1\":\"" + std::string(ivr_node) + "\"}"}},
            {room, {"conferences", "{\"name\":\"Room\",\"intro\":\"none\"}"}},
            {orbit, {"orbits", "{\"name\":\"Orbit\"}"}},
            {paging_group, {"hoots", "{\"ext\":\"45 46\",\"perm\":\"*\"}"}},
        };
        for (const auto& [number, kind] : groups) {
            expect(rest("POST", "/rest/domain/localhost/addacc",
                        "{\"type\":\"" + std::string(kind.first) + "\",\"account\":\"" + number + "\"}"),
                   "{}", std::string(kind.first) + " " + number);
            expect(rest("POST", "/rest/domain/localhost/user_settings/" + std::string(number), kind.second), "{}",
                   std::string("settings of ") + number);
        }
        // The trunk registers at the provider; every call it brings goes to
        // the auto attendant.
        const answer trunk = rest("POST", "/rest/domain/localhost/domain_trunks",
                                  "{\"name\":\"provider\",\"type\":\"register\",\"reg_registrar\":\"127.0.0.1:" +
                                      std::to_string(provider_port_) + "\",\"reg_account\":\"" + trunk_account +
                                      "\",\"reg_user\":\"" + trunk_account +
                                      "\",\"reg_pass\":\"secret\",\"dial_extension\":\"" + attendant + "\"}");
        if (trunk.body.empty() || trunk.body == "0")
            failures += "the trunk: " + trunk.status + " " + trunk.body + "\n";
        trunk_ = trunk.body;
        // Voicemail: 40's mailbox answers after 3 s of ringing and mails
        // each message with its WAV; the domain sends mail through the relay
        // with its own sender address, and offers no call-back in place of
        // the mailbox.
        expect(rest("POST", "/rest/domain/localhost/settings",
                    "{\"camp_enabled\":\"false\",\"email_smtp\":\"" + relay_->server() +
                        "\",\"email_from\":\"Exchange <pbx@example.com>\"}"),
               "{}", "the domain's settings");
        expect(rest("POST", "/rest/domain/localhost/user_settings/40",
                    "{\"mb_timeout\":\"3\",\"email_address\":\"forty@example.com\",\"email_vmail\":\"attach\","
                    "\"name_use\":\"false\"}"),
               "{}", "the mailbox of 40");
        if (failures.empty() && !trunk_registered())
            failures += "the trunk did not register at the provider:\n" + provider_->output();
        return failures;
    }

    // Waits (at most 20 s) until the trunk list shows the trunk registered.
    static bool trunk_registered()
    {
        for (int i = 0; i < 100; ++i) {
            const answer list = rest("GET", "/rest/domain/localhost/domain_trunks");
            if (python_json(list.body, "print([t[\"status1\"] for t in d if t[\"id\"]==\"" + trunk_ + "\"], end=\"\")") ==
                "['200 OK']")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // What the set-up made, as the REST API lists it: the accounts with
    // their kinds, every group's settings, the trunk (without its state)
    // and the dial plans.
    static std::string listed_set_up()
    {
        std::string out = python_json(rest("GET", "/rest/domain/localhost/users").body,
                                      "print(sorted((o[\"name\"], o[\"usertype\"], o[\"displayname\"]) for o in d))");
        // Each account's settings but those the exchange keeps up itself.
        for (const char* number : {hunt_group, agent_group, room, orbit, paging_group, attendant, ivr_node, "40"})
            out += number + std::string(": ") +
                   python_json(rest("GET", "/rest/domain/localhost/user_settings/" + std::string(number)).body,
                               "print(sorted((k, v) for k, v in d.items() if v and k not in (\"epid\", "
                               "\"dialog_state\", \"dialog_version\", \"lastcall\", \"sip_hist\", \"web_hist\", "
                               "\"bob\")))");
        out += python_json(rest("GET", "/rest/domain/localhost/domain_trunks").body,
                           "print([(t[\"name\"], t[\"type\"], t[\"account\"], t[\"registrar\"]) for t in d])");
        out += python_json(rest("GET", "/rest/domain/localhost/edit_trunk/" + trunk_).body,
                           "print(d[\"reg_user\"], d[\"dial_extension\"])");
        out += python_json(rest("GET", "/rest/domain/localhost/dialplans").body,
                           "print([(p[\"name\"], p[\"inuse\"]) for p in d])");
        return out;
    }

    // The next file name of the test's directory for a peer's messages.
    static std::string trace(const std::string& name)
    {
        return dir_ + "/" + name + "-" + std::to_string(++traces_) + ".txt";
    }

    // sipp against the exchange from the port (apps_sipp::command).
    static std::string sipp(const std::string& options, int port, const std::string& messages,
                            const std::string& timeout, const std::string& folder = "")
    {
        return apps_sipp::command(dir_, data_, options, port, messages, timeout, folder);
    }
    static std::string users(const std::string& number)
    {
        return apps_sipp::users_file(dir_, data_, "users-" + number + ".csv", number);
    }
    static bool register_phone(const std::string& number, int port)
    {
        return apps_sipp::register_phone(dir_, data_, number, port);
    }

    static std::string log() { return read_file(data_.root + "/telmond.log"); }
    // The lines of the exchange's log that hold one of the words.
    static std::string log_lines(const std::vector<std::string>& words)
    {
        std::istringstream in(log());
        std::string out;
        for (std::string line; std::getline(in, line);)
            for (const std::string& word : words)
                if (line.find(word) != std::string::npos) {
                    out += line + "\n";
                    break;
                }
        return out;
    }

    static std::string dir_;
    static exchange::data data_;
    static std::unique_ptr<exchange::running> pbx_;
    static std::unique_ptr<peer::process> provider_;
    static std::unique_ptr<mail_test::relay> relay_;
    static int provider_port_;
    static std::string admin_, trunk_, setup_failure_;
    static std::map<std::string, std::string> web_passwords_;
    static int traces_;
};

std::string finished_exchange::dir_;
exchange::data finished_exchange::data_;
std::unique_ptr<exchange::running> finished_exchange::pbx_;
std::unique_ptr<peer::process> finished_exchange::provider_;
std::unique_ptr<mail_test::relay> finished_exchange::relay_;
int finished_exchange::provider_port_ = 0;
std::string finished_exchange::admin_, finished_exchange::trunk_, finished_exchange::setup_failure_;
std::map<std::string, std::string> finished_exchange::web_passwords_;
int finished_exchange::traces_ = 0;

// Everything the set-up made is listed alike before and after a restart on
// the same data; the trunk registers again and an extension registers with
// the password the set-up gave it.
TEST_F(finished_exchange, the_set_up_made_through_rest_survives_a_restart)
{
    const std::string before = listed_set_up();
    for (const char* made : {"('40', 'extensions', 'Ext 40')", "('49', 'extensions', 'Ext 49')", "'hunts'", "'acds'",
                             "'attendants'", "'ivrnodes'", "'conferences'", "'orbits'", "'hoots'",
                             "('st1_ext', '41 42')", "('all_agents', '43 44')", "('code_1', '801')",
                             "('match', '/2/710/')", "('ext', '45 46')", "('mb_timeout', '3')",
                             "[('provider', 'register', 'trunk1', '127.0.0.1:", "trunk1 800", "[('Default', True)]"})
        EXPECT_NE(before.find(made), std::string::npos) << made << " in\n" << before;

    ASSERT_EQ(pbx_->stop(), 0) << pbx_->output();
    pbx_ = std::make_unique<exchange::running>(data_);
    ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
    EXPECT_EQ(pbx_->output().find("initial admin password"), std::string::npos) << pbx_->output();
    const std::string after = listed_set_up();
    std::istringstream was(before), is(after);
    for (std::string line_before, line_after; std::getline(was, line_before);) {
        std::getline(is, line_after);
        EXPECT_EQ(line_after, line_before);
    }
    EXPECT_TRUE(trunk_registered()) << provider_->output() << "\n---\n" << log();
    EXPECT_TRUE(register_phone("49", net_test::free_port(SOCK_DGRAM))) << read_file(dir_ + "/reg49.txt");
}

// A call to 40 that nobody answers reaches its mailbox: 41 leaves a
// message of its tone. 40's phone (sipp) subscribed to its message summary
// and is told of the new message; the message's WAV, fetched through REST,
// holds 41's tone (sox); so does the WAV attached to the e-mail that reaches
// the relay (python3-aiosmtpd, read by python3's e-mail parser); and 40
// (baresip) dials its mailbox and hears the message.
TEST_F(finished_exchange, an_unanswered_call_leaves_a_voicemail_that_is_notified_mailed_and_heard)
{
    constexpr int voice_hz = 1000;
    const int phone_port = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("40", phone_port)) << read_file(dir_ + "/reg40.txt");
    const std::string notes = trace("mwi");
    peer::process subscriber(sipp("-sf " + apps_sipp::apps_peers() + "mwi-subscriber.xml -inf " + users("40"),
                                  phone_port, notes, "60s"));
    const std::string served = apps_sipp::wait_for_summary(notes);
    EXPECT_NE(served.find("Messages-Waiting: no"), std::string::npos) << served;

    // 40's contact is the subscriber, which does not answer: the mailbox
    // takes the call after 3 s, and 41 speaks its tone for 11 s, through
    // the greeting and the beep (about 5 s) and then for its message.
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", voice_hz, 12));
    const std::string call = trace("caller41");
    {
        peer::process caller(sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " + users("41") +
                                      " -s 40 -d 11000 -aa -mp " + std::to_string(net_test::free_udp_range(4)),
                                  net_test::free_port(SOCK_DGRAM), call, "30s"));
        ASSERT_TRUE(caller.wait(40000));
        EXPECT_TRUE(caller.exited_cleanly()) << read_file(call) << "\n---\n" << log();
    }
    ASSERT_TRUE(subscriber.wait(30000));
    EXPECT_TRUE(subscriber.exited_cleanly()) << read_file(notes);
    EXPECT_EQ(apps_sipp::last_summary(read_file(notes), 85),
              "Messages-Waiting: yes\r\nMessage-Account: sip:840@localhost\r\nVoice-Message: 1/0 (0/0)\r\n")
        << read_file(notes);

    // The stored message, through REST by its owner (a web session with the
    // web password of the set-up): one new message, its WAV holds the tone.
    const std::string session = session_of("40");
    ASSERT_FALSE(session.empty());
    const answer list = curl(session, "GET", "/rest/user/self/messages?page=1&size=10");
    const std::string id = python_json(list.body, "print(\" \".join(d.keys()), end=\"\")");
    ASSERT_EQ(python_json(list.body, "print(len(d), [m[\"isnew\"] for m in d.values()], end=\"\")"),
              "1 ['true']")
        << list.body;
    const answer wav = curl(session, "GET", "/rest/user/self/message/" + id);
    EXPECT_EQ(wav.status, "HTTP/1.1 200 Ok");
    std::ofstream(dir_ + "/stored.wav", std::ios::binary) << wav.body;
    EXPECT_TRUE(exchange_calls::near(exchange_calls::dominant_frequency(dir_ + "/stored.wav"), voice_hz))
        << wav.body.size() << " bytes";

    // The owner dials the mailbox ("8" and the extension) and hears it; the
    // phone hangs up when its 8 s of silence end.
    {
        ASSERT_TRUE(exchange_calls::make_silence_wav(dir_ + "/listening.wav", 8));
        exchange_calls::phone owner(dir_, data_, exchange_calls::options("40", dir_ + "/listening.wav"));
        ASSERT_TRUE(owner.wait_registered()) << owner.output();
        owner.dial("840");
        EXPECT_TRUE(owner.wait_call_ended(20000)) << owner.output();
        const std::string heard = owner.recording();
        ASSERT_FALSE(heard.empty()) << owner.output();
        EXPECT_GT(band_level(heard, voice_hz), 0.1) << heard;
    }

    // The e-mail with the message attached.
    for (int i = 0; i < 300 && relay_->messages().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(relay_->messages().size(), 1u) << relay_->output() << "\n---\n"
                                             << log_lines({"mail", "Mail", "SMTP", "smtp"});
    const pbx::json_value mail = relay_->messages()[0];
    ASSERT_EQ(mail.get_array("to").array.size(), 1u) << relay_->output();
    EXPECT_EQ(mail_test::str(mail.get_array("to").array[0].string), "forty@example.com");
    const peer::result attachment = peer::run(
        "/usr/bin/python3 -c 'import email,sys\nm=email.message_from_bytes(sys.stdin.buffer.read())\n"
        "for p in m.walk():\n if p.get_filename():\n  open(sys.argv[1],\"wb\").write(p.get_payload(decode=True))\n"
        "  print(p.get_content_type())' '" +
            dir_ + "/mailed.wav'",
        mail_test::raw_data(mail));
    EXPECT_EQ(attachment.out, "audio/wav\n") << mail_test::raw_data(mail).substr(0, 2000);
    EXPECT_TRUE(exchange_calls::near(exchange_calls::dominant_frequency(dir_ + "/mailed.wav"), voice_hz));
}

// An outside caller dials the trunk's account at the provider (sipp through
// kamailio) and reaches the auto attendant; key 1 takes it to the IVR node,
// key 2 there to the hunt group, which rings 41 and 42 together: 41 answers,
// 42's INVITE is cancelled as completed elsewhere. Once with the keys as
// telephone events (RFC 4733), once as tones in the audio of a caller that
// offers no telephone events.
TEST_F(finished_exchange, a_trunk_caller_keys_through_the_attendant_and_ivr_node_to_the_hunt_group)
{
    const int port41 = net_test::free_port(SOCK_DGRAM), port42 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port41)) << read_file(dir_ + "/reg41.txt");
    ASSERT_TRUE(register_phone("42", port42)) << read_file(dir_ + "/reg42.txt");
    struct case_ {
        const char* name;
        const char* formats;  // of the caller's offer
        const char* events;   // its telephone-event line
        bool rfc4733;         // the keys as events, else as tones
    } const cases[] = {
        {"rfc4733", "0 101", "a=rtpmap:101 telephone-event/8000", true},
        {"inband", "0", "", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        // Half a second, key 1, a second for the attendant to hand the call
        // to the node, key 2.
        std::vector<rtp_pcap::rtp_packet> packets;
        uint32_t now = 0;
        rtp_pcap::append_silence(packets, now, 25);
        for (const char* key : {"1", "2"}) {
            ASSERT_TRUE(k.rfc4733 ? rtp_pcap::append_dtmf(packets, now, key)
                                  : rtp_pcap::append_inband_dtmf(packets, now, key));
            rtp_pcap::append_silence(packets, now, 50);
        }
        std::filesystem::create_directories(dir_ + "/" + k.name);
        ASSERT_TRUE(rtp_pcap::write_rtp_packets(dir_ + "/" + k.name + "/keys.pcap", packets));

        const std::string answered = trace(std::string(k.name) + "-41");
        const std::string cancelled = trace(std::string(k.name) + "-42");
        const std::string calling = trace(std::string(k.name) + "-caller");
        auto member = [&](const char* scenario, int port, const std::string& messages) {
            return sipp("-sf " + apps_sipp::apps_peers() + scenario + " -mp " +
                            std::to_string(net_test::free_udp_range(4)),
                        port, messages, "40s");
        };
        peer::process forty_one(member("hunt-member-answer.xml", port41, answered));
        peer::process forty_two(member("hunt-member-cancelled.xml", port42, cancelled));
        peer::process caller("cd '" + dir_ + "/" + k.name + "' && exec sipp 127.0.0.1:" +
                             std::to_string(provider_port_) + " -sf " + apps_sipp::app_peers() +
                             "trunk-caller-keys.xml -s " + trunk_account + " -key formats '" + k.formats +
                             "' -key events '" + k.events + "' -d 5000 -aa -mp " +
                             std::to_string(net_test::free_udp_range(4)) +
                             " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(net_test::free_port(SOCK_DGRAM)) +
                             " -timeout 30s -timeout_error -nostdin -trace_msg -message_file " + calling);
        ASSERT_TRUE(caller.wait(45000));
        EXPECT_TRUE(caller.exited_cleanly()) << read_file(calling) << "\n---\n" << log();
        ASSERT_TRUE(forty_one.wait(15000));
        EXPECT_TRUE(forty_one.exited_cleanly()) << "41 was not connected:\n" << read_file(answered);
        ASSERT_TRUE(forty_two.wait(15000));
        EXPECT_TRUE(forty_two.exited_cleanly()) << "42 was not cancelled:\n" << read_file(cancelled);
        EXPECT_NE(first_block(read_file(cancelled), "CANCEL sip:")
                      .find("Reason: SIP;cause=200;text=\"Call completed elsewhere\""),
                  std::string::npos)
            << read_file(cancelled);
    }
}

// Two callers (45 and 46) wait in the agent group at once; it rings one
// agent per call, so 43 and 44 each take one (their phones answer and take
// the BYE when the caller hangs up). The group's statistics through REST
// (the wallboard) count both calls, one for each agent.
TEST_F(finished_exchange, the_agent_group_gives_two_waiting_callers_to_two_agents_and_counts_them)
{
    const int port43 = net_test::free_port(SOCK_DGRAM), port44 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("43", port43)) << read_file(dir_ + "/reg43.txt");
    ASSERT_TRUE(register_phone("44", port44)) << read_file(dir_ + "/reg44.txt");
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 6));
    std::vector<std::unique_ptr<peer::process>> agents, callers;
    std::vector<std::string> agent_notes, caller_notes;
    for (const int port : {port43, port44}) {
        agent_notes.push_back(trace("agent"));
        agents.push_back(std::make_unique<peer::process>(
            sipp("-sf " + apps_sipp::apps_peers() + "hunt-member-answer.xml -mp " +
                     std::to_string(net_test::free_udp_range(4)),
                 port, agent_notes.back(), "40s")));
    }
    for (const char* number : {"45", "46"}) {
        caller_notes.push_back(trace(std::string("acd-caller") + number));
        callers.push_back(std::make_unique<peer::process>(
            sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " + users(number) + " -s " + agent_group +
                     " -d 5000 -aa -mp " + std::to_string(net_test::free_udp_range(4)),
                 net_test::free_port(SOCK_DGRAM), caller_notes.back(), "40s")));
    }
    for (size_t i = 0; i < callers.size(); ++i) {
        ASSERT_TRUE(callers[i]->wait(50000));
        EXPECT_TRUE(callers[i]->exited_cleanly()) << read_file(caller_notes[i]) << "\n---\n" << log();
    }
    for (size_t i = 0; i < agents.size(); ++i) {
        ASSERT_TRUE(agents[i]->wait(20000));
        EXPECT_TRUE(agents[i]->exited_cleanly()) << "agent " << i << ":\n" << read_file(agent_notes[i]);
    }
    // The calls count once their records are written, at the end of each
    // call object, a moment after the last BYE; an answer computed before
    // that may be served again for 10 s.
    const std::string figures =
        "g=d[\"acds\"][\"" + std::string(agent_group) +
        "\"]\nprint(g[\"calls\"][\"count\"], sorted((a[\"account\"], a[\"calls\"]) for a in d[\"agents\"]), "
        "sorted(h[\"agent\"] for h in d[\"history\"]), len(d[\"current\"]), end=\"\")";
    const std::string wanted = "2 [('43', 1), ('44', 1)] ['43', '44'] 0";
    answer board;
    for (int i = 0; i < 100; ++i) {
        board = rest("GET", "/rest/acd/" + std::string(agent_group) + "@localhost/wallboard");
        if (python_json(board.body, figures) == wanted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(board.status, "HTTP/1.1 200 Ok");
    EXPECT_EQ(python_json(board.body, figures), wanted) << board.body;
}

// Three phones (baresip) in the conference room, each speaking a tone of
// its own: sox finds in each one's recording the tones of the other two,
// and not its own.
TEST_F(finished_exchange, three_callers_in_the_conference_room_hear_each_other)
{
    const std::pair<const char*, int> callers[] = {{"40", 600}, {"41", 1000}, {"42", 1400}};
    std::vector<std::unique_ptr<exchange_calls::phone>> phones;
    for (const auto& [number, hz] : callers) {
        const std::string wav = dir_ + "/conference-" + number + ".wav";
        ASSERT_TRUE(exchange_calls::make_tone_wav(wav, hz, 6));
        phones.push_back(std::make_unique<exchange_calls::phone>(dir_, data_, exchange_calls::options(number, wav)));
    }
    for (auto& phone : phones)
        ASSERT_TRUE(phone->wait_registered()) << phone->output();
    for (auto& phone : phones)
        phone->dial(room);
    for (auto& phone : phones)
        EXPECT_TRUE(phone->wait_call_ended(20000)) << phone->output();
    for (size_t i = 0; i < phones.size(); ++i) {
        const std::string heard = phones[i]->recording();
        ASSERT_FALSE(heard.empty()) << phones[i]->output();
        for (size_t j = 0; j < phones.size(); ++j) {
            const double level = band_level(heard, callers[j].second);
            if (j == i)
                EXPECT_LT(level, 0.02) << callers[i].first << " hears itself in " << heard;
            else
                EXPECT_GT(level, 0.1) << callers[i].first << " does not hear " << callers[j].first << " in "
                                      << heard;
        }
    }
}

// 47 (sipp) calls 48 (baresip) and sends it on to the park orbit with a
// REFER; 49 (baresip) dials the orbit and picks the parked call up: each of
// 48 and 49 hears the other's tone.
TEST_F(finished_exchange, a_call_parked_in_the_orbit_is_picked_up_from_it)
{
    // 48 speaks until the test ends its phone.
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/parked.wav", 600, 30));
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/picker.wav", 1400, 5));
    exchange_calls::phone_options o48 = exchange_calls::options("48", dir_ + "/parked.wav");
    o48.seconds = 40;
    exchange_calls::phone parked(dir_, data_, o48);
    exchange_calls::phone picker(dir_, data_, exchange_calls::options("49", dir_ + "/picker.wav"));
    ASSERT_TRUE(parked.wait_registered() && picker.wait_registered()) << parked.output() << picker.output();
    const std::string transfer = trace("park47");
    {
        const int port = net_test::free_port(SOCK_DGRAM);
        ASSERT_TRUE(register_phone("47", port)) << read_file(dir_ + "/reg47.txt");
        peer::process parker(sipp("-sf " PBX_SOURCE_DIR "/tests/call/peers/transfer_extension_blind.xml -inf " +
                                      users("47") + " -key number1 48 -key target " + orbit + " -aa -mp " +
                                      std::to_string(net_test::free_udp_range(4)),
                                  port, transfer, "20s"));
        ASSERT_TRUE(parker.wait(30000));
        EXPECT_TRUE(parker.exited_cleanly()) << read_file(transfer) << "\n---\n" << log();
    }
    picker.dial(orbit);
    EXPECT_TRUE(picker.wait_call_ended(20000)) << picker.output();
    parked.stop();
    ASSERT_FALSE(picker.recording().empty()) << picker.output();
    ASSERT_FALSE(parked.recording().empty()) << parked.output();
    EXPECT_GT(band_level(picker.recording(), 600), 0.1) << "49 does not hear 48";
    EXPECT_GT(band_level(parked.recording(), 1400), 0.1) << "48 does not hear 49";
}

// 40 (sipp) pages the group: 45 and 46 (baresip) answer and hear 40's
// tone.
TEST_F(finished_exchange, a_page_reaches_two_phones)
{
    // Each answers with silence that outlasts the page.
    ASSERT_TRUE(exchange_calls::make_silence_wav(dir_ + "/paged.wav", 15));
    exchange_calls::phone forty_five(dir_, data_, exchange_calls::options("45", dir_ + "/paged.wav"));
    exchange_calls::phone forty_six(dir_, data_, exchange_calls::options("46", dir_ + "/paged.wav"));
    ASSERT_TRUE(forty_five.wait_registered() && forty_six.wait_registered())
        << forty_five.output() << forty_six.output();
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 4));
    const std::string page = trace("page40");
    {
        peer::process pager(sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " + users("40") + " -s " +
                                     paging_group + " -d 4000 -aa -mp " + std::to_string(net_test::free_udp_range(4)),
                                 net_test::free_port(SOCK_DGRAM), page, "30s"));
        ASSERT_TRUE(pager.wait(40000));
        EXPECT_TRUE(pager.exited_cleanly()) << read_file(page) << "\n---\n" << log();
    }
    for (exchange_calls::phone* member : {&forty_five, &forty_six}) {
        EXPECT_TRUE(member->wait_call_ended(10000)) << member->output();
        ASSERT_FALSE(member->recording().empty()) << member->output();
        EXPECT_GT(band_level(member->recording(), 1000), 0.1) << member->recording();
    }
}

} // namespace finished_exchange_test_cpp

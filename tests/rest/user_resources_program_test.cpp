// The user resources in the running exchange: telmond of this build on a
// data directory of the exchange fixture (domain "localhost" with
// extensions 40, 41 and 42), asked by curl over loopback.
//
// - 40 uploads a greeting made by sox with its web password; curl -r reads
//   its first kilobyte back byte for byte, and sox decodes the whole file;
//   40's account directory lists 41 as online while a python3 WebSocket
//   client of 41 is connected.
// - sipp as 40 calls the agent group 700, whose agent 41 answers; the
//   group's wallboard, asked by the domain's administrator, counts the
//   call. The hunt group 701 then calls 40 for the administrator: its
//   member 42, a sipp phone, gets the INVITE from 40.
//
// python3's json reads every JSON answer.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_settings.h"
#include "apps/apps_sipp.h"
#include "db/schema.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "support/sox_waves.h"
#include "web_answers.h"

namespace user_resources_program_test_cpp {

using exchange::read_file;

class user_resources_program : public apps_sipp::sipp_test {
protected:
    user_resources_program() : sipp_test("rest_user_resources") {}

    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, arguments, path);
    }
    // In a forked child: the web passwords of 40 and 41, 42's display name
    // with quotes, and the administrator "domadm" of the domain.
    bool prepare(const std::function<bool()>& more = [] { return true; })
    {
        return exchange::change_data(data_.root, [&] {
            using namespace pbx;
            const int32_t domain = find_domain(shared_string("localhost"));
            for (const auto& [number, password] : {std::pair{"40", &web40_}, std::pair{"41", &web41_}})
                if (!set_account_setting(find_account(domain, shared_string(number)), shared_string("web_pass"),
                                         exchange::detail::text(*password)))
                    return 11;
            set_account_setting(find_account(domain, shared_string("42")), shared_string("first_name"),
                                shared_string("Carl \"The Boss\""));
            const int32_t row = tables::admins.create(false);
            tables::admins.set(row, shared_string("name"), shared_string("domadm"), false, false);
            tables::admins.set(row, shared_string("domain"), shared_string(domain), false, false);
            tables::admins.set(row, shared_string("password"), shared_string("dom-Secret-7"), true, false);
            return more() ? 0 : 12;
        });
    }
    // Waits (a hang guard) until the process printed the text.
    static bool printed(const peer::process& p, const std::string& text)
    {
        for (int i = 0; i < 2000; ++i) {
            if (p.output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // 40's directory of extensions, by python3: "<name>:<chatstatus>" each.
    std::string directory()
    {
        const std::string body =
            rest_test::body_of(curl("-u '40:" + web40_ + "'", "/rest/user/40@localhost/accounts?type=extensions"));
        return rest_test::python_json(body, "print(\" \".join(e[\"name\"] + \":\" + e[\"chatstatus\"] for e in d), "
                                            "[e[\"displayname\"] for e in d if e[\"name\"] == \"42\"], end=\"\")");
    }

    const std::string web40_ = exchange::random_password() + "#4";
    const std::string web41_ = exchange::random_password() + "#1";
    const std::string admin_ = "domadm:dom-Secret-7";
};

TEST_F(user_resources_program, curl_uploads_a_greeting_and_reads_it_back_and_the_directory_shows_who_is_online)
{
    ASSERT_TRUE(prepare());
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string user = "-u '40:" + web40_ + "' ";
    const std::string path = "/rest/user/40@localhost/greetings";

    const std::string wav = dir_ + "/name.wav";
    peer::run("sox -n -r 8000 -c 1 -e signed -b 16 '" + wav + "' synth 1 sine 440", "");
    const std::string sent = read_file(wav);
    ASSERT_GT(sent.size(), 1024u) << "sox";
    EXPECT_EQ(rest_test::body_of(curl(user + "--data-binary @" + wav + " -H 'Content-Type: audio/wav'", path + "/name")),
              "true");
    const std::string overview = rest_test::body_of(curl(user, path));
    EXPECT_EQ(rest_test::python_json(overview, "print(d[\"name\"], d[\"personal1\"], len(d), end=\"\")"), "True False 7")
        << overview;

    // The first kilobyte, exactly; then the whole recording through sox.
    const std::string part = curl(user + "-r 0-1023", path + "/name");
    EXPECT_EQ(rest_test::status_line(part), "HTTP/1.1 206 Partial Content") << part.substr(0, 300);
    EXPECT_EQ(rest_test::body_of(part), sent.substr(0, 1024));
    const peer::result decoded =
        peer::run("(curl -s --max-time 20 " + user + "'http://127.0.0.1:" + std::to_string(data_.http) + path +
                      "/name' | sox -t wav - -n stat 2>&1)",
                  "");
    const size_t length = decoded.out.find("Length (seconds):");
    ASSERT_NE(length, std::string::npos) << decoded.out;
    EXPECT_DOUBLE_EQ(std::stod(decoded.out.substr(length + 17)), 1.0) << decoded.out;
    // A file sox made at 16 kHz is refused, and the recording stays.
    const std::string wide = dir_ + "/wide.wav";
    peer::run("sox -n -r 16000 -c 1 -e signed -b 16 '" + wide + "' synth 0.2 sine 440", "");
    EXPECT_EQ(rest_test::status_line(curl(user + "--data-binary @" + wide + " -H 'Content-Type: audio/wav'",
                                          path + "/name")),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(rest_test::body_of(curl(user + "-r 0-1023", path + "/name")), sent.substr(0, 1024));

    // 41 is online while its web client is connected.
    EXPECT_EQ(directory(), "40: 41: 42: ['Carl \"The Boss\"']");
    {
        peer::process ws("exec python3 " PBX_SOURCE_DIR "/tests/rest/peers/ws_session.py " +
                         std::to_string(data_.http) + " 41 '" + web41_ + "'");
        ASSERT_TRUE(printed(ws, "ready")) << ws.output();
        EXPECT_EQ(directory(), "40: 41:online 42: ['Carl \"The Boss\"']");
    }
    EXPECT_EQ(rest_test::status_line(curl("-u '41:" + web41_ + "'", "/rest/user/40@localhost/accounts")),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(pbx.stop(), 0);
}

TEST_F(user_resources_program, sipp_calls_the_agent_group_for_the_wallboard_and_the_hunt_group_dials_for_its_admin)
{
    int32_t acd = 0, hunt = 0;
    ASSERT_TRUE(prepare([&] {
        using namespace pbx;
        ctrl_write_setting(ctrl_find_setting(shared_string("blacklist_attempts")), shared_string("100"));
        ctrl_save_settings();
        const apps_sipp::group_rows group = apps_sipp::add_group("acds", tables::acds);
        const int32_t domain = find_domain(shared_string("localhost"));
        const int32_t hunts =
            create_user(domain, 0, {shared_string("701")}, shared_string("hunts"), true, false).to_int();
        if (group.account <= 0 || hunts <= 0)
            return false;
        const std::pair<const char*, const char*> settings[] = {
            {"all_agents", "41"}, {"speed_limit", "1"}, {"delay", "2"}, {"contyp", "pickup"},
        };
        for (const auto& [column, value] : settings)
            tables::acds.set(group.row, shared_string(column), shared_string(value), true, false);
        tables::users.set(hunts, shared_string("id"), shared_string(tables::hunts.create(true)), true, false);
        set_account_setting(hunts, shared_string("st1_ext"), shared_string("42"));
        set_account_setting(hunts, shared_string("st1_dur"), shared_string("20"));
        // Ids of a fresh data directory: the same in the parent.
        std::ofstream(dir_ + "/ids") << group.account << " " << hunts;
        return true;
    }));
    std::ifstream(dir_ + "/ids") >> acd >> hunt;
    ASSERT_GT(acd, 0);
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const int port41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port41)) << read_file(dir_ + "/reg41.txt");
    const std::string notes41 = dir_ + "/agent41.txt";
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 3)) << "sox or the pcap";
    // The agent answers and takes the BYE, so the group's record of the
    // call is written as the caller hangs up.
    {
        peer::process agent(sipp("-sf " + apps_sipp::apps_peers() + "hunt-member-answer.xml -mp " +
                                     std::to_string(net_test::free_udp_range(4)),
                                 port41, notes41, "40s"));
        const std::string notes40 = dir_ + "/caller.txt";
        peer::process caller(sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " + users("caller.csv", "40") +
                                      " -s 700 -d 6000 -mp " + std::to_string(net_test::free_udp_range(4)),
                                  net_test::free_port(SOCK_DGRAM), notes40, "30s"));
        ASSERT_TRUE(caller.wait(40000)) << pbx.output();
        EXPECT_TRUE(caller.exited_cleanly()) << read_file(notes40) << "\n---\n" << read_file(data_.root + "/telmond.log");
        ASSERT_TRUE(agent.wait(20000)) << read_file(notes41);
        EXPECT_TRUE(agent.exited_cleanly()) << read_file(notes41);
    }

    // The group's wallboard counts the call once its record is written.
    const std::string board = "/rest/acd/700@localhost/wallboard";
    std::string answer, counted;
    for (int i = 0; i < 60 && counted != "1 ['41']"; ++i) {
        if (i)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        answer = curl("-u '" + admin_ + "'", board);
        counted = rest_test::python_json(rest_test::body_of(answer),
                                         "print(d[\"acds\"][\"700\"][\"calls\"][\"count\"], "
                                         "[h[\"agent\"] for h in d[\"history\"]], end=\"\")");
    }
    EXPECT_EQ(counted, "1 ['41']") << answer << "\n---\n" << read_file(data_.root + "/telmond.log");
    EXPECT_EQ(rest_test::header_of(answer, "Content-Type"), "application/json");
    EXPECT_EQ(rest_test::status_line(curl("", board)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(rest_test::status_line(curl("-u '40:" + web40_ + "'", board)), "HTTP/1.1 403 Permission Denied");

    // The hunt group calls 40 for its administrator; its member 42 rings
    // first, with 40 as the caller.
    const std::string dial = "/rest/hunt/701@localhost/dial/40";
    EXPECT_EQ(rest_test::status_line(curl("-u '40:" + web40_ + "'", dial)), "HTTP/1.1 403 Permission Denied");
    const int port42 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("42", port42)) << read_file(dir_ + "/reg42.txt");
    const std::string notes_member = dir_ + "/member42.txt";
    peer::process member("exec sipp -sf " PBX_SOURCE_DIR "/tests/rest/peers/uas-ringing.xml -m 1 -t u1 -i 127.0.0.1 -p " +
                         std::to_string(port42) + " -timeout 30s -timeout_error -nostdin -trace_msg -message_file " +
                         notes_member);
    const std::string dialled = curl("-u '" + admin_ + "'", dial);
    EXPECT_EQ(rest_test::status_line(dialled), "HTTP/1.1 200 Ok");
    EXPECT_EQ(rest_test::python_json(rest_test::body_of(dialled), "print(d, end=\"\")"), "True");
    ASSERT_TRUE(member.wait(30000)) << read_file(notes_member) << "\n---\n" << read_file(data_.root + "/telmond.log");
    EXPECT_TRUE(member.exited_cleanly()) << read_file(notes_member);
    const std::string invite = read_file(notes_member);
    const size_t from = invite.find("\nFrom:");
    ASSERT_NE(from, std::string::npos) << invite;
    EXPECT_NE(invite.substr(from, invite.find('\n', from + 1) - from).find("sip:40@localhost"), std::string::npos)
        << invite;
    EXPECT_EQ(pbx.stop(), 0);
}

} // namespace user_resources_program_test_cpp

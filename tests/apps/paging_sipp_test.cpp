// Paging groups in the running exchange, one group of each mode, with
// start and end sounds of their own tones; tshark on loopback sees what
// the exchange sends:
// - 40 (sipp) dials the unicast group 700, whose member 41 (a sipp UAS)
//   answers: 41 hears the start sound, then 40's voice, and the end sound
//   once 40 has hung up; then the exchange ends 41's call.
// - 40 dials the multicast group 701 towards 127.0.0.1 and a free port:
//   the stream there is PCMA, the group's codec, and carries 40's voice.
// - curl, with 40's web credentials, asks "playpage.wav" to page 700 with
//   "../pbx.xml": refused, logged, nobody rung. The same with
//   "$a/bi_1.wav": 41 is rung and hears it.
// - 40 dials the manual service flag 750: the flag turns on, 40 hears the
//   gong, and the flag's "on" audio is paged to 41 through 700.
// - 40 calls the auto attendant 800, which announces the call over 700:
//   41 hears "incoming call", urgent, without the group's sounds.
// The interaction rows of the pages and of the flag's call hold their
// talking and waiting time and no hold time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "apps_sipp.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/rtp_capture.h"
#include "support/rtp_pcap.h"
#include "support/run_peer.h"

namespace paging_sipp_test_cpp {

using exchange::read_file;

// The tones of the run (whole multiples of 50 Hz: a 20 ms packet holds
// whole periods of each).
constexpr int pgsipp_start_hz = 700;    // audio_moh/page_begin.wav
constexpr int pgsipp_end_hz = 1300;     // audio_moh/page_end.wav
constexpr int pgsipp_voice_hz = 1000;   // what 40 says
constexpr int pgsipp_prompt_hz = 2000;  // audio_en/bi_1.wav
constexpr int pgsipp_flag_hz = 2400;    // audio_en/flag_on.wav, the flag's "on" audio
constexpr int pgsipp_gong_hz = 500;     // audio_moh/bi_gong1.wav, the flag's sound of "on"
constexpr int pgsipp_incoming_hz = 1700;  // audio_en/aa_incoming_anonymous.wav

// A packet in which the tone is loud: a twentieth of full scale.
bool pgsipp_loud(const rtp_capture::packet& p, int hz) { return rtp_capture::tone_amplitude(p.rtp, hz) > 1600; }

// The packets to the port in which the tone is loud, by their place in the
// capture.
std::vector<size_t> pgsipp_heard(const std::vector<rtp_capture::packet>& sent, int port, int hz)
{
    std::vector<size_t> out;
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent[i].destination == port && pgsipp_loud(sent[i], hz))
            out.push_back(i);
    return out;
}

class paging_sipp : public apps_sipp::sipp_test {
protected:
    paging_sipp() : sipp_test("paging_sipp") {}

    // The groups 700 (unicast, member 41, paged by 40) and 701 (multicast
    // towards 127.0.0.1:multicast_port in PCMA, paged by anybody), the
    // service flag 750 (switched by 40, its "on" audio paged through 700),
    // the announcement of the attendant's calls through 700, the sounds,
    // and 40's web password.
    bool make_groups(int multicast_port)
    {
        const std::string moh = data_.root + "/audio_moh", audio = data_.root + "/audio_en";
        std::filesystem::create_directories(moh);
        std::filesystem::create_directories(audio);
        const std::pair<std::string, int> tones[] = {
            {moh + "/page_begin.wav", pgsipp_start_hz},           {moh + "/page_end.wav", pgsipp_end_hz},
            {audio + "/bi_1.wav", pgsipp_prompt_hz},              {audio + "/flag_on.wav", pgsipp_flag_hz},
            {moh + "/bi_gong1.wav", pgsipp_gong_hz},              {audio + "/aa_incoming_anonymous.wav", pgsipp_incoming_hz},
        };
        for (const auto& [path, hz] : tones)
            if (!exchange_calls::make_tone_wav(path, hz, 1.5))
                return false;
        const std::map<std::string, std::map<std::string, std::string>> groups = {
            {"700", {{"ext", "41"}, {"perm", "40"}}},
            {"701", {{"mode", "multicast"}, {"perm", "*"}, {"codec", "PCMA"},
                     {"ip", "127.0.0.1:" + std::to_string(multicast_port) + ":8"}}},
        };
        return exchange::change_data(data_.root, [&] {
            using exchange::detail::text;
            using pbx::shared_string;
            using pbx::tables::users;
            const int32_t domain = pbx::find_domain(shared_string("localhost"));
            // An account of the kind with a row of its own in table.
            const auto add = [&](const std::string& number, const char* kind, pbx::table& table,
                                 const std::map<std::string, std::string>& columns) {
                const int32_t account = pbx::create_user(domain, 0, {text(number)}, shared_string(kind), true, false)
                                            .to_int();
                if (account <= 0)
                    return 0;
                const int32_t row = table.create(true);
                users.set(account, shared_string("id"), shared_string(row), true, false);
                for (const auto& [column, value] : columns)
                    table.set(row, text(column), text(value), true, false);
                return account;
            };
            int32_t paging = 0;
            for (const auto& [number, columns] : groups) {
                const int32_t account = add(number, "hoots", pbx::tables::hoots, columns);
                if (account <= 0)
                    return 1;
                paging = number == "700" ? account : paging;
            }
            const int32_t audio1 = pbx::tables::audiofiles.create(false);
            pbx::tables::audiofiles.set(audio1, shared_string("name"), shared_string("audio_en/flag_on.wav"), true,
                                        false);
            if (add("750", "srvflags", pbx::tables::srvflags,
                    {{"allow_ext", "4*"}, {"page", std::to_string(paging)}, {"audio1", std::to_string(audio1)}}) <= 0)
                return 2;
            const int32_t attendant = pbx::find_account(domain, text(data_.attendant));
            pbx::tables::attendants.set(users.get(attendant, shared_string("id")).to_int(), shared_string("announce"),
                                        shared_string("700"), true, false);
            const int32_t forty = pbx::find_account(domain, shared_string("40"));
            return pbx::set_account_setting(forty, shared_string("web_pass"), text(web_password_)) ? 0 : 3;
        });
    }

    // 41 answering one call from its registered port, its RTP on media.
    std::string member(int port, int media, const std::string& trace)
    {
        return sipp("-sf " + apps_sipp::apps_peers() + "hunt-member-answer.xml -mp " + std::to_string(media), port,
                    trace, "40s");
    }
    // 40 calling the group, saying tone.pcap for the milliseconds.
    std::string caller(const std::string& group, int ms, const std::string& trace)
    {
        return sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " + users("caller" + group + ".csv", "40") +
                        " -s " + group + " -d " + std::to_string(ms) + " -mp " +
                        std::to_string(net_test::free_udp_range(4)),
                    net_test::free_port(SOCK_DGRAM), trace, "40s");
    }
    // The HTTP status of curl's "playpage.wav" for the group with the file.
    std::string play_page(const std::string& file)
    {
        return peer::run("timeout 30 curl -s -o /dev/null -w '%{http_code}' -u '40@localhost:" + web_password_ +
                             "' -G --data-urlencode 'user=40@localhost' --data-urlencode 'dest=700' "
                             "--data-urlencode 'file=" + file + "' 'http://127.0.0.1:" + std::to_string(data_.http) +
                             "/playpage.wav'",
                         "")
            .out;
    }
    // Whether the exchange's log has the text within the seconds.
    bool logged(const std::string& text, int seconds = 20)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (read_file(data_.root + "/telmond.log").find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    const std::string web_password_ = exchange::random_password();
};

TEST_F(paging_sipp, a_live_page_a_multicast_page_and_requested_pages_reach_the_members)
{
    // Where the multicast stream goes: a socket that takes it and is never
    // read.
    const int multicast_port = net_test::free_port(SOCK_DGRAM);
    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(multicast_port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_TRUE(make_groups(multicast_port));
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", pgsipp_voice_hz, 6));

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port_41)) << read_file(dir_ + "/reg41.txt");
    // The RTP ports of 41 in each page and of 40 in its call of the flag.
    const int live_media = net_test::free_udp_range(4), requested_media = net_test::free_udp_range(4),
              flag_media = net_test::free_udp_range(4), flag_caller_media = net_test::free_udp_range(4),
              announced_media = net_test::free_udp_range(4);
    for (const int port : {live_media, requested_media, flag_media, flag_caller_media, announced_media})
        ASSERT_GT(port, 0);
    rtp_capture::capture capture(data_.media_begin, data_.media_end,
                                 {live_media, requested_media, flag_media, flag_caller_media, announced_media}, 120,
                                 {multicast_port});
    const std::string log = data_.root + "/telmond.log";

    // The live page: 41 answers after a second of ringing; 40 speaks for
    // five seconds and hangs up.
    {
        const std::string trace_41 = dir_ + "/live-41.txt", trace_40 = dir_ + "/live-40.txt";
        peer::process forty_one(member(port_41, live_media, trace_41));
        peer::process forty(caller("700", 5000, trace_40));
        ASSERT_TRUE(forty.wait(50000)) << pbx.output();
        EXPECT_TRUE(forty.exited_cleanly()) << read_file(trace_40) << "\n---\n" << read_file(log);
        // The end sound, then the exchange's BYE.
        ASSERT_TRUE(forty_one.wait(20000)) << read_file(trace_41);
        EXPECT_TRUE(forty_one.exited_cleanly()) << read_file(trace_41) << "\n---\n" << read_file(log);
    }
    // The multicast page: 40 speaks for four seconds.
    {
        const std::string trace_40 = dir_ + "/multicast-40.txt";
        peer::process forty(caller("701", 4000, trace_40));
        ASSERT_TRUE(forty.wait(50000)) << pbx.output();
        EXPECT_TRUE(forty.exited_cleanly()) << read_file(trace_40) << "\n---\n" << read_file(log);
    }
    // Requested pages: the refused one first, while 41 waits for a call.
    {
        const std::string trace_41 = dir_ + "/requested-41.txt";
        peer::process forty_one(member(port_41, requested_media, trace_41));
        EXPECT_NE(play_page("../pbx.xml"), "401");
        EXPECT_TRUE(logged("Hoot 700: Refused file ../pbx.xml")) << read_file(log);
        EXPECT_NE(play_page("$a/bi_1.wav"), "401");
        ASSERT_TRUE(forty_one.wait(30000)) << read_file(trace_41) << "\n---\n" << read_file(log);
        EXPECT_TRUE(forty_one.exited_cleanly()) << read_file(trace_41) << "\n---\n" << read_file(log);
    }
    // The service flag: 40's call hears the gong and is ended by the
    // exchange; the flag's audio is paged to 41.
    {
        const std::string trace_41 = dir_ + "/flag-41.txt", trace_40 = dir_ + "/flag-40.txt";
        std::filesystem::create_directories(dir_ + "/flag");
        std::vector<rtp_pcap::rtp_packet> quiet;
        uint32_t now = 0;
        rtp_pcap::append_silence(quiet, now, 25);
        ASSERT_TRUE(rtp_pcap::write_rtp_packets(dir_ + "/flag/caller.pcap", quiet));
        peer::process forty_one(member(port_41, flag_media, trace_41));
        peer::process forty(sipp("-sf " + apps_sipp::apps_peers() + "conf-cleared.xml -inf " +
                                     users("flag.csv", "40") + " -s 750 -mp " + std::to_string(flag_caller_media),
                                 net_test::free_port(SOCK_DGRAM), trace_40, "40s", "flag"));
        ASSERT_TRUE(forty.wait(50000)) << pbx.output();
        EXPECT_TRUE(forty.exited_cleanly()) << read_file(trace_40) << "\n---\n" << read_file(log);
        ASSERT_TRUE(forty_one.wait(30000)) << read_file(trace_41) << "\n---\n" << read_file(log);
        EXPECT_TRUE(forty_one.exited_cleanly()) << read_file(trace_41) << "\n---\n" << read_file(log);
    }
    // The announcement: 40 calls the attendant for three seconds.
    {
        const std::string trace_41 = dir_ + "/announced-41.txt", trace_40 = dir_ + "/announced-40.txt";
        peer::process forty_one(member(port_41, announced_media, trace_41));
        peer::process forty(caller(data_.attendant, 3000, trace_40));
        ASSERT_TRUE(forty.wait(50000)) << pbx.output();
        EXPECT_TRUE(forty.exited_cleanly()) << read_file(trace_40) << "\n---\n" << read_file(log);
        ASSERT_TRUE(forty_one.wait(30000)) << read_file(trace_41) << "\n---\n" << read_file(log);
        EXPECT_TRUE(forty_one.exited_cleanly()) << read_file(trace_41) << "\n---\n" << read_file(log);
    }
    const std::vector<rtp_capture::packet> sent = capture.stop();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    ::close(sink);
    EXPECT_TRUE(exchange::change_data(data_.root, [] {
        using pbx::shared_string;
        const int32_t flag = pbx::find_account(pbx::find_domain(shared_string("localhost")), shared_string("750"));
        const int32_t row = pbx::tables::users.get(flag, shared_string("id")).to_int();
        return pbx::tables::srvflags.get(row, shared_string("state")).equals("true") ? 0 : 1;
    })) << "the flag is on";

    // The interaction rows of the pages and of the flag's call: the live
    // page talked while 40 spoke, the flag's caller waited at the flag,
    // and no row holds hold time, for none of these calls was held.
    int talked = 0, waited = 0;
    for (const apps_sipp::interaction_row& row : apps_sipp::interaction_rows(data_.root, dir_ + "/rows.txt")) {
        if (row.account != "700" && row.account != "750")
            continue;
        SCOPED_TRACE(row.account + " " + row.type);
        EXPECT_EQ(row.held, -1);
        EXPECT_LT(row.rang, 60000);
        EXPECT_LT(row.talked, 60000);
        talked += row.account == "700" && row.type == "hoot" && row.talked >= 3000;
        waited += row.account == "750" && row.type == "srvflag" && row.waited >= 0 && row.waited < 60000;
    }
    EXPECT_GE(talked, 1) << "the live page's five seconds";
    EXPECT_EQ(waited, 1) << "the flag's call";

    if (!capture.capturing()) {
        GTEST_LOG_(INFO) << "no capture rights here: the media is not looked at\n" << capture.output();
        return;
    }

    // 41 in the live page: the start sound, 40's voice, and the end sound
    // only after the last of the voice (a second of each sound at least
    // half heard).
    const std::vector<size_t> start = pgsipp_heard(sent, live_media, pgsipp_start_hz);
    const std::vector<size_t> voice = pgsipp_heard(sent, live_media, pgsipp_voice_hz);
    const std::vector<size_t> end = pgsipp_heard(sent, live_media, pgsipp_end_hz);
    EXPECT_GE(start.size(), 25u);
    EXPECT_GE(voice.size(), 100u);
    EXPECT_GE(end.size(), 25u);
    if (!start.empty() && !voice.empty() && !end.empty()) {
        EXPECT_LE(start.front(), voice.front());
        EXPECT_GT(end.front(), voice.back()) << "the end sound came before 40 hung up";
    }

    // The multicast stream: PCMA only, with the start sound and 40's voice.
    int pcma = 0, other = 0;
    for (const rtp_capture::packet& p : sent)
        if (p.destination == multicast_port)
            (rtp_capture::payload_type(p.rtp) == 8 ? pcma : other) += 1;
    EXPECT_GE(pcma, 150) << "four seconds of the source in PCMA";
    EXPECT_EQ(other, 0);
    EXPECT_GE(pgsipp_heard(sent, multicast_port, pgsipp_start_hz).size(), 25u);
    EXPECT_GE(pgsipp_heard(sent, multicast_port, pgsipp_voice_hz).size(), 100u);

    // The requested page: 41's one call carried the requested file between
    // the group's sounds.
    const std::vector<size_t> prompt = pgsipp_heard(sent, requested_media, pgsipp_prompt_hz);
    EXPECT_GE(prompt.size(), 50u);
    EXPECT_GE(pgsipp_heard(sent, requested_media, pgsipp_start_hz).size(), 25u);
    EXPECT_GE(pgsipp_heard(sent, requested_media, pgsipp_end_hz).size(), 25u);

    // The flag: 40 heard its gong, 41 the flag's audio in a page.
    EXPECT_GE(pgsipp_heard(sent, flag_caller_media, pgsipp_gong_hz).size(), 50u);
    EXPECT_GE(pgsipp_heard(sent, flag_media, pgsipp_flag_hz).size(), 50u);
    EXPECT_GE(pgsipp_heard(sent, flag_media, pgsipp_start_hz).size(), 25u);

    // The announcement is urgent: "incoming call" without the sounds.
    EXPECT_GE(pgsipp_heard(sent, announced_media, pgsipp_incoming_hz).size(), 50u);
    EXPECT_EQ(pgsipp_heard(sent, announced_media, pgsipp_start_hz).size(), 0u);
    EXPECT_EQ(pgsipp_heard(sent, announced_media, pgsipp_end_hz).size(), 0u);
}

} // namespace paging_sipp_test_cpp

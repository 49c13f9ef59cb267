// A conference room in the running exchange: the room 700 has a moderator
// PIN and a participant PIN. Three sipp callers dial it, key in their PINs
// as telephone events (RFC 4733) and each plays a tone of its own; a fourth
// keys in a wrong PIN with "#" and plays a tone too. tshark on loopback
// sees what the exchange sends to each caller: a member hears the other
// members' tones and neither its own nor the stranger's; the stranger hears
// the wrong-PIN prompt and nothing of the room. The moderator's "*9" ends
// the two participants' calls with BYE; the stranger's call stays until it
// hangs up itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps_sipp.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/rtp_capture.h"
#include "support/rtp_pcap.h"
#include "support/run_peer.h"

namespace conference_sipp_test_cpp {

using exchange::read_file;

// The tones of the run, each on a frequency of its own (whole multiples of
// 50 Hz: a 20 ms packet holds whole periods of each).
constexpr int confsipp_prompt_hz = 2200;  // the wrong-PIN prompt

// One caller of the run.
struct confsipp_caller {
    const char* name;      // its folder and trace
    const char* number;    // the extension that calls
    const char* keys;      // keyed in after half a second
    int hz;                // the tone it plays after its keys
    double seconds;        // how long
    const char* after;     // keyed in after its tone
    const char* scenario;  // conf-leaves.xml: hangs up after -d; conf-cleared.xml: waits for BYE
    int pause_ms;          // -d
    bool member;           // gets into the room
};

const confsipp_caller confsipp_callers[] = {
    // The moderator's tone is long enough that the members, entering one
    // after another on a busy machine, still share some seconds of it.
    {"moderator", "40", "1234", 600, 12, "*9", "conf-leaves.xml", 16000, true},
    {"first", "41", "5678", 1000, 20, "", "conf-cleared.xml", 0, true},
    {"second", "42", "5678", 1400, 20, "", "conf-cleared.xml", 0, true},
    // Still in its call when the moderator clears the room, gone before
    // the moderator hangs up.
    {"stranger", "40", "1111#", 1800, 8, "", "conf-leaves.xml", 15000, false},
};

// The stream a caller plays: half a second of silence, its keys, its tone,
// the keys after it and a second of silence.
bool confsipp_stream(const std::string& path, const confsipp_caller& c)
{
    std::vector<rtp_pcap::rtp_packet> packets;
    uint32_t now = 0;
    rtp_pcap::append_silence(packets, now, 25);
    if (!rtp_pcap::append_dtmf(packets, now, c.keys))
        return false;
    const std::vector<std::string> tone = rtp_pcap::tone_payloads(c.hz, c.seconds);
    if (tone.empty())
        return false;
    for (const std::string& payload : tone) {
        packets.push_back({0, false, now, payload});
        now += 160;
    }
    if (!rtp_pcap::append_dtmf(packets, now, c.after))
        return false;
    rtp_pcap::append_silence(packets, now, 50);
    return rtp_pcap::write_rtp_packets(path, packets);
}

class conference_sipp : public apps_sipp::sipp_test {
protected:
    conference_sipp() : sipp_test("conference_sipp") {}

    // Every prompt and sound of the data root but the room's wrong-PIN
    // prompt.
    void remove_other_prompts() const
    {
        std::error_code ec;
        std::filesystem::remove_all(data_.root + "/audio_moh", ec);
        for (const auto& entry : std::filesystem::directory_iterator(data_.root + "/audio_en", ec))
            if (entry.path().filename() != "co_wrong_pin.wav")
                std::filesystem::remove(entry.path(), ec);
    }

    // The room 700 of the domain with its PINs, entered without an
    // announcement of the name; the wrong-PIN prompt is the tone of
    // confsipp_prompt_hz, and no other prompt file exists once
    // remove_other_prompts has run.
    bool make_room()
    {
        const std::string audio = data_.root + "/audio_en";
        std::filesystem::create_directories(audio);
        if (!exchange_calls::make_tone_wav(audio + "/co_wrong_pin.wav", confsipp_prompt_hz, 1))
            return false;
        return exchange::change_data(data_.root, [] {
            using pbx::shared_string;
            const apps_sipp::group_rows room = apps_sipp::add_group("conferences", pbx::tables::conferences);
            if (room.account <= 0)
                return 1;
            for (const auto& [column, value] : {std::pair<const char*, const char*>{"pin", "1234"},
                                                {"upin", "5678"},
                                                {"intro", "none"}})
                pbx::tables::conferences.set(room.row, shared_string(column), shared_string(value), true, false);
            return 0;
        });
    }
};

TEST_F(conference_sipp, members_hear_each_other_the_moderator_clears_the_room_and_a_wrong_pin_stays_out)
{
    ASSERT_TRUE(make_room());
    std::map<std::string, int> media_port;
    for (const confsipp_caller& c : confsipp_callers) {
        std::filesystem::create_directories(dir_ + "/" + c.name);
        ASSERT_TRUE(confsipp_stream(dir_ + "/" + c.name + "/caller.pcap", c)) << c.name;
        media_port[c.name] = net_test::free_udp_range(4);
        ASSERT_GT(media_port[c.name], 0);
    }
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    // The start put the shipped prompts beside the room's own; they go
    // again, so that the callers hear nothing but the tones and the
    // wrong-PIN prompt.
    remove_other_prompts();

    // What the exchange's media ports send to the callers' RTP ports.
    std::vector<int> ports;
    for (const auto& [name, port] : media_port)
        ports.push_back(port);
    rtp_capture::capture capture(data_.media_begin, data_.media_end, ports);

    std::vector<std::unique_ptr<peer::process>> callers;
    for (const confsipp_caller& c : confsipp_callers) {
        const std::string options = "-sf " + apps_sipp::apps_peers() + c.scenario + " -inf " +
                                    users(std::string(c.name) + ".csv", c.number) + " -s 700 -mp " +
                                    std::to_string(media_port[c.name]) +
                                    (c.pause_ms > 0 ? " -d " + std::to_string(c.pause_ms) : "");
        callers.push_back(std::make_unique<peer::process>(sipp(options, net_test::free_port(SOCK_DGRAM),
                                                                dir_ + "/" + c.name + ".txt", "45s", c.name)));
    }
    for (size_t i = 0; i < callers.size(); ++i) {
        const confsipp_caller& c = confsipp_callers[i];
        ASSERT_TRUE(callers[i]->wait(60000)) << c.name << "\n" << pbx.output();
        // A participant ends well only with the exchange's BYE; the
        // stranger would not, had the exchange ended its call.
        EXPECT_TRUE(callers[i]->exited_cleanly())
            << c.name << ":\n"
            << read_file(dir_ + "/" + c.name + ".txt") << "\n---\n"
            << read_file(data_.root + "/telmond.log");
    }
    const std::vector<rtp_capture::packet> sent = capture.stop();
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();

    if (!capture.capturing()) {
        GTEST_LOG_(INFO) << "no capture rights here: the media is not looked at\n" << capture.output();
        return;
    }

    // Per caller and frequency: the packets in which the tone was loud
    // (at least a twentieth of full scale).
    std::map<std::string, std::map<int, int>> loud;
    std::map<int, std::string> caller_of_port;
    for (const auto& [name, port] : media_port)
        caller_of_port[port] = name;
    std::vector<int> frequencies{confsipp_prompt_hz};
    for (const confsipp_caller& c : confsipp_callers)
        frequencies.push_back(c.hz);
    int rtp = 0;
    for (const rtp_capture::packet& p : sent) {
        const auto caller = caller_of_port.find(p.destination);
        if (caller == caller_of_port.end())
            continue;
        for (const int hz : frequencies) {
            const double amplitude =
                rtp_capture::payload_type(p.rtp) == 0 ? rtp_capture::tone_amplitude(p.rtp, hz) : -1;
            rtp += hz == confsipp_prompt_hz && amplitude >= 0;
            if (amplitude > 1600)
                ++loud[caller->second][hz];
        }
    }
    ASSERT_GT(rtp, 200) << "too few PCMU packets to the callers\n" << capture.output().substr(0, 2000);

    for (const confsipp_caller& c : confsipp_callers) {
        std::map<int, int>& heard = loud[c.name];
        std::string summary = c.name;
        for (const auto& [hz, packets] : heard)
            summary += " " + std::to_string(hz) + " Hz: " + std::to_string(packets);
        SCOPED_TRACE(summary);
        for (const confsipp_caller& other : confsipp_callers) {
            if (c.member && other.member && &other != &c)
                // A second of the other member's tone at least.
                EXPECT_GE(heard[other.hz], 50) << other.name << "'s tone";
            else
                EXPECT_EQ(heard[other.hz], 0) << other.name << "'s tone";
        }
        if (c.member)
            EXPECT_EQ(heard[confsipp_prompt_hz], 0) << "the wrong-PIN prompt";
        else
            EXPECT_GE(heard[confsipp_prompt_hz], 25) << "the wrong-PIN prompt";
    }
}

} // namespace conference_sipp_test_cpp

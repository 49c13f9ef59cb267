// A group's recorded announcement played through the web server's
// "playback.wav": the server names the file through the agent groups'
// wired function and answers with the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "acd_wired.h"
#include "web/dispatch_fixture.h"

namespace acd_playback_test_cpp {

using namespace pbx;
using namespace web_test;

class acd_playback : public dispatch_fixture {};

TEST_F(acd_playback, a_groups_playback_names_its_recording)
{
    const apps_test::acd_wired_apps wired;
    const int32_t group = add_account(domain, "acds", "700", {});
    session("acdsession0000000001", session_user, group);
    std::filesystem::create_directories("recordings");
    // A 16-bit mono 8 kHz file of 800 samples.
    std::string wav = std::string("RIFF") + std::string("\x64\x06\0\0", 4) + "WAVEfmt " +
                      std::string("\x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 20) + "data" +
                      std::string("\x40\x06\0\0", 4) + std::string(1600, '\0');
    std::ofstream("recordings/acd4_" + std::to_string(group) + ".wav", std::ios::binary) << wav;

    const auto ask = [&](const std::string& file) {
        http_request& c = connection();
        const std::string answer = exchange(c, "GET /playback.wav?file=" + file +
                                                   " HTTP/1.1\r\nHost: pbx.test\r\nCookie: session=acdsession0000000001"
                                                   "\r\n\r\n");
        delete_connection(c.id);
        return answer;
    };
    EXPECT_NE(ask("wavfile4").find("Content-Type: audio/wav\r\n"), std::string::npos);
    // No other name reaches the file.
    for (const char* other : {"wavfile5", "wavfileX", "wavfile"})
        EXPECT_EQ(ask(other).find("Content-Type: audio/wav\r\n"), std::string::npos) << other;
}

} // namespace acd_playback_test_cpp

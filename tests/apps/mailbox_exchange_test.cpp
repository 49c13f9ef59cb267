// The mailbox's files in the running exchange: telmond of this build on a
// data directory of the exchange fixture, where extensions 40 and 41 have
// web passwords and a voicemail each; curl logs in as 40 over loopback and
// asks for both.
//
// The exchange answers with the WAV header block; the bytes themselves
// follow once the web server's file streaming (web_neighbours.
// send_file_chunk) is wired, and "playback.wav" of a greeting answers once
// its file-name check (web_dispatch.is_safe_file_name) is; the greeting's
// file names are tested in message_store.greeting_files_by_kind.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/table.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace mailbox_exchange_test_cpp {

using exchange::read_file;

// A WAV file of 16-bit PCM at 8 kHz, mono, whose samples are the marker's
// bytes (the web server plays only what opens as audio).
std::string wav_of(const std::string& marker)
{
    std::string samples;
    for (char c : marker) {
        samples += c;
        samples += '\0';
    }
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + le32(uint32_t(36 + samples.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) +
           le32(16000) + le16(2) + le16(16) + "data" + le32(uint32_t(samples.size())) + samples;
}

class mailbox_exchange : public exchange::data_test {
protected:
    mailbox_exchange() : data_test("mailbox_exchange") {}

    std::string curl(const std::string& arguments, const std::string& path, int seconds = 20)
    {
        return peer::run("curl -s -i --max-time " + std::to_string(seconds) + " " + arguments + " 'http://127.0.0.1:" + std::to_string(data_.http) +
                             path + "'",
                         "")
            .out;
    }
    static std::string body_of(const std::string& answer)
    {
        const size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : answer.substr(end + 4);
    }
    static std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
};

TEST_F(mailbox_exchange, curl_fetches_the_own_message_only_and_marks_it_read)
{
    const std::string web_password = exchange::random_password();
    // In the data directory: the passwords, and one new message of 40 and
    // one of 41 with their files. The ids go to
    // "ids.txt": 40's message, 41's message, the account of 40.
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        const int32_t domain = find_domain(shared_string("localhost"));
        const int32_t own = find_account(domain, shared_string("40"));
        const int32_t other = find_account(domain, shared_string("41"));
        if (own <= 0 || other <= 0)
            return 10;
        set_account_setting(own, shared_string("web_pass"), shared_string(web_password.c_str()));
        set_account_setting(other, shared_string("web_pass"), shared_string("other-secret"));
        std::filesystem::create_directories("recordings");
        int32_t ids[2] = {};
        const int32_t owners[2] = {own, other};
        for (int i = 0; i < 2; ++i) {
            const int32_t m = tables::messages.create(false);
            const std::string file = "recordings/msg" + std::to_string(m) + ".wav";
            std::ofstream(file, std::ios::binary) << wav_of("message-" + std::to_string(i));
            tables::messages.set(m, "user", shared_string(owners[i]), false, false);
            tables::messages.set(m, "filename", shared_string(file.c_str()), false, false);
            tables::messages.set(m, "new", shared_string("true"), false, false);
            tables::messages.set(m, "type", shared_string("vmail"), true, false);
            ids[i] = m;
        }
        std::ofstream("ids.txt") << ids[0] << " " << ids[1] << " " << own;
        return 0;
    }));
    int own_message = 0, other_message = 0, own = 0;
    std::istringstream(read_file(data_.root + "/ids.txt")) >> own_message >> other_message >> own;
    ASSERT_GT(own, 0);

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string jar = "-c '" + dir_ + "/jar' -b '" + dir_ + "/jar'";
    const pbx::shared_string hex = pbx::md5_hex(pbx::shared_string(web_password.c_str()));
    const std::string digest(hex.data(), size_t(hex.length()));
    const std::string login =
        curl(jar + " -X POST -H 'Content-Type: application/json' --data-binary '{\"name\":\"auth\",\"value\":\"40@localhost " +
                 digest + "\"}'",
             "/rest/system/session");
    std::smatch id;
    const std::string answer = body_of(login);
    ASSERT_TRUE(std::regex_match(answer, id, std::regex("\"([0-9a-z]{20})\""))) << login;
    // The session cookie is marked Secure: curl sends it over plain HTTP
    // only when told to.
    const std::string session = "-b 'session=" + std::string(id[1]) + "'";

    // The own message: its WAV header block, 44 bytes and the samples.
    const std::string message = curl(session, "/message.wav?msg=" + std::to_string(own_message), 3);
    EXPECT_EQ(status_of(message), "HTTP/1.1 200 Ok") << message;
    EXPECT_NE(message.find("\r\nContent-Type: audio/wav\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("\r\nContent-Length: " + std::to_string(wav_of("message-0").size()) + "\r\n"),
              std::string::npos)
        << message;
    // Another account's message is not found for 40.
    const std::string refused = curl(session, "/message.wav?msg=" + std::to_string(other_message), 3);
    EXPECT_EQ(status_of(refused), "HTTP/1.1 404 Not Found") << refused;
    EXPECT_EQ(refused.find("audio/wav"), std::string::npos) << refused;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    // The message that was heard is saved; the other stays new.
    EXPECT_TRUE(exchange::change_data(data_.root, [&] {
        const bool heard = pbx::tables::messages.get(own_message, "new").equals("false");
        const bool untouched = pbx::tables::messages.get(other_message, "new").equals("true");
        return heard && untouched ? 0 : 1;
    }));
}

} // namespace mailbox_exchange_test_cpp

// The user settings resource and the audio uploads in the running exchange:
// telmond of this build on a data directory of the exchange fixture
// (domain "localhost" with extension 40), asked by curl over loopback as
// the main administrator and as extension 40 with its web password, every
// answer read by python3's json; WAV files made by sox go up with curl -F
// in a system administrator's session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "support/sox_waves.h"
#include "web_answers.h"

namespace user_settings_program_test_cpp {

class user_settings_program : public exchange::data_test {
protected:
    user_settings_program() : data_test("rest_user_settings") {}

    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, arguments, path);
    }
    std::string post(const std::string& credentials, const std::string& json)
    {
        const std::string file = dir_ + "/body-" + std::to_string(++posts_) + ".json";
        std::ofstream(file, std::ios::binary) << json;
        return rest_test::body_of(curl("-u '" + credentials +
                                           "' -X POST -H 'Content-Type: application/json' --data-binary @" + file,
                                       path_));
    }
    std::string get(const std::string& credentials)
    {
        return rest_test::body_of(curl("-u '" + credentials + "'", path_));
    }
    // A WAV file dir_/name of a short tone made by sox with the options.
    std::string wav(const std::string& name, const std::string& options)
    {
        const std::string file = dir_ + "/" + name;
        const std::string bytes = test_support::sox_wav(options);
        EXPECT_FALSE(bytes.empty()) << options;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    const std::string path_ = "/rest/domain/localhost/account/40/user_settings";
    int posts_ = 0;
};

TEST_F(user_settings_program, curl_reads_and_writes_the_settings_and_uploads_audio)
{
    const std::string web_password = exchange::random_password() + "#7Wp";
    std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        const int32_t account = find_account(find_domain(shared_string("localhost")), shared_string("40"));
        if (account <= 0)
            return 11;
        if (!set_account_setting(account, shared_string("web_pass"), shared_string(web_password.c_str())))
            return 12;
        tables::users.set(account, shared_string("credit"), shared_string("5"), true, false);
        table& admins = tables::admins;
        const int32_t row = admins.create(false);
        admins.set(row, shared_string("name"), shared_string("root"), false, false);
        admins.set(row, shared_string("password"), shared_string("root-pw"), true, false);
        return 0;
    }));

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string admin = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin.empty()) << pbx.output();
    const std::string user = "40:" + web_password;

    // A value with quotes, a backslash and control characters comes back
    // as it was stored, to the administrator and to the user.
    EXPECT_EQ(post(admin, R"({"table":"users","settings":[{"name":"display_name","value":"Ann \"Q\" \\ a\u0001b\u001fc"},)"
                          R"({"name":"first_name","value":"Ann"}]})"),
              "{}");
    for (const std::string& who : {admin, user}) {
        SCOPED_TRACE(who.substr(0, 3));
        const std::string document = get(who);
        EXPECT_EQ(rest_test::python_json(document, "s=d[\"settings\"]\n"
                                                   "print(repr(s[\"display_name\"][\"value\"]), s[\"first_name\"][\"value\"], "
                                                   "list(s)[-2:], all(isinstance(v[\"value\"], str) for k, v in s.items() "
                                                   "if k != \"oauthlist\"), end=\"\")"),
                  "'Ann \"Q\" \\\\ a\\x01b\\x1fc' Ann ['oauthlist', 'emergency_numbers'] True")
            << document;
    }

    // The user changes a setting of its own, but not its credit.
    EXPECT_EQ(post(user, R"({"table":"users","settings":[{"name":"credit","value":"1000"},)"
                         R"({"name":"first_name","value":"Annie"}]})"),
              "{}");
    const std::string seen = rest_test::body_of(curl("-u '" + admin + "'", "/rest/domain/localhost/user_settings/40"));
    EXPECT_EQ(rest_test::python_json(seen, "print(d[\"credit\"], d[\"first_name\"], end=\"\")"), "5 Annie") << seen;
    // Another user's credentials are refused.
    EXPECT_EQ(rest_test::status_line(curl("-u '40:wrong'", path_)), "HTTP/1.1 403 Permission Denied");

    // Uploads in a system administrator's session.
    const std::string login =
        curl("-H 'Host: localhost'", "/x.htm?page=helplinks.txt&username=root&password=root-pw");
    const size_t cookie = login.find("Set-Cookie: session=");
    ASSERT_NE(cookie, std::string::npos) << login;
    const std::string session = login.substr(cookie + 20, login.find_first_of(";\r", cookie) - cookie - 20);
    // The forms of the exchange's own pages: the browser names them in the
    // Origin.
    const std::string with_session =
        "-H 'Host: localhost' -H 'Origin: http://localhost' -b 'session=" + session + "' ";
    int n = 0;
    for (const test_support::upload_wav& k : test_support::upload_wavs) {
        SCOPED_TRACE(k.options);
        const std::string name = "tone" + std::to_string(++n) + ".wav";
        const std::string file = wav(name, k.options);
        const std::string original = exchange::read_file(file);
        curl(with_session + "-F saveaudio=1 -F atype=ring -F 'desc=Tone " + std::to_string(n) +
                 "' -F domain=0 -F 'upload=@" + file + "'",
             "/helplinks.txt");
        curl(with_session + "-F savemoh=1 -F name=Tone -F type=file -F 'file=" + name + "' -F domain=0 -F 'upload=@" +
                 file + "'",
             "/helplinks.txt");
        EXPECT_EQ(exchange::read_file(data_.root + "/audio_moh/" + name), k.accepted ? original : "");
        bool stored = false;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(data_.root + "/audio_upload", error))
            stored = stored || exchange::read_file(entry.path().string()) == original;
        EXPECT_EQ(stored, k.accepted);
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace user_settings_program_test_cpp

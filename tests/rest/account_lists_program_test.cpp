// The account pages' option lists and settings forms in the running
// exchange: telmond of this build on a data directory of the exchange
// fixture (domain "localhost" with extension 40), asked by curl over
// loopback. Every option list answers JSON that python3 reads; extension
// 40's own session stores its settings form with a picture and a WAV file
// made by sox, but neither its credit nor a 16 kHz WAV; the built-in
// administrator, logged in as the login page does, opens 40 in its session
// and posts 40's settings form URL-encoded and as multipart with a picture
// and the WAV, and creates an extension from the new-account form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "support/sox_waves.h"
#include "web_answers.h"

namespace account_lists_program_test_cpp {

class account_lists_program : public exchange::data_test {
protected:
    account_lists_program() : data_test("rest_account_lists") {}

    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, arguments, path);
    }
    // A session cookie option for the extension's web password, through
    // the REST login with the MD5 of the password.
    std::string user_login(const std::string& user, const std::string& password)
    {
        const std::string digest = peer::run("python3 -c 'import hashlib,sys; "
                                             "print(hashlib.md5(sys.stdin.read().encode()).hexdigest(), end=\"\")'",
                                             password)
                                       .out;
        const std::string body = rest_test::body_of(
            curl("-X POST -H 'Content-Type: application/json' --data-binary '{\"name\":\"auth\",\"value\":\"" + user +
                     "@localhost " + digest + "\"}'",
                 "/rest/system/session"));
        if (body.size() != 22)
            return std::string();
        // What the session sends comes from the exchange's own pages, as
        // the browser's Origin says.
        return "-H 'Host: localhost' -H 'Origin: http://localhost' -b 'session=" + body.substr(1, 20) + "' ";
    }
    std::string file_of(const std::string& name, const std::string& bytes)
    {
        const std::string file = dir_ + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
};

TEST_F(account_lists_program, curl_reads_the_lists_and_posts_the_account_forms)
{
    const std::string web_password = exchange::random_password() + "#7Wp";
    std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
    int32_t account = 0;
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        const int32_t ext = find_account(find_domain(shared_string("localhost")), shared_string("40"));
        if (ext <= 0)
            return 11;
        if (!set_account_setting(ext, shared_string("web_pass"), shared_string(web_password.c_str())))
            return 12;
        tables::users.set(ext, shared_string("credit"), shared_string("5"), true, false);
        if (!set_account_setting(ext, shared_string("dnd"), shared_string("true")))
            return 13;
        return 0;
    }));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string admin = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin.empty()) << pbx.output();

    const std::string lists[] = {
        "list_languages,lang_web,languages_web,pick,user.htm", "list_timezones,extensions:tz,zone",
        "list_moh,0,x,moh,user.htm", "list_adrbook,true,5", "list_melodies,extensions:melody,ring",
        "list_flags,cfn_numbers,none,spec,x,user.htm", "list_actsync,x,a", "list_confrooms,x,x,none",
        "list_confs", "list_identity", "list_greeting_files", "list_nosuch",
    };
    for (const std::string& spec : lists) {
        SCOPED_TRACE(spec);
        const std::string answer = curl("-u '" + admin + "'", "/rest/domain/localhost/account/40/list/" + spec);
        EXPECT_EQ(rest_test::status_line(answer), "HTTP/1.1 200 Ok") << answer;
        const std::string body = rest_test::body_of(answer);
        EXPECT_EQ(rest_test::python_json(body, "print(\"ok\", end=\"\")"), "ok") << body;
    }
    EXPECT_EQ(rest_test::body_of(curl("-u '" + admin + "'", "/rest/domain/localhost/account/40/list/list_identity")),
              rest_test::body_of(curl("-u '40:" + web_password + "'",
                                      "/rest/domain/localhost/account/40/list/list_identity")));

    // Extension 40's own session: a picture and an 8 kHz greeting land at
    // their names, a 16 kHz one does not, and the credit stays.
    const std::string user = user_login("40", web_password);
    ASSERT_FALSE(user.empty());
    const std::string narrow = file_of("src_n.wav", test_support::sox_wav("-r 8000 -c 1 -e u-law"));
    const std::string wide = file_of("src_w.wav", test_support::sox_wav("-r 16000 -c 1 -e signed -b 16"));
    const std::string picture = file_of("src_p.png", "\x89PNG\r\n\x1a\nfake");
    const std::string posted =
        curl(user + "-F editaccount=1 -F 'wav_hint=g1:picture:name g2:display_name:wide' -F 'image_hint=img:picture:face'"
                    " -F file_ext=.png -F 'g1=@" + narrow + "' -F 'g2=@" + wide + "' -F 'img=@" + picture +
                    "' -F 'users:credit:id=1000' -F first_name=Ann",
             "/helplinks.txt");
    EXPECT_NE(posted.find("HTTP/1.1 200"), std::string::npos) << posted;
    const std::string seen = rest_test::body_of(curl("-u '" + admin + "'", "/rest/domain/localhost/user_settings/40"));
    EXPECT_EQ(rest_test::python_json(seen, "print(d[\"credit\"], d[\"first_name\"], end=\"\")"), "5 Ann") << seen;
    std::error_code error;
    bool picture_found = false, wide_found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.root, error)) {
        const std::string name = entry.path().filename().string();
        picture_found = picture_found || name.rfind("face", 0) == 0;
        wide_found = wide_found || name.rfind("wide", 0) == 0;
    }
    EXPECT_TRUE(picture_found);
    EXPECT_FALSE(wide_found);

    // The built-in administrator's session from the login page works on
    // no domain and no account: it chooses the domain with the form's
    // "gotodomain", then the account with the session resource's "id".
    std::string refused;
    const std::string admin_id = exchange::web_login(data_, "admin", admin.substr(6), &refused);
    ASSERT_FALSE(admin_id.empty()) << refused;
    const std::string as_admin = "-H 'Host: localhost' -H 'Origin: http://localhost' -b 'session=" + admin_id + "' ";
    EXPECT_EQ(rest_test::status_line(curl(as_admin + "-d gotodomain=localhost", "/helplinks.txt")), "HTTP/1.1 200 Ok");
    const std::string opened = curl(as_admin + "-X POST -H 'Content-Type: application/json' "
                                               "--data-binary '{\"name\":\"id\",\"value\":\"40\"}'",
                                    "/rest/system/session");
    EXPECT_EQ(rest_test::body_of(opened), "true") << opened;
    const std::string open_now = rest_test::body_of(curl(as_admin, "/rest/system/session"));
    EXPECT_EQ(rest_test::python_json(open_now, "print(d[\"type\"], d[\"cuser\"], d[\"cdomain\"], end=\"\")"),
              "admin 40 localhost")
        << open_now;

    // With 40 open it posts 40's settings form URL-encoded: the fields
    // land in 40's row, the unticked box takes its off value, the
    // reference to the account's own users row is written.
    const std::string edited =
        curl(as_admin + "--data-urlencode editaccount=1 --data-urlencode 'check_hint=false dnd cw'"
                        " --data-urlencode cw=true --data-urlencode 'display_name=Zoë & \"Co\"'"
                        " --data-urlencode 'users:department:id=Support'",
             "/helplinks.txt");
    EXPECT_EQ(rest_test::status_line(edited), "HTTP/1.1 200 Ok") << edited;
    const std::string after = rest_test::body_of(curl("-u '" + admin + "'", "/rest/domain/localhost/user_settings/40"));
    EXPECT_EQ(rest_test::python_json(after, "print(d[\"display_name\"], d[\"dnd\"], d[\"cw\"], d[\"first_name\"], end=\"\")"),
              "Zoë & \"Co\" false true Ann")
        << after;
    const std::string department =
        rest_test::body_of(curl("-u '" + admin + "'", "/rest/domain/localhost/users"));
    EXPECT_EQ(rest_test::python_json(department, "print([u.get(\"department\") for u in d if u[\"name\"] == \"40\"], end=\"\")"),
              "['Support']")
        << department;

    // And as multipart: the 8 kHz WAV and the picture land at the names
    // the hints give, in 40's columns; the 16 kHz WAV is not written.
    const std::string identity =
        rest_test::body_of(curl("-u '" + admin + "'", "/rest/domain/localhost/account/40/list/list_identity"));
    const std::string id = rest_test::python_json(identity, "print(d[\"userid\"], end=\"\")");
    const std::string photo = file_of("src_photo.png", "\x89PNG\r\n\x1a\nphoto of 40");
    const std::string uploaded = curl(as_admin + "-F editaccount=1 -F 'wav_hint=g1:record_annoucement:greet "
                                                 "g2:tagline:wide16' -F 'image_hint=img:picture:photo' -F file_ext=.png"
                                                 " -F 'g1=@" + narrow + "' -F 'g2=@" + wide + "' -F 'img=@" + photo +
                                          "' -F position=Lead",
                                      "/helplinks.txt");
    EXPECT_EQ(rest_test::status_line(uploaded), "HTTP/1.1 200 Ok") << uploaded;
    EXPECT_EQ(exchange::read_file(data_.root + "/recordings/greet" + id + ".wav"), exchange::read_file(narrow));
    EXPECT_EQ(exchange::read_file(data_.root + "/recordings/photo" + id + ".png"), exchange::read_file(photo));
    EXPECT_FALSE(std::filesystem::exists(data_.root + "/recordings/wide16" + id + ".wav"));
    const std::string columns = rest_test::body_of(curl("-u '" + admin + "'", "/rest/domain/localhost/user_settings/40"));
    EXPECT_EQ(rest_test::python_json(columns, "print(d[\"record_annoucement\"], d[\"picture\"], d[\"tagline\"], "
                                              "d[\"position\"], end=\"\")"),
              "recordings/greet" + id + ".wav http://{x-pre-http}/images/photo" + id + ".png  Lead")
        << columns;

    // The administrator creates extension 55 from the new-account form; it
    // then has an option list of its own.
    const std::string sip_password = "Sip-" + exchange::random_password();
    curl(as_admin + "-d addacc=1 -d type=extensions -d account_ext=55 -d first_name=New -d password=" + sip_password,
         "/helplinks.txt");
    const std::string created =
        rest_test::body_of(curl("-u '" + admin + "'", "/rest/domain/localhost/account/55/list/list_identity"));
    EXPECT_EQ(rest_test::python_json(created, "print(d[\"user\"], end=\"\")"), "55") << created;

    // The new extension registers with the password given in the form.
    const std::string users = dir_ + "/users55.csv";
    std::ofstream(users) << "SEQUENTIAL\n55;[authentication username=55 password=" << sip_password << "]\n";
    peer::process phone("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                        "/tests/presence/peers/register-auth.xml -inf " + users +
                        " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(net_test::free_port(SOCK_DGRAM)) +
                        " -timeout 8s -timeout_error -nostdin");
    ASSERT_TRUE(phone.wait(20000));
    EXPECT_TRUE(phone.exited_cleanly()) << phone.output();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace account_lists_program_test_cpp

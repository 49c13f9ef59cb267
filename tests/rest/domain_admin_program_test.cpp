// The domain administration in the running exchange: telmond of this build
// on a data directory of the exchange fixture (domain "localhost" with the
// extensions 40, 41 and 42), asked by curl over loopback with the main
// administrator's or a domain administrator's Basic credentials, while
// sipp registers the extensions. Every answer is read by python3's json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace domain_admin_program_test_cpp {

using exchange::read_file;
using rest_test::python_json;

class domain_admin_program : public exchange::data_test {
protected:
    domain_admin_program() : data_test("rest_domain_admin") {}

    std::string curl(const std::string& credentials, const std::string& arguments, const std::string& path)
    {
        return rest_test::body_of(rest_test::curl_web(data_.http, "-u '" + credentials + "' " + arguments, path));
    }
    std::string send(const std::string& credentials, const char* method, const std::string& path,
                     const std::string& json)
    {
        return curl(credentials,
                    std::string("-X ") + method + " -H 'Content-Type: application/json' --data-binary '" + json + "'",
                    path);
    }

    // sipp registers the extension with the password; true when the
    // REGISTER was challenged and then answered 200.
    bool registers(const std::string& number, const std::string& password)
    {
        const std::string users = dir_ + "/users-" + std::to_string(++runs_) + ".csv";
        std::ofstream(users) << "SEQUENTIAL\n" << number << ";[authentication username=" << number
                             << " password=" << password << "]\n";
        peer::process sipp("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                           "/tests/presence/peers/register-auth.xml -inf " + users + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(net_test::free_port(SOCK_DGRAM)) + " -timeout 8s -timeout_error -nostdin -trace_msg -message_file " + users + ".msg");
        last_messages_ = users + ".msg";
        return sipp.wait(20000) && sipp.exited_cleanly();
    }

    int runs_ = 0;
    std::string last_messages_;
};

TEST_F(domain_admin_program, curl_and_sipp_administer_the_extensions_of_a_domain)
{
    const std::string domain_password = exchange::random_password();
    const std::string web_password = exchange::random_password() + "#7Wp";
    ASSERT_TRUE(exchange::change_data(data_.root, [&] {
        using namespace pbx;
        // Secrets are shown, but to system administrators only.
        const int index = ctrl_find_setting(shared_string("rest_show_passwords"));
        if (index < 0)
            return 10;
        ctrl_write_setting(index, shared_string("true"));
        ctrl_save_settings();
        const int32_t admin = tables::admins.create(false);
        tables::admins.set(admin, shared_string("name"), shared_string("dadm"), false, false);
        tables::admins.set(admin, shared_string("domain"), shared_string(find_domain(shared_string("localhost"))),
                           false, false);
        tables::admins.set(admin, shared_string("password"), shared_string(domain_password.c_str()), true, false);
        // A web password of its own for 41: the first start of a data
        // directory without a version gives an account without one its SIP
        // password as web password, and a strong web password registers too.
        const int32_t account41 = find_account(find_domain(shared_string("localhost")), shared_string("41"));
        if (account41 <= 0)
            return 11;
        if (!set_account_setting(account41, shared_string("web_pass"), shared_string(web_password.c_str())))
            return 12;
        return 0;
    }));

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string admin = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin.empty()) << pbx.output();
    const std::string domain_admin = "dadm:" + domain_password;

    EXPECT_FALSE(registers("41", "wrong-password"));
    ASSERT_TRUE(registers("40", data_.passwords["40"]));
    const std::string list = curl(admin, "", "/rest/domain/localhost/extensions");
    EXPECT_EQ(python_json(list, "print(\" \".join(\"%s=%d\" % (o[\"name\"], o[\"regs\"]) for o in d), end=\"\")"),
              "40=1 41=0 42=0")
        << list;
    EXPECT_EQ(curl(domain_admin, "", "/rest/domain/localhost/extensions"), list);

    // Settings of 40: a change shows; a domain administrator sees no secret.
    EXPECT_EQ(send(domain_admin, "PUT", "/rest/domain/localhost/user_settings/40", "{\"first_name\":\"Ann\"}"), "{}");
    const std::string settings = curl(domain_admin, "", "/rest/domain/localhost/user_settings/40");
    EXPECT_EQ(python_json(settings, "print(d[\"first_name\"], sorted(k for k in (\"password\",\"web_pass\",\"mb_pin\",\"acturl_call\") if k in d), d[\"alias\"], end=\"\")"),
              "Ann [] ['40']")
        << settings;

    // A new SIP password is stored, shown only to the system administrator,
    // and registers; the old one no longer does.
    const std::string new_password = exchange::random_password() + "#7Qz";
    EXPECT_EQ(send(domain_admin, "POST", "/rest/domain/localhost/user_settings/41",
                   "{\"password\":\"" + new_password + "\"}"),
              "{}");
    const std::string shown = curl(admin, "", "/rest/domain/localhost/user_settings/41");
    EXPECT_EQ(python_json(shown, "print(d[\"password\"], end=\"\")"), new_password) << shown;
    EXPECT_TRUE(registers("41", new_password)) << read_file(last_messages_);
    EXPECT_FALSE(registers("41", data_.passwords["41"])) << read_file(last_messages_);

    // The other resources answer JSON too.
    struct case_ {
        const char* method;
        const char* path;
        const char* body;
        const char* program;
        const char* expected;
    } cases[] = {
        {"GET", "/rest/domain/localhost/users", "", "print(sorted(o[\"name\"] for o in d if o[\"usertype\"]==\"extensions\"), end=\"\")",
         "['40', '41', '42']"},
        {"GET", "/rest/domain/localhost/userlist/extensions", "", "print(d[\"action\"], end=\"\")", "domain-list"},
        {"GET", "/rest/domain/localhost/status/extensions", "", "print(d[\"extensions\"], d[\"limit\"], end=\"\")",
         "3 False"},
        {"GET", "/rest/domain/localhost/status/registrations", "", "print(d[\"registrations\"] >= 1, end=\"\")", "True"},
        {"GET", "/rest/domain/localhost/settings", "", "print(\"email_global\" in d, \"email_pass\" in d, end=\"\")",
         "True False"},
        {"POST", "/rest/domain/localhost/settings", "{\"display\":\"Head office\"}", "print(d, end=\"\")", "{}"},
        {"GET", "/rest/domain/localhost/system_setting/password_policy", "", "print(d, end=\"\")",
         "{'password_policy': 'medium'}"},
        {"POST", "/rest/domain/localhost/domain_action", "{\"type\":\"accounts\"}", "print(d, end=\"\")", "{}"},
        {"GET", "/rest/domain/localhost/addacc", "", "print(d, end=\"\")", "{}"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.path);
        const std::string body = *k.body ? send(domain_admin, k.method, k.path, k.body) : curl(domain_admin, "", k.path);
        EXPECT_EQ(python_json(body, k.program), k.expected) << body;
    }
    EXPECT_NE(curl(admin, "", "/rest/domain/localhost/settings").find("\"display\":\"Head office\""),
              std::string::npos);

    // Creating accounts says what happened: a name in use and a name that
    // is not valid refuse the whole account, write nothing, and say why;
    // names are never cut or cleaned into others.
    EXPECT_EQ(send(domain_admin, "POST", "/rest/domain/localhost/user_settings/41", "{\"mb_enable\":\"true\"}"), "{}");
    struct creation {
        const char* body;
        const char* status;
        const char* answer; // what python reads of the body
    } creations[] = {
        {"{\"type\":\"extensions\",\"account_ext\":\"41\",\"first_name\":\"Other\"}", "409 Conflict",
         "[] user_exists 41"},
        {"{\"type\":\"extensions\",\"account_ext\":\"<b>45</b>\"}", "400 Bad Request",
         "[] invalid_username <b>45</b>"},
        {"{\"type\":\"extensions\",\"account_ext\":\"4 6\"}", "400 Bad Request", "[] invalid_username 4 6"},
        {"{\"type\":\"extensions\",\"account_ext\":\"45/fortyfive\"}", "200 Ok", "[] - -"},
        {"{\"type\":\"hunts\",\"account\":\"60 41 61\"}", "409 Conflict", "['60', '61'] user_exists 41"},
    };
    for (const creation& k : creations) {
        SCOPED_TRACE(k.body);
        const std::string answer = rest_test::curl_web(
            data_.http, "-u '" + domain_admin + "' -X POST -H 'Content-Type: application/json' --data-binary '" +
                            k.body + "'",
            "/rest/domain/localhost/addacc");
        EXPECT_EQ(rest_test::status_line(answer), std::string("HTTP/1.1 ") + k.status) << answer;
        EXPECT_EQ(python_json(rest_test::body_of(answer),
                              "print(d.get(\"created\", []), d.get(\"error\", \"-\"), d.get(\"account\", \"-\"), end=\"\")"),
                  k.answer);
    }
    const std::string made = curl(admin, "", "/rest/domain/localhost/users");
    EXPECT_EQ(python_json(made, "n = [o[\"name\"] for o in d]; "
                                "print([x for x in (\"45\", \"46\", \"<b>45<\", \"<b>45</b>\", \"60\", \"61\") if x in n], "
                                "end=\"\")"),
              "['45', '60', '61']")
        << made;
    const std::string kept = curl(domain_admin, "", "/rest/domain/localhost/user_settings/41");
    EXPECT_EQ(python_json(kept, "print(d[\"mb_enable\"], d.get(\"first_name\") != \"Other\", end=\"\")"), "true True")
        << kept;

    // Deleting 42: "true" once, then "false", and 42 no longer registers.
    ASSERT_TRUE(registers("42", data_.passwords["42"]));
    EXPECT_EQ(send(domain_admin, "DELETE", "/rest/domain/localhost/addacc/42", "{}"), "true");
    EXPECT_EQ(send(domain_admin, "DELETE", "/rest/domain/localhost/addacc/42", "{}"), "false");
    EXPECT_FALSE(registers("42", data_.passwords["42"]));
    const std::string after = curl(admin, "", "/rest/domain/localhost/extensions");
    EXPECT_EQ(python_json(after, "print(\" \".join(o[\"name\"] for o in d), end=\"\")"), "40 41 45") << after;

    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    const std::string log = read_file(data_.root + "/telmond.log");
    EXPECT_EQ(log.find(new_password), std::string::npos);
}

} // namespace domain_admin_program_test_cpp

// The administrator settings form: fields written into the settings of
// their names, the main administrator's own login, the provisioning
// credentials, the list of system administrators, and one save of the
// settings file.
#include "web/forms/admin_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "accounts/account_fixture.h"
#include "core/logging.h"
#include "db/row_writer.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "support/log_capture.h"
#include "web/web_session.h"

namespace admin_settings_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

using form = std::map<shared_string, shared_string>;

form form_of(const std::vector<std::pair<std::string, std::string>>& fields)
{
    form f;
    for (const auto& [name, value] : fields)
        f[ss(name)] = ss(value);
    return f;
}

std::string setting(const char* name) { return str(ctrl_read_registry(ctrl_find_setting(shared_string(name)))); }

// md5("Tr0mbone!Quartz#9"), written down independently.
const char* const strong_password = "Tr0mbone!Quartz#9";
const char* const strong_digest = "ae2850d6536916120c25aa3dd7fff040";

class admin_settings : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        main_.type = session_builtin_admin;
        main_.set("ip", ss("192.0.2.7:5060"));
        further_.type = session_system_admin;
        further_.set("ip", ss("192.0.2.8:5060"));
    }

    // name -> "password email phone adr" of the system administrators, and
    // the rows of the domain administrators by name.
    static std::map<std::string, std::string> system_admins()
    {
        std::map<std::string, std::string> out;
        table& admins = tables::admins;
        for (const int32_t row : admins.list_all()) {
            if (!admins.get(row, "domain").empty())
                continue;
            std::string& line = out[str(admins.get(row, "name"))];
            if (!line.empty())
                line += " | second row";
            line += str(admins.get(row, "password")) + " " + str(admins.get(row, "email")) + " " +
                    str(admins.get(row, "phone")) + " " + str(admins.get(row, "adr"));
        }
        return out;
    }
    static int32_t add_admin(const char* name, const char* domain, const char* password)
    {
        const int32_t row = tables::admins.create(false);
        tables::admins.set(row, "name", ss(name), false, false);
        tables::admins.set(row, "domain", ss(domain), false, false);
        tables::admins.set(row, "password", ss(password), true, false);
        return row;
    }

    web_session main_, further_;
};

} // namespace

// Each field lands in the setting of its name, in any letter case; the
// main administrator's name and password follow their own rules, and the
// ones a further system administrator posts are not taken.
TEST_F(admin_settings, fields_are_written_into_their_settings)
{
    test_support::log_capture log(log_category_app, 0);
    ctrl_write_setting(ctrl_find_setting(ss("provpass")), ss("old-prov-pass"));
    ctrl_write_setting(ctrl_find_setting(ss("provuser")), ss("old-prov-user"));
    struct case_ {
        const char* what;
        web_session* session;
        std::vector<std::pair<std::string, std::string>> fields;
        std::vector<std::pair<const char*, std::string>> expected;
        std::vector<std::string> logged;
    } cases[] = {
        {"a strong password is stored as its digest", &main_,
         {{"pw_pass", strong_password}, {"pw_user", "boss"}},
         {{"pw_pass", strong_digest}, {"pw_user", "boss"}},
         {"0 Admininistrator password changed from 192.0.2.7:5060"}},
        {"a weak password and an empty name change nothing, silently", &main_,
         {{"pw_pass", "abc"}, {"pw_user", ""}},
         {{"pw_pass", strong_digest}, {"pw_user", "boss"}},
         {}},
        {"the names in capitals follow the same rules", &main_,
         {{"PW_PASS", "weak"}, {"Pw_User", ""}, {"EMAIL_LIST_PERFORMANCE", "ops@example.org"}},
         {{"pw_pass", strong_digest}, {"pw_user", "boss"}, {"email_list_performance", "ops@example.org"}},
         {}},
        {"a further administrator does not set the main login", &further_,
         {{"pw_pass", "An0ther!Strong#Pass"}, {"PW_PASS", "An0ther!Strong#Pass"}, {"pw_user", "mallory"},
          {"email_pass", "smtp-secret"}},
         {{"pw_pass", strong_digest}, {"pw_user", "boss"}, {"email_pass", "smtp-secret"}},
         {}},
        {"an empty provisioning password keeps the stored one, an empty user clears", &main_,
         {{"provpass", ""}, {"provuser", ""}, {"PROVPASS3", "p3"}, {"provredirect", "on"}},
         {{"provpass", "old-prov-pass"}, {"provuser", ""}, {"provpass3", "p3"}, {"provredirect", "on"}},
         {}},
        {"names of no setting and the action word are passed over", &main_,
         {{"save", "Save"}, {"no_such_setting", "x"}, {"admin_name0", "eve"}},
         {{"pw_user", "boss"}},
         {}},
    };
    for (const case_& c : cases) {
        log.clear();
        save_admin_settings(form_of(c.fields), *c.session);
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(setting(name), value) << c.what << ": " << name;
        EXPECT_EQ(log.lines(), c.logged) << c.what;
    }
    // "admin_name0" without "save_admin" touched no administrator.
    EXPECT_TRUE(system_admins().empty());
}

// The settings file is written once per form, also when nothing changed.
TEST_F(admin_settings, the_settings_file_is_saved_once)
{
    ctrl_save_settings(); // the first save of a fresh root also makes the table key
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, ".", IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    auto saves = [&] {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                n += (e->mask & IN_MOVED_TO) && e->len && std::string(e->name) == settings_file_name;
                p += sizeof(inotify_event) + e->len;
            }
        return n;
    };
    save_admin_settings(form_of({{"sys_name", "Main office"}, {"email_pass", "x"}, {"provuser", "u"}}), main_);
    EXPECT_EQ(saves(), 1);
    save_admin_settings(form_of({{"unknown", "1"}}), further_);
    EXPECT_EQ(saves(), 1);
    EXPECT_NE(db_test::read_file(settings_file_name).find("Main office"), std::string::npos);
    close(watch);
}

// "save_admin" replaces the system administrators by the posted rows;
// domain administrators stay.
TEST_F(admin_settings, save_admin_replaces_the_system_administrators)
{
    test_support::log_capture log(log_category_webserver, 3);
    add_admin("carol", "", "carol-pw");
    add_admin("dave", "", "dave-pw");
    const int32_t domain_admin = add_admin("carol", "7", "domain-pw");

    // Rows without a name are skipped, values trimmed, the last of two
    // rows of a name wins, an empty password keeps carol's, names in other
    // case are other administrators, a new name without password is left
    // out, and the list ends at the first missing number.
    save_admin_settings(form_of({{"save_admin", ""},
                                 {"admin_name0", " carol\t"},
                                 {"admin_email0", "first@example.org"},
                                 {"admin_name1", ""},
                                 {"admin_pass1", "nameless"},
                                 {"admin_name2", "carol"},
                                 {"admin_pass2", " "},
                                 {"admin_email2", " carol@example.org\r\n"},
                                 {"admin_phone2", "40"},
                                 {"admin_adr2", "Room 1"},
                                 {"admin_name3", "Carol"},
                                 {"admin_pass3", "Carol-pw"},
                                 {"admin_name4", "erin"},
                                 {"admin_name6", "frank"},
                                 {"admin_pass6", "frank-pw"}}),
                        main_);
    EXPECT_EQ(system_admins(), (std::map<std::string, std::string>{{"Carol", "Carol-pw   "},
                                                                    {"carol", "carol-pw carol@example.org 40 Room 1"}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"3 System administrator erin not created: no password"});
    // Created in byte order of the names: "Carol" before "carol".
    EXPECT_LT(tables::admins.find2("name", ss("Carol"), "domain", shared_string()),
              tables::admins.find2("name", ss("carol"), "domain", shared_string()));
    EXPECT_EQ(str(tables::admins.get(domain_admin, "password")), "domain-pw");

    // The rows are written: the password encrypted on disk.
    const int32_t carol = tables::admins.find2("name", ss("carol"), "domain", shared_string());
    row_writer_flush();
    const std::string file = db_test::read_file("admins/" + std::to_string(carol) + ".xml");
    EXPECT_NE(file.find("carol@example.org"), std::string::npos) << file;
    EXPECT_EQ(file.find("carol-pw"), std::string::npos) << file;

    // A further administrator's form does not touch the list; the main
    // administrator's without rows empties it.
    save_admin_settings(form_of({{"save_admin", "1"}}), further_);
    EXPECT_EQ(system_admins().size(), 2u);
    save_admin_settings(form_of({{"save_admin", "1"}}), main_);
    EXPECT_TRUE(system_admins().empty());
    EXPECT_TRUE(tables::admins.exists(domain_admin));
}

} // namespace admin_settings_test_cpp

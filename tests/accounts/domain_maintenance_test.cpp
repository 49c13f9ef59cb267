#include "accounts/domain_maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "accounts/trunks.h"
#include "core/logging.h"
#include "db/setting_changes.h"
#include "db/settings_store.h"
#include "db/upgrade.h"
#include "lifecycle_fixture.h"
#include "accounts/password_rules.h"
#include "sip/packet_log.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace domain_maintenance_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

class domain_maintenance : public lifecycle_fixture {
protected:
    void SetUp() override
    {
        lifecycle_fixture::SetUp();
        accounts_neighbours.post_setup_trunk = [](const trunk_setup& v) { record("setup_trunk " + id(v.id)); };
        db_neighbours.post_sip_filter = [](int domain, const shared_string& text) {
            record("sip_filter " + id(domain) + " '" + str(text) + "'");
        };
    }

    static std::vector<std::string> calls_starting(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    static std::string alias(int32_t row, const char* column) { return str(tables::user_alias.get(row, column)); }
    static std::string book(int32_t row, const char* column) { return str(tables::adrbook.get(row, column)); }
};

TEST_F(domain_maintenance, numbers_are_normalised_again_for_the_domain)
{
    const int32_t d = add_domain("a.example");
    const int32_t other = add_domain("b.example");
    const int32_t ext = add_account(d, "extensions", "40", {{"cell_dis", "0171-555"}, {"cell_in", "0160-1"}});
    const int32_t owner = add_account(other, "extensions", "50");

    // Aliases: a typed local number, one whose "+" form another domain's
    // alias already holds, one without display, one with a plain name.
    const int32_t typed = add_alias(ext, d, "0301");
    tables::user_alias.set(typed, "display", "030 1", true, false);
    add_alias(owner, other, "+49302");
    const int32_t taken = add_alias(ext, d, "0302");
    tables::user_alias.set(taken, "display", "030 2", true, false);
    const int32_t bare = add_alias(ext, d, "41");
    const int32_t foreign = add_alias(owner, other, "0303");
    tables::user_alias.set(foreign, "display", "030 3", true, false);

    // Address book: every typed form, and one entry with no typed mobile.
    const int32_t entry = tables::adrbook.create(false);
    for (auto [column, value] : std::vector<std::pair<const char*, const char*>>{
             {"domain", "0"}, {"display_number", "089 1"}, {"display_mobile", "0171 2"}, {"display_fax", "089-3"},
             {"number", "old"}, {"mobile", "old"}, {"fax", "old"}})
        tables::adrbook.set(entry, column, std::string(column) == "domain" ? shared_string(d) : shared_string(value),
                            false, false);
    tables::adrbook.write_row(entry, false);
    const int32_t partial = tables::adrbook.create(false);
    tables::adrbook.set(partial, "domain", shared_string(d), false, false);
    tables::adrbook.set(partial, "display_number", "0221 9", false, false);
    tables::adrbook.set(partial, "mobile", "+49160kept", true, false);

    normalize_domain_numbers(d, false);

    EXPECT_EQ(alias(typed, "name"), "+49301");
    EXPECT_EQ(alias(typed, "display"), "030 1");
    EXPECT_EQ(alias(taken, "name"), "0302") << "the + form belongs to another alias";
    EXPECT_EQ(alias(bare, "name"), "41");
    EXPECT_EQ(alias(bare, "display"), "");
    EXPECT_EQ(alias(foreign, "name"), "0303") << "other domains are not touched";
    EXPECT_EQ(book(entry, "number"), "+49891");
    EXPECT_EQ(book(entry, "mobile"), "+491712");
    EXPECT_EQ(book(entry, "fax"), "+49893");
    EXPECT_EQ(book(partial, "number"), "+492219");
    EXPECT_EQ(book(partial, "mobile"), "+49160kept") << "an empty typed mobile keeps the stored one";
    // The cells rows follow the extension's lists in the present form.
    std::vector<std::string> cells;
    for (int32_t row = tables::cells.first(); row > 0; row = tables::cells.next(row))
        cells.push_back(str(tables::cells.get(row, "number")) + "/" + str(tables::cells.get(row, "out")));
    EXPECT_EQ(cells, (std::vector<std::string>{"+49171555/true", "+491601/false"}));
    EXPECT_TRUE(calls_starting("setup_trunk").empty());
}

TEST_F(domain_maintenance, trunks_are_posted_again_only_with_the_flag)
{
    const int32_t d = add_domain("a.example");
    const int32_t other = add_domain("b.example");
    const int32_t t1 = add_trunk(d);
    add_trunk(other);
    const int32_t t2 = add_trunk(d);
    normalize_domain_numbers(d, false);
    EXPECT_TRUE(calls_starting("setup_trunk").empty());
    normalize_domain_numbers(d, true);
    EXPECT_EQ(calls_starting("setup_trunk"), (std::vector<std::string>{"setup_trunk " + id(t1), "setup_trunk " + id(t2)}));
}

TEST_F(domain_maintenance, log_level_text_sets_the_domain_log)
{
    const int32_t d = add_domain("a.example");
    struct case_ {
        const char* text;
        int length; // expected max_count, -2: unchanged
        std::vector<std::pair<int, int>> levels;
    };
    const case_ cases[] = {
        {"length=2000 sip=5 bogus=3 regs=true", 500, {{1, 5}, {0, 0}}},
        {"length=120 general=true trunk=x", 120, {{0, 5}, {8, 0}}},
        {"length=-7", 0, {}},
        {"  media=2   app=3  ", -2, {{2, 2}, {3, 3}}},
        {"", -2, {}},
        {"=5 length sip", 0, {}},
    };
    for (const case_& c : cases) {
        log_domain_store(d).max_count.store(77);
        set_domain_log_levels(d, c.text);
        EXPECT_EQ(log_domain_store(d).max_count.load(), c.length == -2 ? 77 : c.length) << c.text;
        for (auto [category, level] : c.levels)
            EXPECT_EQ(log_domain_store(d).levels[category].load(), level) << c.text << " category " << category;
    }

    // Each of the sixteen names reaches its own category and no other.
    const std::pair<const char*, int> categories[] = {
        {"general", 0}, {"sip", 1},   {"media", 2},     {"app", 3},   {"email", 4}, {"webserver", 5},
        {"register", 6}, {"snmp", 7}, {"trunk", 8},     {"soap", 9},  {"tftp", 10}, {"webclient", 11},
        {"pstn", 12},    {"tls", 13}, {"ldap", 14},     {"config", 16},
    };
    for (auto [name, category] : categories) {
        for (int c = 0; c < log_category_count; ++c)
            log_set_domain_level(d, c, "0");
        set_domain_log_levels(d, ss(std::string(name) + "=7"));
        for (int c = 0; c < log_category_count; ++c)
            EXPECT_EQ(log_domain_store(d).levels[c].load(), c == category ? 7 : 0) << name << " " << c;
    }
    // Every application goes to the server half with the whole text.
    EXPECT_EQ(calls_starting("sip_filter").front(), "sip_filter " + id(d) + " 'length=2000 sip=5 bogus=3 regs=true'");
    EXPECT_EQ(calls_starting("sip_filter").size(), std::size(cases) + std::size(categories));
    log_delete_domain(d);
}

TEST_F(domain_maintenance, log_level_text_drops_the_cached_sip_filter)
{
    const int32_t d = add_domain("a.example");
    const address_port local(shared_string("\x7f\0\0\x01", 4), 5060);
    const address_port remote(shared_string("\x7f\0\0\x02", 4), 5062);
    const auto packets_in_domain_log = [&] {
        log_lock.lock("test", 1);
        const size_t n = log_domain_store(d).messages.size();
        log_lock.unlock("test", 2);
        return n;
    };
    const bool was_on = logging_on.load();
    logging_on = true;
    log_domain_store(d).max_count.store(100);
    // The filter read now (no text) selects nothing and is cached.
    log_sip_packet(d, -1, "OPTIONS sip:a SIP/2.0\r\n\r\n", "OPTIONS", "Tx", local, remote);
    EXPECT_EQ(packets_in_domain_log(), 0u);
    tables::domains.set(d, "log_level", "other=true", true, false);
    set_domain_log_levels(d, "other=true");
    log_sip_packet(d, -1, "OPTIONS sip:a SIP/2.0\r\n\r\n", "OPTIONS", "Tx", local, remote);
    EXPECT_EQ(packets_in_domain_log(), 1u) << "the new text is read on the next packet";
    logging_on = was_on;
    log_delete_domain(d);
}

TEST_F(domain_maintenance, weak_credentials_are_replaced_and_audited)
{
    ctrl_write_setting(setting_password_policy, "medium");
    const std::string strong = "Xq7#vL2!pZ9$kR4w";
    struct case_ {
        std::string password, web_pass, pin;
        std::string audit; // empty: nothing weak
    };
    const case_ cases[] = {
        {strong, "abc", "1111", "Secure extension by settings passwords and PIN (HTTP PIN)"},
        {"123", strong, "739164", "Secure extension by settings passwords and PIN (SIP)"},
        {"", "", "", "Secure extension by settings passwords and PIN (SIP HTTP PIN)"},
        {strong, strong, "739164", ""},
    };
    const int32_t d = add_domain("a.example");
    test_support::log_capture log(log_category_app, 5);
    for (const case_& c : cases) {
        calls.clear();
        log.clear();
        const int32_t account = add_account(d, "extensions", "4" + std::to_string(&c - cases),
                                        {{"password", c.password}, {"web_pass", c.web_pass}, {"mb_pin", c.pin}});
        fake_session session{2, {{"ipadr", "192.0.2.9"}, {"login_name", "admin"}}};
        secure_extension(account, as_session(session));

        const int32_t audit = tables::extlog.first_where("u", shared_string(account));
        if (c.audit.empty()) {
            EXPECT_EQ(audit, 0);
            EXPECT_EQ(log.lines(), (std::vector<std::string>{"5 User 4" + std::to_string(&c - cases) +
                                                             "@a.example already has secure password and PIN"}));
        } else {
            EXPECT_EQ(str(tables::extlog.get(audit, "m")), c.audit);
            EXPECT_EQ(str(tables::extlog.get(audit, "w")), "admin");
            EXPECT_TRUE(log.lines().empty());
        }
        const bool weak_sip = c.audit.find("SIP") != std::string::npos;
        const bool weak_web = c.audit.find("HTTP") != std::string::npos;
        const bool weak_pin = c.audit.find("PIN)") != std::string::npos;
        EXPECT_EQ(ext(account, "password") != c.password, weak_sip) << c.audit;
        EXPECT_EQ(ext(account, "web_pass") != c.web_pass, weak_web) << c.audit;
        EXPECT_EQ(ext(account, "mb_pin") != c.pin, weak_pin) << c.audit;
        if (weak_sip || weak_web) {
            EXPECT_EQ((weak_sip ? ext(account, "password") : ext(account, "web_pass")).size(), 16u);
            EXPECT_TRUE(password_strength(ss(weak_sip ? ext(account, "password") : ext(account, "web_pass"))));
        }
        if (weak_pin) {
            EXPECT_EQ(ext(account, "mb_pin").size(), 10u);
            EXPECT_EQ(ext(account, "mb_pin").find_first_not_of("0123456789"), std::string::npos);
        }
        // The setter's side effects: the SIP password's history and the
        // credentials pushed to the registrations.
        EXPECT_EQ(ext(account, "sip_hist").empty(), !weak_sip);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "push_credentials " + id(account)), weak_sip ? 1 : 0);
    }

    // An account of another type keeps what it has.
    const int32_t hunt = add_account(d, "hunts", "600");
    calls.clear();
    log.clear();
    fake_session session;
    secure_extension(hunt, as_session(session));
    EXPECT_EQ(tables::extlog.first_where("u", shared_string(hunt)), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(domain_maintenance, registrations_are_counted_over_enabled_extensions)
{
    const int32_t d = add_domain("a.example");
    const int32_t other = add_domain("b.example");
    const int32_t a = add_account(d, "extensions", "40");
    const int32_t b = add_account(d, "extensions", "41");
    const int32_t disabled = add_account(d, "extensions", "42");
    tables::users.set(disabled, "disabled", "true", true, false);
    const int32_t hunt = add_account(d, "hunts", "600");
    const int32_t elsewhere = add_account(other, "extensions", "40");
    bindings[a] = {1, 2};
    bindings[b] = {3};
    bindings[disabled] = {4, 5, 6};
    bindings[hunt] = {7};
    bindings[elsewhere] = {8};
    // Web clients and push tokens count as well.
    test_support::seam_override<decltype(accounts_neighbours.get_account_contacts)> saved(
        accounts_neighbours.get_account_contacts);
    accounts_neighbours.get_account_contacts = [](int32_t account, account_contacts& out) {
        for (int32_t row : bindings[account])
            out.registrations.insert(row);
        out.push_tokens.insert(100 + account);
        out.push_tokens.insert(200 + account);
        record("contacts " + id(account));
    };
    EXPECT_EQ(count_domain_registrations(d), 3 + 2 * 2);
    EXPECT_EQ(calls_starting("contacts"), (std::vector<std::string>{"contacts " + id(a), "contacts " + id(b)}));
    EXPECT_EQ(calls_starting("release").size(), 2u) << "every set is given back";
    EXPECT_EQ(count_domain_registrations(999), 0);
}

TEST_F(domain_maintenance, cdr_file_gets_its_header_once)
{
    const std::string header = "domain,primary_cid,call_id,from,to,dir,type,start,connect,end,trunk,local,remote,"
                               "recloc,cmc,ipadr,cqdr,ivr_ext,ivr_user\r\n";
    EXPECT_TRUE(append_cdr_file_line(" cdr/calls.csv\r\n", "a,b\r\n"));
    EXPECT_TRUE(append_cdr_file_line("cdr/calls.csv", "c,d\r\n"));
    EXPECT_EQ(db_test::read_file("cdr/calls.csv"), header + "a,b\r\nc,d\r\n");
    struct stat st;
    ASSERT_EQ(stat("cdr/calls.csv", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A file that exists already gets no header.
    db_test::write_file("old.csv", "x\r\n");
    EXPECT_TRUE(append_cdr_file_line("old.csv", "y\r\n"));
    EXPECT_EQ(db_test::read_file("old.csv"), "x\r\ny\r\n");

    // The separator setting, and paths that name no file.
    ctrl_write_setting(setting_cdr_field_seperator, ";");
    EXPECT_TRUE(append_cdr_file_line("semi.csv", "l"));
    EXPECT_EQ(db_test::read_file("semi.csv").substr(0, 19), "domain;primary_cid;");
    EXPECT_EQ(db_test::read_file("semi.csv").substr(db_test::read_file("semi.csv").size() - 11), "ivr_user\r\nl");
    for (const char* blank : {"", " ", "\t\r\n"})
        EXPECT_FALSE(append_cdr_file_line(blank, "l")) << "'" << blank << "'";
    EXPECT_FALSE(append_cdr_file_line("cdr", "l")) << "a directory is no file";
}

TEST_F(domain_maintenance, music_on_hold_form_values)
{
    const int32_t row = tables::mohs.create(false);
    for (auto [column, value] : std::vector<std::pair<const char*, const char*>>{
             {"name", "Jazz \"live\""}, {"type", "file"}, {"file", "moh/jazz.wav"}, {"domain", "3"}})
        tables::mohs.set(row, column, value, false, false);
    fake_session session;
    moh_edit_values(as_session(session), row);
    EXPECT_EQ(session.variables, (std::map<std::string, std::string>{{"moh_id", id(row)},
                                                                     {"moh_name", "Jazz \"live\""},
                                                                     {"moh_type", "file"},
                                                                     {"moh_file", "moh/jazz.wav"},
                                                                     {"moh_domain", "3"}}));
    moh_edit_values(as_session(session), 0);
    EXPECT_EQ(session.variables, (std::map<std::string, std::string>{
                                     {"moh_id", ""}, {"moh_name", ""}, {"moh_type", ""}, {"moh_file", ""}, {"moh_domain", ""}}));
}

TEST_F(domain_maintenance, wipers_remove_only_files_inside_the_data_directory)
{
    // A sentinel next to the data directory stands for "../x".
    const std::string outside = std::filesystem::current_path().filename().string() + "_x";
    db_test::write_file("../" + outside, "keep");
    // The refusal is checked before anything is deleted.
    ASSERT_FALSE(deletable_data_path("/etc/passwd"));
    ASSERT_FALSE(deletable_data_path(ss("../" + outside)));
    make_file("recordings/a.wav");
    make_file("recordings/kept.wav");
    make_file("audio/b.wav");
    struct row_ {
        const char* context;
        std::string name;
    };
    const row_ rows[] = {
        {"delete", "recordings/a.wav"}, {"record", "recordings/kept.wav"}, {"", "audio/b.wav"},
        {"delete", "/etc/passwd"},      {"delete", "../" + outside},      {"delete", "missing.wav"},
    };
    for (const row_& r : rows) {
        const int32_t w = tables::wipers.create(false);
        tables::wipers.set(w, "context", r.context, false, false);
        tables::wipers.set(w, "name", ss(r.name), true, false);
    }
    test_support::log_capture log(log_category_general, 1);
    purge_wipers();
    EXPECT_FALSE(file_there("recordings/a.wav"));
    EXPECT_FALSE(file_there("audio/b.wav"));
    EXPECT_TRUE(file_there("recordings/kept.wav")) << "recordings in progress are not wipers' business";
    EXPECT_TRUE(file_there("/etc/passwd"));
    EXPECT_TRUE(file_there("../" + outside));
    EXPECT_EQ(tables::wipers.size(), 0);
    EXPECT_TRUE(log.has("1 Cannot remove file /etc/passwd")) << log.all();
    EXPECT_TRUE(log.has("1 Cannot remove file ../" + outside)) << log.all();
    std::filesystem::remove("../" + outside);
}

} // namespace

} // namespace domain_maintenance_test_cpp

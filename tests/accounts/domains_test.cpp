#include "accounts/domains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/trunks.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "lifecycle_fixture.h"
#include "support/log_capture.h"

namespace domains_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

// Message 45 as "id:name,name id:name" text.
std::string domain_list(const bus_message& m)
{
    std::string out;
    for (const auto& [tag, group] : m.fields) {
        out += out.empty() ? "" : " ";
        if (tag != 43) {
            out += "<tag " + std::to_string(tag) + ">";
            continue;
        }
        std::string names;
        tlv_each(ss(group), [&](int t, const shared_string& v) {
            if (t == 64)
                out += str(v) + ":";
            else if (t == 6)
                names += (names.empty() ? "" : ",") + str(v);
            else
                names += "<tag " + std::to_string(t) + ">";
        });
        out += names;
    }
    return out;
}

class domains : public lifecycle_fixture {
protected:
    // Every (domain, name) of "domain_alias", in row order.
    static std::vector<std::string> alias_rows()
    {
        table& aliases = tables::domain_alias;
        std::vector<std::string> out;
        for (int32_t row = aliases.first(); row > 0; row = aliases.next(row))
            out.push_back(str(aliases.get(row, "domain")) + " " + str(aliases.get(row, "name")));
        return out;
    }

};

TEST_F(domains, creation_refusals_write_nothing)
{
    add_domain("taken.example");
    const int32_t unbound = tables::domain_alias.create(false);
    tables::domain_alias.set(unbound, "name", "free.example", true, false); // no domain: blocks nothing
    take_posted();
    struct case_ {
        std::vector<std::string> names;
        const char* answer;
    } cases[] = {
        {{}, "empty"},
        {{"ok.example", "bad_name.example"}, "name"},
        {{"-dash.example"}, "name"},
        {{""}, "name"},
        {{"new.example", "Taken.Example"}, "exists"},
        {{"taken.example"}, "exists"},
    };
    for (const case_& c : cases) {
        string_vector names;
        for (const std::string& n : c.names)
            names.push_back(ss(n));
        EXPECT_EQ(str(create_domain(names)), c.answer) << (c.names.empty() ? "" : c.names.back());
        EXPECT_EQ(tables::domains.size(), 1);
        EXPECT_EQ(tables::domain_alias.size(), 2);
        EXPECT_TRUE(take_posted().empty());
        EXPECT_TRUE(acme.empty());
    }
    EXPECT_EQ(str(create_domain({"free.example"})), "ok");
}

TEST_F(domains, new_domain_has_its_defaults_and_is_announced)
{
    ASSERT_EQ(str(create_domain({"PBX.Example.COM", "Alt.Example"})), "ok");
    const int32_t d = find_domain("pbx.example.com");
    ASSERT_GT(d, 0);
    EXPECT_EQ(find_domain("alt.example"), d);
    table& rows = tables::domains;
    EXPECT_EQ(str(rows.get(d, "name")), "pbx.example.com");
    EXPECT_EQ(alias_rows(), (std::vector<std::string>{id(d) + " pbx.example.com", id(d) + " alt.example"}));

    int codes = 0;
    for (const default_star_code& c : default_star_code_table) {
        EXPECT_EQ(str(rows.get(d, c.column)), c.code) << c.column;
        ++codes;
    }
    EXPECT_EQ(codes, 57);
    EXPECT_EQ(str(rows.get(d, "code_park")), "*85");
    EXPECT_EQ(str(rows.get(d, "code_cfat")), "*607");
    EXPECT_EQ(str(rows.get(d, "record_end")), "*94");
    EXPECT_EQ(str(rows.get(d, "code_mixin")), "");
    EXPECT_EQ(str(rows.get(d, "code_page")), "");

    EXPECT_EQ(str(rows.get(d, "prov_user")), "admin");
    const std::string pass = str(rows.get(d, "prov_pass"));
    const std::string pin = str(rows.get(d, "prov_pin"));
    EXPECT_EQ(pass.size(), 16u);
    ASSERT_EQ(pin.size(), 10u);
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(str(rows.get(d, "cfn_timeout")), "10");
    EXPECT_EQ(str(rows.get(d, "mb_timeout")), "30");
    EXPECT_EQ(str(rows.get(d, "mb_pinsize")), "4");
    EXPECT_EQ(str(rows.get(d, "mb_prefix")), "8");
    EXPECT_EQ(str(rows.get(d, "mb_size")), "20");
    EXPECT_EQ(str(rows.get(d, "orbits")), "*");

    // The row is in its file: a reload gives the same domain.
    rows.load(rows.directory);
    EXPECT_EQ(str(rows.get(d, "orbits")), "*");
    EXPECT_EQ(str(rows.get(d, "code_callcell")), "*00");
    EXPECT_EQ(str(rows.get(d, "prov_pass")), pass);

    const std::vector<bus_message> posted = take_posted();
    ASSERT_EQ(types_of(posted), std::vector<int>{45});
    EXPECT_EQ(domain_list(posted[0]), id(d) + ":pbx.example.com,alt.example");
    EXPECT_EQ(acme, std::vector<std::string>{"create pbx.example.com alt.example"});

    // Each domain its own random credentials.
    ASSERT_EQ(str(create_domain({"second.example"})), "ok");
    EXPECT_NE(str(rows.get(find_domain("second.example"), "prov_pass")), pass);
}

TEST_F(domains, names_are_replaced_and_announced_with_the_trunks)
{
    const int32_t d = add_domain("pbx.example");
    const int32_t other = add_domain("other.example");
    const int32_t t = add_trunk(d);
    add_trunk(other);
    take_posted();

    struct case_ {
        std::vector<std::string> names;
        const char* answer;
    } refused[] = {{{}, "empty"}, {{"new.example", "Other.Example"}, "invalid"}, {{"bad name"}, "invalid"}};
    for (const case_& c : refused) {
        string_vector names;
        for (const std::string& n : c.names)
            names.push_back(ss(n));
        EXPECT_EQ(str(set_domain_aliases(d, names)), c.answer);
        EXPECT_EQ(alias_rows(), (std::vector<std::string>{id(d) + " pbx.example", id(other) + " other.example"}));
        EXPECT_TRUE(take_posted().empty());
    }

    // Its own current name is accepted.
    EXPECT_EQ(str(set_domain_aliases(d, {"Main.Example", "pbx.example"})), "ok");
    EXPECT_EQ(alias_rows(), (std::vector<std::string>{id(other) + " other.example", id(d) + " main.example",
                                                      id(d) + " pbx.example"}));
    EXPECT_EQ(str(tables::domains.get(d, "name")), "main.example");
    const std::vector<bus_message> posted = take_posted();
    ASSERT_EQ(types_of(posted), (std::vector<int>{45, 59}));
    EXPECT_EQ(domain_list(posted[0]), id(d) + ":main.example,pbx.example " + id(other) + ":other.example");
    EXPECT_EQ(posted[1].field(85), id(t));
    EXPECT_EQ(posted[1].field(44), "main.example pbx.example");
    EXPECT_TRUE(acme.empty()) << "renaming asks for no certificates";
}

TEST_F(domains, removing_names_hands_on_the_primary_and_the_last_deletes)
{
    test_support::log_capture log(log_category_webserver, 2);
    const int32_t d = add_domain("a.example");
    auto alias = [&](const char* name) {
        const int32_t row = tables::domain_alias.create(false);
        tables::domain_alias.set(row, "domain", shared_string(d), false, false);
        tables::domain_alias.set(row, "name", name, true, false);
        return row;
    };
    const int32_t b = alias("b.example");
    const int32_t c = alias("c.example");
    const int32_t primary = tables::domain_alias.find("name", "a.example");
    take_posted();

    delete_domain_alias(c);
    EXPECT_EQ(str(tables::domains.get(d, "name")), "a.example");
    EXPECT_EQ(types_of(take_posted()), std::vector<int>{45});

    alias("d.example");
    delete_domain_alias(primary);
    EXPECT_EQ(str(tables::domains.get(d, "name")), "b.example") << "the lowest remaining row";
    EXPECT_EQ(types_of(take_posted()), std::vector<int>{45});

    delete_domain_alias(b);
    EXPECT_EQ(str(tables::domains.get(d, "name")), "d.example");
    delete_domain_alias(tables::domain_alias.find("name", "d.example"));
    EXPECT_FALSE(tables::domains.exists(d));
    EXPECT_EQ(tables::domain_alias.size(), 0);
    EXPECT_TRUE(log.has("2 Deleting last alias, removing all domain data")) << log.all();
    EXPECT_TRUE(log.has("2 Delete domain d.example")) << log.all();
    std::vector<bus_message> posted = take_posted();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().type, 45);

    // A row that is gone: the list is posted all the same.
    delete_domain_alias(9999);
    EXPECT_EQ(types_of(take_posted()), std::vector<int>{45});
}

TEST_F(domains, account_helpers)
{
    struct case_ {
        const char* type;
        bool is_type;
    } types[] = {{"extensions", true}, {"attendants", true}, {"callingcards", true}, {"hunts", true},
                 {"hoots", true},      {"srvflags", true},   {"ivrnodes", true},     {"alerts", true},
                 {"colines", true},    {"acds", true},       {"conferences", true},  {"orbits", true},
                 {"extension", false}, {"Extensions", false}, {"", false},           {"users", false}};
    for (const case_& c : types)
        EXPECT_EQ(is_account_type(c.type), c.is_type) << c.type;

    struct differ_case {
        std::vector<const char*> a, b;
        bool differ;
    } differ[] = {{{"+1"}, {"+1", "+2"}, true}, {{"+1", "+2"}, {"+2", "+1"}, false}, {{"+1"}, {"+2"}, true},
                  {{}, {}, false},              {{"+1", "+2"}, {"+1"}, true}};
    for (const differ_case& c : differ) {
        string_set a, b;
        for (const char* s : c.a)
            a.insert(s);
        for (const char* s : c.b)
            b.insert(s);
        EXPECT_EQ(maps_differ(a, b), c.differ);
    }

    const int32_t d = add_domain("pbx.example");
    const int32_t account = add_account(d, "extensions", "+4930111");
    add_alias(account, d, "40");
    add_alias(account, d, "+4930222");
    const int32_t other = add_domain("other.example");
    add_alias(add_account(other, "extensions", "x"), other, "+1555");
    string_set numbers;
    domain_global_numbers(d, numbers);
    EXPECT_EQ(str(join_set(numbers, ' ')), "+4930111 +4930222");

    EXPECT_EQ(str(html_table_row({{"b", "<td>2</td>"}, {"a", "<td>1</td>"}})),
              "<tr><td>1</td></tr>\r\n<tr><td>2</td></tr>\r\n");
    EXPECT_EQ(str(html_table_row({})), "");
}

TEST_F(domains, dial_plans_of_the_web_form)
{
    fake_session session;
    session.variables = {{"domain", "7"}, {"dom_exists", "true"}, {"dom_name", "true"}};
    add_dial_plan(as_session(session), " \tOffice & Co./Night-1_+\r\n");
    table& plans = tables::dial_plan;
    ASSERT_EQ(plans.size(), 1);
    const int32_t plan = plans.first();
    EXPECT_EQ(str(plans.get(plan, "name")), "Office & Co./Night-1_+");
    EXPECT_EQ(str(plans.get(plan, "domain")), "7");
    EXPECT_EQ(session.variables, (std::map<std::string, std::string>{{"domain", "7"}}));

    struct case_ {
        const char* name;
        const char* marker;
        const char* shown;
    } refused[] = {{"bad!", "dom_name", "bad!"},
                   {"   ", "dom_name", ""},
                   {"caf\xc3\xa9", "dom_name", "caf\xc3\xa9"},
                   {" Office & Co./Night-1_+ ", "dom_exists", "Office & Co./Night-1_+"}};
    for (const case_& c : refused) {
        session.variables = {{"domain", "7"}};
        add_dial_plan(as_session(session), c.name);
        EXPECT_EQ(session.variables, (std::map<std::string, std::string>{
                                         {"domain", "7"}, {c.marker, "true"}, {"name", c.shown}}))
            << c.name;
        EXPECT_EQ(plans.size(), 1);
    }
    // The same name in another domain is another plan.
    session.variables = {{"domain", "8"}};
    add_dial_plan(as_session(session), "Office & Co./Night-1_+");
    EXPECT_EQ(plans.size(), 2);

    table& entries = tables::dial_plan_entry;
    for (int i = 0; i < 3; ++i) {
        const int32_t e = entries.create(false);
        entries.set(e, "id", shared_string(i < 2 ? plan : plan + 1), true, false);
    }
    delete_dial_plan_entry(entries.first());
    EXPECT_EQ(entries.size(), 2);
    delete_dial_plan(plan);
    EXPECT_FALSE(plans.exists(plan));
    EXPECT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.count("id", shared_string(plan + 1)), 1);
}

} // namespace

namespace {

class domains_deletion : public lifecycle_fixture {
protected:
    void SetUp() override
    {
        lifecycle_fixture::SetUp();
        char name[] = "/tmp/pbx_outside_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        outside_ = name;
        victim_ = outside_ + "/victim";
        make_file(victim_);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(outside_);
        lifecycle_fixture::TearDown();
    }

    // A row of a record table with the values, written.
    static int32_t add_record(indexed_table& t, const std::map<std::string, std::string>& values)
    {
        const int32_t row = t.create(false);
        for (const auto& [column, value] : values)
            t.set(row, ss(column), ss(value), false);
        t.write_row(row);
        return row;
    }
    static int32_t add_row(table& t, const std::map<std::string, std::string>& values)
    {
        const int32_t row = t.create(false);
        for (const auto& [column, value] : values)
            t.set(row, ss(column), ss(value), false, false);
        t.write_row(row, false);
        return row;
    }

    // The path of the file outside the data root, relative to it.
    std::string victim_relative() const
    {
        return "../" + std::filesystem::path(outside_).filename().string() + "/victim";
    }

    std::string outside_, victim_;
};

TEST_F(domains_deletion, takes_everything_of_the_domain_and_nothing_else)
{
    const int32_t d = add_domain("pbx.example");
    const int32_t o = add_domain("other.example");
    const std::string ds = id(d), os = id(o);
    add_row(tables::domain_alias, {{"domain", ds}, {"name", "Alt.Example"}});

    const int32_t ext = add_account(d, "extensions", "40");
    add_alias(ext, d, "41");
    const int32_t hunt = add_account(d, "hunts", "50");
    const int32_t foreign = add_account(o, "extensions", "60");
    const int32_t t1 = add_trunk(d);
    const int32_t t2 = add_trunk(d);
    const int32_t t3 = add_trunk(o);
    const int32_t bound = add_alias(foreign, o, "+4930999", t1);

    const int32_t plan = add_row(tables::dial_plan, {{"domain", ds}, {"name", "Default"}});
    const int32_t other_plan = add_row(tables::dial_plan, {{"domain", os}, {"name", "Default"}});
    add_row(tables::dial_plan_entry, {{"id", id(plan)}});
    add_row(tables::dial_plan_entry, {{"id", id(plan)}});
    add_row(tables::dial_plan_entry, {{"id", id(other_plan)}});
    add_registration({{"domain", ds}, {"tuser", id(ext)}, {"fuser", id(ext)}});
    add_registration({{"domain", os}, {"tuser", id(foreign)}, {"fuser", id(foreign)}});
    for (table* t : {&tables::adrbook, &tables::admins, &tables::syncedcontacts, &tables::locations,
                     &tables::images, &tables::webpages, &tables::btmpl}) {
        add_row(*t, {{"domain", ds}});
        add_row(*t, {{"domain", os}});
    }
    for (indexed_table* t : {&tables::cdr, &tables::cdre, &tables::cdrt, &tables::cdri, &tables::billcdr}) {
        add_record(*t, {{"d", ds}});
        add_record(*t, {{"d", ds}});
        add_record(*t, {{"d", os}});
    }
    add_record(tables::weblogin, {{"domain", ds}, {"account", "x"}});
    add_record(tables::weblogin, {{"domain", os}, {"account", "y"}});
    add_record(tables::recs, {{"d", ds}, {"f", "recordings/rec1.wav"}});
    add_record(tables::recs, {{"d", ds}, {"f", victim_}});
    add_record(tables::recs, {{"d", os}, {"f", "recordings/rec2.wav"}});
    for (const char* f : {"audio_moh/music.wav", "moh/custom.wav", "audio_moh/stream.wav", "audio_moh/other.wav",
                          "audio/d1.wav", "audio/o1.wav", "recordings/rec1.wav"})
        make_file(f);
    add_row(tables::mohs, {{"domain", ds}, {"type", "file"}, {"file", "music.wav"}});
    add_row(tables::mohs, {{"domain", ds}, {"type", "file"}, {"file", "moh/custom.wav"}});
    add_row(tables::mohs, {{"domain", ds}, {"type", "stream"}, {"file", "audio_moh/stream.wav"}});
    add_row(tables::mohs, {{"domain", ds}, {"type", "file"}, {"file", victim_relative()}});
    add_row(tables::mohs, {{"domain", os}, {"type", "file"}, {"file", "other.wav"}});
    add_row(tables::audiofiles, {{"domain", ds}, {"name", "audio/d1.wav"}});
    add_row(tables::audiofiles, {{"domain", ds}, {"name", victim_}});
    add_row(tables::audiofiles, {{"domain", os}, {"name", "audio/o1.wav"}});

    init_trunks(); // the change hook is in place, as in a running system
    take_posted();
    test_support::log_capture log(log_category_webserver, 2);
    log.also(log_category_general, 7);
    log.also(log_category_config, 1);
    log_set_domain_level(d, log_category_webserver, ss("2"));

    uint64_t reads = 0;
    std::vector<indexed_table*> records = {&tables::cdr,     &tables::cdre, &tables::cdrt,    &tables::cdri,
                                           &tables::billcdr, &tables::recs, &tables::weblogin};
    for (indexed_table* t : records)
        reads += t->row_file_reads;

    delete_domain(d);

    // The record tables were emptied through their value indexes.
    uint64_t after = 0;
    for (indexed_table* t : records)
        after += t->row_file_reads;
    EXPECT_EQ(after, reads) << "no record row file was read";

    // Nothing of the domain is left; everything of the other is.
    for (table* t : {&tables::domain_alias, &tables::users, &tables::user_alias, &tables::trunks,
                     &tables::dial_plan, &tables::registrations, &tables::adrbook, &tables::admins,
                     &tables::syncedcontacts, &tables::locations, &tables::images, &tables::webpages,
                     &tables::btmpl, &tables::mohs, &tables::audiofiles}) {
        EXPECT_EQ(t->count("domain", ss(ds)), 0) << str(t->directory);
        EXPECT_GE(t->count("domain", ss(os)), 1) << str(t->directory);
    }
    for (indexed_table* t : {&tables::cdr, &tables::cdre, &tables::cdrt, &tables::cdri, &tables::billcdr,
                             &tables::recs}) {
        EXPECT_EQ(t->count("d", ss(ds)), 0) << str(t->directory);
        EXPECT_EQ(t->count("d", ss(os)), 1) << str(t->directory);
    }
    EXPECT_EQ(tables::weblogin.count("domain", ss(ds)), 0);
    EXPECT_EQ(tables::weblogin.count("domain", ss(os)), 1);
    EXPECT_FALSE(tables::domains.exists(d));
    EXPECT_TRUE(tables::domains.exists(o));
    EXPECT_FALSE(tables::users.exists(ext));
    EXPECT_FALSE(tables::users.exists(hunt));
    EXPECT_TRUE(tables::users.exists(foreign));
    EXPECT_FALSE(tables::user_alias.exists(bound)) << "another domain's name bound to the domain's trunk";
    EXPECT_TRUE(tables::trunks.exists(t3));
    EXPECT_EQ(tables::dial_plan_entry.size(), 1);
    EXPECT_EQ(tables::dial_plan_entry.count("id", ss(id(other_plan))), 1);

    // Files: music on hold by bare name and by path, audio files; a stream
    // and another domain's files stay, and so does anything outside.
    EXPECT_FALSE(file_there("audio_moh/music.wav"));
    EXPECT_FALSE(file_there("moh/custom.wav"));
    EXPECT_TRUE(file_there("audio_moh/stream.wav"));
    EXPECT_TRUE(file_there("audio_moh/other.wav"));
    EXPECT_FALSE(file_there("audio/d1.wav"));
    EXPECT_TRUE(file_there("audio/o1.wav"));
    EXPECT_TRUE(file_there(victim_));
    EXPECT_TRUE(file_there("recordings/rec1.wav")) << "recordings go through the server's file worker";

    // The server half: each trunk torn down once, the recording, the list.
    const std::vector<bus_message> posted = take_posted();
    EXPECT_EQ(types_of(posted), (std::vector<int>{13, 13, 12, 45}));
    if (posted.size() == 4) {
        EXPECT_EQ(posted[0].field(85), id(t1));
        EXPECT_EQ(posted[1].field(85), id(t2));
        EXPECT_EQ(posted[2].fields, (std::vector<std::pair<int, std::string>>{{85, "recordings/rec1.wav"},
                                                                              {16, "false"}}));
        EXPECT_EQ(domain_list(posted[3]), os + ":other.example");
    }
    EXPECT_EQ(acme, std::vector<std::string>{"delete pbx.example alt.example"});
    EXPECT_NE(std::find(calls.begin(), calls.end(), "prov_history_drop " + ds), calls.end());

    EXPECT_TRUE(log.has("2 Delete domain pbx.example")) << log.all();
    EXPECT_TRUE(log.has("7 Deleting recording recordings/rec1.wav", log_category_general)) << log.all();
    EXPECT_TRUE(log.has("1 Cannot remove file " + victim_, log_category_general)) << log.all();
    EXPECT_TRUE(log.has("1 Cannot remove file " + victim_relative(), log_category_general)) << log.all();
    EXPECT_EQ(log.count("1 Deleted user with id " + id(ext), log_category_config), 1) << log.all();
    // The domain's own log went with it.
    EXPECT_TRUE(log_domain_store(d).messages.empty());
    log_delete_domain(d);
}

// Rows with broken links, missing rows and ids that are no numbers: the
// deletions finish and take what they find.
TEST_F(domains_deletion, broken_rows_do_not_stop_it)
{
    struct case_ {
        const char* what;
        void (*make)(int32_t domain);
    } cases[] = {
        {"alias of a non-numeric account",
         [](int32_t d) { add_row(tables::user_alias, {{"domain", id(d)}, {"user", "abc"}, {"name", "1"}}); }},
        {"alias of a missing account",
         [](int32_t d) { add_row(tables::user_alias, {{"domain", id(d)}, {"user", "999"}, {"name", "2"}}); }},
        {"extension whose row id is no number",
         [](int32_t d) { tables::users.set(add_account(d, "extensions", "3"), "id", "x", true, false); }},
        {"extension without its row",
         [](int32_t d) { tables::extensions.remove(type_row(add_account(d, "extensions", "4"))); }},
        {"account whose primary alias is gone",
         [](int32_t d) { tables::user_alias.remove(tables::users.get(add_account(d, "hunts", "5"), "alias").to_int()); }},
        {"alias bound to a non-numeric trunk",
         [](int32_t d) { add_row(tables::user_alias, {{"domain", id(d)}, {"trunk", "t1"}, {"name", "6"}}); }},
        {"unnamed trunk", [](int32_t d) { add_row(tables::trunks, {{"domain", id(d)}}); }},
        {"music on hold without file",
         [](int32_t d) { add_row(tables::mohs, {{"domain", id(d)}, {"type", "file"}}); }},
        {"audio file without name", [](int32_t d) { add_row(tables::audiofiles, {{"domain", id(d)}}); }},
        {"recording without file", [](int32_t d) { add_record(tables::recs, {{"d", id(d)}}); }},
        {"dial plan entry of a missing plan", [](int32_t d) { add_row(tables::dial_plan, {{"domain", id(d)}}); }},
    };
    for (const case_& c : cases) {
        const int32_t d = add_domain("broken.example");
        c.make(d);
        delete_domain(d);
        EXPECT_FALSE(tables::domains.exists(d)) << c.what;
        EXPECT_EQ(tables::user_alias.count("domain", ss(id(d))), 0) << c.what;
        EXPECT_EQ(tables::trunks.count("domain", ss(id(d))), 0) << c.what;
        take_posted();
    }
    // Ids that name nothing.
    const size_t domains_before = size_t(tables::domains.size());
    delete_domain(0);
    delete_domain(-3);
    delete_domain(123456);
    delete_domain_alias(0);
    EXPECT_EQ(size_t(tables::domains.size()), domains_before);
}

} // namespace

} // namespace domains_test_cpp

// Accounts made and changed from the account form and from pasted tables,
// and address-book entries saved from the editor: what lands in the
// tables, what is refused, and that the request's own session stays as it
// was.
#include "web/forms/account_save.h"

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/settings_reader.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/forms/account_import.h"
#include "web/forms/phone_number.h"
#include "web/web_session.h"
#include "forms_fixture.h"

namespace account_save_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

std::vector<std::string> ast_seen;

class account_save_test : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        ast_seen.clear();
        db_neighbours.sms_number_map_rebuild = [] { ast_seen.push_back("sms map"); };
        db_neighbours.email_address_map_add = [](int32_t a, const shared_string& v) {
            ast_seen.push_back("email " + std::to_string(a) + " " + str(v));
        };
        accounts_neighbours.jsLocationChange = [](int32_t d, const shared_string& op, int32_t a) {
            ast_seen.push_back("location " + std::to_string(d) + " " + str(op) + " " + std::to_string(a));
        };
        admin.type = session_system_admin;
        admin.set("domain", shared_string(domain));
        plan = add_plan(domain, "office", "");
        foreign_plan = add_plan(other_domain, "office", "");
        global_plan = add_plan(other_domain, "world", "true");
    }

    static int32_t add_plan(int32_t in_domain, const char* name, const char* global)
    {
        const int32_t row = tables::dial_plan.create(false);
        tables::dial_plan.set(row, "domain", shared_string(in_domain), false, false);
        tables::dial_plan.set(row, "global", shared_string(global), false, false);
        tables::dial_plan.set(row, "name", shared_string(name), true, false);
        return row;
    }
    int32_t account(const char* name) const { return find_account(domain, shared_string(name)); }
    static std::string user(int32_t account, const char* column) { return str(tables::users.get(account, column)); }
    static std::string ext(int32_t account, const char* column)
    {
        return str(tables::extensions.get(tables::users.get(account, "id").to_int(), column));
    }

    // A request of the session ("" for none) in the test domain.
    http_request& request(const char* session_id)
    {
        http_request& c = connection();
        c.domain = domain;
        c.session_id = shared_string(session_id);
        return c;
    }

    web_session admin;
    int32_t plan = 0, foreign_plan = 0, global_plan = 0;
    test_support::seam_override<void (*)()> saved_sms_{db_neighbours.sms_number_map_rebuild};
    test_support::seam_override<void (*)(int32_t, const shared_string&)> saved_email_{
        db_neighbours.email_address_map_add};
    test_support::seam_override<void (*)(int32_t, const shared_string&, int32_t)> saved_location_{
        accounts_neighbours.jsLocationChange};
};

// ---- CSV creation ----

TEST_F(account_save_test, csv_creates_one_account_per_line_with_its_columns)
{
    create_account_from_form(shared_string("type, alias, dial_plan, first_name, epid, sani, email_address\n"
                                           "extensions,300 a300 b300,office,\"Ann, Jr.\",,555,ann@x.test\n"
                                           "extensions,301,world,Bob,1234567890,,\n"
                                           "extensions,302,nowhere,\"Multi\nline\",,,\n"
                                           "extensions,,office,Nobody,,,\n"
                                           ",303,office,Nobody,,,\n"),
                             admin);
    const int32_t ann = account("300");
    ASSERT_NE(ann, 0);
    EXPECT_EQ(account("a300"), ann);
    EXPECT_EQ(account("b300"), ann);
    EXPECT_EQ(user(ann, "dial_plan"), std::to_string(plan));
    EXPECT_EQ(ext(ann, "dial_plan"), ""); // a column of both tables goes to "users" only
    EXPECT_EQ(ext(ann, "first_name"), "Ann, Jr.");
    EXPECT_EQ(user(ann, "sani"), "555");
    EXPECT_EQ(user(ann, "epid"), ""); // the "epid" column overwrites the fresh one
    EXPECT_EQ(user(account("301"), "dial_plan"), std::to_string(global_plan));
    EXPECT_EQ(user(account("301"), "epid"), "1234567890");
    EXPECT_EQ(user(account("302"), "dial_plan"), "0");
    EXPECT_EQ(ext(account("302"), "first_name"), "Multi\nline");
    EXPECT_EQ(account("303"), 0);
    EXPECT_EQ(str(admin.get("user_created")), "true");
    // The extension columns went through the account settings, "sani"
    // rebuilt the SMS map.
    EXPECT_EQ(std::count(ast_seen.begin(), ast_seen.end(), "sms map"), 3);
    EXPECT_NE(std::find(ast_seen.begin(), ast_seen.end(), "email " + std::to_string(ann) + " ann@x.test"),
              ast_seen.end());
}

// A table of 50,000 lines, hostile ones among them, into the account tables
// kept in memory for the test: every line is taken on its own; a line that
// cannot make its account undoes none made before it. An empty header line
// makes nothing.
TEST_F(account_save_test, csv_of_50000_lines_goes_on_line_by_line)
{
    const test_support::seam_override<shared_string> users_in_memory(tables::users.directory, shared_string());
    const test_support::seam_override<shared_string> aliases_in_memory(tables::user_alias.directory, shared_string());
    const test_support::seam_override<shared_string> rows_in_memory(tables::extensions.directory, shared_string());
    create_account_from_form(shared_string("\nextensions,399,Nobody\n"), admin);
    EXPECT_EQ(account("399"), 0);

    std::string csv = "type,alias,first_name\n";
    for (int k = 0; k < 50000; ++k) {
        csv += "extensions," + std::to_string(100000 + k) + ",F" + std::to_string(k) + "\n";
        if (k % 10000 == 5000) {
            csv += "extensions," + std::to_string(100000 + k) + ",Again\n";  // a name that is taken
            csv += std::string("extensions,nul\0", 15) + std::to_string(k) + ",N\n";
            csv += "\n,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\nhunts\n\"\"\n";
        }
    }
    // A quote that never closes takes the rest of the text into one field:
    // a name that is none, and no 97.
    csv += "extensions,\"98,Open\nextensions,97,Never\n";
    create_account_from_form(text(csv), admin);
    for (const int k : {0, 5000, 5001, 49999}) {
        SCOPED_TRACE(k);
        const int32_t made = account(std::to_string(100000 + k).c_str());
        ASSERT_NE(made, 0);
        EXPECT_EQ(ext(made, "first_name"), "F" + std::to_string(k));
    }
    // Besides alice and bob: the 50,000; none of the names taken twice, and
    // no account under a name with a NUL byte or a line break.
    EXPECT_EQ(tables::users.count("domain", shared_string(domain)) - 2, 50000);
    EXPECT_EQ(account("97"), 0);
}

TEST_F(account_save_test, csv_never_moves_an_account_or_breaks_its_type_row)
{
    admin.type = session_domain_admin;
    create_account_from_form(text("type;alias;domain;id;credit;display_name\n"
                                  "extensions;310;" + std::to_string(other_domain) + ";999;100;Eve\n"),
                             admin);
    const int32_t eve = account("310");
    ASSERT_NE(eve, 0);
    EXPECT_EQ(user(eve, "domain"), std::to_string(domain));
    EXPECT_NE(user(eve, "id"), "999");
    EXPECT_TRUE(tables::extensions.exists(tables::users.get(eve, "id").to_int()));
    EXPECT_EQ(user(eve, "credit"), ""); // a domain administrator sets no credit
    EXPECT_EQ(ext(eve, "display_name"), "Eve");
    EXPECT_EQ(user(eve, "epid").size(), 10u);
}

TEST_F(account_save_test, csv_of_other_types_fills_their_own_rows)
{
    create_account_from_form(shared_string("type\talias\tname\tdisplay\nhunts\t320\tSales\tSales team\n"), admin);
    const int32_t hunt = account("320");
    ASSERT_NE(hunt, 0);
    EXPECT_EQ(user(hunt, "type"), "hunts");
    EXPECT_EQ(str(tables::hunts.get(tables::users.get(hunt, "id").to_int(), "display")), "Sales team");
}

// ---- CSV update ----

TEST_F(account_save_test, csv_update_changes_the_named_accounts_of_their_type)
{
    test_support::log_capture log(log_category_app, 5);
    const int32_t hunt = add_account(domain, "hunts", "330");
    ast_seen.clear();
    update_account_from_form(shared_string("type,alias,email_address,dial_plan\n"
                                           "extensions,40 nobody 41 330,a@x.test,office\n"),
                             admin);
    EXPECT_EQ(ext(alice, "email_address"), "a@x.test");
    EXPECT_EQ(ext(bob, "email_address"), "a@x.test");
    EXPECT_EQ(user(bob, "dial_plan"), std::to_string(plan));
    EXPECT_EQ(user(hunt, "dial_plan"), "");
    EXPECT_TRUE(ast_seen.empty()); // written straight into the rows
    EXPECT_TRUE(log.has("5 Account nobody not found in domain pbx.test for the update")) << log.all();
    EXPECT_TRUE(log.has("5 Account 330 is not of type extensions")) << log.all();

    // Untrimmed names: " alias" is no "alias", nothing happens.
    update_account_from_form(shared_string("type, alias, email_address\nextensions,40,b@x.test\n"), admin);
    EXPECT_EQ(ext(alice, "email_address"), "a@x.test");
}

// A location or SMS number of another domain is left out of an imported
// or updated account, with its log line; the domain's own are taken.
TEST_F(account_save_test, csv_keeps_locations_and_sms_numbers_to_the_domain)
{
    test_support::log_capture log(log_category_webserver, 4);
    auto location_of = [](int32_t in_domain) {
        const int32_t row = tables::locations.create(false);
        tables::locations.set(row, "domain", shared_string(in_domain), true, false);
        return std::to_string(row);
    };
    const std::string ours = location_of(domain), theirs = location_of(other_domain);
    const int32_t stranger = add_account(other_domain, "extensions", "77");
    tables::users.set(stranger, "sani", "+15557770000", true, false);
    create_account_from_form(text("type,alias,location,sani\n"
                                  "extensions,310," + ours + ",+15551110000\n"
                                  "extensions,311," + theirs + ",+15557770000\n"),
                             admin);
    EXPECT_EQ(user(account("310"), "location"), ours);
    EXPECT_EQ(user(account("310"), "sani"), "+15551110000");
    EXPECT_EQ(user(account("311"), "location"), "");
    EXPECT_EQ(user(account("311"), "sani"), "");
    for (const std::string& line : {"4 Account 311: location " + theirs + " is not of domain pbx.test",
                                    std::string("4 Account 311: sani +15557770000 is not of domain pbx.test")})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.all();
    update_account_from_form(text("type,alias,location\nextensions,310," + theirs + "\n"), admin);
    EXPECT_EQ(user(account("310"), "location"), ours);
}

// ---- the account form ----

TEST_F(account_save_test, extension_from_the_form)
{
    settings[195] = "true";
    settings[192] = "0";
    const int32_t location = tables::locations.create(false);
    tables::locations.set(location, "domain", shared_string(domain), true, false);
    const int32_t mac_row = tables::macs.create(false);
    tables::macs.set(mac_row, "adr", shared_string("0004F2AABBCC"), true, false);
    account_form form;
    form.type = shared_string("extensions");
    form.account_ext = shared_string("201/alice2");
    form.first_name = shared_string("Al");
    form.last_name = shared_string("Ice");
    form.password = shared_string("pw-201");
    form.mac = shared_string("00:04:f2:aa:bb:cc");
    form.vendor = shared_string("Acme");
    form.model = shared_string("T1");
    form.dialplan = shared_string(foreign_plan);
    form.location = shared_string(location);
    http_request& c = request("s2");
    const std::map<shared_string, shared_string> before = find_or_create_session(shared_string("s2")).vars;
    const account_save_outcome outcome = save_account(c, form);
    EXPECT_EQ(outcome.created, string_vector{shared_string("201")});
    EXPECT_TRUE(outcome.refusal.empty());
    const int32_t made = account("201");
    ASSERT_NE(made, 0);
    EXPECT_EQ(account("alice2"), made);
    EXPECT_EQ(str(account_name(made)), "201");
    EXPECT_EQ(ext(made, "first_name"), "Al");
    EXPECT_EQ(ext(made, "display_name"), "Ice");
    EXPECT_EQ(user(made, "epid").size(), 10u);
    EXPECT_EQ(user(made, "dial_plan"), ""); // another domain's plan
    EXPECT_EQ(user(made, "location"), std::to_string(location));
    EXPECT_EQ(str(tables::macs.get(mac_row, "vendor")), "Acme");
    EXPECT_EQ(str(tables::macs.get(mac_row, "model")), "T1");
    EXPECT_FALSE(ext(made, "pnp_open").empty()); // opened for 10 minutes
    EXPECT_NE(std::find(ast_seen.begin(), ast_seen.end(),
                        "location " + std::to_string(domain) + " assign " + std::to_string(made)),
              ast_seen.end());
    EXPECT_EQ(find_or_create_session(shared_string("s2")).vars, before);

    // A name in use, or one that is no valid name, refuses the whole
    // account: the account that has the name keeps its settings.
    const int32_t users_before = tables::users.size();
    const int32_t extensions_before = tables::extensions.size();
    struct refused_case {
        const char* names;
        const char* refusal;
    } refused[] = {{"201", "user_exists"}, {"203/alice2", "user_exists"}, {"<b>45</b>", "invalid_username"},
                   {"45/Forty Five", "invalid_username"}};
    form.first_name = shared_string("Other");
    form.mac = shared_string();
    for (const refused_case& k : refused) {
        SCOPED_TRACE(k.names);
        form.account_ext = shared_string(k.names);
        const account_save_outcome no = save_account(c, form);
        EXPECT_TRUE(no.created.empty());
        EXPECT_EQ(str(no.refusal), k.refusal);
        EXPECT_EQ(str(no.refused), k.names);
        EXPECT_EQ(tables::users.size(), users_before);
        EXPECT_EQ(tables::extensions.size(), extensions_before);
    }
    EXPECT_EQ(ext(made, "first_name"), "Al");
    EXPECT_EQ(find_or_create_session(shared_string("s2")).vars, before);

    // An empty account_ext makes nothing and reports nothing; a short mac
    // opens nothing.
    form.account_ext = shared_string();
    const account_save_outcome nothing = save_account(c, form);
    EXPECT_TRUE(nothing.created.empty() && nothing.refusal.empty());
    EXPECT_EQ(tables::users.size(), users_before);
    form.account_ext = shared_string("202");
    form.mac = shared_string("0004f2aabbc");
    save_account(c, form);
    EXPECT_EQ(ext(account("202"), "pnp_open"), "");
}

// Texts longer than an account takes refuse the form whole, naming the
// field; the longest ones taken are stored as typed.
TEST_F(account_save_test, overlong_texts_refuse_the_account_and_name_the_field)
{
    http_request& c = request("s3");
    const std::string n64(64, '7'), n65(65, '7'), t100(100, 'x'), t101(101, 'x');
    const struct {
        const char* type;
        std::string names;
        std::string first;
        std::string email;
        const char* refused; // empty: created
    } cases[] = {
        {"extensions", n65, "", "", "account_ext"},
        {"extensions", "301/" + n65, "", "", "account_ext"},
        {"extensions", std::string(120, '1'), "", "", "account_ext"},
        {"extensions", "302", t101, "", "first_name"},
        {"extensions", "303", "", std::string(251, 'm') + "@a.b", "email"},
        {"hunts", "304 " + n65, "", "", "account"},
        {"extensions", n64, t100, std::string(250, 'm') + "@a.", ""},
        {"hunts", "305 " + std::string(64, 'h'), "", "", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.names.substr(0, 20) + " " + std::to_string(k.names.size()));
        const int32_t users_before = tables::users.size();
        account_form form;
        form.type = shared_string(k.type);
        (form.type.equals("extensions") ? form.account_ext : form.account) = shared_string(k.names.c_str());
        form.first_name = shared_string(k.first.c_str());
        form.email = shared_string(k.email.c_str());
        form.password = shared_string("pw-long");
        form.web_pass = shared_string("web-long");
        const account_save_outcome outcome = save_account(c, form);
        if (*k.refused) {
            EXPECT_EQ(str(outcome.refusal), "too_long");
            EXPECT_EQ(str(outcome.refused), k.refused);
            EXPECT_TRUE(outcome.created.empty());
            EXPECT_EQ(tables::users.size(), users_before);
        } else {
            EXPECT_TRUE(outcome.refusal.empty()) << str(outcome.refusal);
            EXPECT_FALSE(outcome.created.empty());
        }
    }
    EXPECT_EQ(ext(account(n64.c_str()), "first_name"), t100);
    EXPECT_NE(account(std::string(64, 'h').c_str()), 0);
}

TEST_F(account_save_test, several_accounts_of_one_type_from_the_form)
{
    add_account(domain, "extensions", "301");
    account_form form;
    form.type = shared_string("hunts");
    form.account = shared_string("300  301 302/sales");
    // The name in use skips its group only, and is reported.
    const account_save_outcome outcome = save_account(request("s2"), form);
    EXPECT_EQ(outcome.created, (string_vector{shared_string("300"), shared_string("302")}));
    EXPECT_EQ(str(outcome.refusal), "user_exists");
    EXPECT_EQ(str(outcome.refused), "301");
    std::vector<int32_t> rows;
    for (const char* name : {"300", "302"}) {
        const int32_t a = account(name);
        ASSERT_NE(a, 0) << name;
        EXPECT_EQ(user(a, "type"), "hunts");
        rows.push_back(tables::users.get(a, "id").to_int());
        EXPECT_TRUE(tables::hunts.exists(rows.back()));
    }
    EXPECT_NE(rows[0], rows[1]);
    EXPECT_EQ(account("sales"), account("302"));
    EXPECT_EQ(user(account("301"), "type"), "extensions");

    http_request& c = request("s2");
    c.vars[shared_string("trunk")] = shared_string(trunk);
    form.type = shared_string("colines");
    form.account = shared_string("350 351");
    save_account(c, form);
    for (const char* name : {"350", "351"})
        EXPECT_EQ(str(tables::colines.get(tables::users.get(account(name), "id").to_int(), "trunk")),
                  std::to_string(trunk));
}

TEST_F(account_save_test, csv_texts_of_the_form)
{
    account_form form;
    form.csv = shared_string("type,alias\nextensions,360\n");
    save_account(request("s2"), form);
    EXPECT_NE(account("360"), 0);
    form.type = shared_string("modify");
    form.csv1 = shared_string("type,alias,display_name\nextensions,360,Changed\n");
    save_account(request("s2"), form);
    EXPECT_EQ(ext(account("360"), "display_name"), "Changed");
}

// ---- address-book entries ----

TEST_F(account_save_test, adrbook_entry_keeps_the_typed_number_and_its_domain)
{
    adrbook_form entry;
    entry.number = shared_string("(030) 123-456");
    entry.first = shared_string("Ann");
    entry.last = shared_string("Lee");
    entry.dnc = true;
    entry.speed = shared_string("12");
    const int32_t older = tables::adrbook.create(false);
    tables::adrbook.set(older, "domain", shared_string(domain), false, false);
    tables::adrbook.set(older, "user", shared_string(alice), false, false);
    tables::adrbook.set(older, "speed", shared_string("12"), true, false);
    const int32_t foreign = tables::adrbook.create(false);
    tables::adrbook.set(foreign, "domain", shared_string(other_domain), false, false);
    tables::adrbook.set(foreign, "first", shared_string("Theirs"), true, false);

    http_request& c = request("s2");
    save_adrbook_entry(c, domain, entry);
    const int32_t made = tables::adrbook.find("first", shared_string("Ann"));
    ASSERT_NE(made, 0);
    EXPECT_EQ(str(tables::adrbook.get(made, "display_number")), "(030) 123-456");
    EXPECT_EQ(tables::adrbook.get(made, "number"), normalize_phone_number(domain, shared_string("(030) 123-456")));
    EXPECT_EQ(str(tables::adrbook.get(made, "number")), "030123456");
    EXPECT_EQ(str(tables::adrbook.get(made, "user")), "");
    EXPECT_EQ(str(tables::adrbook.get(made, "dnc")), "true");
    EXPECT_EQ(str(tables::adrbook.get(older, "speed")), "");

    // Another domain's entry, or no entry at all: nothing is saved.
    const int32_t rows = tables::adrbook.size();
    entry.first = shared_string("Intruder");
    for (int32_t id : {foreign, 9999}) {
        entry.id = shared_string(id);
        save_adrbook_entry(c, domain, entry);
    }
    EXPECT_EQ(str(tables::adrbook.get(foreign, "first")), "Theirs");
    EXPECT_EQ(tables::adrbook.size(), rows);

    // A personal entry of the session's account.
    entry.id = shared_string("0");
    entry.first = shared_string("Mine");
    save_adrbook_entry(request("s3"), domain, entry, true);
    EXPECT_EQ(str(tables::adrbook.get(tables::adrbook.find("first", shared_string("Mine")), "user")),
              std::to_string(alice));
}

} // namespace

} // namespace account_save_test_cpp

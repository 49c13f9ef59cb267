// The shared address book of a domain: /rest/domain/<d>/adrbook (search,
// categories, saving through the hook, clearing) and edit_adrbook/<id>
// (one entry of the domain, column by column).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/neighbours.h"
#include "db/schema.h"
#include "accounts/account_settings.h"
#include "mail/groupware/activesync.h"
#include "mail/groupware/carddav.h"
#include "net/client_loop.h"
#include "net/webclient_connection.h"
#include "rest/neighbours.h"
#include "rest/resources/neighbours.h"
#include "rest/wire.h"
#include "web/forms/adrbook_forms.h"
#include "web/forms/neighbours.h"
#include "domain_admin_fixture.h"
#include "support/seam_override.h"

namespace domain_adrbook_test_cpp {

using namespace pbx;
using namespace rest_test;

// One line per call of the address book save hook, in call order. SetUp empties it and installs
// the recorder that fills it, so a test can compare the whole list and notice a missing, extra or
// reordered save.
std::vector<std::string> saved_entries;

// Every test starts from four rows: two shared entries of the domain (Berg, Carter), a personal
// one of alice and a shared one of the other domain. The last two are there to be left out of
// answers and to survive clearing, so a change to these rows shifts the counts and category lists
// expected below.
class domain_adrbook : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        // The base runs first, so nothing it does to tables or hooks can undo the recorder and the
        // rows set up after it.
        domain_admin_fixture::SetUp();
        saved_entries.clear();
        // The recorder stores nothing in the table. Tests that post through it can check what the
        // form carried, but find no new row afterwards.
        rest_hooks.save_adrbook_entry = [](http_request&, int32_t in_domain, bool shared, const adrbook_form& e) {
            saved_entries.push_back(std::to_string(in_domain) + (shared ? " shared" : " personal") + " id=" +
                                    str(e.id) + " number=" + str(e.number) + " last=" + str(e.last) +
                                    " melody=" + str(e.melody) + " email=" + str(e.email) +
                                    " speed=" + str(e.speed) + " dnc=" + (e.dnc ? "true" : "false"));
        };
        // A predictable normaliser: it keeps the ASCII digits and puts "+1" in front, whatever the
        // domain. "(555) 12-34" becomes "+15551234" and "9 8" becomes "+198"; a text without
        // digits would become just "+1".
        db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) {
            std::string digits;
            for (const char ch : str(number))
                if (ch >= '0' && ch <= '9')
                    digits += ch;
            return text("+1" + digits);
        };
        // Three of the four share the first name Anna, so the tests tell them apart by their last
        // names.
        anna = add_entry(domain, 0, "Anna", "Berg", "Friends");
        bob = add_entry(domain, 0, "Bob", "Carter", "Work");
        personal = add_entry(domain, alice, "Anna", "Private", "Family");
        foreign = add_entry(other_domain, 0, "Anna", "Elsewhere", "Other");
    }
    // A user of 0 is written as an empty text, not as "0"; the empty user column is what makes an
    // entry a shared one. Returns the new row's id.
    static int32_t add_entry(int32_t in_domain, int32_t user, const char* first, const char* last,
                             const char* category)
    {
        table& book = tables::adrbook;
        const int32_t row = book.create(false);
        book.set(row, "domain", shared_string(in_domain), false, false);
        book.set(row, "user", user ? shared_string(user) : shared_string(), false, false);
        book.set(row, "first", first, false, false);
        book.set(row, "name", last, false, false);
        book.set(row, "category", category, true, false);
        return row;
    }
    std::string entry_col(int32_t row, const char* column) { return str(tables::adrbook.get(row, column)); }
    std::string edit(int32_t row) { return "/rest/domain/pbx.test/edit_adrbook/" + std::to_string(row); }
    // A user of the domain that keeps the shared book.
    http_request& manager()
    {
        // The setting stays on carol for the rest of the test, so any later session of hers is a
        // manager's too.
        set_ext(carol, "adrbook_manager", "true");
        return user_of(carol);
    }

    // A member, so it is built before SetUp replaces the normaliser and destroyed after TearDown.
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    int32_t anna = 0, bob = 0, personal = 0, foreign = 0;
};

TEST_F(domain_adrbook, get_searches_the_shared_entries_or_lists_their_categories)
{
    // Without a query the shared entries of this domain come back. Private belongs to alice and
    // Elsewhere to the other domain, so either name here would mean the filter on user or domain
    // was lost.
    const std::string all = call(domain_admin(), "GET", "/rest/domain/pbx.test/adrbook").body;
    EXPECT_NE(all.find("\"Berg\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"Carter\""), std::string::npos);
    EXPECT_EQ(all.find("Private"), std::string::npos);
    EXPECT_EQ(all.find("Elsewhere"), std::string::npos);

    // The upper-case search must still find "Berg", so matching ignores case.
    const std::string found = call(domain_admin(), "GET", "/rest/domain/pbx.test/adrbook?search=BERG").body;
    EXPECT_NE(found.find("\"Berg\""), std::string::npos) << found;
    EXPECT_EQ(found.find("Carter"), std::string::npos);

    // Family and Other are missing because their entries are personal or foreign. The expected
    // order is both alphabetical and the order of creation, so this check does not tell the two
    // apart.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/adrbook?categories=1").body,
              "[\"Friends\",\"Work\"]");
}

TEST_F(domain_adrbook, length_bounds_the_list_and_values_below_one_mean_thirty)
{
    // With Berg and Carter these make 37 shared entries, more than the default of 30. The last
    // names run from Entry100 to Entry134, all different.
    for (int i = 0; i < 35; ++i)
        add_entry(domain, 0, "Many", ("Entry" + std::to_string(100 + i)).c_str(), "");
    const auto count = [&](const std::string& query) {
        const std::string body = call(domain_admin(), "GET", "/rest/domain/pbx.test/adrbook" + query).body;
        int n = 0;
        // Counts entries by their "first" key, which relies on each entry having it once.
        for (size_t at = body.find("\"first\":"); at != std::string::npos; at = body.find("\"first\":", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("?length=0"), 30);
    EXPECT_EQ(count(""), 30);
    EXPECT_EQ(count("?length=5"), 5);
    // A length above the number of entries returns them all: 35 + 2 = 37, with the personal and
    // the foreign entry not counted.
    EXPECT_EQ(count("?length=100"), 37);
}

TEST_F(domain_adrbook, post_saves_a_shared_entry_through_the_hook_and_delete_clears_the_shared_book)
{
    // The member "adrbook" becomes the form's id. Types matter: dnc is given as a JSON boolean and
    // arrives as true, while speed is given as a number and arrives empty.
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/adrbook",
                   "{\"adrbook\":\"7\",\"number\":\"555 1234\",\"melody\":\"ring2\",\"last\":\"Doe\",\"dnc\":true,"
                   "\"speed\":12}")
                  .body,
              "true");
    // Here dnc is the text "true", not a boolean, and arrives as false. The sender is a manager,
    // who may save as well.
    EXPECT_EQ(call(manager(), "PUT", "/rest/domain/pbx.test/adrbook", "{\"email\":\"a@b\",\"dnc\":\"true\"}").body,
              "true");
    // A body that is not an object is not refused: the hook is still called, with every field
    // empty.
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/adrbook", "[1,2]").body, "true");
    const std::string d = std::to_string(domain);
    EXPECT_EQ(saved_entries,
              (std::vector<std::string>{
                  d + " shared id=7 number=555 1234 last=Doe melody=ring2 email= speed= dnc=true",
                  d + " shared id= number= last= melody= email=a@b speed= dnc=false",
                  d + " shared id= number= last= melody= email= speed= dnc=false"}));

    // Clearing works on the real table, not through the recorder, so the rows themselves can be
    // checked. Personal entries and the other domain's shared book must stay.
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/adrbook").body, "true");
    EXPECT_FALSE(tables::adrbook.exists(anna));
    EXPECT_FALSE(tables::adrbook.exists(bob));
    EXPECT_TRUE(tables::adrbook.exists(personal));
    EXPECT_TRUE(tables::adrbook.exists(foreign));
}

TEST_F(domain_adrbook, only_admins_and_managers_of_the_domain_keep_the_shared_book)
{
    // Alice and carol are both plain users of the domain; the manager setting alone turns 403 into
    // 200.
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/domain/pbx.test/adrbook").status, 403);
    EXPECT_EQ(call(manager(), "GET", "/rest/domain/pbx.test/adrbook").status, 200);
    // A manager of another domain is nobody here.
    set_ext(other_user, "adrbook_manager", "true");
    EXPECT_EQ(call(user_of(other_user), "DELETE", "/rest/domain/pbx.test/adrbook").status, 403);
    // The status alone would not show whether the refused DELETE had cleared anything, so the row
    // is checked too.
    EXPECT_TRUE(tables::adrbook.exists(anna));
    // The manager setting does not reach single entries.
    EXPECT_EQ(call(manager(), "GET", edit(anna)).status, 403);
    // Emptied so that the message found below can only come from the PATCH.
    env->log->clear();
    EXPECT_EQ(call(domain_admin(), "PATCH", "/rest/domain/pbx.test/adrbook").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain address book")) << env->log->all();
}

TEST_F(domain_adrbook, edit_reads_all_columns_in_byte_order)
{
    tables::adrbook.set(anna, "email", "anna@example.com", true, false);
    const std::string d = std::to_string(domain);
    // Every column appears, empty ones as "", sorted by name. A column added to the answer must be
    // added to this text at its sorted place. The domain is its id as text, and user is empty
    // because the entry is shared.
    EXPECT_EQ(call(domain_admin(), "GET", edit(anna)).body,
              "{\"agent\":\"\",\"category\":\"Friends\",\"cmc\":\"\",\"comment\":\"\",\"company\":\"\","
              "\"display_fax\":\"\",\"display_mobile\":\"\",\"display_number\":\"\",\"dnc\":\"\",\"domain\":\"" +
                  d +
                  "\",\"email\":\"anna@example.com\",\"expires\":\"\",\"fax\":\"\",\"first\":\"Anna\","
                  "\"melody\":\"\",\"mobile\":\"\",\"name\":\"Berg\",\"number\":\"\",\"position\":\"\","
                  "\"speed\":\"\",\"tag\":\"\",\"type\":\"\",\"user\":\"\"}");
    // Personal entries of the domain qualify; another domain's entry or none
    // is refused and never created.
    EXPECT_EQ(call(domain_admin(), "GET", edit(personal)).status, 200);
    // An entry of another domain, the id 0 and a path with no id at all get the same answer, so
    // the caller cannot tell a foreign entry from a missing one.
    for (const std::string& path : {edit(foreign), edit(0), std::string("/rest/domain/pbx.test/edit_adrbook")}) {
        SCOPED_TRACE(path);
        env->log->clear();
        EXPECT_EQ(call(domain_admin(), "POST", path, "{\"first\":\"X\"}").status, 404);
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain edit adrbook")) << env->log->all();
    }
    EXPECT_EQ(entry_col(foreign, "first"), "Anna");
}

TEST_F(domain_adrbook, edit_writes_members_by_their_type_and_normalises_numbers)
{
    // The cases run in order on the same row, so each sees what the earlier ones stored. The text
    // "true" for dnc must overwrite the true of the case before it with false, and the numeric
    // speed comes while the column is still empty.
    struct case_ {
        const char* body;
        const char* column;
        const char* stored;
    } const cases[] = {
        {"{\"dnc\":true}", "dnc", "true"},
        {"{\"dnc\":\"true\"}", "dnc", "false"},
        {"{\"speed\":12}", "speed", ""},
        {"{\"speed\":\"12\"}", "speed", "12"},
        {"{\"number\":\"(555) 12-34\"}", "number", "+15551234"},
        {"{\"number\":\"(555) 12-34\"}", "display_number", "(555) 12-34"},
        {"{\"fax\":\"9 8\"}", "fax", "+198"},
        {"{\"mobile\":\"7\"}", "display_mobile", "7"},
        {"{\"domain\":\"99\",\"user\":\"5\"}", "domain", ""},
        {"{\"domain\":\"99\",\"user\":\"5\"}", "user", ""},
        {"{\"nosuchcolumn\":\"x\",\"first\":\"Ann\"}", "first", "Ann"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.body);
        EXPECT_EQ(call(domain_admin(), "PUT", edit(anna), k.body).body, "true");
        // The domain's id is known only at run time, so the table leaves it empty and it is filled
        // in here. The posted "99" must not move the entry to another domain.
        const std::string expected =
            std::string(k.column) == "domain" ? std::to_string(domain) : std::string(k.stored);
        EXPECT_EQ(entry_col(anna, k.column), expected);
    }
    // An unknown member is skipped without creating a column, while "first" from the same body is
    // still written.
    EXPECT_FALSE(tables::adrbook.has_column("nosuchcolumn"));
    EXPECT_EQ(call(domain_admin(), "DELETE", edit(personal)).body, "true");
    EXPECT_FALSE(tables::adrbook.exists(personal));
}

} // namespace domain_adrbook_test_cpp

namespace domain_adrbook_wired_test_cpp {

using namespace pbx;
using namespace rest_test;

// One line per ActiveSync start: the key, then "copy" or "new" for the flag that came with it.
std::vector<std::string> wired_sync_calls;

// With wire_rest the entry writer of the web forms stores the posted entry,
// and the web form's ActiveSync start reaches the clients' hooks.
class domain_adrbook_wired : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        wired_sync_calls.clear();
        rest_resources_hooks.activesync_is_valid = [](const shared_string&) { return true; };
        rest_resources_hooks.activesync_start = [](const shared_string& key, bool copy, const activesync_login&) {
            wired_sync_calls.push_back(str(key) + (copy ? " copy" : " new"));
        };
    }
    test_support::seam_override<rest_neighbours> saved_rest_{rest_hooks};
    test_support::seam_override<rest_resources_neighbours> saved_resources_{rest_resources_hooks};
    test_support::seam_override<web_forms_neighbours> saved_forms_{web_forms};
};

TEST_F(domain_adrbook_wired, rest_entries_and_the_activesync_start_reach_their_owners)
{
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/adrbook",
                   "{\"number\":\"555 1234\",\"first\":\"Wired\",\"speed\":\"12\"}")
                  .body,
              "true");
    // Unlike with the recorder above, the entry is really stored; find gives 0 when no row
    // matches.
    const int32_t row = tables::adrbook.find("first", shared_string("Wired"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(str(tables::adrbook.get(row, "domain")), std::to_string(domain));
    EXPECT_EQ(str(tables::adrbook.get(row, "user")), "");
    EXPECT_EQ(str(tables::adrbook.get(row, "display_number")), "555 1234");
    EXPECT_EQ(str(tables::adrbook.get(row, "speed")), "12");

    activesync_start_for_account(shared_string("3"), shared_string("9"), "test");
    EXPECT_EQ(wired_sync_calls, std::vector<std::string>{"3:9 copy"});
}


// Without stand-ins the web form's start reaches the ActiveSync client
// itself: a first start sends FolderSync, a second within a minute only
// stores the settings; the contact sync's entries are its own.
class domain_adrbook_clients : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        // Connections and ActiveSync entries are global. An entry left by another test under the
        // same key could make the first start look like a repeated one, so both are emptied before
        // and after.
        net_test::reset_clients();
        activesync_objects.clear();
    }
    void TearDown() override
    {
        net_test::reset_clients();
        activesync_objects.clear();
        domain_admin_fixture::TearDown();
    }
    test_support::seam_override<rest_neighbours> saved_rest_{rest_hooks};
    test_support::seam_override<rest_resources_neighbours> saved_resources_{rest_resources_hooks};
    test_support::seam_override<web_forms_neighbours> saved_forms_{web_forms};
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

TEST_F(domain_adrbook_clients, the_activesync_start_reaches_the_client)
{
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"actsync_username", "ann@x.test"},
                                      {"actsync_password", "pw"},
                                      {"actsync_address", "https://127.0.0.1:9"},
                                      {"actsync_timer", "5"}})
        set_account_setting(alice, shared_string(name), shared_string(value));
    // Lists the queued requests as address plus path, then drops the connections, so each call
    // reports only what was queued since the last one. The 43 characters kept are exactly
    // "/Microsoft-Server-ActiveSync?Cmd=FolderSync"; the rest of the query is cut off.
    const auto sent = [] {
        std::vector<std::string> out;
        for (const auto& [key, c] : webclient_connections)
            for (const web_request& r : c->queue)
                out.push_back(str(r.address) + str(r.path).substr(0, 43));
        net_test::reset_clients();
        return out;
    };
    const std::string key = std::to_string(domain) + ":" + std::to_string(alice);
    activesync_start_for_account(shared_string(domain), shared_string(alice), "test");
    EXPECT_EQ(sent(), std::vector<std::string>{"127.0.0.1:9/Microsoft-Server-ActiveSync?Cmd=FolderSync"});
    EXPECT_TRUE(activesync_map_get(shared_string(key.c_str())).is_valid());
    // The timer setting of "5" becomes an interval of 300, that is 5 * 60.
    EXPECT_EQ(activesync_map_get(shared_string(key.c_str())).interval, 300);
    // The entry made by the first start is still there, because sent() resets the connections but
    // not activesync_objects. That is why this start queues nothing.
    activesync_start_for_account(shared_string(domain), shared_string(alice), "test");
    EXPECT_TRUE(sent().empty());
    // Compares the function pointers without calling the hook: it must be the CardDAV client's own
    // function.
    EXPECT_EQ(rest_resources_hooks.carddav_request_token, &carddav_request_token);
}

} // namespace domain_adrbook_wired_test_cpp

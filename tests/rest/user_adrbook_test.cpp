// An extension's address book: /rest/user/<user>/adrbook, its personal
// entries and the shared ones of its domain, with the access of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/number_forms.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/user/user_adrbook_resource.h"

namespace user_adrbook_test_cpp {

using namespace pbx;
using namespace rest_test;

// Checks an extension's address book at two levels: the access rule by calling adrbook_access()
// directly, and the resource through the router as alice. SetUp() stores five entries: two shared
// in the domain, one of alice's, one of carol's and one of another domain. The tests then widen or
// narrow alice's view through the preference and manager columns. Row ids matter, since pages are
// expected in id order and thus in the order of the add_entry() calls.
class user_adrbook : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        // The two codes let a number typed without a prefix be turned into its global form, which
        // the POST test relies on.
        tables::domains.set(domain, "country_code", "1", false, false);
        tables::domains.set(domain, "area_code", "978", true, false);
        shared_first = add_entry(domain, 0, "Shared", "One", "+19785550001", "Work");
        mine = add_entry(domain, alice, "Mine", "Alpha", "+19785550002", "Family");
        carols = add_entry(domain, carol, "Carols", "Secret", "+19785550003", "Private");
        shared_second = add_entry(domain, 0, "Shared", "Two", "", "Vendors");
        foreign = add_entry(other_domain, 0, "Foreign", "Entry", "+19785550004", "Other");
        // This entry has an empty number and just a mobile, so finding it by digits proves that
        // the search looks beyond the number column.
        tables::adrbook.set(shared_second, "mobile", "+19785550009", true, false);
    }
    static int32_t add_entry(int32_t in_domain, int32_t user, const char* first, const char* name,
                             const char* number, const char* category)
    {
        table& book = tables::adrbook;
        const int32_t row = book.create(false);
        book.set(row, "domain", shared_string(in_domain), false, false);
        // User 0 is stored as an empty text, which marks an entry as shared by the domain and not
        // as personal.
        book.set(row, "user", user ? shared_string(user) : shared_string(), false, false);
        book.set(row, "first", first, false, false);
        book.set(row, "name", name, false, false);
        book.set(row, "number", number, false, false);
        book.set(row, "category", category, true, false);
        return row;
    }
    answer alice_asks(const char* method, const std::string& query, const std::string& body = "")
    {
        // The query is appended as it is and must bring its own question mark.
        return call(user_of(alice), method, "/rest/user/40@pbx.test/adrbook" + query, body);
    }
    static std::vector<int> ids_in(const std::string& body)
    {
        std::vector<int> out;
        // The pattern is six characters long, so the substring starts at the first digit of the
        // id, and stoi() stops at the comma after it.
        for (size_t at = body.find("{\"id\":"); at != std::string::npos; at = body.find("{\"id\":", at + 1))
            out.push_back(std::stoi(body.substr(at + 6)));
        return out;
    }
    std::string col(int32_t row, const char* column) { return str(tables::adrbook.get(row, column)); }

    int32_t shared_first = 0, mine = 0, carols = 0, shared_second = 0, foreign = 0;
};

TEST_F(user_adrbook, access_grants_owners_and_managers_and_shared_reading_by_preference)
{
    struct case_ {
        const char* what;
        // An index into the entries array below the table, not a row id, because the ids are not
        // known until SetUp() has run.
        int32_t entry;
        bool manager, domain_book, read, write;
    } const cases[] = {
        {"own entry", 0, false, false, true, true},
        {"shared entry with the domain book", 1, false, true, true, false},
        {"shared entry without it", 1, false, false, false, false},
        {"another user's entry", 2, false, true, false, false},
        {"another user's entry for a manager", 2, true, false, true, true},
        {"another domain's entry for a manager", 3, true, true, false, false},
    };
    // The order must match the indexes in the table: 0 is alice's own entry, 1 a shared one, 2
    // carol's and 3 the one of the other domain.
    const int32_t entries[] = {mine, shared_first, carols, foreign};
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        const adrbook_rights r = adrbook_access(entries[k.entry], alice, domain, k.manager, k.domain_book);
        EXPECT_EQ(r.read, k.read);
        EXPECT_EQ(r.write, k.write);
    }
    // An id of 0 for the user or the domain grants nothing, even with the manager and domain book
    // flags both set.
    EXPECT_FALSE(adrbook_access(mine, 0, domain, true, true).read);
    EXPECT_FALSE(adrbook_access(mine, alice, 0, true, true).read);
}

TEST_F(user_adrbook, pages_walk_candidates_in_id_order_and_filters_count_matches)
{
    const answer all = alice_asks("GET", "");
    EXPECT_EQ(all.status, 200);
    // Searching backwards from position 0 can match just at the start, so this is a test for the
    // prefix. The total of 3 leaves out carol's entry and the one of the other domain.
    EXPECT_EQ(all.body.rfind("{\"total\":3,\"data\":[", 0), 0u) << all.body;
    EXPECT_EQ(ids_in(all.body), (std::vector<int>{shared_first, mine, shared_second}));
    EXPECT_NE(all.body.find("\"dnc\":false,\"write\":false,\"display_number\""), std::string::npos);

    // With two entries per page, the second page holds the third candidate alone. Page 0 in the
    // next line gives the same entry as a first page would.
    EXPECT_EQ(ids_in(alice_asks("GET", "?page=2&size=2").body), std::vector<int>{shared_second});
    EXPECT_EQ(ids_in(alice_asks("GET", "?page=0&size=1").body), std::vector<int>{shared_first});

    // The filter ignores case, so SHAR finds both shared entries. The total is 2 although the page
    // holds one: it counts the matches, not the entries returned.
    const std::string filtered = alice_asks("GET", "?filter=SHAR&size=1").body;
    EXPECT_EQ(filtered.rfind("{\"total\":2,", 0), 0u) << filtered;
    EXPECT_EQ(ids_in(filtered), std::vector<int>{shared_first});
    EXPECT_EQ(ids_in(alice_asks("GET", "?filter=0009").body), std::vector<int>{shared_second}); // the mobile

    // Without the domain book only the personal entries are candidates.
    tables::domains.set(domain, "adrbook_pref", "personal", true, false);
    const std::string own = alice_asks("GET", "").body;
    EXPECT_EQ(own.rfind("{\"total\":1,", 0), 0u) << own;
    // The preference also governs the lookup by id, so a shared entry cannot be reached by
    // guessing its id once the list hides it.
    EXPECT_EQ(alice_asks("GET", "?id=" + std::to_string(shared_first)).status, 404);
    // The extension's own preference wins over the domain's, which is still "personal" at this
    // point.
    set_ext(alice, "adrbook_pref", "both");
    EXPECT_EQ(alice_asks("GET", "?id=" + std::to_string(shared_first)).status, 200);
}

TEST_F(user_adrbook, a_managers_page_may_write_every_entry)
{
    set_ext(alice, "adrbook_manager", "true");
    const std::string body = alice_asks("GET", "").body;
    // Being a manager does not lengthen the list: carol's entry stays out of it, although the
    // access rule would let a manager read it. What changes is that the shared entries become
    // writable.
    EXPECT_EQ(ids_in(body), (std::vector<int>{shared_first, mine, shared_second}));
    EXPECT_EQ(body.find("\"write\":false"), std::string::npos) << body;
}

TEST_F(user_adrbook, lookups_by_id_and_number_and_the_categories)
{
    const answer one = alice_asks("GET", "?id=" + std::to_string(mine));
    EXPECT_EQ(one.status, 200);
    // Columns that are not set appear as empty texts in their fixed places; they are not left out.
    EXPECT_NE(one.body.find("\"tag\":\"\",\"comment\":\"\",\"expires\""), std::string::npos) << one.body;
    EXPECT_NE(one.body.find("\"write\":true"), std::string::npos);
    // Entries that exist but may not be read, and ids that name no entry, get the same 404 and log
    // line, so the answer does not tell the two apart.
    for (int32_t unreadable : {carols, foreign, 0, 999}) {
        SCOPED_TRACE(unreadable);
        env->log->clear();
        EXPECT_EQ(alice_asks("GET", "?id=" + std::to_string(unreadable)).status, 404);
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for user addressbook")) << env->log->all();
    }
    // The shared entry found by its mobile.
    const answer by_mobile = alice_asks("GET", "?number=%2B19785550009");
    EXPECT_EQ(ids_in(by_mobile.body), std::vector<int>{shared_second}) << by_mobile.body;
    EXPECT_EQ(alice_asks("GET", "?number=%2B19785550003").status, 404); // carol's own entry

    // A second "Work", now on a personal entry, shows two rules: the categories of personal
    // entries come before the shared ones, and a repeated one is listed once. Carol's "Private"
    // must not appear.
    add_entry(domain, alice, "Also", "Mine", "", "Work");
    EXPECT_EQ(alice_asks("GET", "?categories=1").body, "[\"Family\",\"Work\",\"Vendors\"]");
}

TEST_F(user_adrbook, post_creates_personal_entries_and_changes_only_writable_ones)
{
    const answer made = alice_asks("POST", "", "{\"number\":\"9785551234\",\"name\":\"New\",\"dnc\":true,"
                                               "\"display_fax\":\"typed\",\"speed\":12,\"comment\":\"c\"}");
    ASSERT_EQ(made.status, 200);
    // The body of a successful POST is the id of the row, for new and changed entries alike.
    const int32_t row = std::stoi(made.body);
    EXPECT_EQ(col(row, "user"), std::to_string(alice));
    EXPECT_EQ(col(row, "domain"), std::to_string(domain));
    EXPECT_EQ(col(row, "number"), str(to_global_number(domain, 0, shared_string("9785551234"))));
    // Makes the line before it meaningful: had the conversion returned its input unchanged, both
    // sides there would be equal without any conversion having taken place. The typed form is kept
    // in display_number.
    EXPECT_NE(col(row, "number"), "9785551234");
    EXPECT_EQ(col(row, "display_number"), "9785551234");
    EXPECT_EQ(col(row, "dnc"), "true");
    EXPECT_EQ(col(row, "display_fax"), "typed");
    // The speed was sent as the number 12 and not as a text, and it is not stored.
    EXPECT_EQ(col(row, "speed"), "");
    EXPECT_EQ(col(row, "comment"), "c");

    EXPECT_EQ(alice_asks("POST", "?id=" + std::to_string(row), "{\"dnc\":false}").body, std::to_string(row));
    // A false flag is stored as an empty text and not as "false".
    EXPECT_EQ(col(row, "dnc"), "");

    // Alice may read this entry but not write it, so the answer is a 403, and the row must keep
    // its old name.
    const answer refused = alice_asks("POST", "?id=" + std::to_string(shared_first), "{\"name\":\"Mine now\"}");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.status_line, "HTTP/1.1 403 Permission denied");
    EXPECT_EQ(col(shared_first, "name"), "One");

    // A non-object body makes an empty personal entry, even for a manager.
    set_ext(alice, "adrbook_manager", "true");
    const int32_t empty = std::stoi(alice_asks("POST", "", "[1]").body);
    // Manager rights do not turn a new entry into a shared one: it still belongs to the user in
    // the path.
    EXPECT_EQ(col(empty, "user"), std::to_string(alice));
    EXPECT_EQ(alice_asks("POST", "?id=" + std::to_string(shared_first), "{\"name\":\"Managed\"}").status, 200);
    EXPECT_EQ(col(shared_first, "name"), "Managed");
}

TEST_F(user_adrbook, delete_needs_write_and_strangers_get_permission_denied)
{
    // For an entry that is readable but not writable, DELETE answers 404 where POST answers 403.
    // The row is checked as well, since the status alone does not prove that it was kept.
    EXPECT_EQ(alice_asks("DELETE", "?id=" + std::to_string(shared_first)).status, 404);
    EXPECT_TRUE(tables::adrbook.exists(shared_first));
    EXPECT_EQ(alice_asks("DELETE", "?id=" + std::to_string(mine)).body, "true");
    EXPECT_FALSE(tables::adrbook.exists(mine));

    // Carol is in the same domain but has no rights over alice's account, so she is refused before
    // any entry is considered.
    const answer stranger = call(user_of(carol), "GET", "/rest/user/40@pbx.test/adrbook");
    EXPECT_EQ(stranger.status, 403);
    EXPECT_EQ(stranger.status_line, "HTTP/1.1 403 Permission denied");
    EXPECT_EQ(alice_asks("PUT", "").status, 404);
}

} // namespace user_adrbook_test_cpp

// The recording lists: who sees which recordings, counting and paging,
// downloads whole and by byte range, notes and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "call/neighbours.h"
#include "core/json_value.h"
#include "db/indexed_table.h"
#include "rest/records/recording_lists.h"
#include "records_fixture.h"
#include "support/seam_override.h"

namespace recording_lists_test_cpp {

using namespace pbx;
using namespace rest_test;

// Who holds "playrec" towards whom: pairs (holder, other).
std::vector<std::pair<int32_t, int32_t>> playrec_grants;

// Stands in for call_control.check_permission. It answers only for "playrec" and refuses each
// other permission; the fourth argument plays no part. The pair is ordered, so {alice, hunt} gives
// alice the right towards hunt and hunt nothing towards alice.
bool granted_playrec(int32_t account, int32_t other, const shared_string& permission, int32_t)
{
    if (!permission.equals("playrec"))
        return false;
    return std::find(playrec_grants.begin(), playrec_grants.end(), std::make_pair(account, other)) !=
           playrec_grants.end();
}

// Adds to records_fixture two more group accounts, a helper that writes recording rows, and a
// "playrec" check that the tests steer through playrec_grants. The tests either call
// collect_recordings directly or send requests through the router with call and call_with.
class recording_lists : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        // The grants live at namespace level and outlast a test, so a pair left by one test would
        // widen what alice sees in the next.
        playrec_grants.clear();
        hunt = add_account(domain, "hunts", "70");
        other_queue = add_account(domain, "acds", "81");
    }

    // Writes one recording row and returns its id. An extension or group of 0 is stored as empty
    // text, not as "0", which is how a recording without a group is made. The extra columns are
    // set last, so they would replace "d", "e" or "a" if a test named them.
    static int32_t add_rec(int32_t in_domain, int32_t extension, int32_t group,
                           const std::map<std::string, std::string>& columns = {})
    {
        indexed_table& t = tables::recs;
        const int32_t row = t.create(false);
        t.set(row, "d", shared_string(in_domain), false);
        t.set(row, "e", extension ? shared_string(extension) : shared_string(), false);
        t.set(row, "a", group ? shared_string(group) : shared_string(), false);
        for (const auto& [column, value] : columns)
            t.set(row, text(column), text(value), false);
        t.write_row(row);
        return row;
    }
    // Joins the row ids with spaces in the order the set yields them. The tests compare this with
    // a sorted list, so they also expect the set to run in ascending order.
    static std::string rows_of(const resultset& set)
    {
        std::string out;
        // The walk ends at the first negative id; there is no comparison with an end iterator.
        for (resultset::iterator it = set.begin(); *it >= 0; it.next())
            out += (out.empty() ? "" : " ") + std::to_string(*it);
        return out;
    }

    // As a member it is built before SetUp runs, so the check is replaced before a test sends its
    // first request.
    test_support::seam_override<decltype(call_control.check_permission)> playrec_{call_control.check_permission,
                                                                                   granted_playrec};
    // Extension 70, a group apart from the fixture's queue: carol's recordings for it reach alice
    // only by a "playrec" grant.
    int32_t hunt = 0;
    int32_t other_queue = 0;
};

TEST_F(recording_lists, each_scope_sees_its_own_recordings)
{
    // Only the first three rows have a day in "r". The others must stay out as soon as a day range
    // is given, and the row of the other domain may show only when no domain is named.
    const int32_t alice_own = add_rec(domain, alice, 0, {{"r", "20240101"}});
    const int32_t alice_queue = add_rec(domain, alice, queue, {{"r", "20240102"}});
    const int32_t carol_queue = add_rec(domain, carol, queue, {{"r", "20240103"}});
    const int32_t carol_hunt = add_rec(domain, carol, hunt);
    const int32_t carol_other = add_rec(domain, carol, other_queue);
    const int32_t foreign = add_rec(other_domain, other_user, 0);
    // Sorts the expected ids, so that a case can name its rows in whatever order reads best.
    const auto ids = [](std::initializer_list<int32_t> rows) {
        std::vector<int32_t> v(rows);
        std::sort(v.begin(), v.end());
        std::string out;
        for (int32_t id : v)
            out += (out.empty() ? "" : " ") + std::to_string(id);
        return out;
    };
    // One call of collect_recordings and the rows it must give. scope is the account whose view is
    // taken, with 0 for the whole domain; filter narrows that view to one account, with 0 for no
    // narrowing; in_domain 0 spans the domains.
    struct scope_case {
        const char* name;
        int32_t scope, filter, in_domain;
        const char *start, *end;
        std::string rows;
    };
    // Both ends of the day range count: 20240102 to 20240103 keeps alice_queue and carol_queue and
    // drops alice_own of 20240101.
    const std::vector<scope_case> cases = {
        {"extension: own rows", alice, 0, domain, "", "", ids({alice_own, alice_queue})},
        {"group scope", queue, 0, domain, "", "", ids({alice_queue, carol_queue})},
        {"domain scope", 0, 0, domain, "", "", ids({alice_own, alice_queue, carol_queue, carol_hunt, carol_other})},
        {"system scope", 0, 0, 0, "", "", ids({alice_own, alice_queue, carol_queue, carol_hunt, carol_other, foreign})},
        {"filter by extension uses e", 0, carol, domain, "", "", ids({carol_queue, carol_hunt, carol_other})},
        {"filter by group uses a", 0, queue, domain, "", "", ids({alice_queue, carol_queue})},
        {"system filter by group", 0, queue, 0, "", "", ids({alice_queue, carol_queue})},
        {"day range on r", 0, 0, domain, "20240102", "20240103", ids({alice_queue, carol_queue})},
    };
    for (const scope_case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new set for each case, so that no row of an earlier case can be left in it.
        resultset set;
        collect_recordings(k.scope, k.filter, text(k.start), text(k.end), set, k.in_domain);
        EXPECT_EQ(rows_of(set), k.rows);
    }
    // "playrec" towards group accounts widens the extension's view; towards
    // another extension it does not.
    playrec_grants = {{alice, hunt}, {alice, carol}};
    // The grant towards hunt brings in carol_hunt. The one towards carol brings in nothing, so
    // carol_queue and carol_other stay hidden although they are hers.
    resultset set;
    collect_recordings(alice, 0, shared_string(), shared_string(), set, domain);
    EXPECT_EQ(rows_of(set), ids({alice_own, alice_queue, carol_hunt}));
    // "all_recs" opens the recordings of the whole domain to alice, but not the foreign row.
    set_ext(alice, "all_recs", "true");
    collect_recordings(alice, 0, shared_string(), shared_string(), set, domain);
    EXPECT_EQ(rows_of(set), ids({alice_own, alice_queue, carol_queue, carol_hunt, carol_other}));

    // The same through the router: counts, pages and the filter text taken
    // as written.
    set_ext(alice, "all_recs", "");
    // The grant towards hunt still holds, so the count below is 4: alice_own, alice_queue,
    // carol_hunt and this row. Its "F" holds the three characters %20 and no space, so "555%20"
    // finds it only if the query is not decoded, and "555+" finds nothing.
    add_rec(domain, alice, 0, {{"F", "sip:555%20@x"}});
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/recs").body, "4");
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/recs?callid=555%20").body, "1");
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/recs?callid=555+").body, "0");
    // Account 80 is the queue, and its scope counts alice_queue and carol_queue.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/acd/80@pbx.test/recs").body, "2");
}

TEST_F(recording_lists, entries_name_accounts_and_the_domain_in_system_scope_only)
{
    // Created first but expected on page 2, since the list puts the later row first.
    const int32_t older = add_rec(domain, carol, 0);
    const int32_t row = add_rec(domain, alice, queue,
                                {{"F", "sip:1@x"}, {"T", "sip:40@pbx.test"}, {"s", "keep"}, {"n", "a \"note\""},
                                 {"t", "1704067200.25"}, {"D", "17"}});
    // The %s marks where the domain member goes. The quotes in the note must come out escaped, the
    // time stays text, and the duration is a bare number.
    const std::string entry = "{\"file\":" + std::to_string(row) +
                              ",\"from\":\"sip:1@x\",\"to\":\"sip:40@pbx.test\",%s\"agent\":\"40\",\"group\":\"80\","
                              "\"status\":\"keep\",\"notes\":\"a \\\"note\\\"\",\"time\":\"1704067200.25\","
                              "\"duration\":17}";
    // The member passed in brings its own trailing comma, so an empty text leaves valid JSON
    // without a domain.
    const auto with = [&](const std::string& domain_member) {
        std::string e = entry;
        e.replace(e.find("%s"), 2, domain_member);
        return e;
    };
    const answer page = call(domain_admin(), "GET", "/rest/domain/pbx.test/recs?page=1&size=1");
    EXPECT_EQ(page.body, "[" + with("") + "]");
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/recs?page=1&size=1").body,
              "[" + with("\"domain\":\"pbx.test\",") + "]");
    // Pages count from 1. This row has no group, and its entry must still carry "group", as empty
    // text.
    const json_value second = json_value(text(call(domain_admin(), "GET", "/rest/domain/pbx.test/recs?page=2&size=1").body));
    ASSERT_EQ(second.array.size(), 1u);
    EXPECT_EQ(int(second.array[0].object.at(text("file")).number), older);
    EXPECT_EQ(str(second.array[0].object.at(text("group")).string), "");
}

TEST_F(recording_lists, downloads_a_visible_file_whole_or_by_range)
{
    // 44 bytes of header and 299956 of sound make a file of exactly 300000 bytes, the total that
    // Content-Range must name.
    const std::string linear = wav_of(1, 300000 - 44);
    write_data_file("recordings/2024/call.wav", linear);
    write_data_file("recordings/gsm.wav", wav_of(49, 650 * 4));
    write_data_file("elsewhere/secret.wav", linear);
    // The stored path has backslashes while the file was written with slashes; the download must
    // find it all the same.
    const int32_t own = add_rec(domain, alice, 0, {{"f", "recordings\\2024\\call.wav"}, {"C", "linear"}});
    const int32_t gsm = add_rec(domain, alice, 0, {{"f", "recordings/gsm.wav"}, {"C", "gsm"}});
    // Names the same existing file as alice's own row, as does the foreign row below, so a 404 for
    // either comes from the scope and not from a missing file.
    const int32_t carols = add_rec(domain, carol, 0, {{"f", "recordings/2024/call.wav"}, {"C", "linear"}});
    // The row is alice's and the file exists, so only the folder can be the reason for refusing
    // it.
    const int32_t outside = add_rec(domain, alice, 0, {{"f", "elsewhere/secret.wav"}, {"C", "linear"}});
    const int32_t foreign = add_rec(other_domain, other_user, 0, {{"f", "recordings/2024/call.wav"}, {"C", "linear"}});
    // An empty range sends no Range header at all, which asks for the whole file.
    const auto get = [&](http_request& c, const std::string& path, int32_t id, const std::string& range) {
        return call_with(c, "GET", path + "?id=" + std::to_string(id), range.empty() ? "" : "Range: " + range + "\r\n");
    };
    const std::string mine = "/rest/user/40@pbx.test/recs";

    // An open range is cut to 122880 bytes, so the answer ends at byte 122879 although the file
    // goes on to 299999.
    const answer first = get(user_of(alice), mine, own, "bytes=0-");
    EXPECT_EQ(first.status_line, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(first.header("Content-Range"), "bytes 0-122879/300000");
    // A large answer may still wait in the connection's output: what arrived
    // is the start of the range.
    EXPECT_EQ(first.header("Content-Length"), "122880");
    EXPECT_TRUE(first.body == linear.substr(0, first.body.size()));
    std::vector<std::string> names;
    // Collects the header names in the order sent. Each step moves past the CRLF of the line, so
    // the block must end every line with one.
    for (size_t at = 0; at < first.headers.size();) {
        const size_t end = first.headers.find("\r\n", at);
        names.push_back(first.headers.substr(at, first.headers.find(':', at) - at));
        at = end + 2;
    }
    const std::vector<std::string> order = {"Date", "Last-Modified", "Server", "Content-Range", "Content-Type"};
    // Five names in fixed order and Content-Length after them make at least six; the check also
    // keeps begin() + 5 below inside the vector.
    ASSERT_GE(names.size(), order.size() + 1);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), order);
    EXPECT_EQ(names.back(), "Content-Length");

    // Both ends of a range belong to it: 100 to 199 is 100 bytes.
    const answer middle = get(user_of(alice), mine, own, "bytes=100-199");
    EXPECT_EQ(middle.body, linear.substr(100, 100));
    // A start beyond the 300000 bytes is answered with 206 and an empty body, not with an error
    // status.
    const answer past = get(user_of(alice), mine, own, "bytes=400000-");
    EXPECT_EQ(past.status, 206);
    EXPECT_EQ(past.header("Content-Length"), "0");
    EXPECT_EQ(past.body, "");

    const answer whole = get(user_of(alice), mine, own, "");
    EXPECT_EQ(whole.status, 200);
    // The name is the last part of the stored path, also when backslashes separate the parts.
    EXPECT_EQ(whole.header("Content-Disposition"), "attachment; filename=\"call.wav\"");
    const answer gsm_whole = get(user_of(alice), mine, gsm, "bytes=0-");
    EXPECT_EQ(gsm_whole.status, 200);
    EXPECT_EQ(gsm_whole.header("Content-Disposition"), "attachment; filename=\"gsm.wav\"");

    // Another extension's, another domain's, a missing row and a file
    // outside the audio folders: 404, also for an administrator where the
    // row is out of the scope.
    for (int32_t id : {carols, foreign, 999999, outside}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(get(user_of(alice), mine, id, "bytes=0-").status, 404);
    }
    EXPECT_EQ(get(domain_admin(), "/rest/domain/pbx.test/recs", foreign, "").status, 404);
    EXPECT_EQ(get(system_admin(), "/rest/system/recs", foreign, "bytes=0-99").status, 206);
    // Here the path itself names another user's scope, which is refused with 403 before the row
    // matters; a row out of reach within one's own scope gives 404.
    EXPECT_EQ(get(user_of(carol), "/rest/user/40@pbx.test/recs", own, "").status, 403);
}

TEST_F(recording_lists, notes_and_deletion_keep_to_the_domain_and_the_rights)
{
    // The files have to exist, because the deletions below are judged by the file as well as by
    // the row.
    write_data_file("recordings/a.wav", "a");
    write_data_file("recordings/b.wav", "b");
    write_data_file("recordings/c.wav", "c");
    const int32_t alices = add_rec(domain, alice, 0, {{"f", "recordings/a.wav"}});
    const int32_t carol_queue = add_rec(domain, carol, queue, {{"f", "recordings/b.wav"}});
    const int32_t carol_hunt = add_rec(domain, carol, hunt, {{"f", "recordings/c.wav"}});
    const int32_t foreign = add_rec(other_domain, other_user, 0);
    // A plus sign separates the ids in one request.
    const std::string both = std::to_string(alices) + "+" + std::to_string(foreign);

    // The answer is "true" although the foreign row is skipped; the two reads that follow show
    // which row took the note.
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/recs?id=" + both, "\"call back\"").body, "true");
    EXPECT_EQ(str(tables::recs.get(alices, "n")), "call back");
    EXPECT_EQ(str(tables::recs.get(foreign, "n")), "");
    // A body that is not a JSON string counts as an empty note, so it wipes "call back".
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/recs?id=" + both, "{\"x\":1}").body, "true");
    EXPECT_EQ(str(tables::recs.get(alices, "n")), "");
    // The system scope also answers "true" but writes no note.
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/recs?id=" + both, "\"ignored\"").body, "true");
    EXPECT_EQ(str(tables::recs.get(foreign, "n")), "");

    // A user's notes go on the recordings it sees, as its downloads do: not
    // on another extension's; a request of nothing but those is refused.
    EXPECT_EQ(call(user_of(alice), "POST", "/rest/user/40@pbx.test/recs?id=" + std::to_string(carol_hunt),
                   "\"mine now\"")
                  .status,
              403);
    // One visible row is enough for "true"; carol_queue is passed over without an error.
    EXPECT_EQ(call(user_of(alice), "POST",
                   "/rest/user/40@pbx.test/recs?id=" + std::to_string(alices) + "+" + std::to_string(carol_queue),
                   "\"checked\"")
                  .body,
              "true");
    EXPECT_EQ(str(tables::recs.get(alices, "n")), "checked");
    EXPECT_EQ(str(tables::recs.get(carol_queue, "n")), "");
    EXPECT_EQ(str(tables::recs.get(carol_hunt, "n")), "");
    playrec_grants = {{alice, hunt}};
    EXPECT_EQ(call(user_of(alice), "POST", "/rest/user/40@pbx.test/recs?id=" + std::to_string(carol_hunt),
                   "\"heard\"")
                  .body,
              "true");
    EXPECT_EQ(str(tables::recs.get(carol_hunt, "n")), "heard");
    playrec_grants.clear();

    // A user deletes neither another extension's recording of a group it
    // holds no "playrec" towards, nor anything while usr_del_recs is "false".
    const std::string as_alice = "/rest/user/40@pbx.test/recs?id=";
    // The body of a deletion is the number of rows deleted, so a refusal shows as 0 and not as an
    // error status.
    EXPECT_EQ(call(user_of(alice), "DELETE", as_alice + std::to_string(carol_hunt)).body, "0");
    playrec_grants = {{alice, hunt}};
    web_test::settings[294] = "false";
    EXPECT_EQ(call(user_of(alice), "DELETE", as_alice + std::to_string(carol_hunt)).body, "0");
    EXPECT_EQ(call(user_of(alice), "DELETE", as_alice + std::to_string(alices)).body, "0");
    // Without the entry deletion is allowed again. The entry must go, or it would also block the
    // next request.
    web_test::settings.erase(294);
    // Of three ids two go: carol_hunt through the grant and alices as her own. carol_queue stays,
    // since there is no grant towards the queue.
    EXPECT_EQ(call(user_of(alice), "DELETE", as_alice + std::to_string(carol_hunt) + "+" + std::to_string(alices) +
                                                 "+" + std::to_string(carol_queue)).body, "2");
    EXPECT_FALSE(tables::recs.exists(carol_hunt));
    EXPECT_FALSE(data_file_exists("recordings/c.wav"));
    EXPECT_FALSE(data_file_exists("recordings/a.wav"));
    EXPECT_TRUE(tables::recs.exists(carol_queue));
    // The group's scope deletes the group's rows; the system scope nothing.
    make_manager(carol);
    // Even the system administrator deletes nothing here, so the row is still there for the
    // request through the group's scope.
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/recs?id=" + std::to_string(carol_queue)).body, "0");
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/acd/80@pbx.test/recs?id=" + std::to_string(carol_queue)).body, "1");
    EXPECT_FALSE(data_file_exists("recordings/b.wav"));
    // A method the lists do not serve gives 404.
    EXPECT_EQ(call(domain_admin(), "PATCH", "/rest/domain/pbx.test/recs").status, 404);
}

} // namespace recording_lists_test_cpp

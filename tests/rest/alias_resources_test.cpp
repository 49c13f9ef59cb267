// The login hash and an account's aliases through the router: the hash
// and its log line, the alias list, deleting, renaming and creating
// aliases with their rules, and alias recordings made by sox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/server_messages.h"
#include "apps/caller/caller.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "records_fixture.h"
#include "rest/wire.h"
#include "support/sox_waves.h"

namespace alias_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Filled by the post_setup_trunk hook, one id per call. A test expecting exactly one entry thus
// proves both that the trunk was set up and that it happened only once.
std::vector<int32_t> trunks_set_up;

// Gives alice two aliases, the primary "40" and a second "9", in a domain with one trunk. Requests
// go through on_alias, and the outcome is read straight from the tables, so a test checks what was
// stored as well as what was answered.
class alias_resources : public records_fixture {
protected:
    void SetUp() override
    {
        // The inherited set-up comes first, because the lines below already use domain and alice.
        records_fixture::SetUp();
        wire_rest();
        // The vector is a global and outlives a test, so ids noted by the previous test have to
        // go.
        trunks_set_up.clear();
        accounts_neighbours.post_setup_trunk = [](const trunk_setup& values) { trunks_set_up.push_back(values.id); };
        trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "domain", shared_string(domain), false, false);
        tables::trunks.set(trunk, "name", "provider", true, false);
        // The account row holds the row id of its primary alias, not the alias name.
        primary = tables::users.get(alice, "alias").to_int();
        second = add_alias(alice, "9");
        // The refused renames are later checked against this known display text.
        tables::user_alias.set(second, "display", "9", true, false);
    }
    answer on_alias(const char* method, const std::string& piece = "", const std::string& body = "",
                    const char* type = "application/json", const std::string& address = "40@pbx.test")
    {
        http_request& c = domain_admin();
        rest_dispatch(c, shared_string(method),
                      text("/rest/account/" + address + "/alias" + (piece.empty() ? "" : "/" + piece)), text(body),
                      shared_string(type), "pbx.test", shared_string());
        return you.only();
    }
    static std::string column(int32_t row, const char* name) { return str(tables::user_alias.get(row, name)); }
    static int32_t primary_of(int32_t account) { return tables::users.get(account, "alias").to_int(); }

    int32_t trunk = 0;
    int32_t primary = 0; // alice's "40"
    int32_t second = 0;  // alice's "9"
};

// The digest of the web password is what the login takes in place of the
// password: no caller gets it, not the account itself and not its
// administrator. Wrong callers and methods keep their answers.
TEST_F(alias_resources, the_login_hash_is_handed_out_to_nobody)
{
    // This is the value that must not turn up, computed here so that the log can be searched for
    // it.
    const std::string hash = str(md5_hex(shared_string("alice-pw")));
    for (const bool admin : {false, true}) {
        // Clearing the log in each round makes the expected line come from this request and not
        // from the previous caller's.
        env->log->clear();
        const answer a =
            call(admin ? domain_admin() : user_of(alice), "GET", "/rest/domain/pbx.test/account/40/login_cred");
        EXPECT_EQ(a.status, 403);
        EXPECT_EQ(refusal(a), refusal_for(a.status));
        EXPECT_TRUE(env->log->has("4 REST: Login credentials of an account are not handed out")) << env->log->all();
        EXPECT_EQ(env->log->all().find(hash), std::string::npos) << env->log->all();
    }
    EXPECT_EQ(call(user_of(carol), "GET", "/rest/domain/pbx.test/account/40/login_cred").status, 403);
    env->log->clear();
    EXPECT_EQ(call(user_of(alice), "POST", "/rest/domain/pbx.test/account/self/login_cred").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for user")) << env->log->all();
}

// Compares the whole body, so the order of the rows and of their members is part of the
// expectation. Row ids are the keys, and user and primary are bare JSON values while the other
// members are strings.
TEST_F(alias_resources, the_list_marks_the_primary_alias)
{
    tables::user_alias.set(second, "text", "Nine \"9\"", false, false);
    tables::user_alias.set(second, "comment", "spare", true, false);
    const answer a = on_alias("GET");
    EXPECT_EQ(a.status, 200);
    const std::string p = std::to_string(primary), s = std::to_string(second), u = std::to_string(alice);
    // The primary's display is empty because SetUp gives one only to "9". The quotes in Nine "9"
    // have to come back escaped.
    EXPECT_EQ(a.body, "{\"" + p + "\":{\"user\":" + u + ",\"primary\":true,\"name\":\"40\",\"display\":\"\",\"text\":\"\","
                      "\"wav\":\"\",\"comment\":\"\"},\"" + s + "\":{\"user\":" + u +
                      ",\"primary\":false,\"name\":\"9\",\"display\":\"9\",\"text\":\"Nine \\\"9\\\"\",\"wav\":\"\","
                      "\"comment\":\"spare\"}}");
}

// Walks alice from three aliases down to one. Each step relies on the one before: the primary goes
// first, then the DID, and the one left over can't be deleted.
TEST_F(alias_resources, deleting_keeps_an_alias_and_moves_the_primary_mark)
{
    const int32_t third = add_alias(alice, "+15550100");
    // This row exists but belongs to another account, so it tests ownership rather than existence.
    const int32_t carols = tables::users.get(carol, "alias").to_int();
    struct case_ {
        std::string piece;
        int status;
    } refused[] = {{std::to_string(carols), 404}, {"99999", 404}, {"", 404}, {"x", 404}};
    // A foreign row, an id without a row, no id and a non-number all get the same status and log
    // line.
    for (const case_& k : refused) {
        env->log->clear();
        EXPECT_EQ(on_alias("DELETE", k.piece).status, k.status) << k.piece;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
    }
    EXPECT_TRUE(tables::user_alias.exists(carols));

    EXPECT_EQ(on_alias("DELETE", std::to_string(primary)).body, "true");
    EXPECT_FALSE(tables::user_alias.exists(primary));
    // Of the two aliases left, the mark goes to second, the older row, and not to third.
    EXPECT_EQ(primary_of(alice), second);
    EXPECT_TRUE(trunks_set_up.empty()) << "no DID changed";
    // The account is found by its remaining names.
    EXPECT_EQ(on_alias("DELETE", std::to_string(third), "", "", "9@pbx.test").body, "true");
    // Removing "+15550100" sets the domain's trunk up once, while removing "40" did not.
    EXPECT_EQ(trunks_set_up, std::vector<int32_t>{trunk});
    // The last alias stays.
    EXPECT_EQ(on_alias("DELETE", std::to_string(second), "", "", "9@pbx.test").status, 404);
    EXPECT_TRUE(tables::user_alias.exists(second));
}

TEST_F(alias_resources, changing_an_alias_keeps_names_unique_in_the_domain)
{
    // These two rows are the conflicts: a plain name in alice's own domain and a DID in a
    // different one.
    add_alias(carol, "77");
    add_alias(other_user, "+41441234567");
    struct case_ {
        const char* body;
        const char* name; // the alias's name afterwards
        const char* display;
    } cases[] = {
        {R"({"display":"40"})", "9", "9"},                // alice's own other alias
        {R"({"display":"77"})", "9", "9"},                // carol's in the same domain
        {R"({"display":"+41 44 123 45 67"})", "9", "9"},  // a DID of another domain
        {R"({"display":9})", "9", "9"},                   // not a string
        {R"({"display":"(0) 99-1"})", "0991", "(0) 99-1"},
        {R"({"display":"0991","text":"T","comment":"C"})", "0991", "(0) 99-1"}, // its own name
    };
    // The cases share one row and run in order. The fifth turns "(0) 99-1" into the name "0991"
    // and keeps the typed text as display. The sixth then sends "0991", which is already the row's
    // name, so the display stays while text and comment are taken.
    for (const case_& k : cases) {
        const answer a = on_alias("PUT", std::to_string(second), k.body);
        // A refused display still answers 200 with the row id, so only the columns below show that
        // nothing was renamed.
        EXPECT_EQ(a.status, 200) << k.body;
        EXPECT_EQ(a.body, std::to_string(second)) << k.body;
        EXPECT_EQ(column(second, "name"), k.name) << k.body;
        EXPECT_EQ(column(second, "display"), k.display) << k.body;
    }
    EXPECT_EQ(column(second, "text"), "T");
    EXPECT_EQ(column(second, "comment"), "C");
    // A name without a leading plus has type "acc". The rename to "+15550199" below turns it into
    // "did".
    EXPECT_EQ(column(second, "type"), "acc");

    // The string "true" is not the JSON value true, so the mark stays where it is.
    EXPECT_EQ(on_alias("POST", std::to_string(second), R"({"primary":"true"})").status, 200);
    EXPECT_EQ(primary_of(alice), primary);
    EXPECT_EQ(on_alias("POST", std::to_string(second), R"({"primary":true,"display":"+1 555 0199"})").status, 200);
    EXPECT_EQ(primary_of(alice), second);
    EXPECT_EQ(column(second, "name"), "+15550199");
    EXPECT_EQ(column(second, "type"), "did");
    // One entry for the whole test: neither the refused DID nor the plain renames above set up the
    // trunk.
    EXPECT_EQ(trunks_set_up, std::vector<int32_t>{trunk});

    // Another account's alias is not changed through this account.
    const int32_t carols = tables::users.get(carol, "alias").to_int();
    env->log->clear();
    EXPECT_EQ(on_alias("PUT", std::to_string(carols), R"({"display":"4242","primary":true})").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
    EXPECT_EQ(column(carols, "name"), "42");
    // The primary member of the refused request has no effect either.
    EXPECT_EQ(primary_of(alice), second);
}

// Covers names that are accepted, with their normal form, and then names that are refused without
// leaving a row.
TEST_F(alias_resources, creating_an_alias_normalises_its_name)
{
    const answer made = on_alias("POST", "", R"({"display":"+41 (44) 123 45 67","text":"Zurich","primary":true})");
    EXPECT_EQ(made.status, 200);
    // The body is the bare id of the new row. std::stoi throws on anything else, which fails the
    // test.
    const int32_t row = std::stoi(made.body);
    EXPECT_EQ(column(row, "name"), "+41441234567");
    EXPECT_EQ(column(row, "display"), "+41 (44) 123 45 67");
    EXPECT_EQ(column(row, "type"), "did");
    EXPECT_EQ(column(row, "user"), std::to_string(alice));
    EXPECT_EQ(column(row, "domain"), std::to_string(domain));
    EXPECT_EQ(column(row, "text"), "Zurich");
    EXPECT_EQ(primary_of(alice), row);
    EXPECT_EQ(trunks_set_up, std::vector<int32_t>{trunk});

    trunks_set_up.clear();
    // An id without a row creates a new alias here instead of being refused. The name is
    // lower-cased but keeps its blank, unlike the phone number above.
    const answer plain = on_alias("PUT", "99999", R"({"display":"Front Desk"})");
    EXPECT_EQ(column(std::stoi(plain.body), "name"), "front desk");
    EXPECT_EQ(column(std::stoi(plain.body), "type"), "acc");
    EXPECT_TRUE(trunks_set_up.empty());

    // Together with the aliases made so far this sets up the conflicts below: "9" is alice's own,
    // "+41 44 1234567" becomes the DID just created, and "+1555 0100" becomes this DID of another
    // domain. The other bodies have an empty display, no display or no JSON.
    add_alias(other_user, "+15550100");
    for (const char* body : {R"({"display":"9"})", R"({"display":"+41 44 1234567"})", R"({"display":"+1555 0100"})",
                             R"({"display":""})", R"({"text":"x"})", "garbage"}) {
        // Comparing the table size shows that a refusal leaves no half-made row behind.
        const int32_t before = tables::user_alias.size();
        env->log->clear();
        EXPECT_EQ(on_alias("POST", "", body).status, 404) << body;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call")) << env->log->all();
        EXPECT_EQ(tables::user_alias.size(), before) << body;
    }
}

TEST_F(alias_resources, a_recording_is_stored_only_when_playable)
{
    // The file name is built from the alias row id, so each alias has one recording and a new
    // upload replaces it.
    const std::string file = "recordings/alias" + std::to_string(second) + ".wav";
    const std::string piece = std::to_string(second);
    int n = 0;
    for (const test_support::upload_wav& k : test_support::upload_wavs) {
        SCOPED_TRACE(k.options);
        const std::string wav = test_support::sox_wav(k.options);
        // Stops here when sox gives nothing, because an empty body would be taken as a request to
        // remove the recording.
        ASSERT_FALSE(wav.empty()) << "sox";
        // What is stored before the upload, with an empty string for no file. A refused upload
        // must leave exactly this.
        const std::string before = data_file_exists(file) ? read_data_file(file) : std::string();
        const answer a = on_alias("PUT", piece, wav, "audio/wav");
        if (k.accepted) {
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.body, piece);
            EXPECT_EQ(read_data_file(file), wav);
            EXPECT_EQ(column(second, "wav"), file);
            EXPECT_EQ(flushed(), std::vector<std::string>{file});
            ++n;
        } else {
            EXPECT_EQ(a.status, 404);
            EXPECT_EQ(read_data_file(file), before);
            EXPECT_TRUE(flushed().empty());
        }
    }
    // Makes sure the accepting branch really ran, and for exactly three of the formats.
    EXPECT_EQ(n, 3);
    // A text, a file cut before its magic or one of another rate changes
    // nothing; an empty body removes.
    const std::string kept = read_data_file(file);
    const std::string wide = test_support::sox_wav("-r 16000 -c 1 -e signed -b 16");
    // Ten bytes end inside the "WAVE" mark at offsets 8 to 11. Forty bytes of the 16000 Hz file
    // still include the rate at offset 24.
    for (const std::string& bad : {std::string("just text"), kept.substr(0, 10), wide.substr(0, 40)}) {
        EXPECT_EQ(on_alias("POST", piece, bad, "audio/wav").status, 404);
        EXPECT_EQ(read_data_file(file), kept);
        EXPECT_EQ(column(second, "wav"), file);
    }
    EXPECT_EQ(on_alias("POST", piece, "", "audio/wav").body, piece);
    EXPECT_FALSE(data_file_exists(file));
    EXPECT_EQ(column(second, "wav"), "");
    // Removing the recording flushes the same file name as storing it did.
    EXPECT_EQ(flushed(), std::vector<std::string>{file});
}

TEST_F(alias_resources, only_the_domain_administrators_work_on_aliases)
{
    // The callers are the account's own user, the administrator of another domain and a request
    // without a session.
    for (int who = 0; who < 3; ++who) {
        http_request& c = who == 0 ? user_of(alice) : who == 1 ? other_admin() : no_session();
        rest_dispatch(c, "GET", "/rest/account/40@pbx.test/alias", shared_string(), shared_string(), "pbx.test",
                      shared_string());
        const answer a = you.only();
        EXPECT_EQ(a.status, 403);
        EXPECT_EQ(a.header("Cache-Control"), "");
    }
    // The administrator passes the rights check, so an unknown method ends in 404 and not in 403.
    EXPECT_EQ(on_alias("PATCH", std::to_string(second)).status, 404);
}

} // namespace alias_resources_test_cpp

// The contact sync over CardDAV against a fake web client: the token
// requests and their timers, the four CardDAV requests, the line-based
// reading of multistatus answers, the end of the chain on failures, and
// what is never logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock_source.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "groupware_fixture.h"

namespace carddav_test_cpp {

using namespace pbx;
using namespace groupware_test;

// The time all record timers run on. It is moved by advance() and set back in SetUp, so a test
// does not start at the time the previous one reached.
int64_t cd_test_ticks = int64_t(1) << 40;
int64_t cd_test_tick_counter() { return cd_test_ticks; }

// Has no slash at the end. The tests append "/" for the collection itself and "/name" for a
// contact.
constexpr const char* cd_collection = "/carddav/v1/principals/ann@x.test/lists/default";

// Plays the provider: a call under test leaves a web request, the test fetches it with one() and
// hands back a reply with answer(), which may trigger the next request. Timers run just when
// advance() moves the clock.
class carddav_sync : public groupware_fixture {
protected:
    void SetUp() override
    {
        groupware_fixture::SetUp();
        cd_test_ticks = int64_t(1) << 40;
        alice_ = add_extension("101", "ann@x.test");
        // alice_ is a row of the users table; the "id" column there leads to the extension row
        // that holds the CardDAV address.
        tables::extensions.set(tables::users.get(alice_, "id").to_int(), "carddav_email", ss("ann@x.test"), false,
                               false);
        set(303, "client-1");
        set(304, "s3cret+/=");
        set(305, "https://pbx.test/oauth");
    }
    void TearDown() override
    {
        // The records own their timers, so they go before the base fixture is torn down and none
        // is left for the next test.
        carddav_records.clear();
        groupware_fixture::TearDown();
    }

    // The code as the user settings hand it over.
    void authorize(const std::string& code)
    {
        // A second call keeps the existing record with its tokens and contacts; a new one needs
        // domain and account filled in, both as text.
        if (!carddav_find(alice_)) {
            carddav& record = carddav_get_or_create(alice_);
            record.domain = ss(id_text(domain_));
            record.account = ss(id_text(alice_));
        }
        carddav_request_token(domain_, alice_, ss(code));
    }
    // Moves the clock and runs the control timers then due.
    static void advance(int32_t seconds)
    {
        // The clock jumps the whole step before any timer runs, so a callback sees the final time
        // and not the moment it was due.
        cd_test_ticks += ticks_from_seconds(seconds);
        // The body is empty because the condition does the work. The loop goes on until nothing is
        // due, which includes timers that become due while it runs.
        while (ctrl_timer_queue.next_if_due(cd_test_ticks)) {
        }
    }
    // Authorized with tokens; the initial PROPFIND is returned.
    web_request linked()
    {
        // Code, token answer, then the 5 seconds of the initial timer. The hour in expires_in
        // keeps the refresh timer from firing in the same step.
        authorize("c0de");
        answer(one(), 200, ss(R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":3600})"));
        advance(5);
        return one();
    }
    // One string per contact: first name, name, display number, mobile. An empty field still
    // leaves its blank, so a contact without a family name shows two blanks in a row.
    std::vector<std::string> book()
    {
        std::vector<std::string> out;
        for (const int32_t row : tables::adrbook.list("user", ss(id_text(alice_))))
            out.push_back(str(tables::adrbook.get(row, "first")) + " " + str(tables::adrbook.get(row, "name")) +
                          " " + str(tables::adrbook.get(row, "display_number")) + " " +
                          str(tables::adrbook.get(row, "mobile")));
        return out;
    }

    int32_t alice_ = 0;
    // In place before SetUp and until after TearDown, so timers are set and checked against the
    // same clock.
    test_support::seam_override<tick_counter_source> ticks_{tick_counter, cd_test_tick_counter};
};

// A multistatus answer in the provider's layout: one element a line.
std::string cd_response(const std::string& href, const std::string& etag, const std::string& vcard = "",
                        const std::string& status = "HTTP/1.1 200 OK")
{
    // The href goes in as given, without escaping. Callers pass both "&" and "&amp;" to check that
    // either form is understood.
    std::string out = " <d:response>\n  <d:href>" + href + "</d:href>\n  <d:propstat>\n   <d:prop>\n";
    out += "    <d:getetag>" + etag + "</d:getetag>\n";
    // Without a vCard the element is left out, as in an answer that lists etags alone.
    if (!vcard.empty())
        out += "    <card:address-data>" + vcard + "</card:address-data>\n";
    out += "   </d:prop>\n   <d:status>" + status + "</d:status>\n  </d:propstat>\n </d:response>\n";
    return out;
}

std::string cd_multistatus(const std::string& responses, const std::string& token = "")
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
                      "xmlns:card=\"urn:ietf:params:xml:ns:carddav\">\n" +
                      responses;
    // This is the token at the top level of the answer, as a sync-collection returns it; the first
    // token arrives inside the collection's own response instead.
    if (!token.empty())
        out += " <d:sync-token>" + token + "</d:sync-token>\n";
    return out + "</d:multistatus>\n";
}

std::string cd_vcard(const std::string& version, const std::string& n, const std::string& work,
                     const std::string& cell)
{
    // The lower-case "tel;type=cell", the blank after its colon and the HOME number are deliberate
    // variations: the mobile number must still be found, and 999 must not appear in the address
    // book.
    return "BEGIN:VCARD\nVERSION:" + version + "\nFN:x\nN:" + n + "\nTEL;TYPE=WORK:" + work +
           "\ntel;type=cell: " + cell + "\nTEL;TYPE=HOME:999\nEND:VCARD\n";
}

TEST_F(carddav_sync, the_code_exchange_and_refresh_carry_encoded_forms_and_set_timers)
{
    test_support::log_capture log(log_category_webclient, 9);
    authorize("4/a+b c");
    // Kept in a variable because it is answered many times below, each time like a fresh reply to
    // the code exchange.
    const web_request token = one();
    EXPECT_EQ(str(token.method), "POST");
    EXPECT_EQ(str(token.address), "accounts.google.com:443");
    EXPECT_EQ(str(token.path), "/o/oauth2/token");
    EXPECT_EQ(header_names(token), "Content-type;");
    EXPECT_EQ(str(token.headers.elements[0].value), "application/x-www-form-urlencoded");
    // Form encoding: reserved characters become lower-case percent codes and the blank in the code
    // becomes "+", while a real "+" becomes "%2b".
    EXPECT_EQ(str(token.body), "grant_type=authorization_code&client_id=client-1&client_secret=s3cret%2b%2f%3d"
                               "&scope=https%3a%2f%2fwww.googleapis.com%2fauth%2fcarddav&code=4%2fa%2bb+c"
                               "&redirect_uri=https%3a%2f%2fpbx.test%2foauth");
    // The body carries the client secret and the code, so it is kept out of the log.
    EXPECT_EQ(token.log_body, 0);
    EXPECT_EQ(token.tries, 3);
    EXPECT_EQ(token.connect_ms, 15000);
    EXPECT_EQ(token.check_name, 1);

    // The refresh timer by expires_in; the initial PROPFIND after 5 s.
    const struct {
        const char* answer;
        // Expected seconds until the refresh: expires_in less 10, so 3600 gives 3590 and 11 gives
        // 1. If nothing positive remains, or the value is missing or a string, it is 60.
        int32_t refresh;
    } cases[] = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", 3590},
        {R"({"access_token":"a","refresh_token":"r","expires_in":11})", 1},
        {R"({"access_token":"a","refresh_token":"r","expires_in":10})", 60},
        {R"({"access_token":"a","refresh_token":"r","expires_in":0})", 60},
        {R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})", 60},
        {R"({"access_token":"a","refresh_token":"r"})", 60},
        {"not json", 60},
    };
    for (const auto& c : cases) {
        answer(token, 200, ss(c.answer));
        const carddav& record = *carddav_find(alice_);
        EXPECT_EQ(record.refresh_timer.remaining_seconds(), c.refresh) << c.answer;
        EXPECT_EQ(record.initial_timer.remaining_seconds(), 5) << c.answer;
    }
    // The refresh sends the stored refresh token.
    answer(token, 200, ss(R"({"access_token":"acc-1","refresh_token":"r+1","expires_in":100})"));
    // Otherwise the initial PROPFIND would be sent during the 90 seconds as well, and the refresh
    // would not be the single request.
    carddav_find(alice_)->initial_timer.clear();
    // expires_in is 100, so the refresh is due after exactly 90 seconds.
    advance(90);
    const web_request refresh = one();
    EXPECT_EQ(str(refresh.body), "client_id=client-1&client_secret=s3cret%2b%2f%3d&refresh_token=r%2b1"
                                 "&grant_type=refresh_token");
    EXPECT_EQ(refresh.log_body, 0);
    // This answer has no refresh_token. The stored one stays, the timer is set to 50 - 10 = 40
    // seconds, and the first read is not started again.
    answer(refresh, 200, ss(R"({"access_token":"acc-2","expires_in":50})"));
    EXPECT_EQ(str(carddav_find(alice_)->access_token), "acc-2");
    EXPECT_EQ(str(carddav_find(alice_)->refresh_token), "r+1");
    EXPECT_EQ(carddav_find(alice_)->refresh_timer.remaining_seconds(), 40);
    EXPECT_FALSE(carddav_find(alice_)->initial_timer.armed());

    // Without a refresh token the timer fires and nothing is sent.
    answer(token, 200, ss(R"({"access_token":"a","expires_in":20})"));
    carddav_find(alice_)->initial_timer.clear();
    advance(10);
    EXPECT_TRUE(taken().empty());
    EXPECT_FALSE(carddav_find(alice_)->refresh_timer.armed());

    // Looks for the secrets both in plain and in percent-encoded form, since a logged request body
    // would contain the latter.
    for (const char* secret : {"s3cret", "4/a+b", "4%2fa", "acc-", "r+1", "r%2b1"})
        EXPECT_EQ(log.all().find(secret), std::string::npos) << secret << "\n" << log.all();
}

TEST_F(carddav_sync, without_a_configured_client_no_code_is_exchanged)
{
    test_support::log_capture log(log_category_webclient, 5);
    // Both settings are filled first and then one is emptied, so each of them missing alone must
    // prevent the request.
    for (int empty : {303, 304}) {
        set(303, "client-1");
        set(304, "secret");
        set(empty, "");
        authorize("code");
        EXPECT_TRUE(taken().empty()) << empty;
    }
    EXPECT_TRUE(log.has("5 Carddav: The client id is not configured (settings cdav_clientid and cdav_clientsecret)."))
        << log.all();
}

TEST_F(carddav_sync, the_first_read_fetches_every_contact_then_syncs_every_15_minutes)
{
    test_support::log_capture log(log_category_webclient, 9);
    const web_request propfind = linked();
    EXPECT_EQ(str(propfind.method), "PROPFIND");
    EXPECT_EQ(str(propfind.address), "www.googleapis.com:443");
    EXPECT_EQ(str(propfind.path), cd_collection);
    EXPECT_EQ(header_names(propfind), "Content-type;Depth;Authorization;");
    EXPECT_EQ(str(propfind.headers.elements[0].value), "application/xml; charset=utf-8");
    // In WebDAV, depth 1 asks for the collection and its direct members.
    EXPECT_EQ(str(propfind.headers.elements[1].value), "1");
    EXPECT_EQ(str(propfind.headers.elements[2].value), "Bearer acc-1");
    // Marks the header value as secret; the check at the end of the test confirms that the token
    // does not reach the log.
    EXPECT_EQ(propfind.headers.elements[2].secret, 1);
    EXPECT_EQ(str(propfind.body), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:propfind xmlns:d=\"DAV:\" "
                                  "xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop><d:displayname />"
                                  "<d:getetag /></d:prop></d:propfind>");
    EXPECT_EQ(propfind.tries, 3);

    // Every contact href is fetched; the collection itself and an empty
    // href are not.
    answer(propfind, 207,
           ss(cd_multistatus(cd_response(std::string(cd_collection) + "/", "\"c\"") +
                             cd_response(std::string(cd_collection) + "/a1", "\"e1\"") +
                             cd_response("/x/b&2", "\"e2\"") + cd_response("", "\"e3\""))));
    // Two of the four hrefs remain, and the bare "&" is escaped when it is written into the
    // request.
    const web_request multiget = one();
    EXPECT_EQ(str(multiget.method), "REPORT");
    EXPECT_EQ(str(multiget.headers.elements[0].value), "text/xml; charset=utf-8");
    EXPECT_EQ(str(multiget.body),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><c:addressbook-multiget xmlns:d=\"DAV:\" "
              "xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:getetag/><c:address-data/></d:prop>"
              "<d:href>/carddav/v1/principals/ann@x.test/lists/default/a1</d:href>\r\n"
              "<d:href>/x/b&amp;2</d:href>\r\n</c:addressbook-multiget>");
    EXPECT_EQ(multiget.tries, 1);
    // The sync timer is already set while the multiget is still unanswered.
    EXPECT_EQ(carddav_find(alice_)->sync_timer.remaining_seconds(), 900);

    // The contacts are written; while no token is known it is asked for.
    answer(multiget, 207,
           ss(cd_multistatus(cd_response(std::string(cd_collection) + "/a1", "\"e1\"",
                                         cd_vcard("3.0", "Lee;Ann;;;", "030 1", "0171 2")) +
                             cd_response("/x/b&amp;2", "\"e2\"", cd_vcard("3.0", ";Bo;;;", "", "0172")))));
    // N holds the family name before the given name, so "Lee;Ann" is read back as "Ann Lee". WORK
    // becomes the display number and CELL the mobile number, stored with an "n" in front. Bo has
    // no WORK number, so the display number falls back to the CELL number 0172.
    EXPECT_EQ(book(), (std::vector<std::string>{"Ann Lee 030 1 n0171 2", "Bo  0172 n0172"}));
    const web_request token = one();
    EXPECT_EQ(str(token.method), "PROPFIND");
    EXPECT_NE(str(token.body).find("<d:prop><d:sync-token /></d:prop>"), std::string::npos);
    // The collection's own response carries the token, matched also with
    // "%40" for "@".
    answer(token, 207,
           ss(cd_multistatus(" <d:response>\n  <d:href>/carddav/v1/principals/ann%40x.test/lists/default/</d:href>\n"
                             "  <d:propstat>\n   <d:prop>\n    <d:sync-token>tok&amp;1</d:sync-token>\n   </d:prop>\n"
                             "  </d:propstat>\n </d:response>\n")));
    // With the token stored the chain rests; the next request comes from the sync timer.
    EXPECT_TRUE(taken().empty());

    // Every 900 s a sync-collection with the stored token: a changed etag
    // is fetched, a 404 of a stored contact deletes its row.
    advance(900);
    const web_request report = one();
    EXPECT_EQ(str(report.method), "REPORT");
    // The token goes back escaped exactly once, as "tok&amp;1" and not with a doubled escape.
    EXPECT_EQ(str(report.body), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:sync-collection xmlns:d=\"DAV:\">"
                                "<d:sync-token>tok&amp;1</d:sync-token><d:sync-level>1</d:sync-level><d:prop>"
                                "<d:getetag/></d:prop></d:sync-collection>");
    // Three cases in one answer: a stored contact that is gone, a stored one with a new etag, and
    // a 404 for an href that was never stored, which must have no effect.
    answer(report, 207,
           ss(cd_multistatus(cd_response(std::string(cd_collection) + "/a1", "\"e1\"", "", "HTTP/1.1 404 Not Found") +
                                 cd_response("/x/b&amp;2", "\"e2b\"") +
                                 cd_response("/x/unknown", "", "", "HTTP/1.1 404 Not Found"),
                             "tok2")));
    // Bo's row still has the old data, because the new etag has so far just led to another fetch.
    EXPECT_EQ(book(), (std::vector<std::string>{"Bo  0172 n0172"}));
    const web_request refetch = one();
    EXPECT_NE(str(refetch.body).find("<d:href>/x/b&amp;2</d:href>"), std::string::npos);
    EXPECT_EQ(str(refetch.body).find("unknown"), std::string::npos);
    EXPECT_EQ(str(carddav_find(alice_)->sync_token), "tok2");
    // An empty top-level token keeps the old one.
    advance(900);
    // The refetch above was left unanswered, yet the next sync comes after 900 seconds all the
    // same.
    answer(one(), 207, ss(cd_multistatus("", "")));
    EXPECT_EQ(str(carddav_find(alice_)->sync_token), "tok2");
    EXPECT_EQ(log.all().find("acc-1"), std::string::npos) << log.all();
}

TEST_F(carddav_sync, vcards_of_version_3_are_stored_whatever_the_layout)
{
    // The record is filled by hand and the parser is called directly, so no web request or timer
    // takes part.
    carddav& record = carddav_get_or_create(alice_);
    record.domain = ss(id_text(domain_));
    record.account = ss(id_text(alice_));
    record.email = "ann@x.test";
    // With a token set, the parser is in the state after the first read.
    record.sync_token = "t";
    const std::string collection(cd_collection);
    // Other versions are recorded only; an href without "/" at the end is
    // a contact.
    const std::vector<shared_string> fetch = carddav_parse_multistatus(
        record, ss(cd_multistatus(cd_response(collection + "/v4", "e", cd_vcard("4.0", "Four;F;;;", "1", "2")) +
                                  cd_response(collection + "/v21", "e", cd_vcard("2.1", "Two;T;;;", "1", "2")) +
                                  cd_response(collection, "e"))));
    // All three are to be fetched: the two vCards of other versions and the collection path
    // without its slash, which counts as a contact here.
    EXPECT_EQ(fetch.size(), 3u);
    EXPECT_TRUE(book().empty());
    // The contacts are remembered with their etags although no address book row was written.
    EXPECT_EQ(record.contacts.size(), 3u);
    EXPECT_EQ(str(record.contacts[ss(collection + "/v4")].etag), "e");

    // Here the vCard, its END line and the closing tags do not have lines of their own, unlike in
    // cd_response. The second response has an href and nothing else.
    const std::string glued = " <d:response>\n  <d:href>/g</d:href>\n  <d:propstat><d:prop><card:address-data>"
                              "BEGIN:VCARD\nVERSION:3.0\nN:Glue;G;;;\nEND:VCARD</card:address-data></d:prop>"
                              "</d:propstat>\n </d:response>\n <d:response>\n  <d:href>/h</d:href>\n </d:response>\n";
    // The answer is read as XML: an end tag on the vCard's last line ends
    // the vCard; a response that says nothing of its member changes
    // nothing once a token is known.
    carddav_parse_multistatus(record, ss(cd_multistatus(glued)));
    // Checked with count() first, because operator[] would create the entry it looks for and hide
    // a missing contact.
    ASSERT_EQ(record.contacts.count(ss("/g")), 1u);
    EXPECT_EQ(str(record.contacts[ss("/g")].first) + " " + str(record.contacts[ss("/g")].name), "G Glue");
    EXPECT_EQ(record.contacts.count(ss("/h")), 0u);
}

TEST_F(carddav_sync, failures_stop_the_chain_and_logout_ends_everything)
{
    test_support::log_capture log(log_category_webclient, 9);
    authorize("code");
    // A refused code leaves neither timer set, so there is no automatic new attempt.
    answer(one(), 400, ss("{}"));
    EXPECT_FALSE(carddav_find(alice_)->initial_timer.armed());
    EXPECT_FALSE(carddav_find(alice_)->refresh_timer.armed());
    EXPECT_TRUE(log.has("9 Carddav: token response: code=400")) << log.all();
    EXPECT_TRUE(log.has("5 Carddav: Failed to get token. Error code = 400")) << log.all();

    // Authorizes again on the same record, which shows that an earlier failure does not block a
    // new login.
    const web_request propfind = linked();
    answer(propfind, 500, shared_string());
    EXPECT_FALSE(carddav_find(alice_)->sync_timer.armed());
    EXPECT_TRUE(log.has("5 Carddav: Initial sync failed. Error code = 500")) << log.all();

    // An empty code while linked: a sync-collection at once.
    carddav_sync_collection(domain_, alice_);
    // The request goes out even though the initial read failed and no sync token is stored.
    const web_request report = one();
    EXPECT_NE(str(report.body).find("<d:sync-collection"), std::string::npos);
    answer(report, 403, shared_string());
    EXPECT_TRUE(log.has("5 Carddav: Failed to get new sync token. Error code = 403")) << log.all();

    // Logout destroys the record and its timers; late answers find none.
    carddav_sync_collection(domain_, alice_);
    // Taken before the logout, so that its answer arrives when the record is already gone.
    const web_request late = one();
    carddav_remove(alice_);
    EXPECT_EQ(carddav_find(alice_), nullptr);
    answer(late, 207, ss(cd_multistatus("")));
    EXPECT_TRUE(log.has("5 Carddav: new sync token response: No carddav object found.")) << log.all();
    // 5000 seconds is beyond both the 3590 of the refresh timer and the 900 of the sync timer, so
    // a timer that survived the logout would fire here.
    advance(5000);
    EXPECT_TRUE(taken().empty());
}

} // namespace carddav_test_cpp

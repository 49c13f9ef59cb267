// The ActiveSync client against a fake web client: the shapes of its
// requests, discovery with redirects and retries, the sync cycle over
// folders and batches, the periodic pass, and the import of contacts and
// calendar items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/encoding.h"
#include "groupware_fixture.h"
#include "mail/groupware/wbxml.h"

namespace activesync_test_cpp {

using namespace pbx;
using namespace groupware_test;

// A FolderSync answer listing the folders (server id, type).
shared_string folders_answer(const std::vector<std::pair<std::string, std::string>>& folders,
                             const std::string& status = "1")
{
    wb_writer w;
    w.page(7).open(0x16).field(0x0C, status).field(0x12, "F1").open(0x0E);
    w.field(0x17, std::to_string(folders.size()));
    for (const auto& [id, type] : folders)
        w.open(0x0F).field(0x08, id).field(0x09, "0").field(0x07, "Folder " + id).field(0x0A, type).end();
    w.end().end();
    return w.done();
}

shared_string first_sync_answer(const std::string& key, const std::string& collection)
{
    wb_writer w;
    w.open(0x05).open(0x1C).open(0x0F).field(0x0B, key).field(0x12, collection).field(0x0E, "1");
    w.end().end().end();
    return w.done();
}

// Where MoreAvailable stands in a Sync answer.
enum class more_at { none, before, after };

// A Sync answer with contacts, each (first, last, business, mobile); an
// empty value is left out, "-" is written as an empty element.
shared_string contacts_answer(const std::string& key, more_at more,
                              const std::vector<std::vector<std::string>>& contacts)
{
    wb_writer w;
    w.open(0x05).open(0x1C).open(0x0F).field(0x0B, key).field(0x12, "12").field(0x0E, "1");
    if (more == more_at::before)
        w.empty(0x14);
    w.open(0x16);
    for (const auto& c : contacts) {
        w.page(0).open(0x07).field(0x0D, "1:1").open(0x1D).page(1);
        const int tokens[] = {0x1F, 0x29, 0x13, 0x2B};
        for (size_t k = 0; k < 4; ++k) {
            if (c[k] == "-")
                w.empty(tokens[k]);
            else if (!c[k].empty())
                w.field(tokens[k], c[k]);
        }
        w.end().end();
    }
    w.page(0).end();
    if (more == more_at::after)
        w.empty(0x14);
    w.end().end().end();
    return w.done();
}

class activesync_client : public groupware_fixture {
protected:
    void SetUp() override
    {
        groupware_fixture::SetUp();
        alice_ = add_extension("101", "ann@x.test");
    }
    // A started client of alice at the server (empty: autodiscover).
    void start(const std::string& address, const std::string& timer = "0", bool calendar = false,
               const std::string& user = "ann@x.test", const std::string& room = "")
    {
        activesync a = get_cmd_object(ss(key()));
        a.start(ss(id_text(domain_)), ss(id_text(alice_)), ss(user), ss(password_), ss(address), true, calendar,
                ss(room), ss(timer));
    }
    std::string key() const { return id_text(domain_) + ":" + id_text(alice_); }
    activesync stored() { return get_cmd_object(ss(key())); }
    static std::string query(const web_request& r) { return str(r.path); }

    // A FolderSync of the contacts folder "12" through to its first item
    // batch request, which is returned.
    web_request to_items()
    {
        const web_request folders = one();
        answer(folders, 200, folders_answer({{"12", "9"}, {"7", "8"}}));
        const web_request first = one();
        answer(first, 200, first_sync_answer("K1", "12"));
        return one();
    }

    int32_t alice_ = 0;
    std::string password_ = "pw";
};

std::string sync_body(const std::string& key, const std::string& collection)
{
    return std::string("\x03\x01\x6A\x00\x45\x5C\x4F\x4B\x03", 9) + key + std::string("\x00\x01\x52\x03", 4) +
           collection + std::string("\x00\x01\x01\x01\x01", 5);
}

TEST_F(activesync_client, requests_have_their_urls_headers_and_bodies)
{
    test_support::log_capture log(log_category_webclient, 9);
    // A long password still gives one unbroken token; the user name is
    // URL-encoded.
    password_ = std::string(60, 'p');
    start("https://h:8443", "0", false, "ann smith&co@x.test");
    const web_request fs = one();
    EXPECT_EQ(str(fs.method), "POST");
    EXPECT_EQ(str(fs.address), "h:8443");
    EXPECT_EQ(fs.tls, 1);
    EXPECT_EQ(query(fs),
              "/Microsoft-Server-ActiveSync?Cmd=FolderSync&User=ann+smith%26co&DeviceId=v140Device&DeviceType=SmartPhone");
    EXPECT_EQ(header_names(fs), "Authorization;MS-ASProtocolVersion;Content-Type;");
    EXPECT_EQ(str(fs.headers.elements[0].value),
              "Basic " + str(base64_encode(ss("ann smith&co@x.test:" + password_), 0)));
    EXPECT_EQ(str(fs.headers.elements[0].value).find('\n'), std::string::npos);
    EXPECT_EQ(fs.headers.elements[0].secret, 1);
    EXPECT_EQ(str(fs.headers.elements[1].value), "14.0");
    EXPECT_EQ(str(fs.headers.elements[2].value), "application/vnd.ms-sync.wbxml");
    EXPECT_EQ(str(fs.body), std::string("\x03\x01\x6A\x00\x00\x07\x56\x52\x03\x30\x00\x01\x01", 13));
    EXPECT_EQ(fs.connect_ms, 10000);
    EXPECT_EQ(fs.answer_ms, 10000);
    EXPECT_EQ(fs.tries, 3);
    EXPECT_EQ(fs.check_name, 1);
    EXPECT_EQ(fs.log_body, 1);
    EXPECT_EQ(str(fs.context), key());
    shared_string wire, logged;
    webclient_request_text(fs, wire, logged);
    EXPECT_NE(str(wire).find(str(base64_encode(ss("ann smith&co@x.test:" + password_), 0))), std::string::npos);
    EXPECT_EQ(str(logged).find(str(base64_encode(ss("ann smith&co@x.test:" + password_), 0))), std::string::npos);

    // The folder of the wanted type is asked for with its id, then its
    // items with the key.
    answer(fs, 200, folders_answer({{"7", "8"}, {"12", "9"}, {"13", "14"}}));
    const web_request first = one();
    EXPECT_EQ(query(first),
              "/Microsoft-Server-ActiveSync?Cmd=Sync&User=ann+smith%26co&DeviceId=v140Device&DeviceType=SmartPhone");
    EXPECT_EQ(header_names(first), "Authorization;MS-ASProtocolVersion;Content-Type;");
    EXPECT_EQ(str(first.body), sync_body("0", "12"));
    answer(first, 200, first_sync_answer("K&1", "12"));
    const web_request items = one();
    EXPECT_EQ(str(items.body), sync_body("K&1", "12"));
    EXPECT_EQ(log.all().find(std::string(60, 'p')), std::string::npos) << log.all();
}

TEST_F(activesync_client, discovery_finds_the_server)
{
    test_support::log_capture log(log_category_webclient, 5);
    start("", "0", false, "a<b@x.test");
    // The unauthenticated GET at the mail domain.
    web_request get = one();
    EXPECT_EQ(str(get.method), "GET");
    EXPECT_EQ(str(get.address), "autodiscover.x.test:80");
    EXPECT_EQ(str(get.path), "/autodiscover/autodiscover.xml");
    EXPECT_TRUE(get.headers.elements.empty());
    EXPECT_TRUE(get.body.empty());

    // A 4xx turns to the POST over https, with the name escaped.
    answer(get, 404, shared_string());
    const web_request post = one();
    EXPECT_EQ(str(post.method), "POST");
    EXPECT_EQ(str(post.address), "autodiscover.x.test:443");
    EXPECT_EQ(header_names(post), "Authorization;Content-Type;");
    EXPECT_EQ(str(post.headers.elements[1].value), "text/xml");
    EXPECT_NE(str(post.body).find("<EMailAddress>a&lt;b@x.test</EMailAddress>"), std::string::npos);
    EXPECT_EQ(str(post.body).substr(0, 40), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
    EXPECT_EQ(str(post.body).substr(str(post.body).size() - 17), "\r\n</Autodiscover>");

    // The Url of the answer gives the server; FolderSync follows there.
    answer(post, 200,
           ss("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Autodiscover xmlns=\"a\"><Response xmlns=\"b\">"
              "<Culture>en:us</Culture><User><DisplayName>A</DisplayName></User><Action><Settings><Server>"
              "<Type>MobileSync</Type><Url>https://h/Microsoft-Server-ActiveSync</Url><Name>x</Name></Server>"
              "</Settings></Action></Response></Autodiscover>"));
    EXPECT_EQ(str(stored().server_url), "https://h");
    const web_request fs = one();
    EXPECT_EQ(str(fs.address), "h:443");
    EXPECT_EQ(query(fs).substr(0, 48), "/Microsoft-Server-ActiveSync?Cmd=FolderSync&User");
}

TEST_F(activesync_client, redirects_are_followed_over_https_only)
{
    test_support::log_capture log(log_category_webclient, 5);
    // Three redirects end in FolderSync at the last host.
    start("");
    answer(one(), 302, shared_string(), "Location: https://a.test/x\r\n");
    web_request post = one();
    EXPECT_EQ(str(post.address), "a.test:443");
    EXPECT_EQ(str(post.method), "POST");
    answer(post, 301, shared_string(), "location: https://b.test/y\r\n");
    answer(one(), 302, shared_string(), "Location: https://c.test:444/z\r\n");
    const web_request fs = one();
    EXPECT_EQ(str(fs.address), "c.test:444");
    EXPECT_NE(query(fs).find("Cmd=FolderSync"), std::string::npos);

    // A 4xx after one redirect ends the discovery.
    activesync_objects.clear();
    start("");
    answer(one(), 302, shared_string(), "Location: https://a.test/x\r\n");
    answer(one(), 403, shared_string());
    EXPECT_TRUE(taken().empty());
    EXPECT_TRUE(log.has("5 Activesync: Discovery failed.")) << log.all();

    // A redirect to http is not followed: the credentials would go in clear.
    activesync_objects.clear();
    start("");
    answer(one(), 302, shared_string(), "Location: http://evil.test/\r\n");
    EXPECT_TRUE(taken().empty());
    // Nor is an http server named by the autodiscover answer sent them.
    activesync_objects.clear();
    start("");
    answer(one(), 200,
           ss("<Autodiscover><Response><Action><Settings><Server><Url>http://plain.test/Microsoft-Server-ActiveSync"
              "</Url></Server></Settings></Action></Response></Autodiscover>"));
    EXPECT_TRUE(taken().empty());
    // An http address the administrator gave is used.
    activesync_objects.clear();
    start("http://127.0.0.1:8080");
    EXPECT_EQ(str(one().address), "127.0.0.1:8080");
}

TEST_F(activesync_client, folder_sync_retries_at_most_four_times)
{
    test_support::log_capture log(log_category_webclient, 5);
    start("https://h");
    // 451 moves to the suggested host; 400 falls back to 12.1.
    answer(one(), 451, shared_string(), "X-MS-Location: https://m.test/Microsoft-Server-ActiveSync\r\n");
    web_request r = one();
    EXPECT_EQ(str(r.address), "m.test:443");
    EXPECT_EQ(str(r.headers.elements[1].value), "14.0");
    answer(r, 400, shared_string());
    r = one();
    EXPECT_EQ(str(r.headers.elements[1].value), "12.1");
    answer(r, 400, shared_string());
    answer(one(), 400, shared_string());
    r = one();
    // The fifth retry is not made.
    answer(r, 400, shared_string());
    EXPECT_TRUE(taken().empty());
    EXPECT_TRUE(log.has("5 Activesync: Syncing failed 1. Error code = 400. Other version failed.")) << log.all();
    // Other statuses end the cycle; an answer for an unknown key is dropped.
    start("https://h"); // within 60 s: nothing is sent
    EXPECT_TRUE(taken().empty());
    answer(r, 500, shared_string());
    EXPECT_TRUE(log.has("5 Activesync: Syncing failed 1. Error code = 500")) << log.all();
    r.context = "9:9";
    answer(r, 200, shared_string());
    EXPECT_TRUE(log.has("5 Activesync: Could not find valid response object for corresponding request."));
}

TEST_F(activesync_client, cycles_start_at_once_then_by_the_timer)
{
    start("https://h", "5");
    EXPECT_EQ(taken().size(), 1u);
    // A start within 60 seconds only stores the settings.
    start("https://other", "5");
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(str(stored().server_url), "https://h");
    // 5 minutes: a FolderSync every 300 keep-alive seconds.
    for (int pass = 1; pass <= 40; ++pass) {
        activesync_timer_sync(15);
        const size_t sent = taken().size();
        EXPECT_EQ(sent, pass % 20 == 0 ? 1u : 0u) << pass;
    }
    // 0 or a non-number gives no periodic cycle.
    for (const char* timer : {"0", "x"}) {
        activesync_objects.clear();
        start("https://h", timer);
        taken();
        for (int pass = 0; pass < 100; ++pass)
            activesync_timer_sync(15);
        EXPECT_TRUE(taken().empty()) << timer;
    }
}

TEST_F(activesync_client, contacts_follow_more_available_and_the_calendar_follows)
{
    start("https://h", "0", true);
    web_request r = to_items();
    // MoreAvailable before or after Commands: the next batch with the new key.
    answer(r, 200, contacts_answer("K2", more_at::before, {{"Ann", "Lee", "1", ""}}));
    r = one();
    EXPECT_EQ(str(r.body), sync_body("K2", "12"));
    answer(r, 200, contacts_answer("K3", more_at::after, {{"Bob", "Ray", "2", ""}}));
    r = one();
    EXPECT_EQ(str(r.body), sync_body("K3", "12"));
    // The last batch: the calendar's FolderSync follows.
    answer(r, 200, contacts_answer("K4", more_at::none, {{"Cy", "Orr", "3", ""}}));
    r = one();
    EXPECT_NE(query(r).find("Cmd=FolderSync"), std::string::npos);
    EXPECT_EQ(str(stored().folder_type), "8");
    answer(r, 200, folders_answer({{"12", "9"}, {"7", "8"}}));
    r = one();
    EXPECT_EQ(str(r.body), sync_body("0", "7"));
    answer(r, 200, first_sync_answer("C1", "7"));
    r = one();
    // Only the calendar's first batch is read.
    answer(r, 200, contacts_answer("C2", more_at::before, {}));
    EXPECT_TRUE(taken().empty());

    std::vector<std::string> names;
    for (const int32_t row : tables::adrbook.list("user", ss(id_text(alice_))))
        names.push_back(str(tables::adrbook.get(row, "first")));
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cy"}));

    // Status errors and undecodable answers end the cycle.
    test_support::log_capture log(log_category_webclient, 5);
    activesync_objects.clear();
    start("https://h", "0", true);
    answer(one(), 200, folders_answer({}, "110"));
    answer(r, 200, ss("\x03\x01"));
    EXPECT_TRUE(taken().empty());
    EXPECT_TRUE(log.has("5 Activesync Status Error: Failure 1. Status = 110")) << log.all();
    EXPECT_TRUE(log.has("5 Activesync Error: Failure in response level 3.")) << log.all();
}

TEST_F(activesync_client, contacts_land_in_the_address_book)
{
    start("https://h");
    const web_request r = to_items();
    // An empty element in the middle keeps the fields after it; "<" and "&"
    // of a name come back as written.
    answer(r, 200,
           contacts_answer("K2", more_at::none,
                           {{"Ann", "Lee", "030 1", "0171 2"},
                            {"", "Mobile", "", "0172 3"},
                            {"", "", "1", "2"},
                            {"Dup", "Name", "1", "1"},
                            {"Dup", "Name", "9", "8"},
                            {"A<b", "C&d", "-", "5"},
                            {"-", "Home", "", ""}}));
    std::map<std::string, std::vector<std::string>> rows;
    for (const int32_t row : tables::adrbook.list("user", ss(id_text(alice_))))
        rows[str(tables::adrbook.get(row, "first")) + "|" + str(tables::adrbook.get(row, "name"))] = {
            str(tables::adrbook.get(row, "display_number")), str(tables::adrbook.get(row, "number")),
            str(tables::adrbook.get(row, "mobile"))};
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Ann|Lee", {"030 1", "n030 1", "n0171 2"}},
        {"|Mobile", {"0172 3", "n0172 3", "n0172 3"}},
        {"Dup|Name", {"9", "n9", "n8"}},
        {"A<b|C&d", {"5", "n5", "n5"}},
        {"|Home", {"", "", ""}},
    };
    EXPECT_EQ(rows, expected);
}

// Calendar items: the schedules made through the conference seam.
struct made_conference {
    std::string moderator, room, date, start, end, name, emails, initiate;
};
std::vector<made_conference> made;

class activesync_calendar : public activesync_client {
protected:
    void SetUp() override
    {
        activesync_client::SetUp();
        made.clear();
        bob_ = add_extension("102", "bob@x.test");
        add_extension("103", "");
        room_ = add_account("conferences", "800");
        // Times read as minutes of the day; the schedule row keeps them.
        groupware_neighbours.parse_conference_time = [](const shared_string& date, const shared_string& time,
                                                        const shared_string&) {
            return int64_t(date.field(1, '/').to_int()) * 1440 + time.field(0, ':').to_int() * 60 +
                   time.field(1, ':').to_int();
        };
        groupware_neighbours.conference_create = [](const groupware_conference& c) {
            made.push_back({str(c.moderator), str(c.room), str(c.date), str(c.start_time), str(c.end_time),
                            str(c.name), str(c.emails), str(c.initiate_call)});
            const int32_t row = tables::schedules.create(false);
            const auto day = [&](const shared_string& t) {
                return std::to_string(c.date.field(1, '/').to_int() * 1440 + t.field(0, ':').to_int() * 60 +
                                      t.field(1, ':').to_int());
            };
            tables::schedules.set(row, "id", ss(std::to_string(find_account(account_domain(c.moderator.to_int()), c.room))), false, false);
            tables::schedules.set(row, "moderator", c.moderator, false, false);
            tables::schedules.set(row, "name", c.name, false, false);
            tables::schedules.set(row, "start", ss(day(c.start_time)), false, false);
            tables::schedules.set(row, "end", ss(day(c.end_time)), false, false);
            tables::schedules.set(row, "initiate_call", c.initiate_call, false, false);
        };
    }

    // One calendar cycle with the items, each a list of (token, value) of
    // the Calendar page; attendees as e-mail addresses.
    struct item {
        std::string subject, location, organizer, start = "20240305T100000Z", end = "20240305T110000Z";
        std::vector<std::string> attendees;
    };
    void import(const std::vector<item>& items, const std::string& room = "800")
    {
        activesync_objects.clear();
        start("https://h", "0", false, "ann@x.test", room);
        taken();
        activesync a = stored();
        wb_writer w;
        for (const item& i : items) {
            w.page(0).open(0x07).open(0x1D).page(4);
            w.field(0x27, i.start).field(0x12, i.end).field(0x26, i.subject).field(0x17, i.location);
            w.field(0x1A, "Org").field(0x19, i.organizer);
            w.open(0x07);
            for (const std::string& e : i.attendees) {
                w.open(0x08).field(0x0A, "N");
                if (!e.empty())
                    w.field(0x09, e);
                w.end();
            }
            w.end().end().page(0).end();
        }
        const std::string xml = str(wbxml_to_xml(w.done()));
        a.add_calendar_item(ss(xml));
    }
    std::vector<std::string> schedule_names()
    {
        std::vector<std::string> out;
        for (const int32_t row : tables::schedules.list("moderator", ss(id_text(alice_))))
            out.push_back(str(tables::schedules.get(row, "name")));
        return out;
    }

    int32_t bob_ = 0, room_ = 0;
};

TEST_F(activesync_calendar, own_pbx_meetings_become_conferences)
{
    import({{"Review", "PBX", "ann@x.test", "20240305T100000Z", "20240305T113000Z", {"bob@x.test", ""}}});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "Review (Synched)");
    EXPECT_EQ(made[0].initiate, "false");
    EXPECT_EQ(made[0].room, "800");
    EXPECT_EQ(made[0].moderator, id_text(alice_));
    EXPECT_EQ(made[0].date, "03/05/2024");
    EXPECT_EQ(made[0].start, "10:00");
    EXPECT_EQ(made[0].end, "11:30");
    // The attendee without an e-mail matches no extension.
    EXPECT_EQ(made[0].emails, "101; 102;");

    made.clear();
    import({{"Call", "PBX AUTOCALL", "ann@x.test"}});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].initiate, "true");

    // Other locations, other organisers and no room import nothing.
    made.clear();
    import({{"A", "pbx", "ann@x.test"}, {"B", "Room PBX", "ann@x.test"}, {"C", "PBX", "bob@x.test"},
            {"D", "PBX", ""}});
    for (const char* room : {"", "80a"})
        import({{"E", "PBX", "ann@x.test"}}, room);
    EXPECT_TRUE(made.empty());
}

TEST_F(activesync_calendar, known_meetings_are_kept_and_cancellations_remove_them)
{
    import({{"Review", "PBX", "ann@x.test"}});
    import({{"Review", "PBX", "ann@x.test"}});
    EXPECT_EQ(made.size(), 1u);
    // A changed time is a further schedule.
    import({{"Review", "PBX", "ann@x.test", "20240305T120000Z", "20240305T130000Z"}});
    EXPECT_EQ(made.size(), 2u);
    // Another moderator's schedule of the same name stays.
    const int32_t other = tables::schedules.create(false);
    tables::schedules.set(other, "moderator", ss(id_text(bob_)), false, false);
    tables::schedules.set(other, "name", ss("Review (Synched)"), false, false);
    import({{"Canceled: Review", "PBX", "ann@x.test"}});
    EXPECT_TRUE(schedule_names().empty());
    EXPECT_EQ(str(tables::schedules.get(other, "name")), "Review (Synched)");
}

// The account also has no address: an organiser without one is not the
// account.
TEST_F(activesync_calendar, an_empty_address_matches_nobody)
{
    tables::extensions.set(tables::users.get(alice_, "id").to_int(), "email_address", ss(""), false, false);
    import({{"Review", "PBX", "", "20240305T100000Z", "20240305T110000Z", {""}}});
    EXPECT_TRUE(made.empty());
}

} // namespace activesync_test_cpp

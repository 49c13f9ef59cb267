/*
 * Runs write_cdr on hand-made calls and legs and checks what comes out: rows in the recording,
 * trunk, extension and billing tables, and deliveries by HTTP, TCP, file and mail. The fixture
 * swaps the delivery functions for recorders that append to two shared vectors, so nothing is sent
 * and a test reads the vectors afterwards. Each test sets its columns and settings first, then
 * calls write_cdr, then inspects tables, vectors, files or the log. Tests that loop over cases
 * clear what the case before left, because rows and recorded deliveries otherwise add up.
 */
#include "links/cdr/cdr_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "cdr_fixture.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "links/cdr/call_stats.h"
#include "links/cdr/cdr_time.h"
#include "links/wire.h"
#include "links/neighbours.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/smtp_client.h"
#include "support/log_capture.h"

namespace cdr_writer_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// One recorded HTTP delivery, held as plain strings so that a test can compare it directly.
struct sent_post {
    int domain = 0;
    std::string context, scheme, address, path, body, headers;
    int tries = 0;
};
// One recorded TCP delivery; data includes the line end.
struct sent_line {
    int domain = 0;
    std::string host;
    int port = 0;
    std::string data;
};
// Filled by the two recorders below. They outlive a single test, so SetUp empties them.
std::vector<sent_post> posts;
std::vector<sent_line> lines;

void record_post(int domain, const shared_string& context, const shared_string& scheme, const shared_string& address,
                 const shared_string& path, const shared_string& body, const header_list& headers, int tries)
{
    // The header list is flattened to one text, so a test checks names, values and order in a
    // single comparison.
    posts.push_back({domain, str(context), str(scheme), str(address), str(path), str(body), str(headers.to_text()),
                     tries});
}

void record_line(int domain, const shared_string& host, int port, const shared_string& data)
{
    lines.push_back({domain, str(host), port, str(data)});
}

// 2024-03-10 12:00:00 UTC.
constexpr uint64_t writer_now_ms = 1710072000000ull;

// Reads in binary mode so that line ends arrive as written. A file that cannot be opened gives an
// empty string.
std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A domain "pbx.test" with extension 40 and a trunk "Carrier"; the wall
// clock at writer_now_ms; deliveries recorded instead of sent.
class cdr_writer : public cdr_fixture {
protected:
    // The recorders go in after the base set-up. By then saved_delivery_ already holds the earlier
    // functions, as it was filled when the fixture object was built.
    void SetUp() override
    {
        cdr_fixture::SetUp();
        posts.clear();
        lines.clear();
        wall_clock = [] { return writer_now_ms; };
        domain = add_domain("pbx.test");
        alice = add_account(domain, "extensions", "40", {{"first_name", "Alice"}});
        trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "name", "Carrier", false, false);
        cdr_delivery = {record_post, record_line};
    }

    // Puts the real delivery functions back, so that later tests in the same program do not write
    // into the recorders.
    void TearDown() override
    {
        cdr_delivery = saved_delivery_;
        smtp_clients.clear();
        cdr_fixture::TearDown();
    }

    // A call object and one leg; the leg connected 60 s before now and
    // started 10 s before that.
    int32_t make_call(const std::string& id = "call-1")
    {
        const int32_t call = tables::cobjs.create(false);
        // The call's t0 lies in the same second as the start of the leg that make_leg builds, so
        // the two describe one call.
        const std::pair<const char*, std::string> values[] = {
            {"id", id}, {"domain", std::to_string(domain)}, {"from", "\"Bob\" <sip:+4930123@carrier.example>"},
            {"to", "<sip:40@pbx.test>"}, {"type", "inbound"}, {"t0", "1710071930.5"}};
        for (const auto& [column, value] : values)
            tables::cobjs.set(call, column, ss(value), false, false);
        return call;
    }

    // Writes the defaults first and the caller's values over them, so the later value wins.
    // Passing {"connect", ""} therefore turns the answered default leg into an unanswered one.
    int32_t make_leg(const std::vector<std::pair<const char*, std::string>>& values)
    {
        const int32_t leg = tables::legs.create(false);
        const std::pair<const char*, std::string> base[] = {
            {"cid", "leg-cid"}, {"start", "1710071930.250"}, {"connect", "1710071940.5"}, {"code", "200"},
            {"cr", "+4930123"}, {"cl", "40"}, {"source", "203.0.113.9"}, {"codec", "PCMU"}, {"to", "sip:40@pbx.test"}};
        for (const auto& [column, value] : base)
            tables::legs.set(leg, column, ss(value), false, false);
        for (const auto& [column, value] : values)
            tables::legs.set(leg, column, ss(value), false, false);
        return leg;
    }

    // The caller's values come last, so they can replace the incoming direction set here, as the
    // scheme test does with {"inbound", "false"}.
    int32_t trunk_leg(const std::vector<std::pair<const char*, std::string>>& more = {})
    {
        std::vector<std::pair<const char*, std::string>> values = {{"trunk", std::to_string(trunk)},
                                                                    {"inbound", "true"}};
        values.insert(values.end(), more.begin(), more.end());
        return make_leg(values);
    }

    // Sets no direction of its own; a test that depends on the direction passes "inbound" itself.
    int32_t extension_leg(const std::vector<std::pair<const char*, std::string>>& more = {})
    {
        std::vector<std::pair<const char*, std::string>> values = {{"ext", std::to_string(alice)}};
        values.insert(values.end(), more.begin(), more.end());
        return make_leg(values);
    }

    // Collects the row ids in the table's own order. The tests take the last one as the newest
    // row.
    static std::vector<int32_t> rows_of(indexed_table& t)
    {
        std::vector<int32_t> out;
        for (int32_t id = t.first(); id > 0; id = t.next(id))
            out.push_back(id);
        return out;
    }

    int32_t domain = 0;
    int32_t alice = 0;
    int32_t trunk = 0;
    // Initialised while the fixture is constructed, before SetUp installs the recorders, so
    // TearDown can restore the functions that were there before.
    cdr_delivery_calls saved_delivery_ = cdr_delivery;
};

TEST_F(cdr_writer, a_trunk_leg_writes_its_rows_and_serves_every_destination)
{
    // Several spaces between two entries count as one separator. This list belongs to the domain,
    // the next line sets the system's own list, and the leg is delivered to both.
    tables::domains.set(domain, "cdr_adr", "json:127.0.0.1:8080/cdr   soap:127.0.0.1:8080/cdr", false, false);
    ctrl_write_setting(setting_soap_cdr_adr, "file:x.csv cdr:127.0.0.1:9000");
    const int32_t call = make_call();
    // The recording is described by tab-separated fields. The file name, codec, account and last
    // number come back below in the columns f, C, a and D of the recording row.
    const int32_t leg = trunk_leg({{"reci", "tape\tcall-1.wav\tgsm\ttrue\t0\t" + std::to_string(alice) +
                                                "\t0000000000000001\t61"},
                                   {"cc", "0.25"}});
    write_cdr(call, leg);

    const std::vector<int32_t> recs = rows_of(tables::recs);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(str(tables::recs.get(recs[0], "f")), "call-1.wav");
    EXPECT_EQ(str(tables::recs.get(recs[0], "c")), "call-1");
    EXPECT_EQ(str(tables::recs.get(recs[0], "r")), "20240310");
    EXPECT_EQ(str(tables::recs.get(recs[0], "a")), std::to_string(alice));
    EXPECT_EQ(str(tables::recs.get(recs[0], "e")), "");
    EXPECT_EQ(str(tables::recs.get(recs[0], "D")), "61");
    EXPECT_EQ(str(tables::recs.get(recs[0], "C")), "gsm");

    const std::vector<int32_t> cdrt = rows_of(tables::cdrt);
    ASSERT_EQ(cdrt.size(), 1u);
    // Start and connect are copied as the leg holds them, while the end is the wall clock, written
    // as seconds, a dot and milliseconds. Without a quality report the mos column says NR.
    const std::pair<const char*, std::string> expected[] = {
        {"cid", "call-1"}, {"f", "\"Bob\" <sip:+4930123@carrier.example>"}, {"t", "<sip:40@pbx.test>"},
        {"o", "I"}, {"r", "+4930123"}, {"l", "40"}, {"i", std::to_string(trunk)}, {"u", "0.25"},
        {"d", std::to_string(domain)}, {"s", "1710071930.250"}, {"c", "1710071940.5"}, {"e", "1710072000.0"},
        {"k", "200"}, {"p", "203.0.113.9"}, {"y", "inbound"}, {"tc", "PCMU"}, {"mos", "NR"}};
    for (const auto& [column, value] : expected)
        EXPECT_EQ(str(tables::cdrt.get(cdrt[0], column)), value) << column;
    // The leg has a trunk but no extension, so no extension row is written.
    EXPECT_TRUE(rows_of(tables::cdre).empty());

    // The domain's entries first, each target with its own headers.
    ASSERT_EQ(posts.size(), 2u);
    // The json scheme only selects the format of the body; the delivery itself goes over http.
    EXPECT_EQ(posts[0].scheme, "http");
    EXPECT_EQ(posts[0].address, "127.0.0.1:8080");
    EXPECT_EQ(posts[0].path, "/cdr");
    EXPECT_EQ(posts[0].headers, "Content-Type: application/json\n");
    EXPECT_EQ(posts[0].tries, 10);
    EXPECT_EQ(posts[0].context, std::to_string(call));
    // The body names the id of the recording row, so that row has to exist before the body is
    // built.
    EXPECT_NE(posts[0].body.find("\"RecordIds\":[\"" + std::to_string(recs[0]) + "\"]"), std::string::npos)
        << posts[0].body;
    EXPECT_EQ(posts[1].headers, "SOAPAction: Trunk-CDR\nContent-Type: text/xml\n");
    EXPECT_EQ(posts[1].tries, 1);
    EXPECT_NE(posts[1].body.find("<sns:CDR"), std::string::npos);

    const std::string csv = file_text("x.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv; // header and one line

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].host, "127.0.0.1");
    EXPECT_EQ(lines[0].port, 9000);
    // Guards the substr below: with fewer than two characters, size() - 2 would wrap round to a
    // huge number.
    ASSERT_GE(lines[0].data.size(), 2u);
    EXPECT_EQ(lines[0].data.substr(lines[0].data.size() - 2), "\r\n");
    // The first carriage return is the one at the end, so the record is a single line.
    EXPECT_EQ(lines[0].data.find('\r'), lines[0].data.size() - 2);
}

TEST_F(cdr_writer, the_mos_column_holds_the_score_of_a_usable_report)
{
    // The score is stored in tenths without a point, so MOSCQ=3.9 becomes 39. The same report also
    // feeds the global call statistics.
    const int32_t leg = trunk_leg({{"stat", "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSCQ=3.9\r\n"}});
    write_cdr(make_call(), leg);
    const std::vector<int32_t> cdrt = rows_of(tables::cdrt);
    ASSERT_EQ(cdrt.size(), 1u);
    EXPECT_EQ(str(tables::cdrt.get(cdrt[0], "mos")), "39");
    EXPECT_FALSE(global_call_stats().slots.empty());
}

TEST_F(cdr_writer, extension_legs_follow_the_missed_and_direction_rules)
{
    struct case_ {
        const char* what;
        const char* inbound;
        bool connected;
        const char* tr;
        const char* kind; // "" for no row
    };
    // The direction is seen from the PBX: "true" means that the extension placed the call, "false"
    // that the call went to it. A missed row needs an unanswered leg towards the extension and a
    // call marked missed; an answered leg gives d or r by its direction.
    const case_ cases[] = {
        {"missed call to the extension", "false", false, "missed", "m"},
        {"unanswered, not missed", "false", false, "", ""},
        {"placed by the extension, unanswered", "true", false, "missed", ""},
        {"placed by the extension, answered", "true", true, "", "d"},
        {"received and answered", "false", true, "", "r"},
    };
    int n = 0;
    for (const case_& c : cases) {
        // Each case gets its own call id. Legs of one missed call share a row, so a repeated id
        // could hide whether this case wrote one.
        const int32_t call = make_call("c-" + std::to_string(++n));
        tables::cobjs.set(call, "tr", c.tr, false, false);
        std::vector<std::pair<const char*, std::string>> values = {{"inbound", c.inbound}};
        if (!c.connected)
            values.push_back({"connect", ""});
        const int32_t before = int32_t(rows_of(tables::cdre).size());
        // Cleared for each case, so that the checks below see only what this leg did to it.
        tables::extensions.set(type_row(alice), "lastcall", "", false, false);
        write_cdr(call, extension_leg(values));
        const std::vector<int32_t> rows = rows_of(tables::cdre);
        // A leg that leaves no row must not touch the last call time either.
        if (*c.kind == 0) {
            EXPECT_EQ(int32_t(rows.size()), before) << c.what;
            EXPECT_EQ(str(tables::extensions.get(type_row(alice), "lastcall")), "") << c.what;
            continue;
        }
        ASSERT_EQ(int32_t(rows.size()), before + 1) << c.what;
        EXPECT_EQ(str(tables::cdre.get(rows.back(), "ct")), c.kind) << c.what;
        EXPECT_EQ(str(tables::cdre.get(rows.back(), "i")), "c-" + std::to_string(n)) << c.what;
        EXPECT_EQ(str(tables::cdre.get(rows.back(), "u")), std::to_string(alice)) << c.what;
        EXPECT_EQ(str(tables::cdre.get(rows.back(), "sd")), "20240310") << c.what;
        EXPECT_NE(str(tables::extensions.get(type_row(alice), "lastcall")), "") << c.what;
    }
}

TEST_F(cdr_writer, a_second_leg_of_a_missed_call_finds_the_first_row)
{
    const int32_t call = make_call();
    tables::cobjs.set(call, "tr", "missed", false, false);
    write_cdr(call, extension_leg({{"connect", ""}}));
    // The second leg has another cid but belongs to the same call, so the missed call is still
    // listed once for the extension.
    write_cdr(call, extension_leg({{"connect", ""}, {"cid", "other-leg"}}));
    const std::vector<int32_t> rows = rows_of(tables::cdre);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(str(tables::cdre.get(rows[0], "ct")), "m");
}

TEST_F(cdr_writer, idle_time_counts_from_the_previous_connected_call)
{
    struct case_ {
        const char* what;
        const char* previous_end; // of the previous connected row
        const char* max_idle;
        const char* idle;
    };
    // This leg connects at 1710071940.5.
    const case_ cases[] = {
        {"ended 100 s before", "1710071840.5", "", "100"},
        {"ended after this leg connected", "1710071950", "", "0"},
        {"at the limit", "1710071840.5", "100", ""},
        {"below the limit", "1710071840.5", "101", "100"},
        {"0 means 43200", "1710028740.5", "0", ""},
        {"0 means 43200, below", "1710028741.5", "0", "43199"},
    };
    for (const case_& c : cases) {
        // The rows of the case before would otherwise be found as the previous call and spoil the
        // count of three below.
        tables::cdre.remove_rows(tables::cdre.list("u", shared_string(alice)));
        tables::domains.set(domain, "max_idle", c.max_idle, false, false);
        // The previous connected call, and a missed one after it that the
        // walk passes over.
        for (const char* connect : {"1710000000", ""}) {
            const int32_t row = tables::cdre.create(false);
            tables::cdre.set(row, "u", shared_string(alice), false);
            tables::cdre.set(row, "c", connect, false);
            tables::cdre.set(row, "e", *connect ? c.previous_end : "1710071990", true);
        }
        write_cdr(make_call(), extension_leg());
        const std::vector<int32_t> rows = rows_of(tables::cdre);
        ASSERT_EQ(rows.size(), 3u) << c.what;
        EXPECT_EQ(str(tables::cdre.get(rows.back(), "idle")), c.idle) << c.what;
    }
}

TEST_F(cdr_writer, the_extension_rows_are_trimmed_to_max_cdrs)
{
    test_support::log_capture log(log_category_app, 5);
    struct case_ {
        const char* max_cdrs;
        int before;
        int after;
        int removed;
    };
    // The new row counts too: with limit 2 and two rows, the third pushes one out. An empty limit
    // means 1000. A limit of 0 keeps nothing, so even the row just written goes and three are
    // deleted.
    const case_ cases[] = {{"", 1000, 1000, 1}, {"2", 2, 2, 1}, {"0", 2, 0, 3}, {"5", 2, 3, 0}};
    for (const case_& c : cases) {
        tables::cdre.remove_rows(tables::cdre.list("u", shared_string(alice)));
        log.clear();
        tables::users.set(alice, "max_cdrs", c.max_cdrs, false, false);
        for (int i = 0; i < c.before; ++i) {
            const int32_t row = tables::cdre.create(false);
            tables::cdre.set(row, "u", shared_string(alice), true);
        }
        // Noted before the write, because trimming has to take the oldest row of the account and
        // not the new one.
        const int32_t oldest = tables::cdre.first_where("u", shared_string(alice));
        write_cdr(make_call(), extension_leg());
        EXPECT_EQ(tables::cdre.count("u", shared_string(alice)), c.after) << c.max_cdrs;
        const std::string line = "5 CDR: Deleted " + std::to_string(c.removed) + " records for " +
                                 str(account_name_addr(alice)) + " because of limit " +
                                 std::to_string(*c.max_cdrs ? std::stoi(c.max_cdrs) : 1000);
        // The log line appears only when rows were deleted, and it names the limit that applied,
        // 1000 for an empty setting.
        EXPECT_EQ(log.has(line), c.removed > 0) << c.max_cdrs << ": " << log.all();
        if (c.removed > 0 && c.after > 0)
            EXPECT_FALSE(tables::cdre.exists(oldest)) << c.max_cdrs;
    }
}

TEST_F(cdr_writer, the_destination_list_reads_domain_entries_first)
{
    // Only spaces part the entries, so the tab stays inside the second one. The scheme is put in
    // lower case and the slashes after the colon are dropped from the target, while entry keeps
    // the text as written.
    tables::domains.set(domain, "cdr_adr", " json://h/p   JSON:h/p\tmailto:a@b ", false, false);
    // A word without a colon is no destination, and the blank and line end at the close leave no
    // empty entry behind.
    ctrl_write_setting(setting_soap_cdr_adr, "  nothing  cdr:host \r\n");
    const std::vector<cdr_destination> list = cdr_destination_list(domain);
    std::vector<std::string> got;
    for (const cdr_destination& d : list)
        got.push_back(str(d.scheme) + "|" + str(d.target) + "|" + str(d.entry));
    EXPECT_EQ(got, (std::vector<std::string>{"json|h/p|json://h/p", "json|h/p\tmailto:a@b|JSON:h/p\tmailto:a@b",
                                             "cdr|host|cdr:host"}));
}

TEST_F(cdr_writer, schemes_apply_by_their_conditions)
{
    ctrl_write_setting(setting_cdr_format, "$c");
    struct case_ {
        const char* what;
        bool trunk;
        const char* inbound;
        int lines; // of the seven TCP entries
    };
    // Entries: cdr, trunk, trunkout, trunkin, unknown, and the json one.
    ctrl_write_setting(setting_soap_cdr_adr,
                       "cdr:h:1 trunk:h:2 trunkout:h:3 trunkin:h:4 ftp:h:5 json:h/p bogus");
    // The cdr entry applies to each of these legs. A trunk leg adds the trunk entry and the one
    // for its direction, which makes three lines.
    const case_ cases[] = {
        {"neither trunk nor extension", false, "false", 1},
        {"incoming trunk leg", true, "true", 3},
        {"outgoing trunk leg", true, "false", 3},
    };
    for (const case_& c : cases) {
        lines.clear();
        posts.clear();
        const int32_t leg = c.trunk ? trunk_leg({{"inbound", c.inbound}}) : make_leg({{"inbound", c.inbound}});
        write_cdr(make_call(), leg);
        EXPECT_EQ(int(lines.size()), c.lines) << c.what;
        // The json entry does not depend on the kind of leg, so there is one post in each case.
        EXPECT_EQ(posts.size(), 1u) << c.what;
        for (const sent_line& l : lines) {
            // Port 3 belongs to trunkout and port 4 to trunkin, so each may appear only with the
            // matching direction.
            if (l.port == 3)
                EXPECT_EQ(std::string(c.inbound), "false") << c.what;
            if (l.port == 4)
                EXPECT_EQ(std::string(c.inbound), "true") << c.what;
        }
    }
}

TEST_F(cdr_writer, a_tcp_entry_of_a_host_alone_uses_port_0_and_cdr_format)
{
    ctrl_write_setting(setting_cdr_format, "<$d>");
    // The first entry has no format and takes the one from the setting. The second carries its
    // own, which wins, and its surplus colons and slashes are skipped.
    ctrl_write_setting(setting_soap_cdr_adr, "cdr:host cdr:://h2:::7:[$d]");
    write_cdr(make_call(), make_leg({}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].host, "host");
    EXPECT_EQ(lines[0].port, 0);
    EXPECT_EQ(lines[0].data, "<60>\r\n"); // $d: the duration
    EXPECT_EQ(lines[1].host, "h2");
    EXPECT_EQ(lines[1].port, 7);
    EXPECT_EQ(lines[1].data, "[60]\r\n");
}

TEST_F(cdr_writer, file_targets_fall_back_to_cdr_file_name)
{
    test_support::log_capture log(log_category_app, 8);
    struct case_ {
        const char* adr;
        const char* setting;
        const char* file; // "" when nothing is written
        bool logged;
    };
    // A name ending in .csv or .txt is used as it stands, whatever its case. Another ending falls
    // back to the setting, where $m becomes the domain's name and .csv is added. With an empty
    // setting nothing is written and the log says so.
    const case_ cases[] = {
        {"file:own.csv", "unused.csv", "own.csv", false},
        {"file:own.TXT", "unused.csv", "own.TXT", false},
        {"file:own.log", "$c-$m", "cdr-pbx.test.csv", false},
        {"file:own.log", "", "", true},
        {"file:../up.csv", "", "", true},
    };
    for (const case_& c : cases) {
        log.clear();
        ctrl_write_setting(setting_cdr_file_name, c.setting);
        ctrl_write_setting(setting_soap_cdr_adr, c.adr);
        // The number of entries shows a new file in the working directory under whatever name it
        // was written.
        const auto before = std::distance(std::filesystem::directory_iterator("."), {});
        write_cdr(make_call(), make_leg({}));
        if (*c.file) {
            EXPECT_TRUE(std::filesystem::exists(c.file)) << c.adr;
            // Removed so that a file from this case cannot satisfy a later one.
            std::filesystem::remove(c.file);
        } else {
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), before) << c.adr;
        }
        EXPECT_EQ(log.has("8 CDR URL: File location is not configured properly"), c.logged) << c.adr << log.all();
    }
}

// The file targets of a domain's own list stay inside cdr/<its name>/; the
// system's list writes where it says.
TEST_F(cdr_writer, a_domains_file_targets_stay_in_its_own_folder)
{
    test_support::log_capture log(log_category_app, 8);
    struct case_ {
        const char* adr;      // the domain's cdr_adr
        const char* setting;  // cdr_file_name
        const char* file;     // "" when nothing is written
    };
    // The check applies to the path after $c and $m are replaced, and also to a name that came
    // from the setting, so all.csv is refused here. Backslashes get round nothing. A name that
    // merely begins like the folder, cdr/pbx.test.csv, is outside it.
    const case_ cases[] = {
        {"file:cdr/pbx.test/own.csv", "unused.csv", "cdr/pbx.test/own.csv"},
        {"file:cdr/pbx.test/2024/own.csv", "unused.csv", "cdr/pbx.test/2024/own.csv"},
        {"file:$c/$m/mine.csv", "unused.csv", "cdr/pbx.test/mine.csv"},
        {"file:own.log", "$c/$m/by-system.csv", "cdr/pbx.test/by-system.csv"},
        {"file:cdr/other.test/theirs.csv", "unused.csv", ""},
        {"file:cdr\\other.test\\theirs.csv", "unused.csv", ""},
        {"file:cdr/pbx.test.csv", "unused.csv", ""},
        {"file:recordings/x.csv", "unused.csv", ""},
        {"file:own.log", "all.csv", ""},
    };
    // The system's list is emptied so that only the domain's own entry can write a file.
    ctrl_write_setting(setting_soap_cdr_adr, "");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.adr);
        log.clear();
        ctrl_write_setting(setting_cdr_file_name, c.setting);
        tables::domains.set(domain, "cdr_adr", c.adr, false, false);
        write_cdr(make_call(), make_leg({}));
        if (*c.file) {
            EXPECT_TRUE(std::filesystem::exists(c.file));
            std::filesystem::remove(c.file);
        }
        bool refused = false;
        for (const std::string& line : log.lines())
            refused = refused || (line.rfind("3 CDR URL: File ", 0) == 0 &&
                                  line.find(" of domain pbx.test is outside cdr/pbx.test/") != std::string::npos);
        EXPECT_EQ(refused, !*c.file) << log.all();
    }
    // Looked up after the whole loop, so a refused target must not have been written by any of the
    // cases.
    for (const char* file : {"cdr/other.test/theirs.csv", "cdr/pbx.test.csv", "recordings/x.csv", "all.csv"})
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    // The same target in the system's list is the system administrator's.
    tables::domains.set(domain, "cdr_adr", "", false, false);
    ctrl_write_setting(setting_soap_cdr_adr, "file:cdr/other.test/system.csv");
    write_cdr(make_call(), make_leg({}));
    EXPECT_TRUE(std::filesystem::exists("cdr/other.test/system.csv"));
    std::filesystem::remove_all("cdr");
}

TEST_F(cdr_writer, the_extension_mail_goes_only_with_a_row_and_email_all)
{
    ctrl_write_setting(setting_email_smtp, "127.0.0.1:25");
    ctrl_write_setting(setting_email_from, "pbx@pbx.test");
    ctrl_write_setting(setting_email_global, "true");
    // Two addresses parted by a semicolon get one mail each, hence the 2 in the table below.
    tables::extensions.set(type_row(alice), "email_address", "a@x.test;b@x.test", false, false);
    struct case_ {
        const char* email_all;
        bool connected;
        size_t mails;
    };
    // Only the exact text "true" turns the mail on. In the third case the leg is unanswered and
    // its call is not marked missed, so there is no row and no mail.
    const case_ cases[] = {{"true", true, 2}, {"True", true, 0}, {"true", false, 0}};
    for (const case_& c : cases) {
        tables::extensions.set(type_row(alice), "email_all", c.email_all, false, false);
        // Mails of earlier cases stay in the table, so the check compares the growth and not the
        // total.
        const size_t before = size_t(tables::emails.row_ids.size());
        std::vector<std::pair<const char*, std::string>> values;
        if (!c.connected)
            values.push_back({"connect", ""});
        write_cdr(make_call(), extension_leg(values));
        EXPECT_EQ(size_t(tables::emails.row_ids.size()) - before, c.mails) << c.email_all << c.connected;
    }
}

TEST_F(cdr_writer, a_cost_stores_the_billing_record_with_its_units)
{
    struct case_ {
        const char* cd;
        const char* cn;
        bool connected;
        const char* units;
        const char* price;
    };
    // The leg talks 60 s by the whole seconds of its texts (connect
    // 1710071940.5, end 1710072000.0).
    const case_ cases[] = {
        {"", "", true, "1", "0.05 per minute"},   {"0", "0", true, "1", "0.05 per minute"},
        {"7", "3", true, "9", ""},                 {"60", "", false, "0", "0.05 per minute"},
    };
    for (const case_& c : cases) {
        // Clears the domain's billing rows, so that the single row found below belongs to this
        // case.
        tables::billcdr.remove_rows(tables::billcdr.list("d", shared_string(domain)));
        std::vector<std::pair<const char*, std::string>> values = {
            {"cc", "0.05"}, {"rate", "Germany"}, {"cd", c.cd}, {"cn", c.cn}, {"cp", "0.05 per minute"}};
        if (!c.connected)
            values.push_back({"connect", ""});
        write_cdr(make_call(), trunk_leg(values));
        const std::vector<int32_t> rows = rows_of(tables::billcdr);
        ASSERT_EQ(rows.size(), 1u) << c.cd;
        EXPECT_EQ(str(tables::billcdr.get(rows[0], "m")), c.units) << c.cd;
        EXPECT_EQ(str(tables::billcdr.get(rows[0], "r")), c.price) << c.cd;
        EXPECT_EQ(str(tables::billcdr.get(rows[0], "t")), "Germany") << c.cd;
    }
}

// The call objects reach the writer through their seam once the links are
// wired: a leg that remove_leg takes away leaves its rows.
TEST_F(cdr_writer, a_leg_removed_by_the_call_objects_writes_its_rows)
{
    // The overrides are declared before wire_links, which sets the function pointers in these
    // shared tables.
    test_support::seam_override<call_object_services> call_seams(call_neighbours);
    test_support::seam_override<account_neighbours> account_seams(accounts_neighbours);
    test_support::seam_override<database_neighbours> db_seams(db_neighbours);
    wire_links();
    EXPECT_EQ(call_neighbours.write_cdr, &write_cdr);
    const int32_t call = make_call();
    // write_cdr is not called here directly; the trunk row below can only come from remove_leg
    // going through the wired pointer.
    remove_leg(call, trunk_leg(), shared_string());
    const std::vector<int32_t> cdrt = rows_of(tables::cdrt);
    ASSERT_EQ(cdrt.size(), 1u);
    EXPECT_EQ(str(tables::cdrt.get(cdrt[0], "i")), std::to_string(trunk));
    // The call's last leg went, so the call's own record is stored too.
    EXPECT_EQ(cdr_rows_stored(), 1);
}

} // namespace

} // namespace cdr_writer_test_cpp

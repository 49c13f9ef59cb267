/*
 * Checks the forms in which a trunk call record leaves the system: JSON, SOAP, mail, a CSV file
 * and lines built from a format string, along with the file path patterns and party numbers they
 * need. The fixture fills one cdr_leg with known values, and bare() derives a sparse copy, so most
 * tests compare a full record with one that lacks the optional values. JSON, SOAP, mail and CSV
 * output goes through peer_read to a python script, whose printed lines are compared with the
 * expected ones. Time zones and translations come from replaced neighbour functions, so the
 * results are fixed.
 */
#include "links/cdr/cdr_formats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/domain_maintenance.h"
#include "call/cdr_delivery.h"
#include "cdr_fixture.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "links/cdr/cdr_time.h"
#include "links/neighbours.h"
#include "support/run_peer.h"

namespace cdr_formats_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// Runs the python reader in the given mode with input and returns what it printed. The mode is
// pasted into the command line as it is, so an argument is quoted by the caller, as in csv ';'.
// The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string peer_read(const std::string& mode, const std::string& input)
{
    const peer::result r = peer::run("python3 " PBX_SOURCE_DIR "/tests/links/cdr_peer.py " + mode, input);
    EXPECT_TRUE(r.ok) << mode << ": " << r.out;
    return r.out;
}

// Splits at newlines and drops them. A final newline adds no empty line, so "a\nb\n" gives two
// entries, while an empty line in the middle is kept and an empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        // Without a further newline eol is npos, and substr then takes the rest of the text before
        // the loop ends.
        const size_t eol = text.find('\n', from);
        out.push_back(text.substr(from, eol - from));
        if (eol == std::string::npos)
            break;
        from = eol + 1;
    }
    return out;
}

// CR and LF as python's repr shows them.
std::string escaped_line_ends(const std::string& s)
{
    // Quotes and backslashes are left as they are, so the result matches repr only for texts
    // without apostrophes and backslashes.
    std::string out;
    for (char c : s)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// A domain two hours east (web language "de") with extension 40, a trunk,
// and a connected incoming trunk leg that the extension took: 2024-01-01
// 23:00:00 UTC start, connected 10 s later, 65 s talk, three recordings.
class cdr_formats : public cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        domain = add_domain("pbx.test");
        east_domains.insert(domain);
        // The language shows up again in party_numbers, as the last part of the translated name of
        // an anonymous caller.
        tables::domains.set(domain, "lang_web", "de", false, false);
        alice = add_account(domain, "extensions", "40", {{"first_name", "Alice"}, {"display_name", "Liddell"}});
        trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "name", "Carrier", false, false);
        // Returns its three arguments joined by colons, so a test can see which page, key and
        // language were asked for.
        accounts_neighbours.dict_translate = [](const shared_string& page, const shared_string& key,
                                                const shared_string& language) {
            return ss(str(page) + ":" + str(key) + ":" + str(language));
        };
        links_neighbours.soap_wrap_envelope = cdr_test_envelope;
        // The default zone of the system is UTC here, although the domain is two hours ahead. The
        // two differ so that a test can tell which of them a format uses.
        ctrl_write_setting(setting_timezone, "");

        leg.trunk_id = shared_string(trunk);
        leg.trunk_name = "Carrier";
        leg.extension = alice;
        leg.extension_text = shared_string(alice);
        leg.domain = domain;
        leg.primary_call_id = "pcid-1";
        leg.call_id = "cid-1";
        leg.direction_word = "in";
        leg.direction = "I";
        // The three times are Unix seconds: 23:00:00, 23:00:10 and 23:01:15 UTC. From connect to
        // end it is 65.4 seconds, which matches the duration of 65 below.
        leg.start = "1704150000.250";
        leg.connect = "1704150010.5";
        leg.end = "1704150075.900";
        leg.from = "\"Bob\" <sip:+4930123@carrier.example>";
        leg.to = "<sip:40@pbx.test>";
        leg.cmc = "77";
        leg.remote_party = "+4930123";
        leg.local_party = "40";
        leg.cost = "0.12";
        leg.source = "203.0.113.9";
        leg.quality_report = "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSCQ=3.9\r\n";
        leg.quality = 39;
        leg.language = "en";
        leg.ivr_user = shared_string(alice);
        leg.ivr_extension = "500";
        leg.call_type = "inbound";
        leg.charged_account = shared_string(alice);
        // Ten seconds before start, at 22:59:50 UTC. The difference shows which formats use this
        // field: the fixed format lines print 225950, the others 230000.
        leg.start_seconds = "1704149990";
        // These three are milliseconds, chosen around the rounding limit: 2500 becomes 3 seconds,
        // 4400 becomes 4 and 10499 becomes 10.
        leg.wait_time = "2500";
        leg.ring_time = "4400";
        leg.hold_time = "10499";
        leg.idle = "3";
        leg.duration = 65;
        leg.recordings = 3;
        leg.record_ids = "12 13 14";
        leg.record_locations = "a.wav b.wav c.wav";
        leg.record_users = "40 40 40";
        leg.record_agents = "0 0 0";
    }

    // The same leg, never connected, without recordings, extension, cost,
    // cmc, times, idle, source and report.
    cdr_leg bare() const
    {
        // The end time, trunk, charged_account and ivr_extension keep their values, so a test can
        // tell an output that depends on a cleared field from one that does not.
        cdr_leg b = leg;
        b.connect = shared_string();
        b.duration = 0;
        b.recordings = 0;
        b.record_ids = b.record_locations = b.record_users = b.record_agents = shared_string();
        b.extension = 0;
        b.extension_text = b.ivr_user = b.cost = b.cmc = shared_string();
        b.ring_time = b.hold_time = b.wait_time = b.idle = b.source = b.quality_report = shared_string();
        b.quality = 127;
        return b;
    }

    int32_t domain = 0;
    int32_t alice = 0;
    int32_t trunk = 0;
    cdr_leg leg;
};

TEST_F(cdr_formats, real_peer_python_reads_the_json_document)
{
    // The installation id is read at run time and compared with the System member below.
    const std::string system = str(installation_id());
    const std::string text = str(cdr_json_document(leg));
    EXPECT_EQ(text.rfind("{\"action\":\"call-data-record\",\r\n", 0), 0u) << text;
    size_t commas = 0;
    // A comma must be followed by a line end, so it can only be a separator between members. This
    // works because no value of this leg holds a comma.
    for (size_t at = text.find(','); at != std::string::npos; at = text.find(',', at + 1)) {
        EXPECT_EQ(text.compare(at, 3, ",\r\n"), 0) << at;
        ++commas;
    }
    // 33 members need 32 separators; a member added to or removed from the document changes this
    // number and the list below.
    EXPECT_EQ(commas, 32u);
    EXPECT_EQ(text.back(), '}');
    const std::string name = str(account_display_name(alice));
    // The order of the members is checked as well as their values. TimeStart, TimeConnected and
    // TimeEnd are in UTC while LocalTime is in the domain's zone, and RecordIds is a list with one
    // string that holds the three ids.
    EXPECT_EQ(lines_of(peer_read("json", text)),
              (std::vector<std::string>{
                  "str action='call-data-record'",
                  "str System='" + system + "'",
                  "str PrimaryCallID='pcid-1'",
                  "str CallID='cid-1'",
                  "str From='\"Bob\" <sip:+4930123@carrier.example>'",
                  "str To='<sip:40@pbx.test>'",
                  "str Direction='I'",
                  "str RemoteParty='+4930123'",
                  "str LocalParty='40'",
                  "str TrunkName='Carrier'",
                  "str TrunkID='" + std::to_string(trunk) + "'",
                  "str Cost='0.12'",
                  "str CMC='77'",
                  "str Domain='pbx.test'",
                  "str TimeStart='2024-01-01 23:00:00'",
                  "str TimeConnected='2024-01-01 23:00:10'",
                  "str TimeEnd='2024-01-01 23:01:15'",
                  "str LocalTime='2024-01-02 01:00:00'",
                  "str DurationHHMMSS='0:01:05'",
                  "str Duration='65'",
                  "str RecordLocation='a.wav b.wav c.wav'",
                  "list RecordIds=['12 13 14']",
                  "str RecordUsers='40 40 40'",
                  "str Type='inbound'",
                  "str Extension='40'",
                  "str ExtensionName='" + name + "'",
                  "str IdleDuration='3'",
                  "str RingDuration='4'",
                  "str HoldDuration='10'",
                  "str IvrDuration='3'",
                  "str AccountNumber='40'",
                  "str IPAdr='203.0.113.9'",
                  "str Quality='VQSessionReport: CallTerm\\r\\nLocalMetrics:\\r\\nQualityEst:MOSCQ=3.9\\r\\n'",
              }));
    // System and ExtensionName were compared with values taken from the program itself, so the
    // length and the non-empty name make sure that two empty texts did not simply match.
    EXPECT_EQ(system.size(), 32u);
    EXPECT_FALSE(name.empty());

    // Never connected, no recordings.
    const std::string out = peer_read("json", str(cdr_json_document(bare())));
    // Here the JSON document keeps members without a value: texts are empty, times count as 0 and
    // the list holds one empty string. The leading str and the closing newline make the match
    // cover a whole line, so Duration is not found inside RingDuration.
    for (const char* member : {"str TimeConnected=''\n", "str Duration='0'\n", "str DurationHHMMSS='0:00:00'\n",
                               "list RecordIds=['']\n", "str Extension=''\n", "str RingDuration='0'\n"})
        EXPECT_NE(out.find(member), std::string::npos) << member << out;
}

TEST_F(cdr_formats, real_peer_python_reads_the_soap_body)
{
    struct case_ {
        const char* name;
        cdr_leg values;
        std::vector<std::string> children;
    };
    const std::string address = "40@pbx.test";
    const case_ cases[] = {
        {"every element",
         leg,
         {"root=CDR", "PrimaryCallID='pcid-1'", "CallID='cid-1'", "From='\"Bob\" <sip:+4930123@carrier.example>'",
          "To='<sip:40@pbx.test>'", "Direction='I'", "Type='inbound'", "AccountNumber='" + address + "'",
          "RemoteParty='+4930123'", "LocalParty='40'", "TrunkName='Carrier'", "TrunkID='" + std::to_string(trunk) + "'",
          "Cost='0.12'", "CMC='77'", "Domain='pbx.test'", "LocalTime='20240102010000'", "TimeStart='20240101230000'",
          "RingDuration='4'", "HoldDuration='10'", "Extension='" + address + "'", "TimeConnected='20240101230010'",
          "DurationHHMMSS='0:01:05'", "Duration='65'", "TimeEnd='20240101230115'", "IPAdr='203.0.113.9'",
          "IdleDuration='3'", "RecordLocation='a.wav b.wav c.wav'", "RecordingId='12 13 14'",
          "RecordUser='40 40 40'",
          "Quality='VQSessionReport: CallTerm\\nLocalMetrics:\\nQualityEst:MOSCQ=3.9\\n'"}},
        {"only what is always there",
         bare(),
         {"root=CDR", "PrimaryCallID='pcid-1'", "CallID='cid-1'", "From='\"Bob\" <sip:+4930123@carrier.example>'",
          "To='<sip:40@pbx.test>'", "Direction='I'", "Type='inbound'", "RemoteParty='+4930123'", "LocalParty='40'",
          "TrunkName='Carrier'", "TrunkID='" + std::to_string(trunk) + "'", "Domain='pbx.test'",
          "LocalTime='20240102010000'", "TimeStart='20240101230000'", "TimeEnd='20240101230115'",
          "RecordingId=''"}},
    };
    for (const case_& c : cases) {
        const std::string body = str(cdr_soap_body(c.values));
        EXPECT_EQ(body.rfind("<sns:CDR><PrimaryCallID>", 0), 0u) << body;
        // The markup itself has no line ends or tabs. The first such character may therefore come
        // only from the quality report, and without a report there must be none. The report's CR
        // LF reads back as a single LF above, because an XML parser normalizes line ends.
        EXPECT_EQ(body.find_first_of("\r\n\t"), body.find("QualityEst") == std::string::npos
                                                    ? std::string::npos
                                                    : body.find("\r\n")) << c.name;
        std::vector<std::string> expected = c.children;
        expected.front() = "root=CDR";
        std::vector<std::string> got = lines_of(peer_read("soap", str(links_neighbours.soap_wrap_envelope(ss(body)))));
        // The lines below call front(), which is undefined on an empty vector, so the test has to
        // stop here if nothing was read.
        ASSERT_FALSE(got.empty());
        // Cuts the namespace in braces off the root element's name, so root={ns}CDR becomes CDR
        // and then root=CDR again. When a brace or an equals sign is not found, npos + 1 wraps to
        // 0 and the text is kept whole.
        got.front() = got.front().substr(got.front().find('}') + 1);
        got.front() = "root=" + got.front().substr(got.front().find('=') + 1);
        EXPECT_EQ(got, expected) << c.name;
    }
}

// Every text value holding & < > " ' reads back unchanged, the source and
// the quality report included.
TEST_F(cdr_formats, soap_values_are_escaped)
{
    const char* hostile = "a&b<c>d\"e'f";
    cdr_leg h = leg;
    // Sixteen fields get the same value, and the count at the end has to match the length of this
    // list.
    for (shared_string* value : {&h.primary_call_id, &h.call_id, &h.from, &h.to, &h.direction, &h.call_type,
                                 &h.remote_party, &h.local_party, &h.trunk_name, &h.cost, &h.cmc, &h.source,
                                 &h.record_locations, &h.record_ids, &h.record_users, &h.quality_report})
        *value = hostile;
    const std::string out = peer_read("soap", str(links_neighbours.soap_wrap_envelope(cdr_soap_body(h))));
    int seen = 0;
    // The value holds both kinds of quotes, so python's repr encloses it in single quotes and puts
    // a backslash before the apostrophe.
    for (const std::string& line : lines_of(out))
        seen += line.find("='a&b<c>d\"e\\'f'") != std::string::npos;
    EXPECT_EQ(seen, 16) << out;
}

TEST_F(cdr_formats, mail_text_lines_and_alert)
{
    // This setting holds the limit for the alert line: 30 here, compared with the quality values
    // further down.
    ctrl_write_setting(41, "30");
    const std::string start_block = "From: \"Bob\" <sip:+4930123@carrier.example>\r\nTo: <sip:40@pbx.test>\r\n"
                                    "Primary-CID: pcid-1\r\nCall-ID: cid-1\r\nDirection: I\r\nType: inbound\r\n"
                                    "Remote: +4930123\r\nLocal: 40\r\nTrunkName: Carrier\r\nTrunkID: " +
                                    std::to_string(trunk) +
                                    "\r\nDomain: pbx.test\r\nLocalTime: 20240102010000\r\nStart: 20240101230000\r\n";
    // AccountNumber is the internal account id in the mail text, not the number 40 that JSON
    // prints. Start, Connect and End are in UTC, LocalTime is two hours ahead.
    EXPECT_EQ(str(cdr_mail_text(leg)),
              start_block + "Connect: 20240101230010\r\nDurationHHMMSS: 0:01:05\r\nDurationSec: 65\r\n"
                            "End: 20240101230115\r\nAccountNumber: " + std::to_string(alice) +
                  "\r\nCost: 0.12\r\nIPAdr: 203.0.113.9\r\n"
                  "RecordLocation: a.wav b.wav c.wav\r\nRecordUsers: 40 40 40\r\nRecordAgents: 0 0 0\r\n"
                  "CMC: 77\r\n");
    // Without a connect time the Connect and duration lines are gone, and the lines for empty
    // values are left out, but End stays.
    EXPECT_EQ(str(cdr_mail_text(bare())), start_block + "End: 20240101230115\r\n");

    struct case_ {
        int quality;
        bool alert;
    };
    // The alert needs a quality below the limit: 29 gives one, 30 does not. The 127 that bare()
    // uses lies above the limit and gives none.
    const case_ cases[] = {{29, true}, {10, true}, {30, false}, {39, false}, {127, false}};
    for (const case_& c : cases) {
        cdr_leg q = leg;
        q.quality = c.quality;
        // The alert has to be the very first line, directly before From.
        EXPECT_EQ(str(cdr_mail_text(q)).rfind("Alert: true\r\nFrom: ", 0) == 0, c.alert) << c.quality;
    }
}

TEST_F(cdr_formats, real_peer_python_reads_the_mail)
{
    for (const cdr_leg& l : {leg, bare()}) {
        const cdr_mail mail = cdr_mail_form(l);
        EXPECT_EQ(str(mail.subject), "Trunk CDR for call with +4930123");
        const std::string message = "Content-Type: " + str(mail.content_type) + "\r\nSubject: " + str(mail.subject) +
                                    "\r\n\r\n" + str(mail.body);
        const std::string text = escaped_line_ends(str(cdr_mail_text(l)));
        const std::string report = escaped_line_ends(str(l.quality_report));
        // The mail has two parts in both rounds: for bare() the report part is still there with an
        // empty text, unlike the extension's mail, which drops it.
        EXPECT_EQ(lines_of(peer_read("mail", message)),
                  (std::vector<std::string>{"multipart=True", "text/plain base64 '" + text + "'",
                                            "text/plain base64 '" + report + "'"}));
    }
}

TEST_F(cdr_formats, real_peer_python_reads_the_csv_file)
{
    // The separator is a semicolon for the lines that follow. A comma inside a value is then
    // ordinary text, while a semicolon forces the field to be quoted.
    ctrl_write_setting(213, ";");
    const std::string path = "cdr/pbx.test/20240102.csv";
    // A new file gets the header with the separator of the moment.
    ASSERT_TRUE(append_cdr_file_line(ss(path), cdr_format_line(leg)));
    // Display names that hold the separator, a double quote, CR LF.
    cdr_leg odd = leg;
    // The name contains the separator and escaped double quotes; the next one contains a line
    // break, which must stay inside its field instead of ending the row.
    odd.from = "\"Bob; \\\"the\\\" builder\" <sip:+4930123@carrier.example>";
    odd.to = "\"line\r\nbreak,\" <sip:40@pbx.test>";
    odd.cmc = "a\"b";
    ASSERT_TRUE(append_cdr_file_line(ss(path), cdr_format_line(odd)));
    ASSERT_TRUE(append_cdr_file_line(ss(path), cdr_format_line(bare())));
    // A file that exists keeps its header, also after the separator changed.
    ctrl_write_setting(213, ",");
    // Domain 0 gives nothing.
    cdr_leg nowhere = leg;
    nowhere.domain = 0;
    EXPECT_TRUE(str(cdr_format_line(nowhere)).empty());

    // The expected names come from caller_display_text, so the three checks below make sure that
    // the separator, the quote and the line break are still in them. Without these characters the
    // quoting would not be tested.
    const std::string from_text = str(caller_display_text(odd.from, domain, shared_string()));
    const std::string to_text = str(caller_display_text(odd.to, domain, shared_string()));
    EXPECT_NE(from_text.find(';'), std::string::npos) << from_text;
    EXPECT_NE(from_text.find('"'), std::string::npos) << from_text;
    EXPECT_NE(to_text.find("\r\n"), std::string::npos) << to_text;

    const std::string file = db_test::read_file(path);
    EXPECT_EQ(file.rfind("domain;primary_cid;call_id;from;to;dir;type;start;connect;end;trunk;local;remote;recloc;"
                         "cmc;ipadr;cqdr;ivr_ext;ivr_user\r\n",
                         0),
              0u)
        << file;
    // Writes a text as python's repr does when it uses single quotes. Backslashes are not doubled,
    // so the texts given to it must not contain any.
    auto py = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            if (c == '\r')
                out += "\\r";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\'')
                out += "\\'";
            else
                out += c;
        }
        return out + "'";
    };
    const std::string a = std::to_string(alice);
    const std::string from_bob = str(caller_display_text(leg.from, domain, shared_string()));
    const std::string to_40 = str(caller_display_text(leg.to, domain, shared_string()));
    // Builds the expected output for one data row, with the field count 19 in front. Start,
    // connect and end are in the domain's zone here, so 23:00:00 UTC shows as 20240102010000. The
    // last column is tied to rec because bare() clears the recordings and ivr_user together, while
    // ivr_ext keeps 500. The cqdr column is empty even for the full leg, since the report needs
    // its own setting.
    auto row = [&](const std::string& from, const std::string& to, const std::string& connect, const std::string& rec,
                   const std::string& cmc, const std::string& source) {
        return "19 ['pbx.test', 'pcid-1', 'cid-1', " + py(from) + ", " + py(to) +
               ", 'I', 'inbound', '20240102010000', " + connect + ", '20240102010115', 'Carrier', '40', "
               "'+4930123', " + rec + ", " + cmc + ", " + source + ", '', '500', " + (rec == "''" ? "''" : "'" + a + "'") +
               "]";
    };
    // The header and three records must come back as four rows, although one record has a line
    // break inside a field.
    EXPECT_EQ(lines_of(peer_read("csv ';'", file)),
              (std::vector<std::string>{
                  "19 ['domain', 'primary_cid', 'call_id', 'from', 'to', 'dir', 'type', 'start', 'connect', 'end', "
                  "'trunk', 'local', 'remote', 'recloc', 'cmc', 'ipadr', 'cqdr', 'ivr_ext', 'ivr_user']",
                  row(from_bob, to_40, "'20240102010010'", "'a.wav b.wav c.wav'", "'77'", "'203.0.113.9'"),
                  row(from_text, to_text, "'20240102010010'", "'a.wav b.wav c.wav'", "'a\"b'", "'203.0.113.9'"),
                  row(from_bob, to_40, "''", "''", "''", "''"),
              }));
}

TEST_F(cdr_formats, csv_line_fields)
{
    // The quality report only with the setting; a trunk id that is no
    // number gives no trunk name.
    ctrl_write_setting(306, "true");
    cdr_leg l = bare();
    l.quality_report = "report";
    l.trunk_id = "t1";
    std::string line = str(cdr_format_line(l));
    // After the remote number come the empty recloc, cmc and ipadr, which makes four commas before
    // the report; ivr_user is empty at the end of the line.
    EXPECT_NE(line.find(",,,,report,500,\r\n"), std::string::npos) << line;
    // The column between the end time and the local number is the trunk. It is empty because t1
    // cannot be looked up, even though the leg's trunk_name is still Carrier.
    EXPECT_NE(line.find(",20240102010115,,40,"), std::string::npos) << line;
    // The setting's value is compared exactly, so upper case does not switch the report on and its
    // column becomes a fifth comma.
    ctrl_write_setting(306, "TRUE");
    line = str(cdr_format_line(l));
    EXPECT_NE(line.find(",,,,,500,\r\n"), std::string::npos) << line;
}

TEST_F(cdr_formats, file_path_codes)
{
    // Hour 01 and minute 07 differ, so the second case shows that $h and $H both stand for the
    // hour: the name ends in 0101, not 0107.
    accounts_test::local_numeric = "2024 01 02 01:07:09 3";
    tables::domains.set(domain, "name", "pbx.test", false, false);
    const int32_t slash = add_domain("a/b");
    struct case_ {
        const char* pattern;
        int32_t domain;
        const char* expected;
    };
    // $$ gives a dollar sign, while an unknown code and a lone $ at the end vanish. A path with a
    // component that is exactly two dots gives an empty result, with slash and backslash both
    // counting as separators; dots inside a longer name, as in a..b, are kept. A slash in the
    // domain name makes one more directory level.
    const case_ cases[] = {
        {"$c/$m/$d.csv", domain, "cdr/pbx.test/20240102.csv"},
        {"$C/$M/$D-$h$H.txt", domain, "cdr/pbx.test/20240102-0101.txt"},
        {"$$x$$.csv", domain, "$x$.csv"},
        {"a$xb$q.csv", domain, "ab.csv"},
        {"trail$", domain, "trail"},
        {"/var/log/cdr/$d.csv", domain, "/var/log/cdr/20240102.csv"},
        {"$c/$m/$d.csv", slash, "cdr/a/b/20240102.csv"},
        {"a..b/c..csv", domain, "a..b/c..csv"},
        {"../$c.csv", domain, ""},
        {"$c/../../etc/x.csv", domain, ""},
        {"x/..", domain, ""},
        {"..\\$c.csv", domain, ""},
        {"$c\\..\\x.csv", domain, ""},
        {"..", domain, ""},
        {"", domain, ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(cdr_file_path(c.pattern, shared_string(c.domain), "Zone/X")), c.expected) << c.pattern;
    // The check applies to the path after the codes are replaced: the pattern has no dots of its
    // own here, but the domain name brings them in.
    const int32_t climb = add_domain("..");
    EXPECT_EQ(str(cdr_file_path("$c/$m/$d.csv", shared_string(climb), "")), "");
}

TEST_F(cdr_formats, fixed_format_codes)
{
    cdr_leg l = leg;
    struct case_ {
        const char* format;
        const char* expected;
    };
    const std::string a = std::to_string(alice);
    // A number after the $ is a width, filled with blanks on the left: $5g turns 40 into three
    // blanks and 40. It has no effect on a literal $ or on the date of $10b, which stays at 8
    // characters. Long names in parentheses are case sensitive, so $(Duration) gives nothing, and
    // without the closing parenthesis the name is printed as plain text.
    const case_ cases[] = {
        {"$w$5g$10c$5d", "20240101225950   40  +4930123   65"},
        {"$(duration)|$d|$8(charge)|$8g", "65|65|      40|      40"},
        {"$$|$5$|$($)", "$|$|$"},
        {"$q|$(nothing)|$(Duration)|$", "|||"},
        {"x$(duration", "xduration"},
        {"$-|$(primary_call_id)|$i|$v|$m|$l", "|pcid-1|cid-1|inbound|pbx.test|en"},
        {"$F|$T|$(calling)|$(called)", "+4930123|40|+4930123|40"},
        {"$I|$R|$x|$(trunk)", "40@pbx.test|40@pbx.test|Carrier|Carrier"},
        {"$r|$S|$C|$A|$E|$W|$M", "+4930123|1704149990|65|4|10|3|77"},
        {"$(record_location)|$b|$B|$10b", "a.wav b.wav c.wav|20240101|225950|20240101"},
        {"$e|$o|$s", "40|I|55"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(cdr_fixed_line(c.format, l)), c.expected) << c.format;

    l.duration = 12345;
    // A value longer than its width loses characters on the left, so 12345 in three places becomes
    // 345.
    EXPECT_EQ(str(cdr_fixed_line("$3d", l)), "345");
    // Outgoing: the called party is the remote one; empty texts stay empty.
    cdr_leg out = bare();
    // bare() leaves direction at I, so the O expected from $o shows that it follows
    // direction_word.
    out.direction_word = "out";
    out.charged_account = shared_string();
    // Empty times stay empty here, where JSON prints 0. The duration is a number, so it prints as
    // 0, filled to five places.
    EXPECT_EQ(str(cdr_fixed_line("$o|$c|$A|$E|$W|$I|$R|$g|$e|$5d", out)), "O|40|||||||" "|    0");
    // The trunk name is found through trunk_id: without it $x is empty, although trunk_name is
    // still set in the leg.
    out.trunk_id = shared_string();
    EXPECT_EQ(str(cdr_fixed_line("[$x]", out)), "[]");
    // The system's default zone for the start.
    ctrl_write_setting(setting_timezone, "East/Two");
    // 22:59:50 UTC plus two hours is 00:59:50 on the next day. The domain was in this zone all
    // along without any effect above, so $w uses the system's zone.
    EXPECT_EQ(str(cdr_fixed_line("$w", l)), "20240102005950");
    // Control characters inside values become blanks, before the width.
    l.from = "a\r\nb";
    l.to = "c\nd";
    // CR and LF become one blank each, so a and b end up two blanks apart. In the second value the
    // three characters of c d are then filled to six.
    EXPECT_EQ(str(cdr_fixed_line("$f|$6t|$(sip_from)", l)), "a  b|   c d|a  b");
}

TEST_F(cdr_formats, party_numbers)
{
    struct case_ {
        const char* party;
        const char* expected;
    };
    // The number is the user part of the address, without display name, scheme, host and
    // parameters. An empty party and the anonymous address give the translated word in the
    // domain's language instead.
    const case_ cases[] = {
        {"", "usr_core_files.htm:anonymous:de"},
        {"\"Anonymous\" <sip:anonymous.invalid>", "usr_core_files.htm:anonymous:de"},
        {"<tel:+4930123>", "+4930123"},
        {"\"Bob\" <sip:+4930123@carrier.example>;tag=1", "+4930123"},
        {"sip:40@pbx.test", "40"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(cdr_party_number(domain, c.party)), c.expected) << c.party;
}

} // namespace

} // namespace cdr_formats_test_cpp

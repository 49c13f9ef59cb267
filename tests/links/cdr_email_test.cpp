/*
 * Checks the mail that reports an extension's call, from a stored cdre row to the rows it leaves
 * in the emails table. The fixture sets up a domain, an extension with two addresses and the mail
 * settings, and row() adds a call record whose defaults a test can override. One test compares the
 * subject and text that cdr_email_form_of builds from such a record. The other passes the record
 * to send_cdr_email, picks the new rows out of tables::emails and has python's mail parser read
 * them.
 */
#include "links/cdr/cdr_email.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "cdr_fixture.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/smtp_client.h"
#include "support/run_peer.h"

namespace cdr_email_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// Extension 40 of "pbx.test" (two hours east) with two addresses, and its
// "cdre" rows.
class cdr_email : public cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        domain = add_domain("pbx.test");
        // The base SetUp clears east_domains, so this insert has to come after it. It puts the
        // domain two hours ahead: a start at 23:00:00 UTC gives LocalTime 20240102010000, while
        // Start, Connect and End stay in UTC.
        east_domains.insert(domain);
        // The semicolon separates two addresses, one bare and one with a display name, so a single
        // call record has to give two mails.
        alice = add_account(domain, "extensions", "40", {{"email_address", "a@x.test;Bee <b@x.test>"}});
        ctrl_write_setting(setting_email_smtp, "127.0.0.1:25");
        ctrl_write_setting(setting_email_from, "pbx@pbx.test");
        ctrl_write_setting(setting_email_global, "true");
    }

    void TearDown() override
    {
        // The clients are dropped first, while the base fixture is still set up.
        smtp_clients.clear();
        cdr_fixture::TearDown();
    }

    // Creates a call record and returns its id. The defaults are set first and values after them,
    // so a column named in both ends up with the caller's value.
    int32_t row(const std::vector<std::pair<const char*, std::string>>& values)
    {
        const int32_t id = tables::cdre.create(false);
        // The times are Unix seconds with a fraction; 1704150000 is 2024-01-01 23:00:00 UTC. From
        // c to e it is 3665.4 seconds, reported as 3665 and 1:01:05, and the end falls on the next
        // day, at 00:01:15 UTC.
        const std::pair<const char*, std::string> base[] = {
            {"f", "<sip:+4930123@carrier.example>"}, {"t", "<sip:40@pbx.test>"}, {"r", "sip:40@pbx.test"},
            {"u", std::to_string(alice)}, {"d", std::to_string(domain)}, {"y", "inbound"},
            {"s", "1704150000.250"}, {"c", "1704150010.5"}, {"e", "1704153675.9"}};
        for (const auto& [column, value] : base)
            tables::cdre.set(id, column, ss(value), false);
        for (const auto& [column, value] : values)
            tables::cdre.set(id, column, ss(value), false);
        tables::cdre.write_row(id);
        return id;
    }

    int32_t domain = 0;
    int32_t alice = 0;
};

TEST_F(cdr_email, the_text_reports_the_call_from_the_extensions_side)
{
    const std::string common = "Type: inbound\r\nDomain: pbx.test\r\nExtension: " + str(account_name_addr(alice)) +
                               "\r\nRedirect: sip:40@pbx.test\r\nLocalTime: 20240102010000\r\n"
                               "Start: 20240101230000\r\n";
    struct case_ {
        const char* o;
        const char* subject;
        const char* direction;
    };
    const case_ cases[] = {{"I", "CDR for call with <sip:40@pbx.test>", "O"},
                           {"O", "CDR for call with <sip:+4930123@carrier.example>", "I"},
                           {"", "CDR for call with <sip:+4930123@carrier.example>", "I"}};
    for (const case_& c : cases) {
        const cdr_email_form form = cdr_email_form_of(row({{"o", c.o}, {"p", "203.0.113.9"}, {"cmc", "77"},
                                                           {"idle", "12"}}));
        EXPECT_EQ(str(form.subject), c.subject) << c.o;
        EXPECT_EQ(str(form.text), std::string("From: <sip:+4930123@carrier.example>\r\nTo: <sip:40@pbx.test>\r\n"
                                              "Direction: ") +
                                      c.direction + "\r\n" + common +
                                      "Connect: 20240101230010\r\nDurationHHMMSS: 1:01:05\r\nDurationSec: 3665\r\n"
                                      "End: 20240102000115\r\nIPAdr: 203.0.113.9\r\nCMC: 77\r\nIdle: 12\r\n")
            << c.o;
    }
    // A missed call: no Connect block, no optional lines, End still there.
    const cdr_email_form missed = cdr_email_form_of(row({{"o", "O"}, {"c", ""}}));
    EXPECT_EQ(str(missed.text), "From: <sip:+4930123@carrier.example>\r\nTo: <sip:40@pbx.test>\r\nDirection: I\r\n" +
                                    common + "End: 20240102000115\r\n");
}

TEST_F(cdr_email, real_peer_python_email_reads_one_mail_per_address)
{
    struct case_ {
        const char* vq;
        int parts;
    };
    // Both mails are multipart; an empty report leaves the text as the single part, a filled one
    // adds a second part.
    const case_ cases[] = {{"", 1}, {"VQSessionReport: CallTerm\r\n", 2}};
    for (const case_& c : cases) {
        // The loop below uses this count as the highest old id, which holds as long as ids run
        // from 1 without gaps. It keeps the second case from reading the first case's mails again.
        const int32_t before = tables::emails.row_ids.size();
        send_cdr_email(row({{"o", "I"}, {"vq", c.vq}}));
        ASSERT_EQ(tables::emails.row_ids.size() - before, 2) << c.vq;
        std::vector<std::string> to;
        for (int32_t id = tables::emails.first(); id > 0; id = tables::emails.next(id)) {
            if (id <= before)
                continue;
            to.push_back(str(tables::emails.get(id, "to")));
            const std::string header = str(tables::emails.get(id, "header"));
            const std::string body = str(tables::emails.get(id, "body"));
            // The header column holds JSON pairs: take the boundary back out.
            const size_t at = header.find("boundary=");
            ASSERT_NE(at, std::string::npos) << header;
            const size_t from = header.find("b-", at);
            // The boundary is taken as 28 characters from its b- prefix. If the generated length
            // changes, this number has to follow, or the parser will not find the parts.
            const std::string boundary = header.substr(from, 28);
            // The body column does not carry the content type, so it is put back in front; without
            // it the parser would see plain text instead of a multipart mail.
            const std::string type_line = "Content-Type: multipart/mixed;boundary=\"" + boundary + "\"";
            const peer::result r =
                peer::run("python3 " PBX_SOURCE_DIR "/tests/links/cdr_peer.py mail", type_line + "\r\n\r\n" + body);
            ASSERT_TRUE(r.ok) << r.out;
            EXPECT_EQ(r.out.rfind("multipart=True\n", 0), 0u) << r.out;
            int parts = 0;
            // The leading newline ties a match to the start of an output line. The first part is
            // found too, because the multipart line comes before it.
            for (size_t at = r.out.find("\ntext/plain base64 "); at != std::string::npos;
                 at = r.out.find("\ntext/plain base64 ", at + 1))
                ++parts;
            EXPECT_EQ(parts, c.parts) << r.out;
            EXPECT_NE(r.out.find("Direction: O"), std::string::npos) << r.out;
            EXPECT_NE(header.find("CDR for call with <sip:40@pbx.test>"), std::string::npos) << header;
        }
        EXPECT_EQ(to.size(), 2u);
    }
}

} // namespace

} // namespace cdr_email_test_cpp

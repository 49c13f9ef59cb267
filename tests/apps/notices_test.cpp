// The notice mails: who gets mail and who gets SMS by delivery mode, the
// common body and headers, the "sms" sections, the missed-call images, the
// extension status (mail, SMS, registration table and the JSON report to
// python3's http.server), and outside text kept out of the HTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/attendant/attendant.h"
#include "apps/messaging/notices.h"
#include "apps/wire.h"
#include "call/dialplan/languages.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "mail/neighbours.h"
#include "core/time_ms.h"
#include "messaging_fixture.h"
#include "net/client_loop.h"
#include "presence/feature_neighbours.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace notices_test_cpp {

using namespace messaging_test;

// python3's http.server as the receiver of the status report (the peer of
// the HTTP contact tests): one line per request.
struct http_status_peer {
    // Starts the script for a single request and reads the port it reports; any other first line
    // leaves the port at 0, which the status report test asserts against before using it.
    http_status_peer() : peer("exec python3 " PBX_SOURCE_DIR "/tests/apps/mwi_http_peer.py 1")
    {
        const std::string first = peer.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    peer::background peer;
    int port = 0;
};

// Adds the web clients to what the messaging fixture resets. They are reset after the base is set
// up and again before it is taken down, so that no open request outlives the state it was made
// from.
class notices : public messaging_fixture {
protected:
    void SetUp() override
    {
        messaging_fixture::SetUp();
        net_test::reset_clients();
    }
    void TearDown() override
    {
        net_test::reset_clients();
        messaging_fixture::TearDown();
    }
};

// Which of mail and SMS each notice sends for each delivery mode. The
// extension has an address and one cell phone; the templates are the
// shipped ones, each with an "sms" section.
TEST_F(notices, delivery_modes_decide_mail_and_sms)
{
    struct notice {
        const char* name;
        const char* mode_field; // null: no mode
        // A plain function pointer is enough because none of the lambdas captures anything. Every
        // sender gets the call, but only the missed-call notice uses it.
        void (*send)(int32_t account, int32_t call);
    };
    const notice all[] = {
        {"missed call", "email_missed", [](int32_t a, int32_t call) { pbx::email_missed_call(a, call); }},
        {"mailbox full", "email_mb_full", [](int32_t a, int32_t) { pbx::email_mailbox_full(a, 12); }},
        {"blacklist", "email_black_call",
         [](int32_t a, int32_t) { pbx::email_blacklist_drop(a, shared_string("+4930123")); }},
        {"password reset", nullptr,
         [](int32_t a, int32_t) { EXPECT_TRUE(pbx::email_password_reset(a, shared_string("R3C0V"))); }},
    };
    struct mode_case {
        const char* mode;
        size_t mails;
        size_t sms;
    };
    // An empty mode counts as "true", both mail and SMS. The password reset has no mode field, so
    // for it the five passes repeat the same check of one mail and one SMS.
    const mode_case modes[] = {{"false", 0, 0}, {"email", 1, 0}, {"sms", 0, 1}, {"true", 1, 1}, {"", 1, 1}};
    // The password reset always hands its sections to the SMS sender.
    page("email_pwreset.htm", "<title>Reset</title>{ssi header sms}code {ssi variable password}{ssi header}");
    // Numbers a new extension for each pass, 200 to 219 for four notices in five modes, so no mode
    // field or cell phone carries over from one pass to the next.
    int n = 0;
    for (const notice& x : all) {
        for (const mode_case& m : modes) {
            SCOPED_TRACE(std::string(x.name) + " mode \"" + m.mode + "\"");
            clear_mails();
            sms_sent().clear();
            const int32_t a = extension(std::to_string(200 + n++), {{"email_address", "ann@x.org"}});
            if (x.mode_field != nullptr)
                field(a, x.mode_field, m.mode);
            cell(a, "+15551234");
            const int32_t call = call_object(d_, {{"from", "\"Bob\" <sip:+4930123@b.org>"}, {"to", "<sip:200@a.example.com>"}});
            x.send(a, call);
            const bool mode_free = x.mode_field == nullptr;
            EXPECT_EQ(mails().size(), mode_free ? 1u : m.mails);
            EXPECT_EQ(sms_sent().size(), mode_free ? 1u : m.sms);
            // In the modes without mail the list is empty and must not be indexed; its size has
            // been checked just above.
            if (!mails().empty())
                EXPECT_EQ(mails()[0].to, "ann@x.org");
            // A recorded SMS reads "<sender>><number>:<text>". Only the part up to the colon is
            // compared, since the text differs from notice to notice.
            for (const std::string& sms : sms_sent())
                EXPECT_EQ(sms.rfind("+15550000>+15551234:", 0), 0u) << sms;
        }
    }

    // Without an address: the password reset says so and sends nothing;
    // the missed call in mode "sms" still sends the SMS, in mode "email"
    // nothing.
    clear_mails();
    sms_sent().clear();
    // This extension has a cell phone but no address, so the phone alone cannot let the password
    // reset succeed.
    const int32_t bare = extension("299", {{"email_missed", "sms"}});
    cell(bare, "+15559999");
    EXPECT_FALSE(pbx::email_password_reset(bare, shared_string("X")));
    const int32_t call = call_object(d_, {{"from", "<sip:7@b.org>"}});
    pbx::email_missed_call(bare, call);
    EXPECT_EQ(sms_sent().size(), 1u);
    field(bare, "email_missed", "email");
    pbx::email_missed_call(bare, call);
    // The count is still the 1 of the earlier "sms" mode: in mode "email" a missing address does
    // not make the notice fall back to SMS.
    EXPECT_EQ(sms_sent().size(), 1u);
    EXPECT_TRUE(mails().empty());
}

TEST_F(notices, the_domain_notice_mails_email_cdr_without_sms)
{
    test_support::log_capture log(pbx::log_category_email, 8);
    // The extension has both an address and a cell phone, so a notice sent to the domain's
    // accounts instead of to "email_cdr" would show up in one of the two lists.
    const int32_t a = extension("40", {{"email_address", "ann@x.org"}});
    cell(a, "+15551234");
    pbx::tables::domains.set(d_, "email_cdr", shared_string("cdr@a.example.com"), false, false);
    pbx::email_blacklist_drop_domain(shared_string("+4930123"), d_);
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0].to, "cdr@a.example.com");
    EXPECT_NE(html_of(mails()[0]).find("+4930123"), std::string::npos);
    EXPECT_TRUE(sms_sent().empty());
    EXPECT_TRUE(log.has("8 Sent call dropped due to blacklisted number email for domain a.example.com")) << log.all();

    // Two separate ways to silence the notice: first the setting is "false" while the address is
    // there, then the setting is empty again and the address is gone.
    clear_mails();
    pbx::tables::domains.set(d_, "email_dom_black_call", shared_string("false"), false, false);
    pbx::email_blacklist_drop_domain(shared_string("+4930123"), d_);
    pbx::tables::domains.set(d_, "email_dom_black_call", shared_string(), false, false);
    pbx::tables::domains.set(d_, "email_cdr", shared_string(), false, false);
    pbx::email_blacklist_drop_domain(shared_string("+4930123"), d_);
    EXPECT_TRUE(mails().empty());
}

TEST_F(notices, a_hunt_group_missed_call_mails_its_address_in_the_domain_zone_and_language)
{
    // Account and domain answer with different zone names, so the rendered start time shows which
    // of the two was asked.
    pbx::db_neighbours.get_domain_timezone = [](int32_t) { return shared_string("Zone/Domain"); };
    pbx::accounts_neighbours.get_account_timezone = [](int32_t) { return shared_string("Zone/Account"); };
    // Returns three words, seconds, zone and "5". The page is expected to show "[1766000000
    // Zone/Domain|", so the third word is cut off, as is the fraction of the call's start
    // "1766000000.250".
    pbx::accounts_neighbours.format_local_time_numeric = [](uint32_t seconds, const shared_string& zone) {
        return shared_string((std::to_string(seconds) + " " + s_of(zone) + " 5").c_str());
    };
    pbx::tables::domains.set(d_, "lang", shared_string("de"), false, false);
    page("email_missed.htm", "<title>Missed</title>[{ssi variable start}|{ssi variable lang}]"
                             "{ssi header sms}sms text{ssi header}");
    // A hunt group keeps its address in "email", where an extension has "email_address".
    const int32_t hunt = account(d_, "hunts", "600", {{"email", "team@x.org"}});
    // With a cell phone on the group and an "sms" section in the template, the empty SMS list
    // below comes from the kind of account and not from a lack of either.
    cell(hunt, "+15551234");
    const int32_t call = call_object(d_, {{"from", "<sip:7@b.org>"}, {"ss", "1766000000.250"}});
    pbx::email_missed_call(hunt, call);
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0].to, "team@x.org");
    EXPECT_TRUE(sms_sent().empty());
    const std::string html = html_of(mails()[0]);
    EXPECT_NE(html.find("[1766000000 Zone/Domain|"), std::string::npos) << html;
    EXPECT_EQ(html.find("Zone/Account"), std::string::npos) << html;
}

// Subject from the title, base64 lines of 72 with CR LF between them and
// none at the end, the content headers replacing the template's, a
// template Subject kept; and the log lines of the full and blacklist
// notices.
TEST_F(notices, the_common_body_and_headers)
{
    test_support::log_capture log(pbx::log_category_email, 8);
    // Makes the body long enough to be broken into lines: the finished HTML has 335 bytes, which
    // is 448 base64 characters, six lines of 72 and a last one of 16.
    std::string long_text(300, 'x');
    page("email_mb_full.htm", "<html><title>Full: {ssi variable num}</title>" + long_text + "</html>"
                              "{ssi header Content-Type}text/plain{ssi header}"
                              "{ssi header Content-Transfer-Encoding}8bit{ssi header}");
    page("email_black_call.htm", "<title>Ignored title</title>{ssi header Subject}Own subject{ssi header}body");
    const int32_t a = extension("40", {{"email_address", "ann@x.org"}});
    pbx::email_mailbox_full(a, 7);
    pbx::email_blacklist_drop(a, shared_string("+4930123"));
    // The mails stand in the order of sending: the mailbox notice first, then the blacklist
    // notice.
    const std::vector<queued_mail> m = mails();
    ASSERT_EQ(m.size(), 2u);

    EXPECT_EQ(m[0].header("Subject"), "Full: 7");
    // The count matters as much as the value: the template names text/plain, and adding the real
    // type beside it would leave two Content-Type headers.
    EXPECT_EQ(m[0].count("Content-Type"), 1);
    EXPECT_EQ(m[0].header("Content-Type"), "text/html;charset=\"utf-8\"");
    EXPECT_EQ(m[0].count("Content-Transfer-Encoding"), 1);
    EXPECT_EQ(m[0].header("Content-Transfer-Encoding"), "base64");
    const std::string& body = m[0].body;
    // The break belongs between lines; the last line of the body must not have one.
    EXPECT_NE(body.substr(body.size() - 2), "\r\n");
    size_t start = 0, lines = 0;
    while (start < body.size()) {
        const size_t end = body.find("\r\n", start);
        const size_t length = (end == std::string::npos ? body.size() : end) - start;
        // A line that ends in CR LF has to be exactly 72 long; only the last, which runs to the
        // end of the body, may be shorter.
        if (end != std::string::npos)
            EXPECT_EQ(length, 72u);
        else
            EXPECT_LE(length, 72u);
        ++lines;
        // The step of 2 goes over the CR LF. After the last line the start is put at the body's
        // size, which ends the loop.
        start = end == std::string::npos ? body.size() : end + 2;
    }
    EXPECT_GT(lines, 4u);
    EXPECT_EQ(html_of(m[0]), "<html><title>Full: 7</title>" + long_text + "</html>");

    // A Subject section in the template takes the place of the title; there must not be a second
    // Subject made from "Ignored title".
    EXPECT_EQ(m[1].count("Subject"), 1);
    EXPECT_EQ(m[1].header("Subject"), "Own subject");

    EXPECT_TRUE(log.has("8 Sent mailbox full email for extension 40")) << log.all();
    EXPECT_TRUE(log.has("8 Sent call dropped due to blacklisted number email for extension 40")) << log.all();

    // Non-ASCII text goes as character references.
    page("email_pwreset.htm", "<title>R</title>Gr\xc3\xbc\xc3\x9f\x65 {ssi variable minutes}");
    clear_mails();
    EXPECT_TRUE(pbx::email_password_reset(a, shared_string("c")));
    ASSERT_EQ(mails().size(), 1u);
    // The bytes C3 BC and C3 9F are the letters 252 and 223. The e after them is written as \x65
    // in the page because a plain e would be read as another digit of the escape before it. The 60
    // is the lifetime in minutes when setting 120 is empty.
    EXPECT_EQ(html_of(mails()[0]), "<title>R</title>Gr&#252;&#223;e 60");
}

TEST_F(notices, password_reset_variables)
{
    pbx::mailbox_neighbours.web_base_url = [](int32_t) { return shared_string("https://pbx.a.example.com"); };
    page("email_pwreset.htm", "<title>R</title>{ssi variable extension}|{ssi variable password}|{ssi variable link}|"
                              "{ssi variable minutes}|{ssi variable domain}|{ssi variable email_source}");
    const int32_t a = extension("40", {{"email_address", "ann@x.org"}});
    EXPECT_TRUE(pbx::email_password_reset(a, shared_string("K7Q2")));
    // The setting is in seconds and the page shows minutes: 900 becomes 15. It is emptied again
    // after the mail, so the default of 60 returns.
    pbx::ctrl_write_setting(120, shared_string("900"));
    EXPECT_TRUE(pbx::email_password_reset(a, shared_string("K7Q2")));
    pbx::ctrl_write_setting(120, shared_string());
    ASSERT_EQ(mails().size(), 2u);
    EXPECT_EQ(html_of(mails()[0]), "<title>R</title>40|K7Q2|https://pbx.a.example.com|60|a.example.com|pbx@a.example.com");
    // find() gives the position of "|15|", which must equal the length of everything expected
    // before it; a mail without it gives npos and fails as well.
    EXPECT_EQ(html_of(mails()[1]).find("|15|"), std::string("<title>R</title>40|K7Q2|https://pbx.a.example.com").size());
}

// The "sms" sections: sent to every cell phone and taken out; empty ones
// stay and send nothing; an extension with SMS off or a domain without
// sender leaves the list alone.
TEST_F(notices, sms_sections_of_the_header_list)
{
    const int32_t a = extension("40");
    const int32_t without_cells = extension("41");
    cell(a, "+1555001");
    // The phone added with "false" gets its SMS like the other one.
    cell(a, "+1555002", "false");
    // One section of each kind: the first is sent and removed, "X-Keep" is not an SMS, the empty
    // one stays, and "SMS" in capitals is not taken for a section. That leaves three of four.
    const pbx::mail_header_list start = {
        {shared_string("sms"), shared_string("first")},
        {shared_string("X-Keep"), shared_string("k")},
        {shared_string("sms"), shared_string()},
        {shared_string("SMS"), shared_string("other case")},
    };
    struct sms_case {
        const char* name;
        int32_t account;
        const char* link;
        std::vector<std::string> sent;
        size_t left; // entries left in the list
    };
    // A link is put after the text with a blank between them. In the last case nobody receives the
    // section, yet it is taken out all the same, so the text does not end up among the mail's
    // headers.
    const sms_case cases[] = {
        {"two phones", a, "", {"+15550000>+1555001:first", "+15550000>+1555002:first"}, 3},
        {"with link", a, "https://l/1", {"+15550000>+1555001:first https://l/1", "+15550000>+1555002:first https://l/1"}, 3},
        {"no phone", without_cells, "", {}, 3},
    };
    for (const sms_case& c : cases) {
        SCOPED_TRACE(c.name);
        sms_sent().clear();
        // The call changes the list it is given, so each case works on its own copy.
        pbx::mail_header_list list = start;
        pbx::send_template_sms(c.account, list, shared_string(c.link));
        EXPECT_EQ(sms_sent(), c.sent);
        ASSERT_EQ(list.size(), c.left);
        // The entries that stay keep their order; the former third entry, the empty section, is
        // now the second.
        EXPECT_EQ(s_of(list[0].first), "X-Keep");
        EXPECT_EQ(s_of(list[1].first), "sms");
        EXPECT_TRUE(list[1].second.empty());
    }

    sms_sent().clear();
    pbx::mail_header_list list = start;
    field(a, "sms_enabled", "false");
    pbx::send_template_sms(a, list, shared_string());
    EXPECT_EQ(list.size(), start.size());
    // SMS is switched on again, so that the missing sender number alone explains why the next call
    // leaves the list as it is.
    field(a, "sms_enabled", "");
    pbx::messaging_neighbours.sms_sender_number = [](int32_t, int32_t) { return shared_string(); };
    pbx::send_template_sms(a, list, shared_string());
    EXPECT_EQ(list.size(), start.size());
    EXPECT_TRUE(sms_sent().empty());
}

// The mail reports' recipients reach the same sending through their seam.
TEST_F(notices, the_reports_send_their_sms_sections_through_the_wired_seam)
{
    // wire_apps() writes into these seam tables; the overrides hold the values of before and put
    // them back when the test ends.
    test_support::seam_override saved_mail(pbx::mail_neighbours);
    test_support::seam_override saved_apps(pbx::apps_neighbours);
    test_support::seam_override saved_messaging(pbx::messaging_neighbours);
    // The fixture's sender number and recording SMS stub are kept aside and put back after the
    // wiring, which would otherwise replace them; the SMS then lands in sms_sent().
    const auto sender = pbx::messaging_neighbours.sms_sender_number;
    const auto sms = pbx::messaging_neighbours.jsSendSmsNoResult;
    pbx::wire_apps();
    pbx::messaging_neighbours.sms_sender_number = sender;
    pbx::messaging_neighbours.jsSendSmsNoResult = sms;
    const int32_t a = extension("40");
    cell(a, "+1555001");
    pbx::mail_header_list list = {{shared_string("sms"), shared_string("report")}};
    sms_sent().clear();
    // Called through the mail side's seam and not by name: the test is about the wiring, so a seam
    // left unset or set to another function shows here.
    pbx::mail_neighbours.email_recipients(a, list, shared_string());
    EXPECT_EQ(sms_sent(), std::vector<std::string>{"+15550000>+1555001:report"});
    EXPECT_TRUE(list.empty());
}

// Without images a single-part mail; with two, multipart/related whose
// image parts python3 reads with their Content-Id and bytes.
TEST_F(notices, missed_call_images_make_a_related_mail)
{
    const int32_t a = extension("40", {{"email_address", "ann@x.org"}, {"email_missed", "email"}});
    const int32_t call = call_object(d_, {{"from", "<sip:7@b.org>"}});
    page("email_missed.htm", "<title>Missed</title>plain");
    pbx::email_missed_call(a, call);
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0].header("Content-Type"), "text/html;charset=\"utf-8\"");

    // The first image starts with a zero byte and runs through values that wrap, index 37 giving
    // 259, stored as 3. The second holds a CR LF and a byte above 127. Either would be damaged if
    // images were handled as text.
    std::string png_a(200, '\0'), png_b = "\x89PNG\r\n\x1a\n second";
    for (size_t i = 0; i < png_a.size(); ++i)
        png_a[i] = char(i * 7);
    page("img/a.png", png_a);
    page("img/b.png", png_b);
    // The click-to-dial directives with a picture name the images.
    page("email_missed.htm", "<title>Missed</title>{ssi c2d dest img/a.png}{ssi c2d dest img/b.png}");
    // The directive asks for a link as well as a picture, and this answers for the link.
    pbx::mail_neighbours.click_to_dial_url = [](int32_t, const shared_string&) { return shared_string("https://c2d"); };
    clear_mails();
    pbx::email_missed_call(a, call);
    const std::vector<queued_mail> m = mails();
    ASSERT_EQ(m.size(), 1u);
    const std::string type = m[0].header("Content-Type");
    ASSERT_EQ(type.rfind("multipart/related;boundary=\"b-", 0), 0u) << type;
    // The +1 steps over the quote; the 28 characters are "b-" and 26 more. The comparison below
    // then also proves the length, as a longer boundary would leave characters before the closing
    // quote.
    const std::string boundary = type.substr(type.find("\"b-") + 1, 28);
    EXPECT_EQ(type, "multipart/related;boundary=\"" + boundary + "\"");
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 2), std::string::npos);
    EXPECT_EQ(m[0].header("Subject"), "Missed");
    // The transfer encoding belongs to the single parts here; at the top it would speak for the
    // whole multipart body.
    EXPECT_EQ(m[0].count("Content-Transfer-Encoding"), 0);

    const pbx::json_value parsed = parse_mail(m[0]);
    EXPECT_EQ(s_of(parsed.get_string("type")), "multipart/related");
    EXPECT_EQ(s_of(parsed.get_string("boundary")), boundary);
    const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
    // The HTML comes first and the two images follow in the order of the page, hence the i + 1
    // below.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(s_of(parts[0].get_string("type")), "text/html");
    EXPECT_NE(s_of(parts[0].get_string("text")).find("cid:img/a.png"), std::string::npos);
    // The Content-Id stands in angle brackets, while the page refers to the same name as
    // "cid:img/a.png" without them; the two must agree for the picture to be shown.
    const std::pair<const char*, const std::string*> images[] = {{"<img/a.png>", &png_a}, {"<img/b.png>", &png_b}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(s_of(parts[i + 1].get_string("type")), "image/png");
        EXPECT_EQ(s_of(parts[i + 1].get_string("id")), images[i].first);
        // The parser hands the bytes over as hex, since raw image data cannot stand in a JSON
        // string.
        EXPECT_EQ(s_of(parts[i + 1].get_string("hex")), s_of(pbx::hex_encode(text(*images[i].second), false)));
    }
    // Each image's base64 runs in lines of 72.
    const size_t image_part = m[0].body.find("Content-Type: image/png\r\n\r\n");
    ASSERT_NE(image_part, std::string::npos);
    // 27 is the length of the text searched for: 23 characters of header and two CR LF. The base64
    // starts right behind it, and 200 bytes make 268 characters, so the first line is a full one.
    const size_t first_line = image_part + 27;
    EXPECT_EQ(m[0].body.find("\r\n", first_line) - first_line, 72u);
}

// Caller names and numbers from SIP reach the HTML as text, not as markup,
// and no header value carries a line break.
TEST_F(notices, outside_text_is_escaped_and_headers_stay_one_line)
{
    page("email_missed.htm", "<title>Call from {ssi variable from}</title><p>{ssi variable from}|{ssi variable dest}</p>");
    const int32_t a = extension("40", {{"email_address", "ann@x.org"}, {"email_missed", "email"}});
    // After C++ has read the literal, the display name holds quotes escaped with backslashes, as
    // SIP writes them. In the HTML the backslashes are gone, the angle brackets are character
    // references and the quotes stay as they are.
    const int32_t call = call_object(d_, {{"from", "\"<a href=\\\"x\\\">\" <sip:+4930123@b.org>"}});
    pbx::email_missed_call(a, call);
    ASSERT_EQ(mails().size(), 1u);
    const std::string html = html_of(mails()[0]);
    EXPECT_EQ(html.find("<a href"), std::string::npos) << html;
    EXPECT_NE(html.find("&#60;a href=\"x\"&#62;"), std::string::npos) << html;

    page("email_missed.htm", "<title>Line\r\nBcc: evil@x.org</title>body");
    clear_mails();
    pbx::email_missed_call(a, call);
    ASSERT_EQ(mails().size(), 1u);
    // The CR LF is taken out and the rest is kept, so "Bcc:" becomes part of the subject's text
    // and not a header of its own.
    EXPECT_EQ(mails()[0].header("Subject"), "LineBcc: evil@x.org");
    const std::vector<queued_mail> m = mails();
    for (const auto& [name, value] : m[0].headers)
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
}

// The status mail by mode and force flag: "false" with force mails without
// SMS, "sms" mails and sends SMS, "false" without force sends nothing.
TEST_F(notices, extension_status_mail_and_sms_by_mode)
{
    const int32_t a = extension("40", {{"email_address", "ann@x.org"}});
    cell(a, "+15551234");
    struct status_case {
        const char* mode;
        bool force;
        size_t mails;
        size_t sms;
    };
    // "sms" differs from the other notices, where it means no mail: here it gives a mail and an
    // SMS. The force flag brings back only the mail of "false", not the SMS.
    const status_case cases[] = {
        {"false", true, 1, 0}, {"false", false, 0, 0}, {"sms", false, 1, 1}, {"email", false, 1, 0}, {"", false, 1, 1},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\" force " + (c.force ? "on" : "off"));
        clear_mails();
        sms_sent().clear();
        // One extension serves all cases because the mode is written anew in each pass.
        field(a, "email_status", c.mode);
        pbx::email_extension_status(a, c.force);
        EXPECT_EQ(mails().size(), c.mails);
        EXPECT_EQ(sms_sent().size(), c.sms);
    }
}

// The registration table of the mail and the JSON report, posted to
// python3's http.server with the single Content-Type header; the report is
// byte for byte the fixed format and python's json reads both "user"
// members.
TEST_F(notices, extension_status_report_and_registration_table)
{
    const int32_t a = extension("40", {{"email_address", "ann@x.org"}, {"email_status", "email"}, {"dnd", "true"},
                                       {"cfa", "sip:41@a.example.com"}, {"call_redial", "*66"}});
    pbx::feature_neighbours.acd_agent_logged_in_any = [](int32_t) { return true; };
    // The line feed divides the page: the three values stand before it and the table after it, and
    // the test cuts the HTML at that point.
    page("email_extstatus.htm", "<title>S</title>{ssi variable login}|{ssi variable registrations}|"
                                "{ssi variable messages}\n{ssi variable regtable}");
    // Read once, so that all expiry times are set from the same moment.
    const int64_t now = pbx::ticks_now();
    const auto reg = [&](const std::string& contact, const std::string& adr, const std::string& agent,
                         const std::string& date, const std::string& event = "") {
        // "date" holds the expiry in ticks as hex digits; an empty one means that no expiry is
        // known, which the table shows as 0. A row with an event is a subscription and not a
        // registration.
        return add(pbx::tables::registrations, {{"tuser", num(a)}, {"contact", contact}, {"adr", adr},
                                                {"user_agent", agent}, {"date", date}, {"event", event}});
    };
    reg("sip:40@10.0.0.1", "10.0.0.1:5060", "Desk <1>", s_of(pbx::hex_of_8_bytes(uint64_t(now + pbx::ticks_from_seconds(3000)))));
    reg("sip:40@10.0.0.2", "10.0.0.2:5060", "Soft & co", "");
    // Ten seconds past its expiry, so this row is in neither the count, the table nor the report.
    // The next row, a dialog subscription, is left out too, and the count is 2.
    reg("sip:40@10.0.0.3", "10.0.0.3:5060", "Gone", s_of(pbx::hex_of_8_bytes(uint64_t(now - pbx::ticks_from_seconds(10)))));
    reg("sip:40@10.0.0.4", "10.0.0.4:5060", "Watcher", "", "dialog");

    http_status_peer receiver;
    ASSERT_GT(receiver.port, 0);
    pbx::ctrl_write_setting(300, text("http://127.0.0.1:" + std::to_string(receiver.port) + "/status"));
    pbx::email_extension_status(a, false);
    // The address can be emptied straight after the call, although the request goes out only when
    // the client loop runs further down: the report has read it by then.
    pbx::ctrl_write_setting(300, shared_string());

    ASSERT_EQ(mails().size(), 1u);
    const std::string html = html_of(mails()[0]);
    const std::string rows = html.substr(html.find('\n') + 1);
    EXPECT_EQ(html.substr(0, html.find('\n')), "<title>S</title>true|2|0/0");
    const std::string first = "<tr><td>10.0.0.1:5060</td><td>Desk &#60;1&#62;</td><td>";
    ASSERT_EQ(rows.rfind(first, 0), 0u) << rows;
    // stoi stops at the "<" after the number. The remaining time is counted from a later moment
    // than "now", so up to ten seconds fewer than 3000 are accepted.
    const int seconds = std::stoi(rows.substr(first.size()));
    EXPECT_GE(seconds, 2990);
    EXPECT_LE(seconds, 3000);
    EXPECT_NE(rows.find("</td></tr>\r\n<tr><td>10.0.0.2:5060</td><td>Soft &#38; co</td><td>0</td></tr>"),
              std::string::npos) << rows;
    EXPECT_EQ(rows.find("Gone"), std::string::npos);
    EXPECT_EQ(rows.find("Watcher"), std::string::npos);

    EXPECT_TRUE(net_test::run_until_web_clients_idle(20000));
    // "user" occurs twice on purpose: first the extension's name, then the account number. The
    // agents are escaped as in the mail. The timeouts and the language are asked from the same
    // functions the program offers, so their defaults are not repeated here.
    const std::string expected =
        "{\r\n\"action\": \"extension-status\",\r\n\"user\": \"40\",\r\n\"domain\": \"a.example.com\",\r\n"
        "\"dnd\": \"true\",\r\n\"cfr\": \"\",\r\n\"cfa\": \"sip:41@a.example.com\",\r\n\"cfd\": \"\",\r\n"
        "\"cfb\": \"\",\r\n\"cfn\": \"\",\r\n\"mb_timeout\": \"" +
        (pbx::has_mailbox(a) ? std::to_string(pbx::mailbox_timeout(a)) : std::string()) +
        "\",\r\n\"cfn_timeout\": \"" + std::to_string(pbx::cfn_timeout_of(a)) +
        "\",\r\n\"call_redial\": \"*66\",\r\n\"call_return\": \"\",\r\n\"registrations\": \"2\",\r\n"
        "\"messages\": \"0/0\",\r\n\"user\": \"" + num(a) + "\",\r\n\"lang\": \"" +
        s_of(pbx::get_account_web_language(a)) + "\",\r\n\"regtable\": [ "
        "{ \"contact\": \"sip:40@10.0.0.1\", \"address\": \"10.0.0.1:5060\", \"ua\": \"Desk &#60;1&#62;\" },\r\n"
        "{ \"contact\": \"sip:40@10.0.0.2\", \"address\": \"10.0.0.2:5060\", \"ua\": \"Soft &#38; co\" } ]\r\n}\r\n";
    // The peer prints CR and LF as escapes to keep the request on one line, so the expected body
    // is rewritten the same way before the comparison.
    std::string escaped;
    for (char c : expected)
        escaped += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    EXPECT_EQ(receiver.peer.line(), "POST|/status|application/json|" + escaped);

    // Python's usual dictionary would keep only the last "user". With the pairs as a list both
    // come through in order, which also proves that the report parses as JSON.
    const peer::result users = peer::run(
        "timeout 60 python3 -c 'import json,sys; "
        "print(json.dumps([v for k, v in json.loads(sys.stdin.read(), object_pairs_hook=list) if k == \"user\"]))'",
        expected);
    EXPECT_EQ(users.out, "[\"40\", \"" + num(a) + "\"]\n");
}

} // namespace notices_test_cpp

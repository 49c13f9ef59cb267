// Administrator notices and plain mails: the event-type switches, the
// hourly limit per type on an injected counter, the recipients (notice
// list, SMS numbers and gateways, administrators by domain), the single-
// and two-part mails and the emergency-notification mail. Mails are read
// back from the queue table "emails".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/json_value.h"
#include "core/mime.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/time_ms.h"
#include "mail/neighbours.h"
#include "mail/reports/admin_notice.h"
#include "mail_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace admin_notice_test_cpp {

using namespace pbx;
using namespace mail_test;

namespace {

// Time for the hourly limit, in ticks of counter_frequency per second. It stands still until a
// test moves it, and it is a global because the clock seam takes a plain function pointer, which
// cannot carry state.
int64_t fake_ticks = 0;
int64_t fake_clock() { return fake_ticks; }

struct sms {
    int32_t domain;
    std::string numbers;
    std::string text;
    bool operator==(const sms&) const = default;
};
// Filled by record_sms, a plain function with no access to the fixture, hence the global. SetUp
// empties it; a test that sends in several steps clears it in between, or older entries would
// break the comparison of the whole list.
std::vector<sms> sent_sms;

void record_sms(int32_t domain, const shared_string& numbers, const shared_string& text)
{
    sent_sms.push_back({domain, str(numbers), str(text)});
}

// One row of the queue table in decoded form. A header the mail lacks leaves its field empty, and
// several recipients in one row show up as a comma-separated list, so one mail to two people
// differs from two mails.
struct queued_mail {
    std::string to;
    std::string subject;
    std::string content_type;
    std::string body;
};

// Holds ctrl_run_mutex from SetUp to TearDown, so the test bodies call the mail functions with it
// already locked. The clock and the SMS sending are replaced, while mails really go into the queue
// table.
class admin_notice : public mail_fixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up before any setting is written and torn down last, after the
        // counters are emptied and the mutex is released.
        mail_fixture::SetUp();
        ctrl_run_mutex.lock("notice test", 1);
        // The counters are global and outlive a test; counts left by an earlier one would use up
        // part of this test's hourly limit.
        admin_mail_counters.clear();
        sent_sms.clear();
        fake_ticks = 1000 * counter_frequency;
        set(setting_email_smtp, "127.0.0.1:1");
        set(setting_email_from, "PBX <pbx@x.test>");
        set(notice_setting::sys_name, "Tel");
        set(notice_setting::email_list_performance, "ops@x.test");
    }

    void TearDown() override
    {
        admin_mail_counters.clear();
        ctrl_run_mutex.unlock("notice test", 1);
        mail_fixture::TearDown();
    }

    // The queued mails in queue order; the queue is emptied.
    std::vector<queued_mail> take_mails()
    {
        std::vector<queued_mail> out;
        for (int32_t id : rows()) {
            queued_mail m;
            // The recipients are stored as a JSON array of strings.
            const json_value to(tables::emails.get(id, "to"));
            for (const json_value& a : to.array)
                m.to += (m.to.empty() ? "" : ",") + str(a.string);
            // The headers are a JSON array of [name, value] pairs. Names are compared with exact
            // case, and a repeated header overwrites the earlier value.
            const json_value headers(tables::emails.get(id, "header"));
            for (const json_value& pair : headers.array) {
                // Guards the two index accesses below against an entry that is not a pair.
                if (pair.array.size() != 2)
                    continue;
                const std::string name = str(pair.array[0].string);
                if (name == "Subject")
                    m.subject = str(pair.array[1].string);
                if (name == "Content-Type")
                    m.content_type = str(pair.array[1].string);
            }
            m.body = column(id, "body");
            out.push_back(m);
        }
        // Emptying the queue lets the next call return just the mails queued since this one, so a
        // test can check step by step.
        tables::emails.remove_rows(tables::emails.row_ids);
        return out;
    }

    // Empties the queue like take_mails, so subject or body can no longer be read afterwards.
    std::vector<std::string> take_recipients()
    {
        std::vector<std::string> out;
        for (const queued_mail& m : take_mails())
            out.push_back(m.to);
        return out;
    }

    // The empty last argument means no attachment, which gives a single-part mail.
    static void notice(int domain, int type, const std::string& body = "body")
    {
        notify_admin(domain, type, "Subject", ss(body), shared_string());
    }

    // An empty domain makes an administrator of the whole system. The phone field may hold several
    // entries separated by blanks, numbers as well as mail addresses.
    static int32_t add_admin(const std::string& domain, const std::string& email, const std::string& phone = "")
    {
        const int32_t id = tables::admins.create(false);
        tables::admins.set(id, "domain", ss(domain), false, false);
        tables::admins.set(id, "email", ss(email), false, false);
        tables::admins.set(id, "phone", ss(phone), false, false);
        return id;
    }

    // As members, both overrides are in place before SetUp runs and last until after TearDown.
    test_support::seam_override<int64_t (*)()> clock_{admin_notice_clock, fake_clock};
    test_support::seam_override<void (*)(int32_t, const shared_string&, const shared_string&)> sms_{
        mail_neighbours.sms_notify_numbers, record_sms};
};

} // namespace

TEST_F(admin_notice, switch_off_only_by_exactly_false)
{
    using namespace notice_setting;
    set(email_restart_system, "false");
    notice(-1, email_restart_system);
    EXPECT_TRUE(rows().empty());
    // A notice that is switched off is dropped before it is counted, so it does not use up the
    // hourly limit.
    EXPECT_TRUE(admin_mail_counters.empty());

    set(email_restart_system, "False");
    notice(-1, email_restart_system);
    EXPECT_EQ(take_recipients(), std::vector<std::string>{"<ops@x.test>"});
    // The count is 1, not 2: just the notice sent under "False" was counted. The key is the name
    // of the setting that also serves as the event type.
    EXPECT_EQ(admin_mail_counters.at(shared_string("email_restart_system")).count, 1);
}

TEST_F(admin_notice, at_most_the_limit_per_type_and_hour)
{
    using namespace notice_setting;
    test_support::log_capture log(log_category_email, 8);
    set(email_rate_limit, "2");
    // With a limit of 2 the first two notices pass; the third is dropped and writes the one log
    // line expected below.
    for (int i = 0; i < 3; ++i)
        notice(0, email_trunk_change);
    EXPECT_EQ(take_mails().size(), 2u);
    EXPECT_EQ(log.count("8 Already sent 2 emails within one hour for type email_trunk_change"), 1) << log.all();
    // Another type has its own counter.
    notice(0, email_regstatus);
    EXPECT_EQ(take_mails().size(), 1u);
    // Suppressed notices count too.
    EXPECT_EQ(admin_mail_counters.at(shared_string("email_trunk_change")).count, 3);

    // Leading blanks of the limit are skipped; no digits is a limit of 0.
    struct limit_case {
        const char* limit;
        size_t sent;
    } limits[] = {{"  1", 1}, {"x", 0}, {"0", 0}, {"-3", 0}};
    // Each round sends two notices on fresh counters. With "  1" the first passes and the second
    // is dropped; with the other three values both are dropped.
    for (const limit_case& k : limits) {
        admin_mail_counters.clear();
        set(email_rate_limit, k.limit);
        notice(0, email_cpu_limit);
        notice(0, email_cpu_limit);
        EXPECT_EQ(take_mails().size(), k.sent) << "limit '" << k.limit << "'";
    }
}

TEST_F(admin_notice, the_window_restarts_after_3600_seconds)
{
    using namespace notice_setting;
    set(email_rate_limit, "1");
    const int64_t start = fake_ticks;
    const int64_t f = counter_frequency;
    struct window_case {
        int64_t at; // ticks after the first notice
        bool sent;
    } cases[] = {
        {0, true},
        {3600 * f, false},
        // Rounded to whole seconds: just under 3600.5 s is 3600 s.
        {3600 * f + f / 2 - 1, false},
        {3601 * f, true},
        // The window now starts at 3601 s.
        {7201 * f, false},
        {7202 * f, true},
    };
    // The order of the cases matters: the counters are not cleared, so each case builds on the
    // window left by the one before. With a limit of 1, the notice at 3601 s passes and restarts
    // the window; at 7201 s just 3600 s have elapsed, which is still inside, and at 7202 s it is
    // 3601 s. The dropped notices at 3600 s do not push the window forward, or the one at 3601 s
    // would be dropped too.
    for (const window_case& k : cases) {
        fake_ticks = start + k.at;
        notice(0, email_trunk_change);
        EXPECT_EQ(take_mails().size(), k.sent ? 1u : 0u) << "at " << k.at / f << " s";
    }
}

TEST_F(admin_notice, sms_numbers_and_gateways)
{
    using namespace notice_setting;
    set(notice_setting::email_list_performance, "");
    set(sms_admin, " 5551234   gateway@sms.test ");
    // The subject's 16th byte is inside "ö", the body's 140th inside "é":
    // both are cut before the character.
    const std::string body = std::string(139, 'x') + "\xc3\xa9" + " tail";
    // "Trunk state: " takes 13 bytes, "ä" bytes 14 and 15, so a cut at 16 bytes would split "ö"
    // and the subject ends after 15.
    notify_admin(0, email_trunk_change, ss("Trunk state: \xc3\xa4\xc3\xb6\xc3\xbc"), ss(body), shared_string());
    // The SMS gets the system name in front and the uncut body; the 140-byte cut applies to the
    // gateway mail alone. The extra blanks around and between the entries produce no empty
    // numbers.
    EXPECT_EQ(sent_sms, (std::vector<sms>{{0, "5551234", "Tel: " + body}}));
    const std::vector<queued_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, "<gateway@sms.test>");
    // A gateway mail carries the bare subject, without the "Tel: " that ordinary mails get, and
    // its body has no line break added at the end.
    EXPECT_EQ(mails[0].subject, "Trunk state: \xc3\xa4");
    EXPECT_EQ(mails[0].content_type, "text/plain");
    EXPECT_EQ(mails[0].body, std::string(139, 'x'));

    // Without sys_name the SMS text is the body alone.
    sent_sms.clear();
    set(sys_name, "");
    set(sms_admin, "5551234");
    notice(0, email_trunk_change, "short");
    EXPECT_EQ(sent_sms, (std::vector<sms>{{0, "5551234", "short"}}));
}

TEST_F(admin_notice, administrators_by_domain)
{
    set(notice_setting::email_list_performance, "");
    const int32_t d7 = make_domain({{"name", "seven.test"}, {"display", "Seven"}});
    const int32_t d8 = make_domain({{"name", "eight.test"}});
    add_admin("", "sys@x.test");
    // Three kinds of phone entry: a plain number, an entry with "@" after its first character,
    // which is mailed to as it stands even with a doubled "@", and one that begins with "@", which
    // gets no mail.
    add_admin(std::to_string(d7), "a7@x.test", "7001 sms7@@gw.test @notmail");
    add_admin(std::to_string(d8), "a8@x.test");

    // The expected order is that of the administrators' creation, with the email of each before
    // the addresses from the phone field. Domain -1 reaches the administrators of all domains, 0
    // just those without a domain.
    struct domain_case {
        int domain;
        std::vector<std::string> to;
    } cases[] = {
        {d7, {"<sys@x.test>", "<a7@x.test>", "<sms7@@gw.test>"}},
        {-1, {"<sys@x.test>", "<a7@x.test>", "<sms7@@gw.test>", "<a8@x.test>"}},
        {0, {"<sys@x.test>"}},
    };
    for (const domain_case& k : cases) {
        // All rounds use the same event type, so without this the earlier rounds would count
        // against the limit.
        admin_mail_counters.clear();
        sent_sms.clear();
        notice(k.domain, notice_setting::email_trunk_change);
        std::vector<std::string> got = take_recipients();
        EXPECT_EQ(got, k.to) << "domain " << k.domain;
    }
}

TEST_F(admin_notice, an_administrator_phone_entry_that_is_an_address_gets_the_full_mail)
{
    set(notice_setting::email_list_performance, "");
    const int32_t d7 = make_domain({{"name", "seven.test"}, {"display", "Seven"}});
    // The empty email adds no recipient; the single mail expected below goes to the phone entry.
    add_admin(std::to_string(d7), "", "7001 pager@gw.test");
    const std::string body = std::string(200, 'y');
    // The subject has 26 characters and the body 200, both beyond the 16 and 140 bytes of a
    // gateway mail from sms_admin, so a cut would show.
    notify_admin(d7, notice_setting::email_trunk_change, ss("A rather long subject line"), ss(body),
                 shared_string());
    // For an administrator of a domain the SMS starts with the domain's display name, while the
    // mail subject below keeps the system name.
    EXPECT_EQ(sent_sms, (std::vector<sms>{{d7, "7001", "Seven: " + body}}));
    const std::vector<queued_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, "<pager@gw.test>");
    EXPECT_EQ(mails[0].subject, "Tel: A rather long subject line");
    EXPECT_EQ(mails[0].body, body + "\r\n");
}

TEST_F(admin_notice, plain_text_mail)
{
    // The text has 100 characters, so it needs at least two lines of at most 72.
    const std::string words =
        "The trunk went down at noon and came back after a while; every call in between was routed elsewhere.";
    // The list is split at semicolons and each address gets its own mail. The empty entry and the
    // one without "@" are skipped, and the blank between name and address is dropped.
    send_mail(ss("A <a@x.test>;; b@y.test ;not an address"), ss("Restart"), ss(words), shared_string());
    const std::vector<queued_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].to, "A<a@x.test>");
    EXPECT_EQ(mails[1].to, "<b@y.test>");
    for (const queued_mail& m : mails) {
        EXPECT_EQ(m.subject, "Tel: Restart");
        EXPECT_EQ(m.content_type, "text/plain");
        std::string joined;
        size_t lines = 0;
        for (const shared_string& line : split(ss(m.body), '\n')) {
            const std::string l = str(line.trim_cr());
            EXPECT_LE(l.size(), 72u) << l;
            if (!l.empty()) {
                // Joining the lines with one blank must give back the original text: wrapping may
                // replace blanks by line breaks but must not split a word or lose one.
                joined += (joined.empty() ? "" : " ") + l;
                ++lines;
            }
        }
        EXPECT_GE(lines, 2u);
        EXPECT_EQ(joined, words);
    }
}

TEST_F(admin_notice, two_part_mail)
{
    // The run of 100 letters is longer than a text line, so wrapping this body would change it.
    const std::string body = std::string(100, 'b') + " not wrapped";
    const std::string attachment = "line 1\r\nline 2 \xc3\xa4";
    send_mail(ss("ops@x.test"), ss("Report"), ss(body), ss(attachment));
    const std::vector<queued_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 1u);
    const queued_mail& m = mails[0];
    EXPECT_EQ(m.subject, "Tel: Report");
    const std::string prefix = "multipart/mixed;boundary=\"";
    // rfind with position 0 tests for a prefix. It is an ASSERT because the boundary is cut out by
    // the length of that prefix.
    ASSERT_EQ(m.content_type.rfind(prefix, 0), 0u) << m.content_type;
    // The last -1 drops the closing quote.
    const std::string boundary = m.content_type.substr(prefix.size(), m.content_type.size() - prefix.size() - 1);
    ASSERT_EQ(boundary.size(), 28u);
    EXPECT_EQ(boundary.substr(0, 2), "b-");
    // The search starts at 2 because the hyphen of "b-" is not in the permitted set.
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 2), std::string::npos);
    EXPECT_EQ(m.body.rfind("This is a multi-part message in MIME format.\r\n\r\n--" + boundary + "\r\n", 0), 0u);
    EXPECT_NE(m.body.find("--" + boundary + "--\r\n"), std::string::npos);

    const std::vector<shared_string> parts = mime_split_parts(ss(m.body), ss(boundary));
    ASSERT_EQ(parts.size(), 3u); // preamble and two parts
    const std::string expected[] = {body, attachment};
    for (int i = 0; i < 2; ++i) {
        const std::string part = str(parts[size_t(i) + 1]);
        const std::string head = "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n";
        // Must hold before the substr below, which throws when the part is shorter than the header
        // block.
        ASSERT_EQ(part.rfind(head, 0), 0u) << part;
        const std::string encoded = part.substr(head.size());
        for (const shared_string& line : split(ss(encoded), '\n'))
            EXPECT_LE(line.trim_cr().length(), 72) << str(line);
        // Both texts come back byte for byte: base64 keeps the CRLF and the UTF-8, and unlike in a
        // plain mail no line break is appended.
        EXPECT_EQ(str(base64_decode(ss(encoded))), expected[i]);
    }
}

TEST_F(admin_notice, no_sender_no_mail)
{
    test_support::log_capture log(log_category_email, 8);
    set(setting_email_from, "");
    set(notice_setting::sms_admin, "5551234");
    send_mail(ss("ops@x.test"), ss("S"), ss("B"), shared_string());
    EXPECT_TRUE(log.has("8 No from address for sending text email")) << log.all();
    // Without this the message of the first mail would satisfy the check for the two-part mail
    // too.
    log.clear();
    send_mail(ss("ops@x.test"), ss("S"), ss("B"), ss("A"));
    EXPECT_TRUE(log.has("8 No from address for sending text email")) << log.all();
    notice(0, notice_setting::email_trunk_change);
    EXPECT_TRUE(rows().empty());
    // The SMS numbers are not affected.
    EXPECT_EQ(sent_sms.size(), 1u);
}

TEST_F(admin_notice, domain_notification_mails_the_emergency_list)
{
    test_support::log_capture log(log_category_email, 6);
    // Blanks, tabs and line ends around an entry are trimmed, and "bad" is skipped because it has
    // no "@".
    const int32_t d = make_domain({{"name", "d.test"}, {"e911_emails", " Ops <ops@d.test> ;bad; \tsec@d.test\r\n"}});
    send_domain_notification(d, ss("Emergency call"), ss("41 called 911"));
    const std::vector<queued_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].to, "Ops<ops@d.test>");
    EXPECT_EQ(mails[1].to, "<sec@d.test>");
    EXPECT_EQ(mails[0].subject, "Tel: Emergency call");
    EXPECT_EQ(mails[0].body, "41 called 911\r\n");
    EXPECT_TRUE(log.has("6 Sending domain notification email to Ops<ops@d.test>")) << log.all();
    EXPECT_TRUE(log.has("6 Sending domain notification email to <sec@d.test>")) << log.all();

    // No such domain, or no list: nothing.
    send_domain_notification(d + 100, ss("S"), ss("B"));
    const int32_t empty = make_domain({{"name", "e.test"}});
    send_domain_notification(empty, ss("S"), ss("B"));
    EXPECT_TRUE(rows().empty());
}

// The two-part notice delivered to a real relay: python's e-mail parser
// finds two text/plain parts whose decoded payloads are the texts, and the
// subject with the system name.
TEST_F(admin_notice, python_email_reads_the_two_part_notice)
{
    relay r("--count 1 --idle 30");
    ASSERT_GT(r.port(), 0) << r.output();
    set(setting_email_smtp, r.server());
    set(notice_setting::sys_name, "Tel \xc3\x84");
    set(notice_setting::email_list_performance, "Ops <ops@x.test>");
    const std::string body = "The IP address 192.0.2.1 has been blacklisted for 60 minutes.";
    const std::string attachment = "REGISTER sip:x.test SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1\r\n\xc3\xa4\r\n";
    notify_admin(0, notice_setting::email_blacklist_ip, ss("Address blacklisted"), ss(body), ss(attachment));
    // Waits for both conditions, since the relay can have the message before the sender has
    // removed the row from the queue.
    ASSERT_TRUE(serve_until([&] { return r.messages().size() == 1 && rows().empty(); })) << r.output();
    const json_value msg = r.messages()[0];
    const json_value& parsed = msg.get_object("parsed");
    EXPECT_EQ(str(parsed.get_object("headers").get_string("subject")), "Tel \xc3\x84: Address blacklisted");
    // The envelope address is the bare one; the display name "Ops" is not part of it.
    EXPECT_EQ(str(parsed.get_string("to_addr")), "ops@x.test");
    const std::vector<json_value>& parts = parsed.object.at(shared_string("parts")).array;
    ASSERT_EQ(parts.size(), 2u) << r.output();
    const std::string expected[] = {body, attachment};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(str(parts[i].get_string("type")), "text/plain");
        // The relay passes each payload on in base64, so this decoding undoes the relay's step and
        // not the transfer encoding of the mail.
        EXPECT_EQ(str(base64_decode(parts[i].get_string("data"))), expected[i]);
    }
    EXPECT_TRUE(parsed.object.at(shared_string("defects")).array.empty()) << r.output();
}

TEST(utf8_prefix, cuts_before_an_incomplete_character)
{
    // The limit counts bytes. "a" plus the two-byte "ä" cut at 2 would keep half of "ä", so just
    // "a" remains; at 3 the whole text fits. A character longer than the limit, such as the
    // three-byte euro sign at 2, leaves an empty string.
    struct case_ {
        const char* text;
        int limit;
        const char* expected;
    } cases[] = {
        {"abc", 5, "abc"},       {"abc", 3, "abc"},           {"abcd", 3, "abc"},
        {"a\xc3\xa4", 2, "a"},   {"a\xc3\xa4", 3, "a\xc3\xa4"}, {"\xe2\x82\xac!", 2, ""},
        {"\xf0\x9f\x98\x80", 3, ""}, {"x", 0, ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(utf8_prefix(ss(k.text), k.limit)), k.expected) << k.text << " " << k.limit;
}

} // namespace admin_notice_test_cpp

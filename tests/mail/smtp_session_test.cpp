// The SMTP client against a real relay on loopback (python3-aiosmtpd).
#include "mail/smtp/smtp_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/logging.h"
#include "core/mime.h"
#include "mail/smtp/send_email.h"
#include "net/test_certificates.h"
#include "mail_fixture.h"
#include "smtp_relay.h"
#include "support/log_capture.h"

namespace smtp_session_test_cpp {

using namespace pbx;
using namespace mail_test;

namespace {

// Runs whole SMTP sessions between the client and a relay process on loopback and compares both
// ends: what the relay reports as commands, logins and messages, and what the client leaves in its
// log, its queue rows and its sent counter. A test starts a relay, points the server setting at
// the port it reported, queues mail with send_email and then pumps the client's loop with
// serve_until until a condition holds. Settings, clients, rows and counters are global state, so a
// second session in the same test starts with reset_clients. Time-outs and retries are reached by
// moving the timer queue's clock, not by waiting.
class smtp_session : public mail_fixture {
protected:
    // The base set-up goes first so that these two values stand whatever it stored. Tests that
    // need STARTTLS or unchecked certificates override them.
    void SetUp() override
    {
        mail_fixture::SetUp();
        set(setting_smtp_starttls, "false");
        set(setting_email_certs, "true");
    }

    // Queues one mail for the relay and serves until the relay took it and
    // the client finished.
    static bool deliver(const relay& r, const std::string& body, const mail_header_list& headers,
                        const std::string& from = "Alice <a@x.test>", const std::string& to = "b@y.test")
    {
        set(setting_email_smtp, r.server());
        // Counted before queueing, so that a second delivery to the same relay waits for a new
        // message instead of being satisfied by the first one.
        const size_t before = r.messages().size();
        if (!send_email(0, ss(from), ss(to), ss(body), headers))
            return false;
        // Two conditions, because the relay can report the message before the client has handled
        // the reply and dropped its row. A row left over from an earlier mail would keep this
        // waiting until the guard gives false.
        return serve_until([&] { return r.messages().size() > before && rows().empty(); });
    }

    // Every stored log line (text and extra) of every category.
    static std::string whole_log()
    {
        std::string out;
        // The lock is held for the whole walk, since logging from elsewhere may change the list
        // meanwhile. The 0x1f between text and extra keeps a search from matching across the two.
        log_lock.lock("whole_log", 1);
        for (const log_message& m : global_log.messages)
            out += str(m.text) + "\x1f" + str(m.extra) + "\n";
        log_lock.unlock("whole_log", 2);
        return out;
    }
};

// Table test: each row starts its own relay with other abilities and pins the exact dialogue, the
// login used and the absence of credentials from the log.
TEST_F(smtp_session, sessions_deliver_with_the_expected_dialogue)
{
    const std::string ip_certs = net_test::ip_tls_material();
    const std::string rogue = net_test::tls_material();
    ASSERT_FALSE(ip_certs.empty());
    ASSERT_FALSE(rogue.empty());
    // Lives until the end of the test, because the rows with certificate checks on need this CA to
    // be trusted. The rogue pair stays outside that trust.
    net_test::trusted_test_ca trust(ip_certs, "Address-Test-CA");
    // Certificate and key, separated by a blank: they become two arguments on the relay's command
    // line.
    const std::string ip_pair = ip_certs + "/ip.pem " + ip_certs + "/ip.key";
    const std::string rogue_pair = rogue + "/rogue.pem " + rogue + "/rogue.key";
    // The caller's Cc comes before the To that send_email appends.
    const std::string envelope = "MAIL FROM:<a@x.test>|RCPT TO:<c@z.test>|RCPT TO:<b@y.test>|DATA|QUIT";
    struct case_ {
        const char* what;
        std::string args;
        const char* starttls; // smtp_starttls
        const char* certs;    // email_certs
        const char* user;
        std::string commands; // joined by "|"
        const char* login;    // what the relay's authenticator saw
    };
    // After STARTTLS a second EHLO is expected, because what the server offered before encryption
    // no longer counts. After HELO no extensions are known, so that row expects neither STARTTLS
    // nor a login although both are configured.
    const case_ cases[] = {
        {"plain", "", "false", "true", "", "EHLO localhost|" + envelope, ""},
        {"PLAIN listed after LOGIN wins", "--auth", "false", "true", "mailer", "EHLO localhost|" + envelope,
         "PLAIN mailer s3cret"},
        {"LOGIN answers both challenges", "--auth --login-only", "false", "true", "mailer",
         "EHLO localhost|" + envelope, "LOGIN mailer s3cret"},
        {"no AUTH without a user", "--auth", "false", "true", "", "EHLO localhost|" + envelope, ""},
        {"5xx to EHLO falls back to HELO", "--auth --ehlo-fail --starttls " + ip_pair, "true", "true", "mailer",
         "EHLO localhost|HELO localhost|" + envelope, ""},
        {"STARTTLS offered but switched off", "--starttls " + ip_pair, "false", "true", "",
         "EHLO localhost|" + envelope, ""},
        {"STARTTLS with the CA trusted", "--auth --starttls " + ip_pair, "true", "true", "mailer",
         "EHLO localhost|STARTTLS|EHLO localhost [tls]|MAIL FROM:<a@x.test> [tls]|RCPT TO:<c@z.test> [tls]|"
         "RCPT TO:<b@y.test> [tls]|DATA [tls]|QUIT [tls]",
         "PLAIN mailer s3cret"},
        {"STARTTLS, self-signed, checks off", "--starttls " + rogue_pair, "true", "false", "",
         "EHLO localhost|STARTTLS|EHLO localhost [tls]|MAIL FROM:<a@x.test> [tls]|RCPT TO:<c@z.test> [tls]|"
         "RCPT TO:<b@y.test> [tls]|DATA [tls]|QUIT [tls]",
         ""},
        {"implicit TLS", "--auth --implicit " + ip_pair, "tls", "true", "mailer",
         "EHLO localhost [tls]|MAIL FROM:<a@x.test> [tls]|RCPT TO:<c@z.test> [tls]|RCPT TO:<b@y.test> [tls]|"
         "DATA [tls]|QUIT [tls]",
         "PLAIN mailer s3cret"},
    };
    test_support::log_capture log(log_category_email, 9);
    log.also(log_category_tls, 9);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row expects email_sent to be exactly 1, so nothing of the previous session may
        // carry over into this one.
        reset_clients();
        log.clear();
        set(setting_smtp_starttls, c.starttls);
        set(setting_email_certs, c.certs);
        set(setting_email_user, c.user);
        set(setting_email_pass, "s3cret");
        relay r(c.args);
        // The port is still 0 if the relay did not report one within 1000 tries of 10 ms, about
        // ten seconds. Its output then tells why.
        ASSERT_NE(r.port(), 0) << r.output();
        ASSERT_TRUE(deliver(r, "Hello\r\n", {{"Cc", "Carol <c@z.test>"}, {"Subject", "test"}})) << r.output();
        // deliver() returns once the mail is done, which can be before the relay has seen QUIT.
        // Without this second wait the dialogue compared below could lack its last command. The
        // prefix match also accepts "QUIT [tls]".
        ASSERT_TRUE(serve_until([&] {
            const auto cmds = r.commands();
            return !cmds.empty() && cmds.back().rfind("QUIT", 0) == 0;
        })) << r.output();
        std::string joined;
        for (const std::string& cmd : r.commands())
            joined += (joined.empty() ? "" : "|") + cmd;
        EXPECT_EQ(joined, c.commands);
        std::string logins;
        // Joined without a separator: a repeated login would give "PLAIN mailer s3cretPLAIN mailer
        // s3cret" and fail, so this also checks that there was just one.
        for (const std::string& l : r.logins())
            logins += l;
        EXPECT_EQ(logins, c.login);
        ASSERT_EQ(r.messages().size(), 1u);
        // A copy, because messages() returns a temporary vector and a reference to its element
        // would dangle after this statement.
        const json_value msg = r.messages()[0];
        EXPECT_EQ(str(msg.get_string("from")), "a@x.test");
        EXPECT_EQ(email_sent, 1);
        EXPECT_TRUE(rows().empty());
        EXPECT_TRUE(log.has("7 Sent email to <b@y.test>")) << log.all();
        // The credentials never reach a log line, not even in Base64.
        const std::string all = whole_log();
        // The PLAIN token begins with a NUL, so its length is given: 1 + 6 + 1 + 6 = 14 bytes.
        // Without it the string would end at once. The two single words are what LOGIN sends as
        // its answers.
        for (const std::string& secret :
             {std::string("s3cret"), str(base64_encode(ss(std::string("\0mailer\0s3cret", 14)), 100)),
              str(base64_encode(ss("mailer"), 100)), str(base64_encode(ss("s3cret"), 100))})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    }
}

// The relay offers AUTH but no STARTTLS while the setting demands it. The client must then give up
// the attempt, not log in over the open connection.
TEST_F(smtp_session, credentials_stay_home_when_starttls_is_missing)
{
    test_support::log_capture log(log_category_email, 9);
    set(setting_smtp_starttls, "true");
    set(setting_email_user, "mailer");
    set(setting_email_pass, "s3cret");
    relay r("--auth --idle 5");
    ASSERT_NE(r.port(), 0) << r.output();
    set(setting_email_smtp, r.server());
    ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "body", {}));
    // Waits for the log line, since no delivery will come that could serve as the end condition.
    ASSERT_TRUE(serve_until([&] { return log.has("4 SMTP: Server did not offer STARTTLS, not sending credentials"); }))
        << log.all();
    EXPECT_TRUE(r.logins().empty());
    const std::vector<int32_t> ids = rows();
    ASSERT_EQ(ids.size(), 1u);
    // The mail stays queued and the attempt is counted at once, here without moving the clock.
    EXPECT_EQ(column(ids[0], "retry"), "1");
    EXPECT_EQ(email_sent, 0);
}

// The relay's certificate comes from a CA that is not trusted here. The same kind of pair is
// accepted in the table test above when email_certs is "false".
TEST_F(smtp_session, an_untrusted_certificate_ends_the_session_with_the_check_on)
{
    const std::string rogue = net_test::tls_material();
    ASSERT_FALSE(rogue.empty());
    test_support::log_capture log(log_category_email, 9);
    set(setting_smtp_starttls, "true");
    set(setting_email_certs, "true");
    relay r("--idle 10 --starttls " + rogue + "/rogue.pem " + rogue + "/rogue.key");
    ASSERT_NE(r.port(), 0) << r.output();
    set(setting_email_smtp, r.server());
    ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "body", {}));
    smtp_client& client = *smtp_clients.at(ss(r.server()));
    // Asks for both: tls_active shows that the session got as far as TLS, and idle that it has
    // ended.
    ASSERT_TRUE(serve_until([&] { return client.tls_active && client.state == smtp_client::idle; })) << log.all();
    std::string joined;
    for (const std::string& cmd : r.commands())
        joined += cmd + "|";
    // Nothing follows STARTTLS: no second EHLO, and so neither sender nor recipient is given to
    // the unverified server.
    EXPECT_EQ(joined, "EHLO localhost|STARTTLS|");
    EXPECT_TRUE(r.messages().empty());
    // The timer counts the failed attempt.
    advance_clock(60);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(column(rows()[0], "retry"), "1");
}

// Compares bodies byte by byte after the trip, once for raw text with awkward dots and once for a
// multipart body that the relay also parses.
TEST_F(smtp_session, bodies_arrive_as_composed_with_crlf_line_ends)
{
    relay r("--count 2");
    ASSERT_NE(r.port(), 0) << r.output();
    // A raw body: a lone dot would end DATA early without stuffing; bare
    // LF line ends become CR LF.
    const std::string raw = "line one\n.\n.x\n..two dots\r\nlast";
    ASSERT_TRUE(deliver(r, raw, {{"Subject", "raw"}})) << r.output();
    // A multipart body composed with the MIME helpers.
    const shared_string boundary = mime_make_boundary();
    shared_string composed("preamble\r\n");
    mime_add_boundary(composed, boundary);
    mime_add_part(composed, "text/plain; charset=utf-8", ".starts with a dot\n.\nplain\n", true);
    mime_add_boundary(composed, boundary);
    mime_add_header(composed, "Content-Transfer-Encoding", "base64");
    // Seven bytes with the length given, since the first is a NUL. The dots and the CR LF among
    // them would be open to change in transit, which Base64 prevents.
    const std::string binary("\0\1.\r\n.\xff", 7);
    mime_add_part(composed, "application/octet-stream", base64_encode(ss(binary), 18), false);
    mime_end_boundary(composed, boundary);
    ASSERT_TRUE(deliver(r, str(composed),
                        {{"Subject", "parts"},
                         {"Content-Type", ss("multipart/mixed; boundary=\"" + str(boundary) + "\"")}}))
        << r.output();
    const std::vector<json_value> msgs = r.messages();
    ASSERT_EQ(msgs.size(), 2u);
    // The relay keeps the line end in front of the closing dot as the
    // message's last line end.
    const std::string first = raw_data(msgs[0]);
    // The 4 skips the blank line that ends the head. "..two dots" arrives with two dots, so the
    // dot added by the client and the one removed by the relay cancel out.
    EXPECT_EQ(first.substr(first.find("\r\n\r\n") + 4), "line one\r\n.\r\n.x\r\n..two dots\r\nlast\r\n");
    const std::string second = raw_data(msgs[1]);
    // Equal to the composed text itself, so its line ends were already CR LF before sending. The
    // MIME helper converted the LF of the text part, not the SMTP client.
    EXPECT_EQ(second.substr(second.find("\r\n\r\n") + 4), str(composed) + "\r\n");
    const json_value& parts = msgs[1].get_object("parsed").get_array("parts");
    ASSERT_EQ(parts.array.size(), 2u) << r.output();
    EXPECT_EQ(str(base64_decode(parts.array[0].get_string("data"))), ".starts with a dot\r\n.\r\nplain\r\n");
    EXPECT_EQ(str(base64_decode(parts.array[1].get_string("data"))), binary);
}

TEST_F(smtp_session, the_head_carries_the_callers_headers_and_encodes_what_needs_it)
{
    relay r("--count 1");
    ASSERT_NE(r.port(), 0) << r.output();
    // "X-Short:" and 60 characters make 68, which fits a line of 72 and stays plain. "X-Note:" and
    // 80 make 87, so that value must be folded although it is pure ASCII.
    const std::string subject60(60, 's');
    const std::string subject80 = "Voicemail " + std::string(70, 'v');
    // The "=?" inside looks like the start of an encoded word and must come back as ordinary text.
    const std::string utf8_subject = "Nachricht f\xc3\xbcr J\xc3\xb6rg \xe2\x82\xac =? " + std::string(40, 'x');
    // The last three must not show up in the head: "-private" and "sms" are left out, and Bcc only
    // adds a recipient.
    const mail_header_list headers = {
        {"Subject", ss(utf8_subject)}, {"X-Note", ss(subject80)}, {"X-Short", ss(subject60)},
        {"-private", "no"},          {"sms", "no"},             {"Bcc", "Hidden <h@z.test>"},
    };
    ASSERT_TRUE(deliver(r, "body\r\n", headers, "J\xc3\xb6rg M\xc3\xbcller <jm@x.test>",
                        "Fran\xc3\xa7oise <f@y.test>"))
        << r.output();
    const json_value msg = r.messages().at(0);
    const std::string data = raw_data(msg);
    // The 2 keeps the CR LF of the last header. The loop over the lines needs it: without a line
    // end find() gives npos, and npos + 2 wraps round to 1.
    const std::string head = data.substr(0, data.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("X-Short:" + subject60 + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("private"), std::string::npos) << head;
    EXPECT_EQ(head.find("sms:"), std::string::npos) << head;
    EXPECT_EQ(head.find("Bcc"), std::string::npos) << head;
    EXPECT_EQ(head.find("Message-ID"), std::string::npos) << head;
    // Content-Length is 6 for "body" and its CR LF. The pattern is tied to the end, so these three
    // headers must come last and in this order.
    EXPECT_TRUE(std::regex_search(head, std::regex("\r\nDate:[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2} -0000\r\nMIME-Version:1.0\r\n"
                                                   "Content-Length:6\r\n$")))
        << head;
    // Every line of the head within 72 characters; folded lines begin
    // with a blank.
    size_t at = 0;
    while (at < head.size()) {
        const size_t end = head.find("\r\n", at);
        EXPECT_LE(end - at, 72u) << head.substr(at, end - at);
        at = end + 2;
    }
    EXPECT_NE(head.find("X-Note: =?UTF-8?Q?"), std::string::npos) << head;
    EXPECT_NE(head.find("?=\r\n =?UTF-8?Q?"), std::string::npos) << head;
    // The relay's mail parser reads back what the caller wrote.
    const json_value& parsed = msg.get_object("parsed");
    // White space between neighbouring encoded words is dropped in decoding, so the folded subject
    // must come back in one piece with no blanks added.
    EXPECT_EQ(str(parsed.get_object("headers").get_string("subject")), utf8_subject);
    EXPECT_EQ(str(parsed.get_object("headers").get_string("x-note")), subject80);
    EXPECT_EQ(str(parsed.get_string("from_name")), "J\xc3\xb6rg M\xc3\xbcller");
    EXPECT_EQ(str(parsed.get_string("from_addr")), "jm@x.test");
    EXPECT_EQ(str(parsed.get_string("to_name")), "Fran\xc3\xa7oise");
    EXPECT_EQ(str(parsed.get_string("to_addr")), "f@y.test");
    EXPECT_TRUE(parsed.get_array("defects").array.empty()) << r.output();
    // The blind copy is delivered all the same.
    const json_value& to = msg.get_array("to");
    ASSERT_EQ(to.array.size(), 2u);
    // The Bcc address comes first because send_email appends the To address after the caller's
    // headers.
    EXPECT_EQ(str(to.array[0].string), "h@z.test");
}

// Two relays that bend the protocol: one sends an extra blank line, the other does not close after
// QUIT. Neither may keep queued mail from going out.
TEST_F(smtp_session, odd_relays_do_not_hold_up_the_queue)
{
    test_support::log_capture log(log_category_email, 9);
    // A blank line after each reply to MAIL: the session goes on.
    {
        relay r("--blank-line");
        ASSERT_NE(r.port(), 0) << r.output();
        ASSERT_TRUE(deliver(r, "body\r\n", {})) << r.output() << log.all();
        EXPECT_EQ(email_sent, 1);
    }
    // A relay that keeps the connection open after its 221: the time-out
    // ends the session and the next queued mail goes out.
    reset_clients();
    relay r("--keep-open --count 2");
    ASSERT_NE(r.port(), 0) << r.output();
    set(setting_email_smtp, r.server());
    ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "one", {}));
    // Same server as the first mail, so both share one client and this one has to wait for the
    // session to end.
    ASSERT_TRUE(send_email(0, "a@x.test", "c@y.test", "two", {}));
    smtp_client& client = *smtp_clients.at(ss(r.server()));
    // The point where the client has sent QUIT and still waits for the connection to close. The
    // first mail is done by then and the second still has its row.
    ASSERT_TRUE(serve_until([&] {
        const auto cmds = r.commands();
        return !cmds.empty() && cmds.back() == "QUIT" && client.state == smtp_client::quit;
    })) << r.output();
    EXPECT_EQ(r.messages().size(), 1u);
    EXPECT_EQ(rows().size(), 1u);
    // Makes the time-out of the open session due at once, without a real minute of waiting.
    advance_clock(60);
    EXPECT_TRUE(log.has("3 Timeout to 127.0.0.1:" + std::to_string(r.port()))) << log.all();
    ASSERT_TRUE(serve_until([&] { return r.messages().size() == 2 && rows().empty(); })) << log.all();
    EXPECT_EQ(email_sent, 2);
}

} // namespace

} // namespace smtp_session_test_cpp

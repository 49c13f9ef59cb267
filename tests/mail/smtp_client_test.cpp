#include "mail/smtp/smtp_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "bus/dns_bus.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "mail/smtp/send_email.h"
#include "mail/wire.h"
#include "net/address.h"
#include "net/neighbours.h"
#include "net/tcp_socket.h"
#include "mail_fixture.h"
#include "smtp_relay.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/neighbours.h"

namespace smtp_client_test_cpp {

using namespace pbx;
using namespace mail_test;

namespace {

class smtp_client_queue : public mail_fixture {
protected:
    void SetUp() override
    {
        mail_fixture::SetUp();
        set(setting_smtp_starttls, "false");
    }
    void TearDown() override
    {
        drain_server_queue();
        mail_fixture::TearDown();
    }
    // Forgets the DNS questions posted toward the server half.
    static void drain_server_queue()
    {
        srv_run_mutex.lock("drain", 1);
        pbxsrv_soap();
        srv_run_mutex.unlock("drain", 2);
    }
};

TEST(smtp_client, encode_header_word_keeps_plain_headers_and_encodes_the_rest)
{
    struct case_ {
        const char* name;
        std::string value;
        std::string line;
    };
    const case_ cases[] = {
        {"Subject", std::string(60, 'a'), "Subject:" + std::string(60, 'a')},
        {"Subject", "", "Subject:"},
        {"Subject", "caf\xc3\xa9", "Subject: =?UTF-8?Q?caf=C3=A9?="},
        {"Subject", "a =?b_c", "Subject: =?UTF-8?Q?a_=3D=3Fb=5Fc?="},
        {"Subject", "tab\there", "Subject: =?UTF-8?Q?tab=09here?="},
        // Address headers: only the display name is encoded.
        {"To", "J\xc3\xb6rg <j@x.test>", "To: =?UTF-8?Q?J=C3=B6rg?= <j@x.test>"},
        {"From", "\"Doe, J\xc3\xb6rg\" <j@x.test>", "From: =?UTF-8?Q?Doe=2C_J=C3=B6rg?= <j@x.test>"},
        {"Cc", "Bob<b@x>", "Cc:Bob<b@x>"},
        // Structured headers are folded at "; ", never encoded.
        {"Content-Type", "multipart/mixed; boundary=\"b-0123456789abcdefghijklmnop\"; charset=utf-8",
         "Content-Type:multipart/mixed; boundary=\"b-0123456789abcdefghijklmnop\";\r\n charset=utf-8"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(encode_header_word(c.name, ss(c.value))), c.line) << c.value;

    // Long or non-ASCII values fold into words of lines of at most 72
    // characters, continuation lines starting with a blank, and never cut
    // a UTF-8 character in two.
    const std::vector<std::string> long_values = {std::string(80, 'x'), std::string(200, 'y'),
                                                  std::string(50, ' ') + "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
                                                  [] {
                                                      std::string s;
                                                      for (int i = 0; i < 60; ++i)
                                                          s += "\xc3\xbc";
                                                      return s;
                                                  }()};
    for (const std::string& v : long_values) {
        const std::string line = str(encode_header_word("Subject", ss(v)));
        size_t at = 0;
        bool first = true;
        while (at <= line.size()) {
            size_t end = line.find("\r\n", at);
            if (end == std::string::npos)
                end = line.size();
            const std::string piece = line.substr(at, end - at);
            EXPECT_LE(piece.size(), 72u) << piece;
            if (!first) {
                EXPECT_EQ(piece.rfind(" =?UTF-8?Q?", 0), 0u) << piece;
            }
            EXPECT_EQ(piece.substr(piece.size() - 2), "?=") << piece;
            // Each word holds whole UTF-8 characters.
            const size_t open = piece.find("=?UTF-8?Q?");
            std::string decoded;
            for (size_t i = open + 10; i + 2 < piece.size(); ++i) {
                if (piece[i] == '=') {
                    decoded += char(std::stoi(piece.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    decoded += piece[i] == '_' ? ' ' : piece[i];
                }
            }
            EXPECT_TRUE(is_utf8(ss(decoded))) << piece;
            first = false;
            at = end + 2;
        }
    }
}

TEST(smtp_client, envelope_addresses_data_body_and_printable_text)
{
    struct address_case {
        const char* text;
        const char* bracketed;
    };
    const address_case addresses[] = {
        {"Bob<b@x>", "<b@x>"},      {"<b@x>", "<b@x>"},         {"b@x", "<b@x>"},
        {"\"A <z>\" <a@x>", "<a@x>"}, {"", ""},
        // A display name with brackets and a line end of its own.
        {"a>b\r\n.<c@x>", "<c@x>"}, {"x>\r\nRCPT TO:<c@x", ""},
    };
    for (const address_case& c : addresses)
        EXPECT_EQ(str(smtp_envelope_address(c.text)), c.bracketed) << c.text;

    struct body_case {
        std::string body;
        std::string wire;
    };
    const body_case bodies[] = {
        {"a\n.\n.x\nb", "a\r\n..\r\n..x\r\nb"},
        {".first\r\nsecond\r\n", "..first\r\nsecond\r\n"},
        {"cr\ronly\r\n\n.", "cr\r\nonly\r\n\r\n.."},
        {"", ""},
        {"mid.dot\r\n", "mid.dot\r\n"},
    };
    for (const body_case& c : bodies)
        EXPECT_EQ(str(smtp_data_body(ss(c.body))), c.wire) << c.body;

    EXPECT_TRUE(is_printable_text("220 peer.test ESMTP\r\n"));
    EXPECT_FALSE(is_printable_text("220 short\r\n"));
    EXPECT_FALSE(is_printable_text(ss(std::string("\x16\x03\x03 server hello bytes", 22))));
}

TEST_F(smtp_client_queue, parse_ehlo_waits_for_the_last_line_and_reads_capabilities)
{
    struct case_ {
        const char* buffer;
        const char* starttls_setting;
        int code;
        const char* mechanism;
        bool starttls;
        const char* left;
    };
    const case_ cases[] = {
        {"220 ready\r\n", "true", 220, "", false, ""},
        {"250-peer\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n", "true", 250, "PLAIN", false, ""},
        {"250-peer\r\n250-auth login\r\n250 STARTTLS\r\n", "true", 250, "LOGIN", true, ""},
        {"250-peer\r\n250-STARTTLS\r\n250 HELP\r\n", "false", 250, "", false, ""},
        // Only the last AUTH line counts.
        {"250-AUTH PLAIN\r\n250-AUTH LOGIN\r\n250 OK\r\n", "true", 250, "LOGIN", false, ""},
        // Incomplete: the last line has no blank after its code yet, or no
        // line end.
        {"250-peer\r\n250-AUTH PLAIN\r\n", "true", 0, "PLAIN", false, "250-peer\r\n250-AUTH PLAIN\r\n"},
        {"250 pe", "true", 0, "", false, "250 pe"},
        // A bare code is a whole reply.
        {"250\r\n", "true", 250, "", false, ""},
        {"354\n", "true", 354, "", false, ""},
        {"25\r\n", "true", 0, "", false, "25\r\n"},
        // A second reply waits behind the first.
        {"250 ok\r\n221 bye\r\n", "true", 250, "", false, "221 bye\r\n"},
        // Blank lines, ahead of a reply or inside one, carry nothing.
        {"\r\n250 ok\r\n", "true", 250, "", false, ""},
        {"\n\r\n250-peer\r\n\r\n250-AUTH LOGIN\r\n250 HELP\r\n", "true", 250, "LOGIN", false, ""},
        {"\r\n", "true", 0, "", false, "\r\n"},
        {"\r\n250-peer\r\n", "true", 0, "", false, "\r\n250-peer\r\n"},
    };
    for (const case_& c : cases) {
        set(setting_smtp_starttls, c.starttls_setting);
        shared_string buffer(c.buffer), mechanism;
        bool starttls = false;
        EXPECT_EQ(smtp_client::parse_ehlo(buffer, mechanism, starttls), c.code) << c.buffer;
        EXPECT_EQ(str(mechanism), c.mechanism) << c.buffer;
        EXPECT_EQ(starttls, c.starttls) << c.buffer;
        EXPECT_EQ(str(buffer), c.left) << c.buffer;
    }
}

TEST_F(smtp_client_queue, port_and_tls_follow_the_server_text_and_the_setting)
{
    struct case_ {
        const char* server;
        const char* mode;
        int port;
        bool tls;
    };
    const case_ cases[] = {
        {"127.0.0.1", "tls", 465, true},
        {"127.0.0.1", "true", 25, false},
        {"127.0.0.1:2525", "tls", 2525, true},
        {"[::1]:587", "false", 587, false},
    };
    for (const case_& c : cases) {
        reset_clients();
        set(setting_smtp_starttls, c.mode);
        set(setting_email_smtp, c.server);
        ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "body", {}));
        const smtp_client& client = *smtp_clients.at(shared_string(c.server));
        EXPECT_EQ(client.port, c.port) << c.server;
        EXPECT_EQ(client.tls_active, c.tls) << c.server;
        EXPECT_EQ(client.state, smtp_client::connect_wait) << c.server;
        tables::emails.remove_rows(tables::emails.row_ids);
    }
}

TEST_F(smtp_client_queue, status_listing_shows_each_client)
{
    EXPECT_EQ(str(smtp_clients_json()), "[]");
    set(setting_email_smtp, "127.0.0.1:1");
    ASSERT_TRUE(send_email(0, "Alice <a@x.test>", "b@y.test", "one", {}));
    ASSERT_TRUE(send_email(0, "Alice <a@x.test>", "c@y.test", "two", {}));
    smtp_client::get("relay.test"); // a client that holds no message
    EXPECT_EQ(str(smtp_clients_json()),
              "[{\"name\":\"127.0.0.1:1\",\"state\":\"connect\",\"address\":\"127.0.0.1\",\"port\":1,\"pending\":2,"
              "\"next\":{\"to\":\"<b@y.test>\",\"from\":\"Alice<a@x.test>\",\"attempts\":0}},"
              "{\"name\":\"relay.test\",\"state\":\"idle\",\"address\":\"\",\"port\":0,\"pending\":0,\"next\":null}]");
}

TEST_F(smtp_client_queue, a_refused_recipient_is_retried_sixty_seconds_later)
{
    test_support::log_capture log(log_category_email, 9);
    relay r("--rcpt-fail 1");
    ASSERT_NE(r.port(), 0) << r.output();
    set(setting_email_smtp, r.server());
    ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "body", {}));
    const std::string pending_before = str(smtp_clients_json());
    ASSERT_TRUE(serve_until([&] { return log.has("5 SMTP Server returned 550"); })) << log.all();
    const std::vector<int32_t> ids = rows();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(column(ids[0], "retry"), "1");
    EXPECT_NE(pending_before.find("\"pending\":1"), std::string::npos) << pending_before;
    EXPECT_NE(str(smtp_clients_json()).find("\"pending\":1"), std::string::npos) << str(smtp_clients_json());
    // The relay closes after QUIT; nothing happens until the timer.
    ASSERT_TRUE(serve_until([&] { return smtp_clients.begin()->second->state == smtp_client::idle; }));
    EXPECT_TRUE(r.messages().empty());
    advance_clock(60);
    ASSERT_TRUE(serve_until([&] { return !r.messages().empty() && rows().empty(); })) << r.output();
    EXPECT_EQ(email_sent, 1);
}

TEST_F(smtp_client_queue, a_greylisted_recipient_waits_sixty_seconds_after_an_accepted_mail)
{
    test_support::log_capture log(log_category_email, 9);
    relay r("--grey grey@y.test --count 5");
    ASSERT_NE(r.port(), 0) << r.output();
    set(setting_email_smtp, r.server());
    ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "one", {}));
    ASSERT_TRUE(send_email(0, "a@x.test", "grey@y.test", "two", {}));
    smtp_client& client = *smtp_clients.at(ss(r.server()));
    const auto greylisted = [&] {
        int n = 0;
        for (const std::string& cmd : r.commands())
            n += cmd == "RCPT TO:<grey@y.test>";
        return n;
    };
    const auto resting = [&] { return client.state == smtp_client::idle && client.connection.handle() < 0; };
    // The accepted mail's close starts the next at once; its 450 stores it
    // again, and nothing more happens until the timer.
    ASSERT_TRUE(serve_until([&] { return r.messages().size() == 1 && greylisted() == 1 && resting(); }))
        << log.all();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(column(rows()[0], "retry"), "1");
    EXPECT_TRUE(log.has("5 SMTP Server returned 450")) << log.all();
    // A new mail for the relay meanwhile is only queued.
    ASSERT_TRUE(send_email(0, "a@x.test", "c@y.test", "three", {}));
    EXPECT_TRUE(log.has("7 " + r.server() + ": Adding email to <c@y.test>")) << log.all();
    EXPECT_TRUE(resting());
    advance_clock(60);
    // The stored mail (older than the new one) is tried again and refused.
    ASSERT_TRUE(serve_until([&] { return greylisted() == 2 && resting(); })) << log.all();
    EXPECT_EQ(r.messages().size(), 1u);
    advance_clock(60);
    // Now the new mail comes first; its acceptance lets the refused one go
    // at once, and its refusal again waits.
    ASSERT_TRUE(serve_until([&] { return r.messages().size() == 2 && greylisted() == 3 && resting(); }))
        << log.all();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(column(rows()[0], "retry"), "3");
    EXPECT_FALSE(log.has("Dropping email")) << log.all();
    EXPECT_EQ(email_sent, 2);
}

TEST_F(smtp_client_queue, the_tenth_failure_drops_the_mail)
{
    test_support::log_capture log(log_category_email, 9);
    relay r("--rcpt-fail 5 --idle 10");
    ASSERT_NE(r.port(), 0) << r.output();
    email_message m;
    m.body = "body";
    m.recipients = {"<b@y.test>"};
    m.envelope = {{"From", "<a@x.test>"}, {"To", "<b@y.test>"}};
    m.retry = 8;
    smtp_client& client = smtp_client::get(ss(r.server()));
    client.add_email(m);
    ASSERT_TRUE(serve_until([&] { return log.has("7 9 retries to <b@y.test>"); })) << log.all();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(column(rows()[0], "retry"), "9");
    ASSERT_TRUE(serve_until([&] { return client.state == smtp_client::idle; }));
    advance_clock(60);
    ASSERT_TRUE(serve_until([&] { return log.has("3 Dropping email to <b@y.test> after 10 retries"); })) << log.all();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(email_rejected, 1);
    EXPECT_EQ(email_sent, 0);
}

TEST_F(smtp_client_queue, names_without_addresses_count_as_a_failed_attempt)
{
    test_support::log_capture log(log_category_email, 9);
    set(setting_email_smtp, "mail.invalid");
    ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "body", {}));
    smtp_client& client = *smtp_clients.at(shared_string("mail.invalid"));
    EXPECT_EQ(client.state, smtp_client::dns);
    smtp_on_dns("mail.invalid", "a", "mail.invalid", shared_string());
    EXPECT_EQ(client.state, smtp_client::dns) << "asks again for AAAA";
    smtp_on_dns("mail.invalid", "aaaa", "mail.invalid", shared_string());
    EXPECT_TRUE(log.has("7 mail.invalid: Could not locate server")) << log.all();
    EXPECT_EQ(client.state, smtp_client::idle);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(column(rows()[0], "retry"), "1");
    // An answer for a server without client goes nowhere.
    smtp_on_dns("other.invalid", "a", "other.invalid", "127.0.0.1");
    EXPECT_EQ(smtp_clients.size(), 1u);
}

TEST_F(smtp_client_queue, a_silent_server_times_out_after_sixty_seconds)
{
    test_support::log_capture log(log_category_email, 9);
    tcp_listener listener;
    ASSERT_TRUE(listener.open(0, shared_string()));
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(listener.handle(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const int port = ntohs(bound.sin6_port);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    set(setting_email_smtp, server);
    ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "body", {}));
    smtp_client& client = *smtp_clients.at(ss(server));
    ASSERT_TRUE(serve_until([&] { return client.state == smtp_client::connected; }));
    advance_clock(60);
    EXPECT_TRUE(log.has("3 Timeout to 127.0.0.1:" + std::to_string(port))) << log.all();
    EXPECT_EQ(column(rows().at(0), "retry"), "1");
}

TEST_F(smtp_client_queue, a_reply_without_end_fails_the_attempt_at_its_bound)
{
    set(setting_email_smtp, "127.0.0.1:1");
    ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "body", {}));
    smtp_client& client = *smtp_clients.at(shared_string("127.0.0.1:1"));
    client.state = smtp_client::ehlo;
    const std::string chunk(16384, 'x');
    for (int i = 0; i < 4; ++i)
        client.on_receive(ss(chunk));
    EXPECT_EQ(column(rows().at(0), "retry"), "0") << "64 KiB are still taken";
    client.on_receive(ss("y"));
    EXPECT_TRUE(client.receive_buffer.empty());
    EXPECT_TRUE(client.current.body.empty());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(column(rows()[0], "retry"), "1");
}

TEST_F(smtp_client_queue, rows_of_an_earlier_run_are_delivered_by_the_next)
{
    relay r("--count 2");
    ASSERT_NE(r.port(), 0) << r.output();
    for (const char* to : {"<one@y.test>", "<two@y.test>"}) {
        email_message m;
        m.body = "left over";
        m.recipients = {to};
        m.envelope = {{"From", "<a@x.test>"}, {"To", to}};
        m.headers = {{"Subject", "from before"}};
        m.store(ss(r.server()));
    }
    // The next process: the table read from disk, no client yet.
    tables::emails.load(tables::emails.directory);
    reset_clients();
    ASSERT_EQ(rows().size(), 2u);
    ASSERT_TRUE(serve_until([&] { return r.messages().size() == 2 && rows().empty(); })) << r.output();
    EXPECT_EQ(email_sent, 2);
}

TEST_F(smtp_client_queue, wired_functions_are_the_ones_called)
{
    test_support::seam_override dns(bus_neighbours.smtp_on_dns);
    test_support::seam_override printable(web_dispatch.is_printable_text);
    // Assigned by wire_mail as well (their own test: mail_wiring_test.cpp).
    test_support::seam_override notice(net_neighbours.notify_admin);
    test_support::seam_override tunnel(net_neighbours.substitute_variables);
    test_support::seam_override call(call_neighbours.substitute_variables);
    test_support::seam_override emergency(call_control.send_domain_notification);
    wire_mail();
    EXPECT_TRUE(web_dispatch.is_printable_text("a printable line of text\r\n"));
    EXPECT_EQ(web_dispatch.is_printable_text, &is_printable_text);

    // A DNS answer for "email <server>" reaches that server's client
    // through the bus's dispatcher.
    ASSERT_TRUE(open_wakeup_sockets());
    set(setting_email_smtp, "relay.invalid:2525");
    ASSERT_TRUE(send_email(0, "a@x.test", "b@y.test", "body", {}));
    smtp_client& client = *smtp_clients.at(shared_string("relay.invalid:2525"));
    ASSERT_EQ(client.state, smtp_client::dns);
    tlv_builder answer;
    answer.add(tag_dns_name, "relay.invalid");
    answer.add(tag_dns_answer, "127.0.0.1");
    answer.add(tag_dns_type, "a");
    answer.add(tag_dns_requester, "email relay.invalid:2525");
    dispatch_dns_answer(answer.body(), wakeup_send_socket.bound);
    EXPECT_EQ(str(client.address), "127.0.0.1");
    EXPECT_EQ(client.state, smtp_client::connect_wait);
    close_wakeup_sockets();
}

} // namespace

} // namespace smtp_client_test_cpp

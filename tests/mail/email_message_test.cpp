#include "mail/smtp/email_message.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "core/logging.h"
#include "mail/smtp/send_email.h"
#include "mail_fixture.h"
#include "support/log_capture.h"

namespace email_message_test_cpp {

using namespace pbx;
using namespace mail_test;

namespace {

class email_message_queue : public mail_fixture {};

TEST(email_message, parses_and_formats_addresses)
{
    struct case_ {
        const char* text;
        bool ok;
        const char* name;
        const char* address;
    };
    const case_ cases[] = {
        {"\"Doe, John\" <j.doe@x.test>", true, "Doe, John", "j.doe@x.test"},
        {"<a@b>", true, "", "a@b"},
        {"  Bob Smith   <bob@x.test>  ", true, "Bob Smith", "bob@x.test"},
        {"\"Quote \\\" and \\\\ back\" <q@x>", true, "Quote \" and \\ back", "q@x"},
        {"plain@x.test", true, "", "plain@x.test"},
        {"a@@b", true, "", "a@@b"},
        {"[a@b]", true, "", "a@b"},
        {"abc", false, "", "abc"},
        {"@abc", false, "", "@abc"},
        {"abc@", false, "", "abc@"},
        {"", false, "", ""},
        {"\"unclosed <a@b>", false, "", ""},
        {"Name <no-at-sign>", false, "", "no-at-sign"},
        // Bytes that could end an SMTP command line, or open another
        // bracket, are no part of an address.
        {"<a@b\r\nRCPT TO:c@d>", false, "", "a@b\r\nRCPT TO:c@d"},
        {"a@b\rx", false, "", "a@b\rx"},
        {"a\n@b", false, "", "a\n@b"},
        {"Eve <e\x01@x>", false, "", "e\x01@x"},
        {"Eve <e\x7f@x>", false, "", "e\x7f@x"},
    };
    for (const case_& c : cases) {
        shared_string name("stale"), address("stale");
        EXPECT_EQ(parse_email_address(c.text, name, address), c.ok) << c.text;
        EXPECT_EQ(str(name), c.name) << c.text;
        if (c.ok || std::string(c.address).size()) {
            EXPECT_EQ(str(address), c.address) << c.text;
        }
    }
    // A NUL inside the address.
    shared_string name, address;
    EXPECT_FALSE(parse_email_address(ss(std::string("<a\0@b>", 6)), name, address));

    EXPECT_EQ(str(format_email_address("Bob <b@x>")), "Bob<b@x>");
    EXPECT_EQ(str(format_email_address("\"Doe, John\" <j@x>")), "Doe, John<j@x>");
    EXPECT_EQ(str(format_email_address("b@x")), "<b@x>");
    EXPECT_EQ(str(format_email_address("abc")), "");
    // Names the splitter would misread stay quoted and split back the same.
    EXPECT_EQ(str(format_email_address("\"Bob \\\"the\\\" <Boss>\" <b@x>")), "\"Bob \\\"the\\\" <Boss>\"<b@x>");
    shared_string quoted_name, quoted_address;
    EXPECT_TRUE(parse_email_address(format_email_address("\"a [b] \\\\ c\" <c@x>"), quoted_name, quoted_address));
    EXPECT_EQ(str(quoted_name), "a [b] \\ c");
    EXPECT_EQ(str(quoted_address), "c@x");
}

TEST(email_message, header_list_set_replaces_in_place_or_appends)
{
    struct case_ {
        const char* name;
        bool replace;
        const char* expected; // the list afterwards, "name=value;" each
    };
    const case_ cases[] = {
        {"TO", true, "Subject=s;to=new;X=1;"},
        {"to", false, "Subject=s;to=old;X=1;"},
        {"Cc", false, "Subject=s;to=old;X=1;Cc=new;"},
        {"Cc", true, "Subject=s;to=old;X=1;Cc=new;"},
    };
    for (const case_& c : cases) {
        mail_header_list list = {{"Subject", "s"}, {"to", "old"}, {"X", "1"}};
        header_list_set(c.name, "new", list, c.replace);
        std::string text;
        for (const mail_header& h : list)
            text += str(h.first) + "=" + str(h.second) + ";";
        EXPECT_EQ(text, c.expected) << c.name << " " << c.replace;
    }
}

TEST(email_message, html_title_finds_the_title_in_any_case)
{
    test_support::log_capture log(log_category_email, 5);
    struct case_ {
        const char* html;
        const char* title;
        bool logged;
    };
    const case_ cases[] = {
        {"<HTML><HEAD><TITLE>Voice message from 42</TITLE></HEAD>", "Voice message from 42", false},
        {"<title>first</title><title>second</title>", "first", false},
        // The last opening tag before the end tag counts; no trimming.
        {"<title>a<Title> b </tItle>", " b ", false},
        {"<html><title>no end tag", "", true},
        {"</title><title>x", "", true},
        {"", "", true},
    };
    for (const case_& c : cases) {
        log.clear();
        EXPECT_EQ(str(html_title(c.html)), c.title) << c.html;
        EXPECT_EQ(log.has("5 Could not find title tag in html document"), c.logged) << c.html << "\n" << log.all();
    }
}

TEST_F(email_message_queue, send_email_stores_one_row_with_json_columns)
{
    set(setting_email_smtp, " 127.0.0.1:1 ");
    const mail_header_list headers = {{"Subject", "Hello"}, {"Cc", "Carol <c@z.test>"}, {"-internal", "x"}};
    ASSERT_TRUE(send_email(0, "Alice <a@x.test>", "b@y.test", "body\r\n", headers));
    const std::vector<int32_t> ids = rows();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(column(ids[0], "adr"), "127.0.0.1:1");
    EXPECT_EQ(column(ids[0], "retry"), "0");
    EXPECT_EQ(column(ids[0], "domain"), "0");
    EXPECT_EQ(column(ids[0], "body"), "body\r\n");
    EXPECT_EQ(column(ids[0], "to"), "[\"<b@y.test>\"]");
    EXPECT_EQ(column(ids[0], "addresses"),
              "[[\"From\",\"Alice<a@x.test>\"],[\"Cc\",\"Carol<c@z.test>\"],[\"To\",\"<b@y.test>\"]]");
    // The caller's private header stays out of the queue.
    EXPECT_EQ(column(ids[0], "header"),
              "[[\"Subject\",\"Hello\"],[\"Cc\",\"Carol <c@z.test>\"],[\"From\",\"Alice <a@x.test>\"],"
              "[\"To\",\"b@y.test\"]]");
}

TEST_F(email_message_queue, header_values_survive_store_and_load)
{
    email_message m;
    m.body = "text";
    m.retry = 4;
    m.domain = 7;
    m.recipients = {"Bob<b@y>"};
    m.envelope = {{"From", "\"A\\B\"<a@x>"}, {"To", "Bob<b@y>"}};
    m.headers = {{"Subject", "say \"hi\" \\ back\r\nslash"}, {"X-Empty", ""}};
    const int32_t id = m.store("relay.test");
    ASSERT_NE(id, 0);
    email_message back;
    ASSERT_EQ(back.load("relay.test"), id);
    EXPECT_EQ(back.row_id, id);
    EXPECT_EQ(str(back.body), "text");
    EXPECT_EQ(back.retry, 4);
    EXPECT_EQ(back.domain, 7);
    ASSERT_EQ(back.recipients.size(), 1u);
    EXPECT_EQ(str(back.recipients[0]), "Bob<b@y>");
    ASSERT_EQ(back.headers.size(), 2u);
    EXPECT_EQ(str(back.headers[0].second), "say \"hi\" \\ back\r\nslash");
    EXPECT_EQ(str(back.envelope[0].second), "\"A\\B\"<a@x>");
    EXPECT_EQ(str(back.get_header("from")), "\"A\\B\"<a@x>");
    EXPECT_EQ(str(back.get_header("cc")), "");
}

TEST_F(email_message_queue, load_skips_and_deletes_invalid_rows_of_its_server_only)
{
    email_message valid, no_body, no_to, other;
    valid.body = "ok";
    valid.recipients = {"<v@x>"};
    valid.headers = {{"Subject", "valid"}};
    no_body.recipients = {"<n@x>"};
    no_body.headers = {{"Subject", "no body"}};
    no_to.body = "no recipients";
    other = no_body;
    const int32_t other_id = other.store("other.test");
    const int32_t bad1 = no_body.store("relay.test");
    const int32_t bad2 = no_to.store("relay.test");
    const int32_t good = valid.store("relay.test");
    email_message m;
    EXPECT_EQ(m.load("relay.test"), good);
    EXPECT_FALSE(tables::emails.exists(bad1));
    EXPECT_FALSE(tables::emails.exists(bad2));
    EXPECT_TRUE(tables::emails.exists(other_id));
    ASSERT_EQ(m.headers.size(), 1u);
    EXPECT_EQ(str(m.headers[0].second), "valid");
    // Nothing valid left for a server: 0 and the message as it was.
    email_message none;
    none.body = "kept";
    EXPECT_EQ(none.load("nobody.test"), 0);
    EXPECT_EQ(str(none.body), "kept");
}

TEST_F(email_message_queue, send_email_refuses_without_addresses_or_relay)
{
    test_support::log_capture log(log_category_email, 9);
    set(setting_email_smtp, "127.0.0.1:1");
    EXPECT_FALSE(send_email(0, "", "b@y.test", "body", {}));
    EXPECT_FALSE(send_email(0, "a@x.test", "", "body", {}));
    EXPECT_TRUE(log.has("8 Dont send email because To/From header is empty")) << log.all();
    EXPECT_TRUE(rows().empty());

    // A domain without its own relay cannot send unless the system's
    // settings are global.
    const int32_t domain = make_domain({{"name", "d.test"}, {"email_smtp", ""}});
    set(setting_email_global, "false");
    log.clear();
    EXPECT_FALSE(send_email(domain, "a@x.test", "b@y.test", "body", {}));
    EXPECT_TRUE(log.has("5 SMTP: No email server specified")) << log.all();
    EXPECT_TRUE(rows().empty());
    set(setting_email_global, "true");
    EXPECT_TRUE(send_email(domain, "a@x.test", "b@y.test", "body", {}));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(email_message_queue, an_account_gets_one_mail_per_valid_address_from_its_domain)
{
    test_support::log_capture log(log_category_email, 9);
    ASSERT_TRUE(create_domain({shared_string("d.test")}).equals("ok"));
    const int32_t domain = find_domain("d.test");
    ASSERT_GT(domain, 0);
    const int32_t account = create_user(domain, 0, {shared_string("40")}, "extensions", true, false).to_int();
    ASSERT_GT(account, 0);
    // The extension's own row, which its settings go to.
    tables::users.set(account, "id", shared_string(tables::extensions.create(true)), true, false);
    tables::domains.set(domain, "email_from", "PBX <pbx@d.test>", false, false);
    tables::domains.set(domain, "email_smtp", "127.0.0.1:1", false, false);
    set(setting_email_global, "false");
    struct case_ {
        const char* addresses;
        bool result;
        std::vector<std::string> to; // the "to" column of each row
        const char* logged;
    };
    const case_ cases[] = {
        {"one@x.test;;Two <two@x.test>;no-at-sign", true, {"[\"<one@x.test>\"]", "[\"Two<two@x.test>\"]"}, ""},
        {"", false, {}, "8 No valid destination address for sending email to user"},
    };
    for (const case_& c : cases) {
        log.clear();
        tables::emails.remove_rows(tables::emails.row_ids);
        set_account_setting(account, "email_address", c.addresses);
        ASSERT_EQ(str(get_account_setting(account, "email_address")), c.addresses);
        EXPECT_EQ(send_email_to_user(account, "body", {}), c.result) << c.addresses;
        std::vector<std::string> to;
        for (const int32_t id : rows()) {
            to.push_back(column(id, "to"));
            EXPECT_NE(column(id, "addresses").find("[\"From\",\"PBX<pbx@d.test>\"]"), std::string::npos);
        }
        EXPECT_EQ(to, c.to) << c.addresses;
        if (*c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << log.all();
        }
    }
    EXPECT_FALSE(send_email_to_user(0, "body", {}));
    EXPECT_TRUE(log.has("5 Cannot send Email to user 0")) << log.all();

    // One address of the domain; an address text that does not parse is
    // refused with the text the caller gave.
    tables::emails.remove_rows(tables::emails.row_ids);
    EXPECT_TRUE(send_email_to_address(domain, "Carol <c@x.test>", "body", {}));
    EXPECT_FALSE(send_email_to_address(domain, "carol", "body", {}));
    EXPECT_TRUE(log.has("8 No valid destination address for sending email to address carol")) << log.all();
    EXPECT_EQ(rows().size(), 1u);
    // Without a sender, nothing goes.
    tables::domains.set(domain, "email_from", "", false, false);
    EXPECT_FALSE(send_email_to_address(domain, "c@x.test", "body", {}));
    EXPECT_TRUE(log.has("6 No valid source address for sending email to user")) << log.all();
}

} // namespace

} // namespace email_message_test_cpp

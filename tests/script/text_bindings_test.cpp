// The e-mail and text functions of system: mails as the queue "emails"
// holds them and as a real relay (python3-aiosmtpd) receives them, and the
// small text functions.
#include "script/bindings/text_bindings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/json_value.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/smtp_client.h"
#include "mail/smtp_relay.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/neighbours.h"

namespace text_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// One queued mail, read back from its row.
struct queued_mail {
    // The columns as raw text. The recipients in to are themselves a JSON array, so the tests
    // compare them with the brackets and quotes included.
    std::string to, addresses, body;
    // A list of pairs and not a map, so that the order stays and a header written twice remains
    // visible to count().
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the first header of the name, in any letter case.
    std::string header(const std::string& name) const
    {
        for (const auto& h : headers)
            if (lower(h.first) == lower(name))
                return h.second;
        // Differs from an empty string, so a missing header cannot pass for one with an empty
        // value.
        return "<none>";
    }
    static std::string lower(std::string s)
    {
        // The cast is needed because std::tolower is undefined for negative values, which a plain
        // char may have beyond ASCII.
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // The caller has to pass the name in lower case already; only the stored names are converted.
    // A name with a capital letter would always count 0.
    int count(const std::string& lower_name) const
    {
        int n = 0;
        for (const auto& h : headers)
            n += lower(h.first) == lower_name;
        return n;
    }
};

class text_bindings : public script_fixture {
protected:
    // The queue is emptied after the base class is set up, so a test starts without mails. The
    // relay setting points to a local port where the tests start no relay, so the mails stay in
    // the table to be read.
    void SetUp() override
    {
        script_fixture::SetUp();
        clear_mail();
        ctrl_write_setting(setting_email_smtp, shared_string("127.0.0.1:1"));
    }
    // The reverse of SetUp: the mails go while the base class is still in place.
    void TearDown() override
    {
        clear_mail();
        script_fixture::TearDown();
    }
    // Clients and their loop go before the rows, so a transfer begun in one case does not carry on
    // into the next. Tests also call this between cases.
    static void clear_mail()
    {
        smtp_clients.clear();
        smtp_loop_reset();
        tables::emails.remove_rows(tables::emails.row_ids);
    }
    // Walks the table by id until next() gives 0, so the result follows the order of the ids. Each
    // mail is a copy, so it stays valid after the queue has been emptied.
    static std::vector<queued_mail> mails()
    {
        std::vector<queued_mail> out;
        for (int32_t id = tables::emails.first(); id != 0; id = tables::emails.next(id)) {
            queued_mail m;
            m.to = str(tables::emails.get(id, "to"));
            m.addresses = str(tables::emails.get(id, "addresses"));
            m.body = str(tables::emails.get(id, "body"));
            // The header column is a JSON array of pairs, each with the name first and the value
            // second. at() throws when a pair is too short, so a malformed row fails the test
            // instead of being read past its end.
            const json_value headers(tables::emails.get(id, "header"));
            for (const json_value& pair : headers.array)
                m.headers.emplace_back(str(pair.array.at(0).string), str(pair.array.at(1).string));
            out.push_back(m);
        }
        return out;
    }
    // An extension with a mail address in a new domain.
    int32_t extension(int32_t domain, const char* name, const char* email)
    {
        const int32_t a = add_account(domain, "extensions", name);
        // The address belongs to the extensions row, hence type_row; a is the id in users.
        tables::extensions.set(type_row(a), "email_address", email, true, false);
        return a;
    }
};

TEST_F(text_bindings, sender_and_recipient_come_from_arguments_or_settings)
{
    const int32_t d = add_domain("mail.example");
    tables::domains.set(d, "email_from", "Domain Desk <desk@mail.example>", true, false);
    // With the global setting at false, the domain's own sender and relay are used. The last three
    // cases that yield no mail for lack of a domain, subject or content show what else has to be
    // there.
    tables::domains.set(d, "email_smtp", "127.0.0.1:1", true, false);
    const int32_t other = add_domain("other.example");
    const int32_t a = extension(d, "40", "a@x.test; b@y.test");
    const int32_t stranger = extension(other, "41", "s@other.test");
    ctrl_write_setting(setting_email_from, shared_string("System <sys@pbx.test>"));
    // An empty to marks a case that must be refused. Note how the forms of the option differ:
    // plain text is ignored and the account's address is used, while an object without adr counts
    // as given and leaves the mail without a recipient.
    struct case_ {
        const char* global;
        std::string options;
        const char* to;        // the row's recipients, "" for no mail
        const char* from_part; // part of the envelope
    } cases[] = {
        {"false", "{domain: 'mail.example', user: '40', subject: 's', text: 't'}", "[\"40<a@x.test>\"]",
         "desk@mail.example"},
        {"true", "{domain: " + std::to_string(d) + ", user: " + std::to_string(a) + ", subject: 's', text: 't'}",
         "[\"40<a@x.test>\"]", "sys@pbx.test"},
        // The script's name without an address is not kept.
        {"false", "{domain: 'mail.example', user: 40, from: {name: 'Me'}, to: {adr: 'c@z.test'}, subject: 's', text: 't'}",
         "[\"<c@z.test>\"]", "Desk<desk@mail.example>"},
        // A numeric user of another domain is no account: no recipient.
        {"false", "{domain: " + std::to_string(d) + ", user: " + std::to_string(stranger) + ", subject: 's', text: 't'}",
         "", ""},
        // to as an object without adr does not fall back to the account.
        {"false", "{domain: 'mail.example', user: '40', to: {name: 'X'}, subject: 's', text: 't'}", "", ""},
        {"false", "{domain: 'mail.example', user: '40', to: 'c@z.test', subject: 's', text: 't'}", "[\"40<a@x.test>\"]",
         "desk"},
        {"false", "{to: {adr: 'c@z.test'}, subject: 's', text: 't'}", "", ""},
        {"false", "{domain: 'mail.example', user: '40', text: 't'}", "", ""},
        {"false", "{domain: 'mail.example', user: '40', subject: 's'}", "", ""},
    };
    // The log is captured for two categories; the loop below prints it whenever a mail is missing
    // or a refusal was not reported.
    test_support::log_capture log(log_category_script, 9);
    log.also(log_category_email, 9);
    for (const case_& c : cases) {
        clear_mail();
        // A line of its own between the cases: repeats are collapsed.
        for (int32_t domain : {0, d, other})
            log_add_message_global(domain, shared_string(c.options.c_str()), shared_string(), log_category_script, 1);
        // Has to follow the separating lines, or they would still be in the log when the refusal
        // is looked for.
        clear_log();
        ctrl_write_setting(setting_email_global, shared_string(c.global));
        eval("system.email(" + c.options + ")");
        const std::vector<queued_mail> m = mails();
        if (std::string(c.to).empty()) {
            EXPECT_TRUE(m.empty()) << c.options;
            EXPECT_TRUE(log.has("5 Invalid arguments for sending email")) << c.options << log.all();
            continue;
        }
        // Stops the test unless there is exactly one mail, as the lines below index m[0].
        ASSERT_EQ(m.size(), 1u) << c.options << log.all();
        EXPECT_EQ(m[0].to, c.to) << c.options;
        EXPECT_NE(m[0].addresses.find(c.from_part), std::string::npos) << c.options << " " << m[0].addresses;
    }
    // An argument that is no object raises nothing; the call just returns undefined.
    EXPECT_EQ(eval("system.email('x')"), "undefined");
}

TEST_F(text_bindings, bodies_headers_and_attachments)
{
    // With a global sender the options need neither domain nor user, so the mails below can do
    // with a bare to.
    ctrl_write_setting(setting_email_from, shared_string("sys@pbx.test"));
    ctrl_write_setting(setting_email_global, shared_string("true"));
    test_support::log_capture log(log_category_script, 9);
    log.also(log_category_email, 9);
    // Plain HTML: one base64 body, the script's content-type replaced, its
    // Subject kept, line breaks out of every header.
    eval("system.email({to: {name: 'Bob, \"the\" <Boss>', adr: 'b@y.test'}, subject: 'Hi\\r\\nBcc: evil@z.test',"
         " html: '<p>\u00e4</p>', text: '', header: [{name: 'content-type', value: 'text/x'},"
         " {name: 'Subject', value: 'Script'}, {name: 'X-A\\r\\nX-B', value: 'v\\n1'}, 'junk', {name: '', value: 'e'}]})");
    std::vector<queued_mail> m = mails();
    ASSERT_EQ(m.size(), 1u) << log.all();
    // The empty text counts as no text, so the HTML becomes the body. The count of 1 shows that
    // the script's content-type in lower case was replaced and not sent along.
    EXPECT_EQ(m[0].header("Content-Type"), "text/html;charset=\"utf-8\"");
    EXPECT_EQ(m[0].count("content-type"), 1);
    EXPECT_EQ(m[0].header("Content-Transfer-Encoding"), "base64");
    // The header from the script wins over the subject option, so the text with the smuggled Bcc
    // does not appear here at all.
    EXPECT_EQ(m[0].header("Subject"), "Script");
    // Line breaks are dropped and nothing is put in their place: X-A and X-B grow together into
    // one name, and the value becomes v1. Neither can start a header line of its own.
    EXPECT_EQ(m[0].header("X-AX-B"), "v1");
    // The comma and the angle brackets would split the address, so the name is put in quotes and
    // the quotes within it are escaped.
    EXPECT_EQ(m[0].header("To"), "\"Bob, \\\"the\\\" <Boss>\"<b@y.test>");
    // The letter is U+00E4, decimal 228, and reaches the body as a numeric entity, so the decoded
    // HTML is pure ASCII.
    EXPECT_EQ(str(base64_decode(shared_string(m[0].body.c_str()))), "<p>&#228;</p>");

    // With attachments: multipart/related, the text first, types by ending.
    clear_mail();
    eval("system.email({to: {adr: 'b@y.test'}, subject: 'Pics', html: '<b>h</b>', text: 'plain',"
         " attachments: [{id: 'a.png', content: 'PNG'}, {id: 'b.PNG', content: new Uint8Array([1, 2])},"
         " {id: '.gif', content: 'G'}, {id: 'c.wav', type: 'audio/x-own', content: 'W'}, 7]})");
    m = mails();
    ASSERT_EQ(m.size(), 1u);
    const std::string type = m[0].header("Content-Type");
    ASSERT_EQ(type.rfind("multipart/related;boundary=\"b-", 0), 0u) << type;
    // The text up to and including the opening quote is 28 characters long, so the boundary starts
    // at 28 with its b- and is itself 28 long. One closing quote makes 57 in all, which the next
    // check confirms.
    const std::string boundary = type.substr(28, 28);
    EXPECT_EQ(type.size(), 28u + 28u + 1u);
    const std::string& body = m[0].body;
    EXPECT_EQ(body.rfind("This is a multi-part message in MIME format.\r\n--" + boundary + "\r\n", 0), 0u) << body;
    // With both text and HTML given, the text is sent and the HTML left out. cGxhaW4= is the
    // base64 form of plain.
    EXPECT_NE(body.find("Content-Type: text/plain;charset=\"us-ascii\"\r\n\r\ncGxhaW4=\r\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("text/html"), std::string::npos);
    // Types follow the ending, and letter case matters: a.png is recognised, b.PNG gets an empty
    // type. A name that is nothing but the ending works, and a type given by the script goes
    // before the ending. AQI= stands for the bytes 1 and 2. The number 7 in the list does not stop
    // the mail.
    EXPECT_NE(body.find("Content-Id: <a.png>\r\nContent-Type: image/png\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Content-Id: <b.PNG>\r\nContent-Type: \r\n\r\nAQI=\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Content-Id: <.gif>\r\nContent-Type: image/gif\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Content-Id: <c.wav>\r\nContent-Type: audio/x-own\r\n"), std::string::npos) << body;
    // Two hyphens after the boundary end the last part; without them a reader could not tell a
    // complete mail from one cut short.
    EXPECT_NE(body.find("--" + boundary + "--\r\n"), std::string::npos);

    // A content that is neither text nor buffer raises; nothing is sent.
    clear_mail();
    EXPECT_EQ(eval("try { system.email({to: {adr: 'b@y.test'}, subject: 's', text: 't',"
                   " attachments: [{id: 'x', content: 5}]}); 'sent' } catch (e) { e.name }"),
              "TypeError");
    // The exception leaves nothing half done: no row without its attachment stays in the queue.
    EXPECT_TRUE(mails().empty());
}

TEST_F(text_bindings, template_subject_header_or_html_title)
{
    ctrl_write_setting(setting_email_from, shared_string("sys@pbx.test"));
    ctrl_write_setting(setting_email_global, shared_string("true"));
    // Has a subject in its header block and a title in the HTML, to show that the block wins. The
    // second template has only the title, which then becomes the subject.
    put_file("jtext_subject.htm", "{ssi header SUBJECT}About {ssi variable who}{ssi header}<html><title>T</title>x</html>");
    put_file("jtext_title.htm", "<html><head><title>From {ssi variable who}</title></head><body>b</body></html>");
    eval("system.email({to: {adr: 'b@y.test'}, template: 'jtext_subject.htm', vars: {who: 'you', '': 'x', n: 5}})");
    eval("system.email({to: {adr: 'b@y.test'}, template: 'jtext_title.htm', vars: {who: 'me'}})");
    // The mails come back in the order of the calls, so m[0] belongs to the first template. The
    // empty variable name and the numeric value in its vars do no harm to the others.
    const std::vector<queued_mail> m = mails();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].header("Subject"), "About you");
    EXPECT_EQ(m[0].count("subject"), 1);
    EXPECT_EQ(m[1].header("Subject"), "From me");
    // The title serves as the subject and still stays in the body, with the variable replaced in
    // both places.
    EXPECT_NE(str(base64_decode(shared_string(m[1].body.c_str()))).find("<title>From me</title>"), std::string::npos);
}

TEST_F(text_bindings, a_real_relay_receives_the_parts)
{
    mail_test::relay r("--count 1 --idle 30");
    // Port 0 means the relay did not come up. Going on would only wait for a mail that cannot
    // arrive.
    ASSERT_NE(r.port(), 0) << r.output();
    // Replaces the dead port from SetUp, and must do so before the mail is created.
    ctrl_write_setting(setting_email_smtp, shared_string(r.server().c_str()));
    ctrl_write_setting(setting_email_from, shared_string("Exchange <pbx@example.test>"));
    ctrl_write_setting(setting_email_global, shared_string("true"));
    eval("system.email({to: {name: 'Smith, Ann', adr: 'ann@example.test'}, subject: 'Report',"
         " html: '<img src=\"cid:logo.png\">', attachments: [{id: 'logo.png', content: new Uint8Array([137, 80, 78, 71])}]})");
    // Keeps the mail loop running until the relay reports a message. The assertion also protects
    // the access to the first element below.
    ASSERT_TRUE(mail_test::serve_until([&] { return !r.messages().empty(); })) << r.output();
    const json_value msg = r.messages()[0];
    const json_value parsed = msg.get_object("parsed");
    const std::string raw = mail_test::raw_data(msg);
    // Checked in the raw data, where the line stands exactly as it was sent; the other checks use
    // what the relay's parser made of it.
    EXPECT_NE(raw.find("Content-Id: <logo.png>"), std::string::npos) << raw;
    EXPECT_EQ(str(parsed.get_object("headers").get_string("subject")), "Report") << r.output();
    // The comma in the name did not split the recipient in two: the parser sees one quoted name
    // and one address.
    EXPECT_EQ(str(parsed.get_object("headers").get_string("to")), "\"Smith, Ann\" <ann@example.test>") << r.output();
    const json_value& parts = parsed.get_array("parts");
    std::vector<std::string> types, data;
    for (const json_value& p : parts.array) {
        types.push_back(str(p.get_string("type")));
        // The relay reports the parts in base64, so binary content passes through its JSON
        // unharmed.
        data.push_back(str(base64_decode(p.get_string("data"))));
    }
    ASSERT_EQ(types.size(), 2u) << r.output();
    EXPECT_EQ(types[0], "text/html");
    EXPECT_EQ(data[0], "<img src=\"cid:logo.png\">");
    EXPECT_EQ(types[1], "image/png");
    // The four bytes 137, 80, 78 and 71 from the script. The hex escape ends before the P, which
    // is no hex digit.
    EXPECT_EQ(data[1], std::string("\x89PNG"));
    EXPECT_NE(str(parsed.get_object("headers").get_string("content-type")).find("multipart/related"), std::string::npos);
    // The receiving parser found no violation of the MIME structure, which a search for single
    // lines could not show.
    EXPECT_TRUE(parsed.get_array("defects").array.empty()) << r.output();
}

// At namespace scope, because the function below is put into a dispatch table as a plain function
// and has no other place to leave what it saw.
std::string jtext_seen_page, jtext_seen_language;
shared_string fake_translate(const shared_string& page, const shared_string& entry, const shared_string& language)
{
    jtext_seen_page = str(page);
    jtext_seen_language = str(language);
    // The prefix shows that the text came back through the fake, while page and language are
    // checked on their own.
    return shared_string::concat(shared_string("T:"), entry);
}

TEST_F(text_bindings, text_functions)
{
    test_support::seam_override translate(web_dispatch.dict_translate, fake_translate);
    // Some rules to read from the table: format cuts decimals towards zero, so -7.9 gives -7;
    // null, objects and missing arguments print as nothing; 2147483648 is held at 2147483647.
    // decodeDataUrl accepts only the lower-case form with a type, directly followed by base64, and
    // some content. encodeDataUrl takes text, and a buffer gives empty content.
    struct case_ {
        const char* code;
        const char* result;
    } cases[] = {
        {"system.parseEmailAdr('')", "false"},
        {"JSON.stringify(system.parseEmailAdr('word'))", "{\"name\":\"\",\"adr\":\"word\"}"},
        {"JSON.stringify(system.parseEmailAdr('Ann Lee <ann@x.test>'))", "{\"name\":\"Ann Lee\",\"adr\":\"ann@x.test\"}"},
        {"system.format('%d')", ""},
        {"system.format('%d-%s', 3.9, null)", "3-"},
        {"system.format('%s', true)", "true"},
        {"system.format('%d|%s|%u', -7.9, {}, 2147483648)", "-7||2147483647"},
        {"system.format('%s', 'a', 'b')", "a"},
        {"var u = system.decodeDataUrl('data:text/plain;base64,aGk='); u.type + ':' + (u.content instanceof Uint8Array)"
         " + ':' + u.content.length + ':' + u.content[0] + ',' + u.content[1]",
         "text/plain:true:2:104,105"},
        {"typeof system.decodeDataUrl('data:text/plain;charset=utf-8;base64,aGk=')", "undefined"},
        {"typeof system.decodeDataUrl('data:text/plain,aGk=')", "undefined"},
        {"typeof system.decodeDataUrl('DATA:text/plain;base64,aGk=')", "undefined"},
        {"typeof system.decodeDataUrl('data:;base64,aGk=')", "undefined"},
        {"typeof system.decodeDataUrl('data:text/plain;base64,')", "undefined"},
        {"system.encodeDataUrl('hi', 'text/plain')", "data:text/plain;base64,aGk="},
        {"system.encodeDataUrl(new Uint8Array([1]), 'x')", "data:x;base64,"},
        {"system.lang('', 'index.htm', 'x')", "T:x"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(eval(c.code), c.result) << c.code;
    // These two values stem from the last case of the table, the only one that calls lang, with an
    // empty language turned into en.
    EXPECT_EQ(jtext_seen_page, "index");
    EXPECT_EQ(jtext_seen_language, "en");
    eval("system.lang('de', 'a.b.htm', 'y')");
    // Only the last ending is cut off, so a.b.htm becomes a.b and not a.
    EXPECT_EQ(jtext_seen_page, "a.b");
    EXPECT_EQ(jtext_seen_language, "de");
    eval("system.lang('de', '', 'y')");
    // Without a page the name g is used, and the language is passed on as before.
    EXPECT_EQ(jtext_seen_page, "g");

    // Data URLs that python3's base64 writes decode back.
    const peer::result py = peer::run("python3 -c \"import base64,sys; sys.stdout.write('data:image/png;base64,' + "
                                      "base64.b64encode(bytes(range(256))).decode())\"", "");
    // Without output from python there is nothing to compare, so the test ends here.
    ASSERT_TRUE(py.ok);
    // The content has each byte value once, from 0 to 255, so a decoder that stops at a zero or
    // mangles high bytes gets the length or the last byte wrong.
    EXPECT_EQ(eval("var d = system.decodeDataUrl('" + py.out + "'); d.content.length + ':' + d.content[255]"), "256:255");
    // The text is encoded as UTF-8 first: U+00FF becomes the bytes C3 BF, and these become w78=. A
    // single byte FF would give /w== instead.
    EXPECT_EQ(eval("system.encodeDataUrl('\\u00ff', 'a/b')"), "data:a/b;base64,w78=");

    put_file("jtext_page.htm", "page text");
    EXPECT_EQ(eval("system.getPage('jtext_page.htm', 0, '')"), "page text");
    // A missing page gives an empty string and no exception, so a script cannot tell it from an
    // empty page.
    EXPECT_EQ(eval("system.getPage('jtext_missing.htm', 'localhost', 'x')"), "");
}

} // namespace

} // namespace text_bindings_test_cpp

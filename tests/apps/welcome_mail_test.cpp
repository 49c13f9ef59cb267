// The welcome mail: the numbers shown, the secrets only where the system
// allows them, and the QR code picture in a related mail, read by python3's
// e-mail package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/number_forms.h"
#include "apps/messaging/welcome_mail.h"
#include "core/encoding.h"
#include "crypto/hash.h"
#include "db/settings_store.h"
#include "messaging_fixture.h"

namespace welcome_mail_test_cpp {

using namespace messaging_test;

std::vector<std::string> qr_texts;
const std::string qr_picture = std::string("\x89PNG\r\n\x1a\n") + "QR-picture";

class welcome : public messaging_fixture {
protected:
    void SetUp() override
    {
        messaging_fixture::SetUp();
        qr_texts.clear();
        pbx::messaging_neighbours.jsQrcode = [](const shared_string& text) {
            qr_texts.push_back(s_of(text));
            return apps_test::text(qr_picture);
        };
        a_ = extension("40", {{"email_address", "ann@x.org"}, {"web_pass", "s3cret"}, {"mb_pin", "4711"}});
    }
    void TearDown() override
    {
        for (const int setting : {214, 258, 394, 395})
            pbx::ctrl_write_setting(setting, shared_string());
        messaging_fixture::TearDown();
    }
    int32_t a_ = 0;
};

TEST_F(welcome, numbers_and_secrets)
{
    page("email_welcome.htm", "<title>W</title>{ssi variable did}|{ssi variable password}|{ssi variable pin}|"
                              "{ssi variable showpass}|{ssi variable qrcode}");
    for (const char* alias : {"+4930123", "12345", "123456", "+1", "sales"})
        add(pbx::tables::user_alias, {{"user", num(a_)}, {"domain", num(d_)}, {"name", alias}});
    const std::string numbers = s_of(pbx::global_to_local_number(d_, shared_string("+4930123"))) + " " +
                                s_of(pbx::global_to_local_number(d_, shared_string("123456"))) + " " +
                                s_of(pbx::global_to_local_number(d_, shared_string("+1")));
    struct secret_case {
        const char* setting;
        std::string shown;
    };
    const secret_case cases[] = {
        {"", "||false|false"}, {"false", "||false|false"}, {"true", "s3cret|4711|true|false"}};
    for (const secret_case& c : cases) {
        SCOPED_TRACE(c.setting);
        clear_mails();
        pbx::ctrl_write_setting(395, text(c.setting));
        pbx::email_welcome(a_, shared_string("https://web.example"));
        ASSERT_EQ(mails().size(), 1u);
        EXPECT_EQ(html_of(mails()[0]), "<title>W</title>" + numbers + "|" + c.shown);
        EXPECT_EQ(mails()[0].header("Content-Type"), "text/html;charset=\"utf-8\"");
        EXPECT_EQ(mails()[0].header("Subject"), "W");
    }
    EXPECT_TRUE(qr_texts.empty());

    // No address, no mail.
    clear_mails();
    field(a_, "email_address", "");
    pbx::email_welcome(a_, shared_string("https://web.example"));
    EXPECT_TRUE(mails().empty());
}

// With the QR code the mail is multipart/related with the picture as
// "<code.png>"; the code's URL is the domain with https only when both
// settings say so.
TEST_F(welcome, the_qr_code_picture)
{
    pbx::ctrl_write_setting(394, shared_string("true"));
    struct url_case {
        const char* provision_domain_name;
        const char* scheme;
        const char* url;
    };
    const url_case cases[] = {
        {"", "https", "http://web.example:8080"},
        {"false", "https", "http://web.example:8080"},
        {"true", "https", "https://a.example.com"},
        {"true", "http", "http://a.example.com"},
        {"true", "", "http://a.example.com"},
    };
    const std::string pass = s_of(pbx::md5_hex(shared_string("s3cret")));
    for (const url_case& c : cases) {
        SCOPED_TRACE(std::string(c.provision_domain_name) + " " + c.scheme);
        clear_mails();
        qr_texts.clear();
        pbx::ctrl_write_setting(258, text(c.provision_domain_name));
        pbx::ctrl_write_setting(214, text(c.scheme));
        pbx::email_welcome(a_, shared_string("http://web.example:8080"));
        ASSERT_EQ(qr_texts.size(), 1u);
        EXPECT_EQ(qr_texts[0], std::string("{\"url\":\"") + c.url + "\",\"user\":\"40@a.example.com\",\"pass\":\"" +
                                   pass + "\"}");
        ASSERT_EQ(mails().size(), 1u);
    }
    const queued_mail m = mails()[0];
    EXPECT_EQ(m.header("Content-Type").rfind("multipart/related;boundary=\"b-", 0), 0u);
    EXPECT_EQ(m.count("Subject"), 1);
    const pbx::json_value parsed = parse_mail(m);
    EXPECT_EQ(s_of(parsed.get_string("type")), "multipart/related");
    const std::vector<pbx::json_value>& parts = parsed.get_array("parts").array;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(s_of(parts[0].get_string("type")), "text/html");
    EXPECT_NE(s_of(parts[0].get_string("text")).find("cid:code.png"), std::string::npos);
    EXPECT_EQ(s_of(parts[1].get_string("type")), "image/png");
    EXPECT_EQ(s_of(parts[1].get_string("id")), "<code.png>");
    EXPECT_EQ(s_of(parts[1].get_string("hex")),
              s_of(pbx::hex_encode(text(qr_picture), false)));
}

} // namespace welcome_mail_test_cpp

// Function keys, the speed-dial directory and the root certificate in a
// phone's file, fetched from the running exchange: telmond started as
// "make run" starts it, on a fresh data directory with a rules file of one
// HTTP rule and a template of the Fanvil keys, the Polycom directory, the
// certificate and a time-zone value, and the phone 001565ABCDEF serving
// extension 40 with a speed key, an extension key and a minibrowser key.
// curl fetches the file with the phone's credentials, python3's XML reader
// finds the keys, openssl reads the certificate, and the copy on disk has
// the phone's password masked.
#include <gtest/gtest.h>

#include <string>

#include "accounts/account_accessors.h"
#include "core/encoding.h"
#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace pnp_keys_exchange_test_cpp {

namespace {

using pbx::shared_string;

constexpr const char* keys_phone = "001565ABCDEF";

shared_string keys_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

const char keys_rules[] = "<plug-and-play>"
                          "<file name=\"f.cfg\"><vendor>Fanvil</vendor><pattern mac=\"2\">f/############.cfg</pattern>"
                          "<protocol>http,https</protocol><authenticate>digest</authenticate></file>"
                          "</plug-and-play>";

const char keys_template[] = "<root>\n<keys>\n{fanvil2-buttons 1}</keys>\n"
                             "<dir>{polycom-adrbook}</dir>\n"
                             "<cert>{certificate 16}</cert>\n"
                             "<tz>{tz gmt-hour}</tz>\n</root>\n";

const char keys_buttons[] =
    "{\"buttons\":[{\"number\":\"Fkey 1 1\",\"type\":\"speed\",\"parameter\":\"41\",\"label\":\"Bob\"},"
    "{\"number\":\"Fkey 2 1\",\"type\":\"extension\",\"parameter\":\"41\",\"label\":\"Ext\"},"
    "{\"number\":\"Fkey 3 1\",\"type\":\"minibrowser\",\"parameter\":\"\",\"label\":\"Web\"}]}";

// Each element of the document as "tag|attributes|text" on a line.
const char keys_reader[] =
    "python3 -c \"import sys, xml.etree.ElementTree as E\n"
    "r = E.fromstring(sys.stdin.read())\n"
    "for e in r.iter(): print(e.tag + '|' + ','.join(k + '=' + v for k, v in e.attrib.items()) + '|' + "
    "(e.text or '').strip().replace(chr(13), '').replace(chr(10), ''))\"";

std::string keys_body(const std::string& answer)
{
    const size_t last = answer.rfind("HTTP/1.1 ");
    const size_t at = last == std::string::npos ? last : answer.find("\r\n\r\n", last);
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// The text of the line of the tag that follows the line holding after.
std::string keys_line(const std::string& lines, const std::string& after, const std::string& tag)
{
    const size_t from = lines.find(after);
    if (from == std::string::npos)
        return std::string();
    const size_t at = lines.find("\n" + tag + "|", from);
    if (at == std::string::npos)
        return std::string();
    const size_t end = lines.find('\n', at + 1);
    return lines.substr(at + 1, end - at - 1);
}

class pnp_keys_exchange : public exchange::data_test {
protected:
    pnp_keys_exchange() : data_test("pbx_pnp_keys") {}

    void SetUp() override
    {
        // Copies of the files sent are kept with "tftp_log".
        std::string name = "/tmp/pbx_pnp_keys_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        data_ = exchange::make_data(dir_, 0, false, {}, {{"tftp_log", "true"}});
        ASSERT_FALSE(data_.root.empty());
        ASSERT_TRUE(exchange::add_system_pages(data_.root, {{"pnp.xml", keys_rules}, {"f.cfg", keys_template}}));
        phone_pass_ = exchange::random_password() + "wxyz";
        ASSERT_TRUE(exchange::change_data(data_.root, [&] {
            const int32_t domain = pbx::find_domain("localhost");
            const int32_t account = pbx::find_account(domain, "40");
            pbx::table& macs = pbx::tables::macs;
            const int32_t phone = macs.create(false);
            const std::pair<const char*, std::string> columns[] = {
                {"adr", keys_phone},       {"domain", std::to_string(domain)}, {"user", std::to_string(account)},
                {"pass", phone_pass_},     {"buttons", keys_buttons},          {"vendor", "Fanvil"},
                {"model", "X6"},
            };
            for (const auto& [column, value] : columns)
                macs.set(phone, column, keys_text(value), false, false);
            macs.write_row(phone, false);
            return 0;
        }));
    }

    std::string phone_pass_;
};

TEST_F(pnp_keys_exchange, the_phone_gets_its_keys_directory_and_root_certificate)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string path = std::string("/f/") + keys_phone + ".cfg";
    const std::string answer =
        peer::run("exec curl -s -D - --max-time 10 --digest -u '" + std::string(keys_phone) + ":" + phone_pass_ +
                      "' 'http://127.0.0.1:" + std::to_string(data_.http) + path + "'",
                  "")
            .out;
    const std::string body = keys_body(answer);
    ASSERT_EQ(body.rfind("<root>", 0), 0u) << answer;

    const peer::result read = peer::run(keys_reader, body);
    ASSERT_TRUE(read.ok) << body;
    const std::string& lines = read.out;
    EXPECT_NE(lines.find("Fkey|index=1|"), std::string::npos) << lines;
    EXPECT_EQ(keys_line(lines, "Fkey|index=1|", "Type"), "Type||1") << lines;
    EXPECT_EQ(keys_line(lines, "Fkey|index=1|", "Value"), "Value||41@1/f") << lines;
    EXPECT_EQ(keys_line(lines, "Fkey|index=1|", "Title"), "Title||Bob") << lines;
    EXPECT_EQ(keys_line(lines, "Fkey|index=2|", "Type"), "Type||1") << lines;
    EXPECT_EQ(keys_line(lines, "Fkey|index=2|", "Value").rfind("Value||41@1/bb", 0), 0u) << lines;
    EXPECT_EQ(keys_line(lines, "Fkey|index=2|", "Title"), "Title||Ext") << lines;
    const std::string browser = keys_line(lines, "Fkey|index=3|", "Value");
    EXPECT_EQ(keys_line(lines, "Fkey|index=3|", "Type"), "Type||21") << lines;
    EXPECT_EQ(browser.rfind(std::string("Value||https://") + keys_phone + ":" + phone_pass_ + "@", 0), 0u) << browser;
    EXPECT_TRUE(browser.ends_with("/app/fanvil")) << browser;
    EXPECT_NE(lines.find("\nsd||1\nct||41\nlb||Bob\n"), std::string::npos) << lines;

    // The root certificate in lines of 64 characters, read by openssl.
    const size_t cert_at = body.find("<cert>") + 6;
    const std::string cert = body.substr(cert_at, body.find("</cert>") - cert_at);
    ASSERT_FALSE(cert.empty()) << body;
    EXPECT_EQ(cert.find("\r\n"), 64u) << cert;
    const std::string der = std::string(pbx::view_of(pbx::base64_decode(keys_text(cert))));
    const peer::result x509 = peer::run("openssl x509 -inform DER -noout -subject", der);
    EXPECT_TRUE(x509.ok) << x509.out;
    EXPECT_NE(x509.out.find("subject"), std::string::npos) << x509.out;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    // The copy on disk has the phone's password masked.
    const std::string copy = exchange::read_file(data_.root + "/generated/localhost/40" + path);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.find(phone_pass_), std::string::npos) << copy;
    std::string masked = body;
    masked.replace(masked.find(phone_pass_), phone_pass_.size(), std::string(phone_pass_.size(), '*'));
    EXPECT_EQ(copy, masked);
}

} // namespace

} // namespace pnp_keys_exchange_test_cpp

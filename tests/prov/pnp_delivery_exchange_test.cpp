// Provisioning delivery against the running exchange: telmond started as
// "make run" starts it, on a fresh data directory with a rules file of one
// HTTP and one TFTP rule, a phone template with the account's password and
// its keys, the phone 001565ABCDEF serving extension 40, and the TFTP, FTP
// and DHCP monitor ports on free loopback ports. Real peers fetch what a
// phone would:
// - curl with the phone's Digest and Basic credentials gets the rendered
//   file; without credentials the realm's challenge; the masked copy and
//   the history line land under "generated/";
// - tftp-hpa fetches a file of the TFTP folder and a file the built-in
//   model script answers from the rules, and curl fetches the same file
//   over FTP;
// - a DHCP REQUEST lists a new phone, whose MAC sipp may then register
//   without a challenge.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_accessors.h"
#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace pnp_delivery_exchange_test_cpp {

namespace {

using pbx::shared_string;

constexpr const char* delivery_phone = "001565ABCDEF";
constexpr const char* delivery_product = "Exchange Test";

shared_string delivery_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// The system rules: an HTTP file with the phone's MAC after "y/", which
// wants Digest credentials, a file that only TFTP may fetch, and the
// phone's boot file, which the built-in model script serves over TFTP and
// FTP from its template.
const char delivery_rules[] =
    "<plug-and-play>"
    "<file name=\"y.cfg\"><vendor>Yealink</vendor><pattern mac=\"2\">y/############.cfg</pattern>"
    "<protocol>http,https</protocol><authenticate>digest</authenticate></file>"
    "<file name=\"t.cfg\"><vendor>Yealink</vendor><pattern mac=\"2\">t/############.cfg</pattern>"
    "<protocol>tftp</protocol></file>"
    "<file name=\"boot.cfg\"><vendor>Yealink</vendor><pattern mac=\"4\">boot############.cfg</pattern>"
    "<protocol>tftp</protocol></file>"
    "</plug-and-play>";

const char delivery_template[] = "#!version:1.0.0.1\n"
                                 "account.1.user_name = {account}\n"
                                 "account.1.password = {password}\n"
                                 "auto_provision.server.port = {http-port}\n"
                                 "{yealink-buttons}";

// The phone's two keys, and the lines the Yealink writer makes of them (an
// empty line between two keys).
const char delivery_keys[] =
    "{\"buttons\":[{\"number\":\"linekey.1\",\"type\":\"speed\",\"parameter\":\"41\",\"label\":\"Bob\"},"
    "{\"number\":\"linekey.2\",\"type\":\"park\",\"parameter\":\"700\",\"label\":\"Park\"}]}";
const char delivery_key_lines[] = "linekey.1.line = 1\nlinekey.1.value = 41\nlinekey.1.pickup_value = %NULL%\n"
                                  "linekey.1.type = 13\nlinekey.1.xml_phonebook = %NULL%\nlinekey.1.label = Bob\n\n"
                                  "linekey.2.line = 1\nlinekey.2.value = 700\nlinekey.2.pickup_value = %NULL%\n"
                                  "linekey.2.type = 10\nlinekey.2.xml_phonebook = %NULL%\nlinekey.2.label = Park\n";

// The boot file's template: the exchange's ports.
const char delivery_boot_template[] = "sip_port = {sip-udp-port}\nhttp_port = {http-port}\n";

// A DHCP REQUEST (option 53 = 3) from the MAC for the address, as python3
// sends it to the monitor port.
std::string delivery_dhcp_request(int port)
{
    return "import socket, struct\n"
           "mac = bytes.fromhex('0004F2000001')\n"
           "p = struct.pack('!BBBBIHH4s4s4s4s16s64s128s', 1, 1, 6, 0, 0x1234, 0, 0, bytes(4), bytes(4), bytes(4),"
           " bytes(4), mac + bytes(10), bytes(64), bytes(128))\n"
           "p += bytes([99, 130, 83, 99, 53, 1, 3, 50, 4, 127, 0, 0, 5, 51, 4, 0, 0, 14, 16, 255])\n"
           "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
           "s.sendto(p, ('127.0.0.1', " +
           std::to_string(port) + "))\n";
}

// The body after the last header block.
std::string delivery_body(const std::string& answer)
{
    const size_t last = answer.rfind("HTTP/1.1 ");
    const size_t at = last == std::string::npos ? last : answer.find("\r\n\r\n", last);
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// The last header block's value of name (curl -D shows a challenge before
// the final answer).
std::string delivery_header(const std::string& answer, const std::string& name)
{
    const size_t at = answer.rfind("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + name.size() + 4;
    return answer.substr(from, answer.find("\r\n", from) - from);
}

std::string delivery_status(const std::string& answer)
{
    const size_t at = answer.rfind("HTTP/1.1 ");
    return at == std::string::npos ? std::string() : answer.substr(at + 9, 3);
}

class pnp_delivery_exchange : public exchange::data_test {
protected:
    pnp_delivery_exchange() : data_test("pbx_pnp_delivery") {}

    void SetUp() override
    {
        std::string name = "/tmp/pbx_pnp_delivery_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        tftp_port_ = net_test::free_port(SOCK_DGRAM);
        dhcp_port_ = net_test::free_port(SOCK_DGRAM);
        ftp_port_ = net_test::free_port(SOCK_STREAM);
        data_ = exchange::make_data(dir_, 0, false, {},
                                    {{"ip_tftp_port", "127.0.0.1:" + std::to_string(tftp_port_)},
                                     {"ip_dhcp_monitor", std::to_string(dhcp_port_)},
                                     {"ip_ftp_port", std::to_string(ftp_port_)},
                                     {"tftp_log", "true"},
                                     {"app_product", delivery_product}});
        ASSERT_FALSE(data_.root.empty());
        ASSERT_TRUE(exchange::add_system_pages(
            data_.root, {{"pnp.xml", delivery_rules}, {"y.cfg", delivery_template}, {"boot.cfg", delivery_boot_template}}));
        phone_pass_ = exchange::random_password() + "abcd";
        const std::string ids = dir_ + "/ids";
        ASSERT_TRUE(exchange::change_data(data_.root, [&] {
            const int32_t domain = pbx::find_domain("localhost");
            const int32_t account = pbx::find_account(domain, "40");
            pbx::table& macs = pbx::tables::macs;
            const int32_t phone = macs.create(false);
            const std::pair<const char*, std::string> columns[] = {
                {"adr", delivery_phone},        {"domain", std::to_string(domain)},
                {"user", std::to_string(account)}, {"pass", phone_pass_},
                {"buttons", delivery_keys},     {"vendor", "Yealink"},
                {"model", "T46S"},
            };
            for (const auto& [column, value] : columns)
                macs.set(phone, column, delivery_text(value), false, false);
            macs.write_row(phone, false);
            std::ofstream(ids) << pbx::find_account(domain, "41");
            return 0;
        }));
        other_account_ = exchange::read_file(ids);
        ASSERT_FALSE(other_account_.empty());
    }

    // curl's GET of the path with its further options: every header block
    // and the body.
    std::string get(const std::string& path, const std::string& options = "")
    {
        return peer::run("exec curl -s -D - --max-time 10 " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }

    // tftp-hpa's binary get of the name into a file of the test; its bytes.
    std::string tftp_get(const std::string& name)
    {
        const std::string local = dir_ + "/got_" + std::to_string(++fetched_);
        const peer::result r = peer::run("exec timeout 30 tftp -m binary 127.0.0.1 " + std::to_string(tftp_port_) +
                                             " -c get '" + name + "' '" + local + "' 2>&1",
                                         "");
        EXPECT_TRUE(r.ok) << name << ": " << r.out;
        return exchange::read_file(local);
    }

    // sipp's REGISTER of the user without credentials: true when the
    // first answer was 200.
    bool register_plain(const std::string& user)
    {
        const peer::result r = peer::run(
            "exec timeout 30 sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf '" + PBX_SOURCE_DIR +
                "/tests/prov/peers/register-mac.xml' -s " + user + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                std::to_string(net_test::free_port(SOCK_DGRAM)) + " -timeout 5s -timeout_error -nostdin > /dev/null 2>&1",
            "");
        return r.ok;
    }

    int tftp_port_ = 0, dhcp_port_ = 0, ftp_port_ = 0;
    int fetched_ = 0;
    std::string phone_pass_;
    std::string other_account_;
};

// A phone's file over HTTP: the Digest and the Basic credentials of the
// phone give the account's file, an administrator's "curr_user" from the
// query does not change the account, and the copy on disk is masked.
TEST_F(pnp_delivery_exchange, phones_fetch_their_file_with_their_credentials)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string path = std::string("/y/") + delivery_phone + ".cfg";
    const std::string password = data_.passwords["40"];
    const std::string expected = std::string("#!version:1.0.0.1\naccount.1.user_name = 40\naccount.1.password = ") +
                                 password + "\nauto_provision.server.port = " + std::to_string(data_.http) + "\n";

    const std::string anonymous = get(path);
    EXPECT_EQ(delivery_status(anonymous), "401") << anonymous;
    EXPECT_EQ(delivery_header(anonymous, "WWW-Authenticate").rfind(std::string("Digest realm=\"") + delivery_product +
                                                                       "\"",
                                                                   0),
              0u)
        << anonymous;

    const std::string credentials = "-u '" + std::string(delivery_phone) + ":" + phone_pass_ + "'";
    struct fetch_case {
        const char* what;
        std::string target, options;
    };
    const fetch_case fetches[] = {
        {"digest", path, credentials + " --digest"},
        {"basic", path, credentials + " --basic"},
        {"curr_user without a session", path + "?curr_user=" + other_account_, credentials + " --basic"},
    };
    std::string body;
    for (const fetch_case& c : fetches) {
        const std::string answer = get(c.target, c.options);
        EXPECT_EQ(delivery_status(answer), "200") << c.what << "\n" << answer;
        EXPECT_EQ(delivery_header(answer, "Content-Type"), "text/plain") << c.what;
        body = delivery_body(answer);
        EXPECT_EQ(body.rfind(expected, 0), 0u) << c.what << "\n" << body;
    }
    const std::string wrong = get(path, "-u '" + std::string(delivery_phone) + ":wrong' --basic");
    EXPECT_EQ(delivery_status(wrong), "401") << wrong;

    // A name that only TFTP may fetch.
    const std::string tftp_only = get(std::string("/t/") + delivery_phone + ".cfg");
    EXPECT_EQ(delivery_status(tftp_only), "404") << tftp_only;
    EXPECT_NE(tftp_only.find(std::string("File t/") + delivery_phone + ".cfg not found"), std::string::npos)
        << tftp_only;

    // The copy shows what was sent, with the password masked; a history
    // line per file sent.
    const std::string folder = data_.root + "/generated/localhost/40/";
    std::string masked = body;
    masked.replace(masked.find(password), password.size(), std::string(password.size(), '*'));
    EXPECT_EQ(exchange::read_file(folder + "y/" + delivery_phone + ".cfg"), masked);
    const std::string history = exchange::read_file(folder + "history.txt");
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 3) << history;
    EXPECT_NE(history.find(std::string(": 127.0.0.1 y.cfg y/") + delivery_phone + ".cfg\r\n"), std::string::npos)
        << history;
    EXPECT_EQ(history.find(password), std::string::npos);
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();

    // The keys come from the template word of the Yealink writer.
    EXPECT_EQ(body, expected + delivery_key_lines);
}

// TFTP and FTP: a file of the TFTP folder comes back byte for byte, and
// the boot file that the built-in model script answers from the rules is
// rendered alike over TFTP and FTP.
TEST_F(pnp_delivery_exchange, tftp_and_ftp_serve_folder_and_generated_files)
{
    std::string firmware(1024, '\0');
    for (size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = char((i * 37 + 11) & 0xff);
    std::filesystem::create_directories(data_.root + "/tftp");
    std::ofstream(data_.root + "/tftp/fw.bin", std::ios::binary) << firmware;

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    EXPECT_EQ(tftp_get("fw.bin"), firmware);

    const std::string generated = "sip_port = " + std::to_string(data_.sip_udp) +
                                  "\nhttp_port = " + std::to_string(data_.http) + "\n";
    EXPECT_EQ(tftp_get("boot001565ABCDEF.cfg"), generated);
    const peer::result ftp = peer::run("exec curl -s --max-time 10 'ftp://127.0.0.1:" + std::to_string(ftp_port_) +
                                           "/boot001565ABCDEF.cfg'",
                                       "");
    EXPECT_TRUE(ftp.ok) << ftp.out;
    EXPECT_EQ(ftp.out, generated);
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// A DHCP REQUEST to the monitor port makes the phone a detected one: its
// MAC may register without a challenge, which it may not before.
TEST_F(pnp_delivery_exchange, a_dhcp_request_lets_the_phone_register_by_its_mac)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    EXPECT_FALSE(register_plain("0004F2000001")) << "registered before the phone was seen";

    const peer::result sent = peer::run("python3 -", delivery_dhcp_request(dhcp_port_));
    ASSERT_TRUE(sent.ok) << sent.out;
    bool registered = false;
    for (int attempt = 0; attempt < 10 && !registered; ++attempt) {
        registered = register_plain("0004F2000001");
        if (!registered)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(registered) << pbx.output();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace

} // namespace pnp_delivery_exchange_test_cpp

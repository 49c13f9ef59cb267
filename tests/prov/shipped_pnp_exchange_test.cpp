// The installation's own provisioning rules and templates against the
// running exchange: telmond started on a fresh data directory that stores
// no rules of its own, one phone of each maker serving extension 40 with a
// speed-dial key. curl,
// sending the phone's User-Agent and its device credentials, fetches the
// file the phone asks for: the rendered file holds the account, its
// password, the exchange's address and SIP port and the key; without credentials
// the phone is challenged; the copy kept under "generated/" is
// password-free. tftp-hpa fetches the files that TFTP serves (by the
// built-in model script and the shipped rules) while the plug-and-play
// window is open, and empty files once it is closed. A desk phone (sipp with a maker's User-Agent) that 40
// (baresip) calls rings with the header the shipped ring tones give its
// maker for an internal call; a soft phone's INVITE carries none.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "rest/web_answers.h"

namespace shipped_pnp_exchange_test_cpp {

namespace {

using pbx::shared_string;

shared_string text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// A phone of each maker: its MAC, its User-Agent, the name it asks for,
// and the line of its file that carries the account's password.
struct maker_case {
    const char* vendor;
    const char* mac;
    const char* agent;
    const char* file;
    const char* password_line; // "%s" stands for the password
    const char* key;           // the name of its first key, as model.js gives it
};
constexpr maker_case makers[] = {
    {"Yealink", "001565A00001", "Yealink SIP-T46S 66.85.0.5 00:15:65:a0:00:01", "001565a00001.cfg",
     "account.1.password = %s\n", "linekey.1"},
    {"Fanvil", "0C383EA00002", "Fanvil X4U 2.12.1 0c383ea00002", "0c383ea00002.cfg", "SIP1 Register Pswd      :%s\n",
     "Fkey 1 1"},
    {"Grandstream", "000B82A00003", "Grandstream Model HW GXP2170 SW 1.0.9.135 DevId 000b82a00003",
     "cfg000b82a00003.xml", "<item name=\"account.1.sip.password\">%s</item>\n", "1"},
    {"Panasonic", "0080F0A00004", "Panasonic_KX-HDV230/02.000 (0080f0a00004)", "Config0080F0A00004.cfg",
     "<SIP_PASS perm=\"RW\" access=\"AU\">%s</SIP_PASS>\n", "Flex1"},
    {"Polycom", "0004F2A00005", "FileTransport PolycomVVX-VVX_410-UA/5.9.5.0614 Type/Application",
     "0004f2a00005-phone.cfg", " reg.1.auth.password=\"%s\"\n", "1"},
    {"Cisco", "000E08A00006", "Cisco/SPA504G-7.5.5 (000E08A00006)(CCQ16090JJ5)", "spa000e08a00006.xml",
     "<Password_1_ ua=\"na\">%s</Password_1_>\n", "1"},
    {"ALE", "3C28A6A00007", "ALE M7 1.50.30.2021 (3c28a6a00007)", "3c28a6a00007.cfg",
     "<setting id=\"SipAccount1Password\" value=\"%s\"/>\n", "1"},
    {"Aastra", "00085DA00008", "Aastra6757i MAC:00-08-5D-A0-00-08 V:3.3.1.4322-SIP", "00085DA00008.cfg",
     "sip line1 password: %s\n", "softkey1"},
    {"Htek", "001FC1A00009", "Htek UC926 2.0.4.4.49 00:1f:c1:a0:00:09", "001fc1a00009.cfg",
     "account.1.password = %s\n", "1"},
    {"VTech", "0011A0A0000A", "VTech VSP736 1.1.4.0-0 0011a0a0000a", "0011a0a0000a.cfg",
     "sip_account.1.auth_password = %s\n", "1"},
    {"drux", "0A1B2CA0000B", "drux D745 2.1.0", "0a1b2ca0000b.cfg", "<user_pass idx=\"1\" perm=\"RW\">%s</user_pass>\n",
     "1"},
    {"Maxwell", "0A1B2CA0000C", "Maxwell 4 3.10.2", "0a1b2ca0000c.xml",
     "<user_pass idx=\"1\" perm=\"RW\">%s</user_pass>\n", "1"},
    {"shandong", "0A1B2CA0000D", "shandong SD-100/1.0.7", "0a1b2ca0000d.cfg", "sip1_pass=%s\n", "1"},
};

// The number of every phone's speed-dial key.
constexpr const char* speed_number = "555123987";

std::string with_password(const char* line, const std::string& password)
{
    std::string out = line;
    out.replace(out.find("%s"), 2, password);
    return out;
}

std::string status_of(const std::string& answer)
{
    const size_t at = answer.rfind("HTTP/1.1 ");
    return at == std::string::npos ? std::string() : answer.substr(at + 9, 3);
}

std::string body_of(const std::string& answer)
{
    const size_t last = answer.rfind("HTTP/1.1 ");
    const size_t at = last == std::string::npos ? last : answer.find("\r\n\r\n", last);
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

class shipped_pnp_exchange : public exchange::data_test {
protected:
    shipped_pnp_exchange() : data_test("pbx_shipped_pnp") {}

    void SetUp() override
    {
        data_test::SetUp();
        device_pass_ = exchange::random_password() + "q7";
        tftp_port_ = net_test::free_port(SOCK_DGRAM);
        ASSERT_TRUE(exchange::change_data(data_.root, [&] {
            const int32_t domain = pbx::find_domain("localhost");
            const int32_t account = pbx::find_account(domain, "40");
            pbx::table& macs = pbx::tables::macs;
            for (const maker_case& c : makers) {
                const int32_t phone = macs.create(false);
                const std::pair<const char*, std::string> columns[] = {
                    {"adr", c.mac}, {"domain", std::to_string(domain)}, {"user", std::to_string(account)},
                    {"pass", device_pass_}, {"vendor", c.vendor},
                    {"buttons", std::string("{\"buttons\":[{\"number\":\"") + c.key +
                                    "\",\"type\":\"speed\",\"parameter\":\"" + speed_number +
                                    "\",\"label\":\"Bob\"}]}"},
                };
                for (const auto& [column, value] : columns)
                    macs.set(phone, column, text_of(value), false, false);
                macs.write_row(phone, false);
            }
            // The exchange keeps a copy of each file it sends, and serves
            // TFTP on a loopback port.
            pbx::ctrl_write_setting(pbx::ctrl_find_setting(pbx::shared_string("tftp_log")), pbx::shared_string("true"));
            pbx::ctrl_write_setting(pbx::ctrl_find_setting(pbx::shared_string("ip_tftp_port")),
                                    text_of("127.0.0.1:" + std::to_string(tftp_port_)));
            pbx::ctrl_save_settings();
            return 0;
        }));
    }

    std::string get(const maker_case& c, const std::string& options, const std::string& file = "")
    {
        return peer::run("exec curl -s -D - --max-time 10 -A '" + std::string(c.agent) + "' " + options +
                             " 'http://127.0.0.1:" + std::to_string(data_.http) + "/prov/" +
                             (file.empty() ? std::string(c.file) : file) + "'",
                         "")
            .out;
    }

    // tftp-hpa's binary get of the name: the bytes it received.
    std::string tftp_get(const std::string& name)
    {
        const std::string local = dir_ + "/tftp_" + std::to_string(++fetched_);
        const peer::result r = peer::run("exec timeout 30 tftp -m binary 127.0.0.1 " + std::to_string(tftp_port_) +
                                             " -c get '" + name + "' '" + local + "' 2>&1",
                                         "");
        EXPECT_TRUE(r.ok) << name << ": " << r.out;
        return exchange::read_file(local);
    }

    // The plug-and-play window of 40, opened for minutes (0 closes it),
    // through the REST API as the main administrator.
    std::string pairing(const std::string& admin, const char* minutes)
    {
        return peer::run("exec curl -s --max-time 10 -u '" + admin + "' -X POST --data '{\"minutes\":\"" + minutes +
                             "\"}' 'http://127.0.0.1:" + std::to_string(data_.http) + "/rest/user/40@localhost/pnp'",
                         "")
            .out;
    }

    std::string device_pass_;
    int tftp_port_ = 0, fetched_ = 0;
};

} // namespace

TEST_F(shipped_pnp_exchange, a_phone_of_every_maker_gets_its_file_from_the_shipped_rules)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string password = data_.passwords["40"];
    const std::string port = std::to_string(data_.sip_udp);
    for (const maker_case& c : makers) {
        SCOPED_TRACE(std::string(c.vendor) + " " + c.file);
        const std::string challenged = get(c, "");
        EXPECT_EQ(status_of(challenged), "401") << challenged;
        EXPECT_NE(challenged.find("WWW-Authenticate: Digest "), std::string::npos) << challenged;
        EXPECT_EQ(challenged.find(password), std::string::npos) << challenged;

        const std::string answer = get(c, "--digest -u '" + std::string(c.mac) + ":" + device_pass_ + "'");
        ASSERT_EQ(status_of(answer), "200") << answer;
        const std::string body = body_of(answer);
        EXPECT_NE(body.find(with_password(c.password_line, password)), std::string::npos) << body;
        EXPECT_NE(body.find("40"), std::string::npos) << body;
        EXPECT_NE(body.find("127.0.0.1"), std::string::npos) << body;
        EXPECT_NE(body.find(port), std::string::npos) << body;
        // The maker's key writer wrote the speed-dial key (a Polycom
        // phone's key names an entry of its directory file).
        if (std::string(c.vendor) == "Polycom") {
            EXPECT_NE(body.find("lineKey.1.category=\"SpeedDial\""), std::string::npos) << body;
            const std::string directory = get(c, "--digest -u '" + std::string(c.mac) + ":" + device_pass_ + "'",
                                              std::string(c.mac) + "-directory.xml");
            EXPECT_EQ(status_of(directory), "200") << directory;
            EXPECT_NE(body_of(directory).find(std::string("<ct>") + speed_number + "</ct>"), std::string::npos)
                << directory;
        } else {
            EXPECT_NE(body.find(speed_number), std::string::npos) << body;
        }
        // No placeholder is left in the file, and the copy on disk masks
        // the password.
        EXPECT_EQ(body.find("{"), std::string::npos) << body;
        const std::string copy = exchange::read_file(data_.root + "/generated/localhost/40/" + c.file);
        EXPECT_NE(copy.find(with_password(c.password_line, std::string(password.size(), '*'))), std::string::npos)
            << copy;
        EXPECT_EQ(copy.find(password), std::string::npos) << copy;
    }

    // Over TFTP, which has no credentials, the makers whose file names tell
    // them apart get their files while 40's plug-and-play window is open,
    // and empty files once it is closed.
    const std::string admin = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin.empty()) << pbx.output();
    for (const char* minutes : {"5", "0"}) {
        SCOPED_TRACE(std::string("window for ") + minutes + " minutes");
        EXPECT_EQ(pairing(admin, minutes), "true");
        for (const maker_case& c : makers) {
            const std::string vendor = c.vendor;
            if (vendor != "Yealink" && vendor != "Grandstream" && vendor != "Panasonic" && vendor != "Polycom" &&
                vendor != "Cisco")
                continue;
            SCOPED_TRACE(vendor + " " + c.file);
            const std::string file = tftp_get(c.file);
            if (std::string(minutes) == "0") {
                EXPECT_EQ(file, "");
                continue;
            }
            EXPECT_NE(file.find(with_password(c.password_line, password)), std::string::npos) << file;
            EXPECT_NE(file.find("127.0.0.1"), std::string::npos) << file;
        }
    }
    EXPECT_EQ(exchange::read_file(data_.root + "/telmond.log").find(password), std::string::npos);
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

// The headers of the first INVITE of a sipp message trace.
std::string first_invite(std::string trace)
{
    trace.erase(std::remove(trace.begin(), trace.end(), '\r'), trace.end());
    const size_t at = trace.find("INVITE sip:");
    if (at == std::string::npos)
        return std::string();
    const size_t end = trace.find("\n\n", at);
    return trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(shipped_pnp_exchange, a_desk_phone_rings_as_its_maker_reads_an_internal_call)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    struct ring_case {
        const char* agent;
        const char* header; // the ring line of the INVITE, "" for none
    } const cases[] = {
        {"Yealink SIP-T46S 66.85.0.5 00:15:65:12:34:56", "Alert-Info: <http://localhost/>;info=Bellcore-dr2"},
        {"Aastra 6757i/3.3.1.4322", "Alert-Info: info=alert-internal"},
        {"drux D745 2.1.0", "Alert-Info: <urn:alert:source:internal>"},
        {"Linphone/5.2.0 (belle-sip/5.2.0)", ""},
    };
    const std::string tone = dir_ + "/tone.wav";
    ASSERT_TRUE(exchange_calls::make_tone_wav(tone, 700, 1));
    exchange_calls::phone_options calling = exchange_calls::options("40", tone);
    calling.seconds = 90;
    exchange_calls::phone caller(dir_, data_, calling);
    ASSERT_TRUE(caller.wait_registered()) << caller.output();
    int run = 0;
    for (const ring_case& c : cases) {
        SCOPED_TRACE(c.agent);
        const std::string n = std::to_string(++run);
        const std::string users = dir_ + "/users" + n + ".csv";
        std::ofstream(users) << "SEQUENTIAL\n41;[authentication username=41 password=" << data_.passwords["41"]
                             << "];" << c.agent << "\n";
        const int port = net_test::free_port(SOCK_DGRAM);
        const std::string sipp = "exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                                 "/tests/prov/peers/";
        const std::string common = " -inf " + users + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
                                   " -timeout 30s -timeout_error -nostdin -trace_msg -message_file ";
        const std::string registered = dir_ + "/register" + n + ".txt";
        peer::process reg(sipp + "ring-register.xml" + common + registered);
        ASSERT_TRUE(reg.wait(20000)) << "sipp did not register";
        ASSERT_TRUE(reg.exited_cleanly()) << exchange::read_file(registered);

        // The phone answers at the address it registered; 40 calls it.
        const std::string answered = dir_ + "/answer" + n + ".txt";
        peer::process phone(sipp + "ring-answer.xml" + common + answered);
        caller.dial("41");
        EXPECT_TRUE(caller.wait_call_ended()) << caller.output();
        ASSERT_TRUE(phone.wait(30000)) << "the desk phone did not end";
        const std::string invite = first_invite(exchange::read_file(answered));
        ASSERT_FALSE(invite.empty()) << exchange::read_file(answered);
        if (*c.header != '\0') {
            EXPECT_NE(invite.find(std::string("\n") + c.header + "\n"), std::string::npos) << invite;
        } else {
            EXPECT_EQ(invite.find("Alert-Info:"), std::string::npos) << invite;
            EXPECT_EQ(invite.find("Call-Info:"), std::string::npos) << invite;
        }
    }
    EXPECT_EQ(exchange::read_file(data_.root + "/telmond.log").find("Could not find ringtone"), std::string::npos);
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace shipped_pnp_exchange_test_cpp

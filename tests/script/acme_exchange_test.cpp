// acme.js in the running exchange against Debian's pebble, the ACME test
// authority, on loopback: pebble's directory is HTTPS under a certificate of
// a test authority that the exchange trusts only because the test stores it
// as a trusted authority, as an administrator does; pebble-challtestsrv
// resolves every name to 127.0.0.1, and pebble validates each HTTP-01
// challenge for real on the exchange's HTTP port. openssl s_client then
// asks the exchange's HTTPS port for the name (SNI) and checks the chain up
// to pebble's root.
//
// One exchange, one pebble: the cases follow one domain through its life
// (issued, kept while valid, renewed near its end, dropped with the
// domain), so they run in the order they are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/fresh_exchange.h"
#include "support/run_peer.h"

namespace acme_exchange_test_cpp {

namespace {

using exchange::read_file;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string run_ok(const std::string& command)
{
    const peer::result r = peer::run(command, "");
    EXPECT_TRUE(r.ok) << command << "\n" << r.out;
    return r.out;
}

class acme_exchange : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string name = "/tmp/pbx_acme_XXXXXX";
        if (!mkdtemp(name.data()))
            return;
        dir_ = name;
        if (!make_authority_certificates())
            return;
        // Every log category at its finest: no secret may show anyway.
        std::vector<std::pair<std::string, std::string>> settings;
        for (const char* category : {"general", "sip", "media", "app", "email", "webserver", "register", "snmp",
                                     "ldap", "config", "trunk", "soap", "tftp", "webclient", "pstn", "tls", "acme",
                                     "dns", "billing", "script", "csta", "crm"})
            settings.emplace_back("log_event_" + std::string(category), "9");
        data_ = fresh_exchange::make_data(dir_, settings);
        if (data_.root.empty())
            return;
        if (!start_pebble())
            return;
        pbx_ = std::make_unique<exchange::running>(data_);
        if (!pbx_->wait_listening()) {
            setup_failure_ = "telmond did not listen:\n" + pbx_->output();
            return;
        }
        api_ = std::make_unique<fresh_exchange::rest>(data_.http, rest_test::initial_admin(pbx_->output()), dir_);
        // pebble's directory is served under the test authority: trusted
        // for servers, as an administrator adds an authority.
        const std::string trusted = api_->call(
            "POST", "/rest/system/certs",
            "{\"type\":\"server\",\"public\":" + fresh_exchange::rest::json_string(read_file(dir_ + "/ca.pem")) +
                ",\"private\":\"\"}");
        if (rest_test::body_of(trusted) != "{}") {
            setup_failure_ = "the test authority was not stored: " + trusted;
            return;
        }
        ready_ = true;
    }
    static void TearDownTestSuite()
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
        }
        pbx_.reset();
        api_.reset();
        pebble_.reset();
        dns_.reset();
        if (!dir_.empty())
            peer::remove_dir(dir_);
        if (data_.media_begin > 0)
            net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }
    void SetUp() override { ASSERT_TRUE(ready_) << setup_failure_; }

    // The test authority and pebble's certificate from it, for 127.0.0.1.
    static bool make_authority_certificates()
    {
        const std::string d = "cd " + dir_ + " && ";
        const peer::result r = peer::run(
            d + "openssl req -x509 -nodes -newkey rsa:2048 -keyout ca.key -out ca.pem -days 2"
                " -subj '/CN=ACME test directory authority' -addext basicConstraints=critical,CA:TRUE"
                " -addext keyUsage=critical,keyCertSign,cRLSign 2>&1 && " +
                d + "openssl req -nodes -newkey rsa:2048 -keyout pebble.key -out pebble.csr -subj /CN=127.0.0.1 2>&1 && " +
                d + "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > pebble.ext && " + d +
                "openssl x509 -req -in pebble.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                " -extfile pebble.ext -out pebble.pem 2>&1",
            "");
        if (!r.ok)
            setup_failure_ = "openssl made no certificates: " + r.out;
        return r.ok;
    }

    // pebble-challtestsrv answers every A query with 127.0.0.1; pebble (in
    // its strict mode, without its random pauses) validates on the
    // exchange's HTTP port.
    static bool start_pebble()
    {
        const int dns = net_test::free_port(SOCK_DGRAM);
        const int dns_management = net_test::free_port();
        acme_port_ = net_test::free_port();
        management_port_ = net_test::free_port();
        const int tls_alpn = net_test::free_port();
        dns_ = std::make_unique<peer::process>(
            "exec pebble-challtestsrv -defaultIPv4 127.0.0.1 -defaultIPv6 '' -dns01 127.0.0.1:" +
            std::to_string(dns) + " -http01 '' -https01 '' -tlsalpn01 '' -management 127.0.0.1:" +
            std::to_string(dns_management));
        std::ofstream(dir_ + "/pebble.json")
            << "{\"pebble\": {\"listenAddress\": \"127.0.0.1:" << acme_port_
            << "\", \"managementListenAddress\": \"127.0.0.1:" << management_port_ << "\", \"certificate\": \""
            << dir_ << "/pebble.pem\", \"privateKey\": \"" << dir_ << "/pebble.key\", \"httpPort\": " << data_.http
            << ", \"tlsPort\": " << tls_alpn
            << ", \"ocspResponderURL\": \"\", \"externalAccountBindingRequired\": false}}";
        pebble_ = std::make_unique<peer::process>("PEBBLE_VA_NOSLEEP=1 exec pebble -strict -config " + dir_ +
                                                  "/pebble.json -dnsserver 127.0.0.1:" + std::to_string(dns));
        for (int i = 0; i < 300; ++i) {
            if (peer::run("curl -sf --max-time 2 --cacert " + dir_ + "/ca.pem " + directory() + " >/dev/null", "").ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        setup_failure_ = "pebble did not start: " + pebble_->output() + dns_->output();
        return false;
    }

    static std::string directory() { return "https://127.0.0.1:" + std::to_string(acme_port_) + "/dir"; }

    // What openssl s_client is served on the HTTPS port for the name: the
    // chain and the verdict against pebble's root of this run.
    static std::string served(const std::string& name)
    {
        const std::string roots = dir_ + "/pebble-root.pem";
        run_ok("curl -sf --max-time 5 --cacert " + dir_ + "/ca.pem -o " + roots + " https://127.0.0.1:" +
               std::to_string(management_port_) + "/roots/0");
        return peer::run("openssl s_client -connect 127.0.0.1:" + std::to_string(data_.https) + " -servername " +
                             name + " -CAfile " + roots + " -showcerts 2>&1 </dev/null",
                         "")
            .out;
    }

    // The serial number of the leaf the HTTPS port serves for the name.
    static std::string serial_served(const std::string& name)
    {
        // In parentheses: peer::run gives the whole command its input.
        return peer::run("(openssl s_client -connect 127.0.0.1:" + std::to_string(data_.https) + " -servername " +
                             name + " </dev/null 2>/dev/null | openssl x509 -noout -serial -issuer 2>&1)",
                         "")
            .out;
    }

    // Waits (a hang guard of a minute) until the leaf served for the name
    // comes from pebble and differs from `before`; the last view.
    static std::string await_pebble_leaf(const std::string& name, const std::string& before)
    {
        std::string now;
        for (int i = 0; i < 600; ++i) {
            now = serial_served(name);
            if (contains(now, "Pebble Intermediate CA") && now != before)
                return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return now;
    }

    // A script run by the exchange as the main administrator posts it.
    static std::string run_script(const std::string& text)
    {
        return rest_test::body_of(api_->call("POST", "/rest/system/script", text));
    }

    static size_t count_of(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    static std::string log() { return read_file(data_.root + "/telmond.log"); }

    // The log lines before the one that holds the secret, and that line
    // with the secret left out: where a leak comes from.
    static std::string where(const std::string& text, const std::string& secret)
    {
        const size_t at = text.find(secret);
        if (at == std::string::npos)
            return std::string();
        const size_t from = at > 600 ? at - 600 : 0;
        return text.substr(from, at - from) + "<the secret>" +
               text.substr(at + secret.size(), std::min<size_t>(200, text.size() - at - secret.size()));
    }

    static inline std::string dir_, setup_failure_;
    static inline exchange::data data_;
    static inline int acme_port_ = 0, management_port_ = 0;
    static inline std::unique_ptr<peer::process> dns_, pebble_;
    static inline std::unique_ptr<exchange::running> pbx_;
    static inline std::unique_ptr<fresh_exchange::rest> api_;
    static inline bool ready_ = false;
    static inline std::string issued_;
};

} // namespace

// With no authority configured nothing is asked for anybody, and the
// domain's creation is quiet; a challenge nobody asked for has no answer.
TEST_F(acme_exchange, without_an_authority_a_domain_is_quiet)
{
    ASSERT_EQ(api_->send("POST", "/rest/system/config", "{\"acme_url\":\"\"}"), "{}");
    ASSERT_EQ(api_->send("POST", "/rest/system/domains", "[\"quiet.test\"]"), "\"ok\"");
    const std::string unknown = rest_test::curl_web(data_.http, "", "/.well-known/acme-challenge/unknown-token");
    EXPECT_EQ(rest_test::status_line(unknown), "HTTP/1.1 200 Ok") << unknown;
    EXPECT_EQ(rest_test::body_of(unknown), "");
    ASSERT_EQ(api_->send("DELETE", "/rest/system/domains/quiet.test", ""), "true");
    const std::string text = log();
    EXPECT_FALSE(contains(text, "ACME:")) << text;
    EXPECT_FALSE(contains(text, "Script error")) << text;
}

// A domain made while the authority is set gets a certificate that pebble
// issued after validating the challenge on the HTTP port, and the HTTPS
// port serves it for the domain's name with a chain up to pebble's root.
TEST_F(acme_exchange, a_new_domain_gets_its_certificate_from_the_authority)
{
    ASSERT_EQ(api_->send("POST", "/rest/system/config", "{\"acme_url\":\"" + directory() + "\"}"), "{}");
    ASSERT_EQ(api_->send("POST", "/rest/system/domains", "[\"a.test\"]"), "\"ok\"");
    issued_ = await_pebble_leaf("a.test", "");
    ASSERT_TRUE(contains(issued_, "Pebble Intermediate CA")) << issued_ << log();
    const std::string chain = served("a.test");
    EXPECT_TRUE(contains(chain, "Verify return code: 0 (ok)")) << chain;
    EXPECT_TRUE(contains(chain, "CN = a.test") || contains(chain, "CN=a.test")) << chain;
    // The authority fetched the challenge from the exchange.
    EXPECT_TRUE(contains(log(), "/.well-known/acme-challenge/")) << log();
    // A name of no domain still gets the exchange's own certificate.
    EXPECT_FALSE(contains(serial_served("other.test"), "Pebble")) << serial_served("other.test");
}

// A valid certificate is kept: a refresh asks for nothing. One that ends
// within the renewal window (an administrator's short one here) is renewed.
TEST_F(acme_exchange, renewal_comes_only_when_the_certificate_nears_its_end)
{
    ASSERT_FALSE(issued_.empty()) << "needs the certificate of the case before";
    const std::string ordering = "ordering a certificate for a.test";
    const size_t orders = count_of(log(), ordering);
    EXPECT_EQ(run_script("system.acme({operation: 'refresh', names: ['a.test']});"), "true");
    EXPECT_EQ(count_of(log(), ordering), orders);
    EXPECT_EQ(serial_served("a.test"), issued_);

    run_ok("cd " + dir_ + " && openssl req -x509 -nodes -newkey rsa:2048 -keyout short.key -out short.pem -days 5"
                          " -subj /CN=a.test -addext subjectAltName=DNS:a.test 2>&1");
    ASSERT_EQ(api_->send("POST", "/rest/system/certs",
                         "{\"type\":\"domain\",\"public\":" +
                             fresh_exchange::rest::json_string(read_file(dir_ + "/short.pem")) + ",\"private\":" +
                             fresh_exchange::rest::json_string(read_file(dir_ + "/short.key")) + "}"),
              "{}");
    ASSERT_FALSE(contains(serial_served("a.test"), "Pebble")) << "the short certificate is served";
    EXPECT_EQ(run_script("system.acme({operation: 'refresh', names: ['a.test']});"), "true");
    const std::string renewed = await_pebble_leaf("a.test", issued_);
    EXPECT_TRUE(contains(renewed, "Pebble Intermediate CA")) << renewed << log();
    EXPECT_NE(renewed, issued_);
    EXPECT_EQ(count_of(log(), ordering), orders + 1);
    // One certificate of the name stays in the table.
    EXPECT_EQ(count_of(api_->get("/rest/system/certs?type=domain"), "\"subject\":\"a.test\""), 1u);
    // Its key, for the case that looks for keys in the log.
    EXPECT_EQ(run_script("var certs = new Table('certificates');"
                         " system.writeFile('certificate-key.pem',"
                         " certs.get(certs.search('subject', 'a.test', 'type', 'domain')[0], 'private'));"),
              "true");
}

// The domain goes, and with it its certificate: the name is served the
// exchange's own certificate again.
TEST_F(acme_exchange, a_deleted_domain_loses_its_certificate)
{
    ASSERT_EQ(api_->send("DELETE", "/rest/system/domains/a.test", ""), "true");
    EXPECT_FALSE(contains(serial_served("a.test"), "Pebble")) << serial_served("a.test");
    EXPECT_FALSE(contains(api_->get("/rest/system/certs?type=domain"), "\"subject\":\"a.test\""));
}

// Neither the account key nor a certificate's key reaches the log, at any
// level, and no script failed.
TEST_F(acme_exchange, no_key_reaches_the_log)
{
    EXPECT_EQ(run_script("system.writeFile('account-key.pem', system.setting('acme_private'));"), "true");
    const std::string text = log();
    EXPECT_FALSE(contains(text, "PRIVATE KEY"));
    EXPECT_FALSE(contains(text, "Script error")) << text;
    for (const char* file : {"account-key.pem", "certificate-key.pem"}) {
        const std::string key = read_file(data_.root + "/" + file);
        ASSERT_TRUE(contains(key, "PRIVATE KEY")) << file << ": " << key;
        // A line of the key's private numbers: the Base64 of its last part
        // (the first lines hold the public modulus, which the authority is
        // shown and the log may show).
        std::vector<std::string> lines;
        std::istringstream in(key);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        ASSERT_GE(lines.size(), 8u) << file;
        const std::string& line = lines[lines.size() - 3];
        EXPECT_FALSE(contains(text, line)) << file << where(text, line);
    }
}

} // namespace acme_exchange_test_cpp

// The running program: a script its manifest names imports a certificate,
// and openssl s_client asking for that name is served it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace certificate_exchange_test_cpp {

using namespace pbx;

namespace {

class certificate_exchange : public exchange::data_test {
protected:
    certificate_exchange() : data_test("pbx_certimport") {}
};

// A JavaScript string literal of the text.
std::string js_literal(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\'' || c == '\\')
            out += std::string("\\") + c;
        else if (c != '\r')
            out += c;
    }
    return out + "'";
}

} // namespace

TEST_F(certificate_exchange, openssl_is_served_the_certificate_a_script_imported)
{
    char dir_template[] = "/tmp/pbx_certx_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    ASSERT_TRUE(peer::run("cd " + dir + " && openssl req -x509 -nodes -days 30 -newkey rsa:2048 -keyout key.pem"
                              " -out cert.pem -subj /CN=import.test -addext subjectAltName=DNS:import.test 2>/dev/null",
                          "")
                    .ok);
    const std::string cert = peer::run("cat " + dir + "/cert.pem", "").out;
    const std::string key = peer::run("cat " + dir + "/key.pem", "").out;
    const std::string script = "console.log(2, 'import ' + system.importCertificate(" + js_literal(cert) + ", " +
                               js_literal(key) + ", 'domain'));";
    ASSERT_TRUE(
        exchange::add_system_pages(data_.root, {{"manifest.json", "{\"import.js\": true}"}, {"import.js", script}}));

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string ours =
        peer::run("openssl x509 -in " + dir + "/cert.pem -noout -subject -fingerprint -sha256", "").out;
    ASSERT_NE(ours.find("import.test"), std::string::npos) << ours;
    std::string served;
    for (int i = 0; i < 20 && served != ours; ++i) {
        // In a subshell: the peer's input goes to s_client, not to x509.
        served = peer::run("(timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(data_.https) +
                               " -servername import.test 2>/dev/null | openssl x509 -noout -subject -fingerprint"
                               " -sha256)",
                           "")
                     .out;
        if (served != ours)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(served, ours) << pbx.output();
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    peer::remove_dir(dir);
}

} // namespace certificate_exchange_test_cpp

// The SOAP server of the running exchange: curl and python3-zeep post
// envelopes over its HTTP port, trusted by address or by Basic
// credentials, and a logged-in user's web-interface call runs only the
// operation its "cmd" names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/hash.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace soap_exchange_test_cpp {

const std::string sns = "http://telmond.invalid/pbx";

std::string envelope(const std::string& operations)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"" +
           sns + "\"><soap:Body>" + operations + "</soap:Body></soap:Envelope>";
}

// The text between <name> and </name>; empty when absent.
std::string element(const std::string& xml, const std::string& name)
{
    const size_t start = xml.find("<" + name + ">");
    const size_t end = xml.find("</" + name + ">");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return "";
    return xml.substr(start + name.size() + 2, end - start - name.size() - 2);
}

// The session cookie ("session=...") the answer sets last; empty for none.
std::string session_cookie(const std::string& answer)
{
    const size_t at = answer.rfind("Set-Cookie: session=");
    if (at == std::string::npos)
        return "";
    const size_t start = at + 12;
    return answer.substr(start, answer.find_first_of(";\r\n", start) - start);
}

class soap_exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = "/tmp/pbx_soap_exchange_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        data_ = exchange::make_data(dir_, 0, false, {}, {}, {{"41", {{"web_pass", web_password_}}}});
        ASSERT_FALSE(data_.root.empty());
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }
    std::string curl(const std::string& options, const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 20 -H 'Host: localhost' " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }

    std::string dir_;
    exchange::data data_;
    const std::string web_password_ = "Web-" + exchange::random_password();

    // Posts the body; the answer with its head.
    std::string post(const std::string& body, const std::string& options = "",
                     const std::string& content_type = "text/xml; charset=utf-8", const std::string& path = "/soap")
    {
        const std::string file = dir_ + "/request.xml";
        std::ofstream(file, std::ios::binary) << body;
        return peer::run("exec curl -s -D - --max-time 20 -H 'Host: localhost' -H 'Content-Type: " + content_type +
                             "' " + options + " --data-binary @" + file + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }
    std::string create_domain(const std::string& name, const std::string& options = "")
    {
        return post(envelope("<sns:CreateDomain><Name>" + name + "</Name></sns:CreateDomain>"), options);
    }
    // The domain's id as DeleteDomain finds it (and deletes it): 0 when the
    // name is unknown.
    int delete_domain(const std::string& name)
    {
        return std::atoi(
            element(post(envelope("<sns:DeleteDomain><Name>" + name + "</Name></sns:DeleteDomain>")), "Index")
                .c_str());
    }
};

TEST_F(soap_exchange, curl_zeep_and_the_web_interface_against_the_exchange)
{
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const std::string made = create_domain("prov.example");
    EXPECT_NE(made.find("HTTP/1.1 200 Ok"), std::string::npos) << made;
    EXPECT_NE(made.find("Content-Type: application/xml"), std::string::npos) << made;
    const int domain = std::atoi(element(made, "Index").c_str());
    EXPECT_GT(domain, 0) << made;
    EXPECT_NE(made.find("<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"" + sns +
                        "\"><env:Body><sns:CreateDomainResponse><Index>"),
              std::string::npos)
        << made;

    const std::string refused = post(envelope("<sns:AddCredit><Domain>prov.example</Domain><Amount>abc</Amount>"
                                              "</sns:AddCredit>"));
    EXPECT_NE(refused.find("<sns:AddCreditResponse><Ok>false</Ok></sns:AddCreditResponse>"), std::string::npos)
        << refused;

    // SOAP 1.2's media type is not taken for a SOAP request.
    const std::string other = post(envelope("<sns:CreateDomain><Name>soap12.example</Name></sns:CreateDomain>"), "",
                                   "application/soap+xml; charset=utf-8");
    EXPECT_EQ(other.find("CreateDomainResponse"), std::string::npos) << other;

    // A generic SOAP client reads the answers by the WSDL.
    const peer::result zeep = peer::run("timeout 60 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/cti/soap_zeep_peer.py " +
                                            std::string(PBX_SOURCE_DIR) + "/tests/cti/data/soap_provisioning.wsdl " +
                                            std::to_string(data_.http) + " zeep.example 2>&1",
                                        "");
    EXPECT_TRUE(zeep.ok) << zeep.out;
    EXPECT_EQ(zeep.out.find("FAIL"), std::string::npos) << zeep.out;
    EXPECT_NE(zeep.out.find("ok AddCredit True 3"), std::string::npos) << zeep.out;

    // A user of "localhost" logged in: the call of the web interface runs
    // MakeCall alone, not the CreateDomain beside it.
    const pbx::shared_string hex = pbx::md5_hex(pbx::shared_string(web_password_.c_str()));
    const std::string digest(hex.data(), size_t(hex.length()));
    const std::string logged_in = curl("-X POST -H 'Content-Type: application/json' --data '{\"name\":\"auth\","
                                       "\"value\":\"41@localhost " + digest + "\"}'",
                                       "/rest/system/session");
    const std::string session = session_cookie(logged_in);
    ASSERT_FALSE(session.empty()) << logged_in.substr(0, 600);
    const std::string csta = post(envelope("<sns:CreateDomain><Name>smuggled.example</Name></sns:CreateDomain>"
                                           "<sns:MakeCall><callingDevice>41</callingDevice>"
                                           "<calledDirectoryNumber>42</calledDirectoryNumber></sns:MakeCall>"),
                                  "-b '" + session + "' -H 'Origin: http://localhost'", "application/x-www-form-urlencoded",
                                  "/ajax.htm?action=csta&cmd=MakeCall");
    EXPECT_EQ(csta.find("CreateDomainResponse"), std::string::npos) << csta;
    // MakeCall answered (CSTA over SOAP has its own envelope).
    EXPECT_NE(csta.find("xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\""),
              std::string::npos)
        << csta;
    EXPECT_EQ(delete_domain("smuggled.example"), 0);

    // The domain made by SOAP is there after a restart.
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    exchange::running again(data_);
    ASSERT_TRUE(again.wait_listening()) << again.output();
    EXPECT_EQ(delete_domain("prov.example"), domain);
    EXPECT_EQ(again.stop(), 0) << again.output();
}

TEST(soap_exchange_credentials, basic_credentials_of_the_trusted_entry_are_taken_exactly)
{
    std::string name = "/tmp/pbx_soap_trust_XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const exchange::data d = exchange::make_data(name, 0, false, {}, {{"soap_trusted_ip", "soapuser:S3cret-pw"}});
    ASSERT_FALSE(d.root.empty());
    {
        exchange::running pbx(d);
        ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
        auto create = [&](const std::string& domain, const std::string& user) {
            std::ofstream(name + "/request.xml", std::ios::binary)
                << envelope("<sns:CreateDomain><Name>" + domain + "</Name></sns:CreateDomain>");
            return peer::run("exec curl -s --max-time 20 -H 'Host: localhost' -H 'Content-Type: text/xml' " +
                                 (user.empty() ? std::string() : "-u '" + user + "' ") + "--data-binary @" + name +
                                 "/request.xml 'http://127.0.0.1:" + std::to_string(d.http) + "/soap'",
                             "")
                .out;
        };
        EXPECT_GT(std::atoi(element(create("a.example", "soapuser:S3cret-pw"), "Index").c_str()), 0);
        for (const char* user : {"soapuser:s3cret-pw", "SOAPUSER:S3cret-pw", "soapuser:S3cret", ""}) {
            const std::string answer = create("b.example", user);
            EXPECT_EQ(answer.find("CreateDomainResponse"), std::string::npos) << user << "\n" << answer;
        }
        EXPECT_EQ(pbx.stop(), 0) << pbx.output();
    }
    std::filesystem::remove_all(name);
    net_test::release_udp_range(d.media_begin, d.media_end - d.media_begin + 1);
}

} // namespace soap_exchange_test_cpp

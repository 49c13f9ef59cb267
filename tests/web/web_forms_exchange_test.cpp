// Form posts against the running exchange: curl posts as the built-in
// administrator with the password of the first start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace web_forms_exchange_test_cpp {

namespace {

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class web_forms_exchange : public exchange::data_test {
protected:
    web_forms_exchange() : data_test("pbx_forms") {}

    // curl with the options against the path; headers and body of the
    // answers.
    std::string curl(const std::string& options, const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 10 " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }
};

} // namespace

// The administrator's one-request post ("post.htm" with "user", "pass" and
// "file") runs its action and gets the page once; without the right
// password, or as a visitor without a session, nothing runs.
TEST_F(web_forms_exchange, curl_posts_a_form_as_administrator)
{
    // The built-in pages beside the data, where the exchange reads them.
    std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    const std::string console = pbx.output();
    const std::string said = "initial admin password: ";
    const size_t at = console.find(said);
    ASSERT_NE(at, std::string::npos) << console;
    const std::string password = console.substr(at + said.size(), console.find('\n', at) - at - said.size());

    const std::string dump = data_.root + "/dump/quickinfo_1.txt";
    const std::string post = curl("-d user=admin --data-urlencode 'pass=" + password +
                                      "' -d file=robots.txt --data-urlencode 'quickdump=yes please'",
                                  "/post.htm");
    EXPECT_EQ(count_of(post, "HTTP/1.1 "), 1) << post << "password [" << password << "]";
    EXPECT_NE(post.find("HTTP/1.1 200 "), std::string::npos) << post;
    EXPECT_NE(post.find("Disallow: /"), std::string::npos) << post;
    EXPECT_TRUE(std::filesystem::exists(dump)) << "the administrator's action did not run";

    std::filesystem::remove(dump);
    for (const std::string path : {"/post.htm?user=admin&pass=wrong&file=robots.txt", "/x.htm"}) {
        const std::string refused = curl("--data-urlencode 'quickdump=yes please'", path);
        EXPECT_EQ(count_of(refused, "HTTP/1.1 "), 1) << refused;
        EXPECT_FALSE(std::filesystem::exists(dump)) << path;
    }
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace web_forms_exchange_test_cpp

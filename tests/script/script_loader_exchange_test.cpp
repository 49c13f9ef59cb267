// The running program: telmond started as "make run" starts it loads the
// built-in scripts and those its system-wide "manifest.json" names.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/exchange_fixture.h"

namespace script_loader_exchange_test_cpp {

using namespace pbx;

namespace {

class script_loader_exchange : public exchange::data_test {
protected:
    script_loader_exchange() : data_test("pbx_scripts") {}

    std::string log_file() const
    {
        std::ifstream in(data_.root + "/telmond.log", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

} // namespace

TEST_F(script_loader_exchange, telmond_loads_the_scripts_its_manifest_names)
{
    ASSERT_TRUE(exchange::add_system_pages(data_.root, {{"manifest.json", "{\"hello.js\": true}"},
                                                        {"hello.js", "console.log(2, 'manifest' + ' loaded');"}}));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    // The logging thread writes the line soon after the start.
    std::string log;
    for (int i = 0; i < 100 && log.find("manifest loaded") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = log_file();
    }
    EXPECT_NE(log.find("manifest loaded"), std::string::npos) << log;
    EXPECT_EQ(log.find("Compilation for"), std::string::npos) << log;
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace script_loader_exchange_test_cpp

// The running program: telmond started as "make run" starts it loads the
// built-in scripts and those its system-wide "manifest.json" names.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "db/schema.h"
#include "db/settings_store.h"
#include "db/wire.h"
#include "support/exchange_fixture.h"

namespace script_loader_exchange_test_cpp {

using namespace pbx;

namespace {

class script_loader_exchange : public exchange::data_test {
protected:
    script_loader_exchange() : data_test("pbx_scripts") {}

    // System-wide rows of "webpages" in the data directory, written by a
    // child process as the exchange's own tables write them.
    bool add_pages(const std::vector<std::pair<std::string, std::string>>& pages)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(data_.root.c_str()) != 0)
                ::_exit(9);
            wire_db();
            ctrl_load_settings();
            define_tables();
            for (const auto& [name, content] : pages) {
                const int32_t row = tables::webpages.create(false);
                tables::webpages.set(row, "name", shared_string(name.data(), int(name.size())), false, false);
                tables::webpages.set(row, "content", shared_string(content.data(), int(content.size())), true, false);
            }
            ::_exit(0);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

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
    ASSERT_TRUE(add_pages({{"manifest.json", "{\"hello.js\": true}"},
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

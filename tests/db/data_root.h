#pragma once
// A fresh data root for one test: a temporary folder that is the working
// directory while the test runs, the settings loaded from it (no file: all
// defaults), the store's neighbours replaced by recording fakes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/random.h"
#include "core/shared_string.h"
#include "core/text_of.h"
#include "crypto/value_cipher.h"
#include "db/neighbours.h"
#include "db/prompt_languages.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "db/wire.h"

namespace db_test {

// The settings posted to the server half, in order.
inline std::vector<std::pair<std::string, std::string>> posts;

inline void record_post(const pbx::shared_string& name, const pbx::shared_string& value)
{
    posts.emplace_back(text_of(name), text_of(value));
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                            ? std::filesystem::path(".")
                                            : std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class data_root : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/pbx_db_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        posts.clear();
        pbx::db_neighbours.post_setting = record_post;
        // The table cipher stores the key it makes in these settings.
        pbx::wire_db();
        pbx::failover_interval = 0;
        pbx::failover_state = 0;
        pbx::table_iv_source = pbx::random_bytes;
        pbx::set_table_key_constant(pbx::shared_string());
        pbx::optional_prompt_files.clear();
        pbx::retired_record_start = pbx::shared_string();
        pbx::retired_record_end = pbx::shared_string();
        pbx::retired_mailbox_call = pbx::shared_string();
        pbx::retired_recording_found = false;
        pbx::ctrl_load_settings();
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    static std::string value(int index) { return text_of(pbx::global_settings.values[index]); }

    std::string dir_;
    std::filesystem::path previous_;
};

} // namespace db_test

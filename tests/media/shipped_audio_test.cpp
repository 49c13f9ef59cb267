// The shipped prompts reach the data root: what it lacks is copied, what an
// administrator placed there stays, and the copies are whole.
#include "media/shipped_audio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>

#include "core/logging.h"
#include "support/log_capture.h"

namespace shipped_audio_test_cpp {

using namespace pbx;

namespace {

class shipped_audio : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = "/tmp/shipped_audio_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        from_ = dir_ + "/audio";
        root_ = dir_ + "/data";
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static void write(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const std::string& path)
    {
        if (!std::filesystem::exists(path))
            return "<missing>";
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_, from_, root_;
};

} // namespace

TEST_F(shipped_audio, copies_what_the_data_root_lacks_and_keeps_what_it_has)
{
    write(from_ + "/audio_en/bi_1.wav", "one");
    write(from_ + "/audio_en/busy.wav", "busy tone");
    write(from_ + "/audio_en/greeting.wav", "shipped greeting");
    write(from_ + "/audio_en/silent.wav", "shipped words");
    write(from_ + "/audio_en/notes.txt", "not audio");
    write(from_ + "/audio_moh/moh.wav", "music");
    write(from_ + "/recordings/msg1.wav", "not a prompt folder");
    // The administrator's own recording and an empty file silencing a
    // prompt; a copy broken off at an earlier start.
    write(root_ + "/audio_en/greeting.wav", "the administrator's greeting");
    write(root_ + "/audio_en/silent.wav", "");
    write(root_ + "/audio_en/busy.wav.part", "bus");

    test_support::log_capture log(log_category_general, 2);
    const audio_install_result first = install_shipped_audio(from_, root_);
    EXPECT_EQ(first.copied, 3);
    EXPECT_EQ(first.kept, 2);
    EXPECT_EQ(first.failed, 0);
    EXPECT_EQ(first.folders_made, 1);
    struct case_ {
        const char* file;
        const char* content;
    } cases[] = {
        {"audio_en/bi_1.wav", "one"},
        {"audio_en/busy.wav", "busy tone"},
        {"audio_en/greeting.wav", "the administrator's greeting"},
        {"audio_en/silent.wav", ""},
        {"audio_en/busy.wav.part", "<missing>"},
        {"audio_en/notes.txt", "<missing>"},
        {"audio_moh/moh.wav", "music"},
        {"recordings/msg1.wav", "<missing>"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(read(root_ + "/" + c.file), c.content) << c.file;
    EXPECT_EQ(std::filesystem::status(root_ + "/audio_moh").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "2 Audio: copied 3 shipped prompts, tones and sounds into the data root"});

    // The next start finds everything there: nothing is copied, nothing
    // logged, and a prompt the administrator deleted meanwhile comes back.
    log.clear();
    std::filesystem::remove(root_ + "/audio_en/bi_1.wav");
    const audio_install_result second = install_shipped_audio(from_, root_);
    EXPECT_EQ(second.copied, 1);
    EXPECT_EQ(second.kept, 4);
    EXPECT_EQ(second.folders_made, 0);
    EXPECT_EQ(read(root_ + "/audio_en/bi_1.wav"), "one");
}

TEST_F(shipped_audio, installs_nothing_from_a_missing_folder_or_into_a_file)
{
    EXPECT_EQ(install_shipped_audio(from_, root_).copied, 0);
    EXPECT_EQ(install_shipped_audio("", root_).copied, 0);
    EXPECT_TRUE(std::filesystem::is_empty(root_));

    // A file where the folder should be is left alone.
    write(from_ + "/audio_en/bi_1.wav", "one");
    write(root_ + "/audio_en", "a file");
    const audio_install_result r = install_shipped_audio(from_, root_);
    EXPECT_EQ(r.copied, 0);
    EXPECT_EQ(r.folders_made, 0);
    EXPECT_EQ(read(root_ + "/audio_en"), "a file");
}

// The folder beside the running program, where the build puts the files.
TEST_F(shipped_audio, the_shipped_folder_is_beside_the_program)
{
    const std::string folder = shipped_audio_folder();
    ASSERT_GT(folder.size(), 6u);
    EXPECT_EQ(folder.substr(folder.size() - 6), "/audio");
    EXPECT_TRUE(std::filesystem::exists(folder.substr(0, folder.size() - 6) + "/media_tests")) << folder;
}

} // namespace shipped_audio_test_cpp

// Recordings written by the media file worker under names that
// recording_file_name made from hostile caller values, read back by sox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "call/recording.h"
#include "core/files.h"
#include "media/media_files_support.h"
#include "media/media_support.h"
#include "media/play_sources.h"
#include "support/run_peer.h"

namespace recording_files_test_cpp {

using namespace pbx;

namespace {

class recording_files : public media_files_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        saved_clock_ = recording_clock_ms;
        recording_clock_ms = [] { return uint64_t(1'767'604'023'000); };
    }
    void TearDown() override
    {
        recording_clock_ms = saved_clock_;
        fixture::TearDown();
    }
    uint64_t (*saved_clock_)() = nullptr;
};

} // namespace

TEST_F(recording_files, real_peer_sox_reads_recordings_under_generated_names)
{
    const std::vector<int16_t> tone = media_test::tone(440, 8000, 8000);
    const char* const froms[] = {"../../escape", "+4930123", "a/b\\c", ".."};
    for (const char* from : froms) {
        const std::string relative = text_of(recording_file_name(
            shared_string("$r/$n/$l-$g.wav"), 0, 0, shared_string("i"), shared_string(from), shared_string(),
            shared_string(), shared_string(), shared_string("x/../y@host"), shared_string(), false));
        ASSERT_EQ(relative.rfind("recordings/", 0), 0u) << from;

        write_file w;
        w.file_name = name(relative);
        w.format = 7;
        w.delayed = false;
        for (int i = 0; i < 100; ++i)
            w.write_delayed(shared_string(reinterpret_cast<const char*>(tone.data() + i * 80), 160));
        w.close_recording();
        work_off();

        // The worker maps the ":" of the time text; the file stays inside
        // the recordings tree.
        const std::string on_disk = text_of(native_path(name(relative)));
        ASSERT_EQ(on_disk.rfind(path("recordings/"), 0), 0u) << on_disk;
        ASSERT_TRUE(std::filesystem::exists(on_disk)) << on_disk;
        const peer::result info = peer::run("sox --i '" + on_disk + "'", "");
        ASSERT_TRUE(info.ok) << info.out;
        EXPECT_NE(info.out.find("u-law"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Sample Rate    : 8000"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Duration       : 00:00:01.00"), std::string::npos) << info.out;
    }
    // Nothing was written beside the temporary directory.
    EXPECT_FALSE(std::filesystem::exists(path("../escape")));
    EXPECT_FALSE(std::filesystem::exists(path("escape")));
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 4u);
}

} // namespace recording_files_test_cpp

#pragma once
// The media file worker's tests: a fresh directory, a clock the test moves,
// srv_run_mutex held, the worker run in the test's own thread
// (work_off), the files written reported to a list, and WAV builders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "bus/queues.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "media/media_file_neighbours.h"
#include "media/media_files.h"
#include "media/wav_files.h"

namespace media_files_test {

using pbx::shared_string;

inline int64_t now_ticks = 0;
inline std::vector<std::string> written;  // "<notify> <file>"

inline std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((v >> (8 * i)) & 0xff);
    return s;
}
inline std::string le16(uint32_t v) { return le32(v).substr(0, 2); }
inline uint32_t le_at(const std::string& s, size_t at, int n = 4)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(s.at(at + size_t(i)));
    return v;
}

// A "fmt " chunk of 16 bytes.
inline std::string fmt_chunk(int format, int channels, int rate, int bits = 16)
{
    const int align = channels * std::max(bits / 8, 1);
    return "fmt " + le32(16) + le16(uint32_t(format)) + le16(uint32_t(channels)) + le32(uint32_t(rate)) +
           le32(uint32_t(rate * align)) + le16(uint32_t(align)) + le16(uint32_t(bits));
}
// RIFF/WAVE around the chunks; riff_size -1: the true size.
inline std::string riff(const std::string& chunks, int64_t riff_size = -1)
{
    return "RIFF" + le32(uint32_t(riff_size < 0 ? int64_t(chunks.size()) + 4 : riff_size)) + "WAVE" + chunks;
}
inline std::string data_chunk(const std::string& data) { return "data" + le32(uint32_t(data.size())) + data; }
// A file as the system writes it: its header of the format, then data.
inline std::string wav_of(int format, const std::string& data)
{
    return text_of(pbx::wav_header(format, int32_t(data.size()), false)) + data;
}

inline std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void write_whole(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
}

class fixture : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/media_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        pbx::media_files_reset();
        now_ticks = pbx::ticks_from_seconds(1000);
        saved_clock = pbx::media_file_clock;
        pbx::media_file_clock = [] { return now_ticks; };
        saved_report = pbx::media_file_neighbours;
        written.clear();
        pbx::media_file_neighbours.post_file_written = [](const shared_string& notify, const shared_string& file) {
            written.push_back(text_of(notify) + " " + text_of(file));
        };
        pbx::srv_run_mutex.lock("media_files_test", 1);
    }
    void TearDown() override
    {
        pbx::srv_run_mutex.unlock("media_files_test", 1);
        pbx::media_files_reset();
        pbx::media_file_clock = saved_clock;
        pbx::media_file_neighbours = saved_report;
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    shared_string name(const std::string& n) const { return shared_string(path(n).c_str()); }

    // Works off the queue with the worker's operations done here; returns
    // how many file operations the worker did.
    int work_off()
    {
        int operations = 0;
        pbx::fd_audio_prepare();
        while (pbx::media_file_work()) {
            ++operations;
            pbx::fd_audio_prepare();
        }
        return operations;
    }
    static void advance(int32_t seconds) { now_ticks += pbx::ticks_from_seconds(seconds); }

    std::string dir;
    int64_t (*saved_clock)() = nullptr;
    pbx::media_file_services saved_report{};
};

} // namespace media_files_test

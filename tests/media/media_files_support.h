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

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/text_of.h"
#include "core/time_ms.h"
#include "media/media_files.h"
#include "media/wav_files.h"

namespace media_files_test {

using pbx::shared_string;

inline int64_t now_ticks = 0;
// The files the worker reported written to the control half (bus message
// 30), "<notify> <file>", oldest first: the messages posted since the last
// call are taken off the queue and added.
inline std::vector<std::string>& written()
{
    static std::vector<std::string> list;
    for (const shared_string& entry : pbx::bus_queue_entries(pbx::out_queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        while (pbx::tlv_read(rest, type, body)) {
            if (type != pbx::to_control::file_written)
                continue;
            std::string notify, file;
            pbx::tlv_each(body, [&](int tag, const shared_string& value) {
                if (tag == 73)
                    notify = text_of(value);
                else if (tag == 53)
                    file = text_of(value);
            });
            list.push_back(notify + " " + file);
        }
    }
    const auto saved = pbx::bus_handlers.to_control;
    pbx::bus_handlers.to_control = {};
    pbx::telmond_soap();
    pbx::bus_handlers.to_control = saved;
    return list;
}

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
        written().clear();
        pbx::srv_run_mutex.lock("media_files_test", 1);
    }
    void TearDown() override
    {
        pbx::srv_run_mutex.unlock("media_files_test", 1);
        pbx::media_files_reset();
        pbx::media_file_clock = saved_clock;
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
};

} // namespace media_files_test

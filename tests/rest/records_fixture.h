#pragma once
// The ground of the recordings and mailbox tests: the domain
// administration fixture with WAV bodies made to measure, files written
// and read below the data root, the audio-flush messages taken from the
// server queue, and an application account of any type with its type row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "domain_admin_fixture.h"
#include "media/wav_files.h"
#include "support/server_queue.h"

namespace rest_test {

// A WAV file of data_bytes bytes of audio of the format (1, 7 or 49), 8 kHz
// mono; the data bytes count up from 0.
inline std::string wav_of(int32_t format, int32_t data_bytes)
{
    std::string out = str(wav_header(format, data_bytes, false));
    for (int32_t i = 0; i < data_bytes; ++i)
        out.push_back(char(i & 0xff));
    return out;
}

// The same PCM file at 16 kHz stereo.
inline std::string wav_16k_stereo(int32_t data_bytes)
{
    std::string out = wav_of(1, data_bytes);
    out[22] = 2;
    out[24] = char(16000 & 0xff);
    out[25] = char(16000 >> 8);
    return out;
}

inline void write_data_file(const std::string& path, const std::string& content)
{
    const std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_data_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool data_file_exists(const std::string& path) { return std::filesystem::exists(path); }

class records_fixture : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        test_support::drain_server_queue<test_support::bus_message>();
    }

    // The files of the audio-flush messages posted since the last call.
    static std::vector<std::string> flushed()
    {
        std::vector<std::string> out;
        for (const auto& m : test_support::drain_server_queue<test_support::bus_message>())
            if (m.type == to_server::audio_flush)
                out.push_back(m.get(53));
        return out;
    }

    // An account of the type whose type-table row holds the columns.
    static int32_t add_typed(int32_t in_domain, const std::string& type, table& rows, const std::string& name,
                             const std::map<std::string, std::string>& columns = {})
    {
        const int32_t account = add_account(in_domain, type, name);
        int32_t row = tables::users.get(account, "id").to_int();
        if (row <= 0) {
            row = rows.create(false);
            tables::users.set(account, "id", shared_string(row), true, false);
        }
        for (const auto& [column, value] : columns)
            rows.set(row, text(column), text(value), false, false);
        rows.write_row(row, false);
        return account;
    }
    static int32_t row_of(int32_t account) { return tables::users.get(account, "id").to_int(); }

    // A request of the connection with extra header lines, through the
    // router.
    answer call_with(http_request& c, const char* method, const std::string& path, const std::string& header_lines,
                     const std::string& body = "")
    {
        c.headers.append(text(header_lines));
        return call(c, method, path, body);
    }
};

} // namespace rest_test

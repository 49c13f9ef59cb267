// The Range header of audio downloads and the gate of audio file names on
// any input. Up to the first line feed the input is the "range" header
// value, after it a file name; the first byte picks whether the name is
// used as given or replaced by one of two real files (a PCM and a mu-law
// WAV) of a data root of the target's own.
//
// Never a crash; send_audio_range sends one answer or nothing and says so; a
// name the gate admits is relative, below an audio folder, without a ".."
// component and without a NUL byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "media/wav_files.h"
#include "rest/file_paths.h"
#include "rest/records/audio_range.h"
#include "rest_fuzz_request.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace audio_range_fuzz_cpp {

using namespace pbx;

namespace {

void set_up()
{
    char root[] = "/tmp/audio_range_fuzz_XXXXXX";
    if (!::mkdtemp(root) || ::chdir(root) != 0)
        std::abort();
    save_file(shared_string::concat(wav_header(1, 5000, false), shared_string('a', 5000)),
              shared_string("recordings/pcm.wav"));
    save_file(shared_string::concat(wav_header(7, 700, false), shared_string('b', 700)),
              shared_string("recordings/mulaw.wav"));
}

void check_admitted(const shared_string& path)
{
    const std::string p(path.data(), size_t(path.length()));
    if (p.empty())
        return;
    if (p[0] == '/' || p.find('\0') != std::string::npos || p.find('\\') != std::string::npos)
        std::abort();
    if (p.compare(0, 11, "recordings/") != 0 && p.compare(0, 10, "audio_moh/") != 0 &&
        p.compare(0, 13, "audio_upload/") != 0 && p.compare(0, 6, "audio_") != 0)
        std::abort();
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        if (p.compare(start, end - start, "..") == 0)
            std::abort();
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0 || size > 20000)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t line_end = input.find('\n');
    const std::string value = input.substr(0, line_end);
    const std::string rest = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);
    shared_string name(rest.data(), int(rest.size()));
    switch (data[0] & 3) {
    case 0: name = "recordings/pcm.wav"; break;
    case 1: name = "recordings/mulaw.wav"; break;
    default: break;
    }

    audio_range_spec spec;
    const shared_string range(value.data(), int(value.size()));
    if (parse_audio_range(range, spec) && value.compare(0, 6, "bytes=") != 0)
        std::abort();
    check_admitted(usable_audio_path(name));

    http_request c;
    rest_fuzz::start_request(c, session_none, 0);
    // A header value holds no line break; the request parser has split there.
    std::string header = value;
    for (char& ch : header)
        if (ch == '\r' || ch == '\n')
            ch = ' ';
    c.headers = shared_string::concat(shared_string("GET /x HTTP/1.1\r\nRange: "),
                                      shared_string(header.data(), int(header.size())));
    c.headers.append("\r\n");
    const uint64_t before = c.send_count;
    const bool answered = send_audio_range(c, name);
    // An answer is the header block, and for 206 the bytes behind it.
    const uint64_t sent = c.send_count - before;
    if (answered ? (sent < 1 || sent > 2) : sent != 0)
        std::abort();
    return 0;
}

} // namespace audio_range_fuzz_cpp

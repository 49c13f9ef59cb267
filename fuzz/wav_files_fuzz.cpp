// Uploaded and stored WAV files, judged, converted and played: the
// acceptance checks, the down-sampler, the parser, the PCM decoder, and a
// play source that takes the file from the cache and plays it to its end.
//
// Input: byte 0 sets how the source plays (bits 0-1: step 1, 2, -1 or 0
// after the first frame; bit 2: skip 1000 ms first); the rest is the file.
#include <cstddef>
#include <cstdint>

#include "bus/queues.h"
#include "media/media_files.h"
#include "media/play_sources.h"
#include "media/wav_files.h"

namespace wav_files_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0];
    const shared_string file(reinterpret_cast<const char*>(data + 1), int(size - 1));

    const bool format_ok = check_wav_format(file);
    if (check_wav_header(file) && !format_ok)
        __builtin_trap();  // PCM that passes is playable
    const shared_string down = wav_downsample(file);
    if (!down.empty() && (down.length() < 44 || int64_t(down.length() - 44) > int64_t(file.length())))
        __builtin_trap();
    shared_string parsed;
    int32_t format = 0;
    wav_parse(file, parsed, format);
    if (parsed.length() > file.length())
        __builtin_trap();
    bool truncated = false;
    const shared_string pcm = wav_decode_to_pcm(file, truncated);
    if (pcm.length() > wav_decode_limit)
        __builtin_trap();

    srv_run_mutex.lock("wav_files_fuzz", 0);
    wav_cache.clear();
    wav_cache_entry& entry = wav_cache["fuzz.wav"];
    entry.usage = 1;
    entry.content = file;
    {
        read_file source;
        source.open_source("fuzz.wav", false);
        media_requests.clear();
        if (mode & 4) {
            source.next_frame();
            source.skip(1000);
        }
        const int32_t steps[] = {1, 2, -1, 0};
        for (int i = 0; i < 20000; ++i) {
            const shared_string frame = source.next_frame();
            if (frame.empty())
                break;
            if (frame.length() != 160)
                __builtin_trap();
            if (i == 0)
                source.step = steps[mode & 3];
            if (source.step == 0 && i > 2)
                break;
        }
        source.close_source();
        media_requests.clear();
    }
    srv_run_mutex.unlock("wav_files_fuzz", 0);
    return 0;
}

} // namespace wav_files_fuzz_cpp

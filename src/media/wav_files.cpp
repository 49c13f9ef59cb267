/*
 * Whole WAV images in memory are tested, converted, averaged down or joined here, and a file on
 * disk is streamed as 16-bit PCM. The acceptance tests and the down-sampler share one chunk walk
 * with a callback, while wav_parse and wav_file::open run walks of their own that look for the
 * format and the data. Decoding, joining and streaming then branch on the low byte of the format
 * tag. In a wav_file, open must succeed before read_pcm yields anything, because it sets the
 * offset, the remaining byte count and the pending header that each later read consumes.
 */
#include "media/wav_files.h"

#include <gsm.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "media/g711.h"

namespace pbx {

namespace {

// Writes byte by byte, so the result depends neither on the machine's byte order nor on the
// alignment of the target. For example 8000 (0x1F40) with n = 4 is stored as 40 1F 00 00.
void put_le(char* at, uint32_t value, int n)
{
    for (int i = 0; i < n; ++i)
        at[i] = char((value >> (8 * i)) & 0xff);
}

bool is_riff_wave(const shared_string& file)
{
    return file.length() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
           std::memcmp(file.data() + 8, "WAVE", 4) == 0;
}

// One chunk as found: its identifier, the declared size and the bytes of
// its data that the file really holds.
struct chunk {
    const char* id;
    int64_t data_offset;
    int64_t declared;
    // Less than declared when the file is cut short. Reads of the chunk's data must be bounded by
    // this value, not by declared.
    int64_t present;
    bool is(const char* name) const { return std::memcmp(id, name, 4) == 0; }
};

// The chunk walk of the acceptance tests: from offset 12 up to the RIFF
// size + 8; a negative size ends it. Each chunk goes to visit, which
// returns false to end the walk with that verdict. A chunk header that the
// file does not hold ends the walk. Returns false only when the file is no
// RIFF/WAVE file or visit failed.
template <class Visit>
bool walk_chunks(const shared_string& file, Visit visit)
{
    if (!is_riff_wave(file))
        return false;
    const char* bytes = file.data();
    const int64_t length = file.length();
    // Widened before the addition: a RIFF size near 0xFFFFFFFF plus 8 would wrap in 32 bits and
    // end the walk at once.
    const int64_t end = int64_t(le_uint(bytes + 4, 4)) + 8;
    int64_t pos = 12;
    while (pos < end) {
        if (pos + 8 > length)
            return true;
        // A stored size of 0x80000000 or more turns negative here and ends the walk, so pos can
        // only move forward.
        const int32_t size = int32_t(le_uint(bytes + pos + 4, 4));
        if (size < 0)
            return true;
        const int64_t data = pos + 8;
        // The header check above guarantees data <= length, so present is never negative.
        const chunk c{bytes + pos, data, size, std::min<int64_t>(size, length - data)};
        bool verdict = true;
        if (!visit(c, verdict))
            return verdict;
        pos = data + size;
    }
    return true;
}

// The low bytes of the fields of a "fmt " chunk that the tests read; false
// when the chunk is too short for them.
struct fmt_fields {
    int32_t format = 0;
    int32_t channels = 0;
    int32_t rate = 0;
};
bool read_fmt(const shared_string& file, const chunk& c, fmt_fields& out)
{
    // Six bytes cover the format tag (0-1), the channel count (2-3) and the low half of the sample
    // rate (4-5), which is as far as the reads below go.
    if (c.present < 6)
        return false;
    const char* p = file.data() + c.data_offset;
    out.format = uint8_t(p[0]);
    out.channels = uint8_t(p[2]);
    out.rate = int32_t(le_uint(p + 4, 2));
    return true;
}

// Chunks other than "fmt " return true and keep the walk going, so a later "fmt " chunk is tested
// too. The first one that fails sets the verdict and stops the walk.
bool check_fmt(const shared_string& file, bool pcm_only)
{
    return walk_chunks(file, [&](const chunk& c, bool& verdict) {
        if (!c.is("fmt "))
            return true;
        fmt_fields f;
        if (c.declared <= 0 || !read_fmt(file, c, f)) {
            verdict = false;
            return false;
        }
        const bool format_ok = pcm_only ? f.format == 1 : (f.format == 1 || f.format == 7 || f.format == 49);
        if (!format_ok || f.channels != 1 || f.rate != 8000) {
            verdict = false;
            return false;
        }
        return true;
    });
}

void wav_files_log_media(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_media, level);
}

} // namespace

uint32_t le_uint(const char* bytes, int32_t n)
{
    uint32_t value = 0;
    // Starts at the highest byte so that the first byte ends up lowest: 40 1F gives 0x1F40 = 8000.
    // The cast to uint8_t keeps a char of 0x80 or more from being sign-extended over the bytes
    // already collected.
    for (int32_t i = std::min(n, 4) - 1; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[i]);
    return value;
}

uint32_t le_uint(const shared_string& bytes) { return le_uint(bytes.data(), bytes.length()); }

int32_t write_wav_header(char* h, int32_t format, int32_t data_size, bool padded)
{
    const bool gsm = format == wav_format_gsm;
    const bool ulaw = format == wav_format_ulaw;
    const int32_t header = gsm ? wav_gsm_header_bytes : wav_header_bytes;
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes. For 101 bytes of padded PCM it is 101 + 36 +
    // 1 = 138, while the data chunk's own size stays 101.
    put_le(h + 4, uint32_t(data_size) + uint32_t(header - 8) + (padded ? 1u : 0u), 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, gsm ? 20 : 16, 4);
    put_le(h + 20, gsm ? 49 : ulaw ? 7 : 1, 2);
    put_le(h + 22, 1, 2);
    put_le(h + 24, 8000, 4);
    // Bytes per second: a GSM block of 65 bytes holds 320 samples, so 8000 / 320 * 65 = 1625.
    put_le(h + 28, gsm ? 1625 : ulaw ? 8000 : 16000, 4);
    put_le(h + 32, gsm ? 65 : ulaw ? 1 : 2, 2);
    put_le(h + 34, gsm ? 0 : ulaw ? 8 : 16, 2);
    if (gsm) {
        // The GSM "fmt " chunk is 20 bytes long: the usual 16, then the length of the extension
        // (2) and the samples per block (320). This and the 12-byte "fact" chunk move the data
        // from offset 44 to 60.
        put_le(h + 36, 2, 2);
        put_le(h + 38, 320, 2);
        std::memcpy(h + 40, "fact", 4);
        put_le(h + 44, 4, 4);
        // The division drops a partial block: 700 bytes are 10 whole blocks, so 3200 samples are
        // recorded.
        put_le(h + 48, uint32_t(data_size / wav_gsm_block_bytes) * wav_gsm_block_samples, 4);
        std::memcpy(h + 52, "data", 4);
        put_le(h + 56, uint32_t(data_size), 4);
    } else {
        std::memcpy(h + 36, "data", 4);
        put_le(h + 40, uint32_t(data_size), 4);
    }
    return header;
}

shared_string wav_header(int32_t format, int32_t data_size, bool padded)
{
    char h[wav_gsm_header_bytes];
    return shared_string(h, write_wav_header(h, format, data_size, padded));
}

bool check_wav_format(const shared_string& file) { return check_fmt(file, false); }

bool check_wav_header(const shared_string& file) { return check_fmt(file, true); }

shared_string wav_downsample(const shared_string& file)
{
    int32_t factor = 0;
    bool fmt_bad = false;
    const char* samples = nullptr;
    int64_t sample_bytes = 0;
    const bool walked = walk_chunks(file, [&](const chunk& c, bool& verdict) {
        if (c.is("fmt ")) {
            fmt_fields f;
            if (c.declared <= 0 || !read_fmt(file, c, f) || f.format != 1 || f.channels != 1) {
                fmt_bad = true;
                verdict = false;
                return false;
            }
            // 16000 gives 2 and 48000 gives 6. A rate below 8000 gives 0, which is rejected after
            // the walk, before it could be used as a divisor.
            factor = f.rate / 8000;
        } else if (c.is("data")) {
            // Only remembered here; the averaging waits until the walk is over, so "data" may come
            // before "fmt ". The pointer goes into file's own bytes, which must stay unchanged
            // until the loop ends.
            samples = file.data() + c.data_offset;
            sample_bytes = c.present;
        }
        return true;
    });
    if (!walked || fmt_bad || factor <= 0)
        return shared_string();

    // Only full groups count: 10 bytes at factor 2 are 5 samples, hence 2 groups, and the last
    // sample is left out.
    const int64_t groups = sample_bytes / 2 / factor;
    const int32_t out_bytes = int32_t(groups * 2);
    shared_string out = wav_header(wav_format_pcm, out_bytes, false);
    // extend returns the start of the whole string, not of the added room, so the header's length
    // is added to reach the first output sample.
    char* o = out.extend(out_bytes) + wav_header_bytes;
    for (int64_t g = 0; g < groups; ++g) {
        int64_t sum = 0;
        for (int32_t i = 0; i < factor; ++i)
            sum += int16_t(le_uint(samples + (g * factor + i) * 2, 2));
        const int64_t average = std::clamp<int64_t>(sum / factor, -32767, 32767);
        put_le(o + g * 2, uint32_t(int32_t(average)), 2);
    }
    return out;
}

void wav_parse(const shared_string& file, shared_string& data, int32_t& format)
{
    data.clear();
    format = 0;
    if (!is_riff_wave(file))
        return;
    const int64_t length = file.length();
    bool fmt_seen = false, data_seen = false;
    int64_t pos = 12;
    // Ends once both chunks are found, in either order. Unlike walk_chunks it is bounded by the
    // bytes in memory and not by the RIFF size. Sizes are taken as unsigned in 64 bits, so a huge
    // one moves pos past the end and stops the loop.
    while (!(fmt_seen && data_seen) && pos + 8 <= length) {
        const int64_t size = le_uint(file.data() + pos + 4, 4);
        const int64_t start = pos + 8;
        const int64_t present = std::min(size, length - start);
        if (std::memcmp(file.data() + pos, "fmt ", 4) == 0) {
            if (present < 1)
                return;
            format = uint8_t(file.data()[start]);
            fmt_seen = true;
        } else if (std::memcmp(file.data() + pos, "data", 4) == 0) {
            data = file.substr(int(start), int(present));
            data_seen = true;
        }
        pos = start + size;
    }
}

// Without the WAV49 option the library would use separate 33-byte frames instead of the 65-byte
// pairs. A failed creation is passed on as null, which callers must test.
gsm_state* gsm_create_wav49()
{
    gsm_state* state = gsm_create();
    int one = 1;
    if (state)
        gsm_option(state, GSM_OPT_WAV49, &one);
    return state;
}

void gsm_decode_block(gsm_state* state, const char* block, int16_t* samples)
{
    auto* in = reinterpret_cast<gsm_byte*>(const_cast<char*>(block));
    gsm_decode(state, in, samples);
    // Two frames of 260 bits fill 65 bytes, so the frame border lies inside a byte. When decoding,
    // the first call takes 33 bytes and keeps the spare half byte in the state for the second,
    // which takes 32. The calls must therefore stay in pairs and in order on one state.
    gsm_decode(state, in + 33, samples + 160);
}

void gsm_encode_block(gsm_state* state, const int16_t* samples, char* block)
{
    auto* out = reinterpret_cast<gsm_byte*>(block);
    gsm_encode(state, const_cast<int16_t*>(samples), out);
    // Encoding splits the other way round: the first call writes 32 bytes and holds back its last
    // half byte, and the second writes that with its own bits as 33.
    gsm_encode(state, const_cast<int16_t*>(samples) + 160, out + 32);
}

shared_string wav_decode_to_pcm(const shared_string& file, bool& truncated)
{
    shared_string data;
    int32_t format = 0;
    wav_parse(file, data, format);
    truncated = false;
    shared_string out;
    if (format == wav_format_gsm) {
        int32_t blocks = data.length() / wav_gsm_block_bytes;
        if (int64_t(blocks) * 640 > wav_decode_limit) {
            // 960000 / 640 = 1500 blocks of 40 ms, which is exactly 60 s.
            blocks = wav_decode_limit / 640;
            truncated = true;
        }
        gsm_state* state = gsm_create_wav49();
        if (!state)
            return out;
        auto* o = reinterpret_cast<int16_t*>(out.extend(blocks * 640));  // out was empty
        for (int32_t b = 0; b < blocks; ++b)
            gsm_decode_block(state, data.data() + b * wav_gsm_block_bytes, o + b * 320);
        gsm_destroy(state);
    } else if (format == wav_format_ulaw) {
        int32_t n = data.length();
        if (int64_t(n) * 2 > wav_decode_limit) {
            n = wav_decode_limit / 2;
            truncated = true;
        }
        ulaw_expand(reinterpret_cast<const uint8_t*>(data.data()), n,
                    reinterpret_cast<int16_t*>(out.extend(n * 2)));  // out was empty
    } else {
        // Any format other than GSM and µ-law, including 0 for no "fmt " chunk, is handed on as if
        // it were PCM.
        truncated = data.length() > wav_decode_limit;
        out = data.left(wav_decode_limit);
    }
    return out;
}

void wav_append(const shared_string& result, const shared_string& first, const shared_string& second)
{
    const shared_string a = load_file(first), b = load_file(second);
    shared_string data_a, data_b;
    int32_t format_a = 0, format_b = 0;
    wav_parse(a, data_a, format_a);
    wav_parse(b, data_b, format_b);
    if (format_a != format_b) {
        if (log_enabled(log_category_media, 3)) {
            shared_string text;
            wav_files_log_media(3, format_text(text, "Media: Cannot append %s to %s: Different codec", 2,
                                     format_arg_string(first), format_arg_string(second)));
        }
        return;
    }
    const int64_t total = int64_t(data_a.length()) + data_b.length();
    // Leaves room for the larger of the two headers, so header plus data still fits a 32-bit
    // length.
    if (total > INT32_MAX - wav_gsm_header_bytes)
        return;
    shared_string out = wav_header(format_a, int32_t(total), false);
    out.append(data_a);
    out.append(data_b);
    save_file(out, result, 0640);
}

// ---- wav_file ----

void wav_file::open(const shared_string& file_path)
{
    // Drops the previous file's state first, so an object can be reused and a failed open leaves
    // nothing stale behind.
    close();
    path = native_path(file_path);
    const std::string c_path(path.data(), size_t(path.length()));
    if (handle.open_read(c_path.c_str()) != 0) {
        path.clear();
        return;
    }
    plat::file_info info;
    if (handle.info(info) != 0) {
        close();
        return;
    }
    size = int64_t(info.size);
    offset = 0;
    const shared_string start = read(12);
    if (!is_riff_wave(start)) {
        close();
        return;
    }
    const int64_t end = int64_t(le_uint(start.data() + 4, 4)) + 8;
    int64_t pos = 12, data_start = 0;
    while (pos < end && pos + 8 <= size) {
        offset = pos;
        const shared_string header = read(8);
        if (header.length() != 8)
            break;
        const int64_t chunk_size = le_uint(header.data() + 4, 4);
        const int64_t present = std::min(chunk_size, size - (pos + 8));
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            // Only the format's first byte is used; a chunk without it ends
            // the walk.
            const shared_string fmt = read(int32_t(std::min<int64_t>(present, 16)));
            if (fmt.empty())
                break;
            format = uint8_t(fmt.at(0));
            // A second "fmt " chunk must not create another state, as the first would then be
            // leaked.
            if (format == wav_format_gsm && !gsm)
                gsm = gsm_create_wav49();
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            data_left = int32_t(std::min<int64_t>(present, INT32_MAX));
            data_start = pos + 8;
        }
        pos = pos + 8 + chunk_size;
    }
    // The walk moved offset around; streaming starts at the data chunk found last.
    offset = data_start;
    // The cap leaves room for the 44-byte header, whose RIFF size adds 36 to this length.
    if (format == wav_format_gsm)
        pcm_length = int32_t(std::min<int64_t>(int64_t(data_left / wav_gsm_block_bytes) * 640, INT32_MAX - 64));
    else if (format == wav_format_ulaw)
        pcm_length = int32_t(std::min<int64_t>(int64_t(data_left) * 2, INT32_MAX - 64));
    else if (format == wav_format_pcm)
        pcm_length = data_left & ~1;
    else
        pcm_length = 0;
    pending_header = wav_header(wav_format_pcm, pcm_length, false);
}

shared_string wav_file::read(int32_t n)
{
    if (n <= 0 || !handle.is_open())
        return shared_string();
    shared_string out;
    char* buffer = out.extend(n);  // out was empty
    std::size_t got = 0;
    // A short read counts as failure and leaves offset where it was.
    if (handle.read_at(uint64_t(offset), buffer, std::size_t(n), got) != 0 || got != std::size_t(n))
        return shared_string();
    offset += n;
    return out;
}

shared_string wav_file::read_pcm()
{
    if (!is_open())
        return shared_string();
    shared_string out = pending_header;
    pending_header.clear();
    constexpr int32_t limit = 8192;
    if (format == wav_format_gsm && gsm) {
        int16_t samples[wav_gsm_block_samples];
        // Only whole blocks are added: 12 blocks make 7680 bytes, or 7724 with the header, and a
        // 13th would pass the limit.
        while (out.length() + 640 <= limit) {
            if (data_left <= 64) {
                close();
                return out;
            }
            const shared_string block = read(wav_gsm_block_bytes);
            // Reduced even when the read failed, so repeated calls still come to an end.
            data_left -= wav_gsm_block_bytes;
            if (block.empty())
                break;
            gsm_decode_block(gsm, block.data(), samples);
            out.append(shared_string(reinterpret_cast<const char*>(samples), 640));
        }
        if (data_left < wav_gsm_block_bytes)
            close();
    } else if (format == wav_format_ulaw) {
        const int32_t n = std::min(data_left, 4096);
        const shared_string codes = read(n);
        data_left -= n;
        // Taken before extend grows the string: on the first call the samples must land behind the
        // 44 header bytes.
        const int32_t before = out.length();
        ulaw_expand(reinterpret_cast<const uint8_t*>(codes.data()), codes.length(),
                    reinterpret_cast<int16_t*>(out.extend(codes.length() * 2) + before));
        if (data_left <= 0 || codes.empty())
            close();
    } else if (format == wav_format_pcm) {
        const int32_t n = std::min(data_left, limit);
        const shared_string bytes = read(n);
        data_left -= n;
        out.append(bytes);
        if (data_left < 2 || bytes.empty())
            close();
    } else {
        // Also reached for GSM when no decoder state could be created; the header already taken is
        // then dropped and the caller gets an empty string.
        close();
        return shared_string();
    }
    return out;
}

// Can be called repeatedly, since the state is nulled after release; open, read_pcm and the
// destructor all rely on this.
void wav_file::close()
{
    handle.close();
    path.clear();
    data_left = 0;
    pcm_length = 0;
    format = 0;
    pending_header.clear();
    if (gsm) {
        gsm_destroy(gsm);
        gsm = nullptr;
    }
    offset = 0;
    size = 0;
}

} // namespace pbx

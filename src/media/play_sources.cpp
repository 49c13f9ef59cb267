#include "media/play_sources.h"

#include <gsm.h>

#include <algorithm>
#include <cstring>

#include "bus/queues.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "media/g711.h"
#include "media/media_files.h"
#include "media/wav_files.h"

namespace pbx {

namespace {

constexpr int32_t play_sources_frame_bytes = 160;

// A decimal number as far as it goes (optional "-", digits), limited to
// what 64 bits hold; digits tells whether the whole text was digits.
int64_t decimal_value(const shared_string& text, bool& digits)
{
    const char* p = text.data();
    const int n = text.length();
    int i = 0;
    const bool negative = n > 0 && p[0] == '-';
    if (negative)
        i = 1;
    int64_t value = 0;
    const int first = i;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (p[i] - '0'), int64_t(1) << 40);
    digits = !negative && i == n && i > first;
    return negative ? -value : value;
}

int32_t clamp_length(int64_t bytes) { return int32_t(std::clamp<int64_t>(bytes, 0, INT32_MAX)); }

void log_file_value(int level, const char* format, const shared_string& name, int32_t value)
{
    if (!log_enabled(log_category_media, level))
        return;
    shared_string text;
    log_add_message_global(0, format_text(text, format, 2, format_arg_string(name), format_arg_int(value)),
                           shared_string(), log_category_media, level);
}

shared_string silence_frame() { return shared_string('\0', play_sources_frame_bytes); }

} // namespace

// ---- read_file ----

read_file::~read_file()
{
    read_close();
    if (gsm)
        gsm_destroy(gsm);
}

void read_file::read_open(const shared_string& file_name, bool long_cache)
{
    read_close();
    open_source(file_name, long_cache);
}

void read_file::read_close()
{
    if (is_open())
        close_source();
    name.clear();
    step = 1;
}

shared_string read_file::read_frame() { return is_open() ? next_frame() : shared_string(); }

void read_file::open_source(const shared_string& file_name, bool long_cache)
{
    close_source();
    if (file_name.empty()) {
        if (log_enabled(log_category_media, 1))
            log_add_message_global(0, "Media: Trying to open file without filename", shared_string(),
                                   log_category_media, 1);
        return;
    }
    bool digits = false;
    if (file_name.left(5).equals("space")) {
        const int64_t tenths = decimal_value(file_name.substr_from(5), digits);
        if (digits && tenths > 0) {
            name = "space";
            loaded = true;
            kind = read_kind_silence;
            position = 0;
            step = 1;
            data_length = clamp_length(tenths * 1600);
            return;
        }
    }
    if (file_name.left(5).equals("dtmf:")) {
        name = "dtmf";
        tone_row = 0;
        data_length = 16000;
        const shared_string key = file_name.field(1, ':');
        if (key.equals("*"))
            tone_row = 10;
        else if (key.equals("#"))
            tone_row = 11;
        else
            tone_row = int32_t(std::clamp<int64_t>(decimal_value(key, digits), -1, 12));
        const shared_string ms = file_name.field(2, ':');
        if (!ms.empty())
            data_length = clamp_length(decimal_value(ms, digits) * 16);
        loaded = true;
        kind = read_kind_tone;
        position = 0;
        step = 1;
        return;
    }
    srv_run_mutex.must_own("read_open", 0);
    name = file_name;
    media_request r;
    r.type = media_request_open;
    r.file_name = file_name;
    r.finish = long_cache;
    append_request(r);
}

void read_file::close_source()
{
    // A file source (not a pseudo file) holds a cache entry until closed.
    if (!name.empty() && !(loaded && (kind == read_kind_tone || kind == read_kind_silence))) {
        srv_run_mutex.must_own("read_close", 0);
        media_request r;
        r.type = media_request_close;
        r.file_name = name;
        append_request(r);
    }
    name.clear();
    content.clear();
    gsm_pending.clear();
    loaded = false;
    data_length = 0;
    data_offset = 0;
    position = 0;
    kind = 0;
    tone_row = 0;
    step = 1;
    tone.reset();
    tone.digit = -1;
}

void read_file::load_from_cache()
{
    if (loaded)
        return;
    const auto cached = wav_cache.find(name);
    if (cached == wav_cache.end())
        return;
    content = cached->second.content;
    loaded = true;
    const char* bytes = content.data();
    const int64_t length = content.length();
    if (length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return;
    bool fmt_seen = false, data_seen = false;
    int64_t pos = 12;
    while (length - pos >= 8 && !(fmt_seen && data_seen)) {
        const int64_t size = le_uint(bytes + pos + 4, 4);
        const int64_t start = pos + 8;
        const int64_t present = std::min(size, length - start);
        if (std::memcmp(bytes + pos, "fmt ", 4) == 0) {
            fmt_seen = true;
            if (size > 5) {
                if (present < 6)
                    break;
                const uint8_t tag = uint8_t(bytes[start]);
                // The tags of the pseudo files play as PCM, as every tag
                // the system does not know.
                kind = tag == read_kind_tone || tag == read_kind_silence ? uint8_t(wav_format_pcm) : tag;
                if (kind == wav_format_gsm) {
                    if (gsm)
                        gsm_destroy(gsm);
                    gsm = gsm_create_wav49();
                }
                const int32_t channels = uint8_t(bytes[start + 2]);
                const int32_t rate = int32_t(le_uint(bytes + start + 4, 2));
                if (channels != 1)
                    log_file_value(2, "Media: File %s has %d channels (should be 1)", name, channels);
                if (rate != 8000)
                    log_file_value(2, "Media: File %s has a sampling rate of %d (should be 8000)", name, rate);
            }
        } else if (std::memcmp(bytes + pos, "data", 4) == 0) {
            data_seen = true;
            data_offset = int32_t(start);
            data_length = int32_t(std::max<int64_t>(present, 0));
            step = 1;
        }
        pos = start + size;
    }
}

shared_string read_file::next_frame()
{
    if (step == 0)
        return silence_frame();
    if (!loaded) {
        load_from_cache();
        if (!loaded)
            return silence_frame();
    }
    const int64_t at = int64_t(data_offset) + position;
    switch (kind) {
    case wav_format_gsm: {
        while (gsm_pending.length() < play_sources_frame_bytes) {
            const int64_t off = int64_t(data_offset) + position;
            if (!gsm || content.length() - off < wav_gsm_block_bytes)
                return shared_string();
            position += wav_gsm_block_bytes;
            int16_t samples[wav_gsm_block_samples];
            gsm_decode_block(gsm, content.data() + off, samples);
            gsm_pending.append(shared_string(reinterpret_cast<const char*>(samples), sizeof samples));
        }
        shared_string frame = gsm_pending.left(play_sources_frame_bytes);
        gsm_pending = gsm_pending.substr_from(play_sources_frame_bytes);
        return frame;
    }
    case wav_format_ulaw: {
        if (data_length < int64_t(position) + 80 || content.length() - at < 80)
            return shared_string();
        shared_string frame;
        ulaw_expand(reinterpret_cast<const uint8_t*>(content.data() + at), 80,
                    reinterpret_cast<int16_t*>(frame.extend(play_sources_frame_bytes)));
        position += 80;
        return frame;
    }
    case read_kind_silence:
        if (data_length < int64_t(position) + play_sources_frame_bytes)
            return shared_string();
        position += play_sources_frame_bytes;
        return silence_frame();
    case read_kind_tone:
        if (data_length < int64_t(position) + play_sources_frame_bytes)
            return shared_string();
        position += play_sources_frame_bytes;
        return tone.generate(tone_row);
    default: {
        if (content.empty() || data_length < int64_t(position) + play_sources_frame_bytes ||
            content.length() - at < play_sources_frame_bytes)
            return shared_string();
        shared_string frame = content.substr(int(at), play_sources_frame_bytes);
        const int64_t next = int64_t(position) + int64_t(step) * play_sources_frame_bytes;
        if (next < 0) {
            position = 0;
            step = 0;
        } else {
            position = int32_t(std::min<int64_t>(next, INT32_MAX));
        }
        return frame;
    }
    }
}

void read_file::skip(int32_t ms)
{
    if (content.empty())
        return;
    int64_t bytes;
    if (kind == wav_format_gsm)
        bytes = int64_t(ms / 40) * wav_gsm_block_bytes;
    else if (kind == wav_format_ulaw)
        bytes = int64_t(ms / 10) * 80;
    else
        bytes = int64_t(ms / 10) * play_sources_frame_bytes;
    if (bytes <= 0)
        return;
    position = int32_t(std::clamp<int64_t>(int64_t(position) + bytes, 0, data_length));
}

// ---- write_file ----

write_file::~write_file()
{
    close();
    if (gsm)
        gsm_destroy(gsm);
}

void write_file::close()
{
    if (is_open())
        close_recording();
    file_name.clear();
}

void write_file::write_frame(const shared_string& frame)
{
    if (is_open())
        write_delayed(frame);
}

void write_file::reset()
{
    received_bytes = 0;
    data_bytes = 0;
    enabled = 1;
    frame_limit = 0;
    frames_written = 0;
    file_name.clear();
    final_name.clear();
    buffer.clear();
    delay_queue.clear();
    format = 0;
    create = true;
    gsm_pending.clear();
    if (gsm) {
        gsm_destroy(gsm);
        gsm = nullptr;
    }
    delayed = true;
}

void write_file::write(const shared_string& frame)
{
    if (frame_limit > 0 && frames_written >= frame_limit)
        return;
    const int32_t n = frame.length();
    if (format == wav_format_gsm) {
        if (!gsm)
            gsm = gsm_create_wav49();
        gsm_pending.append(frame);
        while (gsm_pending.length() >= 640 && gsm) {
            char block[wav_gsm_block_bytes];
            int16_t samples[wav_gsm_block_samples];
            std::memcpy(samples, gsm_pending.data(), sizeof samples);
            gsm_encode_block(gsm, samples, block);
            gsm_pending = gsm_pending.substr_from(640);
            buffer.append(shared_string(block, wav_gsm_block_bytes));
            frames_written += 4;
            data_bytes += wav_gsm_block_bytes;
        }
    } else if (format == wav_format_ulaw) {
        const int32_t before = buffer.length();
        char* out = buffer.extend(n / 2) + before;
        ulaw_compress(reinterpret_cast<const int16_t*>(frame.data()), n / 2, reinterpret_cast<uint8_t*>(out));
        frames_written += n / play_sources_frame_bytes;
        data_bytes += n / 2;
    } else {
        frames_written += n / play_sources_frame_bytes;
        buffer.append(frame);
        data_bytes += n;
    }
    if (buffer.length() > 126976) {
        append_something(shared_string(), file_name, buffer, format, create, false, data_bytes);
        create = false;
        buffer.clear();
    }
}

void write_file::write_delayed(const shared_string& frame)
{
    if (file_name.empty() || enabled != 1)
        return;
    const int32_t n = frame.length();
    // Saturates: a recording of days must not start dropping frames again.
    received_bytes = int32_t(std::min<int64_t>(int64_t(received_bytes) + n, INT32_MAX));
    if (!delayed) {
        write(frame);
        return;
    }
    if (received_bytes <= 410)
        return;
    delay_queue.push_back(frame);
    if (int64_t(n) * int64_t(delay_queue.size()) < 2051)
        return;
    const shared_string oldest = delay_queue.front();
    delay_queue.pop_front();
    write(oldest);
}

void write_file::close_recording()
{
    if (!file_name.empty()) {
        srv_run_mutex.must_own("write_file::close", 0);
        append_something(shared_string(), file_name, buffer, format, create, true, data_bytes);
        if (!final_name.empty() && final_name.not_equals(file_name)) {
            media_request r;
            r.type = media_request_rename;
            r.file_name = file_name;
            r.data = final_name;
            append_request(r);
        }
    }
    reset();
}

} // namespace pbx

#include "media/media_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "bus/media_cmds.h"
#include "bus/queues.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "media/wav_files.h"

namespace pbx {

namespace {

// Files with a chunk that did not reach the disk since their first chunk:
// they are not reported as written.
std::set<shared_string> failed_writes;

void media_files_log_media(int level, const char* format, const shared_string& a)
{
    if (!log_enabled(log_category_media, level))
        return;
    shared_string text;
    log_add_message_global(0, format_text(text, format, 1, format_arg_string(a)), shared_string(),
                           log_category_media, level);
}

void media_files_log_media(int level, const char* format, const shared_string& a, int index_b)
{
    if (!log_enabled(log_category_media, level))
        return;
    shared_string text;
    log_add_message_global(0, format_text(text, format, 2, format_arg_string(a), index_b), shared_string(),
                           log_category_media, level);
}

// The platform path of name into to (room for limit characters and the
// NUL); false when it is too long.
bool put_path(char* to, const shared_string& name, int32_t limit)
{
    const shared_string native = native_path(name);
    if (native.length() >= limit)
        return false;
    std::memcpy(to, native.data(), size_t(native.length()));
    to[native.length()] = 0;
    return true;
}

int64_t lifetime_ticks(int32_t seconds) { return ticks_from_seconds(seconds); }

// Hands the filled mailbox to the worker.
void hand_over(int32_t kind)
{
    media_io.io_kind = kind;
    media_io.io_error = 0;
    media_io.io_busy.store(true, std::memory_order_release);
    media_semaphore.release(1);
}

void drop_head()
{
    media_requests.pop_front();
    media_io.io_kind = media_io_none;
}

void sweep_cache(int64_t now)
{
    for (auto it = wav_cache.begin(); it != wav_cache.end();) {
        const wav_cache_entry& e = it->second;
        if (e.usage == 0 && (e.expiry == 0 || e.expiry < now)) {
            media_files_log_media(8, "Media: Dropping %s from cache", it->first);
            it = wav_cache.erase(it);
        } else {
            ++it;
        }
    }
}

// Works on the head request; true when it was finished and removed, so
// that the next one can follow in the same pass.
bool prepare_head()
{
    if (media_requests.empty() || media_io.io_busy.load(std::memory_order_acquire))
        return false;
    media_request& r = media_requests.front();
    const int64_t now = media_file_clock();
    switch (r.type) {
    case media_request_open: {
        auto cached = wav_cache.find(r.file_name);
        if (cached != wav_cache.end()) {
            cached->second.usage += 1;
            cached->second.expiry = now + lifetime_ticks(cached->second.lifetime);
            break;
        }
        if (!r.started) {
            r.started = true;
            media_io.io_accumulated.clear();
            if (!put_path(media_io.io_path, r.file_name, media_path_limit))
                break;
            hand_over(media_io_open);
            return false;
        }
        media_io.io_accumulated.append(shared_string(media_io.io_buffer, media_io.io_count));
        if (media_io.io_count == media_chunk_bytes) {
            hand_over(media_io_read_on);
            return false;
        }
        // A file that is not there plays as nothing: its player ends at
        // once and the play list goes on with the next file. Said once
        // while the empty entry is cached.
        if (media_io.io_error != 0 && log_enabled(log_category_media, 2)) {
            shared_string text;
            if (media_io.io_error == ENOENT)
                format_text(text, "Media: Cannot play %s (no such file), skipped", 1, format_arg_string(r.file_name));
            else
                format_text(text, "Media: Cannot play %s (error %d), skipped", 2, format_arg_string(r.file_name),
                            format_arg_int(media_io.io_error));
            log_add_message_global(0, text, shared_string(), log_category_media, 2);
        }
        wav_cache_entry& e = wav_cache[r.file_name];
        e.usage = 1;
        e.content = media_io.io_accumulated;
        e.lifetime = r.finish ? 3600 : 60;
        e.expiry = now + lifetime_ticks(e.lifetime);
        media_io.io_accumulated.clear();
        break;
    }
    case media_request_close: {
        auto cached = wav_cache.find(r.file_name);
        if (cached != wav_cache.end())
            // More closes than opens (a write dropped the entry between
            // them) must not keep an entry from ever being swept.
            cached->second.usage = std::max(cached->second.usage - 1, 0);
        else
            media_files_log_media(5, "Media: File %s not found in the cache for closing", r.file_name);
        sweep_cache(now);
        break;
    }
    case media_request_write:
        wav_cache.erase(r.file_name);
        if (!r.started) {
            if (r.data.length() > media_chunk_bytes || !put_path(media_io.io_path, r.file_name, media_path_limit)) {
                media_files_log_media(4, "Media: Append request for file %s failed because it cannot send %d bytes",
                                      r.file_name, format_arg_int(r.data.length()));
                failed_writes.insert(r.file_name);
                break;
            }
            if (r.create)
                failed_writes.erase(r.file_name);
            std::memcpy(media_io.io_buffer, r.data.data(), size_t(r.data.length()));
            media_io.io_count = r.data.length();
            media_io.io_format = r.format;
            media_io.io_total_length = r.total_length;
            media_io.io_create = r.create;
            media_io.io_finish = r.finish;
            r.started = true;
            hand_over(media_io_write);
            return false;
        }
        if (media_io.io_error != 0) {
            media_files_log_media(1, "Media: Could not write %s", r.file_name);
            failed_writes.insert(r.file_name);
        }
        if (r.finish) {
            if (failed_writes.erase(r.file_name) == 0)
                post_file_written(r.notify_text, r.file_name);
        }
        break;
    case media_request_delete:
        if (r.cache_only) {
            wav_cache.erase(r.file_name);
            break;
        }
        if (r.started)
            break;
        wav_cache.erase(r.file_name);
        if (!put_path(media_io.io_path, r.file_name, media_path_limit))
            break;
        r.started = true;
        hand_over(media_io_delete);
        return false;
    case media_request_rename:
        if (r.started) {
            if (media_io.io_error != 0 && log_enabled(log_category_media, 1)) {
                shared_string text;
                format_text(text, "Media: Could not rename %s to %s", 2, format_arg_string(r.file_name),
                            format_arg_string(r.data));
                log_add_message_global(0, text, shared_string(), log_category_media, 1);
            }
            break;
        }
        wav_cache.erase(r.file_name);
        if (!put_path(media_io.io_path, r.file_name, media_path_limit) ||
            !put_path(media_io.io_buffer, r.data, media_chunk_bytes - 1))
            break;
        r.started = true;
        hand_over(media_io_rename);
        return false;
    case media_request_forget:
        wav_cache.erase(r.file_name);
        break;
    default:
        break;
    }
    drop_head();
    return true;
}

// ---- the worker's side: no shared strings, no server mutex ----

void read_chunk()
{
    media_mailbox& m = media_io;
    std::size_t got = 0;
    if (m.io_file.is_open() &&
        m.io_file.read_at(uint64_t(m.io_offset), m.io_buffer, size_t(media_chunk_bytes), got) != 0)
        got = 0;
    m.io_count = int32_t(got);
    m.io_offset += int64_t(got);
    if (got < size_t(media_chunk_bytes))
        m.io_file.close();
}

bool has_header(int32_t format)
{
    return format == wav_format_pcm || format == wav_format_ulaw || format == wav_format_gsm;
}

int write_chunk()
{
    media_mailbox& m = media_io;
    plat::file f;
    uint64_t end = 0;
    int error = 0;
    if (m.io_create) {
        // Every missing directory of the path first.
        const char* slash = std::strrchr(m.io_path, '/');
        if (slash && slash != m.io_path) {
            const std::string parent(m.io_path, size_t(slash - m.io_path));
            plat::make_directories(parent.c_str(), 0750);
        }
        error = f.open_write(m.io_path, 0640);
        if (error != 0)
            return error;
        if (has_header(m.io_format)) {
            char header[wav_gsm_header_bytes];
            const int32_t n = write_wav_header(header, m.io_format, 0, false);
            if ((error = f.write_at(0, header, size_t(n))) != 0)
                return error;
            end = uint64_t(n);
        }
    } else {
        error = f.open_update(m.io_path, 0640);
        if (error != 0)
            return error;
        plat::file_info info;
        if ((error = f.info(info)) != 0)
            return error;
        end = info.size;
    }
    if ((error = f.write_at(end, m.io_buffer, size_t(m.io_count))) != 0)
        return error;
    end += uint64_t(m.io_count);
    if (m.io_finish && has_header(m.io_format)) {
        const bool pad = (m.io_total_length & 1) != 0;
        if (pad && (error = f.write_at(end, "", 1)) != 0)
            return error;
        char header[wav_gsm_header_bytes];
        const int32_t n = write_wav_header(header, m.io_format, m.io_total_length, pad);
        if ((error = f.write_at(0, header, size_t(n))) != 0)
            return error;
    }
    return f.close();
}

} // namespace

std::deque<media_request> media_requests;
std::map<shared_string, wav_cache_entry> wav_cache;
media_mailbox media_io;
plat::semaphore media_semaphore(0, INT32_MAX);
int64_t (*media_file_clock)() = ticks_now;

void append_request(const media_request& request)
{
    media_request copy = request;
    copy.started = false;
    media_requests.push_back(copy);
}

void append_request_of_kind(int32_t kind, const shared_string& file_name)
{
    media_request r;
    r.type = kind;
    r.file_name = file_name;
    append_request(r);
}

void append_something(const shared_string& notify_text, const shared_string& file_name, const shared_string& data,
                      int32_t format, bool create, bool finish, int32_t total_length)
{
    srv_run_mutex.must_own("append_something", 0);
    media_request r;
    r.type = media_request_write;
    r.notify_text = notify_text;
    r.file_name = file_name;
    r.data = data;
    r.format = format;
    r.create = create;
    r.finish = finish;
    r.total_length = total_length;
    append_request(r);
}

void delete_something(const shared_string& file_name, bool cache_only)
{
    srv_run_mutex.must_own("delete_something", 0);
    media_request r;
    r.type = media_request_delete;
    r.file_name = file_name;
    r.cache_only = cache_only;
    append_request(r);
}

void audio_flush(const shared_string& file_name)
{
    srv_run_mutex.must_own("audio_flush", 0);
    append_request_of_kind(media_request_forget, file_name);
}

void fd_audio_prepare()
{
    srv_run_mutex.must_own("fd_audio_prepare", 0);
    while (prepare_head()) {
    }
}

void next_request()
{
    srv_run_mutex.must_own("next_request", 0);
    if (!media_requests.empty())
        drop_head();
    fd_audio_prepare();
}

bool media_file_work()
{
    media_mailbox& m = media_io;
    if (!m.io_busy.load(std::memory_order_acquire))
        return false;
    switch (m.io_kind) {
    case media_io_open:
        m.io_file.close();
        m.io_offset = 0;
        m.io_error = m.io_file.open_read(m.io_path);
        read_chunk();
        break;
    case media_io_read_on: read_chunk(); break;
    case media_io_write: m.io_error = write_chunk(); break;
    case media_io_delete: plat::remove_file(m.io_path); break;
    case media_io_rename: m.io_error = plat::rename_file_no_replace(m.io_path, m.io_buffer); break;
    default: break;
    }
    m.io_busy.store(false, std::memory_order_release);
    return true;
}

void media_file_thread(void* argument)
{
    const auto* stop = static_cast<const std::atomic<bool>*>(argument);
    while (!(stop && stop->load())) {
        media_semaphore.wait(10000);
        media_file_work();
    }
}

void get_cache_filenames(shared_string& out)
{
    srv_run_mutex.lock("get_cache_filenames", 0);
    const int64_t now = media_file_clock();
    shared_string list, item;
    bool first = true;
    for (const auto& [name, e] : wav_cache) {
        int64_t seconds = 0;
        if (e.expiry != 0 && e.expiry > now)
            seconds = (ms_from_ticks(e.expiry - now) + 500) / 1000;
        format_text(item, "{\"name\":%j,\"usage\":%j,\"duration\":%j,\"size\":%j}", 4, format_arg_string(name),
                    format_arg_int(e.usage), format_arg_int(int32_t(std::min<int64_t>(seconds, INT32_MAX))),
                    format_arg_int(e.content.length()));
        if (!first)
            list.append(",");
        list.append(item);
        first = false;
    }
    format_text(out, "[%s]", 1, format_arg_string(list));
    srv_run_mutex.unlock("get_cache_filenames", 0);
}

void media_files_reset()
{
    media_requests.clear();
    wav_cache.clear();
    failed_writes.clear();
    media_io.io_busy.store(false);
    media_io.io_kind = media_io_none;
    media_io.io_file.close();
    media_io.io_accumulated.clear();
    while (media_semaphore.wait(0)) {
    }
}

} // namespace pbx

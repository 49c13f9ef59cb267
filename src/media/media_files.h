#pragma once
// The media file worker: the server half never touches audio files on its
// own threads. Opening a prompt, closing it, appending to a recording (or a
// fax document or capture file), deleting, renaming and forgetting a cached
// file are queued as media requests; one worker thread does the file I/O,
// one operation at a time, and the RTP thread hands it the next operation
// and collects the result on every pass of its loop (fd_audio_prepare).
//
// Played files are read whole into wav_cache, so any number of calls play
// one prompt from memory; an entry stays while it is open and for 60 s
// (3600 s when opened with finish) after its last close. The cache is swept
// only by a close.
//
// The queue, the cache and the decisions belong to the server half and run
// under srv_run_mutex. The worker's mailbox holds one operation: the RTP
// thread fills it only while io_busy is clear and sets io_busy last; the
// worker reads and writes it only while io_busy is set and clears it last.
// The worker never takes the server mutex.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "core/shared_string.h"
#include "plat/file_system.h"
#include "plat/semaphore.h"

namespace pbx {

enum media_request_type : int32_t {
    media_request_open = 0,
    media_request_close = 1,
    media_request_write = 2,
    media_request_delete = 3,
    media_request_rename = 4,
    media_request_forget = 5,
};

// The largest chunk the worker reads or writes in one operation.
constexpr int32_t media_chunk_bytes = 131072;
// Paths of this many characters or more are refused.
constexpr int32_t media_path_limit = 4095;

struct media_request {
    int32_t type = media_request_open;
    // The file as the caller names it (also the cache key).
    shared_string file_name;
    // Write: the bytes to append; rename: the new name.
    shared_string data;
    // Write: 1 PCM, 7 µ-law, 49 GSM get a WAV header; other values none.
    int32_t format = 0;
    // Write: data bytes of the whole file, for the finished header.
    int32_t total_length = 0;
    // Write: create the file anew with an empty header.
    bool create = false;
    // Write: the last chunk; open: keep the cached file for an hour.
    bool finish = false;
    // Delete: only forget the cached copy.
    bool cache_only = false;
    // Write: handed back with the report that the file is written.
    shared_string notify_text;
    // Handed to the worker already.
    bool started = false;
};

struct wav_cache_entry {
    // Read files that have the entry open.
    int32_t usage = 0;
    // Seconds the entry is kept after use.
    int32_t lifetime = 60;
    // Counter ticks until which an unused entry is kept.
    int64_t expiry = 0;
    // The whole file (empty when it could not be read).
    shared_string content;
};

enum media_io_kind : int32_t {
    media_io_none = 0,
    media_io_open = 1,
    media_io_read_on = 2,
    media_io_write = 3,
    media_io_delete = 4,
    media_io_rename = 5,
};

// The one slot between the RTP thread and the worker.
struct media_mailbox {
    int32_t io_kind = media_io_none;
    std::atomic<bool> io_busy{false};
    // NUL-terminated path in the platform's form.
    char io_path[media_path_limit] = {};
    // Data read, data to write, or the second path of a rename (with its
    // NUL).
    char io_buffer[media_chunk_bytes + 1] = {};
    int32_t io_count = 0;
    int32_t io_format = 0;
    int32_t io_total_length = 0;
    bool io_create = false;
    bool io_finish = false;
    // Set by the worker: the error of a failed open, write or rename (0:
    // done).
    int io_error = 0;
    // The worker's open file and where its next read starts.
    plat::file io_file;
    int64_t io_offset = 0;
    // Bytes read so far of the file being opened (RTP thread side).
    shared_string io_accumulated;
};

extern std::deque<media_request> media_requests;
extern std::map<shared_string, wav_cache_entry> wav_cache;
extern media_mailbox media_io;
extern plat::semaphore media_semaphore;
// The clock of cache lifetimes; tests set their own.
extern int64_t (*media_file_clock)();

// Queues a copy of the request.
void append_request(const media_request& request);
// Queues a request of the kind for the file (the bus's commands: delete,
// forget).
void append_request_of_kind(int32_t kind, const shared_string& file_name);
// Queues a write of one chunk (at most media_chunk_bytes).
void append_something(const shared_string& notify_text, const shared_string& file_name, const shared_string& data,
                      int32_t format, bool create, bool finish, int32_t total_length);
// Queues the deletion of the file, or only of its cached copy.
void delete_something(const shared_string& file_name, bool cache_only);
// Queues forgetting the cached copy of the file.
void audio_flush(const shared_string& file_name);

// Collects the worker's result of the head request and hands it the next
// operation; works off every request that needs no file I/O.
void fd_audio_prepare();
// Removes the head request and goes on with the next.
void next_request();

// One operation of the worker when the mailbox holds one: true when it did.
bool media_file_work();
// The worker thread's body: waits on media_semaphore (at most 10 s at a
// time) and works the mailbox. Never returns when argument is null (the
// process's worker); otherwise argument is a std::atomic<bool> that ends
// the loop once set and the semaphore released (tests).
void media_file_thread(void* argument);

// The JSON list of cached files: [{"name":..,"usage":..,"duration":..,
// "size":..},...] in name order (duration: whole seconds left). Takes
// srv_run_mutex itself.
void get_cache_filenames(shared_string& out);

// Drops queue, cache and mailbox state (tests; no worker may run).
void media_files_reset();

} // namespace pbx

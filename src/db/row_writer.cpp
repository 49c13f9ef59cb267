#include "db/row_writer.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/crc32.h"
#include "core/logging.h"
#include "core/shared_string.h"
#include "plat/file_system.h"
#include "plat/thread.h"

namespace pbx {

namespace {

// What is queued for one file: its whole content, its removal, or bytes to
// add at its end (append).
struct queued_file {
    std::string content;
    bool remove = false;
    bool append = false;
    // The row journal holds this state: the writer need not sync it (the
    // journal is emptied only after a sync of the file system).
    bool journaled = false;
};

// later, queued after f, joins it: a replacement or removal takes its place,
// an append adds to what f leaves the file holding (after a removal, the
// file then holds the appended bytes alone).
void combine(queued_file& f, queued_file&& later)
{
    if (!later.append) {
        f = std::move(later);
        return;
    }
    if (f.remove) {
        f.content = std::move(later.content);
        f.remove = false;
        f.append = false;
        f.journaled = later.journaled;
        return;
    }
    f.content.append(later.content);
    f.journaled = f.journaled && later.journaled;
}

// The latest state of every file not yet taken, by path.
using file_queue = std::map<std::string, queued_file>;

struct writer_state {
    std::mutex lock;
    // Signals the writer: something queued, a flush waits, or stop.
    std::condition_variable wake;
    // Signals the flushes: a batch is done.
    std::condition_variable done;
    file_queue queued;
    // The batch the writer is putting on disk; read-only until it is done.
    file_queue writing;
    bool running = false;
    bool stopping = false;
    // A flush is waiting: the writer skips its pause after a failure.
    bool hurry = false;
    // Batches taken from the queue and finished.
    long taken = 0;
    long finished = 0;
    plat::thread thread;
};

writer_state& state()
{
    static writer_state& s = *new writer_state;
    return s;
}

const int retry_pause_ms = 1000;
// How long the writer gathers after the first put of a batch: the files
// queued meanwhile share its sync, and a file changed again meanwhile is
// written once. A flush or the stop does not wait for it.
const int gather_ms = 100;

void log_failure(const char* format, const std::string& path)
{
    log_global_text(log_category_general, 0, format, shared_string(path.data(), int(path.size())));
}

std::string parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// open() for a file at path; when the directory is missing, makes it and
// tries once more. 0 or the error number.
template <typename Open>
int with_directory(const std::string& path, Open open)
{
    int r = open();
    if (r == ENOENT) {
        plat::make_directories(parent_of(path).c_str());
        r = open();
    }
    return r;
}

// Writes "<path>.tmp" without syncing; makes the directory when it is
// missing. With keep, the file's writeback is started and the open file
// handed to keep for its sync, instead of being closed. 0 or the error
// number.
int write_temporary(const std::string& path, const std::string& content, plat::file* keep = nullptr)
{
    const std::string temporary = path + ".tmp";
    plat::file f;
    int r = with_directory(path, [&] { return f.open_write(temporary.c_str()); });
    if (r != 0)
        return r;
    r = f.write_all(content.data(), content.size());
    if (r == 0 && keep) {
        f.start_writeback();
        *keep = std::move(f);
        return 0;
    }
    const int closed = f.close();
    if (r == 0)
        r = closed;
    if (r != 0)
        plat::remove_file(temporary.c_str());
    return r;
}

// Adds content at the end of path, making the file (and its directory) when
// missing. A write that fails part way is cut back to the old end, so that a
// retry adds the bytes once. 0 or the error number.
int append_to(const std::string& path, const std::string& content)
{
    plat::file f;
    int r = with_directory(path, [&] { return f.open_append(path.c_str()); });
    if (r != 0)
        return r;
    plat::file_info before;
    r = f.info(before);
    if (r == 0) {
        r = f.write_all(content.data(), content.size());
        if (r != 0)
            f.truncate(before.size);
    }
    const int closed = f.close();
    return r != 0 ? r : closed;
}

// Up to this many written files a request's batch syncs its own files
// (their writeback started together, then an fsync of each, of which the
// first waits for the disk and the others find their data written), not the
// file system: a sync of the file system also waits for whatever its other
// writers left unwritten (recordings, logs), which on a busy disk costs a
// multiple of the request's own files. Larger batches (an import) take the
// one sync of the file system, and keep no more files open meanwhile.
const size_t own_files_synced_at_most = 64;

// Puts one batch on disk; the files whose write failed go to failed. With
// own_sync, a batch without appends of at most own_files_synced_at_most
// written files syncs them instead of the file system; with unsynced
// (states the row journal holds) nothing is synced.
void write_batch(const file_queue& batch, file_queue& failed, bool own_sync = false, bool unsynced = false)
{
    size_t writes = 0;
    bool appends = false;
    for (const auto& [path, f] : batch) {
        writes += !f.remove && !f.append;
        appends = appends || f.append;
    }
    const bool sync_own = own_sync && !appends && writes <= own_files_synced_at_most;
    std::vector<plat::file> open_files(sync_own ? writes : 0);
    std::vector<const std::string*> written;
    written.reserve(batch.size());
    // The appends go before the sync, which makes them durable with the rest.
    const std::string* appended = nullptr;
    for (const auto& [path, f] : batch) {
        if (!f.append)
            continue;
        if (append_to(path, f.content) == 0) {
            appended = &path;
        } else {
            log_failure("Could not open %s for writing", path);
            failed.emplace(path, f);
        }
    }
    for (const auto& [path, f] : batch) {
        if (f.remove || f.append)
            continue;
        if (write_temporary(path, f.content, sync_own ? &open_files[written.size()] : nullptr) == 0) {
            written.push_back(&path);
        } else {
            log_failure("Could not open %s for writing", path);
            failed.emplace(path, f);
        }
    }
    if (unsynced) {
    } else if (sync_own) {
        // A file whose sync fails is not renamed: its target keeps the
        // state before.
        size_t kept = 0;
        for (size_t k = 0; k < written.size(); ++k) {
            int r = open_files[k].sync();
            const int closed = open_files[k].close();
            if (r == 0)
                r = closed;
            if (r == 0) {
                written[kept++] = written[k];
                continue;
            }
            plat::remove_file((*written[k] + ".tmp").c_str());
            log_failure("Could not open %s for writing", *written[k]);
            failed.emplace(*written[k], batch.at(*written[k]));
        }
        written.resize(kept);
    } else if (!written.empty()) {
        plat::sync_file_system(parent_of(*written.front()).c_str());
    } else if (appended) {
        plat::sync_file_system(parent_of(*appended).c_str());
    }
    std::set<std::string> directories;
    for (const std::string* path : written) {
        const std::string temporary = *path + ".tmp";
        if (plat::rename_file(temporary.c_str(), path->c_str()) != 0) {
            plat::remove_file(temporary.c_str());
            log_failure("Could not open %s for writing", *path);
            failed.emplace(*path, batch.at(*path));
            continue;
        }
        directories.insert(parent_of(*path));
    }
    for (const auto& [path, f] : batch) {
        if (!f.remove)
            continue;
        const int r = plat::remove_file(path.c_str());
        if (r == 0)
            directories.insert(parent_of(path));
        else if (r != ENOENT)
            log_failure("Cannot remove file %s", path);
    }
    if (unsynced)
        return;
    for (const std::string& directory : directories)
        plat::sync_directory(directory.c_str());
}

// ---- the row journal ----
// A request's batch is made durable by one record appended to a journal
// file of fixed size, written full of zeros when it is made: overwriting
// blocks already written, with one fdatasync, waits for one write of the
// disk and no commit of the file system's own journal (which the renames
// and the fsyncs of new files and of directories each cost). The batch's
// files then go to the writer like any write-behind file. The journal is
// emptied (a new epoch in its head) once everything it holds is on disk;
// at the start, before the tables are read, what it holds is put on disk.
//
// Head (first journal_start bytes): journal_magic, epoch, CRC-32 of both.
// Record: record_magic, length of its entries, epoch, CRC-32 of length,
// epoch and entries, zero; then the entries, each a kind (0 the whole
// content, 1 removal, 2 bytes to append), the path and the content, each
// with its length before it. Little-endian. Reading stops at the first
// record that is torn or of another epoch.
const char journal_magic[16] = "telmond rows 1\n";
const uint32_t record_magic = 0x314a5752;
const uint64_t journal_size = uint64_t(4) << 20;
const uint64_t journal_start = 4096;
const size_t record_head = 24;
// A larger batch (an import of thousands of rows) syncs its own files as
// before: it would fill the journal, and one sync of the file system costs
// it little beside the writes.
const size_t journal_record_at_most = size_t(1) << 20;

struct journal_state {
    // Taken before writer_state::lock, never after it.
    std::mutex lock;
    plat::file file;
    std::string path;
    bool open = false;
    uint64_t epoch = 0;
    // Where the next record goes.
    uint64_t tail = journal_start;
    // The files of which the journal holds a state.
    std::set<std::string> paths;
    // A record was appended without its sync (a later state of a file the
    // journal holds, queued for the writer): the writer syncs the journal
    // before it renames.
    std::atomic<bool> unsynced{false};
    // The writer put states the journal holds on disk without a sync: the
    // journal is emptied after a sync of the file system.
    std::atomic<bool> files_unsynced{false};
    long records = 0;
};

journal_state& journal()
{
    static journal_state& j = *new journal_state;
    return j;
}

void put_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xff));
}

void put_u64(std::string& out, uint64_t v)
{
    put_u32(out, uint32_t(v));
    put_u32(out, uint32_t(v >> 32));
}

uint32_t get_u32(const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(p[i]);
    return v;
}

uint64_t get_u64(const char* p) { return get_u32(p) | (uint64_t(get_u32(p + 4)) << 32); }

uint32_t crc_of(uint32_t crc, const char* p, size_t n) { return crc32(crc, reinterpret_cast<const uint8_t*>(p), n); }

void encode_entry(std::string& out, const std::string& path, const queued_file& f)
{
    out.push_back(char(f.remove ? 1 : f.append ? 2 : 0));
    put_u32(out, uint32_t(path.size()));
    out += path;
    put_u32(out, uint32_t(f.content.size()));
    out += f.content;
}

std::string journal_record(uint64_t epoch, const std::string& entries)
{
    std::string r;
    r.reserve(record_head + entries.size());
    put_u32(r, record_magic);
    put_u32(r, uint32_t(entries.size()));
    put_u64(r, epoch);
    put_u32(r, crc_of(crc_of(0, r.data() + 4, 12), entries.data(), entries.size()));
    put_u32(r, 0);
    r += entries;
    return r;
}

// The entries of one record joined into found, in order; false when they
// do not parse (a record that passed its CRC but is not ours).
bool decode_entries(const char* p, size_t n, file_queue& found)
{
    file_queue record;
    size_t at = 0;
    while (at < n) {
        if (n - at < 5)
            return false;
        const int kind = uint8_t(p[at]);
        const size_t path_length = get_u32(p + at + 1);
        at += 5;
        if (kind > 2 || n - at < path_length + 4)
            return false;
        std::string path(p + at, path_length);
        at += path_length;
        const size_t length = get_u32(p + at);
        at += 4;
        if (n - at < length)
            return false;
        queued_file f{std::string(p + at, length), kind == 1, kind == 2};
        at += length;
        auto [queued, added] = record.try_emplace(std::move(path));
        if (added)
            queued->second = std::move(f);
        else
            combine(queued->second, std::move(f));
    }
    for (auto& [path, f] : record) {
        auto [queued, added] = found.try_emplace(path);
        if (added)
            queued->second = std::move(f);
        else
            combine(queued->second, std::move(f));
    }
    return true;
}

// The states the journal's text holds for its current epoch, in order;
// epoch gets the head's (0 for a file that is no journal yet).
void read_journal(const std::string& text, uint64_t& epoch, file_queue& found)
{
    epoch = 0;
    if (text.size() < journal_start || std::memcmp(text.data(), journal_magic, sizeof journal_magic) != 0 ||
        crc_of(0, text.data(), 24) != get_u32(text.data() + 24))
        return;
    epoch = get_u64(text.data() + 16);
    for (size_t at = journal_start; text.size() - at >= record_head;) {
        const char* head = text.data() + at;
        const size_t length = get_u32(head + 4);
        if (get_u32(head) != record_magic || get_u64(head + 8) != epoch || text.size() - at - record_head < length)
            return;
        if (crc_of(crc_of(0, head + 4, 12), head + record_head, length) != get_u32(head + 16))
            return;
        if (!decode_entries(head + record_head, length, found))
            return;
        at += record_head + length;
    }
}

// Writes and syncs the head of a new epoch: the records before it no
// longer count. 0 or the error number.
int write_journal_head(plat::file& f, uint64_t epoch)
{
    std::string head(journal_magic, sizeof journal_magic);
    put_u64(head, epoch);
    put_u32(head, crc_of(0, head.data(), head.size()));
    const int r = f.write_at(0, head.data(), head.size());
    return r != 0 ? r : f.sync_data();
}

// Appends one record to the open journal; false when it does not fit or
// could not be written.
bool append_record(journal_state& j, const std::string& record)
{
    if (j.tail + record.size() > journal_size)
        return false;
    if (j.file.write_at(j.tail, record.data(), record.size()) != 0) {
        log_failure("Could not open %s for writing", j.path);
        return false;
    }
    j.tail += record.size();
    ++j.records;
    return true;
}

void flush_writer();

// With j.lock held: once everything queued is on disk, a new epoch empties
// the journal. A file the writer could not write keeps its state in the
// journal (and the journal its epoch).
void checkpoint(journal_state& j)
{
    flush_writer();
    if (!j.open || (j.paths.empty() && j.tail == journal_start))
        return;
    {
        writer_state& s = state();
        std::lock_guard<std::mutex> held(s.lock);
        for (const std::string& path : j.paths)
            if (s.queued.count(path) != 0 || s.writing.count(path) != 0)
                return;
    }
    if (j.files_unsynced.exchange(false) && plat::sync_file_system(parent_of(j.path).c_str()) != 0) {
        j.files_unsynced = true;
        log_failure("Could not open %s for writing", j.path);
        return;
    }
    if (write_journal_head(j.file, j.epoch + 1) != 0) {
        log_failure("Could not open %s for writing", j.path);
        return;
    }
    ++j.epoch;
    j.tail = journal_start;
    j.paths.clear();
}

void writer_thread(void*)
{
    writer_state& s = state();
    std::unique_lock<std::mutex> held(s.lock);
    for (;;) {
        s.wake.wait(held, [&] { return !s.queued.empty() || s.stopping; });
        if (s.queued.empty() && s.stopping)
            break;
        if (!s.hurry && !s.stopping)
            s.wake.wait_for(held, std::chrono::milliseconds(gather_ms), [&] { return s.stopping || s.hurry; });
        s.writing.swap(s.queued);
        ++s.taken;
        held.unlock();
        // A later state of a file the journal holds is in the journal
        // before it replaces the file.
        journal_state& j = journal();
        if (j.unsynced.exchange(false) && j.file.sync_data() != 0)
            log_failure("Could not open %s for writing", j.path);
        file_queue failed;
        bool all_journaled = true;
        for (const auto& [path, f] : s.writing)
            all_journaled = all_journaled && f.journaled;
        if (all_journaled)
            j.files_unsynced = true;
        write_batch(s.writing, failed, false, all_journaled);
        held.lock();
        s.writing.clear();
        // A newer state queued meanwhile comes after the failed one.
        for (auto& [path, f] : failed) {
            auto newer = s.queued.find(path);
            if (newer == s.queued.end()) {
                s.queued.emplace(path, std::move(f));
            } else {
                combine(f, std::move(newer->second));
                newer->second = std::move(f);
            }
        }
        ++s.finished;
        s.done.notify_all();
        // Stopping: what failed gets one more try from row_writer_stop.
        if (!failed.empty() && s.stopping)
            break;
        if (!failed.empty() && !s.hurry)
            s.wake.wait_for(held, std::chrono::milliseconds(retry_pause_ms), [&] { return s.stopping || s.hurry; });
    }
    s.running = false;
    s.done.notify_all();
}

// The direct write of a file while no writer runs: as save_file does.
void write_now(const std::string& path, const std::string& content, bool remove, bool append)
{
    if (append) {
        if (append_to(path, content) != 0)
            log_failure("Could not open %s for writing", path);
        return;
    }
    if (remove) {
        plat::remove_file(path.c_str());
        return;
    }
    const int r =
        with_directory(path, [&] { return plat::replace_file(path.c_str(), content.data(), content.size()); });
    if (r != 0)
        log_failure("Could not open %s for writing", path);
}

} // namespace

bool row_writer_start()
{
    writer_state& s = state();
    std::lock_guard<std::mutex> held(s.lock);
    if (s.running)
        return true;
    s.stopping = false;
    if (s.thread.start(writer_thread, nullptr) != 0)
        return false;
    s.thread.set_name("row_writer");
    // Background work: a thread that handles calls takes the core from it
    // as soon as it wakes, instead of waiting out the writer's time slice
    // (at 1,000 calls/s on two cores that wait let the calls' ports run
    // out). While the cores are busy its batches gather longer, which
    // costs nothing but memory.
    s.thread.set_priority(plat::thread_priority::idle, nullptr);
    s.running = true;
    return true;
}

bool row_writer_running()
{
    writer_state& s = state();
    std::lock_guard<std::mutex> held(s.lock);
    return s.running && !s.stopping;
}

namespace {

void put(const std::string& path, queued_file&& f)
{
    writer_state& s = state();
    journal_state& j = journal();
    std::unique_lock<std::mutex> journal_held(j.lock);
    if (j.open && j.paths.count(path) != 0) {
        // The journal holds an older state of this file: a restart must
        // not put it back over this one.
        std::string entries;
        encode_entry(entries, path, f);
        if (!append_record(j, journal_record(j.epoch, entries))) {
            checkpoint(j);
        } else {
            j.unsynced = true;
            f.journaled = true;
        }
    }
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (s.running && !s.stopping) {
            const bool first = s.queued.empty();
            auto [queued, added] = s.queued.try_emplace(path);
            if (added)
                queued->second = std::move(f);
            else
                combine(queued->second, std::move(f));
            if (first)
                s.wake.notify_one();
            return;
        }
    }
    write_now(path, f.content, f.remove, f.append);
}

} // namespace

void row_writer_put(const std::string& path, std::string content, bool remove)
{
    put(path, queued_file{std::move(content), remove, false});
}

void row_writer_append(const std::string& path, std::string content)
{
    if (content.empty())
        return;
    put(path, queued_file{std::move(content), false, true});
}

namespace {

void flush_writer()
{
    writer_state& s = state();
    std::unique_lock<std::mutex> held(s.lock);
    if (!s.running)
        return;
    // The files queued now go with the next batch taken; a batch under way
    // must end too.
    const long busy = s.taken - s.finished;
    const long target = s.taken + (s.queued.empty() ? 0 : 1);
    if (target == s.finished && busy == 0)
        return;
    s.hurry = true;
    s.wake.notify_one();
    s.done.wait(held, [&] { return s.finished >= target || !s.running; });
    s.hurry = false;
}

} // namespace

void row_writer_flush()
{
    journal_state& j = journal();
    std::lock_guard<std::mutex> held(j.lock);
    if (j.open)
        checkpoint(j);
    else
        flush_writer();
}

void row_writer_stop()
{
    writer_state& s = state();
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (!s.running)
            return;
        s.stopping = true;
        s.hurry = true;
        s.wake.notify_one();
    }
    s.thread.join();
    {
        std::lock_guard<std::mutex> held(s.lock);
        s.hurry = false;
        // What failed in the last batch is written once more, now.
        file_queue rest;
        rest.swap(s.queued);
        for (auto& [path, f] : rest)
            write_now(path, f.content, f.remove, f.append);
    }
    // Everything is on disk: the journal is emptied and closed.
    journal_state& j = journal();
    std::lock_guard<std::mutex> journal_held(j.lock);
    if (!j.open)
        return;
    const bool synced =
        !j.files_unsynced.exchange(false) || plat::sync_file_system(parent_of(j.path).c_str()) == 0;
    if (j.tail != journal_start && (!synced || write_journal_head(j.file, j.epoch + 1) != 0))
        log_failure("Could not open %s for writing", j.path);
    j.file.close();
    j.open = false;
    j.paths.clear();
}

namespace {

// Reads the journal open in f and puts on disk what its current epoch
// holds; epoch and size get the head's epoch (0 for no journal yet) and the
// file's size. False when a file could not be put on disk.
bool replay_journal(plat::file& f, uint64_t& epoch, uint64_t& size)
{
    plat::file_info info;
    std::string text;
    epoch = 0;
    size = 0;
    if (f.info(info) != 0)
        return false;
    size = info.size;
    if (info.size <= journal_size) {
        text.resize(size_t(info.size));
        size_t got = 0;
        if (f.read_at(0, text.data(), text.size(), got) != 0)
            return false;
        text.resize(got);
    }
    file_queue found;
    read_journal(text, epoch, found);
    if (found.empty())
        return true;
    // What the last run answered and had not yet put in the row files.
    file_queue failed;
    write_batch(found, failed);
    log_global_text(log_category_general, 1, "Row journal: %s files put on disk again",
                    shared_string(int(found.size())));
    return failed.empty();
}

} // namespace

bool row_journal_recover(const std::string& path)
{
    journal_state& j = journal();
    std::lock_guard<std::mutex> held(j.lock);
    if (j.open)
        return true;
    plat::file_info info;
    if (plat::path_info(path.c_str(), info) != 0)
        return true;
    plat::file f;
    if (f.open_update(path.c_str()) != 0) {
        log_failure("Could not open %s for writing", path);
        return false;
    }
    uint64_t epoch = 0, size = 0;
    if (!replay_journal(f, epoch, size))
        return false;
    if (epoch != 0 && write_journal_head(f, epoch + 1) != 0) {
        log_failure("Could not open %s for writing", path);
        return false;
    }
    return true;
}

bool row_journal_open(const std::string& path)
{
    journal_state& j = journal();
    std::lock_guard<std::mutex> held(j.lock);
    if (j.open)
        return true;
    plat::file f;
    if (with_directory(path, [&] { return f.open_update(path.c_str()); }) != 0) {
        log_failure("Could not open %s for writing", path);
        return false;
    }
    uint64_t epoch = 0, size = 0;
    if (!replay_journal(f, epoch, size))
        return false;
    if (size != journal_size || epoch == 0) {
        // Written full once, so that a record overwrites blocks already
        // written.
        const std::string zeros(size_t(1) << 20, '\0');
        int r = f.truncate(0);
        for (uint64_t at = 0; r == 0 && at < journal_size; at += zeros.size())
            r = f.write_at(at, zeros.data(), zeros.size());
        if (r == 0)
            r = f.sync();
        if (r == 0)
            r = plat::sync_directory(parent_of(path).c_str());
        if (r != 0) {
            log_failure("Could not open %s for writing", path);
            return false;
        }
    }
    if (write_journal_head(f, epoch + 1) != 0) {
        log_failure("Could not open %s for writing", path);
        return false;
    }
    j.file = std::move(f);
    j.path = path;
    j.epoch = epoch + 1;
    j.tail = journal_start;
    j.paths.clear();
    j.open = true;
    return true;
}

bool row_journal_in_use()
{
    journal_state& j = journal();
    std::lock_guard<std::mutex> held(j.lock);
    return j.open;
}

long row_journal_records()
{
    journal_state& j = journal();
    std::lock_guard<std::mutex> held(j.lock);
    return j.records;
}

void row_writer_settle(const std::string& path)
{
    journal_state& j = journal();
    std::lock_guard<std::mutex> held(j.lock);
    if (j.open && j.paths.count(path) != 0)
        checkpoint(j);
}

bool row_writer_pending(const std::string& path, std::string& content)
{
    writer_state& s = state();
    std::lock_guard<std::mutex> held(s.lock);
    for (const file_queue* q : {&s.queued, &s.writing}) {
        auto found = q->find(path);
        if (found == q->end())
            continue;
        if (found->second.append)
            return false;
        content = found->second.remove ? std::string() : found->second.content;
        return true;
    }
    return false;
}

int row_writer_queued()
{
    writer_state& s = state();
    std::lock_guard<std::mutex> held(s.lock);
    return int(s.queued.size());
}

long row_writer_batches()
{
    writer_state& s = state();
    std::lock_guard<std::mutex> held(s.lock);
    return s.finished;
}

namespace {

// The calling thread's open row_batch: its depth and what it gathered.
struct open_batch {
    int depth = 0;
    file_queue files;
};

thread_local open_batch this_thread_batch;

bool batches_from_environment()
{
    const char* said = std::getenv("TELMOND_ROW_BATCH");
    return !(said && std::strcmp(said, "off") == 0);
}

std::atomic<bool> batches_enabled{batches_from_environment()};
std::atomic<long> batch_flushes{0};

// One record in the journal, synced, and the files queued for the writer;
// false when the journal is not open or the batch does not go through it
// (too large, or the journal could not take it).
bool commit_to_journal(file_queue& files)
{
    journal_state& j = journal();
    std::lock_guard<std::mutex> journal_held(j.lock);
    writer_state& s = state();
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (!j.open || !s.running || s.stopping)
            return false;
    }
    std::string entries;
    for (const auto& [path, f] : files)
        encode_entry(entries, path, f);
    if (entries.size() > journal_record_at_most)
        return false;
    const std::string record = journal_record(j.epoch, entries);
    if (j.tail + record.size() > journal_size)
        checkpoint(j);
    // Listed before the write: a record that reached the disk only in part
    // still counts for the direct writes of these files.
    for (const auto& [path, f] : files)
        j.paths.insert(path);
    if (!append_record(j, record))
        return false;
    if (j.file.sync_data() != 0) {
        log_failure("Could not open %s for writing", j.path);
        return false;
    }
    j.unsynced = false;
    std::lock_guard<std::mutex> held(s.lock);
    if (s.queued.empty())
        s.wake.notify_one();
    for (auto& [path, f] : files) {
        f.journaled = true;
        auto [queued, added] = s.queued.try_emplace(path);
        if (added)
            queued->second = std::move(f);
        else
            combine(queued->second, std::move(f));
    }
    return true;
}

// Puts what the outermost scope gathered on disk; a file that fails goes to
// the writer, which tries it again (or, while it does not run, is written
// once more at once).
void commit(file_queue& files)
{
    if (files.empty())
        return;
    if (commit_to_journal(files)) {
        files.clear();
        batch_flushes.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    {
        // Written past the journal (too large for it): the journal holding
        // an older state of one of these files is emptied first, which puts
        // that state on disk before this one.
        journal_state& j = journal();
        std::lock_guard<std::mutex> journal_held(j.lock);
        for (const auto& [path, f] : files)
            if (j.open && j.paths.count(path) != 0) {
                checkpoint(j);
                break;
            }
    }
    {
        // A batch the writer is putting on disk may hold an older state of
        // one of these files: it lands first.
        writer_state& s = state();
        std::unique_lock<std::mutex> held(s.lock);
        auto overlaps = [&] {
            for (const auto& [path, f] : files)
                if (s.writing.count(path) != 0)
                    return true;
            return false;
        };
        s.done.wait(held, [&] { return !overlaps(); });
    }
    file_queue failed;
    write_batch(files, failed, true);
    files.clear();
    batch_flushes.fetch_add(1, std::memory_order_relaxed);
    for (auto& [path, f] : failed)
        put(path, std::move(f));
}

} // namespace

row_batch::row_batch()
{
    ++this_thread_batch.depth;
}

row_batch::~row_batch()
{
    open_batch& b = this_thread_batch;
    if (--b.depth == 0)
        commit(b.files);
}

bool row_batch_put(const std::string& path, std::string content, bool remove)
{
    open_batch& b = this_thread_batch;
    if (b.depth == 0 || !batches_enabled.load(std::memory_order_relaxed))
        return false;
    {
        // An older state queued for the writer (a write_behind table's
        // file) gives way to the batch's, unless the journal holds it:
        // emptying the journal then waits for it to be written.
        journal_state& j = journal();
        std::lock_guard<std::mutex> journal_held(j.lock);
        writer_state& s = state();
        std::lock_guard<std::mutex> held(s.lock);
        if (!j.open || j.paths.count(path) == 0)
            s.queued.erase(path);
    }
    b.files[path] = queued_file{std::move(content), remove, false};
    return true;
}

bool row_batch_pending(const std::string& path, std::string& content)
{
    open_batch& b = this_thread_batch;
    auto found = b.files.find(path);
    if (found == b.files.end())
        return false;
    content = found->second.remove ? std::string() : found->second.content;
    return true;
}

void row_batch_enable(bool on)
{
    batches_enabled.store(on, std::memory_order_relaxed);
}

long row_batch_flushes()
{
    return batch_flushes.load(std::memory_order_relaxed);
}

} // namespace pbx

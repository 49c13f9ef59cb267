#pragma once
// row_writer: the write-behind of row files. A table marked write_behind
// hands the text of a changed row (or the row's deletion) to the writer
// instead of writing the file while the control thread waits; the writer
// keeps only the latest state of each file and a background thread puts the
// queued files on disk in batches, each gathered for a tenth of a second:
//   1. every written file goes to "<path>.tmp" first, as a direct write does;
//   2. one sync of the file system makes the new contents durable;
//   3. the temporary files are renamed over their targets, deleted rows'
//      files removed;
//   4. one fsync of each directory touched makes the renames durable.
// A file whose write fails is logged and queued again (unless a newer state
// of it came in meanwhile) for the next batch, a second later.
//
// A deletion queued after a write of the same file replaces it: a row
// deleted before its file was written never comes back. Bytes queued to be
// appended to a file join what is queued for it in order: after a queued
// write they extend its content, after a queued removal they are the new
// file's whole content, after other appends they follow them. The writer
// adds them to the file before the batch's sync; a failed append is cut
// back and tried again with the next batch, ahead of what came meanwhile.
//
// Until the writer is started (tools, tests, the start-up before the
// database is loaded) and after it is stopped, tables write at once.
// Everything queued is on disk after row_writer_flush, which the orderly
// stop, the configuration backup and restore and every table load call;
// it empties the row journal too (below).
#include <string>

namespace pbx {

// Starts the background thread; false when it could not be started (the
// tables then keep writing at once). A second start does nothing.
bool row_writer_start();
// Whether puts are queued (started and not stopped).
bool row_writer_running();
// Queues the file at path with content, or its removal, replacing what is
// queued for the same path. Writes at once while the writer is not running.
void row_writer_put(const std::string& path, std::string content, bool remove);
// Queues content to be added at the end of the file at path (made when
// missing), after whatever is queued for it. Appends at once while the
// writer is not running.
void row_writer_append(const std::string& path, std::string content);
// Returns once every file queued before the call has been written (or its
// write has failed and been logged).
void row_writer_flush();
// Flushes and ends the background thread; later puts write at once. The
// row journal is emptied and closed.
void row_writer_stop();

// The row journal: with it open and the writer running, a row_batch ends
// with one record appended to the journal file and synced (fdatasync of
// blocks written when the journal was made), and its files go to the
// writer; the journal is emptied once they are on disk (at a flush, or
// when it is full). Opening it puts on disk what it holds from the last
// run (answered, not yet in the row files), so it is opened before the
// tables are read. False when it cannot be used: the batches then sync
// their own files; a journal whose files could not be put on disk is left
// as it is for the next start.
bool row_journal_open(const std::string& path);
// Puts on disk what the journal at path holds, if there is one, and
// empties it, without keeping it open (a reader of the data directory that
// is not the exchange); nothing when the journal is open already. False
// when a file could not be put on disk.
bool row_journal_recover(const std::string& path);
// The journal's file in the data directory.
inline const char* const row_journal_file = "row_journal.bin";
// Whether the journal is open.
bool row_journal_in_use();
// Records appended since the start: status and tests.
long row_journal_records();
// Called before a file of a row is written at once (not through the
// writer nor a row_batch): when the journal holds a state of it, the
// journal is emptied first, so that a restart does not put that older
// state back over the new one.
void row_writer_settle(const std::string& path);
// Whether a state of the file at path is queued or being written; content
// gets it (empty for a removal). Readers of files that go through the
// writer look here before the disk. A file with bytes queued to append is
// not reported (false): its readers flush the writer first.
bool row_writer_pending(const std::string& path, std::string& content);
// Files queued and not yet taken by the writer.
int row_writer_queued();
// Batches written so far (each with its one file-system sync).
long row_writer_batches();

// row_batch: one durable flush for a request that changes many rows. While
// a row_batch lives on a thread, the row files and "index.txt" files that
// thread's tables write (at once or through the write-behind) are gathered
// instead, the latest state of each file only, and put on disk together
// when the outermost row_batch ends: every file to "<path>.tmp", then one
// sync (of its own files, up to a few dozen, else of the file system), the
// renames and removals, one fsync of each directory touched.
// A request that creates an account thus answers after one flush instead of
// one per file write, every row at least as durable when it answers as
// before. A crash before the end loses the batch's changes not yet renamed,
// never a file's text halfway. With the row journal open (below) the flush
// is one record in the journal instead and the files are written behind:
// a crash before the record is whole loses the batch, after it the next
// start puts the batch's files on disk. A state of the same file queued for the
// writer gives way to the batch's; one the writer is putting on disk lands
// first. A file whose write fails at the end is logged and handed to the
// writer (written at once, again, while it does not run).
//
// Scopes nest: an inner one only extends the outer one.
class row_batch {
public:
    row_batch();
    ~row_batch();
    row_batch(const row_batch&) = delete;
    row_batch& operator=(const row_batch&) = delete;
};
// Gathers the file at path with content, or its removal, into the calling
// thread's open row_batch; false when the thread has none open (the caller
// writes at once).
bool row_batch_put(const std::string& path, std::string content, bool remove);
// Whether a state of the file at path waits in the calling thread's open
// row_batch; content gets it (empty for a removal).
bool row_batch_pending(const std::string& path, std::string& content);
// Whether row_batch gathers at all. Only the benchmarks switch it off, to
// measure the file-by-file writes of a request against the gathered ones
// in one run; telmond leaves it on unless started with
// TELMOND_ROW_BATCH=off in its environment, which the benchmark does.
void row_batch_enable(bool on);
// Flushes the files that row_batch put on disk since the start (each its
// own sync or one sync for the batch): status and tests.
long row_batch_flushes();

} // namespace pbx

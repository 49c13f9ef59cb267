/*
 * Queues open, close, write, rename and delete requests for the media file worker, then compares
 * the cache, the disk, the log and the written-file reports with what should have come of them. In
 * the single-threaded tests work_off alternates fd_audio_prepare and media_file_work until no
 * operation is left, so its return value counts the worker's file operations exactly. The last two
 * tests start a real worker thread and call only fd_audio_prepare themselves. Cache, queue and
 * clock are globals that the fixture sets up afresh for each test, and time passes only through
 * advance.
 */
#include "media/media_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "media_files_support.h"
#include "plat/thread.h"
#include "support/log_capture.h"

namespace media_files_test_cpp {

using namespace pbx;
using namespace media_files_test;

namespace {

// Adds shorthands for requests that the tests put on the queue by hand. They only queue: the
// effect shows after work_off, or once a worker thread has emptied the queue.
class media_files : public fixture {
protected:
    void open(const std::string& n, bool finish = false)
    {
        media_request r;
        r.type = media_request_open;
        r.file_name = name(n);
        r.finish = finish;
        append_request(r);
    }
    void close(const std::string& n)
    {
        media_request r;
        r.type = media_request_close;
        r.file_name = name(n);
        append_request(r);
    }
    // The target is a complete path and travels in the request's data field. It is not passed
    // through name(), so a test can also hand over a path of any length.
    void rename(const std::string& from, const shared_string& to)
    {
        media_request r;
        r.type = media_request_rename;
        r.file_name = name(from);
        r.data = to;
        append_request(r);
    }
    // Points into wav_cache itself, or is null when there is no entry. A sweep or a flush can
    // erase the entry, so look it up again after each work_off instead of keeping the pointer.
    const wav_cache_entry* cached(const std::string& n) const
    {
        auto it = wav_cache.find(name(n));
        return it == wav_cache.end() ? nullptr : &it->second;
    }
    std::string listing() const
    {
        shared_string out;
        get_cache_filenames(out);
        return text_of(out);
    }
};

TEST_F(media_files, two_players_share_one_read_until_the_lifetime_after_the_last_close)
{
    test_support::log_capture log(log_category_media, 9);
    write_whole(path("p.wav"), std::string(1000, 'x'));
    EXPECT_EQ(listing(), "[]");
    open("p.wav");
    open("p.wav");
    // 1000 bytes fit in one chunk, so a count of 2 here would mean the second open had read the
    // file again.
    EXPECT_EQ(work_off(), 1);  // one read for both
    ASSERT_NE(cached("p.wav"), nullptr);
    EXPECT_EQ(cached("p.wav")->usage, 2);
    EXPECT_EQ(listing(), "[{\"name\":\"" + path("p.wav") + "\",\"usage\":2,\"duration\":60,\"size\":1000}]");

    close("p.wav");
    close("p.wav");
    work_off();
    EXPECT_EQ(cached("p.wav")->usage, 0);
    // The entry lives 60 seconds after its last use. At 59 it is still there with a duration of 1
    // left; the further 2 seconds make 61, and the next sweep drops it.
    advance(59);
    // Moving the clock alone removes nothing; the sweep needs a request to run. This name was
    // never opened, so its close leaves the usage of p.wav alone and merely logs that it was not
    // found.
    close("other.wav");  // any close sweeps
    work_off();
    ASSERT_NE(cached("p.wav"), nullptr);
    EXPECT_EQ(listing(), "[{\"name\":\"" + path("p.wav") + "\",\"usage\":0,\"duration\":1,\"size\":1000}]");
    advance(2);
    close("other.wav");
    work_off();
    EXPECT_EQ(cached("p.wav"), nullptr);
    EXPECT_TRUE(log.has("8 Media: Dropping " + path("p.wav") + " from cache")) << log.all();
    EXPECT_TRUE(log.has("5 Media: File " + path("other.wav") + " not found in the cache for closing"));
    EXPECT_EQ(listing(), "[]");
}

TEST_F(media_files, lifetime_after_use_is_an_hour_when_opened_with_finish)
{
    // Each limit is tested one second to either side: 59 and 61 around a minute, 3599 and 3601
    // around an hour. The pair {false, 61} and {true, 61} shows that the finish flag alone makes
    // the difference.
    struct case_ {
        bool finish;
        int32_t seconds_after;
        bool kept;
    } cases[] = {{false, 59, true}, {false, 61, false}, {true, 61, true}, {true, 3599, true}, {true, 3601, false}};
    for (const case_& c : cases) {
        // Empties the cache between cases. The clock is not set back, which does no harm because
        // only the time since this case's close counts.
        media_files_reset();
        write_whole(path("m.wav"), "RIFF");
        open("m.wav", c.finish);
        close("m.wav");
        work_off();
        advance(c.seconds_after);
        close("nothing.wav");
        work_off();
        EXPECT_EQ(cached("m.wav") != nullptr, c.kept) << c.finish << " " << c.seconds_after;
    }
}

TEST_F(media_files, files_are_read_in_chunks_of_128_kib)
{
    // A read that fills its chunk does not reveal the end of the file, so another must follow:
    // size / 131072 + 1 reads. 131071 bytes take 1, 131072 take 2 (the second finds nothing), and
    // 3 * 131072 take 4. An empty file still takes one.
    struct case_ {
        int size;
        int reads;
    } cases[] = {{0, 1}, {5, 1}, {131071, 1}, {131072, 2}, {131073, 2}, {3 * 131072, 4}};
    for (const case_& c : cases) {
        media_files_reset();
        // i * 7 alone repeats every 256 bytes, which divides the chunk size, so all chunks would
        // look alike. The i / 251 term makes them differ, and a chunk lost, doubled or put in the
        // wrong place shows in the comparison.
        std::string content(size_t(c.size), '\0');
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 + i / 251);
        write_whole(path("c.wav"), content);
        open("c.wav");
        EXPECT_EQ(work_off(), c.reads) << c.size;
        ASSERT_NE(cached("c.wav"), nullptr);
        EXPECT_EQ(text_of(cached("c.wav")->content), content) << c.size;
    }
    // A file that cannot be read becomes an empty entry.
    open("missing.wav");
    work_off();
    ASSERT_NE(cached("missing.wav"), nullptr);
    EXPECT_TRUE(cached("missing.wav")->content.empty());
}

// A prompt that is not there is said once, by name, when it is first read;
// while its empty entry stays in the cache it plays as nothing without
// another line, and an empty file is no missing one.
TEST_F(media_files, a_missing_file_is_logged_once_by_name)
{
    test_support::log_capture log(log_category_media, 2);
    write_whole(path("empty.wav"), "");
    // The clock stands still, so the entries closed in the first round are still cached in the
    // second, and its opens find them.
    for (int round = 0; round < 2; ++round) {
        open("gone.wav");
        open("empty.wav");
        work_off();
        close("gone.wav");
        close("empty.wav");
        work_off();
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"2 Media: Cannot play " + path("gone.wav") + " (no such file), skipped"})
        << log.all();
}

TEST_F(media_files, writing_deleting_renaming_or_flushing_a_name_drops_its_cached_copy)
{
    write_whole(path("w.wav"), "old");
    // The order matters: the write comes first and turns "old" into "new", and none of the later
    // kinds may remove or change the file. The open after the loop relies on that.
    for (int kind : {media_request_write, media_request_delete, media_request_forget, media_request_rename}) {
        open("w.wav");
        work_off();
        ASSERT_NE(cached("w.wav"), nullptr);
        if (kind == media_request_write)
            append_something("", name("w.wav"), "new", 0, true, true, 3);
        else if (kind == media_request_delete)
            delete_something(name("w.wav"), true);  // the file stays
        else if (kind == media_request_forget)
            audio_flush(name("w.wav"));
        else
            rename("w.wav", name("w.wav"));  // onto itself: refused, but forgotten
        work_off();
        EXPECT_EQ(cached("w.wav"), nullptr) << kind;
    }
    open("w.wav");
    work_off();
    EXPECT_EQ(text_of(cached("w.wav")->content), "new");  // the next open reads the new file

    delete_something(name("w.wav"), false);
    work_off();
    EXPECT_EQ(read_whole(path("w.wav")), "<missing>");
}

TEST_F(media_files, written_files_get_their_finished_header_and_are_reported)
{
    // The RIFF size is the file size less 8. Format 1: 44 + 1001 + 1 pad byte - 8 = 1038, while
    // the data size stays at the unpadded 1001. Format 49 has a 60-byte header: 60 + 650 - 8 =
    // 702, and its 650 bytes are 10 blocks of 65 bytes with 320 samples each, so 3200. The closing
    // chunk of the format 7 case is empty and still has to finish the file.
    struct case_ {
        int format;
        std::vector<int> chunks;  // data bytes per chunk, the first creates, the last finishes
        uint32_t riff_size;
        size_t data_size_at;
        uint32_t samples;  // GSM sample count; 0: none
        bool padded;
    } cases[] = {
        {1, {1001}, 1038, 40, 0, true},
        {7, {8000, 8000, 0}, 16036, 40, 0, false},
        {49, {650}, 702, 56, 3200, false},
        {49, {325, 325}, 702, 56, 3200, false},
    };
    for (const case_& c : cases) {
        // written() first takes pending messages off the queue and then returns the list, so this
        // clears reports not yet collected too.
        written().clear();
        const shared_string file = name("sub/dir/rec.wav");  // missing directories are made
        int total = 0;
        for (int n : c.chunks)
            total += n;
        std::string all;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const std::string data(size_t(c.chunks[i]), char('a' + i));
            all += data;
            append_something("port 7", file, shared_string(data.data(), int(data.size())), c.format, i == 0,
                             i + 1 == c.chunks.size(), total);
        }
        EXPECT_EQ(work_off(), int(c.chunks.size()));
        const std::string got = read_whole(path("sub/dir/rec.wav"));
        const size_t header = c.format == 49 ? 60 : 44;
        // Every case writes to the same path, so this also proves that the creating chunk empties
        // the old file: the third case must leave 710 bytes where the second left 16044.
        ASSERT_EQ(got.size(), header + all.size() + (c.padded ? 1 : 0)) << c.format;
        EXPECT_EQ(got.substr(0, header), text_of(wav_header(c.format, total, c.padded)));
        EXPECT_EQ(le_at(got, 4), c.riff_size);
        EXPECT_EQ(le_at(got, c.data_size_at), uint32_t(total));
        if (c.samples) {
            EXPECT_EQ(le_at(got, 48), c.samples);
        }
        EXPECT_EQ(got.substr(header, all.size()), all);
        if (c.padded) {
            EXPECT_EQ(got.back(), '\0');
        }
        // One report per file, however many chunks it came in.
        EXPECT_EQ(written(), std::vector<std::string>{"port 7 " + path("sub/dir/rec.wav")});
    }
    // Format 0 (fax documents, captures) is written as it comes.
    append_something("", name("doc.pdf"), "%PDF", 0, true, false, 0);
    append_something("", name("doc.pdf"), "-1.4", 0, false, true, 0);
    work_off();
    EXPECT_EQ(read_whole(path("doc.pdf")), "%PDF-1.4");
}

TEST_F(media_files, requests_with_overlong_paths_or_data_are_dropped)
{
    test_support::log_capture log(log_category_media, 9);
    // With the slash this is 4095 characters, the shortest path refused here; just_fits has 4094.
    // too_much is one byte over a chunk of 131072.
    const shared_string long_name(('/' + std::string(4094, 'a')).c_str());
    const shared_string just_fits(('/' + std::string(4093, 'a')).c_str());
    const std::string too_much(131073, 'x');

    append_something("", long_name, "x", 7, true, true, 1);
    append_something("n", name("big.wav"), shared_string(too_much.data(), int(too_much.size())), 7, true, true,
                     int(too_much.size()));
    EXPECT_EQ(work_off(), 0);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "4 Media: Append request for file " + text_of(long_name) + " failed because it cannot send 1 bytes",
                  "4 Media: Append request for file " + path("big.wav") + " failed because it cannot send 131073 bytes",
              }));
    EXPECT_EQ(read_whole(path("big.wav")), "<missing>");
    EXPECT_TRUE(written().empty());

    // A rename whose new path has 131071 characters, a delete of 5000.
    write_whole(path("keep.wav"), "k");
    rename("keep.wav", shared_string(std::string(131071, 'b').c_str()));
    delete_something(shared_string(('/' + std::string(4999, 'c')).c_str()), false);
    media_request open_long;
    open_long.file_name = long_name;
    append_request(open_long);
    EXPECT_EQ(work_off(), 0);
    // The refused requests must also be gone from the queue; one left at its head would hold up
    // everything behind it.
    EXPECT_TRUE(media_requests.empty());
    EXPECT_EQ(read_whole(path("keep.wav")), "k");

    // One character less reaches the worker (and fails there quietly).
    delete_something(just_fits, false);
    EXPECT_EQ(work_off(), 1);
}

TEST_F(media_files, a_failed_write_is_logged_and_its_file_is_never_reported)
{
    test_support::log_capture log(log_category_media, 9);
    // A plain file stands where the path needs a directory, so rec.wav can neither be created nor
    // opened below it.
    write_whole(path("plain"), "a file, not a directory");
    const shared_string bad = name("plain/rec.wav");
    append_something("n", bad, "aaaa", 7, true, false, 8);
    append_something("n", bad, "bbbb", 7, false, true, 8);
    work_off();
    EXPECT_TRUE(log.has("1 Media: Could not write " + path("plain/rec.wav"))) << log.all();
    EXPECT_TRUE(written().empty());

    // Only one chunk failed: still not reported. A later good file is.
    append_something("n", name("r.wav"), "aaaa", 7, true, false, 8);
    append_something("n", bad, "cccc", 7, false, false, 8);
    append_something("n", bad, "dddd", 7, false, true, 8);
    append_something("n", name("r.wav"), "bbbb", 7, false, true, 8);
    work_off();
    EXPECT_EQ(written(), std::vector<std::string>{"n " + path("r.wav")});
    EXPECT_EQ(read_whole(path("r.wav")).substr(44), "aaaabbbb");
}

TEST_F(media_files, a_rename_never_replaces_an_existing_file)
{
    test_support::log_capture log(log_category_media, 9);
    write_whole(path("a.wav"), "new");
    write_whole(path("b.wav"), "older recording");
    rename("a.wav", name("b.wav"));
    // The refused rename still counts as an operation, since the worker has to try it to find out.
    EXPECT_EQ(work_off(), 1);
    EXPECT_EQ(read_whole(path("b.wav")), "older recording");
    EXPECT_EQ(read_whole(path("a.wav")), "new");
    EXPECT_TRUE(log.has("1 Media: Could not rename " + path("a.wav") + " to " + path("b.wav"))) << log.all();

    rename("a.wav", name("c.wav"));
    work_off();
    EXPECT_EQ(read_whole(path("c.wav")), "new");
    EXPECT_EQ(read_whole(path("a.wav")), "<missing>");
}

TEST_F(media_files, the_worker_thread_does_the_io_while_the_queue_waits)
{
    write_whole(path("t.wav"), std::string(200000, 't'));
    plat::thread worker;
    std::atomic<bool> stop{false};
    ASSERT_EQ(worker.start(media_file_thread, &stop), 0);
    open("t.wav");
    append_something("", name("out.wav"), "abc", 1, true, true, 3);
    // The real clock is used for the deadline because the fixture's media clock stands still. The
    // limit turns a stuck worker into a failed test instead of an endless loop.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!media_requests.empty() && std::chrono::steady_clock::now() < give_up) {
        fd_audio_prepare();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The flag is set before the release, so that a worker woken by the semaphore already sees it.
    // The join comes before the ASSERT lines, which return from the test on failure, while stop
    // lives on this stack and the worker holds its address.
    stop = true;
    media_semaphore.release(1);
    worker.join();
    ASSERT_TRUE(media_requests.empty());
    EXPECT_EQ(cached("t.wav")->content.length(), 200000);
    EXPECT_EQ(written(), std::vector<std::string>{" " + path("out.wav")});
    // 44 bytes of header, 3 of data and 1 of padding to an even length.
    EXPECT_EQ(read_whole(path("out.wav")).size(), 44u + 4u);
}

// The RTP side (this thread) hands the worker thread one operation after
// another through the mailbox while it goes on queueing: reads of files of
// several chunks, a recording written in forty chunks, a rename and a
// deletion. Every byte arrives where it belongs (make test-tsan runs this
// under ThreadSanitizer).
TEST_F(media_files, threads_rtp_side_and_worker_hand_every_operation_through_the_mailbox)
{
    std::string prompts[3];
    for (int p = 0; p < 3; ++p) {
        // One, two and three full chunks plus 17 bytes, so the prompts take 2, 3 and 4 reads. As
        // above, the i / 509 term tells the chunks of a file apart, and p tells the files apart.
        prompts[p].resize(size_t(media_chunk_bytes) * size_t(p + 1) + 17);
        for (size_t i = 0; i < prompts[p].size(); ++i)
            prompts[p][i] = char(i * 13 + i / 509 + p);
        write_whole(path("p" + std::to_string(p) + ".wav"), prompts[p]);
    }
    write_whole(path("old.wav"), "old");
    plat::thread worker;
    std::atomic<bool> stop{false};
    ASSERT_EQ(worker.start(media_file_thread, &stop), 0);

    std::string recorded;
    constexpr int chunks = 40;
    for (int i = 0; i < chunks; ++i) {
        const std::string data(size_t(1000 + i), char('A' + i % 26));
        recorded += data;
        // The chunks grow from 1000 to 1039 bytes, so the announced total is 40 * 1000 + 40 * 39 /
        // 2 = 40780. It is even, hence no pad byte in the comparison with wav_of below.
        append_something("port 3", name("rec.wav"), shared_string(data.data(), int(data.size())), 1, i == 0,
                         i + 1 == chunks, int32_t(chunks * 1000 + chunks * (chunks - 1) / 2));
        // Opens at i = 0, 10, 20 and 30 pick p0, p1, p2 and p0 again, which is why p0.wav ends
        // with a usage of 2.
        if (i % 10 == 0)
            open("p" + std::to_string(i / 10 % 3) + ".wav");
        fd_audio_prepare();
    }
    // Queued behind the finishing chunk, so the recording is complete and reported under its old
    // name before it moves. The report checked at the end names rec.wav, though the file is by
    // then kept.wav.
    rename("rec.wav", name("kept.wav"));
    delete_something(name("old.wav"), false);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!media_requests.empty() && std::chrono::steady_clock::now() < give_up) {
        fd_audio_prepare();
        std::this_thread::yield();
    }
    stop = true;
    media_semaphore.release(1);
    worker.join();

    ASSERT_TRUE(media_requests.empty());
    for (int p = 0; p < 3; ++p) {
        const wav_cache_entry* entry = cached("p" + std::to_string(p) + ".wav");
        ASSERT_NE(entry, nullptr) << p;
        EXPECT_EQ(text_of(entry->content), prompts[p]) << p;
    }
    EXPECT_EQ(cached("p0.wav")->usage, 2);
    EXPECT_EQ(read_whole(path("kept.wav")), wav_of(1, recorded));
    EXPECT_EQ(read_whole(path("rec.wav")), "<missing>");
    EXPECT_EQ(read_whole(path("old.wav")), "<missing>");
    EXPECT_EQ(written(), std::vector<std::string>{"port 3 " + path("rec.wav")});
}

} // namespace

} // namespace media_files_test_cpp

// The audio byte ranges, the data-root gate of audio file names and the
// six wave resources (attendant, agent group, IVR node, paging group,
// system and domain sources).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "rest/file_paths.h"
#include "rest/records/audio_range.h"
#include "rest/wire.h"
#include "web/http_response.h"
#include "web/neighbours.h"
#include "records_fixture.h"

namespace wave_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// Checks how stored audio is served and replaced: send_audio_range answers part of a file,
// usable_audio_path decides which names may be used, and the REST wave resources upload, serve and
// remove files while keeping the name in a table column. The tests write files and rows through
// the fixture, send a request and then compare status, file bytes, column and the names flushed()
// hands over. Each call of flushed() gives the names gathered since the previous call, so several
// tests call it once just to start from an empty list.
class audio_range : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        // The header takes 44 bytes, so the file is exactly 300000 bytes long, the total that the
        // expected Content-Range values carry.
        big_ = wav_of(1, 300000 - 44);
        write_data_file("recordings/big.wav", big_);
        write_data_file("recordings/mulaw.wav", wav_of(7, 5000));
    }
    http_request& ranged(const std::string& value)
    {
        // Opens a new exchange for each call, so you.count() and you.only() speak of this request
        // alone. The path in the request line plays no part, as the file is handed to
        // send_audio_range separately.
        http_request& c = you.open();
        c.headers = text("GET /x HTTP/1.1\r\nRange: " + value + "\r\n");
        return c;
    }
    std::string big_;
};

TEST_F(audio_range, serves_the_asked_bytes_or_leaves_the_answer_to_the_caller)
{
    // One row holds a file, the Range value and the expected answer; from and count give the slice
    // of the file that the body must come from.
    struct range_case {
        const char* file;
        std::string range;
        int status; // 0: nothing sent
        std::string content_range;
        size_t from, count;
    };
    // Read back from disk so that the expected total in Content-Range does not depend on the
    // header length of this format.
    const std::string mulaw = read_data_file("recordings/mulaw.wav");
    const size_t mulaw_size = mulaw.size();
    // Ends are inclusive: 100-199 is 100 bytes. An open range stops after 122880 bytes, so 0- ends
    // at 122879, while 299990- is cut at the last byte, 299999, and gives 10. Of a list, the first
    // range alone is answered: 0-1000 is 1001 bytes. A start at or past the end, such as 300000,
    // gives 416, yet 4294967295, the largest 32-bit value, is left to the caller, as are reversed
    // ranges, other units and names the gate refuses.
    const std::vector<range_case> cases = {
        {"recordings/big.wav", "bytes=0-", 206, "bytes 0-122879/300000", 0, 122880},
        {"recordings/big.wav", "bytes=100-199", 206, "bytes 100-199/300000", 100, 100},
        {"recordings/big.wav", "bytes=-500", 206, "bytes 0-500/300000", 0, 501},
        {"recordings/big.wav", "bytes=0-1000,2000-3000", 206, "bytes 0-1000/300000", 0, 1001},
        {"recordings/big.wav", "bytes=299990-", 206, "bytes 299990-299999/300000", 299990, 10},
        {"recordings/big.wav", "bytes=500", 0, "", 0, 0},
        {"recordings/big.wav", "items=0-10", 0, "", 0, 0},
        {"recordings/big.wav", "Bytes=0-10", 0, "", 0, 0},
        {"recordings/big.wav", "bytes=0-1", 0, "", 0, 0},
        {"recordings/big.wav", "bytes=200-100", 0, "", 0, 0},
        {"recordings/big.wav", "bytes=4294967295-", 0, "", 0, 0},
        {"recordings/big.wav", "bytes=300000-", 416, "bytes */300000", 0, 0},
        {"recordings/big.wav", "bytes=999999999-", 416, "bytes */300000", 0, 0},
        {"recordings/mulaw.wav", "bytes=0-", 0, "", 0, 0},
        {"recordings/mulaw.wav", "bytes=10-19", 206, "bytes 10-19/" + std::to_string(mulaw_size), 10, 10},
        {"recordings/none.wav", "bytes=10-19", 0, "", 0, 0},
        {"/etc/hostname", "bytes=10-19", 0, "", 0, 0},
        {"recordings/../recordings/big.wav", "bytes=10-19", 0, "", 0, 0},
    };
    for (const range_case& k : cases) {
        SCOPED_TRACE(std::string(k.file) + " " + k.range.substr(0, 40));
        http_request& c = ranged(k.range);
        const bool answered = send_audio_range(c, k.file);
        // The return value tells the caller whether an answer has gone out; on false nothing may
        // have been sent, or the caller's own answer would be a second one.
        EXPECT_EQ(answered, k.status != 0);
        if (k.status == 0) {
            EXPECT_EQ(you.count(), 0);
            continue;
        }
        const answer a = you.only();
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(a.header("Content-Range"), k.content_range);
        // The rows expecting an answer name one of two files, so whatever is not big.wav is
        // compared with the mu-law file.
        const std::string& whole = std::string(k.file) == "recordings/big.wav" ? big_ : mulaw;
        // A large answer may still wait in the connection's output: what
        // arrived is the start of the range.
        EXPECT_EQ(a.body, whole.substr(k.from, a.body.size()));
        // A body shorter than the range passes if at least 4096 bytes came; Content-Length still
        // has to name the full count. A 416 row has count 0 and so expects a Content-Length of 0.
        EXPECT_TRUE(a.body.size() == k.count || a.body.size() >= 4096) << a.body.size();
        EXPECT_EQ(a.header("Content-Length"), std::to_string(k.count));
    }
    // Absurd values: at most one answer, never a crash.
    for (const std::string& value : {"bytes=" + std::string(10000, '7') + "-", "bytes=" + std::string(10000, '-'),
                                     "bytes=-" + std::string(10000, '9'), std::string("bytes=--5"),
                                     std::string("bytes=+-5-")}) {
        http_request& c = ranged(value);
        const bool answered = send_audio_range(c, text("recordings/big.wav"));
        // Either outcome is accepted here, provided the return value and the number of answers
        // sent agree.
        EXPECT_EQ(you.count(), answered ? 1 : 0);
    }
}

TEST_F(audio_range, header_lines_come_in_their_fixed_order)
{
    http_request& c = ranged("bytes=100-199");
    // Origin and cookie are set to see where the lines they may add are placed: Set-Cookie has to
    // be sixth, and lines between it and the closing Content-Length are not pinned.
    c.origin = "https://allowed.example";
    c.set_cookies.push_back("session=abc");
    ASSERT_TRUE(send_audio_range(c, text("recordings/big.wav")));
    const answer a = you.only();
    EXPECT_EQ(a.status_line, "HTTP/1.1 206 Partial Content");
    std::vector<std::string> names;
    // Collects the header names in the order sent. The walk relies on each line ending in CRLF,
    // the last one included, because the next name is looked for at end + 2.
    for (size_t at = 0; at < a.headers.size();) {
        const size_t end = a.headers.find("\r\n", at);
        names.push_back(a.headers.substr(at, a.headers.find(':', at) - at));
        at = end + 2;
    }
    const std::vector<std::string> expected = {"Date",         "Last-Modified", "Server", "Content-Range",
                                               "Content-Type", "Set-Cookie"};
    // Asserted first because the next check copies six names from the front; the seventh is the
    // Content-Length expected at the end.
    ASSERT_GE(names.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), expected);
    EXPECT_EQ(names.back(), "Content-Length");
    EXPECT_EQ(a.header("Server"), "PBX/66.0 (Win32)");
    EXPECT_EQ(a.header("Content-Type"), "audio/wav");
    EXPECT_EQ(a.header("Date"), str(http_date()));
}

TEST_F(audio_range, the_audio_pages_reach_it_through_the_web_seam)
{
    // The seam has to be empty before wire_rest(), otherwise the pointer check below would not
    // show that the wiring filled it.
    EXPECT_EQ(web_dispatch.send_audio_range, nullptr) << "the tests start from the web server's defaults";
    wire_rest();
    http_request& c = ranged("bytes=100-199");
    ASSERT_EQ(web_dispatch.send_audio_range, &send_audio_range);
    EXPECT_TRUE(web_dispatch.send_audio_range(c, text("recordings/big.wav")));
    EXPECT_EQ(you.only().status, 206);
}

// ---- the gate ----

class audio_paths : public records_fixture {};

TEST_F(audio_paths, admits_only_relative_names_below_the_audio_folders)
{
    // Links and folder are made relative to the working directory, which must be the directory
    // write_data_file writes below, or inside.wav would not lead to real.wav.
    ASSERT_EQ(::symlink("/etc", "recordings-out"), 0);
    std::filesystem::create_directories("recordings");
    ASSERT_EQ(::symlink("/etc", "recordings/out"), 0);
    ASSERT_EQ(::symlink("/etc/hostname", "recordings/host.wav"), 0);
    write_data_file("recordings/real.wav", "x");
    // The counterpart to host.wav: this link leads to a file inside the folder and is admitted, so
    // it is the target that counts and not the mere fact of being a link.
    ASSERT_EQ(::symlink("real.wav", "recordings/inside.wav"), 0);
    // Each pair is a name and the path expected back, empty for a refusal. Backslashes come back
    // as slashes, and a file need not exist: recordings/a.wav is never written. A folder name must
    // match whole, so recordingsx fails, and audio_ needs something after the underscore, without
    // a blank. The last name is built with its length, 17, since the literal would otherwise end
    // at its zero byte and arrive as recordings/a.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"recordings/a.wav", "recordings/a.wav"},
        {"recordings\\b.wav", "recordings/b.wav"},
        {"recordings/sub/c.wav", "recordings/sub/c.wav"},
        {"audio_moh/song.wav", "audio_moh/song.wav"},
        {"audio_upload/moh-3.wav", "audio_upload/moh-3.wav"},
        {"audio_de/welcome.wav", "audio_de/welcome.wav"},
        {"audio_en-us/x.wav", "audio_en-us/x.wav"},
        {"recordings/inside.wav", "recordings/inside.wav"},
        {"", ""},
        {"/etc/passwd", ""},
        {"\\etc\\passwd", ""},
        {"C:\\recordings\\x.wav", ""},
        {"recordings/../settings.xml", ""},
        {"recordings\\..\\settings.xml", ""},
        {"../recordings/x.wav", ""},
        {"x.wav", ""},
        {"recordings", ""},
        {"recordings/", ""},
        {"recordingsx/a.wav", ""},
        {"tmp/recordings/a.wav", ""},
        {"audio_/x.wav", ""},
        {"audio_a b/x.wav", ""},
        {"recordings-out/passwd", ""},
        {"recordings/out/passwd", ""},
        {"recordings/host.wav", ""},
        {std::string("recordings/a\0.wav", 17), ""},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(str(usable_audio_path(text(name))), expected);
    }
}

// ---- the wave resources ----

class wave_resources : public records_fixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the accounts below are added to its domain and
        // group is taken from its queue.
        records_fixture::SetUp();
        attendant = add_typed(domain, "attendants", tables::attendants, "700");
        group = queue;
        ivr = add_typed(domain, "ivrnodes", tables::ivrnodes, "710");
        page = add_typed(domain, "hoots", tables::hoots, "720");
        tone = wav_of(1, 16000);
    }
    std::string a_id() const { return std::to_string(attendant); }
    // Sends the body as the domain's administrator. PUT is the default, and POST is passed where a
    // test shows that both methods store.
    answer upload(const std::string& path, const std::string& body, const char* method = "PUT")
    {
        return call(domain_admin(), method, path, body);
    }

    // Account numbers, which the made file names carry. Table reads and writes need row_of() of
    // them instead, so the two must not be mixed up.
    int32_t attendant = 0, group = 0, ivr = 0, page = 0;
    std::string tone;
};

TEST_F(wave_resources, attendant_waves_are_named_from_the_number_and_set_their_column)
{
    struct upload_case {
        std::string n;
        std::string file;
        const char* column; // nullptr: no column
    };
    const std::string id = a_id();
    // The number is read from the front of the last path part and the name is built from that
    // number alone: 1%2F..%2F..%2Fx counts as 1 and gives att1_. 0 and -2 both mean the main file
    // without a number. 7 still gets a file but has no column to keep its name.
    const std::vector<upload_case> cases = {
        {"0", "recordings/att" + id + ".wav", "wavfile"},
        {"-2", "recordings/att" + id + ".wav", "wavfile"},
        {"3", "recordings/att3_" + id + ".wav", "wf3"},
        {"5", "recordings/att5_" + id + ".wav", "wf5"},
        {"7", "recordings/att7_" + id + ".wav", nullptr},
        {"1%2F..%2F..%2Fx", "recordings/att1_" + id + ".wav", "wf1"},
    };
    for (const upload_case& k : cases) {
        SCOPED_TRACE(k.n);
        const answer a = upload("/rest/attendant/700@pbx.test/wave/" + k.n, tone);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "true");
        EXPECT_EQ(read_data_file(k.file), tone);
        // Exactly one name per upload is expected, which also empties the list for the next case.
        EXPECT_EQ(flushed(), std::vector<std::string>{k.file});
        if (k.column) {
            EXPECT_EQ(str(tables::attendants.get(row_of(attendant), k.column)), k.file);
        }
    }
    // The encoded steps upwards in the last case must not have made a file x in the data root, and
    // number 7 must not have added a column.
    EXPECT_FALSE(data_file_exists("x"));
    EXPECT_FALSE(tables::attendants.has_column("wf7"));

    // Download of the same name, whole and ranged.
    const answer whole = call(domain_admin(), "GET", "/rest/attendant/700@pbx.test/wave/3");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Type"), "audio/wav");
    // The same address with a Range header has to take the partial path; 100-199 are 100 bytes
    // counted from the start of the file, header included.
    const answer part = call_with(domain_admin(), "GET", "/rest/attendant/700@pbx.test/wave/3", "Range: bytes=100-199\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, tone.substr(100, 100));
}

TEST_F(wave_resources, an_empty_body_removes_and_an_invalid_one_changes_nothing)
{
    const std::string path = "/rest/attendant/700@pbx.test/wave/2";
    const std::string file = "recordings/att2_" + a_id() + ".wav";
    ASSERT_EQ(upload(path, tone).body, "true");
    // Drops the name left by the first upload, so that the refused bodies below can be seen to
    // flush nothing.
    flushed();

    // A body that is no usable WAV file is answered with status 200 and the JSON text false, so a
    // client has to look at the body and not at the status. The earlier file and its column must
    // survive, which means the check comes before anything is written.
    for (const std::string& bad : {std::string("not a wave file"), wav_16k_stereo(3200), std::string("RIFF")}) {
        const answer a = upload(path, bad, "POST");
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, "false");
        EXPECT_EQ(read_data_file(file), tone);
        EXPECT_EQ(str(tables::attendants.get(row_of(attendant), "wf2")), file);
        EXPECT_TRUE(flushed().empty());
    }
    // Format codes 7 and 49 are accepted besides 1, and the file has to hold the posted bytes
    // unchanged.
    for (int format : {7, 49}) {
        const std::string other = wav_of(format, 650);
        EXPECT_EQ(upload(path, other).body, "true");
        EXPECT_EQ(read_data_file(file), other);
    }
    flushed();

    // An empty body is a removal and not an invalid file: it answers true, deletes the file,
    // clears the column and flushes the old name.
    EXPECT_EQ(upload(path, "").body, "true");
    EXPECT_FALSE(data_file_exists(file));
    EXPECT_EQ(str(tables::attendants.get(row_of(attendant), "wf2")), "");
    EXPECT_EQ(flushed(), std::vector<std::string>{file});
    EXPECT_EQ(call(domain_admin(), "GET", path).status, 404);
}

TEST_F(wave_resources, agent_group_waves_use_every_number_and_refuse_strangers)
{
    const std::string g = std::to_string(group);
    EXPECT_EQ(upload("/rest/acd/80@pbx.test/wave/4", tone).body, "true");
    EXPECT_EQ(read_data_file("recordings/acd4_" + g + ".wav"), tone);
    EXPECT_EQ(str(tables::acds.get(row_of(group), "wavfile4")), "recordings/acd4_" + g + ".wav");
    // The attendant's 7 had no column, and here too 12 is checked by its file alone; the two
    // digits have to reach the name whole.
    EXPECT_EQ(upload("/rest/acd/80@pbx.test/wave/12", tone).body, "true");
    EXPECT_EQ(read_data_file("recordings/acd12_" + g + ".wav"), tone);
    flushed();

    // Another domain's administrator and a plain user get 403, while an unsupported method gets
    // 404 even with the right to the group. The short body differs from tone, so an upload let
    // through by mistake would show in the file check below.
    EXPECT_EQ(call(other_admin(), "PUT", "/rest/acd/80@pbx.test/wave/4", wav_of(1, 10)).status, 403);
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/acd/80@pbx.test/wave/4").status, 403);
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/acd/80@pbx.test/wave/4").status, 404);
    EXPECT_EQ(read_data_file("recordings/acd4_" + g + ".wav"), tone);
    EXPECT_TRUE(flushed().empty());
}

TEST_F(wave_resources, ivr_and_page_waves_serve_their_column_only_inside_the_audio_folders)
{
    write_data_file("recordings/welcome.wav", tone);
    // Really exists with valid audio, so the 404 answers below come from the gate and not from a
    // missing file.
    write_data_file("secret.wav", tone);
    struct served_case {
        std::string column;
        int status;
    };
    const std::vector<served_case> cases = {
        {"recordings/welcome.wav", 200},
        {"recordings\\welcome.wav", 200},
        {"secret.wav", 404},
        {"recordings/../secret.wav", 404},
        {std::filesystem::absolute("secret.wav").string(), 404},
        {"", 404},
    };
    // Both resources keep the name in a wavfile column, so the same cases run against either
    // table.
    for (const auto& [account, rows, base] :
         {std::tuple<int32_t, table*, std::string>{ivr, &tables::ivrnodes, "/rest/ivrnode/710@pbx.test"},
          std::tuple<int32_t, table*, std::string>{page, &tables::hoots, "/rest/page/720@pbx.test"}}) {
        for (const served_case& k : cases) {
            SCOPED_TRACE(base + k.column);
            rows->set(row_of(account), "wavfile", text(k.column), true, false);
            EXPECT_EQ(call(domain_admin(), "GET", base + "/wave").status, k.status);
        }
    }

    // Uploads go to the made name, whatever the column said.
    tables::ivrnodes.set(row_of(ivr), "wavfile", "secret.wav", true, false);
    // The body is shorter than tone, so finding tone still in secret.wav proves that the upload
    // did not follow the column.
    EXPECT_EQ(upload("/rest/ivrnode/710@pbx.test/wave", wav_of(1, 8)).body, "true");
    EXPECT_EQ(read_data_file("secret.wav"), tone);
    const std::string made = "recordings/ivr" + std::to_string(ivr) + ".wav";
    EXPECT_EQ(read_data_file(made), wav_of(1, 8));
    EXPECT_EQ(str(tables::ivrnodes.get(row_of(ivr), "wavfile")), made);
    EXPECT_EQ(upload("/rest/page/720@pbx.test/wave", wav_of(1, 8)).body, "true");
    EXPECT_EQ(str(tables::hoots.get(row_of(page), "wavfile")), "recordings/page" + std::to_string(page) + ".wav");
}

TEST_F(wave_resources, system_and_domain_sources_keep_to_their_scope)
{
    // Three rows with different owners: one of the domain, one without a domain, which counts as
    // the system's, and one of the other domain in the second table.
    const int32_t own = tables::mohs.create(false);
    tables::mohs.set(own, "domain", shared_string(domain), true, false);
    const int32_t system = tables::mohs.create(false);
    tables::mohs.set(system, "file", "audio_moh/system.wav", true, false);
    const int32_t foreign = tables::audiofiles.create(false);
    tables::audiofiles.set(foreign, "domain", shared_string(other_domain), true, false);
    write_data_file("audio_moh/system.wav", tone);

    const std::string d = "/rest/domain/pbx.test/wave/";
    // The domain's own row: GET fills the empty column with the made name.
    EXPECT_EQ(call(domain_admin(), "GET", d + "moh/" + std::to_string(own)).status, 404);
    // The GET that found nothing leaves the column empty; it is the PUT below that stores the made
    // name.
    EXPECT_EQ(str(tables::mohs.get(own, "file")), "");
    EXPECT_EQ(call(domain_admin(), "PUT", d + "moh/" + std::to_string(own), tone).body, "true");
    const std::string made = "audio_upload/moh-" + std::to_string(own) + ".wav";
    EXPECT_EQ(str(tables::mohs.get(own, "file")), made);
    EXPECT_EQ(read_data_file(made), tone);
    EXPECT_EQ(flushed(), std::vector<std::string>{made});
    EXPECT_EQ(call(domain_admin(), "GET", d + "moh/" + std::to_string(own)).status, 200);

    // System rows, other domains' rows, unknown kinds: 404 without a flush.
    for (const std::string& path : {d + "moh/" + std::to_string(system), d + "audio/" + std::to_string(foreign),
                                    d + "other/" + std::to_string(own), d + "moh/999"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(call(domain_admin(), "PUT", path, tone).status, 404);
    }
    // The list was emptied by the check after the successful PUT, so a name here could only stem
    // from one of the four refused requests.
    EXPECT_TRUE(flushed().empty());
    EXPECT_EQ(read_data_file("audio_moh/system.wav"), tone);

    // The system resource reaches every row, but only with system rights.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/wave/moh/" + std::to_string(system)).status, 403);
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/wave/moh/" + std::to_string(system)).status, 200);
    // Unlike the IVR node, this resource goes by a name already in the column, so one outside the
    // audio folders makes even a system administrator's upload end in 404.
    tables::mohs.set(system, "file", "/etc/hostname", true, false);
    EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/wave/moh/" + std::to_string(system), tone).status, 404);
    EXPECT_TRUE(flushed().empty());
    const answer a = call(system_admin(), "PUT", "/rest/system/wave/audio/" + std::to_string(foreign), tone);
    EXPECT_EQ(a.body, "true");
    // Rows of kind audio keep the path in the column name, whereas moh rows keep it in file.
    EXPECT_EQ(str(tables::audiofiles.get(foreign, "name")), "audio_upload/audio-" + std::to_string(foreign) + ".wav");
}

} // namespace wave_resources_test_cpp

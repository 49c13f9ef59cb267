// The message store: rows and their files, the count, copies, the
// download link and the recorded greetings' file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "apps/common/call_app.h"
#include "apps/mailbox/greetings.h"
#include "apps/mailbox/message_store.h"
#include "apps/mailbox/neighbours.h"
#include "apps/messaging/cell_callbacks.h"
#include "apps/wire.h"
#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "core/memory_pool.h"
#include "core/run_mutexes.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "support/seam_override.h"
#include "web/forms/neighbours.h"

namespace message_store_test_cpp {

using namespace apps_test;
using call_test::note;
using pbx::shared_string;
using pbx::tables::messages;

// Fixture for the message store tests. It runs on real row tables and real files with relative
// paths, and replaces hooks into neighbouring code with lambdas that record their calls. Its
// helpers are static and hold no state; only the domain id differs from test to test.
class message_store : public app_fixture {
protected:
    void SetUp() override
    {
        // The override hides the base set-up, so it has to be called by hand, and first: the
        // domain row below is made in the state it leaves.
        app_fixture::SetUp();
        // An ofstream doesn't create missing directories, so without this every write below
        // recordings/ would fail silently. It is no error if the directory exists already.
        std::filesystem::create_directories("recordings");
        d_ = domain("a.example.com");
        // Each call lands in seen as "mwi_update <account id>", so a test can check which accounts
        // were notified, how often and in what order.
        pbx::accounts_neighbours.mwi_update = [](int32_t account) { note({"mwi_update", num(account)}); };
    }

    // Replaces the file's content. The temporary stream is closed at the end of the statement, so
    // the bytes are on disk before the caller's next line; binary mode keeps them unchanged.
    static void write(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Gives "" for a missing file as well as for an empty one. Where the difference matters, the
    // test has to ask exists() too.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }
    // A message row of the account (rows are made with the next free id).
    static int32_t message(int32_t account, const std::map<std::string, std::string>& values)
    {
        // Works on a copy because values is const. The account argument wins over a "user" entry
        // in the map.
        std::map<std::string, std::string> all = values;
        all["user"] = num(account);
        return add(messages, all);
    }
    // "<start text>" of a time that lies seconds before now.
    static std::string ago(int64_t seconds)
    {
        // The clock counts milliseconds, hence the factor: ago(3600) goes back 3,600,000 ms. The
        // result is in the same text form as the start column.
        return str(pbx::time_ms(pbx::time_ms::now().value - uint64_t(seconds) * 1000u).to_text());
    }
    // The files handed to the server half for deletion since the last drain.
    static std::vector<std::string> deleted_files()
    {
        std::vector<std::string> out;
        // Draining empties the whole queue, and messages of other types are dropped here. A second
        // call therefore reports only what was queued after the first.
        for (const auto& m : drain())
            if (m.type == pbx::to_server::delete_file)
                out.push_back(m.get(pbx::media_cmd_fields::tag_list));
        return out;
    }

    // Id of the domain a.example.com, set in SetUp; the accounts of the tests are made in it.
    int32_t d_ = 0;
};

// The extension argument decides the file name. Without a slash it is appended to a name built
// from the row id: "wav" on row 5 gives recordings/msg5.wav. With a slash inside, as in
// rec/call-7.wav, it is taken as the finished path. A slash at the very end doesn't make it a
// path, so "wav/" still gets the built name. The did column is the user part of the call's "oto"
// address, whether sip or tel, and is empty if there is none.
TEST_F(message_store, create_names_the_file_and_fills_the_row_from_the_call)
{
    const int32_t ext = account(d_, "extensions", "40");
    struct case_ {
        const char* type;
        const char* extension;
        const char* oto;
        const char* file; // "%d" for the row id
        const char* did;
    } cases[] = {
        {"com", "wav", "<sip:4711@a.example.com>", "recordings/msg%d.wav", "4711"},
        {"fax", "pdf", "<tel:+12125551234>", "recordings/msg%d.pdf", "+12125551234"},
        {"rec", "rec/call-7.wav", "\"Desk\" <sip:40@a.example.com>;tag=1", "rec/call-7.wav", "40"},
        {"msg", "wav/", "", "recordings/msg%d.wav/", ""},
    };
    for (const case_& c : cases) {
        const int32_t call = call_object(d_, {{"from", "<sip:41@a.example.com>"}, {"to", "<sip:40@a.example.com>"},
                                              {"oto", c.oto}});
        // The row is stamped with the real clock, so the test can only bracket it: start must lie
        // between this reading and one taken after the call.
        const pbx::time_ms before = pbx::time_ms::now();
        const int32_t m = pbx::message_create(call, ext, text(c.type), text(c.extension));
        // Stops the test at once, since without a valid row id the reads below would mean nothing.
        ASSERT_GT(m, 0);
        char file[64];
        // The pattern rec/call-7.wav has no %d; printf ignores the surplus argument, so one call
        // serves all rows of the table.
        std::snprintf(file, sizeof file, c.file, int(m));
        EXPECT_EQ(get(messages, m, "filename"), file) << c.extension;
        EXPECT_EQ(get(messages, m, "did"), c.did) << c.oto;
        EXPECT_EQ(get(messages, m, "user"), num(ext));
        EXPECT_EQ(get(messages, m, "from"), "<sip:41@a.example.com>");
        EXPECT_EQ(get(messages, m, "to"), "<sip:40@a.example.com>");
        EXPECT_EQ(get(messages, m, "new"), "true");
        EXPECT_EQ(get(messages, m, "type"), c.type);
        // The comparison needs parsed values. The part after the dot is a count of milliseconds
        // without leading zeros, so neither text order nor reading it as a decimal fraction gives
        // the right time.
        const uint64_t start = pbx::time_ms::parse(messages.get(m, shared_string("start"))).value;
        EXPECT_GE(start, before.value);
        EXPECT_LE(start, pbx::time_ms::now().value);
        // The row reached its row file: read back, it is whole.
        messages.read_row(m);
        EXPECT_EQ(get(messages, m, "type"), c.type);
        EXPECT_EQ(get(messages, m, "filename"), file);
    }
    // The stored time form: 12,005 ms is "12.5", read back only by parse.
    EXPECT_EQ(str(pbx::time_ms(12005).to_text()), "12.5");
}

// Numbers follow the row order over new and saved messages together, while the list puts the new
// ones first. Rows 5, 7 and 9 get 1, 2 and 3; 7 and 9 are new, 5 is saved, hence "7:2 9:3 5:1".
// Only type vmail counts, "permanent" counts as new, and a row marked "private urgent" adds to
// both the urgent and the private count.
TEST_F(message_store, count_lists_new_then_saved_with_numbers_in_row_order)
{
    const int32_t ext = account(d_, "extensions", "40");
    // Rows 1 .. 9; 5 saved, 7 and 9 new voicemail, the rest of other types,
    // deleted or of another account.
    std::map<int, std::map<std::string, std::string>> rows = {
        {1, {{"type", "rec"}}},
        {2, {{"type", "vmail"}, {"urgent", "deleted"}}},
        {3, {{"type", "com"}}},
        {4, {{"type", "vmail"}, {"user", "999"}}},
        {5, {{"type", "vmail"}, {"new", "false"}, {"urgent", "private urgent"}}},
        {6, {{"type", "fax"}}},
        {7, {{"type", "vmail"}, {"new", "true"}, {"urgent", "urgent"}}},
        {8, {{"type", "page"}}},
        {9, {{"type", "vmail"}, {"new", "permanent"}, {"urgent", "private"}}},
    };
    // A std::map iterates in ascending key order, and each row takes the next free id, so the keys
    // become the row ids.
    for (auto& [id, values] : rows) {
        const std::string file = "recordings/msg" + num(id) + ".wav";
        // A file that exists and a start ten seconds back keep the removal of messages without a
        // file out of this test.
        write(file, "x");
        values["filename"] = file;
        values["start"] = ago(10);
        // Row 4 names its own owner, 999; the others belong to ext. The entry is taken out because
        // message() gets the owner as an argument.
        const int32_t user = values.count("user") ? std::stoi(values["user"]) : ext;
        values.erase("user");
        // The expected queue text contains literal ids, so a row with another id would make all
        // later checks meaningless.
        ASSERT_EQ(message(user, values), id);
    }
    const pbx::message_counts c = pbx::mailbox_count_messages(ext);
    EXPECT_EQ(str(c.queue), "7:2 9:3 5:1");
    EXPECT_EQ(c.new_count, 2);
    EXPECT_EQ(c.saved, 1);
    EXPECT_EQ(c.new_urgent, 1);
    EXPECT_EQ(c.saved_urgent, 1);
    EXPECT_EQ(c.new_private, 1);
    EXPECT_EQ(c.saved_private, 1);
    // The function fills an array owned by the caller, which must have room for six values; the
    // new count comes first, then the saved one.
    int32_t six[6];
    pbx::mailbox_count_into(ext, six);
    EXPECT_EQ(std::vector<int32_t>(six, six + 6), (std::vector<int32_t>{2, 1, 1, 1, 1, 1}));

    // Only saved, only new, none.
    messages.remove(7);
    messages.remove(9);
    // Neither part leaves a stray separator behind when the other is empty.
    EXPECT_EQ(str(pbx::mailbox_count_messages(ext).queue), "5:1");
    messages.remove(5);
    EXPECT_EQ(str(pbx::mailbox_count_messages(ext).queue), "");
}

// The limit is 3600 whole seconds and must be exceeded. The first row, 3600 s old, stays although
// its file is missing; the second, at 3601 s, is removed together with its mp3, which still exists
// on disk. Counting thus changes the table, so a caller can't treat it as a pure read.
TEST_F(message_store, count_drops_a_row_whose_file_is_gone_for_more_than_an_hour)
{
    test_support::log_capture log(pbx::log_category_app, 5);
    const int32_t ext = account(d_, "extensions", "40");
    write("recordings/old.mp3", "mp3");
    const int32_t young = message(ext, {{"type", "vmail"}, {"filename", "recordings/gone1.wav"}, {"start", ago(3600)}});
    const int32_t old = message(ext, {{"type", "vmail"},
                                      {"filename", "recordings/gone2.wav"},
                                      {"mp3", "recordings/old.mp3"},
                                      {"start", ago(3601)}});
    const pbx::message_counts c = pbx::mailbox_count_messages(ext);
    // The young row without a file still counts as a new message and takes number 1.
    EXPECT_EQ(str(c.queue), num(young) + ":1");
    EXPECT_EQ(c.new_count, 1);
    EXPECT_TRUE(messages.exists(young));
    EXPECT_FALSE(messages.exists(old));
    EXPECT_FALSE(exists("recordings/old.mp3"));
    EXPECT_TRUE(log.has("5 Message file recordings/gone2.wav was removed (age=3601), removing associated message"))
        << log.all();
}

// Rows can share files, so deleting one row removes a file only when no other row names it. The
// two files go different ways: the recording is handed to the server half as a delete_file
// message, while the mp3 is gone from disk as soon as the call returns.
TEST_F(message_store, a_file_goes_with_the_last_row_that_names_it)
{
    const int32_t ext = account(d_, "extensions", "40");
    write("recordings/msg1.mp3", "mp3");
    const int32_t first = message(ext, {{"filename", "recordings/msg1.wav"}, {"mp3", "recordings/msg1.mp3"}});
    const int32_t second = message(ext, {{"filename", "recordings/msg1.wav"}, {"mp3", "recordings/msg1.mp3"}});
    // Discards what the set-up queued, so that deleted_files() sees only the effects of the
    // deletions.
    drain();
    // The second row still names both files, so this call takes away the row alone.
    pbx::message_delete(first);
    EXPECT_FALSE(messages.exists(first));
    EXPECT_TRUE(deleted_files().empty());
    EXPECT_TRUE(exists("recordings/msg1.mp3"));
    pbx::message_delete(second);
    EXPECT_EQ(deleted_files(), std::vector<std::string>{"recordings/msg1.wav"});
    EXPECT_FALSE(exists("recordings/msg1.mp3"));

    // A permanent row keeps its file; an unknown id deletes nothing.
    write("recordings/keep.mp3", "mp3");
    // The value "permanent" in the new column is what protects the files; the row itself can still
    // be deleted.
    const int32_t permanent =
        message(ext, {{"filename", "recordings/keep.wav"}, {"mp3", "recordings/keep.mp3"}, {"new", "permanent"}});
    pbx::message_delete(permanent);
    pbx::message_delete(4242);
    pbx::message_delete(0);
    EXPECT_FALSE(messages.exists(permanent));
    EXPECT_TRUE(deleted_files().empty());
    EXPECT_TRUE(exists("recordings/keep.mp3"));
}

// Both file columns go through the same path check. Refused are a step to the parent directory at
// the start or in the middle, an absolute path, a backslash and a leading "./". A refusal is
// logged at level 1 and nothing is queued or removed for that path.
TEST_F(message_store, only_plain_paths_below_the_data_root_are_deleted)
{
    test_support::log_capture log(pbx::log_category_general, 1);
    const int32_t ext = account(d_, "extensions", "40");
    // Two of the mp3 paths below, recordings/../pbx.xml and ./pbx.xml, resolve to this file, so
    // its survival at the end shows that the refusal really took effect.
    write("pbx.xml", "<settings/>");
    struct case_ {
        const char* file;
        const char* mp3;
    } cases[] = {
        {"../pbx.xml", "../pbx.xml"},
        {"/etc/passwd", "recordings/../pbx.xml"},
        {"recordings\\x.wav", "./pbx.xml"},
    };
    for (const case_& c : cases) {
        // The row is made and deleted within one round, so no other row names its paths and the
        // deletion does get as far as the path check.
        pbx::message_delete(message(ext, {{"filename", c.file}, {"mp3", c.mp3}}));
        EXPECT_TRUE(deleted_files().empty()) << c.file;
        EXPECT_TRUE(log.has(std::string("1 Cannot remove file ") + c.file)) << log.all();
        EXPECT_TRUE(log.has(std::string("1 Cannot remove file ") + c.mp3)) << log.all();
    }
    EXPECT_TRUE(exists("pbx.xml"));
}

// This thread calls the function without holding the control mutex. The check reports that as text
// in mutex.txt rather than stopping the process, which is why the test can read the result
// afterwards.
TEST_F(message_store, check_references_asserts_the_control_mutex)
{
    // The mode and the trace level are global and outlast the test, so both are put back before
    // the result is checked.
    const bool was_single = pbx::single_thread_mode.load();
    pbx::single_thread_mode = false;
    pbx::ctrl_run_mutex.trace_level = 1;
    pbx::mailbox::check_references(shared_string("recordings/none.wav"), shared_string());
    pbx::ctrl_run_mutex.trace_level = 0;
    pbx::single_thread_mode = was_single;
    EXPECT_NE(read("mutex.txt").find("Must own: mailbox::check_references"), std::string::npos) << read("mutex.txt");
}

// Linked copies keep the source's callid; an independent one gets "#" and the new owner's id
// appended, so "abc" becomes "abc#12" for owner 12. This matters to messages_mark_read_by_call,
// which finds linked rows by equal callid. Both kinds are made from the same source row, which
// stays unchanged.
TEST_F(message_store, add_makes_a_linked_or_an_independent_copy)
{
    const int32_t source = message(40, {{"from", "<sip:41@a.example.com>"},
                                        {"start", "100.5"},
                                        {"duration", "12"},
                                        {"filename", "recordings/msg1.wav"},
                                        {"mp3", "recordings/msg1.mp3"},
                                        {"new", "false"},
                                        {"urgent", "urgent"},
                                        {"type", "vmail"},
                                        {"comment", "recordings/comment1.wav"},
                                        {"avail", "true"},
                                        {"callid", "abc"},
                                        {"text", "hello"}});
    const int32_t independent = pbx::message_add(12, source, false, shared_string());
    EXPECT_EQ(get(messages, independent, "callid"), "abc#12");
    EXPECT_EQ(get(messages, independent, "user"), "12");
    EXPECT_EQ(get(messages, independent, "delcopy"), "");
    // These columns carry over as they are, file names included, so the copy shares the source's
    // files. The text column does not carry over.
    for (const char* column : {"from", "start", "duration", "filename", "mp3", "new", "urgent", "type", "comment", "avail"})
        EXPECT_EQ(get(messages, independent, column), get(messages, source, column)) << column;
    EXPECT_EQ(get(messages, independent, "text"), "");
    const int32_t linked = pbx::message_add(13, source, true, shared_string("true"));
    EXPECT_EQ(get(messages, linked, "callid"), "abc");
    EXPECT_EQ(get(messages, linked, "delcopy"), "true");
}

// The destinations come from the group's stages: "41 800", nothing, and "42 41 nobody". That
// leaves 41 and 42: the second 41 is a repeat, 800 is an attendant and nobody names no account.
// Unlike message_add, this copy duplicates the files, so each owner's message is independent of
// the source's files.
TEST_F(message_store, copy_to_a_hunt_group_serves_each_extension_once_with_its_own_file)
{
    const int32_t source_account = account(d_, "extensions", "40");
    // Both announce new voicemail on the cell phone after 30 s.
    const int32_t x41 = account(d_, "extensions", "41", {{"cell_mwi", "30"}});
    const int32_t x42 = account(d_, "extensions", "42", {{"cell_mwi", "30"}});
    account(d_, "attendants", "800");
    const int32_t group =
        account(d_, "hunts", "600", {{"st1_ext", "41 800"}, {"st2_ext", ""}, {"st3_ext", "42 41 nobody"}});
    write("recordings/src.wav", "RIFF-audio");
    write("recordings/src.mp3", "ID3-audio");
    const int32_t source = message(source_account, {{"from", "<sip:7@a.example.com>"},
                                                    {"start", "100.5"},
                                                    {"duration", "3"},
                                                    {"filename", "recordings/src.wav"},
                                                    {"mp3", "recordings/src.mp3"},
                                                    {"urgent", "private"},
                                                    {"type", "vmail"},
                                                    {"new", "false"}});
    std::vector<std::string> sent;
    // A lambda without captures can't reach a local vector, but it can use a static pointer. The
    // pointer is assigned in its own statement because a static's initialiser runs only once.
    static std::vector<std::string>* notes = nullptr;
    notes = &sent;
    pbx::mailbox_neighbours.voicemail_send_check = [](int32_t m) { notes->push_back("send " + num(m)); };
    // Drops notifications recorded during set-up, so the comparison below covers the copies alone.
    seen.clear();
    // With an empty destination list, the extensions are taken from the group passed as the first
    // argument.
    EXPECT_TRUE(pbx::mailbox_copy_message(group, source_account, source, shared_string()));
    std::vector<int32_t> copies;
    for (const int32_t owner : {x41, x42}) {
        const pbx::resultset rows = messages.list(shared_string("user"), shared_string(owner));
        // One row for each owner shows that the repeated 41 was served once; the loop below also
        // needs that row to exist.
        ASSERT_EQ(rows.size(), 1) << owner;
        const int32_t m = *rows.begin();
        copies.push_back(m);
        // The file name is built from the copy's own row id, so no two copies can collide.
        EXPECT_EQ(get(messages, m, "filename"), "recordings/msg" + num(m) + ".wav");
        EXPECT_EQ(get(messages, m, "mp3"), "recordings/msg" + num(m) + ".mp3");
        EXPECT_EQ(read("recordings/msg" + num(m) + ".wav"), "RIFF-audio");
        EXPECT_EQ(read("recordings/msg" + num(m) + ".mp3"), "ID3-audio");
        // The source is already read, yet the copy starts as new; start, duration and the urgent
        // column keep the source's values.
        EXPECT_EQ(get(messages, m, "new"), "true");
        EXPECT_EQ(get(messages, m, "type"), "vmail");
        EXPECT_EQ(get(messages, m, "urgent"), "private");
        EXPECT_EQ(get(messages, m, "start"), "100.5");
        EXPECT_EQ(get(messages, m, "duration"), "3");
    }
    // Copies to a group are not direct: no cell-phone announcement.
    EXPECT_EQ(sent, (std::vector<std::string>{"send " + num(copies[0]), "send " + num(copies[1])}));
    EXPECT_FALSE(pbx::voicemail_cell_entry(x41).exists);
    EXPECT_FALSE(pbx::voicemail_cell_entry(x42).exists);
    EXPECT_EQ(seen, (std::vector<std::string>{"mwi_update " + num(x41), "mwi_update " + num(x42)}));

    // Direct copies announce on the cell phone; a missing source file gives
    // an empty copy; names that are no extension make no copy but succeed.
    sent.clear();
    // Takes away the recording but leaves the source row, which still names it.
    std::filesystem::remove("recordings/src.wav");
    EXPECT_TRUE(pbx::mailbox_copy_message(x42, source_account, source, shared_string("42 800 none")));
    // Extension 42 already owns the copy made through the group, so the newest row has to be
    // picked.
    const int32_t direct = messages.find_last(shared_string("user"), shared_string(x42));
    // read() returns "" for a missing file too; only the exists() check on the next line shows
    // that an empty file was made.
    EXPECT_EQ(read("recordings/msg" + num(direct) + ".wav"), "");
    EXPECT_TRUE(exists("recordings/msg" + num(direct) + ".wav"));
    EXPECT_EQ(sent, (std::vector<std::string>{"send " + num(direct)}));
    // The value comes from the account's cell_mwi setting of 30 seconds.
    EXPECT_EQ(pbx::voicemail_cell_entry(x42).seconds_left, 30);
    EXPECT_FALSE(pbx::voicemail_cell_entry(x41).exists);
    // Entries are kept outside the tables, so the one just made for 42 has to be cleared
    // separately.
    pbx::voicemail_callbacks_clear();
    const int32_t before = messages.size();
    EXPECT_TRUE(pbx::mailbox_copy_message(x42, source_account, source, shared_string("800")));
    EXPECT_EQ(messages.size(), before);
    // A destination that names no one.
    EXPECT_FALSE(pbx::mailbox_copy_message(x42, source_account, source, shared_string()));
    EXPECT_FALSE(pbx::mailbox_copy_message(account(d_, "attendants", "801"), source_account, source, shared_string("41")));
}

// The link ends in /<expiry>/<token>.wav. The token is a digest over the address, the web
// password, the message id and the expiry, so changing the id or the expiry in the link no longer
// fits the token. In the path the @ of the address is written %40; in the digest it stands as it
// is.
TEST_F(message_store, download_link_carries_a_token_the_handler_can_recompute)
{
    const int32_t ext = account(d_, "extensions", "40", {{"web_pass", "s3cret"}});
    pbx::mailbox_neighbours.web_base_url = [](int32_t) { return shared_string("https://pbx.example.com"); };
    const uint64_t before = pbx::time_ms::now().value;
    const std::string url = str(pbx::message_url(d_, ext, 17));
    const std::string prefix = "https://pbx.example.com/rest/user/40%40a.example.com/message/17/";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string rest = url.substr(prefix.size());
    const size_t slash = rest.find('/');
    ASSERT_NE(slash, std::string::npos);
    const std::string expiry = rest.substr(0, slash);
    // Takes off the slash and the four characters of ".wav". With the 14 characters of
    // "1700000000.123", rest has 83 characters, and 83 - 14 - 1 - 4 leaves the 64 of the token.
    const std::string token = rest.substr(slash + 1, rest.size() - slash - 1 - 4);
    EXPECT_EQ(rest.substr(rest.size() - 4), ".wav");
    const uint64_t expires = pbx::time_ms::parse(text(expiry)).value;
    // The link is valid for 1,800,000 ms, which is 30 minutes. The two bounds use the clock before
    // and after the call.
    EXPECT_GE(expires, before + 1800000u);
    EXPECT_LE(expires, pbx::time_ms::now().value + 1800000u);
    // What the download handler recomputes: the digest of the address, the
    // web password, the id and the expiry text as it stands in the link.
    const std::string digest =
        str(pbx::hex_encode(pbx::sha256(text("40@a.example.com:s3cret:17:" + expiry)), false));
    EXPECT_EQ(token, digest);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The mailbox action URL carries the owner, the row and the transcript; an
// empty URL sends nothing.
TEST_F(message_store, the_action_url_gets_the_owner_the_row_and_the_transcript)
{
    // Static so that the lambda can fill them without a capture. They outlive the test body, so
    // they are emptied first.
    static std::vector<std::string> urls;
    static std::map<std::string, std::string> fields;
    urls.clear();
    fields.clear();
    pbx::call_neighbours.action_url_send = [](int32_t domain, const shared_string& url,
                                              const pbx::action_url_fields& list) {
        urls.push_back(num(domain) + " " + str(url));
        for (const auto& [name, value] : list)
            fields.emplace(str(name), str(value));
    };
    const int32_t ext = account(d_, "extensions", "40", {{"first_name", "Ann"}});
    // The value of this column is sent under the field name "parm2".
    pbx::tables::users.set(ext, "param2", shared_string("p2"), false, false);
    // Cell numbers that take calls, in row order; a row without a number
    // adds nothing.
    for (const auto& [number, out] : {std::pair{"+1555", ""}, std::pair{"+1666", "false"}, std::pair{"", ""},
                                      std::pair{"+1777", "true"}}) {
        // Of the four rows, those with "out" empty or "true" count and the one with "false"
        // doesn't, so the cell field becomes "+1555 +1777".
        const int32_t row = pbx::tables::cells.create(false);
        pbx::tables::cells.set(row, "user", text(num(ext)), false, false);
        pbx::tables::cells.set(row, "number", shared_string(number), false, false);
        pbx::tables::cells.set(row, "out", shared_string(out), false, false);
    }
    const int32_t m = message(ext, {{"from", "\"Bo\" <sip:41@a.example.com>"}, {"urgent", "private urgent"},
                                    {"filename", "recordings/msg9.wav"}, {"type", "vmail"}, {"callid", "c1"}});

    pbx::message_action_url(d_, m, shared_string("Call me"), shared_string());
    EXPECT_TRUE(urls.empty());
    // The configured value may be JSON text instead of a bare address; it reaches the sender
    // unchanged.
    pbx::message_action_url(d_, m, shared_string("Call me"), shared_string("{\"url\":\"https://crm/x\"}"));
    ASSERT_EQ(urls, std::vector<std::string>{num(d_) + " {\"url\":\"https://crm/x\"}"});
    const std::map<std::string, std::string> expected = {
        {"domain", "a.example.com"}, {"extension", "40"}, {"from", "\"Bo\" <sip:41@a.example.com>"},
        {"filename", "recordings/msg9.wav"}, {"type", "vmail"}, {"callid", "c1"},
        {"attribute", "private urgent"}, {"cell", "+1555 +1777"}, {"parm2", "p2"}, {"text", "Call me"}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(fields[name], value) << name;
    EXPECT_NE(fields["display"].find("Ann"), std::string::npos) << fields["display"];
    // emplace keeps one entry for each name, so this counts distinct names. A field added to or
    // dropped from the request changes the number.
    EXPECT_EQ(fields.size(), 24u);
}

// A callid selects all rows that carry it, whoever owns them, and each owner is notified. An empty
// callid means that the message has no linked rows: only the row passed as the second argument is
// marked, though other rows have an empty callid too.
TEST_F(message_store, mark_read_by_call_touches_only_linked_rows)
{
    const int32_t a = account(d_, "extensions", "40");
    const int32_t b = account(d_, "extensions", "41");
    // The first two rows share a callid across two accounts. The third belongs to the same account
    // as the second, so it shows that the callid decides and not the owner.
    const int32_t linked1 = message(a, {{"callid", "abc"}, {"new", "true"}});
    const int32_t linked2 = message(b, {{"callid", "abc"}, {"new", "true"}});
    const int32_t other = message(b, {{"callid", "xyz"}, {"new", "true"}});
    const int32_t copy1 = message(a, {{"callid", ""}, {"new", "true"}});
    const int32_t copy2 = message(b, {{"callid", ""}, {"new", "true"}});
    seen.clear();
    pbx::messages_mark_read_by_call(shared_string("abc"), linked1);
    EXPECT_EQ(get(messages, linked1, "new"), "false");
    EXPECT_EQ(get(messages, linked2, "new"), "false");
    EXPECT_EQ(get(messages, other, "new"), "true");
    EXPECT_EQ(seen, (std::vector<std::string>{"mwi_update " + num(a), "mwi_update " + num(b)}));
    seen.clear();
    // copy1 and copy2 both have an empty callid; treating that as a match would mark another
    // user's message as read.
    pbx::messages_mark_read_by_call(shared_string(), copy1);
    EXPECT_EQ(get(messages, copy1, "new"), "false");
    EXPECT_EQ(get(messages, copy2, "new"), "true");
    EXPECT_EQ(seen, (std::vector<std::string>{"mwi_update " + num(a)}));
}

// The urgent column holds a set of words separated by spaces. Adding "private" to "urgent" gives
// "private urgent", and adding "urgent" again changes nothing. The word "deleted" only marks the
// row; the purge then removes it and leaves the account's unmarked rows alone.
TEST_F(message_store, attributes_and_purge)
{
    const int32_t ext = account(d_, "extensions", "40");
    const int32_t m = message(ext, {{"urgent", "urgent"}, {"filename", "recordings/a.wav"}});
    pbx::message_add_attribute(m, shared_string("private"));
    pbx::message_add_attribute(m, shared_string("urgent"));
    EXPECT_EQ(get(messages, m, "urgent"), "private urgent");
    const int32_t kept = message(ext, {{"urgent", "urgent"}, {"filename", "recordings/b.wav"}});
    pbx::message_add_attribute(m, shared_string("deleted"));
    pbx::mailbox_purge_deleted(ext);
    EXPECT_FALSE(messages.exists(m));
    EXPECT_TRUE(messages.exists(kept));
}

// The name is built from the account's row id, not from its number 42. After "personal" only
// digits are accepted, one or more, so path parts, a sign or letters give an empty name. An
// unknown kind gives an empty name too, as does "name" for an attendant.
TEST_F(message_store, greeting_files_by_kind)
{
    const int32_t ext = account(d_, "extensions", "42");
    const int32_t aa = account(d_, "attendants", "800");
    const std::string id = num(ext);
    struct case_ {
        int32_t account;
        const char* kind;
        std::string file;
    } cases[] = {
        {ext, "personal2", "recordings/personal" + id + "-2.wav"},
        {ext, "personal10", "recordings/personal" + id + "-10.wav"},
        {ext, "name", "recordings/name" + id + ".wav"},
        {ext, "ringback", "recordings/ringback" + id + ".wav"},
        {ext, "personal", ""},
        {ext, "personal2/../../pbx.xml", ""},
        {ext, "personal-1", ""},
        {ext, "personalx", ""},
        {ext, "picture", ""},
        {aa, "name", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(pbx::greeting_file(c.account, text(c.kind))), c.file) << c.kind;
}

// The fixed prefix up to images/ is cut off and the rest is looked up below recordings/. That rest
// must be a single file name: a slash, a backslash, "..", a control character such as a newline,
// or nothing at all gives an empty result, as does an address without the prefix.
TEST_F(message_store, picture_file_is_one_plain_name_under_recordings)
{
    struct case_ {
        const char* picture;
        const char* file;
    } cases[] = {
        {"http://{x-pre-http}/images/me.png", "recordings/me.png"},
        {"http://{x-pre-http}/images/../../pbx.xml", ""},
        {"http://{x-pre-http}/images/sub/me.png", ""},
        {"http://{x-pre-http}/images/a\\b.png", ""},
        {"http://{x-pre-http}/images/..", ""},
        {"http://{x-pre-http}/images/", ""},
        {"http://{x-pre-http}/images/a\nb", ""},
        {"https://elsewhere/me.png", ""},
        {"", ""},
    };
    for (const case_& c : cases) {
        const int32_t ext = account(d_, "extensions", "40", {{"picture", c.picture}});
        EXPECT_EQ(str(pbx::account_picture_file(ext)), c.file) << c.picture;
    }
}

// The accounts list's "clear_picture" deletes the file these rules name.
TEST_F(message_store, the_account_list_removes_pictures_by_these_rules)
{
    // wire_apps() overwrites the global hooks of the web forms, so this object has to exist before
    // that call in order to keep their former values.
    test_support::seam_override saved(pbx::web_forms);
    pbx::wire_apps();
    // Comparing the function pointer is enough: the hook is the very function whose results the
    // test above checks case by case.
    EXPECT_EQ(pbx::web_forms.greeting_image_url, &pbx::account_picture_file);
}

} // namespace message_store_test_cpp

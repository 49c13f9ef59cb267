// The audio file catalogue over REST (system and domain views, what a
// domain administrator may change) and the download of a call's packet
// capture, read back by tshark.
#include <gtest/gtest.h>

#include <string>

#include "db/indexed_table.h"
#include "db/schema.h"
#include "records_fixture.h"
#include "rest/wire.h"
#include "support/run_peer.h"

namespace audio_capture_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

class audio_capture_resources : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        wire_rest();
    }
    // An "audiofiles" row with its file below the data root.
    static int32_t add_audio(const std::string& domain_column, const std::string& desc)
    {
        table& files = tables::audiofiles;
        const int32_t row = files.create(false);
        const std::string name = "audio_upload/" + std::to_string(row) + ".wav";
        write_data_file(name, wav_of(1, 16));
        files.set(row, "name", text(name), false, false);
        files.set(row, "atype", "prompt", false, false);
        files.set(row, "desc", text(desc), false, false);
        files.set(row, "domain", text(domain_column), true, false);
        return row;
    }
    static std::string entry(int32_t row)
    {
        const table& files = tables::audiofiles;
        return "\"" + std::to_string(row) + "\":{\"file\":\"" + str(files.get(row, "name")) + "\",\"type\":\"" +
               str(files.get(row, "atype")) + "\",\"description\":\"" + str(files.get(row, "desc")) +
               "\",\"domain\":\"" + str(files.get(row, "domain")) + "\"}";
    }
    static std::string column(int32_t row, const char* name) { return str(tables::audiofiles.get(row, name)); }
};

TEST_F(audio_capture_resources, the_domain_view_merges_system_files_and_never_shows_another_domain)
{
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/audio").body, "{}");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/audio").body, "{}");
    const int32_t shared = add_audio("", "shared");
    const int32_t own = add_audio(std::to_string(domain), "own");
    const int32_t foreign = add_audio(std::to_string(other_domain), "foreign");
    const answer all = call(system_admin(), "GET", "/rest/system/audio");
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.header("Content-Type"), "application/json");
    EXPECT_EQ(all.body, "{" + entry(shared) + "," + entry(own) + "," + entry(foreign) + "}");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/audio").body, "{" + entry(shared) + "," + entry(own) + "}");
    EXPECT_EQ(call(other_admin(), "GET", "/rest/domain/other.test/audio").body,
              "{" + entry(shared) + "," + entry(foreign) + "}");
    // Refusals: another domain's administrator, a user.
    EXPECT_EQ(call(other_admin(), "GET", "/rest/domain/pbx.test/audio").status, 403);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/audio").status, 403);
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/domain/pbx.test/audio").status, 403);
}

TEST_F(audio_capture_resources, a_domain_deletes_and_changes_only_its_own_rows)
{
    const int32_t shared = add_audio("", "shared");
    const int32_t own = add_audio(std::to_string(domain), "own");
    const int32_t foreign = add_audio(std::to_string(other_domain), "foreign");
    const std::string base = "/rest/domain/pbx.test/audio/";

    // System-wide and foreign files stay, with their files.
    for (int32_t row : {shared, foreign}) {
        EXPECT_EQ(call(domain_admin(), "DELETE", base + std::to_string(row)).body, "0");
        EXPECT_TRUE(tables::audiofiles.exists(row));
        EXPECT_TRUE(data_file_exists(column(row, "name")));
    }
    EXPECT_EQ(call(domain_admin(), "DELETE", base + "abc").body, "0");

    // A PUT of a row that is not the domain's makes a new row of the domain.
    const answer put = call(domain_admin(), "PUT", base + std::to_string(foreign),
                            R"({"type":"moh","string":"mine now","domain":"0"})");
    const int32_t made = std::stoi(put.body);
    EXPECT_GT(made, foreign);
    EXPECT_EQ(column(foreign, "desc"), "foreign");
    EXPECT_EQ(column(made, "atype"), "moh");
    EXPECT_EQ(column(made, "desc"), "mine now");
    EXPECT_EQ(column(made, "domain"), std::to_string(domain));

    // Its own row is changed in place; a missing member keeps its column.
    EXPECT_EQ(call(domain_admin(), "PUT", base + std::to_string(own), R"({"string":"renamed"})").body,
              std::to_string(own));
    EXPECT_EQ(column(own, "desc"), "renamed");
    EXPECT_EQ(column(own, "atype"), "prompt");

    const std::string file = column(own, "name");
    EXPECT_EQ(call(domain_admin(), "DELETE", base + std::to_string(own)).body, std::to_string(own));
    EXPECT_FALSE(tables::audiofiles.exists(own));
    EXPECT_FALSE(data_file_exists(file));

    const answer post = call(domain_admin(), "POST", "/rest/domain/pbx.test/audio", "[1,2]");
    EXPECT_EQ(column(std::stoi(post.body), "domain"), std::to_string(domain));

    EXPECT_EQ(call(domain_admin(), "PATCH", "/rest/domain/pbx.test/audio").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
}

TEST_F(audio_capture_resources, the_system_view_writes_string_members_only)
{
    struct body_case {
        const char* body;
        const char *type, *desc, *domain;
    };
    const body_case cases[] = {
        {"not json", "", "", ""},
        {R"(["type","x"])", "", "", ""},
        {R"({"type":"prompt","string":12,"domain":true})", "prompt", "", ""},
        {R"({"type":"a","string":"b","domain":"7","file":"/etc/passwd"})", "a", "b", "7"},
    };
    for (const body_case& k : cases) {
        SCOPED_TRACE(k.body);
        const answer a = call(system_admin(), "POST", "/rest/system/audio", k.body);
        ASSERT_EQ(a.status, 200);
        const int32_t row = std::stoi(a.body);
        ASSERT_TRUE(tables::audiofiles.exists(row));
        EXPECT_EQ(column(row, "atype"), k.type);
        EXPECT_EQ(column(row, "desc"), k.desc);
        EXPECT_EQ(column(row, "domain"), k.domain);
        EXPECT_EQ(column(row, "name"), "");
    }
    // A PUT of a missing row answers that id and makes nothing.
    const int32_t rows = tables::audiofiles.size();
    EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/audio/900", R"({"type":"x"})").body, "900");
    EXPECT_EQ(tables::audiofiles.size(), rows);
    EXPECT_FALSE(tables::audiofiles.exists(900));
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/audio/900").body, "0");

    // The system may delete a shared file; a name outside the audio folders
    // never reaches the disk.
    write_data_file("keep.txt", "precious");
    const int32_t odd = add_audio("", "odd");
    tables::audiofiles.set(odd, "name", "keep.txt", true, false);
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/audio/" + std::to_string(odd)).body, std::to_string(odd));
    EXPECT_FALSE(tables::audiofiles.exists(odd));
    EXPECT_EQ(read_data_file("keep.txt"), "precious");

    EXPECT_EQ(call(system_admin(), "PATCH", "/rest/system/audio").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for system admins")) << env->log->all();
}

// A capture of two UDP packets, written by python3 in the classic pcap
// format.
std::string python_capture()
{
    const peer::result r = peer::run(
        "python3 -c 'import struct,sys\n"
        "o=sys.stdout.buffer\n"
        "o.write(struct.pack(\"<IHHiIII\",0xa1b2c3d4,2,4,0,0,65535,101))\n"
        "for n in range(2):\n"
        "  p=bytes.fromhex(\"4500001c0000000040110000\")+bytes([127,0,0,1,127,0,0,1])+struct.pack(\">HHHH\",5060,5061,8,0)\n"
        "  o.write(struct.pack(\"<IIII\",1700000000+n,0,len(p),len(p))+p)'",
        "");
    EXPECT_TRUE(r.ok);
    return r.out;
}

TEST_F(audio_capture_resources, a_capture_downloads_byte_identical_and_tshark_reads_it)
{
    const std::string capture = python_capture();
    ASSERT_GT(capture.size(), 24u);
    write_data_file("recordings/call.pcap", capture);
    write_data_file("recordings/empty.pcap", "");
    indexed_table& cdr = tables::cdr;
    const auto add_cdr = [&](const char* p) {
        const int32_t row = cdr.create(false);
        cdr.set(row, "i", "call@host", false);
        cdr.set(row, "p", p, true);
        return std::to_string(row);
    };
    const std::string captured = add_cdr("recordings/call.pcap");

    http_request& c = system_admin();
    c.headers.append("Accept-Encoding: gzip, deflate\r\n");
    const answer a = call(c, "GET", "/rest/system/pcap?id=" + captured);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/vnd.tcpdump.pcap");
    EXPECT_EQ(a.header("Content-Encoding"), "");
    EXPECT_EQ(a.body, capture);
    const peer::result read = peer::run("tshark -r - -T fields -e udp.dstport 2>/dev/null", a.body);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.out, "5061\n5061\n");

    // No id, no row, no path, a missing or an empty file, another method.
    const std::string missing = add_cdr("recordings/gone.pcap");
    const std::string empty = add_cdr("recordings/empty.pcap");
    const std::string none = add_cdr("");
    const std::string refused_paths[] = {"/rest/system/pcap", "/rest/system/pcap?id=", "/rest/system/pcap?id=999",
                                         "/rest/system/pcap?id=" + none, "/rest/system/pcap?id=" + missing,
                                         "/rest/system/pcap?id=" + empty};
    for (const std::string& path : refused_paths) {
        SCOPED_TRACE(path);
        env->log->clear();
        const answer refused = call(system_admin(), "GET", path);
        EXPECT_EQ(refused.status, 404);
        EXPECT_EQ(refusal(refused), refusal_for(refused.status));
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for admins")) << env->log->all();
    }
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/pcap?id=" + captured).status, 404);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/pcap?id=" + captured).status, 403);
}

} // namespace audio_capture_resources_test_cpp

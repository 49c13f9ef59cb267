// The records and operations resources in the running exchange: telmond of
// this build on a data directory of the exchange fixture. curl drives every
// resource with the main administrator's credentials, python3's json reads
// every answer, a capture written by python3 is downloaded byte for byte
// and read by tshark.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace records_ops_program_test_cpp {

using exchange::read_file;

// Seeds one call with its capture into the data directory, starts the exchange on it and checks
// the resources over HTTP. The test body fixes the order: the data is written before the exchange
// starts, and the administrator's credentials are read from the exchange's output once it listens.
// After that as_admin sends each request of the table, whose steps build on one another. The
// capture comes last, compared with the file python3 wrote, followed by two requests that must be
// refused.
class records_ops_program : public exchange::data_test {
protected:
    records_ops_program() : data_test("rest_records_ops") {}

    // The credentials go inside single quotes on the shell line, and the other curl options follow
    // them. admin_ is empty until the test has read it from the output, so a call before that
    // would log in as nobody.
    std::string as_admin(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, "-u '" + admin_ + "' " + arguments, path);
    }
    // In the form curl's -u takes, a name and a password with a colon between them.
    std::string admin_;
};

TEST_F(records_ops_program, curl_drives_every_resource_and_tshark_reads_the_capture)
{
    // Two UDP packets in a classic pcap file, by python3.
    const std::string capture = dir_ + "/call.pcap";
    // The script sits in the shell's single quotes, so its own strings use double quotes. Each
    // packet is a 20-byte IPv4 header and an 8-byte UDP header without payload, 28 bytes, which is
    // the 0x1c in the IP length field. With the 24-byte file header and a 16-byte record header
    // for each packet, the file has 24 + 2 * 44 = 112 bytes. Source port 5060 is what tshark must
    // print at the end.
    ASSERT_TRUE(peer::run("python3 -c 'import struct\n"
                          "o=open(\"" + capture + "\",\"wb\")\n"
                          "o.write(struct.pack(\"<IHHiIII\",0xa1b2c3d4,2,4,0,0,65535,101))\n"
                          "for n in range(2):\n"
                          "  p=bytes.fromhex(\"4500001c0000000040110000\")+bytes([127,0,0,1,127,0,0,1])+struct.pack(\">HHHH\",5060,5061,8,0)\n"
                          "  o.write(struct.pack(\"<IIII\",1700000000+n,0,len(p),len(p))+p)'",
                          "")
                    .ok);
    const std::string root = data_.root;
    // The lambda uses relative paths, which land below the data root: the file it writes as cdr-id
    // is read back as root + "/cdr-id". All of this happens before the exchange is started on the
    // same directory.
    ASSERT_TRUE(exchange::change_data(root, [&] {
        using namespace pbx;
        const int32_t domain = find_domain(shared_string("localhost"));
        std::filesystem::create_directories("recordings");
        // The stored path in column "p" must be this same relative path, since the download at the
        // end finds the file through the call's row.
        std::filesystem::copy_file(capture, "recordings/call.pcap");
        indexed_table& cdr = tables::cdr;
        const int32_t row = cdr.create(false);
        // The call id ties the call to its leg below, which carries the same text in "cid". The
        // listing steps expect it back as call_id.
        cdr.set(row, shared_string("i"), shared_string("stored-call@127.0.0.1"), false);
        cdr.set(row, shared_string("d"), shared_string(domain), false);
        cdr.set(row, shared_string("f"), shared_string("<sip:9785551234@localhost>"), false);
        cdr.set(row, shared_string("p"), shared_string("recordings/call.pcap"), false);
        cdr.write_row(row);
        // One leg, belonging to extension 40, is what makes the domain's listing show exactly one
        // entry under "extensions".
        const int32_t leg = tables::cdre.create(false);
        tables::cdre.set(leg, shared_string("cid"), shared_string("stored-call@127.0.0.1"), false);
        tables::cdre.set(leg, shared_string("u"), shared_string(find_account(domain, shared_string("40"))), false);
        tables::cdre.write_row(leg);
        // The row number is not known beforehand, so it leaves the lambda through a file and later
        // forms the id= part of two requests. The temporary stream closes at the end of the
        // statement, so the number is on disk before it is read.
        std::ofstream("cdr-id") << row;
        return 0;
    }));
    const std::string cdr_id = read_file(root + "/cdr-id");

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    // This can be read only after the exchange has come up and printed it. An empty value ends the
    // test here, because the steps below depend on these credentials.
    admin_ = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin_.empty()) << pbx.output();

    // One request and the check of its answer. An empty body means that no data option is given to
    // curl, so the last POST goes out without a body.
    struct step {
        const char* method;
        std::string path;
        std::string body;
        const char* check; // python3 on the parsed answer d; prints what is expected
        const char* expected;
    };
    // The order matters, because later rows read what earlier ones stored. The credit is set to
    // 10, then 2.5 is added, and the GET must show 12.5. The billing plan must exist before it is
    // listed. The same call shows "pcap" as True in the system's list, while the domain's list
    // must not have that key at all. Bodies stand in single quotes on the command line, so a new
    // row must not contain one.
    const std::vector<step> steps = {
        {"POST", "/rest/system/audio", R"({"type":"prompt","string":"Welcome"})", "print(type(d).__name__)", "int"},
        {"GET", "/rest/system/audio", "", "print(sorted(v[\"description\"] for v in d.values()))", "['Welcome']"},
        {"POST", "/rest/domain/localhost/audio", R"({"type":"moh","string":"Hold"})", "print(type(d).__name__)", "int"},
        {"GET", "/rest/domain/localhost/audio", "", "print(len(d))", "2"},
        {"GET", "/rest/system/cdr/count", "", "print(d)", "1"},
        {"GET", "/rest/system/cdr/0-20", "", "print(d[0][\"call_id\"], d[0][\"pcap\"])", "stored-call@127.0.0.1 True"},
        {"GET", "/rest/domain/localhost/cdr/0-20", "", "print(\"pcap\" in d[0], len(d[0][\"extensions\"]))", "False 1"},
        {"GET", "/rest/domain/localhost/cdr?id=" + cdr_id, "", "print(type(d).__name__)", "dict"},
        {"GET", "/rest/domain/localhost/calls", "", "print(d)", "[]"},
        {"GET", "/rest/system/sms", "", "print(d)", "[]"},
        {"GET", "/rest/domain/localhost/sms", "", "print(d)", "[]"},
        {"POST", "/rest/domain/localhost/credit", R"({"value":"10"})", "print(d)", "True"},
        {"POST", "/rest/domain/localhost/credit", R"({"add":"true","value":"2.5"})", "print(d)", "True"},
        {"GET", "/rest/domain/localhost/credit", "", "print(d)", "12.5"},
        {"GET", "/rest/domain/localhost/credit?month=1&year=2000", "", "print(d)", "False"},
        {"GET", "/rest/system/trunks", "", "print(type(d).__name__)", "dict"},
        {"GET", "/rest/system/swupdate", "", "print(d[\"initiated\"], d[\"finished\"])", "False False"},
        {"POST", "/rest/system/billing", R"({"name":"Plan","rates":"US,+1,0.05,60,0"})", "print(type(d).__name__)", "int"},
        {"GET", "/rest/system/billing", "", "print([e[\"name\"] for e in d])", "['Plan']"},
        {"POST", "/rest/system/billing?test=localhost", "", "print(d)", "True"},
    };
    // The checks in the loop do not stop the test, so one failing step still lets the others run.
    // The trace names the method and path, without which a failure would not tell which row it
    // came from.
    for (const step& s : steps) {
        SCOPED_TRACE(std::string(s.method) + " " + s.path);
        // The method is given with -X even for GET and for the POST without a body, since curl
        // would otherwise choose it from the presence of data.
        const std::string answer =
            as_admin("-X " + std::string(s.method) + (s.body.empty() ? "" : " --data-binary '" + s.body + "'"), s.path);
        EXPECT_EQ(rest_test::status_line(answer), "HTTP/1.1 200 Ok") << answer;
        // Python's print ends its line, hence the newline added to the expected text.
        EXPECT_EQ(rest_test::python_json(rest_test::body_of(answer), s.check), std::string(s.expected) + "\n") << answer;
    }

    // The capture, byte for byte, read by tshark.
    const std::string downloaded = dir_ + "/downloaded.pcap";
    // The body goes straight to a file, without the headers that as_admin's answers include. With
    // --compressed curl undoes a content encoding before it saves, so the comparison sees the
    // plain bytes. Without -f curl also succeeds on an HTTP error, so it is cmp that shows whether
    // the capture arrived.
    ASSERT_TRUE(peer::run("curl -s -u '" + admin_ + "' --compressed -o '" + downloaded + "' 'http://127.0.0.1:" +
                              std::to_string(data_.http) + "/rest/system/pcap?id=" + cdr_id + "'",
                          "")
                    .ok);
    EXPECT_TRUE(peer::run("cmp '" + capture + "' '" + downloaded + "'", "").ok);
    // One line for each packet, so the count of packets is checked along with the port. Messages
    // of tshark on stderr are dropped, leaving just the field values.
    EXPECT_EQ(peer::run("tshark -r '" + downloaded + "' -T fields -e udp.srcport 2>/dev/null", "").out, "5060\n5060\n");

    // Refused without credentials; unsupported methods answer 404.
    EXPECT_EQ(rest_test::status_line(rest_test::curl_web(data_.http, "", "/rest/system/cdr/count")),
              "HTTP/1.1 403 Permission Denied");
    // The credentials are valid here, so the 404 comes from the method and not from a missing
    // login.
    EXPECT_EQ(rest_test::status_line(as_admin("-X DELETE", "/rest/system/swupdate")), "HTTP/1.1 404 Not Found");

    // The exchange must also end with 0 after all these requests; its output is shown if it does
    // not.
    EXPECT_EQ(pbx.stop(), 0) << pbx.output();
}

} // namespace records_ops_program_test_cpp

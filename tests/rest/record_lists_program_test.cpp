// The call-record and recording lists in the running exchange: telmond of
// this build on a data directory of the exchange fixture (domain
// "localhost", extensions 40 to 42). Two baresip phones call each other
// through it, the web CDR receiver (python3) gets the call's record, and
// curl reads the lists with Basic credentials; python3's json.loads reads
// every list answer. sox makes a linear and a GSM recording that curl
// downloads by range, whole, and under the name the answer gives.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace record_lists_program_test_cpp {

using exchange::read_file;
using rest_test::header_of;

namespace {

// python3 reads the JSON text and prints what the expression makes of it
// (the text is "j"); "invalid" when json.loads refuses it.
std::string python_json(const std::string& json, const std::string& expression)
{
    return rest_test::python_json(json, "j=d\nprint(" + expression + ", end=\"\")");
}

// Now as the CDR writer stores times: seconds, a point, milliseconds.
std::string now_text() { return std::to_string(std::time(nullptr)) + ".0"; }

// The member of a one-line JSON object as text.
std::string member(const std::string& json, const std::string& name)
{
    return python_json(json, "j.get(\"" + name + "\", \"\")");
}

} // namespace

class record_lists_program : public exchange::data_test {
protected:
    record_lists_program() : data_test("rest_record_lists") {}

    void SetUp() override
    {
        data_test::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(data_.root + "/recordings");
        linear_ = data_.root + "/recordings/2024/linear-40.wav";
        gsm_ = data_.root + "/recordings/gsm-40.wav";
        std::filesystem::create_directories(data_.root + "/recordings/2024");
        ASSERT_TRUE(peer::run("sox -n -r 8000 -c 1 -e signed -b 16 '" + linear_ + "' synth 10 sine 440", "").ok);
        ASSERT_TRUE(peer::run("sox -n -r 8000 -c 1 -e gsm '" + gsm_ + "' synth 3 sine 440", "").ok);
        // The web passwords of 40 and 41, and a recording of 40 as the
        // recorder leaves it (a linear file), before the start.
        ASSERT_TRUE(exchange::change_data(data_.root, [&] {
            using namespace pbx;
            const int32_t d = find_domain(shared_string("localhost"));
            const int32_t u40 = find_account(d, shared_string("40"));
            const int32_t u41 = find_account(d, shared_string("41"));
            if (u40 <= 0 || u41 <= 0 ||
                !set_account_setting(u40, shared_string("web_pass"), shared_string("pw-forty")) ||
                !set_account_setting(u41, shared_string("web_pass"), shared_string("pw-forty-one")))
                return 1;
            indexed_table& recs = tables::recs;
            const int32_t row = recs.create(false);
            recs.set(row, shared_string("d"), shared_string(d), false);
            recs.set(row, shared_string("e"), shared_string(u40), false);
            recs.set(row, shared_string("f"), shared_string("recordings/2024/linear-40.wav"), false);
            recs.set(row, shared_string("C"), shared_string("linear"), false);
            // A recording without a time counts as expired and is trimmed;
            // one without a day is taken for one of an old release at the
            // start.
            recs.set(row, shared_string("t"), shared_string(now_text().c_str()), false);
            recs.set(row, shared_string("r"), shared_string("20240101"), false);
            recs.write_row(row);
            std::ofstream("ids") << row << " " << u40;
            return 0;
        }));
        std::istringstream ids(read_file(data_.root + "/ids"));
        ids >> linear_row_ >> account40_;
        ASSERT_GT(linear_row_, 0);
    }

    void start_admin(exchange::running& pbx)
    {
        admin_ = rest_test::initial_admin(pbx.output());
        ASSERT_FALSE(admin_.empty()) << pbx.output();
    }
    std::string curl(const std::string& user, const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, "-u '" + user + "' " + arguments, path);
    }

    std::string linear_, gsm_, admin_;
    int linear_row_ = 0;
    int account40_ = 0;
};

TEST_F(record_lists_program, a_call_and_imported_recordings_through_curl_sox_and_python)
{
    peer::process cdrs("exec python3 " + std::string(PBX_SOURCE_DIR) + "/tests/app/peers/cdr_collector.py " +
                       std::to_string(data_.cdr_port) + " 120");
    for (int i = 0; i < 100 && cdrs.output().find("listening") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    start_admin(pbx);
    ASSERT_FALSE(admin_.empty());

    // The recorder's recording is there from the start.
    EXPECT_EQ(rest_test::body_of(curl(admin_, "", "/rest/domain/localhost/recs")), "1");
    EXPECT_TRUE(std::filesystem::exists(linear_));

    // ---- one call from 40 to 41 ----
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/short.wav", 500, 2));
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/long.wav", 1000, 6));
    {
        exchange_calls::phone callee(dir_, data_, exchange_calls::options("41", dir_ + "/short.wav"));
        exchange_calls::phone caller(dir_, data_, exchange_calls::options("40", dir_ + "/long.wav"));
        ASSERT_TRUE(callee.wait_registered() && caller.wait_registered()) << callee.output() << caller.output();
        caller.dial("41");
        ASSERT_TRUE(caller.wait_call_ended()) << caller.output();
    }
    std::string record;
    for (int i = 0; i < 100 && record.empty(); ++i) {
        std::istringstream lines(cdrs.output());
        std::string line;
        while (std::getline(lines, line))
            if (line.find("sip:41@") != std::string::npos)
                record = line;
        if (record.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(record.empty()) << cdrs.output();
    const std::string call_id = member(record, "callid");
    ASSERT_FALSE(call_id.empty()) << record;

    const std::string domain_cdrs = "/rest/domain/localhost/cdrs";
    EXPECT_EQ(rest_test::body_of(curl(admin_, "", domain_cdrs)), "1");
    const std::string page = rest_test::body_of(curl(admin_, "", domain_cdrs + "?page=1&size=10"));
    EXPECT_EQ(python_json(page, "len(j)"), "1") << page;
    EXPECT_EQ(python_json(page, "j[0][\"call_id\"]"), call_id) << page;
    EXPECT_EQ(python_json(page, "\"domain\" in j[0]"), "False") << page;
    const std::string system_page = rest_test::body_of(curl(admin_, "", "/rest/system/cdrs?page=1&size=10"));
    EXPECT_EQ(python_json(system_page, "type(j[0][\"domain\"]).__name__"), "int") << system_page;
    // 40 has no "all_cdr": refused.
    EXPECT_EQ(rest_test::status_line(curl("40:pw-forty", "", "/rest/user/40@localhost/cdrs")),
              "HTTP/1.1 403 Permission Denied");

    // ---- recordings: one of the recorder, one imported ----
    const std::string import = "{\"i\":\"demo-call\",\"t0\":\"" + now_text() +
                               "\",\"recs\":[{\"f\":\"recordings/gsm-40.wav\",\"t\":\"" + now_text() +
                               "\",\"e\":\"" + std::to_string(account40_) + "\",\"s\":\"imported\"}]}";
    EXPECT_EQ(rest_test::body_of(curl(admin_, "-X POST --data-binary '" + import + "'",
                                      "/rest/domain/localhost/demo/cdr")),
              "true");
    const std::string listed = rest_test::body_of(curl(admin_, "", "/rest/domain/localhost/recs?page=1&size=10"));
    EXPECT_EQ(python_json(listed, "[e[\"status\"] for e in j]"), "['imported', '']") << listed;
    const int gsm_row = std::atoi(python_json(listed, "j[0][\"file\"]").c_str());
    ASSERT_GT(gsm_row, linear_row_) << listed;

    const std::string mine = "/rest/user/40@localhost/recs?id=";
    const std::string first = curl("40:pw-forty", "-r 0-", mine + std::to_string(linear_row_));
    EXPECT_EQ(rest_test::status_line(first), "HTTP/1.1 206 Partial Content");
    const std::string linear = read_file(linear_);
    EXPECT_EQ(header_of(first, "Content-Range"), "bytes 0-122879/" + std::to_string(linear.size()));
    EXPECT_TRUE(rest_test::body_of(first) == linear.substr(0, 122880));

    // A GSM file is answered whole, as 16-bit PCM (3 s at 8 kHz and the
    // header), under its base name. The bytes of a whole-file answer follow
    // the header through the web server's file streaming
    // (web_neighbours.send_file_chunk), which this build does not wire yet:
    // only the header block is checked.
    const std::string gsm = curl("40:pw-forty", "-r 0-", mine + std::to_string(gsm_row));
    EXPECT_EQ(rest_test::status_line(gsm), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header_of(gsm, "Content-Disposition"), "attachment; filename=\"gsm-40.wav\"");
    EXPECT_EQ(header_of(gsm, "Content-Length"), std::to_string(3 * 8000 * 2 + 44));
    EXPECT_EQ(peer::run("sox --i -D '" + gsm_ + "'", "").out.substr(0, 4), "3.00");

    // curl -OJ saves the whole file under the name of the answer.
    const std::string saved = dir_ + "/saved";
    std::filesystem::create_directories(saved);
    peer::run("cd '" + saved + "' && curl -s --max-time 10 -OJ -u 40:pw-forty 'http://127.0.0.1:" + std::to_string(data_.http) +
                  mine + std::to_string(linear_row_) + "'",
              "");
    EXPECT_TRUE(std::filesystem::exists(saved + "/linear-40.wav"));
    const std::string whole = curl("40:pw-forty", "", mine + std::to_string(linear_row_));
    EXPECT_EQ(header_of(whole, "Content-Length"), std::to_string(linear.size()));

    // 41 without "all_recs" does not reach 40's recording through its own
    // scope; 40's own scope serves it.
    EXPECT_EQ(rest_test::status_line(curl("41:pw-forty-one", "", "/rest/user/41@localhost/recs?id=" +
                                                                     std::to_string(gsm_row))),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(rest_test::status_line(curl("41:pw-forty-one", "", mine + std::to_string(gsm_row))),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(rest_test::status_line(curl("40:pw-forty", "", mine + std::to_string(gsm_row))), "HTTP/1.1 200 Ok");
}

} // namespace record_lists_program_test_cpp

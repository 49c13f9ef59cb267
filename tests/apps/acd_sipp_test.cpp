// An agent group in the running exchange: group 700 (made by create_user)
// with agents 41 and 42, both logged in. sipp registers 41 and 42, then
// waits as their phones; sipp as 40 calls 700 and is answered with the
// queue. Both agents ring; 41 answers and is bridged with the caller, 42
// is cancelled as completed elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps_sipp.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/run_peer.h"

namespace acd_sipp_test_cpp {

using apps_sipp::app_peers;
using apps_sipp::apps_peers;
using exchange::read_file;

// Two end-to-end tests drive a running exchange with sipp processes as the phones and the caller.
// Each seeds the data directory before the exchange starts, registers the agents, leaves a sipp
// scenario waiting on every registered port, and only then places the call to 700. The caller runs
// to its end first, then the agents are waited for, so the notes they leave are complete when
// searched. The first test judges the call by those notes and the interaction rows, the second by
// the lines an HTTP event peer prints.
class acd_sipp : public apps_sipp::sipp_test {
protected:
    acd_sipp() : sipp_test("acd_sipp") {}
};

TEST_F(acd_sipp, the_first_agent_to_answer_takes_the_call_and_the_other_is_cancelled)
{
    // The lambda reports success as 0 and returns 1 when the group got no account, so a failed
    // setup ends the test before an exchange is started.
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        using pbx::shared_string;
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("blacklist_attempts")), shared_string("100"));
        pbx::ctrl_save_settings();
        const apps_sipp::group_rows group = apps_sipp::add_group("acds", pbx::tables::acds);
        if (group.account <= 0)
            return 1;
        // The agents are one space-separated text of account names, and speed_limit equals how
        // many are listed: 2 here, 1 in the other test with its single agent.
        const std::pair<const char*, const char*> settings[] = {
            {"all_agents", "41 42"}, {"speed_limit", "2"}, {"delay", "2"}, {"contyp", "pickup"},
        };
        for (const auto& [column, value] : settings)
            pbx::tables::acds.set(group.row, shared_string(column), shared_string(value), true, false);
        return 0;
    }));
    // Declared before the sipp processes, so on an early return from a failed ASSERT they are
    // destroyed first and the exchange last.
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    // Each port is used twice, first for the registration and then by the waiting agent, so that a
    // call sent to the registered phone arrives at the scenario listening there.
    const int port41 = net_test::free_port(SOCK_DGRAM);
    const int port42 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port41)) << read_file(dir_ + "/reg41.txt");
    ASSERT_TRUE(register_phone("42", port42)) << read_file(dir_ + "/reg42.txt");
    const std::string notes41 = dir_ + "/agent41.txt";
    const std::string notes42 = dir_ + "/agent42.txt";
    // Both agents must be up before the caller starts, since the group rings them as soon as it
    // handles the call. Only 41 is given a media port, because 42 is cancelled before it has any
    // audio.
    peer::process agent41(sipp("-sf " + apps_peers() + "acd-agent-answer.xml -mp " +
                                   std::to_string(net_test::free_udp_range(4)),
                               port41, notes41, "60s"));
    peer::process agent42(sipp("-sf " + apps_peers() + "acd-agent-cancelled.xml", port42, notes42, "60s"));

    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 8)) << "sox or the pcap";
    const std::string notes40 = dir_ + "/caller.txt";
    {
        // For sipp, -s is the number dialled and -d the length of the scenario's pause in
        // milliseconds, so the caller stays about 8 seconds.
        peer::process caller(sipp("-sf " + app_peers() + "call-tone.xml -inf " + users("caller.csv", "40") +
                                      " -s 700 -d 8000 -mp " + std::to_string(net_test::free_udp_range(4)),
                                  net_test::free_port(SOCK_DGRAM), notes40, "40s"));
        // The end of the process and its success are checked apart: a caller that hangs aborts the
        // test, while a failed scenario is recorded and the later checks still run.
        ASSERT_TRUE(caller.wait(50000)) << pbx.output();
        EXPECT_TRUE(caller.exited_cleanly()) << read_file(notes40) << "\n---\n"
                                             << read_file(data_.root + "/telmond.log");
    }
    ASSERT_TRUE(agent41.wait(30000)) << read_file(notes41) << "\n---\n" << read_file(notes40) << "\n---\n"
                                     << read_file(data_.root + "/telmond.log");
    EXPECT_TRUE(agent41.exited_cleanly()) << read_file(notes41) << "\n---\n" << read_file(data_.root + "/telmond.log");
    ASSERT_TRUE(agent42.wait(30000));
    EXPECT_TRUE(agent42.exited_cleanly()) << read_file(notes42);

    // The caller heard the queue: the group answered with SDP.
    const std::string caller_seen = read_file(notes40);
    EXPECT_NE(caller_seen.find("SIP/2.0 200"), std::string::npos) << caller_seen;
    EXPECT_NE(caller_seen.find("m=audio"), std::string::npos) << caller_seen;
    const std::string cancelled = read_file(notes42);
    // This Reason header tells a phone that someone else took the call, which a plain CANCEL would
    // not say.
    EXPECT_NE(cancelled.find("Reason: SIP;cause=200;text=\"Call completed elsewhere\""), std::string::npos)
        << cancelled;
    // The rows have to be written before the exchange is stopped and the loop below reads them.
    EXPECT_TRUE(apps_sipp::interactions_written(data_.root)) << read_file(data_.root + "/telmond.log");
    EXPECT_EQ(pbx.stop(), 0);

    // The group's interaction row: the caller waited a few seconds, talked
    // with 41 and was never held.
    int rows = 0;
    std::string all;
    for (const apps_sipp::interaction_row& row : apps_sipp::interaction_rows(data_.root, dir_ + "/rows.txt")) {
        // Rows of every account are collected before the filter, so a failure of the final count
        // shows what was written instead.
        all += row.account + " " + row.type + " " + std::to_string(row.waited) + " " + std::to_string(row.rang) + " " +
               std::to_string(row.talked) + " " + std::to_string(row.held) + "\n";
        if (row.account != "700")
            continue;
        ++rows;
        SCOPED_TRACE(row.type);
        // A call that was never held is marked by -1, which differs from a hold of zero length.
        EXPECT_EQ(row.held, -1);
        // Exact times vary between runs, so only upper bounds are set; a clock time stored in
        // place of a duration would exceed them.
        EXPECT_LT(row.waited, 60000);
        EXPECT_LT(row.rang, 60000);
        EXPECT_LT(row.talked, 60000);
    }
    // Without a row for 700 the checks in the loop would never run, so the count has to be tested
    // too.
    EXPECT_GE(rows, 1) << all;
}

// The group's event URL is "json:" + python3's http.server: the call's
// entry, its connection to 41 and its end reach the server in that order,
// each a JSON object with the members of an event report.
TEST_F(acd_sipp, sipp_call_is_reported_to_python_http_server_at_entry_connection_and_end)
{
    // The argument 3 matches the number of event lines read below. The peer starts first because
    // its port becomes part of the group's settings.
    peer::background events("exec python3 " PBX_SOURCE_DIR "/tests/apps/acd_event_peer.py 3");
    const std::string first = events.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const std::string url = "json:127.0.0.1:" + first.substr(5) + "/acd/events";
    ASSERT_TRUE(exchange::change_data(data_.root, [&url] {
        using pbx::shared_string;
        pbx::ctrl_write_setting(pbx::ctrl_find_setting(shared_string("blacklist_attempts")), shared_string("100"));
        pbx::ctrl_save_settings();
        const apps_sipp::group_rows group = apps_sipp::add_group("acds", pbx::tables::acds);
        if (group.account <= 0)
            return 1;
        const std::pair<const char*, std::string> settings[] = {
            {"all_agents", "41"}, {"speed_limit", "1"}, {"delay", "2"}, {"contyp", "pickup"}, {"soap_welcome", url},
        };
        for (const auto& [column, value] : settings)
            pbx::tables::acds.set(group.row, shared_string(column), shared_string(value.c_str()), true, false);
        return 0;
    }));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();

    const int port41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port41)) << read_file(dir_ + "/reg41.txt");
    const std::string notes41 = dir_ + "/agent41.txt";
    peer::process agent41(sipp("-sf " + apps_peers() + "acd-agent-answer.xml -mp " +
                                   std::to_string(net_test::free_udp_range(4)),
                               port41, notes41, "60s"));
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 8)) << "sox or the pcap";
    const std::string notes40 = dir_ + "/caller.txt";
    {
        peer::process caller(sipp("-sf " + app_peers() + "call-tone.xml -inf " + users("caller.csv", "40") +
                                      " -s 700 -d 6000 -mp " + std::to_string(net_test::free_udp_range(4)),
                                  net_test::free_port(SOCK_DGRAM), notes40, "40s"));
        ASSERT_TRUE(caller.wait(50000)) << pbx.output();
        EXPECT_TRUE(caller.exited_cleanly()) << caller.output() << read_file(notes40) << "\n---\n"
                                             << read_file(data_.root + "/telmond.log");
    }
    ASSERT_TRUE(agent41.wait(30000)) << read_file(notes41);

    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i)
        got.push_back(events.line());
    const std::string log = read_file(data_.root + "/telmond.log");
    // The expected text stops at the opening quote of the call id, as the id differs on each run.
    const std::string head = "POST|/acd/events||application/json|json {\"acd\":\"700\",\"callid\":\"";
    const char* const members[] = {"from", "to", "duration", "state", "extension", "agent", "reason"};
    for (const std::string& line : got) {
        ASSERT_EQ(line.rfind(head, 0), 0u) << line << "\n---\n" << log;
        size_t at = head.size();
        for (const char* m : members) {
            // Each search starts where the previous member was found, so a member out of order is
            // not found. Quotes inside a JSON value are escaped, so this pattern matches only a
            // real member name.
            const size_t next = line.find(std::string(",\"") + m + "\":", at);
            ASSERT_NE(next, std::string::npos) << m << " in order: " << line;
            at = next;
        }
        EXPECT_NE(line.find("\"to\":\"<sip:700@"), std::string::npos) << line;
        EXPECT_EQ(line.find("\"duration\":\""), std::string::npos) << "duration is a number: " << line;
        // The seconds since the call entered the group, from its entry on.
        const size_t duration = line.find("\"duration\":");
        ASSERT_NE(duration, std::string::npos) << line;
        // The key with its quotes and colon is 11 characters long, and stoll stops at the first
        // non-digit: "duration":4,"state" yields 4.
        EXPECT_LT(std::stoll(line.substr(duration + 11)), 60) << line;
    }
    EXPECT_NE(got[0].find("\"state\":\"waiting\",\"extension\":\"\""), std::string::npos) << got[0];
    // The closing brace pins reason as the last member; it is still empty at connection and
    // becomes normal at the end.
    EXPECT_NE(got[1].find("\"state\":\"connected\",\"extension\":\"41\",\"agent\":\"\",\"reason\":\"\"}"),
              std::string::npos)
        << got[1];
    EXPECT_NE(got[2].find("\"state\":\"terminated\",\"extension\":\"41\""), std::string::npos) << got[2];
    EXPECT_NE(got[2].find("\"reason\":\"normal\"}"), std::string::npos) << got[2];
    EXPECT_EQ(pbx.stop(), 0);
}

} // namespace acd_sipp_test_cpp

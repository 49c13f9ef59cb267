// Records and the software update of the running exchange, with real
// peers: a call that sipp places between two extensions leaves a record
// that /rest/domain/localhost/cdr lists; a software update started through
// /rest/system/swupdate fetches its list and a file from a python3 HTTPS
// server whose certificate (openssl) the exchange trusts, checks the
// file's SHA-256 and writes it; curl follows the progress to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../apps/apps_sipp.h"
#include "accounts/domains.h"
#include "core/files.h"
#include "crypto/trusted_authorities.h"
#include "net/test_certificates.h"
#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace records_call_program_test_cpp {

using exchange::read_file;

// Each test starts its own exchange on data_, takes the administrator's credentials from its
// output into admin_, and only then sends requests with as_admin.
class records_call_program : public apps_sipp::sipp_test {
protected:
    records_call_program() : sipp_test("rest_records_call") {}

    // Returns the whole answer, so callers cut out the status line or the body themselves. The
    // body goes to the shell in single quotes and must not contain one. The content type is sent
    // only along with a body.
    std::string as_admin(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return rest_test::curl_web(data_.http,
                                   "-u '" + admin_ + "' -X " + method +
                                       (body.empty() ? "" : " -H 'Content-Type: application/json' --data-binary '" +
                                                                body + "'"),
                                   path);
    }
    // Empty until a test has read it from the output of the running exchange.
    std::string admin_;
};

TEST_F(records_call_program, a_call_between_two_extensions_is_listed_by_the_domains_records)
{
    ASSERT_TRUE(exchange_calls::make_tone_pcap(dir_ + "/tone.pcap", 1000, 1));
    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    admin_ = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin_.empty()) << pbx.output();
    // No record before the call, so the single one found later can only be this call's. The
    // newline in the expected text comes from python's print.
    EXPECT_EQ(rest_test::python_json(rest_test::body_of(as_admin("GET", "/rest/domain/localhost/cdr/count")), "print(d)"),
              "0\n");

    // The same port is registered for 41 and then given to the sipp that answers, so the call
    // arrives where that sipp listens.
    const int port_41 = net_test::free_port(SOCK_DGRAM);
    ASSERT_TRUE(register_phone("41", port_41)) << read_file(dir_ + "/reg41.txt");
    const std::string answered = dir_ + "/41.txt", calling = dir_ + "/40.txt";
    // The answering side has to run before the caller starts, or the call would find nobody on the
    // registered port.
    peer::process forty_one(sipp("-sf " + apps_sipp::app_peers() + "ivr-answer.xml -mp " +
                                     std::to_string(net_test::free_udp_range(4)),
                                 port_41, answered, "30s"));
    // -s names the dialled extension, -inf gives the caller's account from a CSV file, and -d
    // holds the call for 1000 ms. With -aa sipp itself answers requests such as OPTIONS or NOTIFY
    // that the exchange may send during the call.
    peer::process caller(sipp("-sf " + apps_sipp::app_peers() + "call-tone.xml -inf " + users("caller.csv", "40") +
                                  " -s 41 -d 1000 -aa -mp " + std::to_string(net_test::free_udp_range(4)),
                              net_test::free_port(SOCK_DGRAM), calling, "20s"));
    ASSERT_TRUE(caller.wait(30000));
    EXPECT_TRUE(caller.exited_cleanly()) << read_file(calling) << "\n---\n" << read_file(data_.root + "/telmond.log");
    ASSERT_TRUE(forty_one.wait(10000));

    // The record is written when the call has ended.
    std::string list;
    // Asks up to 50 times, 200 ms apart, so for about 10 seconds. If the record never comes, the
    // checks below fail and print the last answer.
    for (int i = 0; i < 50; ++i) {
        list = as_admin("GET", "/rest/domain/localhost/cdr/0-20");
        if (rest_test::python_json(rest_test::body_of(list), "print(len(d))") == "1\n")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(rest_test::status_line(list), "HTTP/1.1 200 Ok") << list;
    // Both addresses are looked for in the text of the whole record, so the check does not depend
    // on which members hold them.
    EXPECT_EQ(rest_test::python_json(rest_test::body_of(list),
                                     "r=d[0]\nprint(len(d), \"sip:40@localhost\" in json.dumps(r), "
                                     "\"sip:41@localhost\" in json.dumps(r))"),
              "1 True True\n")
        << list;
    // The exchange must also end cleanly on SIGTERM, with exit code 0.
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();
}

TEST_F(records_call_program, a_software_update_from_a_trusted_https_server_writes_the_checked_file)
{
    const std::string tls = net_test::ip_tls_material();
    ASSERT_FALSE(tls.empty());
    // The data is changed before the exchange starts, so that it comes up with the authority
    // behind the python server's certificate already trusted.
    ASSERT_TRUE(exchange::change_data(data_.root, [&tls] {
        pbx::read_trusted_cas(pbx::load_file(pbx::shared_string((tls + "/ca.pem").c_str())));
        // The web client's requests and answers in the log a failure shows.
        const int level = pbx::ctrl_find_setting(pbx::shared_string("log_event_webclient"));
        // A code other than 0 fails the surrounding assertion instead of going on without the log
        // setting.
        if (level < 0)
            return 2;
        pbx::ctrl_write_setting(level, pbx::shared_string("9"));
        pbx::ctrl_save_settings();
        return 0;
    }));

    // The served folder: the file, and the list naming it with its digest.
    const std::string www = dir_ + "/www";
    ASSERT_TRUE(peer::run("mkdir -p '" + www + "' && head -c 300000 /dev/urandom > '" + www + "/update.bin'", "").ok);
    // sha256sum prints the digest as 64 hex digits and then the file name; only the digits belong
    // in the list.
    const std::string digest = peer::run("sha256sum '" + www + "/update.bin'", "").out.substr(0, 64);
    const int port = net_test::free_port();
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    // The temporary stream is closed at the end of the statement, so the list is complete on disk
    // before the server starts.
    std::ofstream(www + "/list.xml") << "<?xml version=\"1.0\"?>\n<update-list>\n<file link=\"" << base
                                     << "/update.bin\" name=\"update.bin\" sha256=\"" << digest
                                     << "\"/>\n</update-list>\n";
    // The arguments are the folder, the port, the certificate and the key. "ready" is printed once
    // the socket is bound and wrapped in TLS, and flushed because output to a pipe is buffered.
    // The server logs its requests on stderr; 2>&1 brings them into the output that a failure
    // shows.
    peer::process server("exec /usr/bin/python3 -c 'import functools,http.server,ssl,sys\n"
                         "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
                         "s=http.server.ThreadingHTTPServer((\"127.0.0.1\",int(sys.argv[2])),h)\n"
                         "c=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                         "c.load_cert_chain(sys.argv[3],sys.argv[4])\n"
                         "s.socket=c.wrap_socket(s.socket,server_side=True)\n"
                         "print(\"ready\",flush=True)\n"
                         "s.serve_forever()' '" +
                         www + "' " + std::to_string(port) + " " + tls + "/ip.pem " + tls + "/ip.key 2>&1");
    // Waits up to 200 times 50 ms, about 10 seconds, for the server to be ready; an update started
    // earlier could find the port closed.
    for (int i = 0; i < 200 && server.output().find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(server.output().find("ready"), std::string::npos) << server.output();

    exchange::running pbx(data_);
    ASSERT_TRUE(pbx.wait_listening()) << pbx.output();
    admin_ = rest_test::initial_admin(pbx.output());
    ASSERT_FALSE(admin_.empty()) << pbx.output();
    EXPECT_EQ(rest_test::python_json(rest_test::body_of(as_admin("GET", "/rest/system/swupdate")),
                                     "print(d[\"initiated\"], d[\"finished\"])"),
              "False False\n");
    // The answer only says that the update has started. Its outcome has to be asked for, which the
    // loop below does.
    const std::string started = as_admin("POST", "/rest/system/swupdate", "{\"url\":\"" + base + "/list.xml\"}");
    EXPECT_EQ(rest_test::python_json(rest_test::body_of(started), "print(d)"), "True\n") << started;

    std::string progress;
    for (int i = 0; i < 100; ++i) {
        progress = rest_test::python_json(rest_test::body_of(as_admin("GET", "/rest/system/swupdate")),
                                          "print(d[\"initiated\"], d[\"finished\"], d[\"success\"], d[\"total\"], "
                                          "d[\"done\"])");
        // Looks at "initiated" and "finished" only, so a failed update ends the wait too and shows
        // in the comparison below instead of using up the 20 seconds.
        if (progress.rfind("True True", 0) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The list names one file, so total and done are both 1.
    EXPECT_EQ(progress, "True True True 1 1\n") << server.output() << "\n---\n"
                                                << read_file(data_.root + "/telmond.log");
    // The file arrives in the data directory under the name the list gives it, and cmp compares
    // all its bytes with the served one.
    EXPECT_TRUE(peer::run("cmp '" + www + "/update.bin' '" + data_.root + "/update.bin'", "").ok);
    EXPECT_EQ(pbx.stop(SIGTERM), 0) << pbx.output();
}

} // namespace records_call_program_test_cpp

// The finished exchange end to end, set up the way its administrator sets
// it up: telmond of this build started on a data directory that holds only
// the settings file with its ports, and everything else made through the
// REST API with the main administrator's credentials of the first start.
// Real peers from Debian's packages do what phones, directory clients, CTI
// programs and outside systems do:
// - provisioning and directory: curl and tftp-hpa fetch a phone's file by
//   its MAC address (TFTP through the built-in model script), which holds
//   the account's credentials only while the plug-and-play window is open;
//   ldapsearch finds an address-book entry;
// - scripting and CTI: a trunk script of the domain routes an incoming
//   call (sipp) to an extension (baresip); a CSTA client (python3 over TCP)
//   makes a call and follows its events; a SOAP request (curl, read by
//   python3's xml.etree) reads an account;
// - outside links: the records of a call reach an HTTP receiver (python3's
//   http.server) as the web CDR and per-leg JSON documents, and a MariaDB
//   server through a script of the CDR event.
// One exchange serves the suite; each case makes what it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/fresh_exchange.h"
#include "support/free_ports.h"
#include "support/mariadb_peer.h"
#include "support/run_peer.h"

namespace applications_exchange_test_cpp {

namespace {

using exchange::read_file;
using fresh_exchange::rest;
using rest_test::python_json;
using rest_test::status_line;

std::string peers_dir() { return std::string(PBX_SOURCE_DIR) + "/tests/app/peers/"; }

constexpr const char* phone_mac = "001565ABCDEF";

// The extensions of the suite: number, first name, family name.
struct extension {
    const char* number;
    const char* first;
    const char* last;
};
constexpr extension extensions[] = {{"40", "Ann", "Lee"}, {"41", "Bob", "Marsh"}, {"42", "Cy", "Ode"}};

class applications_exchange : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string name = "/tmp/pbx_applications_XXXXXX";
        if (!mkdtemp(name.data()))
            return;
        dir_ = name;
        ldap_port_ = net_test::free_port(SOCK_STREAM);
        tftp_port_ = net_test::free_port(SOCK_DGRAM);
        data_ = fresh_exchange::make_data(dir_, {{"ip_ldap_port", std::to_string(ldap_port_)},
                                                 {"ip_tftp_port", "127.0.0.1:" + std::to_string(tftp_port_)}});
        if (data_.root.empty())
            return;
        pbx_ = std::make_unique<exchange::running>(data_);
        if (!pbx_->wait_listening()) {
            setup_failure_ = "telmond did not listen:\n" + pbx_->output();
            return;
        }
        const std::string admin = rest_test::initial_admin(pbx_->output());
        if (admin.empty()) {
            setup_failure_ = "no initial administrator password:\n" + pbx_->output();
            return;
        }
        api_ = std::make_unique<rest>(data_.http, admin, dir_);
        const std::string made = api_->send("POST", "/rest/system/domains", "[\"localhost\"]");
        if (made != "\"ok\"") {
            setup_failure_ = "the domain was not made: " + made;
            return;
        }
        // 40 comes with its desk phone.
        for (const extension& e : extensions) {
            const std::string password = exchange::random_password() + "#7Wp";
            data_.passwords[e.number] = password;
            const std::string form = std::string("{\"type\":\"extensions\",\"account_ext\":\"") + e.number +
                                     "\",\"first_name\":\"" + e.first + "\",\"last_name\":\"" + e.last +
                                     "\",\"password\":\"" + password + "\",\"web_pass\":\"" + password + "\"" +
                                     (e.number == std::string("40") ? std::string(",\"mac\":\"") + phone_mac + "\""
                                                                    : std::string()) +
                                     "}";
            api_->send("POST", "/rest/domain/localhost/addacc", form);
        }
        const std::string listed = api_->get("/rest/domain/localhost/extensions");
        const std::string names =
            python_json(listed, "print(\" \".join(o[\"name\"] + \":\" + \",\".join(o[\"macs\"]) for o in d), end=\"\")");
        if (names != std::string("40:") + phone_mac + " 41: 42:") {
            setup_failure_ = "the extensions were not made: " + listed;
            return;
        }
        ready_ = true;
    }
    static void TearDownTestSuite()
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
        }
        pbx_.reset();
        api_.reset();
        if (!dir_.empty())
            peer::remove_dir(dir_);
        if (data_.media_begin > 0)
            net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
    }
    void SetUp() override { ASSERT_TRUE(ready_) << setup_failure_; }

    // A file of the suite's folder with the text; its path.
    static std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Stores the system's copy of the page (a template, a rules file or a
    // script) through the page-template resource.
    static std::string put_page(const std::string& name, const std::string& content)
    {
        return api_->send("POST", "/rest/system/pagetemplate/" + name, rest::json_string(content));
    }
    static std::string log() { return read_file(data_.root + "/telmond.log"); }

    static inline std::string dir_, setup_failure_;
    static inline exchange::data data_;
    static inline int ldap_port_ = 0, tftp_port_ = 0;
    static inline std::unique_ptr<exchange::running> pbx_;
    static inline std::unique_ptr<rest> api_;
    static inline bool ready_ = false;
};

} // namespace

// The phone of 40 asks for its file by its MAC over HTTP (curl) and TFTP
// (tftp-hpa): while 40's plug-and-play window is closed neither answer
// holds 40's credentials (HTTP challenges the phone, TFTP sends an empty
// file); with the window open both do; closed again, neither. ldapsearch,
// bound as 40, finds the entry of the domain's address book.
TEST_F(applications_exchange, phones_are_provisioned_by_mac_and_search_the_directory)
{
    // The installation's own rules and templates: a Yealink phone asks
    // for "<mac>.cfg" by HTTP under the provisioning path and by TFTP (the
    // built-in model script serves TFTP the rule's template).
    std::string tftp_name = phone_mac;
    for (char& c : tftp_name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    tftp_name += ".cfg";

    const std::string password = data_.passwords["40"];
    const std::string credentials = "account.1.user_name = 40\naccount.1.password = " + password + "\n";
    // The exchange's address as the phone reaches it, and its SIP port.
    const std::string server = "account.1.outbound_proxy.1.address = 127.0.0.1\n"
                               "account.1.outbound_proxy.1.port = " +
                               std::to_string(data_.sip_udp) + "\n";
    const std::string http_path = std::string("/prov/") + phone_mac + ".cfg";
    int fetched = 0;
    const auto tftp_get = [&] {
        const std::string local = dir_ + "/tftp-" + std::to_string(++fetched);
        const peer::result r = peer::run("exec timeout 30 tftp -m binary 127.0.0.1 " + std::to_string(tftp_port_) +
                                             " -c get " + tftp_name + " '" + local + "' 2>&1",
                                         "");
        EXPECT_TRUE(r.ok) << r.out;
        return read_file(local);
    };
    struct case_ {
        const char* window;
        const char* minutes;
        bool credentials;
    } cases[] = {{"closed", "0", false}, {"open", "5", true}, {"closed again", "0", false}};
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string("window ") + c.window);
        EXPECT_EQ(api_->send("POST", "/rest/user/40@localhost/pnp", std::string("{\"minutes\":\"") + c.minutes + "\"}"),
                  "true");
        const std::string http = rest_test::curl_web(data_.http, "", http_path);
        const std::string tftp = tftp_get();
        if (c.credentials) {
            EXPECT_EQ(status_line(http), "HTTP/1.1 200 Ok") << http;
            const std::string body = rest_test::body_of(http);
            EXPECT_EQ(body.rfind("#!version:1.0.0.1\n", 0), 0u) << body;
            for (const std::string& file : {body, tftp}) {
                EXPECT_NE(file.find(credentials), std::string::npos) << file;
                EXPECT_NE(file.find(server), std::string::npos) << file;
                EXPECT_EQ(file.find("account.2."), std::string::npos) << file;
            }
        } else {
            EXPECT_EQ(status_line(http), "HTTP/1.1 401 Unauthorized") << http;
            EXPECT_EQ(http.find(password), std::string::npos) << http;
            EXPECT_EQ(tftp, "");
        }
    }

    // An address-book entry of the domain, found by the phone's directory
    // search; a wrong password finds nothing.
    EXPECT_EQ(api_->send("POST", "/rest/domain/localhost/adrbook",
                         "{\"first\":\"Ada\",\"last\":\"Lovelace\",\"number\":\"5550123\"}"),
              "true");
    const auto search = [&](const std::string& bind_password) {
        return peer::run("LDAPTLS_REQCERT=never timeout 20 ldapsearch -LLL -x -o nettimeout=10 -H ldap://127.0.0.1:" +
                             std::to_string(ldap_port_) + " -D 'cn=40,dc=localhost' -w '" + bind_password +
                             "' -b '' '(cn=ada*)' cn telephoneNumber 2>&1",
                         "");
    };
    const peer::result found = search(password);
    EXPECT_TRUE(found.ok) << found.out;
    EXPECT_EQ(found.out, "dn: cn=Ada Lovelace\ncn: Ada Lovelace\ntelephoneNumber: 5550123\n\n");
    const peer::result refused = search("wrong-" + password);
    EXPECT_FALSE(refused.ok) << refused.out;
    EXPECT_EQ(refused.out.find("Ada"), std::string::npos) << refused.out;
    EXPECT_EQ(log().find(password), std::string::npos);
}

// Three ways in from outside that change or read what the exchange does:
// - the domain screens its incoming calls with the caller-lookup script
//   "lookup.js": the provider (sipp) calls 555 through the domain's trunk,
//   a number no account has, and the script's answer sends the call to 41
//   (baresip), which answers it;
// - a CSTA client logged in as the domain makes a call from 40 to 41 and
//   receives the events of both phones up to the end of the call;
// - a SOAP client with the credentials the system trusts finds 40 by its
//   family name and reads its first name; without them it reads nothing.
TEST_F(applications_exchange, scripts_and_cti_clients_route_make_and_read)
{
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/tone.wav", 700, 2));
    exchange_calls::phone_options caller_options = exchange_calls::options("40", dir_ + "/tone.wav");
    exchange_calls::phone_options callee_options = exchange_calls::options("41", "");
    callee_options.seconds = caller_options.seconds = 60;
    exchange_calls::phone caller(dir_, data_, caller_options);
    exchange_calls::phone callee(dir_, data_, callee_options);
    ASSERT_TRUE(caller.wait_registered() && callee.wait_registered()) << caller.output() << callee.output();

    // The trunk, which takes the called number from To, and the caller
    // lookup of the domain's screening: the script sends the call to 41.
    const std::string provider = "127.0.0.1:" + std::to_string(data_.trunk_port);
    const std::string trunk = api_->send("POST", "/rest/domain/localhost/domain_trunks",
                                         "{\"name\":\"provider\",\"type\":\"sip\",\"reg_registrar\":\"" + provider +
                                             "\",\"outbound_proxy\":\"" + provider +
                                             "\",\"dial_extension\":\"!(.*)!\\\\1!t!\"}");
    ASSERT_GT(std::atoi(trunk.c_str()), 0) << trunk;
    EXPECT_EQ(api_->send("POST", "/rest/domain/localhost/settings", "{\"spamreject\":\"true\"}"), "{}");
    EXPECT_EQ(api_->send("POST", "/rest/system/config", "{\"spam_provider\":\"directory\"}"), "{}");
    EXPECT_EQ(put_page("lookup.js", "system.lookup = function (domain, provider, call, state, answer) {\n"
                                    "  console.log(2, 'lookup ' + [domain, provider, call['to-number']].join(' '));\n"
                                    "  system.setTimeout(function () { answer(state, {score: 1, 'to-number': '41'}); }, 1);\n"
                                    "  return true;\n"
                                    "};\n"),
              "{}");
    const std::string messages = dir_ + "/inbound.txt";
    peer::process inbound("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + PBX_SOURCE_DIR +
                          "/tests/rest/peers/did-caller.xml -s 555 -m 1 -t u1 -i 127.0.0.1 -p " +
                          std::to_string(data_.trunk_port) + " -mp " +
                          std::to_string(net_test::free_udp_range(4)) +
                          " -timeout 20s -timeout_error -nostdin -trace_msg -message_file " + messages);
    ASSERT_TRUE(inbound.wait(30000)) << "sipp did not end";
    EXPECT_TRUE(inbound.exited_cleanly()) << read_file(messages) << "\n--- log:\n" << log();
    EXPECT_TRUE(callee.wait_call_ended(10000)) << callee.output();
    EXPECT_NE(callee.output().find("answering call on line 1 from sip:+12125550123@localhost"), std::string::npos)
        << callee.output();
    EXPECT_NE(log().find("lookup localhost directory 555"), std::string::npos) << log();

    // MakeCall from 40 to 41.
    const std::string csta_password = exchange::random_password();
    EXPECT_EQ(api_->send("POST", "/rest/domain/localhost/settings",
                         "{\"csta_username\":\"cti\",\"csta_password\":\"" + csta_password + "\"}"),
              "{}");
    const peer::result csta = peer::run("exec timeout 60 /usr/bin/python3 " + peers_dir() + "csta_make_call.py " +
                                            std::to_string(data_.http) + " cti " + csta_password +
                                            " localhost 40 41 2>&1",
                                        "");
    EXPECT_TRUE(csta.ok) << csta.out;
    // Each phone's events in order, each with the call id of its own leg;
    // the caller's is the one MakeCall answered.
    std::istringstream lines(csta.out);
    std::string line, made;
    std::map<std::string, std::vector<std::string>> names, calls;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, first, second, third;
        words >> kind >> first >> second >> third;
        if (kind == "made" && first == "MakeCallResponse")
            made = second;
        if (kind == "event") {
            names[first].push_back(second);
            calls[first].push_back(third);
        }
    }
    ASSERT_FALSE(made.empty()) << csta.out;
    EXPECT_EQ(names["40"], (std::vector<std::string>{"OriginatedEvent", "DeliveredEvent", "EstablishedEvent",
                                                      "ConnectionClearedEvent"}))
        << csta.out;
    EXPECT_EQ(names["41"], (std::vector<std::string>{"DeliveredEvent", "EstablishedEvent", "ConnectionClearedEvent"}))
        << csta.out;
    EXPECT_EQ(calls["40"], std::vector<std::string>(calls["40"].size(), made)) << csta.out;
    ASSERT_FALSE(calls["41"].empty());
    EXPECT_EQ(calls["41"], std::vector<std::string>(calls["41"].size(), calls["41"].front())) << csta.out;
    EXPECT_TRUE(caller.wait_call_ended(10000)) << caller.output();

    // SOAP: DBSearch finds 40's extension row, DBGet reads it.
    const std::string soap_password = exchange::random_password();
    EXPECT_EQ(api_->send("POST", "/rest/system/config", "{\"soap_trusted_ip\":\"soap:" + soap_password + "\"}"), "{}");
    const auto soap = [&](const std::string& operation, const std::string& credentials) {
        const std::string body = file("soap.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                                                  "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                                  "xmlns:sns=\"http://telmond.invalid/pbx\"><soap:Body>" +
                                                      operation + "</soap:Body></soap:Envelope>");
        return peer::run("exec curl -s --max-time 20 -H 'Content-Type: text/xml; charset=utf-8' " +
                             (credentials.empty() ? std::string() : "-u '" + credentials + "' ") +
                             "--data-binary @" + body + " 'http://127.0.0.1:" + std::to_string(data_.http) + "/soap'",
                         "")
            .out;
    };
    // python3's xml.etree reads the answers: the indexes found, then the
    // columns read.
    const auto read = [](const std::string& answer) {
        return peer::run("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET\n"
                         "b = ET.fromstring(sys.stdin.read())[0][0]\n"
                         "print(b.tag.split(\"}\")[1], [e.text for e in b.iter(\"Index\")],"
                         " [(c.findtext(\"Name\"), c.findtext(\"Value\")) for c in b.iter(\"Column\")], end=\"\")' 2>&1",
                         answer)
            .out;
    };
    const std::string credentials = "soap:" + soap_password;
    const std::string search = "<sns:DBSearch><Table>extensions</Table><Column><Name>display_name</Name>"
                               "<Value>Lee</Value></Column></sns:DBSearch>";
    const std::string found = soap(search, credentials);
    const size_t at = found.find("<Index>");
    const std::string index = at == std::string::npos ? "" : found.substr(at + 7, found.find("</Index>", at) - at - 7);
    ASSERT_FALSE(index.empty()) << found;
    EXPECT_EQ(read(found), "DBSearchResponse ['" + index + "'] []") << found;
    const std::string got = soap("<sns:DBGet><Table>extensions</Table><Index>" + index +
                                     "</Index><Column><Name>first_name</Name></Column></sns:DBGet>",
                                 credentials);
    EXPECT_EQ(read(got), "DBGetResponse [] [('first_name', 'Ann')]") << got;
    EXPECT_EQ(soap(search, "").find("DBSearchResponse"), std::string::npos);
}

// The records of a call from 40 to 41 leave the exchange for two outside
// systems, in the forms of their documents:
// - python3's http.server gets the call's web CDR (the whole call with its
//   legs) and the JSON document of each extension leg, their members in
//   the documents' order, read by python3's json;
// - the CDR event of the script "cdrs.js" stores the call's record in a
//   MariaDB server through the scripts' MariaDB client, and the mariadb
//   client reads it back: the same call id, the record's properties in
//   their order.
TEST_F(applications_exchange, call_records_reach_an_http_receiver_and_a_mariadb_server)
{
    mariadb_peer::server db;
    ASSERT_TRUE(db.ready()) << "the MariaDB server did not start";
    ASSERT_TRUE(db.sql("CREATE TABLE pbx.cdr (callid VARCHAR(200), record TEXT);").ok);
    peer::process receiver("exec /usr/bin/python3 " + peers_dir() + "cdr_collector.py " +
                           std::to_string(data_.cdr_port) + " 120");
    for (int i = 0; i < 200 && receiver.output().find("listening") == std::string::npos && !receiver.wait(0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(receiver.output().find("listening"), std::string::npos) << receiver.output();

    const std::string receiver_address = "127.0.0.1:" + std::to_string(data_.cdr_port);
    EXPECT_EQ(api_->send("POST", "/rest/system/config",
                         "{\"soap_cdr_adr\":\"webcdr:" + receiver_address + "/cdr json:" + receiver_address + "/legs\"}"),
              "{}");
    EXPECT_EQ(put_page("cdrs.js", "system.emit = function (event, record) {\n"
                                  "  if (event !== 'cdr') return;\n"
                                  "  system.MySQLQuery({address: '" + db.address() + "', database: 'pbx',"
                                  " username: 'pbx', password: '" + db.password() + "',\n"
                                  "    query: \"INSERT INTO cdr VALUES ('\" + system.MySQLEncode(record.callid) +\n"
                                  "           \"', '\" + system.MySQLEncode(JSON.stringify(record)) + \"')\",\n"
                                  "    callback: function (code) { console.log(2, 'cdr stored ' + code); }});\n"
                                  "};\n"),
              "{}");

    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/records.wav", 600, 2));
    exchange_calls::phone callee(dir_, data_, exchange_calls::options("41", ""));
    exchange_calls::phone caller(dir_, data_, exchange_calls::options("40", dir_ + "/records.wav"));
    ASSERT_TRUE(caller.wait_registered() && callee.wait_registered()) << caller.output() << callee.output();
    caller.dial("41");
    ASSERT_TRUE(caller.wait_call_ended()) << caller.output();

    // The documents as python3's json reads them, one line each: the kind,
    // the members in order, and for the web CDR the call id, then each
    // extension leg's members and extension; for a leg its extension and
    // primary call id.
    const std::string reader = "import json, sys\n"
                               "for line in sys.stdin:\n"
                               "  if not line.startswith('{'): continue\n"
                               "  d = json.loads(line, object_pairs_hook=lambda p: p)\n"
                               "  keys = lambda o: ','.join(k for k, v in o)\n"
                               "  v = dict(d)\n"
                               "  if d[0][0] == 'action':\n"
                               "    print('leg', keys(d), v['Extension'], v['PrimaryCallID'])\n"
                               "  else:\n"
                               "    print('call', keys(d), v['callid'],"
                               " ' '.join(keys(l) + ':' + dict(l)['extension'] for l in v['extensionlegs']))\n";
    const std::string reader_file = file("reader.py", reader);
    std::string documents;
    for (int waited = 0; waited <= 10000; waited += 100) {
        documents = peer::run("/usr/bin/python3 " + reader_file + " 2>&1", receiver.output()).out;
        if (std::count(documents.begin(), documents.end(), '\n') >= 3)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::istringstream lines(documents);
    std::string line, call_id;
    std::vector<std::string> legs;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, members, third, fourth;
        words >> kind >> members >> third;
        std::getline(words, fourth);
        if (kind == "call") {
            EXPECT_EQ(members, "version,system,domain,callid,from,to,wuc,rating,start,connect,end,recordings,"
                               "trunklegs,extensionlegs,states");
            call_id = third;
            const std::string leg_members = "callid,from,to,direction,extension,extension-name,redirect,idle,start,"
                                            "connect,end,ipadr,quality,type,read,deleted,cmc,dtmf,codec";
            EXPECT_EQ(fourth, " " + leg_members + ":40 " + leg_members + ":41") << line;
        } else if (kind == "leg") {
            EXPECT_EQ(members, "action,System,PrimaryCallID,CallID,From,To,Direction,RemoteParty,LocalParty,"
                               "TrunkName,TrunkID,Cost,CMC,Domain,TimeStart,TimeConnected,TimeEnd,LocalTime,"
                               "DurationHHMMSS,Duration,RecordLocation,RecordIds,RecordUsers,Type,Extension,"
                               "ExtensionName,IdleDuration,RingDuration,HoldDuration,IvrDuration,AccountNumber,"
                               "IPAdr,Quality");
            legs.push_back(third + fourth);
        } else {
            ADD_FAILURE() << line;
        }
    }
    ASSERT_FALSE(call_id.empty()) << documents << receiver.output();
    std::sort(legs.begin(), legs.end());
    EXPECT_EQ(legs, (std::vector<std::string>{"40 " + call_id, "41 " + call_id})) << documents;

    // The script's record in MariaDB.
    std::string stored;
    for (int waited = 0; waited <= 10000 && stored.empty(); waited += 100) {
        stored = db.sql("SELECT record FROM pbx.cdr WHERE callid = '" + call_id + "';").out;
        if (stored.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(python_json(stored, "print(\",\".join(d), d[\"callid\"], [type(d[k]).__name__ for k in (\"start\","
                                  " \"connect\", \"end\")], sorted(l[\"extension\"] for l in d[\"extensionlegs\"]),"
                                  " \",\".join(d[\"extensionlegs\"][0]), end=\"\")"),
              "domain,callid,from,to,wuc,rating,start,connect,end,recordings,states,trunklegs,extensionlegs " + call_id +
                  " ['int', 'int', 'int'] ['40', '41'] callid,from,to,direction,extension,redirect,idle,start,connect,"
                  "end,ipadr,quality,type,read,deleted,cmc,codec")
        << stored << "\n" << log();
}

} // namespace applications_exchange_test_cpp

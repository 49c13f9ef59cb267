// The dictionary's exchange with the dictionary service (a python HTTPS
// server on loopback) and the export of the entries a language lacks, read
// back by python's sqlite3 and csv modules.
#include "web/forms/dict_service.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_fixture.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/settings_reader.h"
#include "crypto/certificate_store.h"
#include "db/settings_catalogue.h"
#include "db/setting_changes.h"
#include "net/client_loop.h"
#include "net/web_client.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/mariadb_peer.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/forms/dictionary.h"
#include "web/neighbours.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace dict_service_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

// The false flag asks for lower-case digits, which the results compared below need: the MariaDB
// query wraps its column in LOWER(HEX()), so upper-case digits would not match.
std::string hex(const std::string& s) { return str(hex_encode(ss(s), false)); }

// Turns two hex digits at a time into one byte, so "4a22" becomes J and a double quote. A lone
// last digit is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Cuts at each single blank and keeps empty pieces: "a  b" gives "a", "" and "b", and an empty
// line gives one empty word. A request line with an empty last field therefore still has its full
// count of words.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t at = 0;
    // The bound is <= so that a line ending in a blank still yields its empty last word; there
    // "at" equals line.size(), which find and substr both accept.
    while (at <= line.size()) {
        const size_t blank = line.find(' ', at);
        out.push_back(line.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
        if (blank == std::string::npos)
            break;
        at = blank + 1;
    }
    return out;
}

// Self-signed certificates, made once per test tree: "good" for
// localhost, "wrong" for another name, "untrusted" for localhost but never
// trusted.
std::string service_certificates()
{
    const std::string dir = PBX_BINARY_DIR "/dict_service_tls";
    // Test processes may run at the same time, so the shell holds a lock on descriptor 9 until it
    // exits. The first one makes the certificates, and the others wait and then find "done".
    std::string script = "set -e; mkdir -p " + dir + "; cd " + dir + "; exec 9>lock; flock 9; if [ ! -f done ]; then ";
    // "good" and "untrusted" carry the same subject, so the two differ just by whether the test
    // puts them into the certificate store.
    for (const auto& [name, subject] : {std::pair{"good", "localhost"}, std::pair{"wrong", "elsewhere.test"},
                                        std::pair{"untrusted", "localhost"}})
        script += std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout ") + name + ".key -out " +
                  name + ".pem -subj /CN=" + subject + " 2>/dev/null; ";
    // The mark is made last and "set -e" stops the script at a failing openssl, so an interrupted
    // run leaves no "done" and the next run starts over.
    script += "touch done; fi";
    // An empty string stands for failure; the caller has to check it before building paths from
    // it.
    return peer::run(script, "").ok ? dir : std::string();
}

// Works on process-wide state: the dictionary, the web clients, the settings and web_dispatch.
// Both SetUp and TearDown reset the clients and the dictionary, so a test neither inherits texts
// from another test nor leaves its own behind.
class dict_service : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        ctrl_write_registry(setting_http_content, shared_string("plain"), false);
        // Lets names such as "pbxaui/dict.json" through and refuses those containing "..". This
        // find gives a negative value when nothing is found, unlike std::string::npos, which is
        // why the check is "< 0".
        web_dispatch.is_safe_file_name = [](const shared_string& name) { return name.find("..") < 0; };
        net_test::reset_clients();
        dict_clear();
    }
    void TearDown() override
    {
        // Runs before the base class takes down what the account fixture set up, the reverse of
        // the order in SetUp.
        net_test::reset_clients();
        dict_clear();
        account_fixture::TearDown();
    }

    // language, page, entry and text of every stored text, one line each.
    static std::string all_texts()
    {
        // Covers the languages de, en and fr, in that order; a text stored under another language
        // does not show here. An empty text leaves its line ending in a blank, as in "fr g n ".
        std::string out;
        for (const char* language : {"de", "en", "fr"})
            for (const dict_entry& e : dict_language_entries(ss(language)))
                out += std::string(language) + " " + str(e.page) + " " + str(e.entry) + " " + str(e.text) + "\n";
        return out;
    }

    static std::string dict_file() { return db_test::read_file("pbxaui/dict.json"); }

    // Hands a status and a body straight to the function that takes the service's answer, so the
    // rules for answers can be tested without a connection or an event loop.
    static void answer(int status, const std::string& body)
    {
        dict_fetch_answer(shared_string(), shared_string(), shared_string(), status, ss(body), header_list());
    }

    // As a member it is constructed before SetUp assigns to web_dispatch and destroyed after
    // TearDown has run.
    test_support::seam_override<web_dispatch_neighbours> saved_dispatch_{web_dispatch};
};

// The service peer with its listeners; request lines as it printed them.
class service_peer {
public:
    // Starts the python server with the answer file first and then a port, certificate and key for
    // each listener. The process id in the file's name keeps test processes that share the
    // directory from overwriting each other's answers.
    service_peer(const std::string& dir, const std::vector<std::pair<int, std::string>>& listeners)
        : answer_file_(dir + "/answer." + std::to_string(getpid()) + ".json")
    {
        // Written before the process starts, so the file is there from the server's first moment.
        set_answer("[]");
        std::string command = "exec /usr/bin/python3 " PBX_SOURCE_DIR "/tests/web/dict_service_peer.py " + answer_file_;
        for (const auto& [port, name] : listeners)
            command += " " + std::to_string(port) + " " + dir + "/" + name + ".pem " + dir + "/" + name + ".key";
        process_.emplace(command);
        // Waits at most 1000 times 10 ms, about ten seconds, and then returns whether or not the
        // server came up. The test has to ask ready() before it relies on the listeners.
        for (int i = 0; i < 1000 && process_->output().find("ready\n") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~service_peer() { std::filesystem::remove(answer_file_); }

    bool ready() const { return process_->output().find("ready\n") != std::string::npos; }
    // The temporary stream closes at the end of the statement, so the whole body is in the file
    // when the call returns. Opening it this way also cuts off the previous answer.
    void set_answer(const std::string& body) const { std::ofstream(answer_file_, std::ios::binary) << body; }
    // Lines "request <port> <method> <path> <header names> <hex body>".
    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        const std::string all = process_->output();
        size_t at = 0;
        // Takes complete lines only: a line whose end has not arrived yet is left for a later
        // call. Other output, such as "ready", is skipped because the prefix must stand at the
        // line's start.
        for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
            if (all.compare(at, 8, "request ") == 0)
                out.push_back(all.substr(at, end - at));
        return out;
    }

private:
    std::string answer_file_;
    // Optional because the command line is put together in the constructor's body, after
    // answer_file_ has its value.
    std::optional<peer::process> process_;
};

// The certificates as "server" authorities while it lives, each under its
// subject's name, as the chain check looks issuers up.
struct trusted_names {
    // Takes pairs of file name and subject. The certificates are self-signed, so each is its own
    // issuer and has to be stored under its own subject to be found.
    trusted_names(const std::string& dir, std::vector<std::pair<std::string, std::string>> files_and_names)
        : names_(std::move(files_and_names))
    {
        for (const auto& [file, name] : names_) {
            certificate_record record;
            certificate_store_add(record, shared_string("server"), ss(name), load_file(ss(dir + "/" + file + ".pem")),
                                  shared_string());
        }
    }
    // Takes the entries out of the process-wide store again, so that a later test does not find
    // these names trusted.
    ~trusted_names()
    {
        for (const auto& [file, name] : names_)
            certificate_store_remove(shared_string("server"), ss(name));
    }
    std::vector<std::pair<std::string, std::string>> names_;
};

} // namespace

// Runs the whole exchange over real TLS: two connections that must fail, then a fetch and a
// submission that must succeed. The request bodies are compared at the end, from what the server
// printed.
TEST_F(dict_service, python_https_service_gets_the_exact_bodies_and_only_a_checked_one_is_believed)
{
    const std::string dir = service_certificates();
    ASSERT_FALSE(dir.empty());
    // "wrong" is trusted on purpose, so its connection can fail just because of the name.
    // "untrusted" is left out, so there the name fits and the trust is missing.
    trusted_names trust(dir, {{"good", "localhost"}, {"wrong", "elsewhere.test"}});
    const int good = net_test::free_port(), wrong = net_test::free_port(), untrusted = net_test::free_port();
    service_peer service(dir, {{good, "good"}, {wrong, "wrong"}, {untrusted, "untrusted"}});
    ASSERT_TRUE(service.ready());
    test_support::log_capture log(log_category_webclient, 9);
    log.also(log_category_tls, 9);
    service.set_answer("[{\"file\":\"dom_adrbook.htm\",\"entry\":\"title\",\"lang\":\"de\",\"content\":\"Adressbuch\"}]");
    // The service's address is resolved from this table, so the name "localhost", which the
    // certificate check compares, leads to the loopback address.
    net_test::dns_table["localhost"] = {"127.0.0.1", ""};
    // The quotes in the code show that it is escaped when it goes into the JSON bodies; they come
    // back as \" in the expected texts below.
    ctrl_write_registry(setting_dict_install_code, ss("INST-42 \"x\""), false);
    // Deliberately not the languages of the fetched dictionary, so that a fetch which rewrote this
    // setting would be noticed further down.
    ctrl_write_registry(setting_languages_web, ss("en fr"), false);
    dict_set(ss("g"), ss("save"), ss("en"), ss("Save"));
    dict_save();
    // Taken after the save, so it holds the exact bytes that a failed fetch has to write again.
    const std::string before = dict_file();

    // A certificate for another name, and one for the name that nobody
    // trusts: the request never reaches them and nothing changes.
    for (const int port : {wrong, untrusted}) {
        ctrl_write_registry(setting_dict_service_url, ss("https://localhost:" + std::to_string(port)), false);
        // With the file gone, its return marks the end of the failed exchange; there is no other
        // change to wait for, as the dictionary must stay as it is.
        std::filesystem::remove("pbxaui/dict.json");
        dict_fetch_latest();
        // The failure is answered too: the file is written again.
        ASSERT_TRUE(net_test::run_until([] { return std::filesystem::exists("pbxaui/dict.json"); }, 10000));
        EXPECT_EQ(all_texts(), "en g save Save\n") << port;
        EXPECT_EQ(dict_file(), before) << port;
    }
    // The checks fail during the TLS handshake, before any HTTP is sent, so the server has printed
    // no request line for either port.
    EXPECT_TRUE(service.requests().empty());

    ctrl_write_registry(setting_dict_service_url, ss("https://localhost:" + std::to_string(good)), false);
    dict_fetch_latest();
    ASSERT_TRUE(net_test::run_until([] { return dict_has(ss("dom_adrbook"), ss("title"), ss("de")); }, 10000))
        << log.all();
    // The English "Save" is gone: a believed answer replaces the whole dictionary and is not
    // merged into it.
    EXPECT_EQ(all_texts(), "de dom_adrbook title Adressbuch\n");
    EXPECT_EQ(dict_file(), str(dict_text()));
    EXPECT_EQ(str(ctrl_read_registry(setting_languages_web)), "en fr");

    // A submitted text is there before the service has even seen it, and
    // after a restart.
    dict_submit_translation(ss("dom_adrbook"), ss("title"), ss("fr"), ss("Carnet \"d'adresses\""));
    // Asked before the event loop runs again, so the text can only come from the local store. The
    // quotes must come back without any escaping.
    EXPECT_EQ(str(dict_translate(ss("dom_adrbook"), ss("title"), ss("fr"))), "Carnet \"d'adresses\"");
    // Two requests in all: the successful fetch and this submission. The failed connections added
    // none.
    ASSERT_TRUE(net_test::run_until([&] { return service.requests().size() == 2; }, 10000));
    // Emptying the memory and loading the file stands in for a restart; the submitted text
    // survives just because it was saved.
    dict_clear();
    dict_load();
    EXPECT_EQ(all_texts(), "de dom_adrbook title Adressbuch\nfr dom_adrbook title Carnet \"d'adresses\"\n");

    const std::vector<std::string> requests = service.requests();
    // Byte for byte what the service must receive, in the order of sending. The second body has a
    // line break after each comma and the first has none, and the install code is called "code" in
    // one and "user" in the other.
    const std::string bodies[] = {
        "{\"action\":\"get-latest\",\"code\":\"INST-42 \\\"x\\\"\"}",
        "{\"action\":\"add-translation\",\r\n\"file\":\"dom_adrbook\",\r\n\"entry\":\"title\",\r\n\"lang\":\"fr\",\r\n"
        "\"user\":\"INST-42 \\\"x\\\"\",\r\n\"content\":\"Carnet \\\"d'adresses\\\"\"}",
    };
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<std::string> w = words(requests[i]);
        // The words are "request", port, method, path, header names and the body in hex. This has
        // to hold before the indexes below are used.
        ASSERT_EQ(w.size(), 6u) << requests[i];
        EXPECT_EQ(w[1], std::to_string(good));
        EXPECT_EQ(w[2], "POST");
        // The configured address ends at the port, so the path is added by the sending code.
        EXPECT_EQ(w[3], "/dictionary");
        // The one header of the request besides those of every request.
        EXPECT_EQ(w[4], "host,content-type,content-length") << requests[i];
        EXPECT_EQ(unhex(w[5]), bodies[i]);
    }
}

// Feeds answers in directly. A status outside 2xx, or a body that yields no text, must leave the
// old dictionary in place.
TEST_F(dict_service, answers_replace_the_dictionary_only_with_texts)
{
    test_support::log_capture log(log_category_general, 4);
    const std::string start = "en g save Save\n";
    const std::string adrbook = "[{\"file\":\"dom_adrbook.htm\",\"entry\":\"title\",\"lang\":\"de\",\"content\":\"Adressbuch\"}]";
    struct case_ {
        const char* what;
        int status;
        std::string body;
        std::string texts;
    };
    // In the last but one case the number 7 as file reads as empty and so means page g, and the
    // false content becomes an empty text: "fr g n ". The name "x.y.htm" loses its last extension
    // only and gives page x.y.
    const case_ cases[] = {
        {"one text", 200, adrbook, "de dom_adrbook title Adressbuch\n"},
        {"any 2xx", 299, adrbook, "de dom_adrbook title Adressbuch\n"},
        {"404", 404, adrbook, start},
        {"an object", 200, "{\"file\":\"a\",\"entry\":\"b\",\"lang\":\"de\",\"content\":\"c\"}", start},
        {"an empty array would lose every text", 200, "[]", start},
        {"nothing but other values", 200, "[1,\"x\",null,[{\"lang\":\"de\",\"entry\":\"e\"}]]", start},
        {"no language at all", 200, "[{\"file\":\"p.htm\",\"entry\":\"e\",\"lang\":\"\",\"content\":\"c\"}]", start},
        {"empty file is page g, later replaces earlier, other kinds read empty", 200,
         "[{\"file\":\"\",\"entry\":\"e\",\"lang\":\"fr\",\"content\":\"one\"},"
         "{\"file\":\"\",\"entry\":\"e\",\"lang\":\"fr\",\"content\":\"two\"},"
         "{\"file\":7,\"entry\":\"n\",\"lang\":\"fr\",\"content\":false},"
         "{\"file\":\"x.y.htm\",\"entry\":\"e\",\"lang\":\"de\",\"content\":\"\xc3\xa9\"}]",
         "de x.y e \xc3\xa9\nfr g e two\nfr g n \n"},
        {"broken text", 200, "[{\"file\":\"a\",\"entry\":", start},
    };
    for (const case_& k : cases) {
        // Begins each case with the same single text and no file, so neither an earlier case nor
        // an old file can make the checks pass.
        dict_clear();
        dict_set(ss("g"), ss("save"), ss("en"), ss("Save"));
        std::filesystem::remove("pbxaui/dict.json");
        answer(k.status, k.body);
        EXPECT_EQ(all_texts(), k.texts) << k.what;
        // The file is written again in every case.
        EXPECT_EQ(dict_file(), str(dict_text())) << k.what;
    }
    // Comes from the case with an empty "lang": the entry is skipped with a message that names the
    // page key p, not the file p.htm.
    EXPECT_TRUE(log.has("4 Language entry p e has no language")) << log.all();
}

TEST_F(dict_service, without_a_service_address_nothing_is_sent_but_a_submission_is_kept)
{
    test_support::log_capture log(log_category_webclient, 2);
    dict_set(ss("g"), ss("save"), ss("en"), ss("Save"));
    // No service address is set in this test, so the fetch ends with the log message and leaves
    // the stored text alone.
    dict_fetch_latest();
    EXPECT_TRUE(log.has("2 HTTP address is empty")) << log.all();
    EXPECT_EQ(all_texts(), "en g save Save\n");

    // The REST handler's plain store: no request at all.
    log.clear();
    // The last argument turns the sending off. The empty log shows that not even an attempt was
    // made, as an attempt would have complained about the address.
    dict_submit_translation(ss("g"), ss("save"), ss("de"), ss("Speichern"), false);
    EXPECT_EQ(log.all(), "");
    dict_submit_translation(ss("g"), ss("save"), ss("fr"), ss("Enregistrer"));
    EXPECT_TRUE(log.has("2 HTTP address is empty")) << log.all();
    // Loading from the file shows that both submissions were saved at once; the test itself does
    // not call dict_save().
    dict_clear();
    dict_load();
    EXPECT_EQ(all_texts(), "de g save Speichern\nen g save Save\nfr g save Enregistrer\n");
    EXPECT_TRUE(webclient_connections.empty());
}

TEST_F(dict_service, sql_quoting)
{
    struct case_ {
        const char* text;
        const char* quoted;
    };
    // The rules work character by character: a quote is doubled, a backslash is doubled, and a
    // 4-byte character is left out while its neighbours stay. The three-byte euro sign is kept. In
    // the last case both doublings meet: \' becomes \\''.
    const case_ cases[] = {
        {"It's ready", "It''s ready"},
        {"''", "''''"},
        {"plain", "plain"},
        {"", ""},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"smile \xf0\x9f\x98\x80!", "smile !"},
        // Cut off at the end: nothing of the broken character is kept.
        {"x\xe2\x82", "x"},
        // A backslash is an escape in the server's strings.
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"\\'", "\\\\''"},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(sql_quote_text(ss(k.text))), k.quoted) << k.text;
}

// The SQL export is meant for the translators' MySQL or MariaDB server,
// which reads a backslash in a string as an escape: read back by MariaDB
// (its default mode), every text arrives whole and none runs a statement
// of its own.
TEST_F(dict_service, missing_entries_read_back_by_mariadb)
{
    // Each text would go wrong if just the quotes were doubled. A single backslash at the end of
    // the first would escape the closing quote. In the second, \'' would be read as an escaped
    // quote and then the end of the string, and DROP TABLE would run.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"a-path", "C:\\dir\\"},
        {"b-tail", "x\\'); DROP TABLE element; -- "},
        {"c-both", "It's \\n no line end \\\\"},
    };
    for (const auto& [entry, text] : texts)
        dict_set(ss("g"), ss(entry), ss("en"), ss(text));
    dict_export_missing(ss("de"));
    mariadb_peer::server db;
    ASSERT_TRUE(db.ready()) << "the MariaDB server did not start";
    // All in one script: the table is made, the exported statements run as they stand, and the
    // rows are read. HEX keeps backslashes and line breaks from being altered in the client's
    // printed output.
    const peer::result r = db.sql("USE pbx;\nCREATE TABLE element (file TEXT, entry TEXT, lang TEXT, user TEXT, "
                                  "content TEXT, adr TEXT, stamp DATETIME);\n" +
                                  db_test::read_file("missing.sql") +
                                  "SELECT entry, LOWER(HEX(content)) FROM element ORDER BY entry;\n");
    ASSERT_TRUE(r.ok) << r.out;
    std::string rows;
    // The entry names begin with a, b and c, so the order of the list is also the order that ORDER
    // BY entry gives.
    for (const auto& [entry, text] : texts)
        rows += entry + "\t" + hex(text) + "\n";
    EXPECT_EQ(r.out, rows);
}

TEST_F(dict_service, missing_entries_read_back_by_sqlite3_and_the_csv_reader)
{
    dict_set(ss("g"), ss("ready"), ss("en"), ss("It's ready"));
    dict_set(ss("g"), ss("quoted"), ss("en"), ss("say \"hi\"\nthen\tgo"));
    dict_set(ss("g"), ss("have"), ss("en"), ss("Have"));
    // An empty German text still counts as present, so "have" must not appear in the export.
    dict_set(ss("g"), ss("have"), ss("de"), ss(""));
    dict_set(ss("dom_adrbook"), ss("title"), ss("en"), ss("Address book"));
    // On page g only: it does not count for the page.
    dict_set(ss("g"), ss("title"), ss("de"), ss("Titel"));
    // Quotes in the page, the entry and the text show that all three are quoted for SQL, not the
    // text alone.
    dict_set(ss("o'page"), ss("it's"), ss("en"), ss("x'); DROP TABLE element; --"));
    dict_set(ss("g"), ss("emoji"), ss("en"), ss("\xf0\x9f\x98\x80 ok"));

    dict_export_missing(ss("de"));
    const std::string sql = db_test::read_file("missing.sql");
    // dom_adrbook sorts before g, so its statement is the first line even though other entries
    // were set earlier.
    EXPECT_EQ(sql.substr(0, sql.find('\n') + 1),
              "INSERT INTO element (file,entry,lang,user,content,adr,stamp) values ('dom_adrbook', 'title', 'de', "
              "'5TRANSLATEDE', 'Address book', '1.2.3.4', NOW());\n");
    EXPECT_NE(sql.find("'g', 'ready', 'de', '5TRANSLATEDE', 'It''s ready'"), std::string::npos);
    const std::string csv = db_test::read_file("missing.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), "dom_adrbook\ttitle\tAddress book\r\n");
    EXPECT_NE(csv.find("g\tready\tIt's ready\r\n"), std::string::npos);
    // Fields are separated by tabs, and a field with a quote, tab or line break is put in quotes
    // with its inner quotes doubled. The line break inside stays a bare \n, while the record ends
    // in \r\n.
    EXPECT_NE(csv.find("g\tquoted\t\"say \"\"hi\"\"\nthen\tgo\"\r\n"), std::string::npos);

    // page, entry and text of the missing ones, in byte order of page and
    // entry.
    const std::vector<std::vector<std::string>> missing = {
        {"dom_adrbook", "title", "Address book"},   {"g", "emoji", " ok"},
        {"g", "quoted", "say \"hi\"\nthen\tgo"},     {"g", "ready", "It's ready"},
        {"o'page", "it's", "x'); DROP TABLE element; --"},
    };
    std::string rows, records;
    for (const auto& m : missing) {
        // The fields are in hex, so a line break or blank in a text cannot be taken for the end of
        // a row or field. The time is expected as the fixed word "now", which keeps the comparison
        // independent of the clock.
        rows += hex(m[0]) + " " + hex(m[1]) + " " + hex("de") + " " + hex("5TRANSLATEDE") + " " + hex(m[2]) + " " +
                hex("1.2.3.4") + " " + hex("now") + "\n";
        // The CSV keeps the 4-byte character: only the SQL text drops it.
        records += hex(m[0]) + " " + hex(m[1]) + " " + hex(m[1] == "emoji" ? "\xf0\x9f\x98\x80 ok" : m[2]) + "\n";
    }
    const std::string peer = "/usr/bin/python3 " PBX_SOURCE_DIR "/tests/web/dict_export_peer.py ";
    const peer::result read_sql = peer::run(peer + "sql missing.sql", "");
    ASSERT_TRUE(read_sql.ok) << read_sql.out;
    EXPECT_EQ(read_sql.out, rows);
    const peer::result read_csv = peer::run(peer + "csv missing.csv", "");
    ASSERT_TRUE(read_csv.ok) << read_csv.out;
    EXPECT_EQ(read_csv.out, records);

    // Nothing missing, and English itself: both files written, empty.
    for (const char* language : {"en", "xx-complete"}) {
        // Gives this language a text for each English entry, those without a counterpart in "de"
        // included, so nothing is missing. The loop for "en" has run by then and added nothing.
        if (std::string(language) == "xx-complete")
            for (const dict_entry& e : dict_language_entries(ss("en")))
                dict_set(e.page, e.entry, ss(language), ss("t"));
        // Old content shows that an export with no rows still overwrites the files and does not
        // skip the writing.
        db_test::write_file("missing.sql", "old");
        db_test::write_file("missing.csv", "old");
        dict_export_missing(ss(language));
        EXPECT_EQ(db_test::read_file("missing.sql"), "") << language;
        EXPECT_EQ(db_test::read_file("missing.csv"), "") << language;
    }
}

} // namespace dict_service_test_cpp

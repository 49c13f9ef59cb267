// The groupware sync against real peers: libwbxml's tools with the
// ActiveSync language decode the client's request bodies and encode server
// answers for the client's decoder (both compared as element trees without
// namespaces, by python3's xml.etree), and a Radicale CardDAV server
// answers each of the contact sync's requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "groupware_fixture.h"
#include "mail/groupware/wbxml.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace groupware_peers_test_cpp {

using namespace pbx;
using namespace groupware_test;

class groupware_peers : public groupware_fixture {
protected:
    void SetUp() override
    {
        groupware_fixture::SetUp();
        char dir_template[] = "/tmp/pbx_groupware_XXXXXX";
        const char* d = mkdtemp(dir_template);
        ASSERT_NE(d, nullptr);
        dir_ = d;
    }
    void TearDown() override
    {
        peer::remove_dir(dir_);
        groupware_fixture::TearDown();
    }
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The element trees of the files, one line each.
    static std::string trees(const std::string& paths)
    {
        const peer::result r = peer::run("python3 " PBX_SOURCE_DIR "/tests/mail/xml_tree.py " + paths, "");
        EXPECT_TRUE(r.ok) << r.out;
        return r.out;
    }
    // The address book "lists/default" of ann@x.test on disk, as Radicale
    // keeps it.
    std::string book_folder() const
    {
        return dir_ + "/store/collection-root/carddav/v1/principals/ann@x.test/lists/default";
    }
    // A vCard 3.0 of the contact "who Lee" with the work number.
    void write_contact(const std::string& who, const std::string& work)
    {
        std::ofstream(book_folder() + "/" + who + ".vcf", std::ios::binary)
            << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" << who << "\r\nFN:" << who << "\r\nN:Lee;" << who
            << ";;;\r\nTEL;TYPE=WORK:" << work << "\r\nEND:VCARD\r\n";
    }
    // Radicale on the port without authentication, serving that address
    // book with the contacts a1 and b2; null when it did not listen.
    std::unique_ptr<peer::process> start_radicale(int port)
    {
        std::filesystem::create_directories(book_folder());
        std::ofstream(book_folder() + "/.Radicale.props") << "{\"tag\": \"VADDRESSBOOK\"}";
        for (const char* who : {"a1", "b2"})
            write_contact(who, "030 1");
        write("rights", "[all]\nuser: .*\ncollection: .*\npermissions: RrWw\n");
        write("config", "[server]\nhosts = 127.0.0.1:" + std::to_string(port) + "\n[auth]\ntype = none\n[rights]\n"
                        "type = from_file\nfile = " + dir_ + "/rights\n[storage]\nfilesystem_folder = " + dir_ +
                        "/store\n[logging]\nlevel = warning\n");
        auto server = std::make_unique<peer::process>("exec radicale --config " + dir_ + "/config");
        for (int i = 0; i < 2000; ++i) {
            if (net_test::port_accepts(port))
                return server;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "Radicale did not listen:\n" << server->output();
        return nullptr;
    }
    // The sync record of extension 101 (ann@x.test) with a token, its
    // principals on Radicale at the port.
    carddav& linked_on_radicale(int port)
    {
        const shared_string saved_base = carddav_principal_base;
        carddav_principal_base = ss("http://127.0.0.1:" + std::to_string(port) + "/carddav/v1/principals");
        const int32_t alice = add_extension("101", "ann@x.test");
        carddav& record = carddav_get_or_create(alice);
        carddav_principal_base = saved_base;
        record.domain = ss(id_text(domain_));
        record.account = ss(id_text(alice));
        record.email = "ann@x.test";
        record.access_token = "token";
        return record;
    }
    std::string dir_;
};

TEST_F(groupware_peers, wbxml2xml_reads_the_request_bodies_as_the_decoder_does)
{
    const int32_t alice = add_extension("101", "ann@x.test");
    activesync a;
    a.start(ss(id_text(domain_)), ss(id_text(alice)), "ann@x.test", "pw", "https://h", true, false, "", "0");
    std::vector<std::string> bodies{str(one().body)};
    a.sync_request("12");
    bodies.push_back(str(one().body));
    a.sync_collection("K1", "12");
    bodies.push_back(str(one().body));
    for (size_t k = 0; k < bodies.size(); ++k) {
        const std::string in = write("req" + std::to_string(k) + ".wbxml", bodies[k]);
        const std::string out = dir_ + "/req" + std::to_string(k) + ".xml";
        const peer::result r = peer::run("wbxml2xml -l AIRSYNC -m 0 -o " + out + " " + in + " 2>&1", "");
        ASSERT_TRUE(r.ok) << r.out;
        const std::string ours = write("ours" + std::to_string(k) + ".xml", str(wbxml_to_xml(ss(bodies[k]))));
        const std::string both = trees(out + " " + ours);
        const size_t eol = both.find('\n');
        ASSERT_NE(eol, std::string::npos) << both;
        EXPECT_EQ(both.substr(0, eol + 1), both.substr(eol + 1)) << k;
    }
}

TEST_F(groupware_peers, xml2wbxml_answers_decode_to_the_same_tree)
{
    const std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE AirSync PUBLIC \"-//AIRSYNC//DTD AirSync//EN\" "
                                "\"http://www.microsoft.com/\">\n";
    const std::string as = "http://synce.org/formats/airsync_wm5/";
    const std::string contact = "<Add><ServerId>1:1</ServerId><ApplicationData>"
                                "<FirstName xmlns=\"" + as + "contacts\">A &amp; B</FirstName>"
                                "<Email1Address xmlns=\"" + as + "contacts\"/>"
                                "<LastName xmlns=\"" + as + "contacts\">Lee</LastName>"
                                "<MobilePhoneNumber xmlns=\"" + as + "contacts\">0171</MobilePhoneNumber>"
                                "</ApplicationData></Add>";
    const auto sync = [&](const std::string& before, const std::string& after) {
        return doctype + "<Sync xmlns=\"" + as + "airsync\"><Collections><Collection><SyncKey>K1</SyncKey>"
               "<CollectionId>12</CollectionId><Status>1</Status>" + before + "<Commands>" + contact +
               "</Commands>" + after + "</Collection></Collections></Sync>";
    };
    const std::vector<std::string> fixtures = {
        doctype + "<FolderSync xmlns=\"" + as + "folderhierarchy\"><Status>1</Status><SyncKey>F1</SyncKey>"
                  "<Changes><Count>2</Count><Add><ServerId>12</ServerId><ParentId>0</ParentId>"
                  "<DisplayName>Contacts</DisplayName><Type>9</Type></Add><Add><ServerId>7</ServerId>"
                  "<ParentId>0</ParentId><DisplayName>Calendar</DisplayName><Type>8</Type></Add></Changes>"
                  "</FolderSync>",
        sync("<MoreAvailable/>", ""),
        sync("", "<MoreAvailable/>"),
    };
    for (size_t k = 0; k < fixtures.size(); ++k) {
        const std::string xml = write("fix" + std::to_string(k) + ".xml", fixtures[k]);
        const std::string wbxml = dir_ + "/fix" + std::to_string(k) + ".wbxml";
        const peer::result r = peer::run("xml2wbxml -v 1.3 -n -a -o " + wbxml + " " + xml + " 2>&1", "");
        ASSERT_TRUE(r.ok) << r.out;
        const shared_string decoded = wbxml_to_xml(ss(read(wbxml)));
        ASSERT_FALSE(decoded.empty()) << k;
        const std::string ours = write("dec" + std::to_string(k) + ".xml", str(decoded));
        const std::string both = trees(xml + " " + ours);
        const size_t eol = both.find('\n');
        ASSERT_NE(eol, std::string::npos) << both;
        EXPECT_EQ(both.substr(0, eol + 1), both.substr(eol + 1)) << k;
    }
}

TEST_F(groupware_peers, radicale_answers_every_carddav_request)
{
    const int port = net_test::free_port();
    const std::unique_ptr<peer::process> server = start_radicale(port);
    ASSERT_TRUE(server);

    test_support::log_capture log(log_category_webclient, 9);
    carddav& record = linked_on_radicale(port);

    // Each request on a connection of its own: the server closes its
    // connections after an answer.
    const auto answered = [&](const std::string& step) {
        const bool done = net_test::run_until(
            [&] { return log.all().find("Carddav: " + step + ": code=") != std::string::npos; }, 30000);
        net_test::run_until_web_clients_idle(5000);
        net_test::reset_clients();
        return done;
    };
    carddav_propfind(record);
    ASSERT_TRUE(answered("initial sync response")) << log.all() << server->output();
    EXPECT_TRUE(log.has("9 Carddav: initial sync response: code=207")) << log.all();
    // A known token keeps the multiget's answer from asking for one at
    // once, on the connection the server is closing; it is asked next.
    const std::string path = "/carddav/v1/principals/ann@x.test/lists/default/";
    record.sync_token = "known";
    carddav_multiget(record, {ss(path + "a1.vcf"), ss(path + "b2.vcf")});
    ASSERT_TRUE(answered("contacts response")) << log.all();
    EXPECT_TRUE(log.has("9 Carddav: contacts response: code=207")) << log.all();
    record.sync_token = shared_string();
    carddav_propfind_sync_token(record);
    ASSERT_TRUE(answered("sync token response")) << log.all();
    EXPECT_TRUE(log.has("9 Carddav: sync token response: code=207")) << log.all();
    record.sync_token = shared_string();
    carddav_sync_collection(record);
    ASSERT_TRUE(answered("new sync token response")) << log.all();
    EXPECT_TRUE(log.has("9 Carddav: new sync token response: code=207")) << log.all();
}

// The whole sync against Radicale, chained by the answers as the timers
// chain it: the first read stores both contacts of the address book and
// the collection's sync token; after one contact changed, one was deleted
// and one was added on the server, a sync-collection report brings the
// book level with the server. Radicale answers in compact XML with
// prefixes of its own.
TEST_F(groupware_peers, radicale_contacts_land_in_the_address_book_and_follow_its_changes)
{
    const int port = net_test::free_port();
    const std::unique_ptr<peer::process> server = start_radicale(port);
    ASSERT_TRUE(server);
    test_support::log_capture log(log_category_webclient, 9);
    carddav& record = linked_on_radicale(port);
    const int32_t alice = record.account.to_int();
    const auto book = [&] {
        std::vector<std::string> rows;
        for (const int32_t row : tables::adrbook.list("user", ss(id_text(alice))))
            rows.push_back(str(tables::adrbook.get(row, "first")) + " " + str(tables::adrbook.get(row, "name")) + " " +
                           str(tables::adrbook.get(row, "display_number")));
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const auto answered = [&](const std::string& step, int times) {
        return net_test::run_until(
            [&] {
                int n = 0;
                for (const std::string& line : log.lines())
                    n += line.find("Carddav: " + step + ": code=207") != std::string::npos;
                return n >= times;
            },
            30000);
    };

    carddav_propfind(record);
    ASSERT_TRUE(answered("sync token response", 1)) << log.all() << server->output();
    EXPECT_EQ(book(), (std::vector<std::string>{"a1 Lee 030 1", "b2 Lee 030 1"})) << log.all();
    const std::string first_token = str(record.sync_token);
    EXPECT_FALSE(first_token.empty()) << log.all();

    write_contact("a1", "030 9");
    std::filesystem::remove(book_folder() + "/b2.vcf");
    write_contact("c3", "030 3");
    carddav_sync_collection(record);
    ASSERT_TRUE(answered("new sync token response", 1)) << log.all();
    ASSERT_TRUE(answered("contacts response", 2)) << log.all();
    EXPECT_EQ(book(), (std::vector<std::string>{"a1 Lee 030 9", "c3 Lee 030 3"})) << log.all();
    EXPECT_NE(str(record.sync_token), first_token);
    EXPECT_EQ(log.all().find("Failed"), std::string::npos) << log.all();
}

} // namespace groupware_peers_test_cpp

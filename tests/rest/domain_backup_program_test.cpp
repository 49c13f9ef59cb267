// A domain's backup archive and a web template through the running
// exchange: curl downloads
// the archive of "localhost" as the main administrator, python3's tarfile
// and xml.etree read it, a python-modified copy with hostile member names
// is restored into a new domain, and sipp registers an extension of the
// restored domain with its password; a page stored as a template is what
// headless chromium is served. python3 reads the JSON answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"
#include "web_answers.h"

namespace domain_backup_program_test_cpp {

class domain_backup_program : public exchange::data_test {
protected:
    domain_backup_program() : data_test("rest_domain_backup") {}

    void TearDown() override
    {
        if (pbx_) {
            EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();
            pbx_.reset();
        }
        data_test::TearDown();
    }
    std::string curl(const std::string& arguments, const std::string& path)
    {
        return rest_test::curl_web(data_.http, "-u '" + admin_ + "' " + arguments, path);
    }
    // sipp registers number@domain with the password; true when the
    // REGISTER was challenged and then answered 200.
    bool registers(const std::string& number, const std::string& domain, const std::string& password)
    {
        const std::string users = dir_ + "/users.csv";
        std::ofstream(users) << "SEQUENTIAL\n"
                             << number << ";[authentication username=" << number << " password=" << password << "]\n";
        // The shared scenario with the domain in place of the address.
        const std::string scenario = dir_ + "/register-domain.xml";
        if (!peer::run("sed -e 's/@\\[remote_ip\\]/@" + domain + "/g; s/sip:\\[remote_ip\\] /sip:" + domain +
                           " /g' '" + PBX_SOURCE_DIR + "/tests/presence/peers/register-auth.xml' > '" + scenario + "'",
                       "")
                 .ok)
            return false;
        peer::process sipp("exec sipp 127.0.0.1:" + std::to_string(data_.sip_udp) + " -sf " + scenario + " -inf " +
                           users + " -m 1 -l 1 -t u1 -i 127.0.0.1 -p " +
                           std::to_string(net_test::free_port(SOCK_DGRAM)) + " -timeout 8s -timeout_error -nostdin");
        return sipp.wait(20000) && sipp.exited_cleanly();
    }

    std::optional<exchange::running> pbx_;
    std::string admin_;
};

TEST_F(domain_backup_program, an_archive_goes_out_and_comes_back_into_a_new_domain)
{
    pbx_.emplace(data_);
    ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
    admin_ = rest_test::initial_admin(pbx_->output());
    ASSERT_FALSE(admin_.empty()) << pbx_->output();

    const std::string archive_path = dir_ + "/localhost.tar";
    const std::string head = curl("", "/rest/system/domains/localhost");
    std::ofstream(archive_path, std::ios::binary) << rest_test::body_of(head);
    EXPECT_EQ(rest_test::status_line(head), "HTTP/1.1 200 Ok") << head;
    EXPECT_EQ(rest_test::header_of(head, "Content-Type"), "application/x-tar");
    EXPECT_EQ(rest_test::header_of(head, "Content-Disposition"), "attachment; filename=\"localhost.tar\"");
    const peer::result read = peer::run("python3 -c 'import tarfile,sys,xml.etree.ElementTree as E\n"
                                        "t=tarfile.open(sys.argv[1])\n"
                                        "r=E.fromstring(t.extractfile(\"domain.xml\").read())\n"
                                        "print(r.tag, \"domain.xml\" in t.getnames(), end=\"\")' '" +
                                            archive_path + "'",
                                        "");
    ASSERT_TRUE(read.ok) << read.out;
    EXPECT_EQ(read.out, "domain True");

    // A new domain, then the archive restored into it with members that
    // name places outside the data folders.
    const std::string created = rest_test::body_of(curl("-X POST --data-binary '[\"copy.test\"]'", "/rest/system/domains"));
    EXPECT_EQ(rest_test::python_json(created, "print(d, end=\"\")"), "ok");
    const std::string modified_path = dir_ + "/copy.tar";
    ASSERT_TRUE(peer::run("python3 -c 'import tarfile,sys,io\n"
                          "src=tarfile.open(sys.argv[1]); t=tarfile.open(sys.argv[2], \"w\", format=tarfile.USTAR_FORMAT)\n"
                          "for m in src.getmembers(): t.addfile(m, src.extractfile(m))\n"
                          "for n in (\"../evil\", \"../../evil\", \"/tmp/rest-backup-evil\"):\n"
                          " i=tarfile.TarInfo(n); d=b\"owned\"; i.size=len(d); t.addfile(i, io.BytesIO(d))\n"
                          "t.close()' '" +
                              archive_path + "' '" + modified_path + "'",
                          "")
                    .ok);
    // Before the restore the new domain has no extension 40.
    EXPECT_FALSE(registers("40", "copy.test", data_.passwords.at("40")));
    const std::string restored =
        curl("-X PUT -H 'Content-Type: application/x-tar' --data-binary @'" + modified_path + "'",
             "/rest/system/domains/copy.test");
    EXPECT_EQ(rest_test::body_of(restored), "true") << restored;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data_.root).parent_path() / "evil"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data_.root).parent_path().parent_path() / "evil"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/rest-backup-evil"));

    // The list shows both domains; the restored extension registers.
    const std::string list = rest_test::body_of(curl("", "/rest/system/domains"));
    EXPECT_EQ(rest_test::python_json(list, "print(sorted(v[\"name\"] for v in d.values()), end=\"\")"),
              "['copy.test', 'localhost']")
        << list;
    EXPECT_TRUE(registers("40", "copy.test", data_.passwords.at("40"))) << pbx_->output();
}

// A page stored as a web template through the REST API is what headless
// chromium is then served: its script runs and reports no error.
TEST_F(domain_backup_program, chromium_shows_a_template_stored_with_put)
{
    pbx_.emplace(data_);
    ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
    admin_ = rest_test::initial_admin(pbx_->output());
    ASSERT_FALSE(admin_.empty()) << pbx_->output();

    const std::string page =
        "<!doctype html><html><head><title>waiting</title><link rel=\"icon\" href=\"data:,\"></head><body>"
        "<p id=\"p\">stored by put</p><script>"
        "window.addEventListener('error', () => { document.title = 'script-error'; });"
        "window.addEventListener('load', () => {"
        " document.title = document.getElementById('p').textContent.split(' ').join('-'); });"
        "</script></body></html>";
    const std::string body = dir_ + "/template.json";
    ASSERT_TRUE(peer::run("python3 -c 'import json,sys; print(json.dumps({\"content\": sys.stdin.read(), "
                          "\"comment\": \"chromium\"}))' > '" + body + "'",
                          page)
                    .ok);
    const std::string stored = curl("-X PUT -H 'Content-Type: application/json' --data-binary @'" + body + "'",
                                    "/rest/system/webtempl?name=js/template-test.htm");
    EXPECT_EQ(rest_test::body_of(stored), "true") << stored;
    const std::string listed = rest_test::body_of(curl("", "/rest/system/webtempl"));
    EXPECT_EQ(rest_test::python_json(listed, "print([e[\"comment\"] for e in d if e[\"name\"]==\"js/template-test.htm\"], end=\"\")"),
              "['chromium']")
        << listed;

    char profile[] = "/tmp/pbx_chromium_XXXXXX";
    ASSERT_NE(mkdtemp(profile), nullptr);
    const std::string title = peer::run("timeout 120 python3 " PBX_SOURCE_DIR "/tests/rest/peers/chromium_title.py " +
                                            std::string(profile) + " http://127.0.0.1:" + std::to_string(data_.http) +
                                            "/js/template-test.htm 60 stored-by-put",
                                        "")
                                  .out;
    peer::remove_dir(profile);
    EXPECT_EQ(title, "stored-by-put");
}

} // namespace domain_backup_program_test_cpp

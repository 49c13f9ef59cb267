// The system maintenance actions against the running exchange: the main
// administrator logs in with the password of the first start, curl uploads
// a configuration backup made by Python's tarfile (the exchange restarts in
// place, and sipp registers with the restored password) and archives that
// reach outside the data (refused, nothing lost), then an openssl
// certificate pair that openssl s_client sees on the HTTPS port without a
// restart. One exchange for all of it: its start is most of the time.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "db/config_backup.h"
#include "db/schema.h"
#include "support/exchange_fixture.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace maintenance_forms_exchange_test_cpp {

namespace {

int mfx_count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class maintenance_forms_exchange : public exchange::data_test {
protected:
    maintenance_forms_exchange() : data_test("pbx_maintenance") {}

    void start()
    {
        std::filesystem::copy_file(std::string(PBX_BINARY_DIR) + "/telmond.dat", data_.root + "/telmond.dat");
        pbx_.emplace(data_);
        ASSERT_TRUE(pbx_->wait_listening()) << pbx_->output();
        const std::string console = pbx_->output();
        const std::string said = "initial admin password: ";
        const size_t at = console.find(said);
        ASSERT_NE(at, std::string::npos) << console;
        const std::string password = console.substr(at + said.size(), console.find('\n', at) - at - said.size());
        // The login page's way: the name and the digest of the password.
        const std::string digest = peer::run("md5sum", password).out.substr(0, 32);
        const std::string login =
            curl("-H 'Content-Type: application/json' -d '{\"name\":\"auth\",\"value\":\"admin " + digest + "\"}'",
                 "/rest/system/session");
        const size_t cookie = login.find("Set-Cookie: session=");
        ASSERT_NE(cookie, std::string::npos) << login;
        // The forms of the exchange's own pages, as the browser's Origin
        // says.
        session_ = "-H 'Origin: http://localhost' -b 'session=" + login.substr(cookie + 20, login.find_first_of(";\r", cookie) - cookie - 20) + "' ";
    }

    std::string curl(const std::string& options, const std::string& path)
    {
        return peer::run("exec curl -s -D - --max-time 20 -H 'Host: localhost' " + options + " 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }
    // A form of the session with curl's -F fields; the answer.
    std::string post(const std::string& fields) { return curl(session_ + fields, "/helplinks.txt"); }

    // sipp registers 40: a few tries, the listeners reopen while the
    // exchange restarts.
    bool registers(const std::string& password) { return exchange::sipp_registers(data_, dir_, "40", password, 3); }

    // The archive Python's tarfile makes of the paths below root, after the
    // given members.
    static std::string python_tar(const std::string& format, const std::string& members, const std::string& root,
                                  const std::vector<std::string>& paths)
    {
        std::string spec = "{\"format\":\"" + format + "\",\"members\":[" + members + "],\"root\":\"" + root +
                           "\",\"paths\":[";
        for (size_t i = 0; i < paths.size(); ++i)
            spec += (i ? ",\"" : "\"") + paths[i] + "\"";
        const peer::result r =
            peer::run("exec /usr/bin/python3 " PBX_SOURCE_DIR "/tests/web/tar_peer.py", spec + "]}");
        EXPECT_TRUE(r.ok) << spec;
        return r.out;
    }

    std::optional<exchange::running> pbx_;
    std::string session_;
};

} // namespace

// A backup of a copy of the data in which extension 40 has another
// password restores into the running exchange, which restarts in place:
// the new password registers. Archives with a member above the data root
// or at an absolute path are refused and every table stays. Then an
// openssl pair is imported and the HTTPS port presents it at once.
TEST_F(maintenance_forms_exchange, curl_restores_a_tarfile_backup_and_imports_a_certificate_s_client_sees)
{
    const std::string staging = dir_ + "/staging";
    std::filesystem::copy(data_.root, staging, std::filesystem::copy_options::recursive);
    ASSERT_TRUE(exchange::change_data(staging, [] {
        const int32_t domain = pbx::find_domain(pbx::shared_string("localhost"));
        const int32_t account = pbx::find_account(domain, pbx::shared_string("40"));
        return pbx::set_account_setting(account, pbx::shared_string("password"), pbx::shared_string("restored-40"))
                   ? 0
                   : 1;
    }));
    std::vector<std::string> paths = {"pbx.xml"};
    for (int i = 0; i < pbx::config_backup_folder_count; ++i)
        paths.push_back(pbx::config_backup_folders[i]);
    std::ofstream(dir_ + "/backup.tar", std::ios::binary) << python_tar("ustar", "", staging, paths);
    std::ofstream(dir_ + "/above.tar", std::ios::binary)
        << python_tar("ustar", "{\"name\":\"../x\",\"data\":\"eA==\"}", staging, paths);
    const std::string absolute = "/tmp/pbx_restore_escape_" + std::to_string(getpid());
    std::ofstream(dir_ + "/absolute.tar", std::ios::binary)
        << python_tar("gnu", "{\"name\":\"domains/\",\"dir\":true},{\"name\":\"" + absolute + "\",\"data\":\"eA==\"}",
                      staging, paths);

    const peer::result made = peer::run(
        "cd '" + dir_ + "' && openssl req -x509 -nodes -days 2 -newkey rsa:2048 -keyout k.pem -out c.pem "
                        "-subj /CN=tls-import.example -addext subjectAltName=DNS:tls-import.example 2>/dev/null "
                        "&& echo made",
        "");
    ASSERT_EQ(made.out, "made\n");

    start();
    const std::string restored = post("-F 'tar=@" + dir_ + "/backup.tar' -F savetar=1");
    EXPECT_EQ(mfx_count(restored, "HTTP/1.1 200 "), 1) << restored;
    EXPECT_TRUE(registers("restored-40")) << pbx_->output();

    for (const char* archive : {"above.tar", "absolute.tar"}) {
        const std::string refused = post("-F 'tar=@" + dir_ + "/" + archive + "' -F savetar=1");
        EXPECT_EQ(mfx_count(refused, "HTTP/1.1 200 "), 1) << refused;
    }
    EXPECT_TRUE(registers("restored-40")) << pbx_->output();
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/x"));
    EXPECT_FALSE(std::filesystem::exists(absolute));

    // The subject of the certificate the HTTPS port presents for the name
    // (s_client's standard input is empty: it ends after the handshake).
    auto presented = [&] {
        const std::string out = peer::run("openssl s_client -connect 127.0.0.1:" + std::to_string(data_.https) +
                                              " -servername tls-import.example 2>/dev/null",
                                          "")
                                    .out;
        const size_t at = out.find("\nsubject=");
        return at == std::string::npos ? out : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    };
    const std::string before = presented();
    EXPECT_EQ(before.find("tls-import.example"), std::string::npos) << before;
    EXPECT_EQ(before.rfind("subject=", 0), 0u) << before;
    const std::string imported = post("-F importcert=1 -F type=domain -F 'public=<" + dir_ + "/c.pem' -F 'private=<" +
                                      dir_ + "/k.pem'");
    EXPECT_EQ(mfx_count(imported, "HTTP/1.1 200 "), 1) << imported;
    EXPECT_EQ(presented(), "subject=CN = tls-import.example") << pbx_->output();
    EXPECT_EQ(pbx_->stop(), 0) << pbx_->output();

    const std::string log = exchange::read_file(data_.root + "/telmond.log");
    EXPECT_EQ(mfx_count(log, "Configuration: Successfully loaded configuration"), 1) << log.substr(0, 4000);
    EXPECT_EQ(mfx_count(log, "Configuration: Invalid file name ../x"), 1) << log.substr(0, 4000);
    EXPECT_EQ(mfx_count(log, "Configuration: Invalid file name " + absolute), 1) << log.substr(0, 4000);
    // The tables of the staging copy, extensions and trunk included.
    ASSERT_TRUE(exchange::change_data(data_.root, [] {
        const int32_t domain = pbx::find_domain(pbx::shared_string("localhost"));
        for (const char* number : {"40", "41", "42"})
            if (pbx::find_account(domain, pbx::shared_string(number)) <= 0)
                return 1;
        return pbx::tables::trunks.size() == 1 ? 0 : 2;
    }));
}

} // namespace maintenance_forms_exchange_test_cpp

// The system maintenance actions of the web forms, posted through a real
// connection as the web server hands them on: configuration backups made
// by Python's tarfile, certificate pairs made by openssl, plug-and-play
// values, uploads, web templates, log clearing, the test e-mail and the
// switches of the session's domain.
#include "web/forms/maintenance_forms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "bus/catalogue.h"
#include "core/clock_source.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "crypto/certificate_store.h"
#include "db/row_writer.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/server_queue.h"
#include "web/forms/admin_settings.h"
#include "web/forms/dictionary.h"
#include "web/forms/host_maintenance.h"
#include "web/web_pages.h"
#include "forms_fixture.h"

namespace maintenance_forms_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

using fields = std::vector<std::pair<std::string, std::string>>;

const char* const boundary = "xPbXbOuNdArY42";

std::string multipart(const fields& parts)
{
    std::string body;
    for (const auto& [name, value] : parts)
        body += std::string("--") + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"; filename=\"f\"\r\nContent-Type: application/octet-stream\r\n\r\n" + value + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string b64(const std::string& bytes) { return str(base64_encode(text(bytes), 0)); }

// One member of a backup: a folder (name ending in "/") or a file.
struct member {
    std::string name;
    std::string data;
};

// The archive Python's tarfile writes in the format ("ustar" or "gnu").
std::string python_tar(const std::string& format, const std::vector<member>& members)
{
    std::string spec = "{\"format\":\"" + format + "\",\"members\":[";
    for (size_t i = 0; i < members.size(); ++i) {
        const member& m = members[i];
        spec += i ? "," : "";
        spec += m.name.back() == '/' ? "{\"name\":\"" + m.name + "\",\"dir\":true}"
                                     : "{\"name\":\"" + m.name + "\",\"data\":\"" + b64(m.data) + "\"}";
    }
    const peer::result r = peer::run("exec /usr/bin/python3 " PBX_SOURCE_DIR "/tests/web/tar_peer.py", spec + "]}");
    EXPECT_TRUE(r.ok) << spec;
    return r.out;
}

// Certificate pairs made by openssl, once for the suite: name -> PEM text.
std::map<std::string, std::string>& pems()
{
    static std::map<std::string, std::string> made;
    return made;
}

int restarts = 0;

class maintenance_forms : public forms_fixture {
protected:
    static void SetUpTestSuite()
    {
        char name[] = "/tmp/pbx_certs_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        const std::string d = name;
        const std::string req = "openssl req -x509 -nodes -days 2 -sha256 ";
        const peer::result r = peer::run(
            "cd '" + d + "' && " +
                req + "-newkey rsa:2048 -keyout rsa8.key -out rsa.crt -subj /CN=pbx-rsa.example "
                      "-addext subjectAltName=DNS:alt-rsa.example,DNS:www.pbx-rsa.example 2>/dev/null && " +
                "openssl rsa -in rsa8.key -traditional -out rsa1.key 2>/dev/null && " +
                req + "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout ec8.key -out ec.crt "
                      "-subj /CN=pbx-ec.example 2>/dev/null && " +
                "openssl ec -in ec8.key -out ec1.key 2>/dev/null && " +
                req + "-newkey rsa:2048 -keyout other.key -out other.crt -subj /O=No-CN "
                      "-addext subjectAltName=DNS:san-only.example 2>/dev/null && echo made",
            "");
        ASSERT_TRUE(r.ok && r.out == "made\n") << r.out;
        for (const char* f : {"rsa8.key", "rsa1.key", "rsa.crt", "ec8.key", "ec1.key", "ec.crt", "other.key",
                              "other.crt"})
            pems()[f] = file_text(d + "/" + f);
        std::filesystem::remove_all(d);
    }

    void SetUp() override
    {
        forms_fixture::SetUp();
        wire_maintenance_forms();
        restarts = 0;
        db_neighbours.system_restart = [] {
            ++restarts;
            define_tables();
        };
        db_neighbours.reload_web_file = [](int32_t d, const shared_string& name) {
            call("reload_web_file " + std::to_string(d) + " " + str(name));
        };
        web_forms.reload_web_file_system = [](const shared_string& name) {
            call("reload_web_file_system " + str(name));
        };
        web_forms.send_mail = [](const shared_string& to, const shared_string& subject, const shared_string& body,
                                 const shared_string& attachment) {
            call("send_mail " + str(to) + " [" + str(subject) + "] [" + str(body) + "] [" + str(attachment) + "]");
        };
        web_dispatch.format_gmt_month_date = [](uint32_t seconds) { return text("at " + std::to_string(seconds)); };
    }

    std::string post_parts(const char* session_id, const fields& parts)
    {
        return post_multipart(session_id, "a", boundary, multipart(parts));
    }

    // The rows of "certificates" as "subject type".
    static std::vector<std::string> certificate_rows()
    {
        std::vector<std::string> out;
        for (const int32_t row : tables::certificates.list_all())
            out.push_back(str(tables::certificates.get(row, "subject")) + " " +
                          str(tables::certificates.get(row, "type")));
        return out;
    }

    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    test_support::seam_override<shared_string (*)(uint32_t)> saved_stamp_{web_dispatch.format_gmt_month_date};
    // Imports go into the process's one store.
    test_support::seam_override<certificate_map> saved_store_{certificate_store};
};

} // namespace

// ---- configuration restore ----

// Backups in both of tarfile's formats, with folders, replace the tables
// and restart once; the settings are loaded again only when "pbx.xml" is
// in the archive.
TEST_F(maintenance_forms, python_tarfile_backups_are_restored)
{
    test_support::log_capture log(log_category_general, 0);
    ctrl_write_setting(ctrl_find_setting(text("sys_name")), text("Before"));
    ctrl_save_settings();
    row_writer_flush();
    const std::string settings = file_text(settings_file_name);
    const std::string own_row = file_text("domains/" + std::to_string(domain) + ".xml");
    ASSERT_NE(own_row.find("pbx.test"), std::string::npos) << own_row;
    std::string restored_row = own_row;
    restored_row.replace(restored_row.find("pbx.test"), 8, "restored.test");
    std::string restored_settings = settings;
    ASSERT_NE(restored_settings.find(">Before<"), std::string::npos);
    restored_settings.replace(restored_settings.find(">Before<"), 8, ">Restored office<");

    struct case_ {
        const char* format;
        bool with_settings;
        const char* sys_name;
    } cases[] = {{"ustar", true, "Restored office"}, {"gnu", false, "Before"}};
    for (const case_& c : cases) {
        ctrl_write_setting(ctrl_find_setting(text("sys_name")), text("Before"));
        std::vector<member> members = {{"domains/", ""}, {"domains/77.xml", restored_row}, {"audiofiles/", ""}};
        if (c.with_settings)
            members.insert(members.begin(), {"pbx.xml", restored_settings});
        const std::string archive = python_tar(c.format, members);
        log.clear();
        restarts = 0;
        post_parts("s0", {{"savetar", "Restore"}, {"tar", archive}});
        EXPECT_EQ(restarts, 1) << c.format;
        EXPECT_TRUE(log.has("0 Configuration: Successfully loaded configuration")) << log.all();
        EXPECT_TRUE(tables::domains.exists(77)) << c.format;
        EXPECT_EQ(str(tables::domains.get(77, "name")), "restored.test");
        EXPECT_FALSE(tables::domains.exists(domain)) << c.format;
        EXPECT_EQ(str(ctrl_read_registry(ctrl_find_setting(text("sys_name")))), c.sys_name) << c.format;
    }
}

// Archives that do not pass the check of every header touch nothing: the
// tables, their files and the settings file stay, nothing restarts. An
// empty field does nothing at all.
TEST_F(maintenance_forms, bad_archives_are_refused_before_anything_is_deleted)
{
    test_support::log_capture log(log_category_general, 0);
    ctrl_save_settings();
    row_writer_flush();
    const std::string own_row_file = "domains/" + std::to_string(domain) + ".xml";
    const std::string good = python_tar("ustar", {{"domains/", ""}, {"domains/9.xml", "<row/>"}});
    ASSERT_EQ(good.size() % 512, 0u);
    // The size field of the first file header (at 512 + 124).
    auto with_size = [&](const std::string& field) {
        std::string a = good;
        a.replace(512 + 124, field.size(), field);
        return a;
    };
    struct case_ {
        const char* what;
        std::string archive;
        std::string logged;
    } cases[] = {
        {"empty field", "", ""},
        {"truncated header", good.substr(0, 300), "0 Configuration: This is not a tar file domains/"},
        {"size not octal", with_size("12x4"), "0 Configuration: Invalid length 12x40000006"},
        {"size past the end", with_size("00000100000"), "0 Configuration: This is not a tar file domains/9.xml"},
        {"a header claiming 8 GB", with_size("77777777777"), "0 Configuration: This is not a tar file domains/9.xml"},
        {"a member above the root", python_tar("ustar", {{"../x", "escaped"}}),
         "0 Configuration: Invalid file name ../x"},
        {"an absolute member", python_tar("gnu", {{"domains/", ""}, {"/tmp/pbx_restore_escape", "escaped"}}),
         "0 Configuration: Invalid file name /tmp/pbx_restore_escape"},
        {"no archive at all", std::string(1024, 'x'), "0 Configuration: This is not a tar file"},
    };
    for (const case_& c : cases) {
        log.clear();
        post_parts("s0", {{"savetar", "1"}, {"tar", c.archive}});
        EXPECT_EQ(log.lines(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
            << c.what;
        EXPECT_EQ(restarts, 0) << c.what;
        EXPECT_TRUE(tables::domains.exists(domain)) << c.what;
        EXPECT_TRUE(std::filesystem::exists(own_row_file)) << c.what;
        EXPECT_TRUE(std::filesystem::exists(settings_file_name)) << c.what;
        EXPECT_FALSE(std::filesystem::exists("../x")) << c.what;
        EXPECT_FALSE(std::filesystem::exists("domains/9.xml")) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/pbx_restore_escape"));
}

// Replacing the whole configuration, writing files below the root and
// storing the system's scripts are the main administrator's: a system
// administrator's request does nothing but its log line.
TEST_F(maintenance_forms, restore_upload_and_scripts_are_the_main_administrators)
{
    test_support::log_capture log(log_category_general, 0);
    const std::string archive = python_tar("ustar", {{"domains/", ""}, {"domains/77.xml", "<row/>"}});
    post_parts("s1", {{"savetar", "1"}, {"tar", archive}});
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"0 Configuration: Only the main administrator restores a configuration"});
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(tables::domains.exists(domain));

    log.clear();
    post_parts("s1", {{"upload", "1"}, {"name", "pbx.xml"}, {"file", "<pbx-config/>"}});
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "0 Uploaded file pbx.xml refused: only the main administrator uploads files"});
    EXPECT_NE(file_text(settings_file_name), "<pbx-config/>");

    table& pages = tables::webpages;
    web_session& admin = session("s1sys", session_system_admin);
    admin.vars.erase(text("domain"));
    for (const char* page : {"evil.js", "manifest.json"}) {
        log.clear();
        web_calls.clear();
        post_form("s1sys", "a", "templates=1&page=" + std::string(page) + "&content=x");
        EXPECT_EQ(log.lines(), std::vector<std::string>{"0 Web template " + std::string(page) +
                                                        " refused: only the main administrator stores scripts"});
        EXPECT_EQ(pages.find("name", text(page)), 0) << page;
        EXPECT_TRUE(web_calls.empty()) << page;
    }
    // Other files stay the system administrators' to edit.
    post_form("s1sys", "a", "templates=1&page=tpl_other.htm&content=x");
    EXPECT_GT(pages.find("name", text("tpl_other.htm")), 0);
}

// ---- plug-and-play values ----

// Every field sets the value of the first row of its name, written at
// once; a name without a row creates nothing.
TEST_F(maintenance_forms, savepnp_sets_the_first_row_of_each_name)
{
    table& parms = tables::pnp_parms;
    auto add = [&](const char* name, const char* in_domain, const char* value) {
        const int32_t row = parms.create(false);
        parms.set(row, "domain", text(in_domain), false, false);
        parms.set(row, "name", text(name), false, false);
        parms.set(row, "value", text(value), true, false);
        return row;
    };
    const int32_t first = add("ntp_server", "", "old");
    const int32_t second = add("ntp_server", "5", "domain value");
    const int32_t size = parms.size();
    post_form("s1", "a", "savepnp=1&ntp_server=pool.example&no_such_parameter=x");
    EXPECT_EQ(str(parms.get(first, "value")), "pool.example");
    EXPECT_EQ(str(parms.get(second, "value")), "domain value");
    EXPECT_EQ(parms.size(), size);
    row_writer_flush();
    EXPECT_NE(file_text("pnp_parms/" + std::to_string(first) + ".xml").find("pool.example"), std::string::npos);
}

// ---- certificates ----

// RSA and EC pairs in each key form import under the subject's common
// name (the alternative names come after it), once per subject and type,
// the key encrypted on disk, and at once into the running store.
TEST_F(maintenance_forms, openssl_pairs_import_into_the_table_and_the_store)
{
    struct case_ {
        const char* certificate;
        const char* key;
        const char* type;
        const char* subject;
    } cases[] = {
        {"rsa.crt", "rsa1.key", "domain", "pbx-rsa.example"}, {"rsa.crt", "rsa8.key", "domain", "pbx-rsa.example"},
        {"rsa.crt", "rsa8.key", "server", "pbx-rsa.example"}, {"ec.crt", "ec1.key", "domain", "pbx-ec.example"},
        {"ec.crt", "ec8.key", "domain", "pbx-ec.example"},    {"other.crt", "other.key", "domain", "san-only.example"},
    };
    for (const case_& c : cases) {
        post_parts("s1", {{"importcert", "1"}, {"public", pems()[c.certificate]}, {"private", pems()[c.key]},
                          {"type", c.type}});
        const int32_t row = tables::certificates.find2("subject", text(c.subject), "type", text(c.type));
        ASSERT_GT(row, 0) << c.certificate << " " << c.key;
        EXPECT_EQ(str(tables::certificates.get(row, "private")), pems()[c.key]);
        certificate_record in_use;
        certificate_store_find(in_use, text(c.type), text(c.subject), false);
        ASSERT_FALSE(in_use.chain.empty()) << c.certificate;
        certificate_record read;
        ASSERT_TRUE(read.read_pem(text("default"), text(pems()[c.certificate]), shared_string()));
        EXPECT_TRUE(in_use.chain.front().equals(read.chain.front())) << c.certificate;
        row_writer_flush();
        const std::string file = file_text("certificates/" + std::to_string(row) + ".xml");
        EXPECT_NE(file.find(c.subject), std::string::npos) << file;
        EXPECT_EQ(file.find("PRIVATE KEY"), std::string::npos) << file;
    }
    EXPECT_EQ(certificate_rows(), (std::vector<std::string>{"pbx-rsa.example domain", "pbx-rsa.example server",
                                                            "pbx-ec.example domain", "san-only.example domain"}));
    for (const char* alternative : {"alt-rsa.example", "www.pbx-rsa.example"})
        EXPECT_FALSE(certificate_store_has(text("domain"), text(alternative))) << alternative;
}

// A key of another certificate, a damaged certificate and a pair without
// any name change neither the table nor the store.
TEST_F(maintenance_forms, pairs_that_do_not_read_change_nothing)
{
    const std::string damaged = "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
    const fields cases[] = {
        {{"public", pems()["rsa.crt"]}, {"private", pems()["other.key"]}},
        {{"public", pems()["ec.crt"]}, {"private", pems()["rsa1.key"]}},
        {{"public", damaged}, {"private", pems()["rsa1.key"]}},
        {{"public", ""}, {"private", ""}},
    };
    for (const fields& f : cases) {
        fields parts = f;
        parts.push_back({"importcert", "1"});
        parts.push_back({"type", "domain"});
        post_parts("s1", parts);
    }
    EXPECT_TRUE(certificate_rows().empty());
    EXPECT_FALSE(certificate_store_has(text("domain"), text("pbx-rsa.example")));
    EXPECT_FALSE(certificate_store_has(text("domain"), text("pbx-ec.example")));
}

// "deletecert" takes the certificate out of the store with its row; a row
// without subject stays, as does everything for an unknown row.
TEST_F(maintenance_forms, deletecert_removes_a_named_certificate_only)
{
    post_parts("s1", {{"importcert", "1"}, {"public", pems()["ec.crt"]}, {"private", pems()["ec1.key"]},
                      {"type", "domain"}});
    const int32_t named = tables::certificates.find(text("subject"), text("pbx-ec.example"));
    ASSERT_GT(named, 0);
    const int32_t unnamed = tables::certificates.create(false);
    tables::certificates.set(unnamed, "type", text("domain"), true, false);

    for (const int32_t row : {unnamed, 999, 0})
        post_form("s1", "a", "deletecert=" + std::to_string(row));
    EXPECT_TRUE(tables::certificates.exists(unnamed));
    EXPECT_TRUE(tables::certificates.exists(named));
    EXPECT_TRUE(certificate_store_has(text("domain"), text("pbx-ec.example")));

    post_form("s1", "a", "deletecert=" + std::to_string(named));
    EXPECT_FALSE(tables::certificates.exists(named));
    EXPECT_FALSE(certificate_store_has(text("domain"), text("pbx-ec.example")));
}

// ---- uploads ----

// A file is written under its relative name, and logged even when the
// write fails; an empty file does nothing; a name that leaves the root is
// refused.
TEST_F(maintenance_forms, upload_writes_below_the_root_only)
{
    test_support::log_capture log(log_category_general, 0);
    post_parts("s0", {{"upload", "1"}, {"name", "empty.txt"}, {"file", ""}});
    EXPECT_FALSE(std::filesystem::exists("empty.txt"));
    EXPECT_TRUE(log.lines().empty()) << log.all();

    post_parts("s0", {{"upload", "1"}, {"name", "html/logo.txt"}, {"file", "logo\r\n"}});
    EXPECT_EQ(file_text("html/logo.txt"), "logo\r\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"0 Uploaded file html/logo.txt (6 bytes)"});

    log.clear();
    post_parts("s0", {{"upload", "1"}, {"name", "html"}, {"file", "content"}});
    EXPECT_TRUE(log.has("0 Uploaded file html (7 bytes)")) << log.all();

    const char* refused[] = {"/tmp/pbx_upload_escape", "../escape.txt", "html/../../escape.txt", "html\\x.txt",
                             ".."};
    for (const char* name : refused) {
        log.clear();
        post_parts("s0", {{"upload", "1"}, {"name", name}, {"file", "content"}});
        EXPECT_EQ(log.lines(), std::vector<std::string>{"0 Uploaded file " + std::string(name) + " refused"});
    }
    log.clear();
    post_parts("s0", {{"upload", "1"}, {"file", "content"}});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"0 Uploaded file  refused"});
    EXPECT_FALSE(std::filesystem::exists("/tmp/pbx_upload_escape"));
    EXPECT_FALSE(std::filesystem::exists("../escape.txt"));
    EXPECT_FALSE(std::filesystem::exists("html\\x.txt"));
    EXPECT_FALSE(std::filesystem::exists("html/x.txt"));
}

// ---- web templates ----

// A first edit keeps the built-in text as the original; the next edit of
// the same copy changes only content and time. A domain's copy reloads
// for the domain, the system's copy for the system; a user's session
// stores nothing.
TEST_F(maintenance_forms, templates_store_the_copy_of_the_session_and_apply_it)
{
    builtin_pages[text("tpl_test.htm")] = text("built-in text");
    test_support::seam_override<wall_clock_source> clock(wall_clock, [] { return uint64_t(1709633223000); });
    table& pages = tables::webpages;
    const int32_t rows = pages.size();

    post_form("s3", "a", "templates=1&page=tpl_test.htm&content=mine");
    EXPECT_EQ(pages.size(), rows);
    EXPECT_TRUE(web_calls.empty());

    post_form("s2", "a", "templates=1&page=tpl_test.htm&content=first");
    const int32_t copy = pages.find3("name", text("tpl_test.htm"), "domain", shared_string(domain), "user",
                                     shared_string());
    ASSERT_GT(copy, 0);
    EXPECT_EQ(str(pages.get(copy, "original")), "built-in text");
    EXPECT_EQ(str(pages.get(copy, "content")), "first");
    EXPECT_EQ(str(pages.get(copy, "timestamp")), "at 1709633223");
    pages.set(copy, "original", text("kept"), true, false);
    post_form("s2", "a", "templates=1&page=tpl_test.htm&content=second");
    EXPECT_EQ(pages.size(), rows + 1);
    EXPECT_EQ(str(pages.get(copy, "original")), "kept");
    EXPECT_EQ(str(pages.get(copy, "content")), "second");

    web_session& system = session("s0sys", session_builtin_admin);
    system.vars.erase(text("domain"));
    post_form("s0sys", "a", "templates.x=4&page=tpl_test.htm&content=system");
    const int32_t system_copy =
        pages.find3("name", text("tpl_test.htm"), "domain", shared_string(), "user", shared_string());
    ASSERT_GT(system_copy, 0);
    EXPECT_EQ(str(pages.get(system_copy, "content")), "system");
    EXPECT_EQ(web_calls, (std::vector<std::string>{"reload_web_file " + std::to_string(domain) + " tpl_test.htm",
                                                   "reload_web_file " + std::to_string(domain) + " tpl_test.htm",
                                                   "reload_web_file_system tpl_test.htm"}));
    row_writer_flush();
    EXPECT_NE(file_text("webpages/" + std::to_string(system_copy) + ".xml").find("system"), std::string::npos);
    builtin_pages.erase(text("tpl_test.htm"));
}

// ---- translations ----

// Only a system administrator's lines are stored, each entry's text
// trimmed, and the dictionary is written.
TEST_F(maintenance_forms, translation_stores_the_lines_of_a_system_administrator)
{
    dict_clear();
    post_form("s2", "a", "translation=1&page=dom_adrbook&lang=de&content=title%3A%20mine");
    EXPECT_FALSE(dict_has(text("dom_adrbook"), text("title"), text("de")));
    post_parts("s1", {{"translation", "Save"}, {"page", "dom_adrbook"}, {"lang", "de"},
                      {"content", "title:  Hello \r\nsearch: Suche"}});
    EXPECT_EQ(str(dict_get(text("dom_adrbook"), text("title"), text("de"))), "Hello");
    EXPECT_EQ(str(dict_get(text("dom_adrbook"), text("search"), text("de"))), "Suche");
    const std::string written = file_text("pbxaui/dict.json");
    EXPECT_NE(written.find("Hello"), std::string::npos) << written;
    dict_clear();
}

// The edit mode is the session's, and the newest dictionary is asked for
// (here without a service address: the web client says so).
TEST_F(maintenance_forms, edit_texts_sets_the_mode_and_fetches_the_dictionary)
{
    test_support::log_capture log(log_category_webclient, 2);
    post_form("s1", "a", "edit_texts=1&editmode=on");
    EXPECT_EQ(str(session_map[text("s1")].get("editmode")), "on");
    EXPECT_TRUE(log.has("2 HTTP address is empty")) << log.all();
}

// ---- logs, the test e-mail ----

// An existing domain's id clears that domain's log; "0" and any other
// value the global one.
TEST_F(maintenance_forms, clearlog_clears_the_domain_or_the_global_log)
{
    test_support::log_capture log(log_category_general, 9);
    log_domain(1);
    // Each seeding is new text: a repeat would only be counted.
    auto seed = [&](const std::string& tag) {
        log_add_message_global(0, text("global line " + tag), shared_string(), log_category_general, 1);
        log_add_message_domain(domain, text("domain line " + tag), shared_string(), log_category_webserver, 1);
    };
    seed("first");
    post_form("s1", "a", "clearlog=" + std::to_string(domain));
    EXPECT_TRUE(domain_lines().empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"1 global line first"});
    for (const char* value : {"0", "9999", "pbx.test"}) {
        seed(value);
        post_form("s1", "a", std::string("clearlog=") + value);
        EXPECT_TRUE(log.lines().empty()) << value;
        EXPECT_FALSE(domain_lines().empty()) << value;
    }
}

// The test mail goes to email_list_performance as it is, empty included;
// without a mail service the default says so.
TEST_F(maintenance_forms, testemail_mails_the_performance_list)
{
    post_form("s1", "a", "testemail=1");
    settings[253] = "ops@example.org;boss@example.org";
    post_form("s1", "a", "testemail=Send");
    EXPECT_EQ(web_calls, (std::vector<std::string>{
                             "send_mail  [Test] [This is a test email.] []",
                             "send_mail ops@example.org;boss@example.org [Test] [This is a test email.] []"}));

    test_support::log_capture log(log_category_email, 3);
    saved_forms_.saved().send_mail(text("ops@example.org"), text("Test"), text("body"), shared_string());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"3 Mail to ops@example.org not sent: no mail service"});
}

// ---- the session's domain ----

// By id or by name, with the "localhost" fallback of a name; the session
// no longer stands for an account. Nothing changes when no domain fits.
TEST_F(maintenance_forms, gotodomain_switches_by_id_or_name)
{
    web_session& s = session_map[text("s1")];
    auto go = [&](const std::string& value) {
        s.set("domain", shared_string(domain));
        s.set("id", shared_string(alice));
        post_form("s1", "a", "gotodomain=" + value);
        return std::make_pair(str(s.get("domain")), str(s.get("id")));
    };
    const std::string other = std::to_string(other_domain);
    EXPECT_EQ(go(other), std::make_pair(other, std::string()));
    EXPECT_EQ(go("OTHER.TEST"), std::make_pair(other, std::string()));
    EXPECT_EQ(go("nowhere.test"), std::make_pair(std::to_string(domain), std::to_string(alice)));
    const int32_t localhost = add_domain("localhost");
    EXPECT_EQ(go("nowhere.test"), std::make_pair(std::to_string(localhost), std::string()));
}

// The edit switch sets the domain without testing it, keeps "id" and names
// the primary name and the other names in row order.
TEST_F(maintenance_forms, domainedit_names_the_primary_and_the_other_names)
{
    for (const char* name : {"b.other.test", "a.other.test"}) {
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(other_domain), false, false);
        tables::domain_alias.set(alias, "name", text(name), true, false);
    }
    web_session& s = session_map[text("s1")];
    s.set("id", shared_string(alice));
    post_form("s1", "a", "domainedit=" + std::to_string(other_domain));
    EXPECT_EQ(str(s.get("domain")), std::to_string(other_domain));
    EXPECT_EQ(str(s.get("id")), std::to_string(alice));
    EXPECT_EQ(str(s.get("primary_name")), "other.test");
    EXPECT_EQ(str(s.get("alias_name")), "b.other.test a.other.test");
}

// A number is an alias row; a name removes only the alias of exactly that
// (lower-cased) name, and a name nobody carries removes nothing, even
// with a "localhost" domain to fall back to.
TEST_F(maintenance_forms, domaindel_removes_an_alias_by_row_or_exact_name)
{
    add_domain("localhost");
    auto alias_of = [](const char* name) { return tables::domain_alias.find(text("name"), text(name)); };
    auto add_alias = [&](const char* name) {
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(other_domain), false, false);
        tables::domain_alias.set(alias, "name", text(name), true, false);
        return alias;
    };
    const int32_t by_row = add_alias("row.other.test");
    add_alias("name.other.test");
    const int32_t aliases = tables::domain_alias.size();

    post_form("s1", "a", "domaindel=nowhere.test");
    post_form("s1", "a", "domaindel=%2B0");
    EXPECT_EQ(tables::domain_alias.size(), aliases);

    post_form("s1", "a", "domaindel=+%20" + std::to_string(by_row) + "%20");
    post_form("s1", "a", "domaindel=NAME.Other.Test");
    EXPECT_EQ(alias_of("row.other.test"), 0);
    EXPECT_EQ(alias_of("name.other.test"), 0);
    EXPECT_GT(alias_of("localhost"), 0);
    EXPECT_GT(alias_of("other.test"), 0);
    EXPECT_EQ(tables::domain_alias.size(), aliases - 2);
}

// ---- the actions reach their words ----

TEST_F(maintenance_forms, the_words_run_the_maintenance_actions)
{
    wire_web_forms();
    EXPECT_EQ(web_forms.save, &save_action);
    EXPECT_EQ(web_forms.savetar, &savetar_action);
    EXPECT_EQ(web_forms.savepnp, &savepnp_action);
    EXPECT_EQ(web_forms.importcert, &importcert_action);
    EXPECT_EQ(web_forms.restart, &restart_action);
    EXPECT_EQ(web_forms.upload, &upload_action);
    EXPECT_EQ(web_forms.templates, &templates_action);
    EXPECT_EQ(web_forms.translation, &translation_action);
    EXPECT_EQ(web_forms.edit_texts, &edit_texts_action);
    EXPECT_EQ(web_forms.clear_wavcache, &clear_wavcache_action);
    EXPECT_EQ(web_forms.clear_callport, &clear_callport_action);
    EXPECT_EQ(web_forms.deletecert, &deletecert_action);
    EXPECT_EQ(web_forms.clearlog, &clearlog_action);
    EXPECT_EQ(web_forms.testemail, &testemail_action);
    EXPECT_EQ(web_forms.domaindel, &domaindel_action);
    EXPECT_EQ(web_forms.gotodomain, &gotodomain_action);
    EXPECT_EQ(web_forms.domainedit, &domainedit_action);

    // The host actions from a form: a domain administrator's word does not
    // run, a system administrator's does.
    test_support::log_capture log(log_category_general, 0);
    test_support::drain_server_queue<test_support::bus_message>();
    post_form("s2", "a", "clear_callport=1&port=17");
    post_form("s1", "a", "clear_callport=1&port=17");
    post_form("s1", "a", "clear_wavcache=1&file=audio_moh%2Fjazz.wav");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"0 Web interface triggered clearing of call port 17",
                                                     "0 Clearing audio_moh/jazz.wav from the wav cache"}));
    const auto posted = test_support::drain_server_queue<test_support::bus_message>();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].type, to_server::delete_callport);
    EXPECT_EQ(posted[1].type, to_server::delete_file);
}

} // namespace maintenance_forms_test_cpp

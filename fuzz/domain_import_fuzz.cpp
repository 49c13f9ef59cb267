// Uploaded domain backups through the restore. The first byte picks the
// form of the rest:
//   0: the archive bytes as they are;
//   1: a domain document, then members "1", "2", ... separated by 0xff
//      bytes, packed into a tar archive by our writer;
//   2: the same, with the document's children wrapped in the root element.
// Then the export of the restored domain runs and its archive is read back.
//
// The tables live in memory (no directory: no row file is written). The
// working directory is, while an input runs, a data folder four levels deep
// in a sandbox with a sentinel file at every level above it. Every input
// must leave the sentinels in place and write files only below the data
// folder's "recordings" and "audio_upload", under names the restore makes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_creation.h"
#include "accounts/domain_export.h"
#include "accounts/domain_import.h"
#include "bus/queues.h"
#include "core/mutex.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/tar.h"
#include "fuzz_tables.h"

namespace domain_import_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string sandbox;
std::string data_dir;
std::string start_dir;
std::vector<std::string> sentinels;

struct setup {
    setup()
    {
        // In memory where there is such a folder: every restored file is
        // flushed to the disk, which would set the pace.
        char shm_root[] = "/dev/shm/pbx_domain_import_fuzz_XXXXXX";
        char tmp_root[] = "/tmp/pbx_domain_import_fuzz_XXXXXX";
        char* root = mkdtemp(shm_root);
        if (!root)
            root = mkdtemp(tmp_root);
        check(root != nullptr);
        sandbox = root;
        std::string dir = sandbox;
        for (const char* level : {"a", "b", "c", "data"}) {
            sentinels.push_back(dir + "/sentinel");
            FILE* f = fopen(sentinels.back().c_str(), "w");
            check(f != nullptr);
            fclose(f);
            dir += "/";
            dir += level;
            check(mkdir(dir.c_str(), 0700) == 0);
        }
        data_dir = dir;
        std::atexit([] { std::filesystem::remove_all(sandbox); });
        char here[4096];
        check(getcwd(here, sizeof here) != nullptr);
        start_dir = here;
        fuzz_tables::define_catalogue_columns();
    }
};

void empty_tables()
{
    for (const table_definition& t : table_catalogue) {
        if (t.plain)
            t.plain->clear();
        else
            t.indexed->remove_rows(t.indexed->row_ids);
    }
}

// The data folder holds only what the restore writes; nothing above it
// changed.
void check_files()
{
    for (const std::string& s : sentinels)
        check(access(s.c_str(), F_OK) == 0);
    std::string dir = sandbox;
    for (const char* level : {"a", "b", "c"}) {
        int entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            (void)e;
            entries++;
        }
        check(entries == 2); // the sentinel and the next level
        dir += "/";
        dir += level;
    }
    for (const auto& e : std::filesystem::directory_iterator(data_dir)) {
        const std::string name = e.path().filename().string();
        check((name == "recordings" || name == "audio_upload") && !e.is_symlink());
        for (const auto& f : std::filesystem::directory_iterator(e.path()))
            check(f.is_regular_file() && !f.is_symlink());
    }
}

shared_string pack(const shared_string& document, const std::vector<shared_string>& files)
{
    tar_writer writer(0, 0);
    writer.add_file("domain.xml", document);
    for (size_t i = 0; i < files.size(); i++)
        writer.add_file(shared_string(int(i + 1)), files[i]);
    std::vector<shared_string> chunks;
    writer.finish(chunks);
    shared_string out;
    for (const shared_string& c : chunks)
        out.append(c);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup s;
    if (size == 0)
        return 0;
    struct working_directory {
        working_directory() { check(chdir(data_dir.c_str()) == 0); }
        ~working_directory()
        {
            std::filesystem::remove_all("recordings");
            std::filesystem::remove_all("audio_upload");
            check(chdir(start_dir.c_str()) == 0);
        }
    } in_data_dir;
    empty_tables();

    // The target domain with an account, and another domain with one.
    const int32_t d = tables::domains.create(false);
    tables::domains.set(d, "name", "target.example", false, false);
    create_user(d, 0, {"40"}, "hunts", true, false);
    const int32_t other = tables::domains.create(false);
    tables::domains.set(other, "name", "other.example", false, false);
    create_user(other, 0, {"40"}, "extensions", true, false);

    const shared_string rest(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    shared_string archive;
    switch (data[0] % 3) {
    case 0:
        archive = rest;
        break;
    default: {
        std::vector<shared_string> parts = split(rest, '\xff');
        // Twelve members are enough to reach every file column.
        if (parts.size() > 13)
            parts.resize(13);
        shared_string document = parts[0];
        if (data[0] % 3 == 2) {
            document = "<?xml version=\"1.0\"?>\r\n<domain version=\"66.0\">";
            document.append(parts[0]);
            document.append("</domain>");
        }
        parts.erase(parts.begin());
        archive = pack(document, parts);
        break;
    }
    }
    const int users = tables::users.size();
    const domain_restore_result result = import_domain_xml(d, archive);
    check(result != domain_restore_result::no_domain);
    check(tables::domains.get(d, "name").equals("target.example"));
    check(tables::domains.get(other, "name").equals("other.example"));
    if (result != domain_restore_result::restored)
        check(tables::users.size() == users);
    check_files();

    // The restored domain backs up again, and its archive reads back.
    std::vector<shared_string> chunks;
    export_domain_xml(d, chunks);
    shared_string again;
    for (const shared_string& c : chunks)
        again.append(c);
    tar_members members;
    read_tar(again, members);
    check(members.count("domain.xml") == 1);
    check(tables::users.size() >= users);

    // The server queue fills with the trunks' messages; keep it short.
    srv_run_mutex.lock("fuzz", 1);
    pbxsrv_soap();
    srv_run_mutex.unlock("fuzz", 2);
    return 0;
}

} // namespace domain_import_fuzz_cpp

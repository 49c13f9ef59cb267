// telmond-pack: packs a folder of web files into the packed data file that
// the program reads at start ("ZWD2" layout, see web/packed_data.h).
//
//   telmond-pack <asset folder> <output file>
//
// Every file below the folder becomes one entry named by its path relative
// to the folder, with '/' between folders; names starting with '.' are left
// out. Entries are written in byte order of their names.
#include <cstdio>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/text_utils.h"
#include "web/packed_data.h"

using namespace pbx;

namespace {

void collect(const shared_string& root, const shared_string& relative,
             std::vector<std::pair<shared_string, shared_string>>& files, bool& ok)
{
    const shared_string folder = relative.empty() ? root : safe_join(root, relative);
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    for (const directory_entry& e : entries) {
        if (e.name.at(0) == '.')
            continue;
        shared_string name = relative;
        name.isolate();
        if (!name.empty())
            name.append('/');
        name.append(e.name);
        if (e.is_directory) {
            collect(root, name, files, ok);
            continue;
        }
        const shared_string path = safe_join(root, name);
        const shared_string content = load_file(path, true);
        if (content.empty() && file_size(path) != 0) {
            std::fprintf(stderr, "telmond-pack: cannot read %s\n", std::string(view_of(path)).c_str());
            ok = false;
        }
        files.emplace_back(name, content);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: telmond-pack <asset folder> <output file>\n");
        return 2;
    }
    const shared_string root(argv[1]);
    if (!is_directory(root)) {
        std::fprintf(stderr, "telmond-pack: %s is not a folder\n", argv[1]);
        return 1;
    }
    std::vector<std::pair<shared_string, shared_string>> files;
    bool ok = true;
    collect(root, shared_string(), files, ok);
    shared_string packed, error;
    if (!ok || !pack_web_data(files, packed, error)) {
        if (!error.empty())
            std::fprintf(stderr, "telmond-pack: %s\n", std::string(view_of(error)).c_str());
        return 1;
    }
    if (!save_file(packed, shared_string(argv[2]))) {
        std::fprintf(stderr, "telmond-pack: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("telmond-pack: %d files, %d bytes\n", int(files.size()), packed.length());
    return 0;
}

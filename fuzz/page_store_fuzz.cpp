// Names and texts that requests bring to the page store, on any bytes:
//   mode 0: a page name looked up with "http_content" "all" and a file-name
//           test that passes everything, in web directories below a
//           temporary folder beside which lies a file that must never be
//           read;
//   mode 1: a query string or form body through parse_form_parameters;
//   mode 2: a packed data file ("ZWDT" or "ZWD2" put in front).
// Checked: no lookup reads outside the web directories; stored names are
// lower case; entries of a packed file hold no more than the file gives.
#include "core/files.h"
#include "core/inflate.h"
#include "core/settings_reader.h"
#include "web/neighbours.h"
#include "web/packed_data.h"
#include "web/page_serving.h"
#include "web/web_pages.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <stdlib.h>

#include "fuzz_check.h"

namespace page_store_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

const char* const secret = "SECRET-OUTSIDE";

struct folders {
    folders()
    {
        char name[] = "/tmp/pbx_fuzz_pages_XXXXXX";
        const std::string root = mkdtemp(name);
        const char* roles[web_dir_count] = {"admin", "user", "pnp", "js", "email"};
        for (int i = 0; i < web_dir_count; ++i) {
            const std::string dir = root + "/web/" + roles[i] + "/";
            save_file(shared_string("inside"), shared_string((dir + "inside.htm").c_str()));
            web_directories[i] = shared_string(dir.c_str());
        }
        for (const char* outside : {"/web/secret.htm", "/secret.htm", "/web/admin.htm"})
            save_file(shared_string(secret), shared_string((root + outside).c_str()));
        web_dispatch.is_safe_file_name = [](const shared_string&) { return true; };
        ctrl_read_registry = [](int index) {
            return index == setting_http_content ? shared_string("all") : shared_string();
        };
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static folders* f = new folders;
    (void)f;
    if (size == 0)
        return 0;
    const shared_string text(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    switch (data[0] % 3) {
    case 0: {
        shared_string modified;
        const shared_string content = web_pages::get_file(text, modified, 0, 0);
        check(!content.equals(secret));
        break;
    }
    case 1: {
        std::map<shared_string, shared_string> vars;
        parse_form_parameters(text, vars);
        int separators = 1;
        for (int i = 0; i < text.length(); ++i)
            separators += text.at(i) == '&' || text.at(i) == '?';
        check(int(vars.size()) <= separators);
        for (const auto& [name, value] : vars)
            for (int i = 0; i < name.length(); ++i)
                check(!(name.at(i) >= 'A' && name.at(i) <= 'Z'));
        break;
    }
    default: {
        shared_string file(data[0] & 4 ? "ZWD2" : "ZWDT");
        file.append(text);
        std::map<shared_string, shared_string> pages;
        check(read_packed_data(file, pages));
        int64_t plain = file.length();
        if (data[0] & 4) {
            std::vector<shared_string> pieces;
            inflate_stream(packed_data_unscramble(file, 4, file.length() - 4), pieces);
            plain = 0;
            for (const shared_string& piece : pieces)
                plain += piece.length();
        }
        int64_t held = 0;
        for (const auto& [name, content] : pages) {
            check(name.length() <= 255);
            held += name.length() + content.length();
        }
        check(held <= plain);
        break;
    }
    }
    return 0;
}

} // namespace page_store_fuzz_cpp

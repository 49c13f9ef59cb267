// The text editor's path and the access list's fields on any input. The
// first byte picks the request: the editor reading the path (the rest of
// the input as the query), an access-list POST (the rest as the JSON body)
// or DELETE (the rest as the query), or the data-root gate on the rest as
// a name.
//
// Never a crash; every request is answered exactly once; an admitted name
// is relative and holds no ".." component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings_reader.h"
#include "fuzz_tables.h"
#include "net/access_list.h"
#include "rest/file_paths.h"
#include "rest/system/admin_tools.h"
#include "rest_fuzz_request.h"
#include "web/http_request.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace admin_tools_fuzz_cpp {

using namespace pbx;

namespace {

shared_string admin_tools_fuzz_settings(int index)
{
    if (index == setting_pw_pass)
        return shared_string("0123456789abcdef0123456789abcdef");
    return default_settings_reader(index);
}

void admin_tools_fuzz_check_name(const shared_string& path)
{
    if (path.empty())
        return;
    const std::string_view v(path.data(), size_t(path.length()));
    if (v.front() == '/')
        std::abort();
    size_t start = 0;
    while (start <= v.size()) {
        size_t end = v.find('/', start);
        if (end == std::string_view::npos)
            end = v.size();
        if (v.substr(start, end - start) == "..")
            std::abort();
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (fuzz_tables::define_catalogue_columns(),
                               ctrl_read_registry = admin_tools_fuzz_settings, true);
    (void)ready;
    if (size == 0)
        return 0;
    const shared_string rest(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    if ((data[0] & 3) == 3) {
        admin_tools_fuzz_check_name(usable_data_path(rest));
        return 0;
    }
    http_request c;
    rest_fuzz::start_request(c, session_builtin_admin, 0);
    const uint64_t before = c.send_count;
    switch (data[0] & 3) {
    case 0: rest_system_textedit(c, shared_string("GET"), shared_string(), rest); break;
    case 1: rest_system_access(c, shared_string("POST"), rest, shared_string()); break;
    default: rest_system_access(c, shared_string("DELETE"), shared_string(), rest); break;
    }
    if (c.send_count - before != 1u)
        std::abort();
    if (tables::accesslist.size() > 64) {
        tables::accesslist.clear();
        access_list_clear();
    }
    session_map.clear();
    return 0;
}

} // namespace admin_tools_fuzz_cpp

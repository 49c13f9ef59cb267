// Rules files on any bytes: the input up to its first 0xff byte is loaded
// as the system's rules text, the rest is a request path tried against the
// loaded rules and, as pattern and text, against the file-name test. The
// page store holds two files that include each other and themselves.
// Checked: a match gives a tail of the path; a pattern test that holds
// captures at most as many bytes as the text has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/shared_string.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "fuzz_tables.h"
#include "prov/rules/pnp_rules.h"

namespace pnp_rules_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct setup {
    setup()
    {
        fuzz_tables::define_catalogue_columns();
        fuzz_tables::add_row(tables::webpages,
                             {{"name", "a.xml"},
                              {"content", "<plug-and-play><include>b.xml</include><include>a.xml</include>"
                                          "<file name=\"a\"><pattern>a.cfg</pattern></file></plug-and-play>"}});
        fuzz_tables::add_row(tables::webpages,
                             {{"name", "b.xml"},
                              {"content", "<plug-and-play><include>a.xml</include>"
                                          "<prefix-user-agent>B</prefix-user-agent></plug-and-play>"}});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup* s = new setup;
    (void)s;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\xff');
    const std::string_view rules = input.substr(0, cut);
    const std::string_view path = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const shared_string path_text(path.data(), int(path.size()));

    std::set<int32_t> rows;
    load_pnp_xml(0, shared_string(rules.data(), int(rules.size())), true, rows);
    shared_string file;
    if (match_pnp_request(shared_string(), path_text, path_text, file))
        check(file.length() <= path_text.length() && view_of(path_text).ends_with(view_of(file)));
    shared_string captured;
    if (pnp_pattern_match(path_text, shared_string(rules.data(), int(rules.size())), captured))
        check(captured.length() <= path_text.length());
    pnp_mwi_notify_match(0, path_text);
    return 0;
}

} // namespace pnp_rules_fuzz_cpp

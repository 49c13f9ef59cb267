// The CDR texts on outside values: From and To as callers send them, a
// call-id, a client matter code and a source, with a fixed-format text or a
// CSV file pattern. The first byte picks the form; the rest is split at line
// feeds: the format or pattern, the domain's name, from, to, call-id, cmc.
//
// The fixed-format line holds no control character that its format did
// not; the CSV line always reads back as 19 fields (RFC 4180 quoting) and
// ends with its only unquoted CR LF; a CSV file path never has a ".."
// segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "fuzz_tables.h"
#include "links/cdr/cdr_formats.h"

namespace cdr_formats_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

shared_string from(const std::string& s) { return shared_string(s.data(), int(s.size())); }

bool has_control(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    return false;
}

// The number of fields of one CSV record that must fill the whole line.
int csv_fields(std::string_view line, std::string_view separator)
{
    check(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
    line.remove_suffix(2);
    int fields = 1;
    size_t i = 0;
    bool at_start = true;
    while (i < line.size()) {
        if (at_start && line[i] == '"') {
            ++i;
            for (;;) {
                check(i < line.size());
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            check(i == line.size() || line.substr(i, separator.size()) == separator);
            at_start = false;
            continue;
        }
        if (!separator.empty() && line.substr(i, separator.size()) == separator) {
            ++fields;
            i += separator.size();
            at_start = true;
            continue;
        }
        check(line[i] != '\r' && line[i] != '\n' && line[i] != '"');
        at_start = false;
        ++i;
    }
    return fields;
}

shared_string settings(int index)
{
    return index == 213 ? shared_string(",") : default_settings_reader(index);
}

struct setup {
    int32_t domain = 0;
    setup()
    {
        ctrl_read_registry = settings;
        fuzz_tables::define_catalogue_columns();
        domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("pbx.test")}});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup once;
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= rest.size() && lines.size() < 6) {
        size_t end = rest.find('\n', at);
        if (end == std::string::npos)
            end = rest.size();
        lines.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    lines.resize(6);
    tables::domains.set(once.domain, "name", from(lines[1]), false, false);

    cdr_leg leg;
    leg.domain = once.domain;
    leg.from = from(lines[2]);
    leg.to = from(lines[3]);
    leg.call_id = from(lines[4]);
    leg.cmc = from(lines[5]);
    leg.source = from(lines[4]);
    leg.direction_word = (data[0] & 8) ? "in" : "out";
    leg.start = "1704150000.250";
    leg.end = "1704150075.900";

    switch (data[0] % 3) {
    case 0: {
        const shared_string line = cdr_fixed_line(from(lines[0]), leg);
        check(has_control(lines[0]) || !has_control(view_of(line)));
        break;
    }
    case 1: {
        // The setting "cdr_field_seperator" at its default, ",".
        check(csv_fields(view_of(cdr_format_line(leg)), ",") == 19);
        break;
    }
    case 2: {
        const std::string path(view_of(cdr_file_path(from(lines[0]), shared_string(once.domain), shared_string())));
        size_t segment = 0;
        while (segment <= path.size()) {
            size_t next = path.find_first_of("/\\", segment);
            if (next == std::string::npos)
                next = path.size();
            check(path.compare(segment, next - segment, "..") != 0);
            segment = next + 1;
        }
        break;
    }
    }
    return 0;
}

} // namespace cdr_formats_fuzz_cpp

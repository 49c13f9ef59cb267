// Phone numbers with random country codes, area codes and styles through
// every conversion and display format. The input is four fields separated
// by line feeds: country code, area code, style, number (the rest). One
// domain row and one trunk row carry the codes for the functions that read
// them from the tables.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "call/dialplan/area_code_tables.h"
#include "call/dialplan/number_display.h"
#include "accounts/number_forms.h"
#include "db/schema.h"
#include "db/table.h"

namespace number_forms_fuzz_cpp {

using namespace pbx;

namespace {

// The table rows, made once: columns defined, no directory, so nothing is
// written to disk.
struct rows {
    int32_t domain;
    int32_t trunk;
    rows()
    {
        for (const char* column : {"country_code", "area_code"})
            tables::domains.add_plain_column(column);
        for (const char* column : {"country_code", "area_code", "domain", "glob"})
            tables::trunks.add_plain_column(column);
        domain = tables::domains.create(false);
        trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "domain", shared_string(domain), false, false);
    }
};

bool starts_plus(const shared_string& s)
{
    return s.at(0) == '+';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rows r;
    const char* bytes = reinterpret_cast<const char*>(data);
    shared_string fields[4];
    size_t start = 0;
    for (int f = 0; f < 4; ++f) {
        size_t end = start;
        while (end < size && (f == 3 || bytes[end] != '\n'))
            ++end;
        fields[f] = shared_string(bytes + start, int(end - start));
        start = end < size ? end + 1 : size;
    }
    const shared_string& country = fields[0];
    const shared_string& area = fields[1];
    const shared_string& style = fields[2];
    const shared_string& number = fields[3];

    tables::domains.set(r.domain, "country_code", country, false, false);
    tables::domains.set(r.domain, "area_code", area, false, false);
    tables::trunks.set(r.trunk, "country_code", size % 2 ? country : shared_string(), false, false);
    tables::trunks.set(r.trunk, "area_code", area, false, false);
    tables::trunks.set(r.trunk, "glob", style, false, false);

    // Conversions to the global form give the number back or a "+" number.
    const shared_string local = local_to_global_number(country, area, number);
    if (!local.equals(number) && !starts_plus(local))
        __builtin_trap();
    const shared_string global = to_global_number(r.domain, size % 3 ? r.trunk : 0, number);
    if (!global.equals(number) && !starts_plus(global))
        __builtin_trap();
    to_global_number_for_domain(r.domain, number);
    global_to_local_number(r.domain, number);
    global_to_dialable(country, area, number);
    global_to_dialable(country, area, global);

    // A number without "+" is never rewritten by style.
    const shared_string styled = number_format_by_style(number, style, country, area);
    if (!starts_plus(number) && !styled.equals(number))
        __builtin_trap();
    number_format_by_style(global, style, country, area);
    caller_id_formats(r.trunk, style, number);
    format_caller_number(r.domain, number, style, country, area);
    trunk_number_to_global(r.trunk, number);
    const char complete = number_complete_by_style(number, style);
    if (complete != '#' && complete != 'T' && complete != ' ')
        __builtin_trap();

    // Display: short and non-global numbers stay as they are.
    const shared_string shown = format_phone_number(r.domain, number);
    if ((number.length() <= 5 || !starts_plus(number)) && !shown.equals(number))
        __builtin_trap();
    format_phone_number(r.domain, global);
    if (split_by_area_codes(german_area_codes, number).at(0) != '0' ||
        split_by_area_codes(italian_area_codes, number).at(0) != '0')
        __builtin_trap();
    std::vector<shared_string> groups;
    group_subscriber_number(groups, number);
    if (groups.empty() || groups.size() > 2)
        __builtin_trap();
    return 0;
}

} // namespace number_forms_fuzz_cpp

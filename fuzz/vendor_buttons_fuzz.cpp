// The function-key writers of the line and XML syntaxes on keys of any
// bytes. The input is cut at NUL bytes into fields, five a key (number,
// type, parameter, label, identity; at most eight keys); a type of one byte
// picks one of the type words. The schema lives in memory with one domain,
// its star codes, the phone's extension, extension 40 and a multicast
// paging group 400.
//
// Checked: the line syntaxes keep their number of lines per key, so no
// value can add a setting; the XML syntaxes are well formed (tags balanced,
// no bare markup character in a text or attribute, only the five entities),
// for SPA and Maxwell when the key numbers, which make element and
// parameter names there, hold no markup character.
#include "db/schema.h"
#include "fuzz_tables.h"
#include "prov/buttons/aastra_buttons.h"
#include "prov/buttons/ale_buttons.h"
#include "prov/buttons/drux_buttons.h"
#include "prov/buttons/htek_buttons.h"
#include "prov/buttons/maxwell_buttons.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/buttons/shandong_buttons.h"
#include "prov/buttons/spa_buttons.h"
#include "prov/buttons/vtech_buttons.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"

namespace vendor_buttons_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

// The position of each word matters: a one-byte type is turned into an index into this array,
// modulo its size, so inserting, removing or reordering words changes what an existing input
// exercises.
constexpr const char* vendor_types[] = {
    "local", "private", "attendant", "hunt", "queue", "extension", "conference", "flag", "park", "ivrnode",
    "coline", "prefix", "page", "speed", "intercom", "ldap", "dnd", "login", "redirect", "group", "cell", "url",
    "transfer", "hold", "mute", "redial", "record", "dtmf", "vm", "vtech", "drux", "bogus"};
// This text is both stored in the fixture's macs row and handed to every writer, while the key
// list is filed under that row's id, so all three must keep naming the same phone.
constexpr const char* vendor_mac = "001565000001";

struct vendor_fixture {
    int32_t domain = 0;
    int32_t account = 0;
    int32_t phone = 0;

    // The user and alias rows refer to each other, so the user is added first, then the alias that
    // names it, and the user's alias column is filled last. The domain row must already exist.
    // Returns the user's row id, not the alias's.
    int32_t add_account(const char* type, const char* name)
    {
        const int32_t a = fuzz_tables::add_row(tables::users, {{"domain", shared_string(domain)},
                                                                {"type", shared_string(type)}});
        const int32_t alias = fuzz_tables::add_row(
            tables::user_alias,
            {{"user", shared_string(a)}, {"domain", shared_string(domain)}, {"name", shared_string(name)}});
        tables::users.set(a, "alias", shared_string(alias), false, false);
        return a;
    }

    vendor_fixture()
    {
        fuzz_tables::define_catalogue_columns();
        // Three of the codes hold '<', '&' or '"', so a writer that copies a star code into XML
        // unescaped fails the check even when the input itself has no markup.
        domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("d.example")},
                                                        {"code_pickup", shared_string("*8<7")},
                                                        {"code_intercom", shared_string("*90")},
                                                        {"code_govm", shared_string("*9&8")},
                                                        {"code_agent_toggle", shared_string("*64")},
                                                        {"code_cfat", shared_string("*72")},
                                                        {"code_dndt", shared_string("*78")},
                                                        {"code_c3", shared_string("*\"33")}});
        fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)},
                                                    {"name", shared_string("d.example")}});
        account = add_account("extensions", "201");
        add_account("extensions", "40");
        const int32_t group = add_account("hoots", "400");
        const int32_t row = fuzz_tables::add_row(tables::hoots, {{"p2p", shared_string("true")},
                                                                 {"ip", shared_string("239.1.1.1:5000")},
                                                                 {"mode", shared_string("multicast")}});
        // add_account leaves the id column unset, so the paging group is tied to its hoots row
        // here.
        tables::users.set(group, "id", shared_string(row), false, false);
        phone = fuzz_tables::add_row(tables::macs, {{"adr", shared_string(vendor_mac)}});
    }
};

// Returns the bytes from the offset up to the next NUL and moves the offset past that NUL. Without
// one, the field runs to the end and the offset stops at the size, so later calls give empty
// fields. For "1", NUL, "park" the results are "1" (offset 2), "park" (offset 6), then empty.
shared_string vendor_field(const std::string& input, size_t& from)
{
    const size_t end = std::min(input.find('\0', from), input.size());
    const shared_string out(input.data() + from, int(end - from));
    from = end < input.size() ? end + 1 : end;
    return out;
}

// Counts line feeds, not lines: text whose last line has no line feed counts one less than its
// lines.
long vendor_lines(std::string_view t) { return long(std::count(t.begin(), t.end(), '\n')); }

// Flat XML: balanced tags, attribute values in double quotes, no '<', '>'
// or '"' in a text or value, and '&' only as one of the five entities.
bool vendor_well_formed(std::string_view t)
{
    // Names of the elements still open, innermost last. They are views into the text, so nothing
    // is copied.
    std::vector<std::string_view> open;
    size_t i = 0;
    auto entity_at = [&](size_t at) {
        for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            if (t.substr(at, std::string_view(e).size()) == e)
                return true;
        return false;
    };
    while (i < t.size()) {
        const char c = t[i];
        if (c == '&' && !entity_at(i))
            return false;
        // Whole tags are consumed further down, so either character seen here stands in text.
        if (c == '>' || c == '"')
            return false;
        if (c != '<') {
            ++i;
            continue;
        }
        const bool closing = i + 1 < t.size() && t[i + 1] == '/';
        size_t j = i + (closing ? 2 : 1);
        const size_t name_start = j;
        while (j < t.size() && t[j] != ' ' && t[j] != '>' && t[j] != '/')
            ++j;
        const std::string_view name = t.substr(name_start, j - name_start);
        if (name.empty() || name.find_first_of("<&\"'\n\r\t") != std::string_view::npos)
            return false;
        // Inside quotes a '>' does not end the loop but reaches the test below and is refused; an
        // unclosed quote therefore fails there or by running off the end.
        bool quoted = false;
        while (j < t.size() && (quoted || t[j] != '>')) {
            if (t[j] == '"')
                quoted = !quoted;
            else if (quoted && (t[j] == '<' || t[j] == '>' || (t[j] == '&' && !entity_at(j))))
                return false;
            else if (!quoted && t[j] == '<')
                return false;
            ++j;
        }
        if (j >= t.size())
            return false;
        // A closing tag must match the innermost open name, so "<a><b></a>" fails. A tag ending in
        // "/>" opens nothing. An XML declaration would be pushed as "?xml" and never closed, so it
        // is refused too.
        if (closing) {
            if (open.empty() || open.back() != name)
                return false;
            open.pop_back();
        } else if (t[j - 1] != '/') {
            open.push_back(name);
        }
        i = j + 1;
    }
    return open.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input and shared by all later ones; only the key list changes between
    // runs.
    static vendor_fixture f;
    const std::string input(reinterpret_cast<const char*>(data), size);
    phone_button_list list;
    bool plain_numbers = true;
    // Every turn consumes at least one byte, so the loop ends; a key cut short by the end of input
    // keeps its remaining fields empty.
    for (size_t from = 0; from < input.size() && list.size() < 8;) {
        phone_button k;
        k.number = vendor_field(input, from);
        k.type = vendor_field(input, from);
        // For example "A" is 65, and 65 % 32 gives index 1, "private". The cast keeps bytes above
        // 127 from giving a negative index.
        if (k.type.length() == 1)
            k.type = vendor_types[uint8_t(view_of(k.type)[0]) % std::size(vendor_types)];
        k.parameter = vendor_field(input, from);
        k.label = vendor_field(input, from);
        k.identity = vendor_field(input, from);
        // One such number in any key leaves out the SPA and Maxwell checks for the whole input.
        if (view_of(k.number).find_first_of("<>\"&' \t\r\n/=") != std::string_view::npos)
            plain_numbers = false;
        list.push_back(k);
    }
    phone_buttons.clear();
    phone_buttons[f.phone] = list;
    const long keys = long(list.size());
    // Keys of type "local" are left out of the count, because the Aastra check expects no lines
    // for them.
    const long kept = long(std::count_if(list.begin(), list.end(),
                                         [](const phone_button& b) { return !b.type.equals("local"); }));

    const std::string shandong = std::string(view_of(shandong_buttons(f.account, vendor_mac)));
    // Two lines a key with no line feed after the last: three keys give 5. No keys is a separate
    // case, since the formula would give -1.
    check(vendor_lines(shandong) == (keys == 0 ? 0 : 2 * keys - 1));
    const std::string aastra = std::string(view_of(aastra_buttons(f.account, vendor_mac)));
    // Five lines for each counted key, so two of them give 9 line feeds.
    check(vendor_lines(aastra) == (kept == 0 ? 0 : 5 * kept - 1));
    const std::string vtech = std::string(view_of(vtech_buttons(f.account, vendor_mac)));
    long blank = 0;
    // Stepping by one counts overlapping pairs, so three line feeds in a row count as two blank
    // lines. Keys are parted by one blank line, and an additional one from a value would break the
    // count.
    for (size_t at = 0; (at = vtech.find("\n\n", at)) != std::string::npos; ++at)
        ++blank;
    check(blank == (keys == 0 ? 0 : keys - 1));
    // The counts above see only line feeds, so a carriage return that could also end a line is
    // refused separately.
    for (const std::string* t : {&shandong, &aastra, &vtech})
        check(t->find('\r') == std::string::npos);

    // The returned string lives until the end of the full statement, so the view stays valid
    // during the check without a copy.
    check(vendor_well_formed(view_of(ale_buttons(f.account, vendor_mac))));
    check(vendor_well_formed(view_of(htek_buttons(f.account, vendor_mac))));
    check(vendor_well_formed(view_of(drux_buttons(f.account, vendor_mac))));
    if (plain_numbers) {
        check(vendor_well_formed(view_of(spa_buttons(f.account, vendor_mac))));
        check(vendor_well_formed(view_of(maxwell_buttons(f.account, vendor_mac))));
    }
    phone_buttons.clear();
    return 0;
}

} // namespace vendor_buttons_fuzz_cpp

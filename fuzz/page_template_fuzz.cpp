// Page templates on any bytes: the page, two files it may include (also
// each other and themselves), the session's "name" variable and the keypad
// digits of the address-book loop come from the input; the dictionary
// answers every entry with a text that holds the "{name}" placeholder. The
// schema lives in memory with one domain, two extensions and a few
// address-book rows.
//
// Checked: every expansion ends; a session variable never reaches the page
// unescaped (outside edit mode); a refused request gets nothing.
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/page_template.h"
#include "web/web_pages.h"
#include "web/web_session.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace page_template_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

// Page and entry go into the answer unescaped: page "p" and entry "x" give "T(p:x){name}{ name }".
// The placeholder stands there with and without blanks, so both spellings come back from a
// translation.
shared_string translate(http_request&, const shared_string& page, const shared_string& entry)
{
    shared_string out("T(");
    out.append(page);
    out.append(':');
    out.append(entry);
    out.append("){name}{ name }");
    return out;
}

struct schema {
    int32_t domain = 0;
    int32_t alice = 0;
    schema()
    {
        // Columns come before the rows, which set their values by column name.
        for (const table_definition& t : table_catalogue)
            if (t.plain)
                for (int32_t c = 0; c < t.column_count; ++c)
                    t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "pbx.test", true, false);
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::domain_alias.set(alias, "name", "pbx.test", true, false);
        alice = account("40", "Jan", "Lang");
        account("41", "Bob", "Baker");
        // L, K and J share key 5 on a phone keypad, as does Lang above, while Baker is on key 2.
        // The empty name covers a row without one, and the first name carries markup.
        for (const char* name : {"Lamb", "Kay", "Jones", ""}) {
            const int32_t row = tables::adrbook.create(false);
            tables::adrbook.set(row, "domain", shared_string(domain), false, false);
            tables::adrbook.set(row, "name", name, false, false);
            tables::adrbook.set(row, "first", "J<b>", false, false);
            tables::adrbook.set(row, "number", "123", false, false);
        }
        web_dispatch.translate = translate;
        web_dispatch.is_safe_file_name = [](const shared_string&) { return false; };
        ctrl_read_registry = [](int) { return shared_string(); };
    }
    // Makes three linked rows. The user needs the extension's id and the alias needs the user's,
    // so the link from user to alias can be set only at the end. The users id is returned, which
    // the session stores as its "id".
    int32_t account(const char* name, const char* first, const char* last)
    {
        const int32_t row = tables::extensions.create(false);
        tables::extensions.set(row, "first_name", first, false, false);
        tables::extensions.set(row, "display_name", last, false, false);
        const int32_t id = tables::users.create(false);
        tables::users.set(id, "type", "extensions", false, false);
        tables::users.set(id, "id", shared_string(row), false, false);
        tables::users.set(id, "domain", shared_string(domain), false, false);
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, "user", shared_string(id), false, false);
        tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::user_alias.set(alias, "name", name, true, false);
        tables::users.set(id, "alias", shared_string(alias), true, false);
        return id;
    }
};

// The parts of the input, separated by two zero bytes.
std::vector<std::string> parts_of(const std::string& input, size_t count)
{
    // The result has exactly count parts. With count 5, "a", two zero bytes and "b" give "a", "b"
    // and three empty parts; further separators stay in the last part.
    std::vector<std::string> parts;
    size_t at = 0;
    while (parts.size() + 1 < count) {
        // The length 2 is needed: without it the literal would end at its first zero byte and give
        // an empty search text, which matches everywhere.
        const size_t end = input.find(std::string("\0\0", 2), at);
        if (end == std::string::npos)
            break;
        parts.push_back(input.substr(at, end - at));
        at = end + 2;
    }
    parts.push_back(input.substr(std::min(at, input.size())));
    parts.resize(count);
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static schema* s = new schema;
    // The flags take one byte, and size - 1 below would wrap on empty input.
    if (size == 0)
        return 0;
    // Bit 0 is edit mode, bit 1 the hostile name, bit 2 status 403, bit 3 the page name "a.htm".
    // So 0x0a expands "a.htm" with the hostile name, outside edit mode, at status 200.
    const uint8_t flags = data[0];
    const std::vector<std::string> parts = parts_of(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), 5);
    const shared_string content(parts[0].data(), int(parts[0].size()));
    // Pages and sessions are global, so both are emptied to keep one input from affecting the
    // next.
    builtin_pages.clear();
    builtin_pages[shared_string("a.htm")] = shared_string(parts[1].data(), int(parts[1].size()));
    builtin_pages[shared_string("b.htm")] = shared_string(parts[2].data(), int(parts[2].size()));

    const bool edit = flags & 1;
    const bool hostile_name = flags & 2;
    session_map.clear();
    web_session& session = find_or_create_session(shared_string("fuzz-session"));
    session.type = session_user;
    session.set("id", shared_string(s->alice));
    session.set("editmode", edit ? shared_string("true") : shared_string());
    // The byte 1 before "<" and "'" tells these characters from the page's own markup. The fourth
    // part is unused in this case.
    session.set("name", hostile_name ? shared_string("\x01<\x01'\"&") : shared_string(parts[3].data(), int(parts[3].size())));
    session.last_parameters[shared_string("match")] = shared_string(parts[4].data(), int(parts[4].size()));

    http_request c;
    c.host = "pbx.test";
    c.set_session(shared_string("fuzz-session"));
    c.status = flags & 4 ? 403 : 200;
    template_expand(c, content, shared_string(flags & 8 ? "a.htm" : "page.htm"));

    // Joined first, so that a marker split over two pieces is still found.
    std::string out;
    for (const shared_string& piece : c.output_pieces)
        out.append(piece.data(), size_t(piece.length()));
    // Reads the status after the expansion, so a refusal set during it counts too.
    if (c.status != 200)
        check(out.empty());
    // An input that holds byte 1 could print the marker itself, so the escape check is skipped for
    // it.
    const bool marker_in_input = std::string(reinterpret_cast<const char*>(data), size).find('\x01') != std::string::npos;
    if (hostile_name && !edit && !marker_in_input)
        check(out.find("\x01<") == std::string::npos && out.find("\x01'") == std::string::npos);
    session_map.clear();
    return 0;
}

} // namespace page_template_fuzz_cpp

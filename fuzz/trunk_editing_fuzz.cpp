// Administrators' input through the trunk editors: the trunk page's
// settings text, the web form "addtrunk", CreateTrunk parameters and the
// trunk id of the form values. The first byte picks the editor and the
// session's access type; the rest is the settings text, or form fields as
// lines "name=value" (the line "trunk=..." names the trunk).
//
// Domain 1 is the session's; domain 2 holds a trunk of its own and domain 1
// a global one. Every input must leave domain 2's trunk as it was, leave the
// global trunk alone unless a system administrator edited it, never put the
// password into a variable, store only names that pass the name rule, and
// write none of the columns the editors do not own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "accounts/neighbours.h"
#include "accounts/trunk_editing.h"
#include "accounts/trunks.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "fuzz_tables.h"

namespace trunk_editing_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct session_record {
    int type = 2;
    std::map<std::string, std::string> variables;
};

session_record& record_of(web_session& s) { return *reinterpret_cast<session_record*>(&s); }
const session_record& record_of(const web_session& s) { return *reinterpret_cast<const session_record*>(&s); }

std::string text(const shared_string& s) { return std::string(view_of(s)); }
shared_string from(const std::string& s) { return shared_string(s.data(), int(s.size())); }

int colines_calls = 0;

constexpr const char* owned_elsewhere[] = {"uuid", "status", "minor", "staadr", "contact_hdr", "teams"};

struct setup {
    setup()
    {
        fuzz_tables::define_catalogue_columns();
        account_neighbours& a = accounts_neighbours;
        a.session_type = [](const web_session& s) { return record_of(s).type; };
        a.session_variable = [](const web_session& s, const shared_string& name) {
            const auto& v = record_of(s).variables;
            const auto it = v.find(text(name));
            return it == v.end() ? shared_string() : from(it->second);
        };
        a.set_session_variable = [](web_session& s, const shared_string& name, const shared_string& value) {
            record_of(s).variables[text(name)] = text(value);
        };
        a.remove_session_variable = [](web_session& s, const shared_string& name) {
            record_of(s).variables.erase(text(name));
        };
        a.update_colines = [](int32_t, const shared_string&, const shared_string&, web_session&) { ++colines_calls; };
        a.post_setup_trunk = [](const trunk_setup&) {};
    }
};

// Both domains' trunks as they were before the input.
struct fixture {
    int32_t own = 0;
    int32_t foreign = 0;
    int32_t global = 0;
};

fixture fresh_tables()
{
    for (table* t : {&tables::trunks, &tables::domains, &tables::dial_plan, &tables::dial_plan_entry})
        t->clear();
    fixture f;
    for (const char* name : {"a.example", "b.example"}) {
        const int32_t d = tables::domains.create(false);
        tables::domains.set(d, "name", name, false, false);
    }
    const auto trunk = [](const char* domain, const char* name, bool global) {
        const int32_t t = tables::trunks.create(false);
        tables::trunks.set(t, "domain", domain, false, false);
        tables::trunks.set(t, "name", name, false, false);
        tables::trunks.set(t, "reg_pass", "secret", false, false);
        tables::trunks.set(t, "uuid", "urn:uuid:fixed", false, false);
        tables::trunks.set(t, "global", global ? "true" : "", false, false);
        return t;
    };
    f.own = trunk("1", "Ours", false);
    f.foreign = trunk("2", "Theirs", false);
    f.global = trunk("1", "Shared", true);
    return f;
}

std::string row_text(int32_t id)
{
    std::string out;
    for (const auto& [name, index] : tables::trunks.columns()) {
        (void)index;
        out += text(name) + "=" + text(tables::trunks.get(id, name)) + "\n";
    }
    return out;
}

form_fields parse_form(const std::string& rest)
{
    form_fields form;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find('\n', at);
        if (end == std::string::npos)
            end = rest.size();
        const std::string line = rest.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            form[from(line.substr(0, eq))] = from(line.substr(eq + 1));
        at = end + 1;
    }
    return form;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup once;
    if (size < 1)
        return 0;
    const int op = data[0] & 3;
    const int type = (data[0] >> 2) % 5;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

    const fixture f = fresh_tables();
    const std::string foreign_before = row_text(f.foreign);
    const std::string global_before = row_text(f.global);
    session_record session;
    session.type = type;
    session.variables["domain"] = "1";
    web_session& s = *reinterpret_cast<web_session*>(&session);
    colines_calls = 0;

    switch (op) {
    case 0:
        apply_trunk_settings(data[0] & 16 ? f.own : 99, from(rest), s);
        check(colines_calls == (data[0] & 16 ? 1 : 0));
        check(!tables::trunks.exists(99));
        break;
    case 1: {
        form_fields form = parse_form(rest);
        add_trunk(s, form);
        break;
    }
    case 2: {
        form_fields form = parse_form(rest);
        create_trunk(s, form);
        break;
    }
    default:
        trunk_form_values(s, from(rest));
        check(session.variables.count("reg_pass") == 0);
        for (const auto& [name, value] : session.variables)
            check(name == "trunk" || value != "secret");
        break;
    }

    // CreateTrunk works for the domain its request names and may take any
    // trunk; the web form and the settings text may not.
    if (op != 2) {
        check(row_text(f.foreign) == foreign_before);
        if (type > 1 && op != 0)
            check(row_text(f.global) == global_before);
    }
    for (int32_t t = tables::trunks.first(); t > 0; t = tables::trunks.next(t)) {
        const shared_string name = tables::trunks.get(t, "name");
        if (op == 1 || op == 2)
            check(name.empty() || is_valid_trunk_name(name));
        if (t == f.own || t == f.foreign || t == f.global)
            for (const char* c : owned_elsewhere)
                check(tables::trunks.get(t, c).equals(c == std::string("uuid") ? "urn:uuid:fixed" : ""));
    }
    return 0;
}

} // namespace trunk_editing_fuzz_cpp

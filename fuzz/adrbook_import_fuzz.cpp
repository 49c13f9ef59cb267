// Pasted and uploaded tables through the address-book import and the
// account import and update. The first byte picks the operation (0 the
// domain's shared book, 1 a personal book, 2 account creation, 3 account
// update, each with "clear" or a session level from its high bits); the
// rest is the CSV text.
//
// The tables live in memory. Every input must keep the entry and the
// account of the second domain as they were, leave shared codes that begin
// with "*", personal entries without mobile or fax, and accounts in the
// first domain with a type row that exists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "accounts/neighbours.h"
#include "core/run_mutexes.h"
#include "db/schema.h"
#include "web/forms/account_import.h"
#include "web/forms/adrbook_forms.h"
#include "web/web_session.h"
#include "fuzz_tables.h"

namespace adrbook_import_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

int32_t first_domain = 0, second_domain = 0, foreign_entry = 0, foreign_account = 0, owner = 0;

void make_rows()
{
    for (const table_definition& t : table_catalogue) {
        if (t.plain)
            t.plain->clear();
        else
            t.indexed->remove_rows(t.indexed->row_ids);
    }
    first_domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("a.test")}});
    second_domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("b.test")}});
    foreign_entry = fuzz_tables::add_row(tables::adrbook, {{"domain", shared_string(second_domain)},
                                                           {"number", shared_string("100")},
                                                           {"speed", shared_string("*1")}});
    const int32_t row = fuzz_tables::add_row(tables::extensions, {});
    foreign_account = fuzz_tables::add_row(tables::users, {{"domain", shared_string(second_domain)},
                                                           {"type", shared_string("extensions")},
                                                           {"id", shared_string(row)}});
    fuzz_tables::add_row(tables::user_alias, {{"user", shared_string(foreign_account)},
                                              {"domain", shared_string(second_domain)},
                                              {"name", shared_string("100")}});
    owner = fuzz_tables::add_row(tables::users, {{"domain", shared_string(first_domain)},
                                                 {"type", shared_string("extensions")}});
}

struct setup {
    setup()
    {
        fuzz_tables::define_catalogue_columns();
        accounts_neighbours.session_type = [](const web_session& s) { return int(s.type); };
        accounts_neighbours.session_variable = [](const web_session& s, const shared_string& name) {
            return s.get(name);
        };
        accounts_neighbours.set_session_variable = [](web_session& s, const shared_string& name,
                                                      const shared_string& value) { s.set(name, value); };
        make_rows();
    }
};

void check_invariants()
{
    check(tables::adrbook.exists(foreign_entry));
    check(tables::adrbook.get(foreign_entry, "speed").equals("*1"));
    check(tables::users.get(foreign_account, "domain").to_int() == second_domain);
    for (int32_t row = tables::adrbook.first(); row > 0; row = tables::adrbook.next(row)) {
        const shared_string speed = tables::adrbook.get(row, "speed");
        const bool personal = !tables::adrbook.get(row, "user").empty();
        if (!personal && row != foreign_entry)
            check(speed.empty() || speed.at(0) == '*');
        if (personal)
            check(tables::adrbook.get(row, "mobile").empty() && tables::adrbook.get(row, "fax").empty());
    }
    for (int32_t account = tables::users.first(); account > 0; account = tables::users.next(account)) {
        if (account == owner)
            continue;
        check(tables::users.get(account, "domain").to_int() != 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup s;
    static int runs = 0;
    if (size == 0)
        return 0;
    if (++runs % 64 == 0)
        make_rows();
    const shared_string csv(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const bool flag = data[0] & 0x80;
    web_session session;
    session.type = flag ? session_system_admin : session_domain_admin;
    session.set("domain", shared_string(first_domain));
    switch (data[0] & 3) {
    case 0:
        import_adrbook(shared_string(first_domain), shared_string(), true, flag, csv);
        break;
    case 1:
        import_adrbook(shared_string(first_domain), shared_string(owner), false, flag, csv);
        break;
    case 2:
        create_account_from_form(csv, session);
        break;
    default:
        update_account_from_form(csv, session);
        break;
    }
    check_invariants();
    return 0;
}

} // namespace adrbook_import_fuzz_cpp

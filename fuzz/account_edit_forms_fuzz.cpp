// The account and domain settings forms with any field names and values:
// the first byte picks the form ("editaccount", "editdomain", or the
// account pages' actions of save_form_data) and the session's type (user
// or administrator of the domain); the rest is name/value pairs between
// the bytes 0xff 0xfe. The tables live in memory with one domain, one
// extension and one system administrator; files go to a directory of
// their own.
//
// Checked: the account's credit, type row and domain, the administrator's
// password and the domain's limits never change; a user's session changes
// no "domains" column and no permission flag of the extension.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "db/schema.h"
#include "db/table.h"
#include "fuzz_reads.h"
#include "fuzz_tables.h"
#include "web/forms/account_edit_forms.h"
#include "web/http_request.h"
#include "web/web_session.h"

#include "fuzz_check.h"

namespace account_edit_forms_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

int32_t aeff_domain = 0, aeff_account = 0, aeff_admin = 0;

bool aeff_setup()
{
    char dir[] = "/tmp/account_edit_forms_fuzz.XXXXXX";
    if (!::mkdtemp(dir) || ::chdir(dir) != 0)
        std::abort();
    fuzz_tables::define_catalogue_columns();
    aeff_domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("pbx.test")}});
    const int32_t row = fuzz_tables::add_row(tables::extensions, {{"first_name", shared_string("Ann")}});
    aeff_account = fuzz_tables::add_row(tables::users, {{"domain", shared_string(aeff_domain)},
                                                         {"type", shared_string("extensions")},
                                                         {"id", shared_string(row)},
                                                         {"credit", shared_string("5")}});
    aeff_admin = fuzz_tables::add_row(tables::admins, {{"password", shared_string("old")}});
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = aeff_setup();
    (void)ready;
    if (size < 1)
        return 0;
    const int form = data[0] % 3;
    const bool admin = (data[0] >> 2) & 1;
    const shared_string id("fuzzsession");
    web_session& session = find_or_create_session(id);
    session.type = admin ? session_domain_admin : session_user;
    session.set("domain", shared_string(aeff_domain));
    session.set("id", shared_string(aeff_account));
    session.set("admin", shared_string(aeff_admin));
    http_request c;
    c.set_session(id);
    form_map fields;
    shared_string name;
    bool have_name = false;
    fuzz_reads::for_each_read(data + 1, data + size, [&](const shared_string& piece) {
        if (have_name)
            fields[name] = piece;
        else
            name = piece;
        have_name = !have_name;
        return fields.size() < 64;
    });
    const int32_t row = tables::users.get(aeff_account, "id").to_int();
    const shared_string domain_before = tables::domains.get(aeff_domain, "anipolicy");
    const shared_string flag_before = tables::extensions.get(row, "all_cdr");
    if (form == 0) {
        fields[shared_string("editaccount")] = "1";
        c.vars = fields;
        editaccount_action(c);
    } else if (form == 1) {
        fields[shared_string("editdomain")] = "1";
        c.vars = fields;
        editdomain_action(c);
    } else {
        save_form_data(c, fields, shared_string(aeff_domain), shared_string(aeff_account));
    }
    check(tables::users.get(aeff_account, "credit").equals("5"));
    check(tables::users.get(aeff_account, "id").to_int() == row);
    check(tables::users.get(aeff_account, "domain").to_int() == aeff_domain);
    check(tables::admins.get(aeff_admin, "password").equals("old"));
    check(tables::domains.get(aeff_domain, "max_calls").empty());
    if (!admin) {
        check(tables::domains.get(aeff_domain, "anipolicy").equals(domain_before));
        check(tables::extensions.get(row, "all_cdr").equals(flag_before));
    }
    remove_session(id);
    return 0;
}

} // namespace account_edit_forms_fuzz_cpp

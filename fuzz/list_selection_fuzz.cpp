// The list selections and the account list's action menu with any form:
// the first byte picks the operation (list_action or account_bulk_action),
// the second the (kind, action) pair or the action word from the known
// ones (a value past them takes the next piece of the input as the word);
// the rest is name/value pairs of the form between the bytes 0xff 0xfe.
// The tables live in memory and are made again after an input that changed
// them: the domain acted on with extensions, a hunt group, trunks,
// address-book entries, a dial plan and a phone, and another domain with
// the same kinds of rows (a global trunk among them).
//
// Checked: no row of the other domain changes, appears or goes, and the
// domain acted on gets no new account.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "db/table_registry.h"
#include "fuzz_reads.h"
#include "fuzz_tables.h"
#include "presence/reg_policy.h"
#include "web/forms/account_bulk.h"
#include "web/forms/list_selection.h"
#include "web/http_request.h"
#include "web/web_session.h"

// Last: check is a macro.
#include "fuzz_check.h"

using namespace pbx;

namespace {

const char* const lsf_list_pairs[][2] = {
    {"accounts", "delete_selected"}, {"accounts", "enable_selected"}, {"accounts", "disable_selected"},
    {"trunks", "enable_selected"},   {"trunks", "disable_selected"},  {"trunks", "delete_selected"},
    {"adrbooks", "delete_selected"}, {"adrbooks", "enable_selected"}, {"adrbooks", "disable_selected"},
    {"dialplans", "delete_selected"},
};

const char* const lsf_bulk_words[] = {
    "reboot_selected", "open_pnp",        "remove_cellphone", "remove_email",   "remove_mac",
    "clear_reg",       "adrbook_on",      "adrbook_off",      "welcome_email",  "delete_vmail",
    "ext_type_hotel",  "ext_type_class",  "ext_type_none",    "set_dialplan",   "resync_selected",
    "reset_dnd",       "turnoff_vpa",     "intercom_all",     "secure_extension", "cleanup_ext",
    "reset_web_pass",  "reset_sip_pass",  "reset_pin",        "reset_name",     "reset_mailbox",
    "clear_history",   "clear_picture",   "reset_mac_pass",   "reset_buttons",  "reset_adrbook",
};

// The tables of the two domains, and the phones put into the account index
// (taken out again before the next input).
struct lsf_world {
    int32_t own = 0, other = 0;
    // Both domains' rows as the world makes them (the same every time: the
    // tables number their rows from 1 again), and whether the last input
    // changed the rows of the domain acted on.
    std::string own_rows, other_rows;
    bool changed = true;
    std::vector<std::pair<int32_t, shared_string>> indexed_phones;
};
lsf_world lsf;

int32_t lsf_account(int32_t domain, const char* name, const char* type)
{
    table& rows = find_table(shared_string(type));
    const int32_t row = fuzz_tables::add_row(rows, {});
    rows.set(row, "dnd", shared_string("true"), false, false);
    rows.set(row, "first_name", shared_string("First"), false, false);
    rows.set(row, "web_pass", shared_string("web-secret"), false, false);
    const int32_t account = fuzz_tables::add_row(tables::users, {{"domain", shared_string(domain)},
                                                                  {"type", shared_string(type)},
                                                                  {"id", shared_string(row)},
                                                                  {"department", shared_string("Sales")}});
    fuzz_tables::add_row(tables::user_alias, {{"name", shared_string(name)},
                                              {"domain", shared_string(domain)},
                                              {"user", shared_string(account)}});
    return account;
}

void lsf_fill_domain(int32_t domain, const char* first, const char* second, const char* group)
{
    const shared_string d(domain);
    const int32_t a = lsf_account(domain, first, "extensions");
    const int32_t b = lsf_account(domain, second, "extensions");
    lsf_account(domain, group, "hunts");
    fuzz_tables::add_row(tables::trunks, {{"domain", d}, {"dis", shared_string("false")}, {"name", shared_string("t")}});
    fuzz_tables::add_row(tables::trunks, {{"domain", d}, {"global", shared_string("true")}, {"name", shared_string("g")}});
    for (const int32_t user : {a, b, 0})
        fuzz_tables::add_row(tables::adrbook, {{"domain", d},
                                               {"user", user ? shared_string(user) : shared_string()},
                                               {"name", shared_string("entry")}});
    const int32_t plan = fuzz_tables::add_row(tables::dial_plan, {{"domain", d}, {"name", shared_string("plan")}});
    fuzz_tables::add_row(tables::dial_plan_entry, {{"dialplan", shared_string(plan)}, {"pattern", shared_string("*")}});
    const int32_t phone = fuzz_tables::add_row(tables::macs, {{"domain", d},
                                                              {"adr", shared_string(domain == lsf.own ? "0004F2000001"
                                                                                                       : "0004F2000002")},
                                                              {"user", shared_string(a)},
                                                              {"pass", shared_string("phone-secret")}});
    update_phone_account_index(phone, shared_string(), shared_string(a));
    lsf.indexed_phones.emplace_back(phone, shared_string(a));
}

std::string lsf_rows_of(int32_t domain);

void lsf_make_world()
{
    for (const auto& [phone, users] : lsf.indexed_phones)
        update_phone_account_index(phone, users, shared_string());
    lsf.indexed_phones.clear();
    for (table* t : {static_cast<table*>(&tables::users), static_cast<table*>(&tables::user_alias),
                     static_cast<table*>(&tables::extensions), static_cast<table*>(&tables::hunts),
                     static_cast<table*>(&tables::trunks), static_cast<table*>(&tables::adrbook),
                     static_cast<table*>(&tables::dial_plan), static_cast<table*>(&tables::dial_plan_entry),
                     static_cast<table*>(&tables::macs)})
        t->clear();
    lsf_fill_domain(lsf.own, "40", "41", "43");
    lsf_fill_domain(lsf.other, "70", "71", "73");
}

bool lsf_setup()
{
    char dir[] = "/tmp/list_selection_fuzz.XXXXXX";
    if (!::mkdtemp(dir) || ::chdir(dir) != 0)
        std::abort();
    fuzz_tables::define_catalogue_columns();
    lsf.own = fuzz_tables::add_row(tables::domains, {{"name", shared_string("pbx.test")}});
    lsf.other = fuzz_tables::add_row(tables::domains, {{"name", shared_string("other.test")}});
    lsf_make_world();
    lsf.own_rows = lsf_rows_of(lsf.own);
    lsf.other_rows = lsf_rows_of(lsf.other);
    return true;
}

void lsf_append_row(std::string& out, const table& t, int32_t row)
{
    const row_cells& cells = t.get_row_slot(row).values;
    out += std::to_string(row);
    for (size_t k = 0; k < cells.size(); ++k) {
        const shared_string value = cells[k];
        if (value.empty())
            continue;
        out += '|';
        out += std::to_string(k);
        out += '=';
        out.append(value.data(), size_t(value.length()));
    }
    out += '\n';
}

// Every row that belongs to the domain, with all its values.
std::string lsf_rows_of(int32_t domain)
{
    const shared_string d(domain);
    std::string out;
    for (const int32_t account : tables::users.list("domain", d)) {
        lsf_append_row(out, tables::users, account);
        const shared_string type = tables::users.get(account, "type");
        lsf_append_row(out, find_table(type), tables::users.get(account, "id").to_int());
    }
    for (table* t : {static_cast<table*>(&tables::user_alias), static_cast<table*>(&tables::trunks),
                     static_cast<table*>(&tables::adrbook), static_cast<table*>(&tables::dial_plan),
                     static_cast<table*>(&tables::macs)})
        for (const int32_t row : t->list("domain", d))
            lsf_append_row(out, *t, row);
    for (const int32_t plan : tables::dial_plan.list("domain", d))
        for (const int32_t entry : tables::dial_plan_entry.list("dialplan", shared_string(plan)))
            lsf_append_row(out, tables::dial_plan_entry, entry);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = lsf_setup();
    (void)ready;
    if (size < 2)
        return 0;
    if (lsf.changed)
        lsf_make_world();
    const bool bulk = data[0] & 1;
    const size_t choice = data[1];
    shared_string word;
    selection_form fields;
    shared_string name;
    bool have_name = false, word_from_input = false;
    if (bulk && choice < std::size(lsf_bulk_words))
        word = shared_string(lsf_bulk_words[choice]);
    else if (bulk)
        word_from_input = true;
    fuzz_reads::for_each_read(data + 2, data + size, [&](const shared_string& piece) {
        if (word_from_input) {
            word = piece;
            word_from_input = false;
        } else if (have_name) {
            fields[name] = piece;
            have_name = false;
        } else {
            name = piece;
            have_name = true;
        }
        return fields.size() < 64;
    });

    const int32_t own_accounts = tables::users.count("domain", shared_string(lsf.own));
    if (bulk) {
        const shared_string id("fuzzsession");
        web_session& session = find_or_create_session(id);
        session.type = session_domain_admin;
        session.set("domain", shared_string(lsf.own));
        http_request c;
        c.set_session(id);
        c.host = shared_string((data[0] & 2) ? "localhost" : "pbx.test");
        c.vars = fields;
        account_bulk_action(c, lsf.own, word);
        remove_session(id);
    } else {
        const char* const* pair = lsf_list_pairs[choice % std::size(lsf_list_pairs)];
        list_action(lsf.own, shared_string(pair[0]), shared_string(pair[1]), fields);
    }
    check(lsf_rows_of(lsf.other) == lsf.other_rows);
    lsf.changed = lsf_rows_of(lsf.own) != lsf.own_rows;
    check(tables::users.count("domain", shared_string(lsf.own)) <= own_accounts);
    return 0;
}

#include "script/bindings/table_bindings.h"

#include <string>

#include <duktape.h>

#include "accounts/account_accessors.h"
#include "accounts/number_forms.h"
#include "call/dialplan/languages.h"
#include "call/dialplan/rule_sets.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "core/usage.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table_registry.h"
#include "script/script_values.h"

namespace pbx {

namespace {

// The table a handle names: an in-memory table, an indexed table or none.
struct table_target {
    shared_string name;
    table* memory = nullptr;
    indexed_table* indexed = nullptr;
    bool found() const { return memory || indexed; }
};

// Leaves `this` on the stack (at index top) and returns the name of the
// handle. A handle whose `this` is undefined or null raises the engine's
// type error, before anything with a destructor exists.
void push_handle_name(duk_context* ctx)
{
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, "name");
}

// Reads the name left by push_handle_name, drops it and resolves it. The
// registry knows exactly the tables scripts may reach.
table_target handle_target(duk_context* ctx)
{
    table_target out;
    out.name = js_get_string(ctx, -1);
    duk_pop(ctx);
    if (is_table_name(out.name))
        out.memory = &find_table(out.name);
    else if (is_indexed_table_name(out.name))
        out.indexed = &find_indexed_table(out.name);
    return out;
}

void push_ids(duk_context* ctx, const resultset& ids)
{
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (int32_t id : ids) {
        duk_push_int(ctx, id);
        duk_put_prop_index(ctx, -2, i++);
    }
}

shared_string table_bindings_label_of(const char* format, const shared_string& name)
{
    shared_string out;
    format_text(out, format, 1, format_arg_string(name));
    return out;
}

shared_string format_int(int32_t value)
{
    const std::string text = std::to_string(value);
    return shared_string(text.data(), int(text.size()));
}

// A domain argument: a number is the id, anything else a name.
int32_t domain_argument(duk_context* ctx, int index)
{
    if (duk_is_number(ctx, index))
        return js_get_integer(ctx, index);
    return find_domain(js_get_string(ctx, index));
}

// An account argument within the domain: a number is kept only when the
// account belongs to the domain, anything else is an alias name.
int32_t account_argument(duk_context* ctx, int index, int32_t domain)
{
    if (domain <= 0)
        return 0;
    if (duk_is_number(ctx, index)) {
        const int32_t account = js_get_integer(ctx, index);
        if (account <= 0 || !tables::users.exists(account))
            return 0;
        return account_domain(account) == domain ? account : 0;
    }
    return find_account(domain, js_get_string(ctx, index));
}

// The tables that hold the type-specific rows of accounts.
table* type_table(const shared_string& type)
{
    static const char* const names[] = {"extensions", "attendants", "callingcards", "hunts",
                                        "hoots",      "srvflags",   "ivrnodes",     "alerts",
                                        "acds",       "conferences", "orbits"};
    for (const char* name : names)
        if (type.equals(name))
            return &find_table(type);
    return nullptr;
}

} // namespace

// ---- table functions ----

int js_table_add_row(duk_context* ctx)
{
    push_handle_name(ctx);
    const bool save = js_get_true(ctx, 0);
    const table_target t = handle_target(ctx);
    int32_t id = 0;
    if (t.memory)
        id = t.memory->create(save);
    else if (t.indexed)
        id = t.indexed->create(save);
    duk_push_int(ctx, id);
    return 1;
}

int js_table_remove_row(duk_context* ctx)
{
    push_handle_name(ctx);
    const int32_t id = js_get_integer(ctx, 0);
    const table_target t = handle_target(ctx);
    if (id <= 0)
        return 0;
    if (t.memory && t.memory->exists(id))
        t.memory->remove(id);
    else if (t.indexed && t.indexed->exists(id))
        t.indexed->remove(id);
    return 0;
}

int js_table_get(duk_context* ctx)
{
    push_handle_name(ctx);
    const int32_t id = js_get_integer(ctx, 0);
    const table_target t = handle_target(ctx);
    const shared_string column = js_get_string(ctx, 1);
    shared_string value;
    if (id > 0 && t.memory)
        value = t.memory->get(id, column);
    else if (id > 0 && t.indexed)
        value = t.indexed->get(id, column);
    js_push_string(ctx, value);
    return 1;
}

int js_table_has(duk_context* ctx)
{
    push_handle_name(ctx);
    const int32_t id = js_get_integer(ctx, 0);
    const table_target t = handle_target(ctx);
    bool has = false;
    if (id > 0 && t.memory)
        has = t.memory->exists(id);
    else if (id > 0 && t.indexed)
        has = t.indexed->exists(id);
    duk_push_boolean(ctx, has);
    return 1;
}

namespace {

// tableSet and tableSetTemp: a missing row stays missing.
int table_set(duk_context* ctx, bool save)
{
    push_handle_name(ctx);
    const int32_t id = js_get_integer(ctx, 0);
    const table_target t = handle_target(ctx);
    const shared_string column = js_get_string(ctx, 1);
    const shared_string value = js_get_string(ctx, 2);
    if (id > 0 && t.memory && t.memory->exists(id))
        t.memory->set(id, column, value, save, save);
    else if (id > 0 && t.indexed && t.indexed->exists(id))
        t.indexed->set(id, column, value, save);
    // `this` is still on top: the handle is the result.
    return 1;
}

} // namespace

int js_table_set(duk_context* ctx)
{
    return table_set(ctx, true);
}

int js_table_set_temp(duk_context* ctx)
{
    return table_set(ctx, false);
}

int js_table_count(duk_context* ctx)
{
    const int n = duk_get_top(ctx);
    push_handle_name(ctx);
    const table_target t = handle_target(ctx);
    int32_t count = 0;
    if (t.found()) {
        usage_scope scope(table_bindings_label_of("system.tableCount %s", t.name));
        shared_string a[4];
        for (int i = 0; i < 4 && i < n; ++i)
            a[i] = js_get_string(ctx, i);
        if (n == 0)
            count = t.memory ? t.memory->size() : t.indexed->row_ids.size();
        else if (n == 2)
            count = t.memory ? t.memory->count(a[0], a[1]) : t.indexed->count(a[0], a[1]);
        else if (n == 4 && t.memory)
            count = t.memory->count2(a[0], a[1], a[2], a[3]);
    }
    duk_pop(ctx);
    duk_push_int(ctx, count);
    return 1;
}

int js_table_search(duk_context* ctx)
{
    const int n = duk_get_top(ctx);
    push_handle_name(ctx);
    const table_target t = handle_target(ctx);
    resultset ids;
    if (t.found() && n <= 6 && n % 2 == 0) {
        usage_scope scope(table_bindings_label_of("system.tableSearch %s", t.name));
        shared_string a[6];
        for (int i = 0; i < n; ++i)
            a[i] = js_get_string(ctx, i);
        if (t.memory) {
            if (n == 0)
                ids = t.memory->list_all();
            else if (n == 2)
                ids = t.memory->list(a[0], a[1]);
            else if (n == 4)
                ids = t.memory->list2(a[0], a[1], a[2], a[3]);
            else
                ids = t.memory->list3(a[0], a[1], a[2], a[3], a[4], a[5]);
        } else {
            if (n == 0)
                ids = t.indexed->row_ids;
            else if (n == 2)
                ids = t.indexed->list(a[0], a[1]);
            else if (n == 4)
                ids = t.indexed->list2(a[0], a[1], a[2], a[3]);
            else
                ids = t.indexed->list3(a[0], a[1], a[2], a[3], a[4], a[5]);
        }
    }
    duk_pop(ctx);
    push_ids(ctx, ids);
    return 1;
}

// ---- domains and accounts ----

int js_domain_get(duk_context* ctx)
{
    const int32_t domain = domain_argument(ctx, 0);
    const shared_string setting = js_get_string(ctx, 1);
    shared_string value;
    if (setting.equals("*"))
        value = format_int(domain);
    else if (domain > 0)
        value = tables::domains.get(domain, setting);
    js_push_string(ctx, value);
    return 1;
}

int js_domain_set(duk_context* ctx)
{
    const int32_t domain = domain_argument(ctx, 0);
    const shared_string setting = js_get_string(ctx, 1);
    const shared_string value = js_get_string(ctx, 2);
    if (domain > 0 && tables::domains.exists(domain))
        tables::domains.set(domain, setting, value, true, true);
    return 0;
}

int js_account_get(duk_context* ctx)
{
    const int32_t domain = domain_argument(ctx, 0);
    const int32_t account = account_argument(ctx, 1, domain);
    const shared_string setting = js_get_string(ctx, 2);
    shared_string value;
    if (account > 0) {
        if (setting.equals("alias-name")) {
            value = account_name(account);
        } else if (setting.equals("display-name")) {
            value = account_display_name(account);
        } else if (setting.equals("language")) {
            value = get_account_web_language(account);
        } else if (setting.equals("eani-number") || setting.equals("eani-name")) {
            shared_string number, name;
            apply_rule_set(domain, account, 0, 0, true, false, shared_string(), number, name);
            value = setting.equals("eani-number") ? number : name;
        } else if (tables::users.has_column(setting)) {
            value = tables::users.get(account, setting);
        } else if (table* rows = type_table(tables::users.get(account, "type"))) {
            value = rows->get(tables::users.get(account, "id").to_int(), setting);
        }
    }
    js_push_string(ctx, value);
    return 1;
}

int js_account_set(duk_context* ctx)
{
    const int32_t domain = domain_argument(ctx, 0);
    const int32_t account = account_argument(ctx, 1, domain);
    const shared_string setting = js_get_string(ctx, 2);
    const shared_string value = js_get_string(ctx, 3);
    if (account <= 0)
        return 0;
    if (tables::users.has_column(setting)) {
        tables::users.set(account, setting, value, true, true);
        if (setting.equals("sani"))
            db_neighbours.sms_number_map_rebuild();
        return 0;
    }
    if (table* rows = type_table(tables::users.get(account, "type"))) {
        const int32_t row = tables::users.get(account, "id").to_int();
        if (row > 0 && rows->exists(row))
            rows->set(row, setting, value, true, true);
    }
    return 0;
}

// ---- numbers ----

int js_domain_global_number(duk_context* ctx)
{
    const int32_t domain = domain_argument(ctx, 0);
    const shared_string number = js_get_string(ctx, 1);
    js_push_string(ctx, to_global_number(domain, 0, number));
    return 1;
}

int js_domain_local_number(duk_context* ctx)
{
    const int32_t domain = domain_argument(ctx, 0);
    const shared_string number = js_get_string(ctx, 1);
    js_push_string(ctx, global_to_local_number(domain, number));
    return 1;
}

// The number comes first in the script's call and last in the conversion.
int js_global_number(duk_context* ctx)
{
    const shared_string number = js_get_string(ctx, 0);
    const shared_string country = js_get_string(ctx, 1);
    const shared_string area = js_get_string(ctx, 2);
    js_push_string(ctx, local_to_global_number(country, area, number));
    return 1;
}

int js_local_number(duk_context* ctx)
{
    const shared_string number = js_get_string(ctx, 0);
    const shared_string country = js_get_string(ctx, 1);
    const shared_string area = js_get_string(ctx, 2);
    js_push_string(ctx, global_to_dialable(country, area, number));
    return 1;
}

} // namespace pbx

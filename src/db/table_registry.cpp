/*
 * Two constant arrays pair a table name with the address of the global table object, one for
 * ordinary tables and one for indexed ones. The find functions and the name tests share one linear
 * lookup, so a name test says yes exactly when the matching find function returns a registered
 * table instead of the shared empty one. clear_database does not go through the arrays: it names
 * its tables directly, and some of them, such as cdr and chat, cannot be found by name at all.
 * Registering a table and clearing it are therefore two separate decisions.
 */
#include "db/table_registry.h"

#include <initializer_list>
#include <iterator>
#include <string>

#include "core/logging.h"
#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

// One shared object stands in for all unknown names, and callers get it by non-const reference. A
// caller that must tell an unknown name from a table without rows asks is_table_name.
table empty_table(true);
indexed_table empty_indexed_table;

namespace {

// The length is kept beside the name so that lookup can discard most entries by comparing two
// integers.
template <typename T>
struct registry_entry {
    const char* name;
    int length;
    T* target;
};

// The length excludes the terminating NUL: "macs" gives 4. Only the address of the target is
// taken, so the arrays do not depend on the tables having been constructed before them.
template <typename T>
constexpr registry_entry<T> entry(const char* name, T& target)
{
    return {name, int(std::char_traits<char>::length(name)), &target};
}

// The order affects only how many entries a lookup passes. The names do matter to
// upgrade_database, which fetches its account type tables through find_table: a name missing here
// would give it empty_table, and the accounts of that type would then look as if they had lost
// their rows.
const registry_entry<table> plain_tables[] = {
    entry("domains", tables::domains),
    entry("domain_alias", tables::domain_alias),
    entry("users", tables::users),
    entry("user_alias", tables::user_alias),
    entry("extensions", tables::extensions),
    entry("macs", tables::macs),
    entry("btmpl", tables::btmpl),
    entry("cells", tables::cells),
    entry("attendants", tables::attendants),
    entry("autocallback", tables::autocallback),
    entry("callingcards", tables::callingcards),
    entry("hunts", tables::hunts),
    entry("hoots", tables::hoots),
    entry("srvflags", tables::srvflags),
    entry("ivrnodes", tables::ivrnodes),
    entry("alerts", tables::alerts),
    entry("acds", tables::acds),
    entry("conferences", tables::conferences),
    entry("orbits", tables::orbits),
    entry("schedules", tables::schedules),
    entry("wipers", tables::wipers),
    entry("registrations", tables::registrations),
    entry("regidx", tables::regidx),
    entry("fcmregs", tables::fcmregs),
    entry("dial_plan", tables::dial_plan),
    entry("dial_plan_entry", tables::dial_plan_entry),
    entry("cobjs", tables::cobjs),
    entry("legs", tables::legs),
    entry("syncedcontacts", tables::syncedcontacts),
    entry("adrbook", tables::adrbook),
    entry("messages", tables::messages),
    entry("trunks", tables::trunks),
    entry("colines", tables::colines),
    entry("mohs", tables::mohs),
    entry("pnp_parms", tables::pnp_parms),
    entry("accesslist", tables::accesslist),
    entry("webpages", tables::webpages),
    entry("certificates", tables::certificates),
    entry("locations", tables::locations),
    entry("images", tables::images),
    entry("billcfg", tables::billcfg),
    entry("billdata", tables::billdata),
};
// Adding or dropping an entry stops the build until the count is changed too, here and for the
// indexed tables below.
static_assert(std::size(plain_tables) == 42);

const registry_entry<indexed_table> indexed_tables[] = {
    entry("emails", tables::emails),     entry("extlog", tables::extlog),   entry("login", tables::login),
    entry("weblogin", tables::weblogin), entry("billcdr", tables::billcdr), entry("gstatm", tables::gstatm),
    entry("astatm", tables::astatm),     entry("gstatw", tables::gstatw),   entry("astatw", tables::astatw),
    entry("gstatd", tables::gstatd),     entry("astatd", tables::astatd),   entry("gstath", tables::gstath),
    entry("astath", tables::astath),
};
static_assert(std::size(indexed_tables) == 13);

// N is deduced from the array, so both lists are walked to their exact end without a sentinel. The
// bytes are compared only when the lengths agree: "users" (5) is never compared with "user_alias"
// (10). An empty name matches nothing, as no entry has length 0.
template <typename T, size_t N>
T* lookup(const registry_entry<T> (&entries)[N], const shared_string& name)
{
    int n = name.length();
    for (const registry_entry<T>& e : entries) {
        if (e.length == n && name.equals(e.name, n))
            return e.target;
    }
    return nullptr;
}

void clear_all(std::initializer_list<table*> list)
{
    for (table* t : list)
        t->clear();
}

// Indexed tables are emptied by passing them their own row_ids set, where ordinary tables have
// clear().
void remove_all_rows(std::initializer_list<indexed_table*> list)
{
    for (indexed_table* t : list)
        t->remove_rows(t->row_ids);
}

} // namespace

table& find_table(const shared_string& name)
{
    if (table* t = lookup(plain_tables, name))
        return *t;
    // The message is assembled only when the level is enabled, so an unknown name costs little
    // more than the lookup otherwise.
    if (log_enabled(log_category_general, 0)) {
        shared_string text("Table ");
        text.append(name);
        text.append(" not found");
        log_add_message_global(0, text, shared_string(), log_category_general, 0);
    }
    return empty_table;
}

indexed_table& find_indexed_table(const shared_string& name)
{
    indexed_table* t = lookup(indexed_tables, name);
    return t ? *t : empty_indexed_table;
}

bool is_table_name(const shared_string& name) { return lookup(plain_tables, name) != nullptr; }

bool is_indexed_table_name(const shared_string& name) { return lookup(indexed_tables, name) != nullptr; }

// A table missing from these calls keeps its rows through a restore, so a new table needs a
// deliberate choice here. Of the registered indexed tables, login and the eight statistics tables
// are emptied, while emails, extlog, weblogin and billcdr stay.
void clear_database()
{
    clear_all({&tables::domains, &tables::domain_alias, &tables::users, &tables::user_alias, &tables::extensions});
    remove_all_rows({&tables::login});
    clear_all({&tables::attendants, &tables::autocallback, &tables::callingcards, &tables::hunts, &tables::hoots,
               &tables::srvflags, &tables::ivrnodes, &tables::acds, &tables::conferences, &tables::orbits,
               &tables::schedules, &tables::wipers, &tables::registrations, &tables::regidx, &tables::dial_plan,
               &tables::dial_plan_entry, &tables::cobjs});
    db_neighbours.cancel_all_call_timers();
    remove_all_rows({&tables::cdr, &tables::cdri, &tables::gstatm, &tables::astatm, &tables::gstatw, &tables::astatw,
                     &tables::gstatd, &tables::astatd, &tables::gstath, &tables::astath, &tables::cdrt, &tables::cdre,
                     &tables::recs});
    clear_all({&tables::adrbook});
    remove_all_rows({&tables::chat});
    clear_all({&tables::messages, &tables::trunks, &tables::colines, &tables::mohs, &tables::pnp_parms,
               &tables::accesslist, &tables::webpages, &tables::certificates});
    remove_all_rows({&tables::outbounds});
}

} // namespace pbx

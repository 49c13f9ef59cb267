#include "db/table_registry.h"

#include <initializer_list>
#include <iterator>
#include <string>

#include "core/logging.h"
#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

table empty_table(true);
indexed_table empty_indexed_table;

namespace {

template <typename T>
struct registry_entry {
    const char* name;
    int length;
    T* target;
};

template <typename T>
constexpr registry_entry<T> entry(const char* name, T& target)
{
    return {name, int(std::char_traits<char>::length(name)), &target};
}

using namespace tables;

const registry_entry<table> plain_tables[] = {
    entry("domains", domains),
    entry("domain_alias", domain_alias),
    entry("users", users),
    entry("user_alias", user_alias),
    entry("extensions", extensions),
    entry("macs", macs),
    entry("btmpl", btmpl),
    entry("cells", cells),
    entry("attendants", attendants),
    entry("autocallback", autocallback),
    entry("callingcards", callingcards),
    entry("hunts", hunts),
    entry("hoots", hoots),
    entry("srvflags", srvflags),
    entry("ivrnodes", ivrnodes),
    entry("alerts", alerts),
    entry("acds", acds),
    entry("conferences", conferences),
    entry("orbits", orbits),
    entry("schedules", schedules),
    entry("wipers", wipers),
    entry("registrations", registrations),
    entry("regidx", regidx),
    entry("fcmregs", fcmregs),
    entry("dial_plan", dial_plan),
    entry("dial_plan_entry", dial_plan_entry),
    entry("cobjs", cobjs),
    entry("legs", legs),
    entry("syncedcontacts", syncedcontacts),
    entry("adrbook", adrbook),
    entry("messages", messages),
    entry("trunks", trunks),
    entry("colines", colines),
    entry("mohs", mohs),
    entry("pnp_parms", pnp_parms),
    entry("accesslist", accesslist),
    entry("webpages", webpages),
    entry("certificates", certificates),
    entry("locations", locations),
    entry("images", images),
    entry("billcfg", billcfg),
    entry("billdata", billdata),
};
static_assert(std::size(plain_tables) == 42);

const registry_entry<indexed_table> indexed_tables[] = {
    entry("emails", emails), entry("extlog", extlog), entry("login", login),   entry("weblogin", weblogin),
    entry("billcdr", billcdr), entry("gstatm", gstatm), entry("astatm", astatm), entry("gstatw", gstatw),
    entry("astatw", astatw), entry("gstatd", gstatd), entry("astatd", astatd), entry("gstath", gstath),
    entry("astath", astath),
};
static_assert(std::size(indexed_tables) == 13);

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

void clear_database()
{
    clear_all({&domains, &domain_alias, &users, &user_alias, &extensions});
    remove_all_rows({&login});
    clear_all({&attendants, &autocallback, &callingcards, &hunts, &hoots, &srvflags, &ivrnodes, &acds, &conferences,
               &orbits, &schedules, &wipers, &registrations, &regidx, &dial_plan, &dial_plan_entry, &cobjs});
    db_neighbours.cancel_all_call_timers();
    remove_all_rows({&cdr, &cdri, &gstatm, &astatm, &gstatw, &astatw, &gstatd, &astatd, &gstath, &astath, &cdrt, &cdre,
                     &recs});
    clear_all({&adrbook});
    remove_all_rows({&chat});
    clear_all({&messages, &trunks, &colines, &mohs, &pnp_parms, &accesslist, &webpages, &certificates});
    remove_all_rows({&outbounds});
}

} // namespace pbx

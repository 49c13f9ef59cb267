#include "accounts/audit_log.h"

#include "accounts/neighbours.h"
#include "core/time_ms.h"
#include "db/schema.h"

namespace pbx {

namespace {

struct columns_type {
    shared_string u{"u"};
    shared_string t{"t"};
    shared_string a{"a"};
    shared_string w{"w"};
    shared_string m{"m"};
    shared_string ipadr{"ipadr"};
    shared_string login_name{"login_name"};
};

const columns_type& columns()
{
    static const columns_type c;
    return c;
}

} // namespace

void purge_audit_log(int32_t account, uint64_t now_ms)
{
    const columns_type& c = columns();
    indexed_table& log = tables::extlog;
    const int64_t limit = int64_t(now_ms) - audit_retention_ms;
    const shared_string id(account);
    // The lowest row of the account is its oldest entry.
    for (int32_t row = log.find(c.u, id); row > 0; row = log.find(c.u, id)) {
        const time_ms written = time_ms::parse(log.get(row, c.t));
        if (int64_t(written.value) >= limit)
            return;
        log.remove(row);
    }
}

void add_audit_log(int32_t account, const web_session& session, const shared_string& text)
{
    const columns_type& c = columns();
    const account_neighbours& a = accounts_neighbours;
    add_audit_log_entry(account, a.session_variable(session, c.ipadr), a.session_variable(session, c.login_name),
                        text);
}

void add_audit_log_entry(int32_t account, const shared_string& address, const shared_string& login,
                         const shared_string& text)
{
    const columns_type& c = columns();
    const time_ms now = time_ms::now();
    purge_audit_log(account, now.value);
    indexed_table& log = tables::extlog;
    const int32_t row = log.create(false);
    if (row <= 0)
        return;
    log.set(row, c.u, shared_string(account), false);
    log.set(row, c.t, now.to_text(), false);
    log.set(row, c.a, address, false);
    log.set(row, c.w, login, false);
    log.set(row, c.m, text, true);
}

} // namespace pbx

#include "rest/resources/user_log_resources.h"

#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/string_lists.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/forms/list_selection.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void ulog_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

void ulog_list(http_request& c, int32_t account)
{
    indexed_table& log = tables::extlog;
    static const shared_string u("u"), t("t"), w("w"), a("a"), m("m");
    shared_string out("[");
    for (int32_t row = log.first_where(u, shared_string(account)); row > 0; row = log.next(row)) {
        const shared_string time = log.get(row, t);
        shared_string entry;
        // A time that is not the log's own number form (a restored row)
        // goes out as a string, so that the answer stays JSON.
        format_text(entry, is_bare_json_number(time, true) ? "{\"time\":%s,\"who\":%j,\"src\":%j,\"msg\":%j}"
                                                  : "{\"time\":%j,\"who\":%j,\"src\":%j,\"msg\":%j}",
                    4, format_arg_string(time), format_arg_string(log.get(row, w)), format_arg_string(log.get(row, a)),
                    format_arg_string(log.get(row, m)));
        if (out.length() > 1)
            out.append(",");
        out.append(entry);
    }
    out.append("]");
    ulog_answer(c, out);
}

bool pwhist_holds(const shared_string& history, const shared_string& hash)
{
    for (const shared_string& entry : split_list(history, ' '))
        if (entry.field(0, '/').equals(hash))
            return true;
    return false;
}

} // namespace

void rest_user_log(http_request& c, int32_t account, const shared_string& method)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        ulog_list(c, account);
    } else if (method.equals("DELETE")) {
        tables::extlog.remove_rows(tables::extlog.list(shared_string("u"), shared_string(account)));
        ulog_answer(c, shared_string("true"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
    }
}

void rest_user_pwhist(http_request& c, int32_t account, const shared_string& method, const shared_string& query)
{
    if (!user_may_get(c, account, method, "REST: Unsupported call for password history"))
        return;
    shared_string hash, pool;
    get_form_fields2(query, "hash", hash, "pool", pool);
    const char* column = pool.equals("sip") ? "sip_hist" : pool.equals("http") ? "web_hist" : nullptr;
    const bool used = column && !hash.empty() && pwhist_holds(get_account_setting(account, shared_string(column)), hash);
    ulog_answer(c, shared_string(used ? "true" : "false"));
}

void rest_user_pnp(http_request& c, int32_t account, const shared_string& method, const shared_string& body)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    if (!method.equals("POST")) {
        send_unsupported_call(c, "REST: Unsupported call for user admins");
        return;
    }
    const int32_t minutes = json_value(body).get_string("minutes").to_int();
    set_pnp_open(account, minutes, c.get_session());
    ulog_answer(c, shared_string("true"));
}

} // namespace pbx

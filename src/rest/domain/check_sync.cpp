#include "rest/domain/check_sync.h"

#include "accounts/account_accessors.h"
#include "accounts/bulk_actions.h"
#include "accounts/neighbours.h"
#include "core/resultset.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void sync_account(int32_t account, bool reboot)
{
    if (reboot)
        reboot_accounts(account);
    else
        resync_accounts(account);
}

// The NOTIFY to the phone of one registration, when the registration is the
// account's own (it registers or is registered).
void sync_registration(int32_t account, int32_t domain, int32_t row, bool reboot)
{
    const table& regs = tables::registrations;
    if (row <= 0 || !regs.exists(row))
        return;
    const shared_string account_text(account);
    if (!regs.get(row, shared_string("fuser")).equals(account_text) &&
        !regs.get(row, shared_string("tuser")).equals(account_text))
        return;
    const shared_string event = accounts_neighbours.jsCheckSync(regs.get(row, shared_string("user_agent")), reboot);
    accounts_neighbours.notify_registration(domain, row, event, shared_string(), shared_string());
}

} // namespace

void rest_user_check_sync(http_request& c, int32_t account, const shared_string& method,
                          const shared_string& query)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    const int32_t domain = account_domain(account);
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call", domain);
        return;
    }
    shared_string id, reboot;
    get_form_fields2(query, "id", id, "reboot", reboot);
    const bool rebooting = reboot.equals("true");
    const int32_t row = id.to_int();
    if (row == 0)
        sync_account(account, rebooting);
    else
        sync_registration(account, domain, row, rebooting);
    answer_json(c, shared_string("true"));
}

void rest_domain_check_sync(http_request& c, int32_t domain, const shared_string& method,
                            const shared_string& query)
{
    if (!is_domain_admin(c, domain)) {
        send_plain_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    shared_string reboot;
    get_form_field(query, "reboot", reboot);
    const bool rebooting = reboot.equals("true");
    const resultset accounts = search_users(shared_string("domain"), shared_string(domain), shared_string("type"),
                                            shared_string("extensions"));
    for (resultset::iterator it = accounts.begin(); *it > 0; it.next())
        sync_account(*it, rebooting);
    answer_json(c, shared_string("true"));
}

} // namespace pbx

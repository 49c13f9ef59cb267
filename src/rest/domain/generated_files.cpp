/*
 * Lists, returns or clears the provisioning history of one account, after checking that the caller
 * administers the account's domain and that the method is GET.
 */
#include "rest/domain/generated_files.h"

#include "accounts/account_accessors.h"
#include "prov/delivery/phone_records.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

void rest_user_generated(http_request& c, int32_t account, const shared_string& method, const shared_string& query)
{
    const int32_t domain = account_domain(account);
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain userlist", domain);
        return;
    }
    shared_string id, reset;
    get_form_fields2(query, "id", id, "reset", reset);
    // Tested before "id", so a query with both clears the history and returns no file.
    if (!reset.empty()) {
        pnp_history_reset(account);
        answer_json(c, shared_string("true"));
    } else if (id.empty()) {
        answer_json(c, get_provisioning_history_json(account));
    } else {
        // The record supplies the content type and get_generated_file the body, both looked up by
        // the same id.
        const pnp_history_record* record = find_provisioning_history_record(account, id.to_int());
        c.send_rest_response(200, shared_string("Ok"), get_generated_file(account, id.to_int()),
                             record ? record->content : shared_string());
    }
}

} // namespace pbx

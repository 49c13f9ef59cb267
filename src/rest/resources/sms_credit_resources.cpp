#include "rest/resources/sms_credit_resources.h"

#include <utility>
#include <vector>

#include "accounts/account_accessors.h"
#include "call/dialplan/decimal_amount.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "links/billing/usage_billing.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/resources/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void smc_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, "Ok", "application/json", body);
}

// The SMS entries of the accounts of the domain (every account for 0).
shared_string smc_list(int32_t domain)
{
    std::vector<std::pair<shared_string, int32_t>> numbers;
    if (rest_resources_hooks.sms_numbers)
        rest_resources_hooks.sms_numbers(numbers);
    shared_string out("[");
    bool first = true;
    for (const auto& [number, account] : numbers) {
        const int32_t owner = account_domain(account);
        if (domain > 0 && owner != domain)
            continue;
        const bool unread = tables::chist.find2(shared_string("e"), number, shared_string("r"), shared_string("true")) > 0;
        if (!first)
            out.append(",");
        first = false;
        json_members m(out);
        m.text("number", number);
        if (domain == 0)
            m.text("domain", tables::domains.get(owner, "name"));
        m.text("account", account_name(account));
        m.boolean("unread", unread);
        m.close();
    }
    out.append("]");
    return out;
}

void smc_sms(http_request& c, int32_t domain, const shared_string& method, bool allowed)
{
    if (!allowed) {
        send_plain_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain SMS");
        return;
    }
    smc_answer(c, smc_list(domain));
}

} // namespace

bool credit_sum(const shared_string& credit, const shared_string& value, shared_string& out)
{
    decimal_amount a, b, sum;
    if (!decimal_amount::parse(credit, a) || !decimal_amount::parse(value, b) || !decimal_add(a, b, sum))
        return false;
    sum.normalize();
    out = sum.to_string();
    return true;
}

void rest_system_sms(http_request& c, const shared_string& method)
{
    smc_sms(c, 0, method, is_system_admin(c));
}

void rest_domain_sms(http_request& c, int32_t domain, const shared_string& method)
{
    smc_sms(c, domain, method, is_domain_admin(c, domain));
}

void rest_domain_credit(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                        const shared_string& query)
{
    constexpr const char* unsupported = "REST: Unsupported call for domain admins";
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    shared_string name, month, year;
    get_form_fields3(query, "account", name, "month", month, "year", year);
    const bool for_account = !name.empty();
    const int32_t account = for_account ? find_account(domain, name) : 0;
    if (method.equals("GET")) {
        if (!month.empty() && !year.empty()) {
            smc_answer(c, usage_readouts_json(domain, year.to_int(), month.to_int()));
            return;
        }
        if (for_account && account <= 0) {
            send_unsupported_call(c, unsupported);
            return;
        }
        const shared_string credit =
            for_account ? tables::users.get(account, "credit") : tables::domains.get(domain, "credit");
        shared_string out;
        smc_answer(c, format_text(out, "%j", 1, format_arg_string(credit)));
    } else if (method.equals("POST")) {
        if (for_account && account <= 0) {
            send_unsupported_call(c, unsupported);
            return;
        }
        table& owner = for_account ? tables::users : tables::domains;
        const int32_t row = for_account ? account : domain;
        const json_value v(body);
        shared_string credit = v.get_string("value");
        if (v.get_string("add").equals("true") && !credit_sum(owner.get(row, "credit"), credit, credit)) {
            send_unsupported_call(c, unsupported);
            return;
        }
        owner.set(row, "credit", credit, true, false);
        smc_answer(c, "true");
    } else {
        send_unsupported_call(c, unsupported);
    }
}

} // namespace pbx

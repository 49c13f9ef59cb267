#include "call/dialplan/failover.h"

#include "accounts/neighbours.h"
#include "call/dialplan/languages.h"
#include "core/format_text.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/neighbours.h"

namespace pbx {

namespace {

// The event type of trunk failure notices (default "true").
constexpr int setting_email_trunk_failover = 49;

shared_string translate(const char* entry, const shared_string& language)
{
    return accounts_neighbours.dict_translate(shared_string("g"), shared_string(entry), language);
}

} // namespace

bool trunk_failover_check(int32_t trunk, int32_t status, const shared_string& number)
{
    const shared_string policy = tables::trunks.get(trunk, "failover");
    bool fail_over = false;
    if (policy.equals("always"))
        fail_over = true;
    else if (policy.equals("only_5xx"))
        fail_over = status >= 500 || status == 408;
    else if (policy.equals("except_busy"))
        fail_over = status != 486;
    if (fail_over)
        notify_trunk_failure(trunk, status, number);
    return fail_over;
}

void notify_trunk_failure(int32_t trunk, int32_t status, const shared_string& number)
{
    const int32_t domain = tables::trunks.get(trunk, "domain").to_int();
    const shared_string language = get_domain_web_language(domain);
    shared_string subject;
    format_text(subject, "%s %s@%s %s %d", 5, format_arg_string(translate("trunk_fail_subj1", language)),
                format_arg_string(tables::trunks.get(trunk, "name")),
                format_arg_string(tables::domains.get(domain, "name")),
                format_arg_string(translate("trunk_fail_subj2", language)), format_arg_int(status));
    shared_string body;
    format_text(body, "%s %s %s", 3, format_arg_string(translate("trunk_fail_body1", language)),
                format_arg_string(number), format_arg_string(translate("trunk_fail_body2", language)));
    if (net_neighbours.notify_admin)
        net_neighbours.notify_admin(domain, setting_email_trunk_failover, subject, wrap_text(body),
                                    shared_string());
}

} // namespace pbx

#include "accounts/instant_messages.h"

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "bus/notice_msgs.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "db/schema.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// Whether the registration with that Call-ID belongs to the account.
bool registered_by(const shared_string& call_id, int32_t account)
{
    static const shared_string callid_column("callid");
    static const shared_string account_column("fuser");
    if (call_id.empty())
        return false;
    table& registrations = tables::registrations;
    const resultset rows = registrations.list(callid_column, call_id);
    for (resultset::iterator it = rows.begin(); *it > 0; it.next())
        if (registrations.get(*it, account_column).to_int() == account)
            return true;
    return false;
}

// The account a From or To value names: the domain of its URI's host, and in
// it the URI's user (the number of a "tel" URI). 0 when none.
int32_t account_of_address(const shared_string& value)
{
    const name_addr address = name_addr::from_text(value);
    const sip_uri& uri = address.uri();
    const int32_t domain = find_domain(uri.host().to_lower());
    if (domain == 0)
        return 0;
    return find_account(domain, uri.number());
}

} // namespace

void on_instant_message(const shared_string& body)
{
    const instant_message_fields f = read_instant_message(body);
    const int32_t sender = account_of_address(f.from);
    const int32_t receiver = account_of_address(f.to);
    if (sender == 0 || receiver == 0)
        return;
    // A phone writes to the accounts of its own domain only.
    if (account_domain(receiver) != account_domain(sender)) {
        if (log_enabled(log_category_sip, 4)) {
            shared_string line;
            format_text(line, "Instant message from %s to %s dropped: the receiver is in another domain", 2,
                        format_arg_string(account_name_addr(sender)), format_arg_string(account_name_addr(receiver)));
            log_add_message_global(account_domain(sender), line, shared_string(), log_category_sip, 4);
        }
        return;
    }
    if (!f.authenticated && !registered_by(f.registration, sender)) {
        if (log_enabled(log_category_sip, 5)) {
            shared_string line;
            format_text(line, "Instant message from %s dropped: not sent by a registration of that account", 1,
                        format_arg_string(f.from));
            log_add_message_global(0, line, shared_string(), log_category_sip, 5);
        }
        return;
    }
    accounts_neighbours.send_instant_message(sender, receiver, f.body, f.content_type, f.subject);
}

} // namespace pbx

#include "accounts/trunk_status.h"

#include <set>

#include "bus/tlv.h"
#include "bus/trunk_msgs.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "net/neighbours.h"

namespace pbx {

namespace {

constexpr int setting_email_trunk_change = 43;

} // namespace

void on_trunk_status(const shared_string& body)
{
    struct names_type {
        shared_string send_email{"send_email"}, status{"status"}, name{"name"}, domain{"domain"}, minor{"minor"},
            staadr{"staadr"};
    };
    static const names_type n;

    std::set<shared_string> addresses;
    shared_string status, detail, metrics, key;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case trunk_status_fields::address: addresses.insert(v); break;
        case trunk_status_fields::status: status = v; break;
        case trunk_status_fields::detail: detail = v; break;
        case trunk_status_fields::metrics: metrics = v; break;
        case trunk_status_fields::key: key = v; break;
        default: break;
        }
    });
    table& trunks = tables::trunks;
    const int32_t id = tlv_plain_decimal(key, 0);
    if (id <= 0 || !trunks.exists(id))
        return;
    const shared_string send_email = trunks.get(id, n.send_email);
    const shared_string stored_status = trunks.get(id, n.status);
    const shared_string name = trunks.get(id, n.name);
    const int32_t domain = trunks.get(id, n.domain).to_int();
    shared_string address_text;
    for (const shared_string& a : addresses) {
        if (!address_text.empty())
            address_text.append(' ');
        address_text.append(a);
    }

    if (status.not_equals(stored_status)) {
        shared_string change;
        if (!status.empty()) {
            format_text(change, "%s (%d) changed to \"%s\"", 3, format_arg_string(name), format_arg_int(id),
                        format_arg_string(status));
            if (!detail.empty()) {
                change.append(" (");
                change.append(detail);
                change.append(")");
            }
            const bool global = log_enabled(log_category_trunk, 2);
            const bool in_domain = domain > 0 && log_domain_enabled(domain, log_category_trunk, 2);
            if (global || in_domain) {
                shared_string text;
                format_text(text, "Trunk status %s", 1, format_arg_string(change));
                if (global)
                    log_add_message_global(0, text, shared_string(), log_category_trunk, 2);
                if (in_domain)
                    log_add_message_domain(domain, text, shared_string(), log_category_trunk, 2);
            }
            trunks.set(id, n.status, status, false, false);
        }
        // Status, detail and addresses reach the row file in one write.
        trunks.set(id, n.minor, detail, false, false);
        trunks.set(id, n.staadr, address_text, false, false);
        trunks.write_row(id, false);
        // Without a new status there is no change to report.
        if (!status.empty() && (send_email.equals("true") || send_email.equals("all")) && net_neighbours.notify_admin) {
            shared_string subject, text;
            format_text(subject, "Status change on trunk %s", 1, format_arg_string(name));
            format_text(text, "Trunk %s. This is a notification email. Do not reply.", 1, format_arg_string(change));
            net_neighbours.notify_admin(domain, setting_email_trunk_change, subject, wrap_text(text),
                                        shared_string());
        }
    } else if (trunks.get(id, n.minor).not_equals(detail) || trunks.get(id, n.staadr).not_equals(address_text)) {
        trunks.set(id, n.minor, detail, false, false);
        trunks.set(id, n.staadr, address_text, false, false);
        trunks.write_row(id, false);
    }

    if (!metrics.empty() && (send_email.equals("metrics") || send_email.equals("all")) && net_neighbours.notify_admin) {
        shared_string subject;
        format_text(subject, "Registration Metrics for trunk %s", 1, format_arg_string(name));
        net_neighbours.notify_admin(domain, setting_email_trunk_change, subject, metrics, shared_string());
    }
}

} // namespace pbx

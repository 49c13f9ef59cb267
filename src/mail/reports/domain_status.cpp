#include <cstdio>
#include <string>

#include "accounts/domain_maintenance.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "mail/reports/admin_notice.h"
#include "mail/reports/report_common.h"
#include "mail/reports/reports.h"

namespace pbx {

namespace {

const shared_string domain_status_blanks(" \t\r\n");

// The account kinds of the status text, in its order.
struct domain_status_kind {
    const char* label;
    const char* type;
};
constexpr domain_status_kind domain_status_kinds[] = {
    {"Extensions", "extensions"}, {"Attendants", "attendants"},   {"Conferences", "conferences"},
    {"Park Orbits", "orbits"},    {"HuntGroups", "hunts"},        {"ACDs", "acds"},
    {"CallingCards", "callingcards"}, {"Paging", "hoots"},        {"ServiceFlags", "srvflags"},
    {"IVRnodes", "ivrnodes"},     {"COlines", "colines"},
};

std::string domain_status_std(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

} // namespace

void send_domain_status(int32_t domain, const shared_string& to)
{
    const shared_string name = tables::domains.get(domain, "name");
    const shared_string display = tables::domains.get(domain, "display");
    std::string label = domain_status_std(name);
    if (!display.empty())
        label = domain_status_std(display) + " (" + label + ")";

    const int64_t now = int64_t(report_clock_ms() / 1000);
    const report_detail::civil_date day =
        report_detail::local_date_in(db_neighbours.get_domain_timezone(domain), now - 12 * 3600);
    char date[32];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d", day.year, day.month, day.day);

    int total = 0;
    int counts[std::size(domain_status_kinds)] = {};
    const shared_string own(domain);
    for (int32_t id : tables::users.list(shared_string("domain"), own)) {
        if (tables::users.get(id, "disabled").equals("true"))
            continue;
        ++total;
        const shared_string type = tables::users.get(id, "type");
        for (size_t k = 0; k < std::size(domain_status_kinds); ++k)
            if (type.equals(domain_status_kinds[k].type))
                ++counts[k];
    }

    const std::string subject = "Status of " + label;
    std::string text = subject + " on " + date + "\n\n";
    text += "Domain Name: " + label + "\r\n\r\n";
    text += "Total: " + std::to_string(total) + "\r\n\r\n";
    for (size_t k = 0; k < std::size(domain_status_kinds); ++k) {
        text += domain_status_kinds[k].label;
        text += ": " + std::to_string(counts[k]) + (k + 1 == std::size(domain_status_kinds) ? "\r\n\r\n" : "\r\n");
    }
    text += "Registrations: " + std::to_string(count_domain_registrations(domain)) + "\r\n";

    const std::string body =
        std::string("Please find the attached text file for the accounts & registration status on ") + date;
    for (const shared_string& raw : split_words(to, ';')) {
        shared_string entry_name, address;
        if (!parse_email_address(raw.trim_set(domain_status_blanks), entry_name, address))
            continue;
        shared_string recipient = entry_name;
        recipient.append('<');
        recipient.append(address);
        recipient.append('>');
        if (email_log_on(domain, 6)) {
            shared_string line("Sending CDR email to ");
            line.append(recipient);
            email_log(domain, 6, line);
        }
        send_mail(recipient, shared_string(subject.data(), int(subject.size())),
                  shared_string(body.data(), int(body.size())), shared_string(text.data(), int(text.size())));
    }
}

} // namespace pbx

#include "accounts/account_accessors.h"
#include "call/dialplan/languages.h"
#include "db/schema.h"
#include "mail/neighbours.h"
#include "mail/reports/report_common.h"
#include "mail/reports/reports.h"
#include "mail/smtp/send_email.h"
#include "mail/templates/template_expansion.h"

namespace pbx {

void send_queue_report(int32_t account, const shared_string& to, int32_t days, const shared_string& form)
{
    if (to.empty())
        return;
    template_variables variables;
    mail_neighbours.acd_statistics_report(account, variables, days, form);

    const int32_t domain = account_domain(account);
    variables[shared_string("lang")] = get_domain_web_language(domain);
    shared_string name = tables::acds.get(tables::users.get(account, "id").to_int(), "display");
    if (name.empty())
        name = account_name(account);
    variables[shared_string("name")] = name;
    variables[shared_string("inline")] = shared_string(report_detail::attaches_list(form) ? "false" : "true");
    set_email_source(domain, variables);

    const shared_string page("email_queue.htm");
    mail_header_list headers;
    const shared_string body = expand_template(read_web_file(page, domain), domain, variables, page, headers);
    mail_neighbours.email_recipients(account, headers, shared_string());
    shared_string subject = html_title(body);
    const shared_string display = tables::domains.get(domain, "display");
    if (!display.empty()) {
        shared_string prefixed = display;
        prefixed.append(": ");
        prefixed.append(subject);
        subject = prefixed;
    }
    header_list_set("Subject", subject, headers, true);

    const shared_string calls = variables[shared_string("calls")];
    shared_string list = calls;
    if (form.equals("html")) {
        list = shared_string("<html>\r\n<table>\r\n");
        list.append(calls);
        list.append("</table>\r\n</html>\r\n");
    }
    report_detail::deliver_report(domain, to, form, body, list, headers, "Sending queue email to ", false);
}

} // namespace pbx

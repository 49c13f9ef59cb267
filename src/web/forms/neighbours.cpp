/*
 * Defines the one table of function pointers through which the web forms reach other subsystems,
 * and fills in the two defaults that only log.
 */
#include "web/forms/neighbours.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "web/server_log.h"

namespace pbx {

namespace {

void provisioning_not_available()
{
    if (webserver_log_on(0, 5))
        webserver_log(0, 5, shared_string("syncmacs: provisioning not available"));
}

void mail_not_available(const shared_string& to, const shared_string&, const shared_string&, const shared_string&)
{
    if (!log_enabled(log_category_email, 3))
        return;
    shared_string line;
    log_add_message_global(0, format_text(line, "Mail to %s not sent: no mail service", 1, format_arg_string(to)),
                           shared_string(), log_category_email, 3);
}

} // namespace

web_forms_neighbours web_forms = [] {
    // The empty braces set every pointer to null; the two members assigned below can therefore be
    // called without a null test.
    web_forms_neighbours n{};
    n.rps_sync_system = provisioning_not_available;
    n.send_mail = mail_not_available;
    return n;
}();

} // namespace pbx

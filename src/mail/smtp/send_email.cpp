/*
 * Turns a finished body and header list into an email_message and hands it to the client of the
 * relay that serves the domain. send_email_to_user and send_email_to_address work out sender and
 * recipient first and then go through send_email, which builds the SMTP envelope from the headers
 * and picks the relay. Settings are read afresh on each call, so a changed relay or sender counts
 * from the next mail on. send_email makes its refusals before it touches the client, so false from
 * it means no row was written.
 */
#include "mail/smtp/send_email.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/smtp/smtp_client.h"
#include "mail/templates/template_expansion.h"

namespace pbx {

namespace {

const shared_string server_blanks(" \t\r\n");

bool email_global() { return ctrl_read_registry(setting_email_global).equals("true"); }

// Domain 0 and global mail use the system's relay, other mail the domain's own. A domain whose
// email_smtp is empty gets an empty result, not the system's relay, and send_email then refuses.
// Blanks are trimmed because the text becomes the key of the client and of its queued rows.
shared_string relay_of(int32_t domain)
{
    shared_string server = ctrl_read_registry(setting_email_smtp).trim_set(server_blanks);
    if (domain != 0 && !email_global())
        server = tables::domains.get(domain, "email_smtp").trim_set(server_blanks);
    return server;
}

} // namespace

shared_string domain_email_sender(int32_t domain)
{
    if (domain == 0 || email_global())
        return ctrl_read_registry(setting_email_from);
    return tables::domains.get(domain, "email_from");
}

void set_email_source(int32_t domain, template_variables& variables)
{
    shared_string name, address;
    parse_email_address(domain_email_sender(domain), name, address);
    variables[shared_string("email_source")] = address;
    variables[shared_string("domain")] = tables::domains.get(domain, "name");
}

bool send_email(int32_t domain, const shared_string& from, const shared_string& to, const shared_string& body,
                const mail_header_list& headers)
{
    if (from.empty() || to.empty()) {
        if (email_log_on(domain, 8))
            email_log(domain, 8, shared_string("Dont send email because To/From header is empty"));
        return false;
    }
    // The caller's list stays untouched, so send_email_to_user can pass the same headers for
    // several recipients and have To set anew for each.
    mail_header_list copy = headers;
    header_list_set("From", from, copy, true);
    header_list_set("To", to, copy, true);

    email_message message;
    for (const mail_header& h : copy) {
        const shared_string lower = h.first.to_lower();
        if (!lower.equals("from") && !lower.equals("to") && !lower.equals("cc") && !lower.equals("bcc"))
            continue;
        shared_string name, address;
        // A header without a valid address adds nothing to the envelope and does not fail the
        // mail; it still stays in the header list.
        if (!parse_email_address(format_email_address(h.second), name, address))
            continue;
        shared_string normalised = name;
        normalised.append('<');
        normalised.append(address);
        normalised.append('>');
        // From goes to the front wherever it stood, because the client sends the pairs in order
        // and MAIL FROM must come before RCPT TO: To, Cc, From becomes From, To, Cc.
        if (lower.equals("from"))
            message.envelope.insert(message.envelope.begin(), mail_header(h.first, normalised));
        else
            message.envelope.emplace_back(h.first, normalised);
        if (lower.equals("to"))
            message.recipients.push_back(normalised);
    }
    message.domain = domain;
    message.body = body;
    message.headers = copy;

    const shared_string server = relay_of(domain);
    if (server.empty()) {
        if (email_log_on(domain, 5))
            email_log(domain, 5, shared_string("SMTP: No email server specified"));
        return false;
    }
    smtp_client::get(server).add_email(message);
    return true;
}

bool send_email_to_user(int32_t account, const shared_string& body, const mail_header_list& headers)
{
    const int32_t domain = account ? account_domain(account) : 0;
    if (account == 0 || domain == 0) {
        if (email_log_on(domain, 5)) {
            shared_string line;
            email_log(domain, 5, format_text(line, "Cannot send Email to user %d", 1, format_arg_int(account)));
        }
        return false;
    }
    const shared_string sender = format_email_address(domain_email_sender(domain));
    if (sender.empty()) {
        if (email_log_on(domain, 6))
            email_log(domain, 6, shared_string("No valid source address for sending email to user"));
        return false;
    }
    const char* field = is_hunt(account) || is_hoot(account) ? "email" : "email_address";
    const string_list list = split_list(get_account_setting(account, field), ';');
    if (list.empty()) {
        if (email_log_on(domain, 8))
            email_log(domain, 8, shared_string("No valid destination address for sending email to user"));
        return false;
    }
    bool all = true;
    for (const shared_string& entry : list) {
        shared_string name, address;
        // An entry without a valid address is skipped and leaves the result as it is. The others
        // get a mail each, and a refused one does not stop those after it.
        if (!parse_email_address(format_email_address(entry), name, address))
            continue;
        shared_string to = name;
        to.append('<');
        to.append(address);
        to.append('>');
        if (!send_email(domain, sender, to, body, headers))
            all = false;
    }
    return all;
}

bool send_email_to_address(int32_t domain, const shared_string& address, const shared_string& body,
                           const mail_header_list& headers)
{
    const shared_string sender = format_email_address(domain_email_sender(domain));
    if (sender.empty()) {
        if (email_log_on(domain, 6))
            email_log(domain, 6, shared_string("No valid source address for sending email to user"));
        return false;
    }
    const shared_string to = format_email_address(address);
    if (to.empty()) {
        if (email_log_on(domain, 8)) {
            shared_string line;
            email_log(domain, 8,
                      format_text(line, "No valid destination address for sending email to address %s", 1,
                                  format_arg_string(address)));
        }
        return false;
    }
    return send_email(domain, sender, to, body, headers);
}

} // namespace pbx

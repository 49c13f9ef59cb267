/*
 * Keeps the voicemail counts of an account as one text and delivers NOTIFY bodies for any event
 * package. A recount stores a changed text, and the setting writer then triggers the notification,
 * which reads the stored text back; the store therefore has to come before the body is built.
 * Sending has two stages: the account is first resolved to a set of registrations, then each
 * registration is served by the scheme of its contact. Contact lists that were filled must be
 * released, so their rows are copied out first.
 */
#include "apps/messaging/mwi.h"

#include <set>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/mailbox/message_store.h"
#include "apps/neighbours.h"
#include "bus/notice_msgs.h"
#include "call/call_log.h"
#include "core/format_text.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/web_client.h"
#include "presence/feature_states.h"
#include "presence/live_contacts.h"
#include "web/connection_table.h"
#include "web/websocket.h"

namespace pbx {

namespace {

constexpr int mwi_setting_notify = 201;

int32_t mwi_domain_of(int32_t account) { return tables::users.get(account, shared_string("domain")).to_int(); }

// The number of new messages: the integer before the first "/".
int32_t mwi_new_count(const shared_string& indicator) { return indicator.field(0, '/').trim_char(' ').to_int(); }

// The copy is ordered, free of duplicates and independent of its source, so it stays usable after
// the contacts are released.
std::set<int32_t> mwi_rows_of(const resultset& rows)
{
    std::set<int32_t> out;
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
        out.insert(*it);
    return out;
}

// The message-summary targets of the account: its subscriptions; with
// `mwi_notify` "true" every registration when there are none, else also the
// registrations whose user agent the domain's provisioning marks.
std::set<int32_t> mwi_summary_targets(int32_t account, int32_t domain)
{
    account_contacts subscriptions;
    message_waiting_targets(subscriptions, account, shared_string("message-summary"));
    std::set<int32_t> targets = mwi_rows_of(subscriptions.registrations);
    account_contacts_release(subscriptions);
    const bool unsolicited = ctrl_read_registry(mwi_setting_notify).equals("true");
    // Take subscribed row 4 and live rows 4 and 9. With the setting on, the result is 4 alone;
    // with it off, it is 4, and 9 as well if its user agent matches. With no subscription and the
    // setting on, it is 4 and 9.
    if (unsolicited && !targets.empty())
        return targets;
    account_contacts live;
    get_account_contacts(live, account);
    for (const int32_t row : mwi_rows_of(live.registrations)) {
        if (unsolicited ||
            apps_neighbours.pnp_mwi_notify_match(domain, tables::registrations.get(row, shared_string("user_agent"))))
            targets.insert(row);
    }
    account_contacts_release(live);
    return targets;
}

} // namespace

void mwi_update(int32_t account)
{
    if (account <= 0 || !tables::users.exists(account))
        return;
    const message_counts c = mailbox_count_messages(account);
    // Two new messages, one of them urgent, and five saved ones, none urgent, give "2/5 (1/0)".
    shared_string text;
    format_text(text, "%d/%d (%d/%d)", 4, format_arg_int(c.new_count), format_arg_int(c.saved),
                format_arg_int(c.new_urgent), format_arg_int(c.saved_urgent));
    const int32_t domain = mwi_domain_of(account);
    // The whole text is compared, so a change in any of the four counts goes on, while a recount
    // with the same result stops here and notifies nobody.
    if (get_account_setting(account, shared_string("vm_indicator")) == text) {
        log_call_line(domain, log_category_app, 5, "Nothing changed in the MWI state %s on user %s", text,
                      account_address(account));
        return;
    }
    log_call_line(domain, log_category_app, 5, "MWI state %s on user %s changed", text, account_address(account));
    // Comes last because the writer sets off the notification, and that reads this setting again.
    set_account_setting(account, shared_string("vm_indicator"), text);
}

shared_string mwi_body(int32_t account)
{
    const shared_string indicator = get_account_setting(account, shared_string("vm_indicator"));
    const int32_t domain = mwi_domain_of(account);
    // Only new messages count: "0/3 (0/0)" gives "no" although three are saved.
    shared_string body(mwi_new_count(indicator) != 0 ? "Messages-Waiting: yes\r\n" : "Messages-Waiting: no\r\n");
    body.append("Message-Account: sip:");
    // The prefix stands directly before the account name: prefix "8" and name "101" give "8101" as
    // the user part.
    body.append(tables::domains.get(domain, shared_string("mb_prefix")));
    body.append(account_name(account));
    body.append("@");
    body.append(tables::domains.get(domain, shared_string("name")));
    body.append("\r\n");
    // Before the first count is stored there are no numbers to report, so the line is left out.
    if (!indicator.empty()) {
        body.append("Voice-Message: ");
        body.append(indicator);
        body.append("\r\n");
    }
    return body;
}

void mwi_notify_account(int32_t account, int32_t registration)
{
    if (account <= 0 || !tables::users.exists(account))
        return;
    const int32_t domain = mwi_domain_of(account);
    const shared_string body = mwi_body(account);
    const shared_string summary("message-summary");
    const shared_string content_type("application/simple-message-summary");
    notify_account(account, registration, summary, content_type, body);
    // Only a notification to all targets reaches the hot desk as well. It gets the body of this
    // account, not one with its own counts, and the comparison keeps the account from being
    // notified twice.
    if (registration == 0) {
        const int32_t desk = find_hot_desk_extension(domain, account_name(account));
        if (desk > 0 && desk != account)
            notify_account(desk, 0, summary, content_type, body);
    }
    const shared_string code = tables::domains.get(domain, shared_string("code_govm"));
    // From here on the steps also run when a single registration was given. The key is on while
    // there is at least one new message.
    set_user_feature_state(account, code,
                           mwi_new_count(get_account_setting(account, shared_string("vm_indicator"))) != 0);

    // A set, so a token stored in several rows is pushed once.
    std::set<shared_string> tokens;
    const resultset rows = tables::fcmregs.list(shared_string("user"), shared_string(account));
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        const shared_string token = tables::fcmregs.get(*it, shared_string("token"));
        if (!token.empty())
            tokens.insert(token);
    }
    for_each_websocket([&](http_request& c) {
        if (c.account != account)
            return;
        // A client reached over its web socket needs no push, so its token is struck out. The
        // tokens must therefore be collected before this walk and pushed after it.
        tokens.erase(c.wrtc_reg_callid);
        c.send_websocket(websocket_text, shared_string("{\"action\":\"new-vm\"}"));
    });
    const shared_string sender = account_name_addr(account);
    for (const shared_string& token : tokens)
        apps_neighbours.push_voicemail(domain, token, shared_string("sent you a voice mail (hardcoded message)."),
                                       sender);
}

void notify_account(int32_t account, int32_t registration, const shared_string& event,
                    const shared_string& content_type, const shared_string& body)
{
    if (account <= 0 || !tables::users.exists(account))
        return;
    const int32_t domain = mwi_domain_of(account);
    const bool summary = event.equals("message-summary");
    // With a registration given, no subscription is looked up: the NOTIFY goes to that row alone.
    if (registration != 0) {
        notify_registration(domain, registration, event, content_type, body);
        if (summary)
            log_call_line(domain, log_category_app, 6, "Sent MWI notification \"%s\" to user %s",
                          get_account_setting(account, shared_string("vm_indicator")), account_address(account));
        return;
    }
    std::set<int32_t> targets;
    // Only message-summary may go to registrations that did not subscribe; other events go to
    // subscriptions alone.
    if (summary) {
        targets = mwi_summary_targets(account, domain);
    } else {
        account_contacts subscriptions;
        message_waiting_targets(subscriptions, account, event);
        targets = mwi_rows_of(subscriptions.registrations);
        account_contacts_release(subscriptions);
    }
    // The targets are a copy of the row numbers, so the writes to the registrations made while
    // sending cannot upset the loop.
    for (const int32_t target : targets) {
        notify_registration(domain, target, event, content_type, body);
        if (summary)
            log_call_line(domain, log_category_app, 6, "Reg %d, Sent MWI notification %s to user %s", target,
                          get_account_setting(account, shared_string("vm_indicator")), account_address(account));
    }
}

void notify_registration(int32_t domain, int32_t registration, const shared_string& event,
                         const shared_string& content_type, const shared_string& body)
{
    table& regs = tables::registrations;
    const shared_string contact = regs.get(registration, shared_string("contact"));
    // The scheme is the text before the first colon, in lower case, so "HTTPS:" is matched too.
    // Schemes not named below take the SIP path at the end.
    const shared_string scheme = contact.field(0, ':').to_lower();
    if (scheme.equals("http") || scheme.equals("https")) {
        shared_string url_scheme, address, path;
        split_url(contact, url_scheme, address, path);
        // A contact without a host has nowhere to post to.
        if (address.empty())
            return;
        header_list headers;
        if (!content_type.empty())
            headers.add(shared_string("Content-Type"), content_type, 0);
        // The outcome arrives later in mailbox_web_reply, so a failed POST is not known to the
        // caller.
        webclient_request(domain, shared_string(), url_scheme, address, path, shared_string("POST"), body, headers,
                          mailbox_web_reply, 15000, 15000, 1, 1, 0);
        return;
    }
    if (scheme.equals("soap") || scheme.equals("soaps"))
        return;
    // Keeps the writes below from going to a row that is no longer there.
    if (!regs.exists(registration))
        return;
    regs.set(registration, shared_string("ct"), content_type, false, false);
    regs.set(registration, shared_string("body"), body, true, false);
    // The row's callid names the dialog for the NOTIFY. Type and body travel in the message too,
    // besides being kept in the row.
    post_send_notify(regs.get(registration, shared_string("callid")), event, content_type, body);
}

void mailbox_web_reply(const shared_string&, const shared_string&, const shared_string&, int status,
                       const shared_string&, const header_list&)
{
    // Checks that the caller already holds the mutex; it is not taken here.
    ctrl_run_mutex.must_own("web_callback", 0);
    log_call_global(log_category_webclient, 8, "Mailbox: Received http code %d", int32_t(status));
}

} // namespace pbx

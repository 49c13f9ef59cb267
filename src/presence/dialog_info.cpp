#include "presence/dialog_info.h"

#include "accounts/account_accessors.h"
#include "core/dial_pattern.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "presence/dialog_lists.h"
#include "presence/dialog_neighbours.h"
#include "presence/reg_control.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

struct dialog_info_names_type {
    shared_string fuser{"fuser"}, to{"to"}, user_agent{"user_agent"}, dialog_subscribe{"dialog_subscribe"},
        np{"np"}, domain{"domain"}, tuser{"tuser"}, event{"event"}, dialog{"dialog"}, user{"user"}, reg{"reg"},
        content_type{"application/dialog-info+xml"};
};

const dialog_info_names_type& dialog_info_names()
{
    static const dialog_info_names_type n;
    return n;
}

// Appends the text of format_text.
void append_formatted(std::string& out, const shared_string& text) { out.append(text.data(), size_t(text.length())); }

// The dialog elements of the entries, one blank between two elements.
shared_string dialog_elements(const dialog_list& list)
{
    std::string out;
    shared_string text, local, remote, attr_cid, attr_local, attr_remote, attr_dir, body;
    for (size_t i = 0; i < list.entries.size(); ++i) {
        const dialog_list_entry& e = list.entries[i];
        const bool terminated = e.state != dialog_trying && e.state != dialog_early && e.state != dialog_confirmed;
        if (terminated)
            dialog_identity_xml(local, "local", e.local.display, e.local.identity, shared_string(), true);
        else
            dialog_identity_xml(local, "local", e.local.display, e.local.identity, e.local.target, e.rendering);
        dialog_identity_xml(remote, "remote", e.remote.display, e.remote.identity,
                            terminated ? shared_string() : e.remote.target, true);

        std::string inner;
        format_text(text, "    <state>%s</state>\r\n", 1, format_arg_text(dialog_state_word(e.state)));
        append_formatted(inner, text);
        for (const shared_string* party : {&local, &remote})
            if (!party->empty()) {
                format_text(text, "    %s\r\n", 1, format_arg_string(*party));
                append_formatted(inner, text);
            }
        body = shared_string(inner.data(), int(inner.size()));

        attr_cid.clear();
        attr_local.clear();
        attr_remote.clear();
        attr_dir.clear();
        if (!e.cid.empty())
            format_text(attr_cid, " call-id=\"%m\"", 1, format_arg_string(e.cid));
        if (!e.local.tag.empty())
            format_text(attr_local, " local-tag=\"%m\"", 1, format_arg_string(e.local.tag));
        if (!e.remote.tag.empty())
            format_text(attr_remote, " remote-tag=\"%m\"", 1, format_arg_string(e.remote.tag));
        if (!e.dir.empty())
            format_text(attr_dir, " direction=\"%m\"", 1, format_arg_string(e.dir));
        format_text(text, "  <dialog id=\"%m\"%s%s%s%s>\r\n%s  </dialog>\r\n", 6, format_arg_string(e.id),
                    format_arg_string(attr_cid), format_arg_string(attr_local), format_arg_string(attr_remote),
                    format_arg_string(attr_dir), format_arg_string(body));
        if (i > 0)
            out.push_back(' ');
        append_formatted(out, text);
    }
    return shared_string(out.data(), int(out.size()));
}

} // namespace

void dialog_identity_xml(shared_string& out, const char* element, const shared_string& display,
                         const shared_string& identity, const shared_string& target, bool rendered)
{
    out.clear();
    if (identity.empty() && display.empty())
        return;
    shared_string display_attr, target_element;
    if (!display.empty())
        format_text(display_attr, " display=\"%m\"", 1, format_arg_string(display));
    if (!rendered)
        format_text(target_element, "<target uri=\"%m\"><param pname=\"+sip.rendering\" pval=\"no\"/></target>", 1,
                    format_arg_string(identity));
    else if (!target.empty())
        format_text(target_element, "<target uri=\"%m\"/>", 1, format_arg_string(target));
    format_text(out, "<%s><identity%s>%m</identity>%s</%s>", 5, format_arg_text(element),
                format_arg_string(display_attr), format_arg_string(identity), format_arg_string(target_element),
                format_arg_text(element));
}

void dialog_info_xml(dialog_list& list, shared_string& out, const shared_string& entity)
{
    if (list.body.empty())
        list.body = dialog_elements(list);
    format_text(out,
                "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
                "version=\"%d\" state=\"full\" entity=\"%m\">\r\n%s</dialog-info>\r\n",
                3, format_arg_int(list.version), format_arg_string(entity), format_arg_string(list.body));
}

void notify_dialog_subscription(int32_t account, int32_t subscription, const shared_string& entity,
                                dialog_list& copy)
{
    const dialog_info_names_type& n = dialog_info_names();
    const int32_t subscriber = tables::registrations.get(subscription, n.fuser).to_int();
    for (dialog_list_entry& e : copy.entries) {
        if (e.state != dialog_early || may_subscribe_dialog_by_pattern(e.user, subscriber))
            continue;
        e.state = dialog_confirmed;
        e.local.target.clear();
        e.remote.target.clear();
        // The copy's cache was made for the entries as they were.
        copy.body.clear();
    }
    shared_string document;
    dialog_info_xml(copy, document, entity);
    accounts_neighbours.notify_account(account, subscription, n.dialog, n.content_type, document);
}

void reduce_dialogs_for_phone(int32_t subscription, dialog_list& list)
{
    if (list.entries.size() < 2)
        return;
    const shared_string agent = tables::registrations.get(subscription, dialog_info_names().user_agent);
    if (agent.length() < 4 || std::string_view(agent.data(), 4) != "drux")
        return;
    for (const dialog_list_entry& e : list.entries)
        if (e.state == dialog_early) {
            dialog_list_entry first = e;
            list.entries.clear();
            list.entries.push_back(std::move(first));
            list.body.clear();
            return;
        }
}

shared_string subscription_entity(int32_t subscription)
{
    return name_addr::from_text(tables::registrations.get(subscription, dialog_info_names().to)).uri().to_string();
}

void send_dialog_state_to_subscription(int32_t account, int32_t subscription)
{
    const int32_t domain = account_domain(account);
    if (dialog_states.find(account) == dialog_states.end()) {
        if (log_domain_enabled(domain, log_category_app, 7)) {
            shared_string text;
            format_text(text, "Calculate dialog state for user %s", 1, format_arg_string(account_name(account)));
            log_add_message_domain(domain, text, shared_string(), log_category_app, 7);
        }
        dialog_list& fresh = dialog_states[account];
        fresh.version = 1;
        dialog_state_for_account_type(domain, account, fresh);
    }
    dialog_neighbours.jsEmitDialogState(domain, account, dialog_states[account]);
    // The hook may have recalculated: copy what is stored now.
    dialog_list copy = dialog_states[account];
    reduce_dialogs_for_phone(subscription, copy);
    notify_dialog_subscription(account, subscription, subscription_entity(subscription), copy);
}

namespace {

bool may_subscribe(int32_t watched, int32_t subscriber, bool early)
{
    const dialog_info_names_type& n = dialog_info_names();
    const shared_string list = tables::users.get(watched, n.dialog_subscribe);
    if (list.empty() || watched == subscriber)
        return true;
    const shared_string name = account_name(subscriber);
    for (const shared_string& item : split_list(list, ' ')) {
        const string_vector fields = split(item, ':');
        if (fields.empty() || fields[0].empty())
            continue;
        if (!dial_pattern_match(name, fields[0]))
            continue;
        return !early || fields.size() < 2 || !fields[1].equals(n.np);
    }
    return false;
}

} // namespace

bool may_subscribe_dialog(int32_t watched, int32_t subscriber) { return may_subscribe(watched, subscriber, false); }

bool may_subscribe_dialog_by_pattern(int32_t watched, int32_t subscriber)
{
    return may_subscribe(watched, subscriber, true);
}

account_contacts& dialog_subscriptions_of(account_contacts& out, int32_t domain, const shared_string& user)
{
    const dialog_info_names_type& n = dialog_info_names();
    out = account_contacts{};
    const int64_t now = ticks_now();
    const resultset rows = tables::registrations.list3(n.domain, shared_string(domain), n.tuser, user, n.event, n.dialog);
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
        if (registration_is_alive(*it, now))
            out.registrations.insert(*it);
    const resultset extra = tables::regidx.list2(n.user, user, n.event, n.dialog);
    for (resultset::iterator it = extra.begin(); *it >= 0; it.next()) {
        const int32_t row = tables::regidx.get(*it, n.reg).to_int();
        if (tables::registrations.exists(row) && registration_is_alive(row, now))
            out.registrations.insert(row);
    }
    return out;
}

} // namespace pbx

#include "prov/buttons/polycom_buttons.h"

#include "accounts/account_accessors.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

// The address of a monitored key: the account, with its star code where the
// type has one.
shared_string polycom_address(int32_t domain, const phone_button& key)
{
    const shared_string name = button_account_number(domain, key.parameter);
    if (key.type.equals("intercom") && !name.empty())
        return shared_string::concat(domain_column(domain, "code_intercom"), name);
    if (key.type.equals("vm") && !name.empty())
        return shared_string::concat(domain_column(domain, "code_govm"), name);
    if (key.type.equals("group"))
        return domain_column(domain, "code_pickup");
    if (key.type.equals("login"))
        return shared_string::concat(domain_column(domain, "code_agent_toggle"), key.parameter);
    return name;
}

// Entries joined by one line feed.
shared_string polycom_join(const string_vector& entries)
{
    shared_string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.append("\n");
        out.append(entries[i]);
    }
    return out;
}

} // namespace

shared_string polycom_buttons(int32_t account, const shared_string& mac)
{
    const int32_t domain = account_domain(account);
    phone_button_list keys;
    build_phone_buttons(domain, account, mac, keys);
    if (keys.empty()) {
        phone_button line;
        line.number = "1";
        line.type = "private";
        keys.push_back(line);
    }
    string_vector line_keys, resources;
    int32_t speed = 1;
    for (const phone_button& key : keys) {
        const shared_string& number = key.number;
        shared_string entry;
        if (key.type.equals("none")) {
            append_format(entry, "lineKey.%s.category=\"Unassigned\"\n", {number});
        } else if (key.type.equals("private")) {
            const int32_t line = key.identity.to_int();
            append_format(entry, "lineKey.%s.category=\"Line\"\nlineKey.%s.index=\"%s\"\n",
                          {number, number, shared_string(line < 1 ? 1 : line)});
        } else if (key.type.equals("speed")) {
            append_format(entry, "lineKey.%s.category=\"SpeedDial\"\nlineKey.%s.index=\"%s\"\n",
                          {number, number, shared_string(speed++)});
        } else {
            append_format(entry, "lineKey.%s.category=\"BLF\"\n", {number});
            shared_string label;
            resolve_button(label, account, domain, key);
            const shared_string n(int32_t(resources.size() + 1));
            shared_string resource;
            append_format(resource,
                          "attendant.resourceList.%s.address=\"%m\"\nattendant.resourceList.%s.label=\"%m\"\n"
                          "attendant.resourceList.%s.type=\"%m\"\n",
                          {n, polycom_address(domain, key), n, label, n, shared_string("normal")});
            resources.push_back(resource);
        }
        line_keys.push_back(entry);
    }
    return shared_string::concat(polycom_join(resources), polycom_join(line_keys));
}

shared_string polycom_adrbook(int32_t account, const shared_string& mac)
{
    const int32_t domain = account_domain(account);
    phone_button_list keys;
    build_phone_buttons(domain, account, mac, keys);
    string_vector entries;
    for (const phone_button& key : keys) {
        if (!key.type.equals("speed"))
            continue;
        shared_string label;
        resolve_button(label, account, domain, key);
        shared_string entry;
        append_format(entry, "<item><sd>%s</sd><ct>%m</ct><lb>%m</lb></item>",
                      {shared_string(int32_t(entries.size() + 1)),
                       db_neighbours.normalize_phone_number(domain, key.parameter), label});
        entries.push_back(entry);
    }
    return polycom_join(entries);
}

} // namespace pbx

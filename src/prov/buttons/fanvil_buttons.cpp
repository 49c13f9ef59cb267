#include "prov/buttons/fanvil_buttons.h"

#include <string_view>

#include "accounts/account_accessors.h"
#include "core/domain_log.h"
#include "core/logging.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

// The key name, index and group of a number; false when it has fewer than
// three words or belongs to another group.
bool fanvil_key_of_group(const phone_button& key, const shared_string& group, string_vector& words)
{
    words = split(key.number, ' ');
    return words.size() >= 3 && words[2].equals(group);
}

constexpr const char* fanvil_account_keys = "attendant hunt queue extension conference flag ivrnode coline";

// An XML name: a letter or '_' first, then letters, digits, '_', '-', '.'.
bool fanvil_xml_name(const shared_string& name)
{
    const std::string_view n = view_of(name);
    if (n.empty())
        return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(n.front()))
        return false;
    for (const char c : n)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    return true;
}

struct fanvil2_context {
    const shared_string* group;
    const shared_string* base_url;
    shared_string mac;
    std::map<int32_t, int32_t>* secrets;
    int32_t written = 0;  // length of the text joined so far
    bool any = false;
};

// The paging group's "hoots" row when it pages peer to peer, else 0.
int32_t fanvil_p2p_row(const button_frame& frame, const shared_string& number)
{
    const int32_t row = paging_group_row(frame.domain, number);
    return row > 0 && tables::hoots.get(row, "p2p").equals("true") ? row : 0;
}

bool fanvil2_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    auto& c = *static_cast<fanvil2_context*>(const_cast<void*>(frame.context));
    string_vector words;
    if (!fanvil_key_of_group(key, *c.group, words) || key.type.equals("local"))
        return false;
    if (!fanvil_xml_name(words[0])) {
        log_global_and_domain(frame.domain, log_category_prov, 4, [&] {
            return shared_string::concat("Fanvil key skipped, not an XML name: ", line_value(words[0]));
        });
        return false;
    }
    shared_string title;
    resolve_button(title, frame.account, frame.domain, key);
    const int64_t identity = key.identity.to_int();
    const shared_string line(identity < 1 ? int64_t(1) : identity);
    const shared_string pickup = domain_column(frame.domain, "code_pickup");
    const shared_string name = button_account_number(frame.domain, key.parameter);
    const shared_string& type = key.type;
    int32_t code = 0;
    shared_string value = key.parameter;
    shared_string secret_before, secret, secret_after;  // the minibrowser's value in three parts
    auto fill = [&](const char* format, std::initializer_list<shared_string> values) {
        value = shared_string();
        append_format(value, format, values);
    };
    if (type.equals("private")) {
        code = 2;
        fill("SIP%s", {line});
    } else if (type.equals("dtmf")) {
        code = 4;
    } else if (type.equals("page") && !name.empty()) {
        if (const int32_t row = fanvil_p2p_row(frame, key.parameter)) {
            code = 14;
            fill("%s/PCMU", {tables::hoots.get(row, "ip")});
        } else {
            code = 1;
            fill("%s@%s/bc%s", {name, line, pickup});
        }
    } else if (type.equals("group")) {
        code = 1;
        fill("%s@%s/bc", {pickup, line});
    } else if (button_type_in(type, fanvil_account_keys) && !name.empty()) {
        code = 1;
        fill("%s@%s/bb%s", {name, line, pickup});
    } else if (type.equals("park") && !name.empty()) {
        code = 1;
        fill("%s@%s/c", {name, line});
    } else if (type.equals("speed")) {
        code = 1;
        fill("%s@%s/f", {key.parameter, line});
    } else if (type.equals("intercom") && !name.empty()) {
        code = 1;
        fill("%s%s@%s/bc", {domain_column(frame.domain, "code_intercom"), name, line});
    } else if (type.equals("vm") && !name.empty()) {
        code = 1;
        fill("%s%s@%s/bc", {domain_column(frame.domain, "code_govm"), name, line});
    } else if (type.equals("ldap")) {
        code = 3;
        fill("F_LDAPCONTACTS:%s", {line});
    } else if (type.equals("record")) {
        code = 3;
        value = "F_RECORD";
    } else if (type.equals("minibrowser")) {
        code = 21;
        const std::string_view url = view_of(*c.base_url);
        shared_string scheme, rest;
        for (const char* s : {"https://", "http://"})
            if (url.starts_with(s)) {
                scheme = s;
                rest = c.base_url->substr_from(int(std::string_view(s).size()));
                break;
            }
        const int32_t phone = tables::macs.find("adr", c.mac);
        if (phone > 0) {
            append_format(secret_before, "%s%s:", {scheme, c.mac});
            secret = tables::macs.get(phone, "pass");
            append_format(secret_after, "@%sapp/fanvil", {rest});
        }
    }
    const shared_string index = words[1], element = words[0];
    shared_string head;
    append_format(head, "<%s index=\"%m\">\n <Type>%s</Type>\n <Value>", {element, index, shared_string(code)});
    entry.append(head);
    if (!secret_before.empty()) {
        entry.append(xml_escape(secret_before));
        const shared_string escaped = xml_escape(secret);
        if (c.secrets && !escaped.empty())
            (*c.secrets)[(c.any ? c.written + 1 : 0) + entry.length()] = escaped.length();
        entry.append(escaped);
        entry.append(xml_escape(secret_after));
    } else {
        entry.append(xml_escape(value));
    }
    append_format(entry, "</Value>\n <Title>%m</Title>\n <ICON>%m</ICON>\n</%s>\n",
                  {title, shared_string("Green"), element});
    c.written += (c.any ? 1 : 0) + entry.length();
    c.any = true;
    return true;
}

bool fanvil1_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    string_vector words;
    if (!fanvil_key_of_group(key, *static_cast<const shared_string*>(frame.context), words) ||
        key.type.equals("local"))
        return false;
    shared_string title;
    resolve_button(title, frame.account, frame.domain, key);
    title = title.replace_all(":", "");
    const shared_string line = key.identity.empty() ? shared_string("1") : key.identity;
    const shared_string pickup = domain_column(frame.domain, "code_pickup");
    const shared_string name = button_account_number(frame.domain, key.parameter);
    const shared_string& type = key.type;
    int32_t code = 0;
    shared_string value;
    auto fill = [&](const char* format, std::initializer_list<shared_string> values) {
        append_format(value, format, values);
    };
    if (type.equals("private")) {
        code = 2;
    } else if (type.equals("dtmf")) {
        code = 4;
        value = key.parameter;
    } else if (type.equals("page") && !name.empty()) {
        if (const int32_t row = fanvil_p2p_row(frame, key.parameter)) {
            code = 14;
            fill("%s/0", {tables::hoots.get(row, "ip")});
        } else {
            code = 1;
            fill("%s@%s/bc%s", {name, line, pickup});
        }
    } else if (type.equals("group")) {
        code = 1;
        fill("%s@%s/bc", {pickup, line});
    } else if ((button_type_in(type, fanvil_account_keys) || type.equals("park")) && !name.empty()) {
        code = 1;
        fill("%s@%s/bc%s", {name, line, pickup});
    } else if (type.equals("speed")) {
        code = 1;
        fill("%s@%s/f", {key.parameter, line});
    } else if (type.equals("intercom") && !name.empty()) {
        code = 1;
        fill("%s%s@%s/bc", {domain_column(frame.domain, "code_intercom"), name, line});
    } else if (type.equals("vm") && !name.empty()) {
        code = 1;
        fill("%s%s@%s/bc", {domain_column(frame.domain, "code_govm"), name, line});
    } else if (type.equals("ldap")) {
        code = 3;
        fill("F_LDAP@%s", {line});
    } else if (type.equals("record")) {
        code = 3;
        value = "F_REC";
    }
    const shared_string id = shared_string::concat(words[0], words[1]);
    append_line(entry, "%s Type         :%s\n", {id, shared_string(code)});
    append_line(entry, "%s Value        :%s\n", {id, value});
    append_line(entry, "%s Title        :%s", {id, title});
    return true;
}

} // namespace

shared_string fanvil2_buttons(int32_t account, const shared_string& mac, const shared_string& group,
                              const shared_string& base_url, std::map<int32_t, int32_t>* secrets)
{
    fanvil2_context context{&group, &base_url, mac, secrets};
    return write_button_entries(account, mac, fanvil2_entry, &context);
}

shared_string fanvil1_buttons(int32_t account, const shared_string& mac, const shared_string& group)
{
    return write_button_entries(account, mac, fanvil1_entry, &group);
}

} // namespace pbx

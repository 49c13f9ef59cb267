#include "prov/buttons/yealink_buttons.h"

#include "core/text_utils.h"
#include "db/schema.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

struct yealink_key {
    int32_t code = 0;
    shared_string value;
    shared_string pickup;
    shared_string phonebook;
};

bool type_is(const shared_string& type, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (type.equals(word))
            return true;
    return false;
}

// "value=..;type=..;pickup=..;phonebook=..": a later item overrides an
// earlier one; items without "=" and unknown keys are ignored.
void read_native_key(const shared_string& parameter, yealink_key& k)
{
    for (const shared_string& item : split(parameter, ';')) {
        const string_vector parts = split(item, '=');
        if (parts.size() < 2)
            continue;
        const shared_string& name = parts[0];
        if (name.equals("value"))
            k.value = parts[1];
        else if (name.equals("type"))
            k.code = parts[1].to_int();
        else if (name.equals("pickup"))
            k.pickup = parts[1];
        else if (name.equals("phonebook"))
            k.phonebook = parts[1];
    }
}

void classify(const button_frame& frame, const phone_button& key, yealink_key& k)
{
    const shared_string& type = key.type;
    k.value = key.parameter;
    if (type.equals("private")) {
        k.code = 15;
    } else if (type_is(type, {"attendant", "hunt", "queue", "extension", "conference", "flag"})) {
        k.code = 16;
    } else if (type.equals("park")) {
        k.code = 10;
    } else if (type_is(type, {"ivrnode", "coline"})) {
        k.code = 16;
    } else if (type.equals("prefix")) {
        k.code = 40;
    } else if (type.equals("url")) {
        k.code = 17;
    } else if (type.equals("page")) {
        k.code = 16;
        const int32_t group = paging_group_row(frame.domain, key.parameter);
        if (group > 0 && tables::hoots.get(group, "p2p").equals("true")) {
            k.code = 24;
            k.value = tables::hoots.get(group, "ip");
        }
    } else if (type.equals("speed")) {
        k.code = 13;
    } else if (type.equals("intercom")) {
        k.code = 16;
        k.value = shared_string::concat(domain_column(frame.domain, "code_intercom"), key.parameter);
    } else if (type.equals("vm")) {
        k.code = 16;
        k.value = shared_string::concat(domain_column(frame.domain, "code_govm"), key.parameter);
    } else if (type.equals("ldap")) {
        k.code = 38;
    } else if (type.equals("dnd")) {
        k.code = 5;
    } else if (type.equals("redirect")) {
        k.code = 2;
    } else if (type.equals("dtmf")) {
        k.code = 11;
    } else if (type.equals("login")) {
        k.code = 16;
        k.value = shared_string::concat(domain_column(frame.domain, "code_agent_toggle"), key.parameter);
    } else if (type.equals("record")) {
        k.code = 25;
    } else if (type.equals("group")) {
        k.code = 16;
        k.value = domain_column(frame.domain, "code_pickup");
    } else if (type.equals("cell")) {
        k.code = 16;
    } else if (type.equals("yealink")) {
        read_native_key(key.parameter, k);
    }
}

shared_string or_null(const shared_string& value) { return value.empty() ? shared_string("%NULL%") : value; }

bool yealink_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    if (key.type.equals("local"))
        return false;
    const shared_string& model = *static_cast<const shared_string*>(frame.context);
    yealink_key k;
    classify(frame, key, k);
    shared_string label;
    resolve_button(label, frame.account, frame.domain, key);
    int32_t line = key.identity.to_int();
    if (line < 1)
        line = 1;
    if (model.equals("T38G") || model.equals("T32G"))
        line -= 1;
    const shared_string line_text = k.code == 0 ? shared_string("null") : shared_string(line);
    const shared_string code_text = k.code == 0 ? shared_string("null") : shared_string(k.code);
    if (k.pickup.empty() && !key.pickup.empty())
        k.pickup = key.pickup;
    append_line(entry, "%s.line = %s\n", {key.number, line_text});
    append_line(entry, "%s.value = %s\n", {key.number, or_null(k.value)});
    append_line(entry, "%s.pickup_value = %s\n", {key.number, or_null(k.pickup)});
    append_line(entry, "%s.type = %s\n", {key.number, code_text});
    append_line(entry, "%s.xml_phonebook = %s\n", {key.number, or_null(k.phonebook)});
    append_line(entry, "%s.label = %s\n", {key.number, or_null(label)});
    return true;
}

} // namespace

shared_string yealink_buttons(int32_t account, const shared_string& mac, const shared_string& model)
{
    return write_button_entries(account, mac, yealink_entry, &model);
}

} // namespace pbx

#include "prov/buttons/vtech_buttons.h"

#include <map>

#include "accounts/account_accessors.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

// What a row does beyond its feature name.
enum class vtech_kind : uint8_t {
    plain,          // the feature alone
    blf,            // "blf": the value at the domain
    prefix,         // "prefix": the parameter and "%N"
    page,           // multicast zone, busy lamp or nothing, by the group
    quick_dial,     // "quick_dial": the parameter
    cell,           // "blf": "code_c3", the phone's own number, at the domain
    incall_dtmf,    // "incall_dtmf": the parameter
    native,         // feature and attributes from the parameter
};

struct vtech_row {
    const char* words;
    const char* feature;
    vtech_kind kind;
    key_value value;
    const char* code_column;
};

constexpr const char* vtech_lamp = "busy lamp field";

const vtech_row vtech_table[] = {
    {"private", "line", vtech_kind::plain, key_value::empty, nullptr},
    {"attendant hunt queue extension conference flag park ivrnode coline", vtech_lamp, vtech_kind::blf,
     key_value::parameter, nullptr},
    {"prefix", "prefix dial", vtech_kind::prefix, key_value::parameter, nullptr},
    {"page", "", vtech_kind::page, key_value::parameter, nullptr},
    {"speed", "quick dial", vtech_kind::quick_dial, key_value::parameter, nullptr},
    {"intercom", vtech_lamp, vtech_kind::blf, key_value::code_and_parameter, "code_intercom"},
    {"vm", vtech_lamp, vtech_kind::blf, key_value::code_and_parameter, "code_govm"},
    {"ldap", "dir", vtech_kind::plain, key_value::empty, nullptr},
    {"dnd", "dnd", vtech_kind::plain, key_value::empty, nullptr},
    {"login", vtech_lamp, vtech_kind::blf, key_value::code_and_parameter, "code_agent_toggle"},
    {"redirect", "cfwd all", vtech_kind::plain, key_value::empty, nullptr},
    {"group", vtech_lamp, vtech_kind::blf, key_value::code_alone, "code_pickup"},
    {"cell", vtech_lamp, vtech_kind::cell, key_value::code_alone, "code_c3"},
    {"redial", "redial", vtech_kind::plain, key_value::empty, nullptr},
    {"dtmf", "in call dtmf", vtech_kind::incall_dtmf, key_value::parameter, nullptr},
    {"vtech", "", vtech_kind::native, key_value::empty, nullptr},
    {nullptr, "unassigned", vtech_kind::plain, key_value::empty, nullptr},
};

shared_string vtech_at_domain(const button_frame& frame, const shared_string& user)
{
    shared_string out;
    append_format(out, "%s@%s", {user, domain_column(frame.domain, "name")});
    return out;
}

// The zone of a multicast paging group: one more than the number of
// multicast groups of the domain with a lower account id. A group in
// another mode counts every multicast group of the domain.
int32_t vtech_zone(int32_t domain, int32_t group)
{
    int32_t count = 0;
    for (const int32_t candidate : search_users("domain", shared_string(domain), "type", "hoots")) {
        const int32_t row = tables::users.get(candidate, "id").to_int();
        if (!tables::hoots.get(row, "mode").equals("multicast"))
            continue;
        if (candidate == group)
            break;
        ++count;
    }
    return count + 1;
}

void vtech_page(const button_frame& frame, const phone_button& key, shared_string& feature,
                std::map<shared_string, shared_string>& attributes)
{
    const int32_t group = find_account(frame.domain, key.parameter);
    if (group <= 0)
        return;
    const int32_t row = paging_group_row(frame.domain, key.parameter);
    if (row > 0 && tables::hoots.get(row, "p2p").equals("true")) {
        feature = "multicast page";
        attributes["multicast_zone"] = shared_string(vtech_zone(frame.domain, group));
        return;
    }
    feature = vtech_lamp;
    attributes["blf"] = vtech_at_domain(frame, key.parameter);
}

// "name=value;...": "feature" names the feature, every other name an
// attribute; items with fewer than two parts are ignored.
void vtech_native(const shared_string& parameter, shared_string& feature,
                  std::map<shared_string, shared_string>& attributes)
{
    for (const shared_string& item : split(parameter, ';')) {
        const string_vector parts = split(item, '=');
        if (parts.size() < 2)
            continue;
        if (parts[0].equals("feature"))
            feature = parts[1];
        else
            attributes[parts[0]] = parts[1];
    }
}

bool vtech_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    const vtech_row& row = button_row(vtech_table, key.type);
    shared_string feature(row.feature);
    std::map<shared_string, shared_string> attributes;
    const shared_string value = button_value(frame, key, row.value, row.code_column);
    switch (row.kind) {
    case vtech_kind::plain: break;
    case vtech_kind::blf: attributes["blf"] = vtech_at_domain(frame, value); break;
    case vtech_kind::prefix: attributes["prefix"] = shared_string::concat(value, "%N"); break;
    case vtech_kind::page: vtech_page(frame, key, feature, attributes); break;
    case vtech_kind::quick_dial: attributes["quick_dial"] = value; break;
    case vtech_kind::cell:
        attributes["blf"] = vtech_at_domain(frame, shared_string::concat(value, account_name(frame.account)));
        break;
    case vtech_kind::incall_dtmf: attributes["incall_dtmf"] = value; break;
    case vtech_kind::native: vtech_native(key.parameter, feature, attributes); break;
    }
    append_line(entry, "pfk.%s.account = %s\n", {key.number, shared_string(int64_t(key.identity.to_int()) + 1)});
    append_line(entry, "pfk.%s.feature = %s\n", {key.number, feature});
    for (const auto& [name, text] : attributes)
        append_line(entry, "pfk.%s.%s = %s\n", {key.number, name, text});
    return true;
}

} // namespace

shared_string vtech_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, vtech_entry, nullptr);
}

} // namespace pbx

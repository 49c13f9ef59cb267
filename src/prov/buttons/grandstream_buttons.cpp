/*
 * Turns the keys of a phone into configuration text, either as four numbered P elements per key or
 * as one named item. Each of the two functions at the end hands its own callback to
 * write_button_entries, without a context. Both callbacks take the label from resolve_button and
 * the account from grandstream_slot, and both return true for every key, so a type without a rule
 * still produces output. The P form picks a numeric mode by type and key family, the item form a
 * mode word by type alone; grandstream_value supplies values to both.
 */
#include "prov/buttons/grandstream_buttons.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

// One list shared by a whole row of the mode table: a type added here gets the same five modes as
// the others.
constexpr const char* grandstream_account_keys =
    "attendant hunt queue extension conference flag park ivrnode coline page intercom vm dnd login cell";

// The account slot: line 1 is account 0; 0, negative and unreadable lines
// stand for themselves.
int64_t grandstream_slot(const shared_string& identity)
{
    const int64_t line = identity.to_int();
    return line >= 1 ? line - 1 : line;
}

// The target when it is a paging group that pages peer to peer.
int32_t grandstream_multicast(const button_frame& frame, const shared_string& parameter)
{
    // A result of 0 means an ordinary page: no account was found, it is no paging group, or its
    // "p2p" setting is not exactly "true".
    const int32_t target = find_account(frame.domain, parameter);
    return target > 0 && is_hoot(target) && get_account_setting(target, shared_string("p2p")).equals("true")
               ? target
               : 0;
}

// The items "name=value" of a native key; a value ends at a further '='.
void grandstream_native(const shared_string& parameter, shared_string* type, shared_string* account,
                        shared_string* label)
{
    for (const shared_string& item : split(parameter, ';')) {
        const string_vector parts = split(item, '=');
        // An item without '=' is passed over. When a name occurs twice, the later item wins.
        if (parts.size() < 2)
            continue;
        // A null pointer drops that item. An output whose name does not occur keeps what the
        // caller put there, which is how a resolved label survives a parameter without "label".
        if (parts[0].equals("type") && type)
            *type = parts[1];
        else if (parts[0].equals("account") && account)
            *account = parts[1];
        else if (parts[0].equals("label") && label)
            *label = parts[1];
    }
}

// Key modes by family: mode 1, 2, 3 or 6, 4/7/8, 5.
struct grandstream_modes {
    // Null in the closing row, which holds the modes for types that no other row lists.
    const char* words;
    // Indexed by column, not by mode: grandstream_mode folds the eight modes into these five
    // columns.
    int32_t by_family[5];
};

// A page to a peer-to-peer paging group.
constexpr grandstream_modes grandstream_multicast_modes = {nullptr, {23, 13, 23, 13, 1}};

const grandstream_modes grandstream_mode_table[] = {
    {grandstream_account_keys, {11, 1, 11, 1, 1}},
    {"speed", {10, 0, 10, 0, 0}},
    {"dtmf", {15, 5, 15, 5, 5}},
    {"ldap", {21, 11, 21, 11, 21}},
    {"transfer", {18, 8, 18, 8, 8}},
    {"record", {0, 0, 24, 14, 0}},
    {"private", {0, 0, 0, -1, 0}},
    {nullptr, {0, 0, -1, -1, 0}},
};

int32_t grandstream_mode(const grandstream_modes& row, const shared_string& family)
{
    // Modes 3 and 6 share a column, as do 4, 7 and 8. Entry 0 is a filler that the range check
    // below keeps from being used as an index. An "ldap" key with mode "7" goes to column 3 and
    // gets 11; with mode "9" it gets 0.
    static constexpr int column_of_mode[9] = {-1, 0, 1, 2, 3, 4, 2, 3, 3};
    const int32_t mode = family.to_int();
    return mode < 1 || mode > 8 ? 0 : row.by_family[column_of_mode[mode]];
}

shared_string grandstream_value(const button_frame& frame, const phone_button& key, int32_t multicast)
{
    const shared_string& type = key.type;
    // The multicast address of the paging group replaces the number. With multicast 0 a page falls
    // through to the table and gives its parameter.
    if (type.equals("page") && multicast > 0)
        return get_account_setting(multicast, shared_string("ip"));
    struct row {
        const char* words;
        key_value kind;
        const char* code;
    };
    // Types without a row, such as "ldap", "transfer" and "record", get an empty value, while the
    // mode is still chosen from the other table.
    static const row rows[] = {
        {"attendant hunt queue extension conference flag park ivrnode coline page speed dtmf", key_value::parameter,
         nullptr},
        {"intercom", key_value::code_and_parameter, "code_intercom"},
        {"vm", key_value::code_and_parameter, "code_govm"},
        {"login", key_value::code_and_parameter, "code_agent_toggle"},
        {"redirect", key_value::code_and_parameter, "code_cfat"},
        {"dnd", key_value::code_alone, "code_dndt"},
        {"cell", key_value::code_alone, "code_c3"},
        {nullptr, key_value::empty, nullptr},
    };
    const row& r = button_row(rows, type);
    return button_value(frame, key, r.kind, r.code);
}

bool grandstream_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    int64_t p[4] = {};
    const string_vector numbers = split(key.number, ' ');
    // The number "270 301" gives 270, 301, 302 and 303. The loop must run upwards, because a
    // missing id is built from the one before it.
    for (size_t i = 0; i < 4; ++i)
        p[i] = i < numbers.size() ? numbers[i].to_int() : (i == 0 ? 0 : p[i - 1] + 1);
    int64_t mode = 0;
    shared_string value;
    if (key.type.equals("grandstream")) {
        shared_string type;
        // The "account" item of a native key ends up in the value element. The account element is
        // still filled from the key's identity, and a "label" item is ignored in this syntax.
        grandstream_native(key.parameter, &type, &value, nullptr);
        mode = type.to_int();
    } else if (key.type.equals("group")) {
        // Pickup keys bypass the mode table: families 1 and 3 give 11, any other gives 1. The
        // value is the domain's pickup code, whatever the parameter says.
        const int64_t family = key.mode.to_int();
        mode = family == 1 || family == 3 ? 11 : 1;
        value = domain_column(frame.domain, "code_pickup");
    } else {
        const int32_t multicast = key.type.equals("page") ? grandstream_multicast(frame, key.parameter) : 0;
        // A peer-to-peer page replaces the whole row, so with family 1 the mode is 23 where an
        // ordinary page has 11.
        mode = grandstream_mode(multicast > 0 ? grandstream_multicast_modes
                                              : button_row(grandstream_mode_table, key.type),
                                key.mode);
        value = grandstream_value(frame, key, multicast);
    }
    shared_string name;
    resolve_button(name, frame.account, frame.domain, key);
    const shared_string n[4] = {shared_string(p[0]), shared_string(p[1]), shared_string(p[2]), shared_string(p[3])};
    // The elements stand in the order mode, account slot, name, value. Each id is passed twice,
    // for the opening and the closing tag. Name and value are free text and go through %m, which
    // escapes them.
    append_format(entry, "<P%s>%s</P%s>\n<P%s>%s</P%s>\n<P%s>%m</P%s>\n<P%s>%m</P%s>",
                  {n[0], shared_string(mode), n[0], n[1], shared_string(grandstream_slot(key.identity)), n[1], n[2],
                   name, n[2], n[3], value, n[3]});
    return true;
}

// The item of a key, by the table of types.
bool grandstream2_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    const shared_string& type = key.type;
    shared_string description;
    resolve_button(description, frame.account, frame.domain, key);
    const shared_string slot(grandstream_slot(key.identity));
    // The lambda captures by reference, so a description that the native branch changes later is
    // the one written.
    auto item = [&](const shared_string& mode, const shared_string& value) {
        append_format(entry,
                      "<item name=\"pks.%m\">\n  <part name=\"keyMode\">%m</part>\n  <part name=\"account\">"
                      "Account%s</part>\n  <part name=\"description\">%m</part>\n  <part name=\"value\">%m</part>\n"
                      "</item>\n",
                      {key.number, mode, slot, description, value});
    };
    auto bare = [&](const char* mode) {
        append_format(entry, "<item name=\"pks.%m\">\n  <part name=\"keyMode\">%s</part>\n</item>\n",
                      {key.number, shared_string(mode)});
    };
    if (type.equals("grandstream")) {
        shared_string mode, value;
        // Unlike the P form, this one takes the "label" item too; it overrides the resolved
        // description.
        grandstream_native(key.parameter, &mode, &value, &description);
        item(mode, value);
    } else if (type.equals("private")) {
        bare("Line");
    } else if (type.equals("record")) {
        // A record item has an account and a description but no value part, so neither lambda
        // fits.
        append_format(entry,
                      "<item name=\"pks.%m\">\n  <part name=\"keyMode\">Record</part>\n  <part name=\"account\">"
                      "Account%s</part>\n  <part name=\"description\">%m</part>\n</item>\n",
                      {key.number, slot, description});
    } else if (type.equals("group")) {
        item(shared_string("BLF"), domain_column(frame.domain, "code_pickup"));
    } else if (const int32_t multicast = type.equals("page") ? grandstream_multicast(frame, key.parameter) : 0) {
        // Only a page to a peer-to-peer group gets here. Any other page makes the condition 0 and
        // goes on to the BLF branch.
        item(shared_string("MulticastPaging"), get_account_setting(multicast, shared_string("ip")));
    } else if (button_type_in(type, "attendant hunt queue extension conference flag park ivrnode coline page "
                                    "intercom login redirect dnd cell")) {
        item(shared_string("BLF"), grandstream_value(frame, key, 0));
    } else if (type.equals("vm")) {
        item(shared_string("VoiceMail"), grandstream_value(frame, key, 0));
    } else if (type.equals("speed")) {
        item(shared_string("SpeedDial"), key.parameter);
    } else if (type.equals("dtmf")) {
        item(shared_string("DialDTMF"), key.parameter);
    } else {
        // Types with no branch of their own, such as "ldap" and "transfer", still occupy their
        // position, with neither account nor value.
        bare("None");
    }
    return true;
}

} // namespace

shared_string grandstream_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, grandstream_entry, nullptr);
}

shared_string grandstream2_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, grandstream2_entry, nullptr);
}

} // namespace pbx

/*
 * Writes the keys whose number starts with the selector, as quoted text lines or as XML button
 * elements. The selector reaches panasonic_entry as the context pointer and serves twice, as
 * filter and as choice of syntax. Each key is reduced to a facility number, an argument, a label
 * and a line, which both syntaxes share.
 */
#include "prov/buttons/panasonic_buttons.h"

#include <string_view>

#include "core/text_utils.h"
#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

// The target of a contact key: the monitored account, with its star code
// where the type has one.
shared_string panasonic_contact(const button_frame& frame, const phone_button& key)
{
    const shared_string name = button_account_number(frame.domain, key.parameter);
    // An empty name gets no star code and is returned empty at the end, so the key never holds a
    // bare code that would dial without a target.
    if (key.type.equals("intercom") && !name.empty())
        return shared_string::concat(domain_column(frame.domain, "code_intercom"), name);
    if (key.type.equals("vm") && !name.empty())
        return shared_string::concat(domain_column(frame.domain, "code_govm"), name);
    if (key.type.equals("group"))
        return domain_column(frame.domain, "code_pickup");
    // A login key joins the code to the parameter as entered, not to the account number looked up
    // above.
    if (key.type.equals("login"))
        return shared_string::concat(domain_column(frame.domain, "code_agent_toggle"), key.parameter);
    return name;
}

// A value inside the quotes of a UT1X line: a line break or a '"' would
// end it and start settings of its own.
shared_string panasonic_quoted(const shared_string& value)
{
    // Quotes are removed, not escaped: Desk "A" becomes Desk A.
    return line_value(value).replace_all("\"", "");
}

bool panasonic_entry(const button_frame& frame, const phone_button& key, shared_string& entry)
{
    // The cast relies on panasonic_buttons passing the address of a shared_string; a context of
    // another type must be changed in both places.
    const shared_string& selector = *static_cast<const shared_string*>(frame.context);
    if (!view_of(key.number).starts_with(view_of(selector)))
        return false;
    // With the selector "Flex", the number "Flex12" gives the index "12".
    const shared_string index = key.number.substr_from(selector.length());
    const int32_t line_number = key.identity.to_int();
    const shared_string line(line_number < 1 ? 1 : line_number);
    // 0 is an unused key, 1 a speed dial, 2 a contact. Any type other than "none" and "speed"
    // counts as a contact.
    const int facility = key.type.equals("none") ? 0 : key.type.equals("speed") ? 1 : 2;
    const shared_string argument =
        facility == 0 ? shared_string() : facility == 1 ? key.parameter : panasonic_contact(frame, key);
    shared_string label;
    resolve_button(label, frame.account, frame.domain, key);
    if (selector.equals("UT1X")) {
        // The text syntax leaves unused keys out, whereas the XML syntaxes write them with
        // facility 0 and an empty argument.
        if (facility == 0)
            return false;
        // The index becomes part of the setting names, outside any quotes, so it only needs to be
        // kept to one line.
        const shared_string i = line_value(index);
        append_format(entry,
                      "FLEX_BUTTON_FACILITY_ACT%s=\"%s\"\r\nFLEX_BUTTON_FACILITY_ARG%s=\"%s\"\r\n"
                      "FLEX_BUTTON_LABEL%s=\"%s\"\r\nFLEX_BUTTON_LINE%s=\"%s\"\r\n",
                      {i, shared_string(facility == 1 ? "X_PANASONIC_IPTEL_ONETOUCH" : "X_PANASONIC_IPTEL_CONTACT"), i,
                       panasonic_quoted(argument), i, panasonic_quoted(label), i, line});
        return true;
    }
    // Both formats take the same five arguments in the same order; a placeholder added to one must
    // be added to the other and to the call below.
    const char* format =
        selector.equals("Flex")
            ? "<Button idx=\"%m\">\n"
              "  <FLEX_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">%s</FLEX_BUTTON_FACILITY_ACT>\n"
              "  <FLEX_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">%m</FLEX_BUTTON_FACILITY_ARG>\n"
              "  <FLEX_BUTTON_LABEL perm=\"RW\" access=\"AU\">%m</FLEX_BUTTON_LABEL>\n"
              "  <FLEX_BUTTON_LINE perm=\"RW\" access=\"AU\">%s</FLEX_BUTTON_LINE>\n</Button>\n"
            : "<Button idx=\"%m\">\n"
              "  <KEM1_BUTTON_FACILITY_ACT perm=\"RW\" access=\"AU\">%s</KEM1_BUTTON_FACILITY_ACT>\n"
              "  <KEM1_BUTTON_FACILITY_ARG perm=\"RW\" access=\"AU\">%m</KEM1_BUTTON_FACILITY_ARG>\n"
              "  <KEM1_BUTTON_FACILITY_LABEL perm=\"RW\" access=\"AU\">%m</KEM1_BUTTON_FACILITY_LABEL>\n"
              "  <KEM1_BUTTON_FACILITY_LINE perm=\"RW\" access=\"AU\">%s</KEM1_BUTTON_FACILITY_LINE>\n</Button>\n";
    append_format(entry, format, {index, shared_string(facility), argument, label, line});
    return true;
}

} // namespace

shared_string panasonic_buttons(int32_t account, const shared_string& mac, const shared_string& selector)
{
    return write_button_entries(account, mac, panasonic_entry, &selector);
}

} // namespace pbx

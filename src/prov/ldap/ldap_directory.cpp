/*
 * Decides whether a directory row matches a search filter, and which value the row has for an
 * attribute. A filter is walked recursively over its BER elements; its comparisons go through
 * ldap_match_attribute, which fetches the row's value and compares it in lower case. Filters and
 * entries share one lookup, ldap_attribute_value, whose for_filter flag marks where the two
 * differ. The view from make_ldap_view is handed through all of this, so the domain's settings are
 * not read again for each row. Nothing is kept here between calls.
 */
#include "prov/ldap/ldap_directory.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/smtp/email_message.h"
#include "prov/ldap/ldap_ber.h"
#include "web/server_log.h"

namespace pbx {

namespace {

constexpr int ldap_setting_nameformat = 245;
// Nesting of and, or and not that a filter may have: more than a search's
// filter of at most 1023 bytes can hold (two bytes a level), so that only
// longer filters handed in directly are cut.
constexpr int ldap_filter_depth_limit = 512;

// Attributes by their lower-case names.
enum ldap_attribute_id {
    ldap_attr_unknown,
    ldap_attr_cn,
    ldap_attr_sn,
    ldap_attr_gn,
    ldap_attr_telephone,
    ldap_attr_mobile,
    ldap_attr_fax,
    ldap_attr_photo,
    ldap_attr_title,
    ldap_attr_mail,
    ldap_attr_xmpp,
    ldap_attr_company,
    ldap_attr_category,
    ldap_attr_department,
    ldap_attr_building,
    ldap_attr_object_category,
    ldap_attr_object_class,
};

// Several names can lead to one id, as "sn" and "surname" do. The table holds lower-case names and
// is compared as it stands, so callers convert the name first. A name that is not listed gives
// ldap_attr_unknown, which both filters and entries treat as having no value.
ldap_attribute_id ldap_attribute_of(const shared_string& lower)
{
    struct name_id {
        const char* name;
        ldap_attribute_id id;
    };
    static const name_id names[] = {
        {"cn", ldap_attr_cn},
        {"commonname", ldap_attr_cn},
        {"sn", ldap_attr_sn},
        {"surname", ldap_attr_sn},
        {"gn", ldap_attr_gn},
        {"givenname", ldap_attr_gn},
        {"telephonenumber", ldap_attr_telephone},
        {"mobile", ldap_attr_mobile},
        {"mobiletelephonenumber", ldap_attr_mobile},
        {"fax", ldap_attr_fax},
        {"jpegphoto", ldap_attr_photo},
        {"title", ldap_attr_title},
        {"mail", ldap_attr_mail},
        {"xmpp", ldap_attr_xmpp},
        {"company", ldap_attr_company},
        {"category", ldap_attr_category},
        {"department", ldap_attr_department},
        {"building", ldap_attr_building},
        {"objectcategory", ldap_attr_object_category},
        {"objectclass", ldap_attr_object_class},
    };
    for (const name_id& n : names)
        if (lower.equals(n.name))
            return n.id;
    return ldap_attr_unknown;
}

// With one part missing the other stands alone, without a separator. For given "Ann" and family
// "Lee", l_space_f gives "Lee Ann", f_comma_l "Ann, Lee" and l_comma_f "Lee, Ann"; every other
// format, the empty one included, gives "Ann Lee".
shared_string ldap_display_of(const ldap_view& view, const shared_string& given, const shared_string& family)
{
    if (given.empty())
        return family;
    if (family.empty())
        return given;
    shared_string out;
    const shared_string& f = view.name_format;
    if (f.equals("l_space_f"))
        format_text(out, "%s %s", 2, format_arg_string(family), format_arg_string(given));
    else if (f.equals("f_comma_l"))
        format_text(out, "%s, %s", 2, format_arg_string(given), format_arg_string(family));
    else if (f.equals("l_comma_f"))
        format_text(out, "%s, %s", 2, format_arg_string(family), format_arg_string(given));
    else
        format_text(out, "%s %s", 2, format_arg_string(given), format_arg_string(family));
    return out;
}

// A row with only the given column filled counts as having just a family name: "Ann" with an empty
// family column gives family "Ann" and an empty given part. For extensions and address-book rows a
// filter on sn therefore finds such a row, while one on gn is compared with the empty text.
void ldap_name_parts(const shared_string& given_column, const shared_string& family_column, shared_string& given,
                     shared_string& family)
{
    if (!family_column.empty()) {
        family = family_column;
        given = given_column;
    } else {
        family = given_column;
        given = shared_string();
    }
}

shared_string ldap_extension_mobile(const ldap_view& view, int32_t account)
{
    // Filters and entries both get the number from here, so with show_cell off it can neither be
    // read nor searched for.
    if (!view.show_cell)
        return shared_string();
    const int32_t row = tables::cells.find(shared_string("user"), shared_string(account));
    if (row <= 0)
        return shared_string();
    return global_to_local_number(view.domain, tables::cells.get(row, shared_string("number")));
}

shared_string ldap_extension_photo(int32_t account)
{
    table& images = tables::images;
    const shared_string user_column("user");
    // A user can have several rows in images. They are walked until one is a picture of exactly
    // this resolution; other sizes are passed over, and without a match the result is empty.
    for (int32_t row = images.find(user_column, shared_string(account)); row > 0;
         row = images.next_same(row, user_column)) {
        if (images.get(row, shared_string("category")).equals("picture") &&
            images.get(row, shared_string("resolution")).equals("150x150"))
            return images.get(row, shared_string("content"));
    }
    return shared_string();
}

// The value of the attribute for the row: for a filter (for_filter) or for
// an entry. False when the kind has no such value at all.
bool ldap_attribute_value(const ldap_view& view, ldap_attribute_id attribute, bool for_filter,
                          const ldap_search_candidate& c, shared_string& out)
{
    // Cleared first, so that a false return does not leave an earlier row's value in out.
    out = shared_string();
    // An account that is not an extension has no attributes at all, not even the fixed ones below.
    if (c.kind == ldap_kind_extension && !is_extension(c.id))
        return false;
    if (attribute == ldap_attr_object_category) {
        out = "person";
        return true;
    }
    if (attribute == ldap_attr_object_class) {
        out = c.kind == ldap_kind_extension ? "user" : "contact";
        return true;
    }
    // The name is formed by the same function for the three kinds, so it is settled before the
    // code splits by kind.
    if (attribute == ldap_attr_cn) {
        out = format_display_name(view, c);
        return true;
    }
    if (c.kind == ldap_kind_extension) {
        shared_string given, family;
        switch (attribute) {
        case ldap_attr_sn:
        case ldap_attr_gn:
            extension_name_parts(c.id, given, family);
            out = attribute == ldap_attr_sn ? family : given;
            return true;
        case ldap_attr_telephone:
            out = account_name(c.id);
            return true;
        case ldap_attr_mobile:
            out = ldap_extension_mobile(view, c.id);
            return true;
        case ldap_attr_photo:
            // Image bytes cannot be filtered on. Refusing here also spares the walk through the
            // images for each row a filter tests.
            if (for_filter)
                return false;
            out = ldap_extension_photo(c.id);
            return true;
        case ldap_attr_title:
            out = get_account_setting(c.id, shared_string("position"));
            return true;
        case ldap_attr_mail:
            out = first_email_address(get_account_setting(c.id, shared_string("email_address")));
            return true;
        case ldap_attr_xmpp:
            out = get_account_setting(c.id, shared_string("xmpp_adr"));
            return true;
        case ldap_attr_company:
            out = view.display;
            return true;
        case ldap_attr_department:
        case ldap_attr_building:
            // These two can be searched for but are not given out in an entry.
            if (!for_filter)
                return false;
            out = tables::users.get(c.id, shared_string(attribute == ldap_attr_department ? "department" : "building"));
            return true;
        // False is not the same as true with an empty value. After false a filter item fails
        // whatever its operator, while an empty value is still compared: (mobile<=5) matches an
        // extension without a cell number, because the empty text sorts before "5", but (fax<=5)
        // matches no extension.
        default:
            return false;
        }
    }
    if (c.kind == ldap_kind_adrbook) {
        table& rows = tables::adrbook;
        shared_string given, family;
        switch (attribute) {
        case ldap_attr_sn:
        case ldap_attr_gn:
            adrbook_name_parts(c.id, given, family);
            out = attribute == ldap_attr_sn ? family : given;
            return true;
        case ldap_attr_telephone:
            out = global_to_local_number(view.domain, rows.get(c.id, shared_string("number")));
            return true;
        case ldap_attr_mobile:
            out = global_to_local_number(view.domain, rows.get(c.id, shared_string("mobile")));
            return true;
        case ldap_attr_fax:
            out = global_to_local_number(view.domain, rows.get(c.id, shared_string("fax")));
            return true;
        case ldap_attr_title:
            // Unlike an extension's position, that of an address-book row serves filters only and
            // is left out of its entry.
            if (!for_filter)
                return false;
            out = rows.get(c.id, shared_string("position"));
            return true;
        case ldap_attr_mail:
            out = rows.get(c.id, shared_string("email"));
            return true;
        case ldap_attr_company:
            out = rows.get(c.id, shared_string("company"));
            return true;
        case ldap_attr_category:
            out = rows.get(c.id, shared_string("category"));
            return true;
        default:
            return false;
        }
    }
    if (c.kind == ldap_kind_synced) {
        table& rows = tables::syncedcontacts;
        switch (attribute) {
        case ldap_attr_sn:
            out = rows.get(c.id, shared_string("name"));
            // A filter on sn also finds a contact that has only a first name. The entry does not
            // take this substitute: its sn stays empty and is left out.
            if (for_filter && out.empty())
                out = rows.get(c.id, shared_string("first"));
            return true;
        case ldap_attr_gn:
            out = rows.get(c.id, shared_string("first"));
            return true;
        case ldap_attr_telephone:
            out = rows.get(c.id, shared_string("number"));
            // Filters compare with the local form of the number, while the entry carries it as
            // stored.
            if (for_filter)
                out = global_to_local_number(view.domain, out);
            return true;
        case ldap_attr_mobile:
            out = global_to_local_number(view.domain, rows.get(c.id, shared_string("mobile")));
            return true;
        default:
            return false;
        }
    }
    return false;
}

void ldap_directory_log(const ldap_view& view, int level, const char* format, int number)
{
    // Tested before formatting, so that a level that is off costs no text. format must hold a
    // single integer placeholder, as one argument is passed.
    if (!server_log_on(log_category_ldap, view.domain, level))
        return;
    shared_string text;
    format_text(text, format, 1, format_arg_int(number));
    server_log(log_category_ldap, view.domain, level, text);
}

// Attribute name and assertion value of an item; a missing element leaves
// the empty text.
void ldap_read_pair(const shared_string& content, shared_string& name, shared_string& value)
{
    // Reading shortens the buffer, so it works on a copy and content stays whole. The value is
    // tried only after the name was read; the callers pass both in empty, which is what a missing
    // element then leaves.
    shared_string rest = content;
    int tag = 0;
    if (ber_read_tlv(rest, tag, name))
        ber_read_tlv(rest, tag, value);
}

// Declared ahead because the public functions that start the recursion at depth 0 come before the
// definitions, which follow in the reopened namespace.
bool ldap_match_nested(const ldap_view& view, int tag, const shared_string& content,
                       const ldap_search_candidate& candidate, int depth);
shared_string ldap_filter_text_nested(int tag, const shared_string& content, int depth);

} // namespace

ldap_view make_ldap_view(int32_t domain)
{
    ldap_view view;
    view.domain = domain;
    view.name_format = tables::domains.get(domain, shared_string("display_format"));
    if (view.name_format.empty())
        view.name_format = ctrl_read_registry(ldap_setting_nameformat);
    // Only the exact text "true" shows cell numbers; an empty column hides them.
    view.show_cell = tables::domains.get(domain, shared_string("show_cell")).equals("true");
    view.display = tables::domains.get(domain, shared_string("display"));
    return view;
}

bool ldap_compare_value(int op, const shared_string& field, const shared_string& assertion)
{
    switch (op) {
    case ldap_op_initial:
        // The length test comes first, so a field shorter than the assertion fails without
        // depending on what left gives for it. An empty assertion would match every field here,
        // which is why ldap_substring turns empty ones away beforehand.
        return field.length() >= assertion.length() && field.left(assertion.length()).equals(assertion);
    case ldap_op_any:
        return field.find(assertion) >= 0;
    case ldap_op_final:
        return field.right(assertion.length()).equals(assertion);
    case ldap_op_equal:
        return field.equals(assertion);
    case ldap_op_greater_or_equal:
        // Both orders are built from less alone: a >= b is "not a < b", and a <= b is "not b < a",
        // so equal texts satisfy both. As text, "100" >= "20" is false because '1' sorts before
        // '2'.
        return !field.less(assertion);
    case ldap_op_less_or_equal:
        return !assertion.less(field);
    case ldap_op_present:
        // The assertion plays no part; a value that exists but is empty counts as absent.
        return !field.empty();
    default:
        return false;
    }
}

bool ldap_match_filter(const ldap_view& view, int tag, const shared_string& content,
                       const ldap_search_candidate& candidate)
{
    return ldap_match_nested(view, tag, content, candidate, 0);
}

namespace {

bool ldap_match_nested(const ldap_view& view, int tag, const shared_string& content,
                       const ldap_search_candidate& candidate, int depth)
{
    // The evaluation recurses: a filter nested deeper than a search's can
    // be is false rather than a risk to the stack.
    if (depth > ldap_filter_depth_limit)
        return false;
    shared_string rest = content;
    int inner_tag = 0;
    shared_string inner;
    // The low five bits choose the filter type. The upper three, the class and the constructed
    // flag, are not looked at: 0xA0 is an and, 0xA3 an equality item and 0x87 a presence item.
    switch (tag & 31) {
    case 0:
        // A remainder that forms no element is ignored.
        while (ber_read_tlv(rest, inner_tag, inner))
            if (!ldap_match_nested(view, inner_tag, inner, candidate, depth + 1))
                return false;
        // Reached when no element failed, so an and without elements is true; the or below is
        // false when it has none.
        return true;
    case 1:
        while (ber_read_tlv(rest, inner_tag, inner))
            if (ldap_match_nested(view, inner_tag, inner, candidate, depth + 1))
                return true;
        return false;
    // Only the first element is negated; whatever follows it is not read.
    case 2:
        // A not without a complete element matches nothing.
        return ber_read_tlv(rest, inner_tag, inner) && !ldap_match_nested(view, inner_tag, inner, candidate, depth + 1);
    case 3:
    case 5:
    case 6: {
        shared_string name, value;
        ldap_read_pair(content, name, value);
        const int op = (tag & 31) == 3 ? ldap_op_equal : (tag & 31) == 5 ? ldap_op_greater_or_equal
                                                                          : ldap_op_less_or_equal;
        return ldap_match_attribute(view, op, name, value, candidate);
    }
    case 4:
        return ldap_substring(view, content, candidate);
    case 7:
        // A presence item has no inner elements: its content is the attribute name itself and is
        // passed on as it is.
        return ldap_match_attribute(view, ldap_op_present, content, shared_string(), candidate);
    // The approximate (8) and extensible (9) matches of LDAP end here too. The false is an
    // ordinary result, so a not around such an item turns it into true.
    default:
        ldap_directory_log(view, 3, "Received LDAP request type %d", tag & 31);
        return false;
    }
}

} // namespace

// An item holds the name and then a list of substrings, each tagged with its position. For
// (cn=an*) the list starts with tag 0x80 and the text "an", which gives op 0, ldap_op_initial, and
// a comparison with the start of the name.
bool ldap_substring(const ldap_view& view, const shared_string& content, const ldap_search_candidate& candidate)
{
    shared_string rest = content;
    int tag = 0;
    shared_string name, substrings, first;
    ber_read_tlv(rest, tag, name);
    // The order matters: the last read leaves the substring's own tag in tag, and op is taken from
    // that. If the name could not be read, rest is unchanged and the second read fails as well.
    if (!ber_read_tlv(rest, tag, substrings) || !ber_read_tlv(substrings, tag, first))
        return false;
    // The tag numbers 0, 1 and 2 are used directly as operators, so ldap_op_initial, ldap_op_any
    // and ldap_op_final must keep these values.
    const int op = tag & 31;
    if (op > ldap_op_final) {
        ldap_directory_log(view, 3, "LDAP substring request %d", op);
        return false;
    }
    if (first.empty())
        return false;
    return ldap_match_attribute(view, op, name, first, candidate);
}

bool ldap_match_attribute(const ldap_view& view, int op, const shared_string& name, const shared_string& assertion,
                          const ldap_search_candidate& candidate)
{
    const ldap_attribute_id attribute = ldap_attribute_of(name.to_lower());
    shared_string field;
    // The lookup runs with for_filter set, so the value compared here can differ from the one
    // ldap_entry_value returns for the same row.
    if (attribute == ldap_attr_unknown || !ldap_attribute_value(view, attribute, true, candidate, field))
        return false;
    // Both sides are lowered here, since ldap_compare_value itself compares bytes as they are.
    return ldap_compare_value(op, field.to_lower(), assertion.to_lower());
}

// An account is a row of users, not of extensions: its "id" column holds the number of the
// extensions row that has the name columns.
void extension_name_parts(int32_t account, shared_string& given, shared_string& family)
{
    const int32_t row = tables::users.get(account, shared_string("id")).to_int();
    ldap_name_parts(tables::extensions.get(row, shared_string("first_name")),
                    tables::extensions.get(row, shared_string("display_name")), given, family);
}

void adrbook_name_parts(int32_t row, shared_string& given, shared_string& family)
{
    ldap_name_parts(tables::adrbook.get(row, shared_string("first")), tables::adrbook.get(row, shared_string("name")),
                    given, family);
}

// Passes the raw columns instead of the parts from extension_name_parts or adrbook_name_parts. The
// text is the same: when only the given column is filled, ldap_display_of returns it alone, just
// as it would if it had been moved to the family part.
shared_string format_display_name(const ldap_view& view, const ldap_search_candidate& candidate)
{
    if (candidate.kind == ldap_kind_extension) {
        const int32_t row = tables::users.get(candidate.id, shared_string("id")).to_int();
        return ldap_display_of(view, tables::extensions.get(row, shared_string("first_name")),
                               tables::extensions.get(row, shared_string("display_name")));
    }
    // Every kind other than extension and address book reads syncedcontacts.
    table& rows = candidate.kind == ldap_kind_adrbook ? tables::adrbook : tables::syncedcontacts;
    return ldap_display_of(view, rows.get(candidate.id, shared_string("first")),
                           rows.get(candidate.id, shared_string("name")));
}

// Three cases fall together in the empty result: an unknown name, a kind of row without this
// attribute, and a value that is empty. The search leaves the attribute out in each of them.
shared_string ldap_entry_value(const ldap_view& view, const shared_string& lower_name,
                               const ldap_search_candidate& candidate)
{
    const ldap_attribute_id attribute = ldap_attribute_of(lower_name);
    shared_string value;
    if (attribute == ldap_attr_unknown || !ldap_attribute_value(view, attribute, false, candidate, value))
        return shared_string();
    return value;
}

shared_string first_email_address(const shared_string& text)
{
    for (const shared_string& part : split(text, ';')) {
        // Doubled or trailing semicolons give empty parts, which are skipped. A part that does not
        // parse is passed over too, so a later one can still supply the address.
        if (part.empty())
            continue;
        shared_string name, address;
        if (parse_email_address(format_email_address(part), name, address))
            return address;
    }
    return shared_string();
}

shared_string ldap_filter_text(int tag, const shared_string& content)
{
    return ldap_filter_text_nested(tag, content, 0);
}

namespace {

shared_string ldap_filter_text_nested(int tag, const shared_string& content, int depth)
{
    shared_string out;
    const int type = tag & 31;
    // Only groups recurse, so only they are cut at the limit; a single item is still written at
    // any depth reached.
    if (type <= 2 && depth > ldap_filter_depth_limit)
        return shared_string("???");
    if (type <= 2) {
        out = type == 0 ? "(&" : type == 1 ? "(|" : "(!";
        shared_string rest = content;
        int inner_tag = 0;
        shared_string inner;
        while (ber_read_tlv(rest, inner_tag, inner)) {
            // Each element gets parentheses from its parent, and a group also brings its own: an
            // or with cn=a inside an and becomes "(&((|(cn=a))))".
            out.append('(');
            out.append(ldap_filter_text_nested(inner_tag, inner, depth + 1));
            out.append(')');
        }
        out.append(')');
        return out;
    }
    shared_string name, value;
    switch (type) {
    case 3:
    case 5:
    case 6:
        ldap_read_pair(content, name, value);
        format_text(out, type == 3 ? "%s=%s" : type == 5 ? "%s>=%s" : "%s<=%s", 2, format_arg_string(name),
                    format_arg_string(value));
        return out;
    case 4: {
        shared_string rest = content;
        int inner_tag = 0;
        shared_string substrings, first;
        ber_read_tlv(rest, inner_tag, name);
        // inner_tag belongs to the first substring only if have is true; op is therefore used only
        // behind the test of have.
        const bool have = ber_read_tlv(rest, inner_tag, substrings) && ber_read_tlv(substrings, inner_tag, first);
        const int op = inner_tag & 31;
        // Stays in place for lists that cannot be read, an empty first substring and unknown
        // positions, the same cases that ldap_substring rejects. Like there, only the first
        // substring counts, so (cn=a*b) is written as "cn=a*".
        const char* format = "%s=???";
        if (have && !first.empty())
            format = op == ldap_op_initial ? "%s=%s*" : op == ldap_op_any ? "%s=*%s*" : op == ldap_op_final ? "%s=*%s"
                                                                                                           : "%s=???";
        format_text(out, format, 2, format_arg_string(name), format_arg_string(first));
        return out;
    }
    case 7:
        format_text(out, "%s=*", 1, format_arg_string(content));
        return out;
    default:
        return shared_string("???");
    }
}

} // namespace

} // namespace pbx

#include "apps/common/ring_identity.h"

#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "call/dialplan/languages.h"
#include "call/routing/screening.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

shared_string column_of(int32_t call, const char* name) { return tables::cobjs.get(call, shared_string(name)); }

name_addr address_book_form(int32_t domain, int32_t member, const shared_string& header)
{
    return apply_adrbook_name(domain, member, name_addr::from_text(header));
}

const shared_string& number_of(const name_addr& address) { return address.uri().number(); }

// The number goes where the URI holds it: the host of a tel URI, else the
// user part.
void set_number(name_addr& address, const shared_string& number)
{
    if (address.uri().scheme().equals("tel"))
        address.uri().set_host(number);
    else
        address.uri().set_user(number);
    address.mark_changed();
}

shared_string both(const shared_string& first, const shared_string& second)
{
    shared_string out;
    format_text(out, "%s (%s)", 2, format_arg_string(first), format_arg_string(second));
    return out;
}

// The value as the member's INVITE carries it: the display name as one
// quoted string (quotes and backslashes escaped, line breaks as blanks), so
// that caller-controlled text and template output (a ":" or "@" is no
// token character) cannot end or split the header value.
name_addr quoted(const name_addr& built)
{
    if (built.display_name().empty())
        return built;
    name_addr bare = built;
    bare.set_display_name(shared_string());
    shared_string text = name_addr::quote_display_name(built.display_name(), true);
    text.append(" ");
    text.append(bare.to_string());
    return name_addr::from_text(text);
}

name_addr build(int32_t domain, int32_t call, int32_t member, const shared_string& display, const shared_string& mode,
                bool withheld);

} // namespace

shared_string hunt_replace_words(const shared_string& text, const std::map<char, shared_string>& words)
{
    shared_string out;
    const int length = text.length();
    int copied = 0;
    for (int i = 0; i < length; ++i) {
        if (text.at(i) != '$')
            continue;
        out.append(text.substr(copied, i - copied));
        if (i + 1 < length) {
            const char key = text.at(i + 1);
            if (key == '$') {
                out.append("$");
            } else if (const auto found = words.find(key); found != words.end()) {
                out.append(found->second);
            }
        }
        ++i;
        copied = i + 1;
    }
    if (copied < length)
        out.append(text.substr_from(copied));
    return out;
}

name_addr ring_display_name(int32_t domain, int32_t call, int32_t member, const shared_string& display,
                            const shared_string& mode)
{
    const bool withheld = column_of(call, "clip").equals("true");
    const bool keeps_clip = mode.empty() || mode.equals("original") || mode.equals("id");
    if (!keeps_clip && tables::cobjs.exists(call))
        tables::cobjs.set(call, shared_string("clip"), shared_string(), true, false);
    return quoted(build(domain, call, member, display, mode, withheld));
}

namespace {

name_addr build(int32_t domain, int32_t call, int32_t member, const shared_string& display, const shared_string& mode,
                bool withheld)
{
    const shared_string from = column_of(call, "from");
    const shared_string cmc = column_of(call, "cmc");
    if (mode.equals("display")) {
        name_addr out = address_book_form(domain, member, from);
        out.set_display_name(withheld ? display : both(display, out.display_name()));
        return out;
    }
    if (mode.equals("name") || mode.equals("number")) {
        name_addr out = name_addr::from_text(from);
        const shared_string local = global_to_local_number(domain, number_of(out));
        set_number(out, local);
        if (mode.equals("name")) {
            out.set_display_name(display);
            return out;
        }
        out.set_display_name(local.empty() || withheld ? display : both(display, local));
        return name_addr::from_text(out.to_string());
    }
    if (mode.equals("cmc1") || mode.equals("cmc2")) {
        name_addr out = address_book_form(domain, member, from);
        if (cmc.empty())
            return out;
        if (mode.equals("cmc1")) {
            out.set_display_name(both(out.display_name(), cmc));
        } else {
            out.set_display_name(both(number_of(out), cmc));
            set_number(out, cmc);
        }
        return out;
    }
    if (mode.equals("original"))
        return address_book_form(domain, member, column_of(call, "ofrom"));
    if (mode.equals("anonymous")) {
        name_addr out = name_addr::from_text(from);
        set_number(out, shared_string("anonymous"));
        out.set_display_name(accounts_neighbours.dict_translate(
            shared_string("usr_core_files.htm"), shared_string("anonymous"), get_domain_web_language(domain)));
        return out;
    }
    name_addr out = address_book_form(domain, member, from);
    if (mode.empty() || mode.equals("id"))
        return out;
    const std::map<char, shared_string> words = {
        {'f', number_of(out)},
        {'t', number_of(address_book_form(domain, member, column_of(call, "to")))},
        {'F', number_of(address_book_form(domain, member, column_of(call, "ofrom")))},
        {'T', number_of(address_book_form(domain, member, column_of(call, "oto")))},
        {'g', display},
        {'c', cmc},
    };
    out.set_display_name(hunt_replace_words(mode, words));
    return out;
}

} // namespace

} // namespace pbx

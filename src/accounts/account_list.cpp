#include "accounts/account_list.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/password_rules.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "plat/clock.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

struct list_names_type {
    shared_string domain{"domain"};
    shared_string user{"user"};
    shared_string name{"name"};
    shared_string type{"type"};
    shared_string id{"id"};
    shared_string ani{"ani"};
    shared_string disabled{"disabled"};
    shared_string visible{"visible"};
    shared_string department{"department"};
    shared_string building{"building"};
    shared_string default_dialplan{"default_dialplan"};
    shared_string extensions{"extensions"};
    shared_string srvflags{"srvflags"};
    shared_string hotel{"hotel"};
    shared_string euse{"euse"};
    shared_string pnp_open{"pnp_open"};
    shared_string password{"password"};
    shared_string web_pass{"web_pass"};
    shared_string mb_pin{"mb_pin"};
    shared_string dnd{"dnd"};
    shared_string tuser{"tuser"};
    shared_string event{"event"};
    shared_string true_text{"true"};
    shared_string tel{"tel"};
    shared_string phone{"phone"};
    shared_string anonymous{"anonymous"};
    shared_string dictionary_page{"usr_core_files.htm"};
};

const list_names_type& list_names()
{
    static const list_names_type n;
    return n;
}

// Members of an account object: the first without a comma in front.
class object_writer {
public:
    explicit object_writer(shared_string& out) : out_(out) { out_.append('{'); }

    void key(const char* name)
    {
        if (!first_)
            out_.append(',');
        first_ = false;
        out_.append('"');
        out_.append(name);
        out_.append("\":");
    }
    void text(const char* name, const shared_string& value)
    {
        key(name);
        quoted(value);
    }
    void number(const char* name, int64_t value)
    {
        key(name);
        out_.append(shared_string(value));
    }
    void boolean(const char* name, bool value)
    {
        key(name);
        out_.append(value ? "true" : "false");
    }
    void quoted(const shared_string& value)
    {
        out_.append('"');
        out_.append(json_escape(value));
        out_.append('"');
    }
    void close() { out_.append('}'); }

private:
    shared_string& out_;
    bool first_ = true;
};

// The columns of an extension's row that the list shows as they are, in
// their place among the members.
struct shown_column {
    const char* key;
    const char* column;
};

void write_extension_members(object_writer& w, int32_t account, int32_t default_plan, int64_t now)
{
    const list_names_type& n = list_names();
    const table& users = tables::users;
    const table& extensions = tables::extensions;
    const int32_t x = users.get(account, n.id).to_int();

    w.number("pnp", provisioning_seconds_left(extensions.get(x, n.pnp_open), now));
    w.text("position", extensions.get(x, "position"));
    w.text("department", users.get(account, n.department));
    w.text("building", users.get(account, n.building));
    const shared_string euse = extensions.get(x, n.euse);
    w.text("euse", euse);
    if (euse.equals(n.hotel)) {
        w.text("checkedin", extensions.get(x, "checked_in"));
        w.text("accesslevel", extensions.get(x, "access_level"));
    }
    const int32_t plan = accounts_neighbours.get_dial_plan(account);
    if (plan != 0 && plan != default_plan)
        w.text("dialplan", tables::dial_plan.get(plan, n.name));
    w.number("regs", tables::registrations.count2(n.tuser, shared_string(account), n.event, shared_string()));
    static constexpr shown_column shown[] = {
        {"cell", "cell_dis"}, {"callin", "cell_in"}, {"email", "email_address"},
    };
    for (const shown_column& c : shown)
        w.text(c.key, extensions.get(x, c.column));
    w.boolean("dnd", get_account_setting(account, n.dnd).equals(n.true_text));
    static constexpr shown_column after_dnd[] = {
        {"cfa", "cfa"}, {"last", "lastcall"}, {"vm", "vm_indicator"},
    };
    for (const shown_column& c : after_dnd)
        w.text(c.key, extensions.get(x, c.column));
    if (!password_strength(extensions.get(x, n.password)))
        w.boolean("secure_sip_pass", false);
    if (!password_strength(extensions.get(x, n.web_pass)))
        w.boolean("secure_web_pass", false);
    const shared_string pin = extensions.get(x, n.mb_pin);
    if (!pin.empty() && !is_strong_password(pin))
        w.boolean("secure_pin", false);
}

// "text (note)".
shared_string with_note(const shared_string& text, const shared_string& note)
{
    shared_string out = text;
    out.append(" (");
    out.append(note);
    out.append(')');
    return out;
}

} // namespace

int64_t provisioning_seconds_left(const shared_string& pnp_open, int64_t now)
{
    const int64_t left = counter_seconds_until(pnp_open, now);
    return left >= 1 ? left : 0;
}

shared_string domain_account_list_json(int32_t domain, const shared_string& filter)
{
    return domain_account_list_json(domain, filter, plat::counter_ticks());
}

shared_string domain_account_list_json(int32_t domain, const shared_string& filter, int64_t now)
{
    const list_names_type& n = list_names();
    const table& users = tables::users;
    const table& aliases = tables::user_alias;
    const int32_t default_plan = tables::domains.get(domain, n.default_dialplan).to_int();
    const bool extensions = filter.equals(n.extensions);
    const bool flags = filter.equals(n.srvflags);

    shared_string out("{\"action\":\"domain-list\",\"accounts\":[");
    bool first = true;
    const resultset accounts = users.list(n.domain, shared_string(domain));
    for (resultset::iterator it = accounts.begin(); *it > 0; it.next()) {
        const int32_t account = *it;
        if (!filter.empty() && !users.get(account, n.type).equals(filter))
            continue;
        if (!first)
            out.append(",\r\n");
        first = false;

        object_writer w(out);
        w.number("id", account);
        w.text("account", account_name(account));
        w.key("alias");
        out.append('[');
        const resultset names_of = aliases.list(n.user, shared_string(account));
        bool first_alias = true;
        for (resultset::iterator a = names_of.begin(); *a > 0; a.next()) {
            if (!first_alias)
                out.append(',');
            first_alias = false;
            w.quoted(aliases.get(*a, n.name));
        }
        out.append(']');
        w.text("ani", users.get(account, n.ani));
        w.text("type", users.get(account, n.type));
        w.text("disabled", users.get(account, n.disabled));
        w.text("visible", users.get(account, n.visible));
        w.text("name", account_display_name(account));
        if (extensions)
            write_extension_members(w, account, default_plan, now);
        else if (flags)
            w.text("state", accounts_neighbours.service_flag_state(account));
        w.close();
    }
    out.append("],\"change\":\"");
    out.append(json_escape(ctrl_read_registry(setting_ac_dom_admin)));
    out.append("\"}");
    return out;
}

shared_string caller_display_text(const shared_string& name_addr_text, int32_t domain, const shared_string& extra)
{
    const list_names_type& n = list_names();
    const name_addr caller = name_addr::from_text(name_addr_text);
    const sip_uri& uri = caller.uri();
    const shared_string host = uri.host().to_lower();
    const int32_t caller_domain = find_domain(host);
    const shared_string number = uri.scheme().equals_nocase(n.tel) ? uri.host() : uri.user();
    const shared_string formatted = db_neighbours.format_phone_number(domain, number);
    const shared_string& display = caller.display_name();

    shared_string out;
    if (display.empty()) {
        if (number.empty()) {
            const account_neighbours& a = accounts_neighbours;
            out = a.dict_translate(n.dictionary_page, n.anonymous, a.get_domain_web_language(domain));
            return out.empty() ? shared_string("Unknown") : out;
        }
        if (uri.get_parameter("user").to_lower().equals(n.phone) || caller_domain == domain) {
            if (extra.empty())
                return formatted;
            return with_note(formatted, extra);
        }
        out = formatted;
        out.append('@');
        out.append(host);
        return out;
    }
    shared_string shown = formatted;
    if (caller_domain != domain || domain == 0) {
        shown.append('@');
        shown.append(host);
    }
    if (shown.equals(display))
        return display;
    return with_note(display, shown);
}

} // namespace pbx

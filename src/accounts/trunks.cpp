#include "accounts/trunks.h"

#include "accounts/neighbours.h"
#include "accounts/server_messages.h"
#include "bus/queues.h"
#include "core/random.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/uuid.h"
#include "db/schema.h"

namespace pbx {

namespace {

struct trunks_names_type {
    shared_string name{"name"};
    shared_string type{"type"};
    shared_string domain{"domain"};
    shared_string trunk{"trunk"};
    shared_string register_type{"register"};
    shared_string status{"status"};
    shared_string minor{"minor"};
    shared_string staadr{"staadr"};
    shared_string country_code{"country_code"};
    shared_string area_code{"area_code"};
    shared_string default_dialplan{"default_dialplan"};
    shared_string id{"id"};
    shared_string preference{"preference"};
    shared_string pattern{"pattern"};
};

const trunks_names_type& trunks_names()
{
    static const trunks_names_type n;
    return n;
}

// The trunk columns that message 59 carries as they are stored, with the
// record field each fills.
struct carried_column {
    const char* column;
    shared_string trunk_setup::*field;
};

constexpr carried_column carried_columns[] = {
    {"name", &trunk_setup::name},
    {"reg_display", &trunk_setup::reg_display},
    {"type", &trunk_setup::type},
    {"reg_registrar", &trunk_setup::reg_registrar},
    {"reg_user", &trunk_setup::reg_user},
    {"reg_pass", &trunk_setup::reg_pass},
    {"outbound_proxy", &trunk_setup::outbound_proxy},
    {"expires", &trunk_setup::expires},
    {"fraction", &trunk_setup::fraction},
    {"minimum", &trunk_setup::minimum},
    {"reg_keep", &trunk_setup::reg_keep},
    {"request_timeout", &trunk_setup::request_timeout},
    {"rfcrtp", &trunk_setup::rfcrtp},
    {"analog", &trunk_setup::analog},
    {"dial_extension", &trunk_setup::dial_extension},
    {"prack", &trunk_setup::prack},
    {"ice", &trunk_setup::ice},
    {"dtmf", &trunk_setup::dtmf},
    {"use_uuid", &trunk_setup::use_uuid},
    {"reregister_dns", &trunk_setup::reregister_dns},
    {"use_history", &trunk_setup::use_history},
    {"uuid", &trunk_setup::uuid},
    {"interoffice", &trunk_setup::interoffice},
    {"dir", &trunk_setup::dir},
    {"dis", &trunk_setup::dis},
    {"require", &trunk_setup::require},
    {"aadr", &trunk_setup::aadr},
    {"glob", &trunk_setup::glob},
    {"cid_update", &trunk_setup::cid_update},
    {"rtp_begin", &trunk_setup::rtp_begin},
    {"rtp_end", &trunk_setup::rtp_end},
    {"rtcpxr", &trunk_setup::rtcpxr},
    {"behind_nat", &trunk_setup::behind_nat},
    {"contact_hdr", &trunk_setup::contact_hdr},
    {"use_sdes", &trunk_setup::use_sdes},
};

} // namespace

shared_string domain_names_text(int32_t domain)
{
    const trunks_names_type& n = trunks_names();
    table& aliases = tables::domain_alias;
    const resultset rows = aliases.list(n.domain, shared_string(domain));
    shared_string out;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        if (!out.empty())
            out.append(' ');
        out.append(aliases.get(*it, n.name));
    }
    return out;
}

shared_string trunk_numbers_text(int32_t domain, int32_t trunk)
{
    const trunks_names_type& n = trunks_names();
    table& aliases = tables::user_alias;
    const resultset rows = aliases.list(n.domain, shared_string(domain));
    string_set numbers;
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const shared_string name = aliases.get(*it, n.name);
        if (aliases.get(*it, n.trunk).to_int() == trunk || name.at(0) == '+')
            numbers.insert(name);
    }
    return join_set(numbers, ' ');
}

trunk_setup trunk_setup_values(int32_t trunk)
{
    const trunks_names_type& n = trunks_names();
    table& trunks = tables::trunks;
    trunk_setup v;
    v.id = trunk;
    v.domain = trunks.get(trunk, n.domain).to_int();
    for (const carried_column& c : carried_columns)
        v.*c.field = trunks.get(trunk, c.column);
    if (v.type.equals(n.register_type))
        v.reg_account = trunks.get(trunk, "reg_account");
    v.sip_port = trunks.get(trunk, "sip_port").to_int();

    // The trunk's own numbering context, else the domain's.
    v.country_code = trunks.get(trunk, n.country_code);
    v.area_code = trunks.get(trunk, n.area_code);
    if (v.country_code.empty()) {
        v.country_code = tables::domains.get(v.domain, n.country_code);
        v.area_code = tables::domains.get(v.domain, n.area_code);
    }
    if (v.area_code.at(0) == '0')
        v.area_code = v.area_code.substr_from(1);

    v.domain_names = domain_names_text(v.domain);
    v.numbers = trunk_numbers_text(v.domain, trunk);
    return v;
}

void init_trunk(int32_t trunk) { accounts_neighbours.post_setup_trunk(trunk_setup_values(trunk)); }

void on_trunk_row_change(table& changed, int32_t id)
{
    if (changed.get(id, trunks_names().name).empty())
        pbxsrv_post(delete_trunk_message(id));
    else
        init_trunk(id);
}

void init_trunks()
{
    const trunks_names_type& n = trunks_names();
    ctrl_run_mutex.lock("init_trunks", 1);
    table& trunks = tables::trunks;
    const shared_string empty;
    const resultset all = trunks.list_all();
    for (resultset::iterator it = all.begin(); *it > 0; it.next()) {
        const int32_t id = *it;
        trunks.set(id, n.status, empty, false, true);
        trunks.set(id, n.minor, empty, false, true);
        trunks.set(id, n.staadr, empty, true, true);
        init_trunk(id);
    }
    trunks.change_hook = on_trunk_row_change;
    ctrl_run_mutex.unlock("init_trunks", 2);
}

void default_dial_plan(int32_t domain, int32_t trunk)
{
    const trunks_names_type& n = trunks_names();
    table& plans = tables::dial_plan;
    table& domains = tables::domains;
    const shared_string domain_text(domain);
    // A domain that has no row gets none: the row would be made by the write.
    if (!domains.exists(domain))
        return;
    if (plans.find(n.domain, domain_text) != 0)
        return;
    if (plans.exists(domains.get(domain, n.default_dialplan).to_int()))
        return;
    const int32_t plan = plans.create(false);
    if (plan <= 0)
        return;
    plans.set(plan, n.domain, domain_text, false, false);
    plans.set(plan, n.name, "Default", true, true);
    domains.set(domain, n.default_dialplan, shared_string(plan), true, true);
    table& entries = tables::dial_plan_entry;
    const int32_t entry = entries.create(false);
    if (entry <= 0)
        return;
    entries.set(entry, n.id, shared_string(plan), false, false);
    entries.set(entry, n.preference, "100", false, false);
    entries.set(entry, n.trunk, shared_string(trunk), false, false);
    entries.set(entry, n.pattern, "*", true, true);
}

shared_string random_hex_group(uint32_t mask, uint32_t bits)
{
    shared_string bytes = random_bytes(2);
    return uuid_hex_group(bytes, mask, bits);
}

shared_string make_uuid()
{
    shared_string out("urn:uuid:");
    out.append(format_uuid_v4(random_bytes(16)));
    return out;
}

} // namespace pbx

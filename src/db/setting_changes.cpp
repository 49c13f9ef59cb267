#include "db/setting_changes.h"

#include <iterator>
#include <vector>

#include "core/logging.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "net/listen_ports.h"
#include "net/syslog.h"

namespace pbx {

namespace {

// Log categories of the settings 9..30 in index order.
constexpr int level_categories[] = {
    log_category_general,   log_category_sip,  log_category_media,  log_category_app,  log_category_email,
    log_category_webserver, log_category_register, log_category_snmp, log_category_ldap, log_category_config,
    log_category_trunk,     log_category_soap, log_category_prov,   log_category_webclient, log_category_pstn,
    log_category_tls,       log_category_lync, log_category_dns,    log_category_bill, log_category_script,
    log_category_csta,      log_category_crm,
};
static_assert(std::size(level_categories) == setting_last_log_level - setting_first_log_level + 1);

std::vector<shared_string> one_name(const shared_string& name) { return std::vector<shared_string>{name}; }

// The names of a domain: "name" of every "domain_alias" row of it, in id order.
std::vector<shared_string> domain_names(int32_t domain)
{
    static const shared_string domain_column("domain");
    static const shared_string name_column("name");
    std::vector<shared_string> names;
    resultset rows = tables::domain_alias.list(domain_column, shared_string(domain));
    for (int32_t id : rows)
        names.push_back(tables::domain_alias.get(id, name_column));
    return names;
}

void apply_side_effect(int index, const shared_string& old_value, const shared_string& value)
{
    int category = log_category_of_setting(index);
    if (category >= 0) {
        log_set_level(category, value);
        return;
    }
    switch (index) {
    case setting_log_filename:
        set_log_file(value);
        break;
    case setting_log_length:
        log_set_length(value.to_int());
        break;
    case setting_sys_adr:
        if (!ctrl_read_registry(setting_acme_url).empty()) {
            db_neighbours.jsAcmeDelete(one_name(old_value));
            db_neighbours.jsAcmeCreate(one_name(value));
        }
        break;
    case setting_ip_routing_list:
        db_neighbours.update_ip_routing_list(value);
        break;
    case setting_acme_url: {
        shared_string system_address = ctrl_read_registry(setting_sys_adr);
        if (!system_address.empty())
            db_neighbours.jsAcmeCreate(one_name(system_address));
        for (int32_t id = tables::domains.first(); id > 0; id = tables::domains.next(id))
            db_neighbours.jsAcmeCreate(domain_names(id));
        break;
    }
    case setting_syslog_server_ip:
        syslog_set_destination(value);
        break;
    case setting_write_cobjs_to_fs:
        tables::cobjs.persistent = value.equals("true");
        break;
    case setting_write_legs_to_fs:
        tables::legs.persistent = value.equals("true");
        break;
    case setting_thread_level:
        db_neighbours.set_lock_trace_levels(value);
        break;
    case setting_dns_server:
        db_neighbours.set_dns_servers(value);
        break;
    case setting_tunnel_server:
        open_configured_tunnel();
        break;
    default:
        break;
    }
}

} // namespace

int log_category_of_setting(int index)
{
    if (index < setting_first_log_level || index > setting_last_log_level)
        return -1;
    return level_categories[index - setting_first_log_level];
}

void ctrl_write_registry(int index, const shared_string& value, bool save)
{
    ctrl_run_mutex.must_own("ctrl_write_registry", 1);
    if (unsigned(index) >= unsigned(setting_count) || index == setting_not_found)
        return;
    shared_string& current = global_settings.values[index];
    if (!current.equals(value)) {
        shared_string old_value = current;
        current = value;
        apply_side_effect(index, old_value, value);
    }
    if (save)
        ctrl_save_settings();
    // The four unused indexes have no name and are never sent.
    const shared_string& name = global_settings.names[index];
    if (!name.empty())
        db_neighbours.post_setting(name, ctrl_read_registry(index));
}

void ctrl_send_settings()
{
    for (int i = 0; i < setting_count; ++i) {
        const shared_string& name = global_settings.names[i];
        if (!name.empty())
            db_neighbours.post_setting(name, ctrl_read_registry(i));
    }
    db_neighbours.post_setting(shared_string("finished"), shared_string("true"));
    ctrl_run_mutex.must_own("table::first", 1);
    static const shared_string log_level("log_level");
    for (int32_t id = tables::domains.first(); id > 0; id = tables::domains.next(id))
        db_neighbours.post_sip_filter(id, tables::domains.get(id, log_level));
}

} // namespace pbx

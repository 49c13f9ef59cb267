#include "sip/trunk_table.h"

#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "crypto/hash.h"
#include "sip/dialog_keys.h"
#include "sip/neighbours.h"

namespace pbx {

std::map<shared_string, trunk> trunk_map;
std::map<shared_string, shared_string> wrtc_trunk_ids;
std::map<shared_string, int32_t> server_domain_names;

namespace {

constexpr int setting_port_begin = 103;
constexpr int setting_port_end = 104;
constexpr int setting_max_ring_duration = 299;

// Fields of message 59 (85, the key, also of message 47).
constexpr int tag_domain = 43;
constexpr int tag_key = 85;
constexpr int tag_name = 147;
constexpr int tag_reg_display = 41;
constexpr int tag_type = 149;
constexpr int tag_reg_account = 1;
constexpr int tag_reg_registrar = 114;
constexpr int tag_reg_user = 153;
constexpr int tag_reg_pass = 95;
constexpr int tag_outbound_proxy = 91;
constexpr int tag_expires = 50;
constexpr int tag_fraction = 56;
constexpr int tag_minimum = 76;
constexpr int tag_reg_keep = 70;
constexpr int tag_request_timeout = 118;
constexpr int tag_rfcrtp = 120;
constexpr int tag_analog = 7;
constexpr int tag_dial_extension = 31;
constexpr int tag_prack = 143;
constexpr int tag_ice = 166;
constexpr int tag_dtmf = 46;
constexpr int tag_use_uuid = 157;
constexpr int tag_reregister_dns = 163;
constexpr int tag_use_history = 156;
constexpr int tag_uuid = 158;
constexpr int tag_dir = 38;
constexpr int tag_dis = 40;
constexpr int tag_require = 105;
constexpr int tag_aadr = 3;
constexpr int tag_domain_names = 44;
constexpr int tag_numbers = 37;
constexpr int tag_country_code = 35;
constexpr int tag_area_code = 10;
constexpr int tag_glob = 167;
constexpr int tag_cid_update = 24;
constexpr int tag_rtp_begin = 124;
constexpr int tag_rtp_end = 125;
constexpr int tag_rtcpxr = 123;
constexpr int tag_behind_nat = 14;
constexpr int tag_sip_port = 129;
constexpr int tag_contact_hdr = 130;
constexpr int tag_use_sdes = 168;

// Message 45.
constexpr int tag_domain_group = 43;
constexpr int tag_domain_number = 64;
constexpr int tag_domain_name = 6;

std::set<shared_string> split_blanks(const shared_string& text)
{
    std::set<shared_string> out;
    for (int i = 0;; ++i) {
        const shared_string item = text.field(i, ' ');
        if (item.empty())
            break;
        out.insert(item);
    }
    return out;
}

// "true" 0, a decimal text its value, anything else (absence too) 1000.
int32_t history_threshold(const shared_string& value)
{
    if (value.equals("true"))
        return 0;
    if (value.is_number())
        return value.to_int();
    return 1000;
}

void forget_wrtc_id(const trunk& t)
{
    auto it = wrtc_trunk_ids.find(t.wrtc_id);
    if (!t.wrtc_id.empty() && it != wrtc_trunk_ids.end() && it->second.equals(t.key))
        wrtc_trunk_ids.erase(it);
}

shared_string own_copy(const shared_string& value)
{
    shared_string out = value;
    out.isolate();
    return out;
}

void log_trunk(int domain, const shared_string& text)
{
    if (log_enabled(log_category_trunk, 1))
        log_add_message_global(0, text, shared_string(), log_category_trunk, 1);
    if (domain > 0 && log_domain_enabled(domain, log_category_trunk, 1))
        log_add_message_domain(domain, text, shared_string(), log_category_trunk, 1);
}

} // namespace

trunk& trunk_map_find_or_add(const shared_string& key)
{
    auto it = trunk_map.find(key);
    if (it == trunk_map.end()) {
        it = trunk_map.try_emplace(own_copy(key)).first;
        it->second.key = it->first;
    }
    return it->second;
}

int32_t server_domain_of(const shared_string& name)
{
    auto it = server_domain_names.find(name);
    return it == server_domain_names.end() ? 0 : it->second;
}

void soap_setup_trunk(const shared_string& body)
{
    srv_run_mutex.must_own("soap_setup_trunk", 0);
    // Absent fields read as empty, with the defaults of the few that have one.
    shared_string key, name, reg_display, type, reg_account, reg_registrar, reg_user, reg_pass, outbound_proxy,
        reg_keep, request_timeout, dial_extension, use_uuid, uuid, dir, require, aadr, domain_names, numbers,
        country_code, area_code, glob, cid_update, rtp_begin, rtp_end, contact_hdr, use_sdes, use_history;
    shared_string expires("3600"), fraction("128"), minimum("10");
    int32_t domain = 0, sip_port = 0;
    bool rfcrtp = false, analog = false, prack = true, ice = false, dtmf = false, reregister_dns = false,
         disabled = false, rtcpxr = false, behind_nat = false, rtp_begin_given = false, rtp_end_given = false;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_domain: domain = tlv_int(v); break;
        case tag_key: key = v; break;
        case tag_name: name = v; break;
        case tag_reg_display: reg_display = v; break;
        case tag_type: type = v; break;
        case tag_reg_account: reg_account = v; break;
        case tag_reg_registrar: reg_registrar = v; break;
        case tag_reg_user: reg_user = v; break;
        case tag_reg_pass: reg_pass = v; break;
        case tag_outbound_proxy: outbound_proxy = v; break;
        case tag_expires: expires = v; break;
        case tag_fraction: fraction = v; break;
        case tag_minimum: minimum = v; break;
        case tag_reg_keep: reg_keep = v; break;
        case tag_request_timeout: request_timeout = v; break;
        case tag_rfcrtp: rfcrtp = tlv_flag(v); break;
        case tag_analog: analog = tlv_flag(v); break;
        case tag_dial_extension: dial_extension = v; break;
        case tag_prack: prack = tlv_flag_not_false(v); break;
        case tag_ice: ice = tlv_flag(v); break;
        case tag_dtmf: dtmf = tlv_flag(v); break;
        case tag_use_uuid: use_uuid = v; break;
        case tag_reregister_dns: reregister_dns = tlv_flag(v); break;
        case tag_use_history: use_history = v; break;
        case tag_uuid: uuid = v; break;
        case tag_dir: dir = v; break;
        case tag_dis: disabled = tlv_flag(v); break;
        case tag_require: require = v; break;
        case tag_aadr: aadr = v; break;
        case tag_domain_names: domain_names = v; break;
        case tag_numbers: numbers = v; break;
        case tag_country_code: country_code = v; break;
        case tag_area_code: area_code = v; break;
        case tag_glob: glob = v; break;
        case tag_cid_update: cid_update = v; break;
        case tag_rtp_begin: rtp_begin = v; rtp_begin_given = true; break;
        case tag_rtp_end: rtp_end = v; rtp_end_given = true; break;
        case tag_rtcpxr: rtcpxr = tlv_flag(v); break;
        case tag_behind_nat: behind_nat = tlv_flag(v); break;
        case tag_sip_port: sip_port = tlv_int(v); break;
        case tag_contact_hdr: contact_hdr = v; break;
        case tag_use_sdes: use_sdes = v; break;
        default: break;
        }
    });

    srv_run_mutex.must_own("soap_setup_trunk", 1);
    trunk& t = trunk_map_find_or_add(key);
    // The record keeps its values long after the message is gone: each is
    // an own copy, so no message buffer stays pinned by a trunk.
    t.domain = domain;
    t.name = own_copy(name);
    t.reg_display = own_copy(reg_display);
    t.type = own_copy(type);
    t.reg_account = own_copy(reg_account);
    t.reg_registrar = own_copy(reg_registrar);
    t.reg_user = own_copy(reg_user.empty() ? reg_account : reg_user);
    t.reg_pass = own_copy(reg_pass);
    if (!t.outbound_proxy.equals(outbound_proxy))
        t.outbound_proxy = own_copy(outbound_proxy);
    t.expires = own_copy(expires);
    t.fraction = own_copy(fraction);
    t.minimum = own_copy(minimum);
    if (reg_keep.is_number()) {
        t.keepalive_interval = reg_keep.to_int();
        t.keepalive_state = 0;
    } else {
        t.keepalive_interval = 0;
    }
    t.request_timeout = request_timeout.is_number()
                            ? request_timeout.to_int()
                            : srv_read_registry(setting_max_ring_duration).to_int() + 32;
    t.rfcrtp = rfcrtp;
    t.analog = analog;
    t.dial_extension = own_copy(dial_extension);
    t.prack = prack;
    t.ice = ice;
    t.dtmf = dtmf;
    if (!use_uuid.empty())
        t.suppress_instance = use_uuid.equals("false");
    t.reregister_dns = reregister_dns;
    t.history_threshold = history_threshold(use_history);
    t.uuid = own_copy(uuid);
    t.dir = own_copy(dir);
    t.disabled = disabled;
    t.require = own_copy(require);
    t.aadr = own_copy(aadr);
    t.domain_names = split_blanks(own_copy(domain_names));
    t.numbers = split_blanks(own_copy(numbers));
    t.country_code = own_copy(country_code);
    t.area_code = own_copy(area_code);
    t.glob = own_copy(glob);
    t.cid_update = own_copy(cid_update);
    t.rtp_begin = rtp_begin_given ? tlv_int(rtp_begin) : srv_read_registry(setting_port_begin).to_int();
    t.rtp_end = rtp_end_given ? tlv_int(rtp_end) : srv_read_registry(setting_port_end).to_int();
    t.rtcpxr = rtcpxr;
    t.behind_nat = behind_nat;
    t.sip_port = sip_port;
    t.contact_hdr = own_copy(contact_hdr);
    t.use_sdes = own_copy(use_sdes);
    t.registered = false;

    if (t.type.equals("wrtc")) {
        forget_wrtc_id(t);
        t.wrtc_id = md5_hex(t.uuid).left(8);
        t.wrtc_id.isolate();
        wrtc_trunk_ids[t.wrtc_id] = t.key;
        return;
    }
    forget_wrtc_id(t);
    t.wrtc_id = shared_string();
    if (t.reg_account.empty())
        sip_neighbours.trunk_send_discover(t.key);
    else
        sip_neighbours.trunk_start_registration(t.key);
}

void soap_delete_trunk(const shared_string& body)
{
    srv_run_mutex.must_own("soap_delete_trunk", 0);
    shared_string key;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == tag_key)
            key = v;
    });
    srv_run_mutex.must_own("soap_delete_trunk", 1);
    auto it = trunk_map.find(key);
    if (it == trunk_map.end())
        return;
    trunk& t = it->second;
    forget_wrtc_id(t);
    if (!t.registration_call_id.empty()) {
        sip_neighbours.forget_registration_call_id(t.registration_call_id);
        unregister_dialog_id(t.registration_call_id, shared_string());
    }
    t.registration_timer.clear();
    t.keepalive_timer.clear();
    trunk_map.erase(it);
}

void soap_replicate_domains(const shared_string& body)
{
    srv_run_mutex.must_own("soap_replicate_domains", 0);
    server_domain_names.clear();
    srv_run_mutex.must_own("soap_replicate_domains", 1);
    tlv_each(body, [&](int tag, const shared_string& group) {
        if (tag != tag_domain_group)
            return;
        int32_t number = 0;
        std::vector<shared_string> names;
        tlv_each(group, [&](int field, const shared_string& v) {
            if (field == tag_domain_number)
                number = tlv_int(v);
            else if (field == tag_domain_name)
                names.push_back(v);
        });
        if (number == 0)
            return;
        for (const shared_string& name : names)
            server_domain_names[own_copy(name)] = number;
    });
}

void soap_reregister_trunk(const shared_string& body)
{
    srv_run_mutex.must_own("soap_reregister_trunk", 0);
    const shared_string key = tlv_read_fields(body, tag_key).v[0];
    srv_run_mutex.must_own("soap_reregister_trunk", 1);
    auto it = trunk_map.find(key);
    if (it == trunk_map.end())
        return;
    const trunk& t = it->second;
    if (!t.reg_account.empty())
        sip_neighbours.trunk_start_registration(t.key);
    else
        sip_neighbours.trunk_send_discover(t.key);
}

void refresh_trunk_registration(const shared_string&)
{
    srv_run_mutex.must_own("refresh_trunk_registration", 0);
    // The trunks are chosen before the first is refreshed.
    std::vector<std::pair<shared_string, int32_t>> due;
    for (const auto& [key, t] : trunk_map) {
        if (t.reg_account.empty() || t.disabled || t.registered || t.retry_pending ||
            t.request_state != trunk_request_timed_out)
            continue;
        due.emplace_back(t.key, t.domain);
    }
    for (const auto& [key, domain] : due) {
        if (log_enabled(log_category_trunk, 1) ||
            (domain > 0 && log_domain_enabled(domain, log_category_trunk, 1))) {
            shared_string text;
            format_text(text, "Re-Register after timeout on trunk %s", 1, format_arg_string(key));
            log_trunk(domain, text);
        }
        sip_neighbours.trunk_refresh_procedure(key);
    }
}

void trunk_map_clear()
{
    wrtc_trunk_ids.clear();
    trunk_map.clear();
}

void register_trunk_handlers()
{
    register_bus_handler(bus_direction::to_server, to_server::setup_trunk, soap_setup_trunk);
    register_bus_handler(bus_direction::to_server, to_server::delete_trunk, soap_delete_trunk);
    register_bus_handler(bus_direction::to_server, to_server::replicate_domains, soap_replicate_domains);
    register_bus_handler(bus_direction::to_server, to_server::reregister_trunk, soap_reregister_trunk);
    register_bus_handler(bus_direction::to_server, to_server::refresh_trunk_registration, refresh_trunk_registration);
}

} // namespace pbx

// The server half's dispatcher, the call port reference, and the small
// server commands that have no operation of their own.
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "bus/wire_bus.h"
#include "core/format_text.h"
#include "core/logging.h"

namespace pbx {

namespace {

constexpr int port_count = 1024;

bool valid_port(int32_t n) { return n >= 0 && n < port_count; }

// Fields of the inline commands.
constexpr int tag_caller_id = 17;
constexpr int tag_connection = 132;
constexpr int tag_trunk_key = 85;
constexpr int tag_device_key = 71;
constexpr int tag_provisioning_address = 151;
constexpr int tag_port_number = 66;
constexpr int tag_fax_flag = 52;
constexpr int tag_mute_flag = 84;
constexpr int tag_mix_group = 30;
constexpr int tag_speed = 133;
constexpr int tag_source_port = 57;
constexpr int tag_target_port = 144;
constexpr int tag_aoc_body = 8;
constexpr int tag_file_name = 53;

// A media request that forgets every cached copy of a file.
constexpr int media_request_forget_file = 5;

// The two fields most inline commands read: a reference and one more.
struct reference_and {
    shared_string reference;
    shared_string other;
};

reference_and read_reference_and(const shared_string& body, int other_tag)
{
    reference_and out;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == tag_reference)
            out.reference = v;
        else if (tag == other_tag)
            out.other = v;
    });
    return out;
}

shared_string read_one(const shared_string& body, int wanted)
{
    shared_string out;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == wanted)
            out = v;
    });
    return out;
}

// ---- inline commands ----

void soap_update_socket(const shared_string& body)
{
    srv_run_mutex.must_own("soap_update_socket", 0);
    const reference_and f = read_reference_and(body, tag_connection);
    const int32_t port = tlv_plain_decimal(f.reference, -1);
    if (valid_port(port))
        bus_neighbours.set_port_connection(port, f.other);
}

void soap_dialog_cid_set(const shared_string& body)
{
    srv_run_mutex.must_own("soap_dialog_cid_set", 0);
    const reference_and f = read_reference_and(body, tag_caller_id);
    const int32_t port = lookup_index(f.reference);
    if (port >= 0)
        bus_neighbours.send_cid(port, f.other, true);
}

void log_trunk(int domain, const shared_string& text)
{
    if (log_enabled(log_category_trunk, 1))
        log_add_message_global(0, text, shared_string(), log_category_trunk, 1);
    if (domain > 0 && log_domain_enabled(domain, log_category_trunk, 1))
        log_add_message_domain(domain, text, shared_string(), log_category_trunk, 1);
}

void refresh_trunk_registration(const shared_string&)
{
    srv_run_mutex.must_own("refresh_trunk_registration", 0);
    std::vector<trunk_state> trunks;
    bus_neighbours.trunk_list(trunks);
    for (const trunk_state& t : trunks) {
        if (!t.registers || t.disabled || t.registered || t.retry_pending ||
            t.request_state != trunk_request_timed_out)
            continue;
        if (log_enabled(log_category_trunk, 1) ||
            (t.domain > 0 && log_domain_enabled(t.domain, log_category_trunk, 1))) {
            shared_string text;
            format_text(text, "Re-Register after timeout on trunk %s", 1, format_arg_string(t.key));
            log_trunk(t.domain, text);
        }
        bus_neighbours.trunk_refresh_procedure(t.key);
    }
}

void soap_reregister_trunk(const shared_string& body)
{
    srv_run_mutex.must_own("soap_reregister_trunk", 0);
    const shared_string key = read_one(body, tag_trunk_key);
    srv_run_mutex.must_own("soap_reregister_trunk", 1);
    trunk_state trunk;
    if (!bus_neighbours.find_trunk(key, trunk))
        return;
    if (trunk.registers)
        bus_neighbours.trunk_start_registration(trunk.key);
    else
        bus_neighbours.trunk_send_discover(trunk.key);
}

void end_subscription(const shared_string& body)
{
    shared_string key, address;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == tag_device_key)
            key = v;
        else if (tag == tag_provisioning_address)
            address = v;
    });
    bus_neighbours.end_subscription(key, address);
}

void soap_delete_callport(const shared_string& body)
{
    srv_run_mutex.must_own("soap_delete_callport", 0);
    const int32_t port = tlv_plain_decimal(read_one(body, tag_port_number), -1);
    if (port >= 0)
        bus_neighbours.erase_call_port(port);
}

void soap_fax_detection(const shared_string& body)
{
    srv_run_mutex.must_own("soap_fax_detection", 0);
    const reference_and f = read_reference_and(body, tag_fax_flag);
    const int32_t port = lookup_index(f.reference);
    if (port >= 0)
        bus_neighbours.set_fax_detection(port, tlv_flag(f.other));
}

void soap_call_mute(const shared_string& body)
{
    srv_run_mutex.must_own("soap_call_mute", 0);
    const reference_and f = read_reference_and(body, tag_mute_flag);
    const int32_t port = lookup_index(f.reference);
    if (port >= 0)
        bus_neighbours.set_send_mute(port, tlv_flag(f.other));
}

void soap_conf_mute(const shared_string& body)
{
    srv_run_mutex.must_own("soap_conf_mute", 0);
    shared_string group, flag;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == tag_mix_group)
            group = v;
        else if (tag == tag_mute_flag)
            flag = v;
    });
    const int32_t number = tlv_plain_decimal(group, -1);
    if (number >= 0)
        bus_neighbours.set_mix_group_mute(number, tlv_flag(flag));
}

void soap_set_playback_speed(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_playback_speed", 0);
    const reference_and f = read_reference_and(body, tag_speed);
    const int32_t port = lookup_index(f.reference);
    if (port >= 0)
        bus_neighbours.set_playback_speed(port, tlv_plain_decimal(f.other, 1));
}

void soap_move_ivr(const shared_string& body)
{
    srv_run_mutex.must_own("soap_move_ivr", 0);
    shared_string source, target;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == tag_source_port)
            source = v;
        else if (tag == tag_target_port)
            target = v;
    });
    const int32_t from = tlv_plain_decimal(source, -1);
    const int32_t to = tlv_plain_decimal(target, -1);
    if (valid_port(from) && valid_port(to))
        bus_neighbours.copy_state(to, from);
}

void soap_send_aoc(const shared_string& body)
{
    srv_run_mutex.must_own("soap_send_aoc", 0);
    const reference_and f = read_reference_and(body, tag_aoc_body);
    const int32_t port = lookup_index(f.reference);
    if (port >= 0)
        bus_neighbours.send_info(port, f.other);
}

void soap_audio_flush(const shared_string& body)
{
    srv_run_mutex.must_own("soap_audio_flush", 0);
    const shared_string file = read_one(body, tag_file_name);
    srv_run_mutex.must_own("audio_flush", 1);
    bus_neighbours.append_request(media_request_forget_file, file);
}

} // namespace

int32_t lookup_index(const shared_string& reference)
{
    srv_run_mutex.must_own("lookup_index", 1);
    int32_t candidate = tlv_plain_decimal(reference, -1);
    const int32_t mapped = bus_neighbours.call_id_port(reference);
    if (mapped >= 0)
        candidate = mapped;
    if (valid_port(candidate) && bus_neighbours.port_in_use(candidate))
        return candidate;
    if (log_enabled(log_category_sip, 7)) {
        shared_string text;
        format_text(text, "lookup_index error: Call port index is %d", 1, format_arg_int(candidate));
        log_add_message_global(0, text, shared_string(), log_category_sip, 7);
    }
    return -1;
}

void register_server_inline_handlers()
{
    namespace t = to_server;
    const auto reg = [](int type, bus_handler handler) {
        register_bus_handler(bus_direction::to_server, type, handler);
    };
    reg(t::audio_flush, soap_audio_flush);
    reg(t::call_mute, soap_call_mute);
    reg(t::conf_mute, soap_conf_mute);
    reg(t::delete_callport, soap_delete_callport);
    reg(t::move_ivr, soap_move_ivr);
    reg(t::refresh_trunk_registration, refresh_trunk_registration);
    reg(t::reregister_trunk, soap_reregister_trunk);
    reg(t::reset, soap_reset);
    reg(t::send_aoc, soap_send_aoc);
    reg(t::setting, soap_setting);
    reg(t::dialog_cid_set, soap_dialog_cid_set);
    reg(t::fax_detection, soap_fax_detection);
    reg(t::set_playback_speed, soap_set_playback_speed);
    reg(t::end_subscription, end_subscription);
    reg(t::update_socket, soap_update_socket);
}

// Registered from the start, as the dispatcher served them by itself before
// any family was wired.
namespace {
const bool inline_handlers_registered = (register_server_inline_handlers(), true);
}

} // namespace pbx

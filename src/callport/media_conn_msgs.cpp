// The media connection commands carried out on the call ports (the
// messages and their writers: bus/media_conn_msgs.h).
#include "callport/media_conn_msgs.h"

#include <set>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_conn_msgs.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/run_mutexes.h"

namespace pbx {

namespace {

constexpr int32_t default_codec_limit = 256;

shared_string media_conn_msgs_kept(const shared_string& value)
{
    shared_string out = value;
    out.isolate();
    return out;
}

// The first value of a tag, and whether it was there.
struct first_value {
    shared_string value;
    bool present = false;
};

first_value first_of(const shared_string& body, int wanted)
{
    first_value out;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == wanted && !out.present) {
            out.value = v;
            out.present = true;
        }
    });
    return out;
}

std::vector<shared_string> all_of(const shared_string& body, int wanted)
{
    std::vector<shared_string> out;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == wanted)
            out.push_back(v);
    });
    return out;
}

call_port* resolved_port(const shared_string& body)
{
    const int32_t index = lookup_index(first_of(body, tag_reference).value);
    return port_at(index);
}

void release_slot_in(int32_t target, int32_t holder, int32_t kind)
{
    if (call_port* port = port_at(target))
        port->release_source_slot(holder, kind);
}

} // namespace

void soap_connect_calls(const shared_string& body)
{
    srv_run_mutex.must_own("soap_connect_calls", 0);
    std::set<int32_t> ports;
    for (const shared_string& reference : all_of(body, tag_reference)) {
        const int32_t index = lookup_index(reference);
        if (port_at(index))
            ports.insert(index);
    }
    for (const int32_t index : ports) {
        std::set<int32_t> others = ports;
        others.erase(index);
        call_port& port = port_table[size_t(index)];
        port.set_rtp_dest(others);
        port.start_sending();
    }
    for (const int32_t index : ports)
        if (call_port* port = port_at(index))
            port->determine_pt_mode();
}

void soap_change_rtp_dest(const shared_string& body)
{
    srv_run_mutex.must_own("soap_change_rtp_dest", 0);
    call_port* port = resolved_port(body);
    if (!port)
        return;
    std::vector<int32_t> touched;
    for (const shared_string& reference : all_of(body, tag_conn_add)) {
        const int32_t index = lookup_index(reference);
        port->add_media_target(index);
        touched.push_back(index);
    }
    for (const shared_string& reference : all_of(body, tag_conn_remove)) {
        const int32_t index = lookup_index(reference);
        if (port->media_targets.count(index)) {
            release_slot_in(index, port->port_index, slot_kind_talk);
            port->media_targets.erase(index);
        }
        touched.push_back(index);
    }
    port->determine_pt_mode();
    for (const int32_t index : touched)
        if (call_port* other = port_at(index))
            other->determine_pt_mode();
    port->start_sending();
}

void soap_clear_rtp_dest(const shared_string& body)
{
    srv_run_mutex.must_own("soap_clear_rtp_dest", 0);
    call_port* port = resolved_port(body);
    if (!port)
        return;
    const std::set<int32_t> targets = port->media_targets;
    for (const int32_t index : targets) {
        release_slot_in(index, port->port_index, slot_kind_talk);
        port->media_targets.erase(index);
    }
    port->determine_pt_mode();
}

void soap_set_listener(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_listener", 0);
    call_port* port = resolved_port(body);
    if (!port)
        return;
    for (const shared_string& number : all_of(body, tag_conn_add))
        if (!number.empty())
            port->add_listen_target(tlv_int(number));
    for (const shared_string& number : all_of(body, tag_conn_remove)) {
        if (number.empty())
            continue;
        const int32_t index = tlv_int(number);
        if (!is_port_index(index) || !port->listen_targets.count(index))
            continue;
        release_slot_in(index, port->port_index, slot_kind_listen);
        port->listen_targets.erase(index);
        port->determine_pt_mode();
    }
}

void soap_set_codecs(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_codecs", 0);
    call_port* port = resolved_port(body);
    if (!port)
        return;
    const first_value limit = first_of(body, tag_conn_codec_limit);
    port->set_codec_preference(media_conn_msgs_kept(first_of(body, tag_conn_codecs).value),
                               tlv_flag_nocase(first_of(body, tag_conn_codec_lock).value),
                               media_conn_msgs_kept(first_of(body, tag_conn_inband_dtmf).value),
                               limit.present ? tlv_int(limit.value) : default_codec_limit);
    port->determine_pt_mode();
}

void register_media_connections()
{
    register_bus_handler(bus_direction::to_server, to_server::connect_calls, soap_connect_calls);
    register_bus_handler(bus_direction::to_server, to_server::change_rtp_dest, soap_change_rtp_dest);
    register_bus_handler(bus_direction::to_server, to_server::clear_rtp_dest, soap_clear_rtp_dest);
    register_bus_handler(bus_direction::to_server, to_server::set_listener, soap_set_listener);
    register_bus_handler(bus_direction::to_server, to_server::set_codecs, soap_set_codecs);
}

} // namespace pbx

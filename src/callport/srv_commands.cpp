// The server half's small port commands: each reads its fields and changes
// the port, the mixing group or the subscription it names.
#include "callport/srv_commands.h"

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/midcall.h"
#include "callport/mixing_group.h"
#include "callport/pnp_subscribe.h"
#include "callport/port_table.h"
#include "core/run_mutexes.h"

namespace pbx {

namespace {

// Fields of the port commands.
constexpr int tag_caller_id = 17;
constexpr int tag_connection = 132;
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

// A slot of the table, in use or not.
bool valid_port(int32_t n) { return n >= 0 && n < int32_t(port_table_size); }

// The port in use with that number, null when there is none.
call_port* port_in_use_at(int32_t index)
{
    // A slot in use carries its own number in port_index, so the comparison sorts out slots that
    // exist but hold no call.
    call_port* port = port_at(index);
    return port && port->port_index == index ? port : nullptr;
}

// Takes the reference as a plain slot number and checks only the table's range, because the
// connection may be set on a slot that is not in use.
void soap_update_socket(const shared_string& body)
{
    // The handlers change ports that other server code works on too, so the caller must already
    // hold the run mutex; it is not taken here.
    srv_run_mutex.must_own("soap_update_socket", 0);
    // The values come back in the order in which the tags are asked for: v[0] is the reference,
    // v[1] the connection.
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, tag_connection);
    // A field that is no plain decimal becomes -1, which the range test then drops without an
    // answer.
    const int32_t port = tlv_plain_decimal(f.v[0], -1);
    if (valid_port(port))
        set_port_connection(port, f.v[1]);
}

void soap_dialog_cid_set(const shared_string& body)
{
    srv_run_mutex.must_own("soap_dialog_cid_set", 0);
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, tag_caller_id);
    // Goes through lookup_index, unlike the handlers that read a plain slot number; a negative
    // result means that no port was found and the command is dropped.
    const int32_t port = lookup_index(f.v[0]);
    if (port >= 0)
        send_port_cid(port, f.v[1], true);
}

void end_subscription_command(const shared_string& body)
{
    const tlv_three_fields f = tlv_read_fields(body, tag_device_key, tag_provisioning_address);
    end_subscription(f.v[0], f.v[1]);
}

// The port is named by its plain number in field 66 and not by a reference. Only negative numbers
// are stopped here.
void soap_delete_callport(const shared_string& body)
{
    srv_run_mutex.must_own("soap_delete_callport", 0);
    const int32_t port = tlv_plain_decimal(tlv_read_fields(body, tag_port_number).v[0], -1);
    if (port >= 0)
        call_port::erase_call_port(port);
}

void soap_fax_detection(const shared_string& body)
{
    srv_run_mutex.must_own("soap_fax_detection", 0);
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, tag_fax_flag);
    const int32_t port = lookup_index(f.v[0]);
    // tlv_flag turns the field into the switch, so the same message turns detection on and off.
    if (port >= 0)
        fax_detection(port, tlv_flag(f.v[1]));
}

void soap_call_mute(const shared_string& body)
{
    srv_run_mutex.must_own("soap_call_mute", 0);
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, tag_mute_flag);
    const int32_t port = lookup_index(f.v[0]);
    if (port >= 0)
        send_mute(port, tlv_flag(f.v[1]));
}

// Names a mixing group and not a port, so the number is not checked against the port table.
void soap_conf_mute(const shared_string& body)
{
    srv_run_mutex.must_own("soap_conf_mute", 0);
    const tlv_three_fields f = tlv_read_fields(body, tag_mix_group, tag_mute_flag);
    const int32_t number = tlv_plain_decimal(f.v[0], -1);
    if (number >= 0)
        set_mix_group_mute(number, tlv_flag(f.v[1]));
}

void soap_set_playback_speed(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_playback_speed", 0);
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, tag_speed);
    const int32_t port = lookup_index(f.v[0]);
    // A speed that cannot be read becomes 1, one frame per tick forwards, and not 0, which would
    // pause the playback.
    if (port >= 0)
        set_port_playback_speed(port, tlv_plain_decimal(f.v[1], 1));
}

// Both numbers must lie in the table, and copy_port_state then asks that both slots be in use. If
// either test fails, neither port is changed.
void soap_move_ivr(const shared_string& body)
{
    srv_run_mutex.must_own("soap_move_ivr", 0);
    const tlv_three_fields f = tlv_read_fields(body, tag_source_port, tag_target_port);
    const int32_t from = tlv_plain_decimal(f.v[0], -1);
    const int32_t to = tlv_plain_decimal(f.v[1], -1);
    // The target is the first argument, though the message's fields are read source first;
    // swapping them would overwrite the call that is to be kept.
    if (valid_port(from) && valid_port(to))
        copy_port_state(to, from);
}

void soap_send_aoc(const shared_string& body)
{
    srv_run_mutex.must_own("soap_send_aoc", 0);
    const tlv_three_fields f = tlv_read_fields(body, tag_reference, tag_aoc_body);
    const int32_t port = lookup_index(f.v[0]);
    if (port >= 0)
        send_port_info(port, f.v[1]);
}

} // namespace

// Uses port_at and not port_in_use_at, so that a slot can be given its connection before a call
// takes it.
void set_port_connection(int32_t index, const shared_string& connection)
{
    if (call_port* port = port_at(index))
        port->connection = connection;
}

void send_port_info(int32_t index, const shared_string& body)
{
    if (call_port* port = port_in_use_at(index))
        port->send_info(body);
}

// Only sets a flag on the port; nothing is decoded here.
void fax_detection(int32_t index, bool on)
{
    if (call_port* port = port_in_use_at(index))
        port->decode_always = on;
}

void send_mute(int32_t index, bool mute)
{
    if (call_port* port = port_in_use_at(index))
        port->muted = mute;
}

void copy_port_state(int32_t target, int32_t source)
{
    call_port* to = port_in_use_at(target);
    call_port* from = port_in_use_at(source);
    // The source is only copied from here: ending or erasing its call is left to other commands.
    if (to && from)
        to->copy_state(*from);
}

// The step is stored as given, negative values included, and without a range check. It belongs to
// the port's current play_file, and copy_port_state carries it along with that file.
void set_port_playback_speed(int32_t index, int32_t speed)
{
    if (call_port* port = port_in_use_at(index))
        port->play_file.step = speed;
}

// Ties each message type to its handler. A handler added above does nothing until it has a line
// here, and its type must be one that the server half receives.
void register_server_commands()
{
    namespace t = to_server;
    // Fixes the direction once, so that no line below can register a handler for the other half by
    // mistake.
    const auto command = [](int type, bus_handler handler) {
        register_bus_handler(bus_direction::to_server, type, handler);
    };
    command(t::call_mute, soap_call_mute);
    command(t::conf_mute, soap_conf_mute);
    command(t::delete_callport, soap_delete_callport);
    command(t::move_ivr, soap_move_ivr);
    command(t::send_aoc, soap_send_aoc);
    command(t::dialog_cid_set, soap_dialog_cid_set);
    command(t::fax_detection, soap_fax_detection);
    command(t::set_playback_speed, soap_set_playback_speed);
    command(t::end_subscription, end_subscription_command);
    command(t::update_socket, soap_update_socket);
}

} // namespace pbx

/*
 * Carries settings and three kinds of notice between the two halves as tagged messages, with the
 * writer and the reader of each kept side by side so that their field numbers agree. The control
 * half sends with pbxsrv_post and the server half with out_post. Settings land in server_settings,
 * which srv_read_registry serves by index; settings_complete decides whether a stored change also
 * triggers a reaction. The notices keep no state here: their readers collect the fields, check
 * them where needed and pass them on.
 */
#include "bus/settings_copy.h"

#include <cstring>
#include <vector>

#include "bus/catalogue.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/settings_catalogue.h"
#include "net/access_list.h"
#include "net/address.h"

namespace pbx {

namespace {

// Fields of the messages of this unit.
constexpr int tag_setting_name = 85;
constexpr int tag_setting_value = 159;
constexpr int tag_entry_type = 107;
constexpr int tag_comment = 117;
constexpr int tag_address_text = 69;
constexpr int tag_device_key = 4;
constexpr int tag_vendor = 160;
constexpr int tag_model = 79;
constexpr int tag_version = 161;
constexpr int tag_weight = 103;
constexpr int tag_party = 57;
constexpr int tag_packet = 15;

// Settings whose change the server half reacts to.
constexpr int setting_ip_replacement_list = 86;
constexpr int setting_mcast_addresses = 174;
constexpr int setting_mcast_ttl = 175;

// Under srv_run_mutex.
shared_string server_settings[setting_count];
// While false, soap_setting stores values silently, so that the start-up transfer does not run a
// reaction for each setting it brings in.
bool settings_complete = false;

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97); all other bytes must match exactly. The
// length is compared first, so a name that is merely the beginning of another does not match.
bool same_letters(const char* a, const shared_string& b)
{
    const int n = b.length();
    if (int(std::strlen(a)) != n)
        return false;
    for (int i = 0; i < n; ++i) {
        char x = a[i];
        char y = b.at(i);
        if (x >= 'A' && x <= 'Z')
            x = char(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// The index of a setting name, any letter case; setting_not_found for none.
// Looked up in the constant catalogue: the control half's name array may be
// rebuilt by a reload while the server half reads.
int find_setting(const shared_string& name)
{
    if (name.empty())
        return setting_not_found;
    // Entries with an empty name are passed over. The position found here is also the index into
    // server_settings, so the catalogue and that array must keep the same order.
    for (int i = 0; i < setting_count; ++i)
        if (setting_catalogue[i].name[0] != 0 && same_letters(setting_catalogue[i].name, name))
            return i;
    return setting_not_found;
}

// Runs after the new text is stored, so a reaction that reads the copy sees the new value. A
// setting without a case here needs no action: its readers find the new text at their next
// srv_read_registry call.
void react_to_change(int index)
{
    switch (index) {
    case setting_ip_replacement_list:
        bus_neighbours.reload_sip_ip_representations();
        break;
    case setting_codec_preference:
        bus_neighbours.load_codec_setting();
        break;
    // The addresses and the TTL share one reaction, so changing both in two messages sets the
    // ports up twice.
    case setting_mcast_addresses:
    case setting_mcast_ttl:
        bus_neighbours.setup_multicast_ports();
        break;
    default:
        break;
    }
}

} // namespace

// ---- control half ----

void post_setting(const shared_string& name, const shared_string& value)
{
    tlv_builder b(name.length() + value.length() + 8);
    b.add(tag_setting_name, name);
    b.add(tag_setting_value, value);
    pbxsrv_post(b.message(to_server::setting));
}

void on_trusted_address(const shared_string& body)
{
    address_port address;
    int type = 0;
    shared_string comment;
    // Fields are matched by tag, so their order does not matter, and unknown tags are skipped.
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_address: address.address = v; break;
        case tag_port: address.port = tlv_int(v); break;
        case tag_entry_type: type = tlv_int(v); break;
        case tag_comment: comment = v; break;
        default: break;
        }
    });
    // Any other length would make a prefix of the wrong size (no address:
    // a prefix of 0 bits, trusting every sender).
    const int bytes = address.address.length();
    if ((bytes != 4 && bytes != 16) || address.port < 0 || address.port > 65535)
        return;
    // The port counts as 16 more bits of the prefix. An IPv4 address alone gives 32 bits and with
    // port 5060 it gives 48; for IPv6 the figures are 128 and 144.
    const int bits = bytes * 8 + (address.port > 0 ? 16 : 0);
    access_list_add_temporary(address, bits, true, type, 0, comment);
}

void on_auth_failure(const shared_string& body)
{
    address_port address;
    int type = 0;
    int weight = 0;
    shared_string name, packet;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_address: address.address = v; break;
        case tag_port: address.port = tlv_int(v); break;
        case tag_entry_type: type = tlv_int(v); break;
        case tag_weight: weight = tlv_int(v); break;
        case tag_party: name = v; break;
        case tag_packet: packet = v; break;
        default: break;
        }
    });
    const int bytes = address.address.length();
    // A weight of zero or less is dropped along with a malformed address, before anything is
    // logged or counted. A message without the weight field ends here too, since weight starts at
    // 0.
    if ((bytes != 4 && bytes != 16) || weight <= 0)
        return;
    if (log_enabled(log_category_sip, 5)) {
        shared_string text;
        format_text(text, "Wrong credentials from trusted %s for %s", 2,
                    format_arg_string(ip_port_to_string(address)), format_arg_string(name));
        log_add_message_global(0, text, shared_string(), log_category_sip, 5);
    }
    // Any type other than access_udp is reported as access_tcp, including the 0 left by a missing
    // field. The time is that of handling the message, not of the failed request.
    access_list_report_failure(ticks_now(), address, weight, type == access_udp ? access_udp : access_tcp,
                               shared_string("SIP"), packet, name);
}

void on_pnp_request(const shared_string& body)
{
    shared_string address, key, vendor, model, version;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_address_text: address = v; break;
        case tag_device_key: key = v; break;
        case tag_vendor: vendor = v; break;
        case tag_model: model = v; break;
        case tag_version: version = v; break;
        default: break;
        }
    });
    bus_neighbours.pnp_detect_sip(address, key, vendor, model, version);
}

// ---- server half ----

const shared_string& srv_read_registry(int index)
{
    // Static because the function returns a reference: an index out of range still gets an empty
    // text that outlives the call.
    static const shared_string none;
    srv_run_mutex.must_own("srv_read_registry", index);
    ctrl_run_mutex.must_not_own("srv_read_registry", index);
    if (index < 0 || index >= setting_count)
        return none;
    return server_settings[index];
}

bool srv_settings_complete() { return settings_complete; }

// Clearing runs no reactions. With the flag down, the next settings are again stored silently
// until "finished" arrives.
void reset_server_settings()
{
    for (shared_string& s : server_settings)
        s.clear();
    settings_complete = false;
}

void soap_setting(const shared_string& body)
{
    srv_run_mutex.must_own("soap_setting", 0);
    shared_string name, value;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == tag_setting_name)
            name = v;
        else if (tag == tag_setting_value)
            value = v;
    });
    // The marker is tested before the name lookup and its value is not looked at. The codec and
    // multicast reactions run here once, over the whole set, because the changes before it ran
    // none.
    if (name.equals("finished")) {
        settings_complete = true;
        bus_neighbours.load_codec_setting();
        bus_neighbours.setup_multicast_ports();
        return;
    }
    const int index = find_setting(name);
    if (index == setting_not_found)
        return;
    // Kept before the overwrite, so that the comparison below can tell a real change from a value
    // sent again, which must not trigger a reaction.
    const shared_string old = server_settings[index];
    // A text of its own: the message it came in is done with.
    server_settings[index] = value;
    // Detaches the stored text from the message's buffer, which would otherwise stay in use for as
    // long as the setting does.
    server_settings[index].isolate();
    if (settings_complete && !old.equals(value))
        react_to_change(index);
}

void soap_reset(const shared_string&)
{
    // The mutex is asserted again before each stage, with a number from 0 to 4 that tells which
    // stage failed.
    srv_run_mutex.must_own("soap_reset", 0);
    bus_neighbours.clear_registrations();

    srv_run_mutex.must_own("soap_reset", 1);
    // The ports are copied into a list first, so the loop does not walk the Call-ID map while
    // calls are being ended. The map itself is emptied after the loop, which also removes entries
    // whose port was skipped as out of range.
    std::vector<int32_t> ports;
    bus_neighbours.call_id_ports(ports);
    for (int32_t port : ports) {
        if (port < 0 || port >= 1024)
            continue;
        // The hangup comes before the erase, while the port's call data is still in place.
        bus_neighbours.hangup(port, shared_string("bye"));
        bus_neighbours.erase_call_port(port);
    }
    bus_neighbours.clear_call_id_map();

    srv_run_mutex.must_own("soap_reset", 2);
    bus_neighbours.clear_registrations();
    bus_neighbours.clear_mix_groups();

    srv_run_mutex.must_own("soap_reset", 3);
    bus_neighbours.clear_pending_transactions();

    srv_run_mutex.must_own("soap_reset", 4);
    bus_neighbours.clear_trunks();
}

void post_trusted_address(const address_port& address, int type, const shared_string& comment)
{
    tlv_builder b(address.address.length() + comment.length() + 32);
    b.add(tag_address, address.address);
    // Without a port the reader's prefix covers the address alone, and so every port of that host.
    if (address.port > 0)
        b.add_int(tag_port, address.port);
    b.add_int(tag_entry_type, type);
    if (!comment.empty())
        b.add(tag_comment, comment);
    out_post(b.message(to_control::trusted_address));
}

void post_auth_failure(const address_port& address, int type, int weight, const shared_string& name,
                       const shared_string& packet)
{
    // The port is written even when 0, unlike in post_trusted_address. The weight must be above 0,
    // or on_auth_failure drops the message.
    tlv_builder b(address.address.length() + name.length() + packet.length() + 48);
    b.add(tag_address, address.address);
    b.add_int(tag_port, address.port);
    b.add_int(tag_entry_type, type);
    b.add_int(tag_weight, weight);
    b.add(tag_party, name);
    b.add(tag_packet, packet);
    out_post(b.message(to_control::auth_failure));
}

void post_pnp_request(const shared_string& address, const shared_string& device_key, const shared_string& vendor,
                      const shared_string& model, const shared_string& version)
{
    // All five fields are written, empty or not; on_pnp_request passes them on unchecked, so an
    // empty text arrives as an empty text.
    tlv_builder b;
    b.add(tag_address_text, address);
    b.add(tag_device_key, device_key);
    b.add(tag_vendor, vendor);
    b.add(tag_model, model);
    b.add(tag_version, version);
    out_post(b.message(to_control::pnp_request));
}

} // namespace pbx

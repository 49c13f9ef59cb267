#include "prov/delivery/phone_detection.h"

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/neighbours.h"
#include "core/domain_log.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/schema.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "prov/neighbours.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace pbx {

std::map<std::string, detected_phone> detected_phones;

namespace {

constexpr int setting_list_new_macs = 196;
// Bus fields of message 79.
constexpr int detection_tag_mac = 71;
constexpr int detection_tag_url = 151;
// Seconds between two log lines about dropped entries.
constexpr int64_t detection_drop_log_interval = 60;

uint64_t detection_next_order = 0;
int64_t detection_last_drop_log = 0;
bool detection_drop_logged = false;

bool detection_off() { return ctrl_read_registry(setting_list_new_macs).equals("false"); }

std::string detection_key(const shared_string& raw) { return std::string(raw.data(), size_t(raw.length())); }

bool detection_real_mac(const shared_string& mac)
{
    return !mac.empty() && !mac.equals("000000000000");
}

// The six bytes of a MAC text; empty when it is no 12-digit text or all
// zero.
shared_string detection_raw_mac(const shared_string& mac)
{
    if (mac.length() != 12)
        return shared_string();
    const shared_string raw = hex_decode(mac);
    if (raw.length() != 6 || raw.equals(shared_string('\0', 6)))
        return shared_string();
    return raw;
}

void detection_arm(detected_phone& phone, int32_t seconds)
{
    phone.expiry.callback(ctrl_timer_queue, ticks_from_seconds(seconds),
                          callback_argument(detected_phone_expire, phone.mac));
}

// The entry of the MAC, made when missing; beyond the limit the oldest
// entry makes room.
detected_phone& detection_entry(const shared_string& raw)
{
    const std::string key = detection_key(raw);
    auto found = detected_phones.find(key);
    if (found != detected_phones.end())
        return found->second;
    if (detected_phones.size() >= detected_phone_limit) {
        auto oldest = detected_phones.begin();
        for (auto it = detected_phones.begin(); it != detected_phones.end(); ++it)
            if (it->second.order < oldest->second.order)
                oldest = it;
        detected_phones.erase(oldest);
        const int64_t now = int64_t(time_ms::now().value / 1000);
        if (!detection_drop_logged || now - detection_last_drop_log >= detection_drop_log_interval) {
            detection_drop_logged = true;
            detection_last_drop_log = now;
            log_global_and_domain(0, log_category_prov, 4, [] {
                shared_string line;
                return format_text(line, "Detected phones: more than %d, dropping the oldest", 1,
                                   format_arg_int(int32_t(detected_phone_limit)));
            });
        }
    }
    detected_phone& phone = detected_phones[key];
    phone.mac = shared_string(key.data(), int(key.size()));
    phone.order = ++detection_next_order;
    return phone;
}

// Step 3 of the TFTP detection, also used by HTTP.
void detection_record(const shared_string& raw, const pnp_script_answer& answer, const address_port& peer)
{
    detected_phone& phone = detection_entry(raw);
    phone.vendor = answer.vendor;
    phone.model = answer.model;
    phone.version = answer.version;
    phone.ip = peer.address;
    detection_arm(phone, detected_phone_lifetime);
    notify_provisioning();
}

shared_string detection_address_text(const shared_string& bytes)
{
    return ip_to_string(bytes, true);
}

// "adr:port" unless the port is 0 or the default.
shared_string detection_with_port(const shared_string& address, int port, int standard)
{
    if (port == 0 || port == standard)
        return address;
    shared_string out;
    return format_text(out, "%s:%d", 2, format_arg_string(address), format_arg_int(port));
}

} // namespace

void notify_provisioning()
{
    for_each_websocket([](http_request& c) { c.send_websocket(1, shared_string("{\"prov\":\"true\"}")); });
}

void detected_phone_expire(const shared_string& mac)
{
    auto found = detected_phones.find(detection_key(mac));
    if (found != detected_phones.end())
        detected_phones.erase(found);
    notify_provisioning();
}

bool is_detected_phone(const shared_string& mac) { return detected_phones.count(detection_key(mac)) != 0; }

void detected_phones_clear()
{
    detected_phones.clear();
    detection_drop_logged = false;
}

void pnp_detect_sip(const shared_string& address, const shared_string& mac, const shared_string& vendor,
                    const shared_string& model, const shared_string& version)
{
    if (detection_off())
        return;
    const shared_string raw = detection_raw_mac(mac);
    if (raw.empty())
        return;
    const std::string key = detection_key(raw);
    const bool known = detected_phones.count(key) != 0;
    detected_phone& phone = detection_entry(raw);
    if (!known) {
        phone.vendor = vendor;
        phone.model = model;
        phone.version = version;
        phone.ip = ip_text_to_bytes(address);
        detection_arm(phone, detected_phone_lifetime);
    }
    if (!phone.sip_queried) {
        phone.sip_queried = true;
        const pnp_script_answer answer = prov_neighbours.jsGetVendorModelSip(vendor, model, version);
        if (answer.object) {
            phone.vendor = answer.vendor;
            phone.model = answer.model;
            phone.version = answer.version;
            phone.notify_url = answer.url;
            phone.notify_known = answer.notify;
            notify_provisioning();
        }
    }
    if (phone.notify_url.empty())
        return;
    if (!phone.notify_known && tables::macs.find("adr", mac) > 0)
        return;
    shared_string local = utils::get_ip_adr(phone.ip);
    local = local.length() == 4 || local.length() == 16 ? detection_address_text(local) : local;
    const int http = get_http_port(false, phone.ip);
    const int https = get_http_port(true, phone.ip);
    const variable_list variables{
        {shared_string("ip"), local},
        {shared_string("mac"), mac},
        {shared_string("http"), detection_with_port(local, http, 80)},
        {shared_string("https"), detection_with_port(local, https, 443)},
    };
    const shared_string url = call_neighbours.substitute_variables(phone.notify_url, variables);
    tlv_builder b;
    b.add(detection_tag_mac, mac);
    b.add(detection_tag_url, url);
    pbxsrv_post(b.message(to_server::end_subscription));
}

void pnp_detect_tftp(const shared_string& file_name, const shared_string& second, const address_port& peer,
                     shared_string& mac, shared_string& response, shared_string& encoding)
{
    const pnp_script_answer answer = prov_neighbours.jsGetVendorModelTftp(file_name, second);
    if (!answer.object)
        return;
    mac = answer.mac;
    response = answer.response;
    encoding = answer.encoding;
    const bool show = answer.response.empty() || answer.show;
    if (!detection_real_mac(mac) || !show || detection_off())
        return;
    const shared_string raw = detection_raw_mac(mac.to_upper());
    if (raw.empty())
        return;
    detection_record(raw, answer, peer);
}

void pnp_detect_http(const shared_string& mac, const shared_string& user_agent, const address_port& peer)
{
    if (user_agent.empty() || detection_off())
        return;
    pnp_script_answer answer;
    prov_neighbours.jsGetVendorModelHttp(mac, user_agent, answer.vendor, answer.model, answer.version);
    if (answer.vendor.empty())
        return;
    const shared_string raw = detection_raw_mac(mac);
    if (raw.empty())
        return;
    detection_record(raw, answer, peer);
}

void pnp_detect_dhcp(const shared_string& datagram)
{
    usage_scope usage("DHCP");
    const int n = datagram.length();
    auto byte = [&](int at) { return static_cast<unsigned char>(datagram.at(at)); };
    if (n < 240 || byte(0) != 1 || byte(1) != 1 || byte(236) != 99 || byte(237) != 130 || byte(238) != 83 ||
        byte(239) != 99)
        return;
    // The map's key is six bytes: other hardware-address lengths are not
    // phones we can list.
    if (byte(2) != 6)
        return;
    const shared_string raw = datagram.substr(28, 6);

    int type = 0;
    shared_string requested, hostname, vci, product;
    uint32_t lease = 0;
    auto strip_nul = [](const shared_string& text) {
        return !text.empty() && text.at(text.length() - 1) == '\0' ? text.left(text.length() - 1) : text;
    };
    for (int at = 240; at + 2 <= n;) {
        const int code = byte(at);
        if (code == 255)
            break;
        if (code == 0) {
            ++at;
            continue;
        }
        const int length = byte(at + 1);
        if (at + 2 + length > n)
            break;
        const shared_string data = datagram.substr(at + 2, length);
        switch (code) {
        case 53:
            if (length >= 1)
                type = byte(at + 2);
            break;
        case 50: requested = data; break;
        case 12: hostname = strip_nul(data); break;
        case 51:
            lease = 0;
            for (int i = 0; i < length && i < 4; ++i)
                lease = lease << 8 | static_cast<unsigned char>(data.at(i));
            break;
        case 60: vci = strip_nul(data); break;
        case 125:
            if (length >= 6 && data.at(0) == 0 && data.at(1) == 0 && data.at(2) == 0x0D &&
                static_cast<unsigned char>(data.at(3)) == 0xE9) {
                const int inner_end = 5 + static_cast<unsigned char>(data.at(4));
                const int end = inner_end < length ? inner_end : length;
                for (int sub = 5; sub + 2 <= end;) {
                    const int sub_length = static_cast<unsigned char>(data.at(sub + 1));
                    if (sub + 2 + sub_length > end)
                        break;
                    if (data.at(sub) == 3)
                        product = strip_nul(data.substr(sub + 2, sub_length));
                    sub += 2 + sub_length;
                }
            }
            break;
        default: break;
        }
        at += 2 + length;
    }
    if (vci.empty() && !product.empty())
        vci = product;
    if (type != 3 && type != 5 && type != 8)
        return;
    const shared_string address = requested.length() == 4 ? requested : datagram.substr(12, 4);
    if (address.equals(shared_string('\0', 4)))
        return;

    const std::string key = detection_key(raw);
    auto found = detected_phones.find(key);
    if (found != detected_phones.end()) {
        if (lease > 0)
            detection_arm(found->second, int32_t(lease > 0x7fffffffu ? 0x7fffffffu : lease));
        return;
    }
    if (detection_off())
        return;
    const shared_string mac = hex_encode(raw, true);
    pnp_script_answer answer;
    const int32_t row = tables::macs.find("adr", mac);
    if (row > 0) {
        answer.vendor = tables::macs.get(row, "vendor");
        answer.model = tables::macs.get(row, "model");
        answer.version = tables::macs.get(row, "version");
    }
    if (answer.vendor.empty() || answer.model.empty()) {
        const pnp_script_answer script =
            prov_neighbours.jsGetVendorModelDhcp(mac, vci, hostname, detection_address_text(address));
        answer.vendor = script.vendor;
        answer.model = script.model;
        answer.version = script.version;
    }
    detected_phone& phone = detection_entry(raw);
    phone.vendor = answer.vendor;
    phone.model = answer.model;
    phone.version = answer.version;
    phone.hostname = hostname;
    phone.ip = address;
    phone.vci = vci;
    if (lease > 0)
        detection_arm(phone, int32_t(lease > 0x7fffffffu ? 0x7fffffffu : lease));
    notify_provisioning();
}

} // namespace pbx

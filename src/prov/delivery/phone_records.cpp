#include "prov/delivery/phone_records.h"

#include <deque>
#include <map>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/listen_ports.h"
#include "prov/neighbours.h"

namespace pbx {

namespace {

constexpr int setting_pnp_after = 193;

struct account_history {
    int32_t count = 0;
    std::deque<pnp_history_record> records;  // oldest first
};

// Domain -> account -> history.
std::map<int32_t, std::map<int32_t, account_history>> pnp_history;
int32_t next_record_id = 1;

account_history* history_of(int32_t account)
{
    auto domain = pnp_history.find(account_domain(account));
    if (domain == pnp_history.end())
        return nullptr;
    auto found = domain->second.find(account);
    return found == domain->second.end() ? nullptr : &found->second;
}

bool window_open(const shared_string& deadline, int64_t now)
{
    return !deadline.empty() && counter_seconds_until(deadline, now) >= 0;
}

void let_through(const address_port& remote, const shared_string& comment, int minutes)
{
    if (access_list_check(remote, access_http) != 0)
        return;
    const int bits = remote.address.length() * 8 + 16;
    for (int type : {access_http, access_udp, access_tcp})
        access_list_add_temporary(remote, bits, true, type, minutes * 60, comment);
}

} // namespace

std::vector<int32_t> pnp_note_phone_request(int32_t domain, const shared_string& mac, const address_port& remote,
                                            bool account_known, const shared_string& user_agent)
{
    ctrl_run_mutex.must_own("pnp_note_phone_request", 1);
    if (mac.empty())
        return {};
    table& macs = tables::macs;
    const int32_t phone = macs.find("adr", mac);
    if (phone <= 0)
        return {};
    if (!user_agent.empty()) {
        shared_string vendor, model, version;
        prov_neighbours.jsGetVendorModelHttp(mac, user_agent, vendor, model, version);
        if (!vendor.empty()) {
            macs.set(phone, "vendor", vendor, false, false);
            macs.set(phone, "model", model, false, false);
            macs.set(phone, "version", version, true, false);
        }
    }
    std::vector<int32_t> accounts;
    for (const shared_string& id : split_words(macs.get(phone, "user"), ' '))
        accounts.push_back(id.to_int());

    const int minutes = ctrl_read_registry(setting_pnp_after).to_int();
    bool open = false;
    if (!account_known) {
        const int64_t now = ticks_now();
        for (int32_t account : accounts) {
            if (!is_extension(account) || !window_open(get_account_setting(account, "pnp_open"), now))
                continue;
            set_account_setting(account, "pnp_open",
                                hex_of_8_bytes(uint64_t(now + ticks_from_seconds(minutes * 60))));
            open = true;
        }
    }

    std::map<shared_string, int32_t> by_name;
    for (int32_t account : accounts) {
        if (!is_extension(account))
            continue;
        if (!account_known) {
            if (!open)
                continue;
            shared_string comment;
            format_text(comment, "%s@%s (%s)", 3, format_arg_string(account_name(account)),
                        format_arg_string(domain_name(domain)), format_arg_string(mac));
            let_through(remote, comment, minutes);
        }
        by_name[account_name(account)] = account;
    }
    std::vector<int32_t> out;
    for (const auto& entry : by_name)
        out.push_back(entry.second);
    return out;
}

void pnp_close_all_windows()
{
    table& extensions = tables::extensions;
    int32_t closed = 0;
    for (int32_t row = extensions.first(); row > 0; row = extensions.next(row)) {
        if (!extensions.get(row, "pnp_open").empty()) {
            extensions.set(row, "pnp_open", shared_string(), true, false);
            ++closed;
        }
    }
    if (closed > 0 && log_enabled(log_category_general, 5)) {
        shared_string line;
        format_text(line, "Closed %d plug-and-play windows at start-up", 1, format_arg_int(closed));
        log_add_message_global(0, line, shared_string(), log_category_general, 5);
    }
}

void pnp_history_add(int32_t domain, int32_t account, pnp_history_record record)
{
    ctrl_run_mutex.must_own("pnp_history_add", 1);
    account_history& history = pnp_history[domain][account];
    ++history.count;
    while (history.records.size() >= size_t(pnp_history_length))
        history.records.pop_front();
    record.id = next_record_id++;
    history.records.push_back(std::move(record));
}

shared_string get_provisioning_history_json(int32_t account)
{
    ctrl_run_mutex.must_own("get_provisioning_history_json", 1);
    const account_history* history = history_of(account);
    std::vector<shared_string> items;
    if (history) {
        for (const pnp_history_record& r : history->records) {
            shared_string item;
            format_text(item,
                        "{\"id\":%d,\"from\":%j,\"header\":%j,\"when\":%j,\"filename\":%j,\"transport\":%j,"
                        "\"template\":%j,\"encoding\":%j,\"size\":%d}",
                        9, format_arg_int(r.id), format_arg_string(ip_to_string(r.ip, true)),
                        format_arg_string(r.header), format_arg_string(time_ms(r.time).to_text()),
                        format_arg_string(r.filename), format_arg_string(r.transport),
                        format_arg_string(r.template_name), format_arg_string(r.encoding), format_arg_int(r.size));
            items.push_back(item);
        }
    }
    shared_string out;
    format_text(out, "{\"count\":%d,\"history\":[%s]}", 2, format_arg_int(history ? history->count : 0),
                format_arg_string(join(items, ',')));
    return out;
}

const pnp_history_record* find_provisioning_history_record(int32_t account, int32_t id)
{
    const account_history* history = history_of(account);
    if (!history)
        return nullptr;
    for (const pnp_history_record& r : history->records)
        if (r.id == id)
            return &r;
    return nullptr;
}

shared_string get_generated_file(int32_t account, int32_t id)
{
    const pnp_history_record* r = find_provisioning_history_record(account, id);
    if (!r || !r->encoding.equals("image"))
        return shared_string("text/plain");
    const std::string_view name = view_of(r->filename);
    const std::string_view tail = name.size() < 5 ? name : name.substr(name.size() - 4);
    if (tail == ".bmp")
        return shared_string("image/bmp");
    if (tail == ".gif")
        return shared_string("image/gif");
    if (tail == ".tif")
        return shared_string("image/tiff");
    if (tail == ".jpg")
        return shared_string("image/jpeg");
    return shared_string("image/png");
}

void pnp_history_reset(int32_t account)
{
    pnp_history_erase_account(account_domain(account), account);
}

void pnp_history_erase_account(int32_t domain, int32_t account)
{
    ctrl_run_mutex.must_own("pnp_history_erase_account", 1);
    auto found = pnp_history.find(domain);
    if (found != pnp_history.end())
        found->second.erase(account);
}

void pnp_history_erase_domain(int32_t domain)
{
    ctrl_run_mutex.must_own("pnp_history_erase_domain", 1);
    pnp_history.erase(domain);
}

void pnp_history_clear()
{
    pnp_history.clear();
    next_record_id = 1;
}

void rps_sync_mac_list(int32_t domain, const shared_string& macs, bool add)
{
    ctrl_run_mutex.must_own("rps_sync_mac_list", 1);
    for (const shared_string& mac : split(macs, ' ')) {
        if (mac.empty())
            continue;
        if (add)
            prov_neighbours.jsRps("add", mac.to_upper(), domain_name(domain), http_port_number(),
                                  https_port_number());
        else
            prov_neighbours.jsRps("sub", mac.to_upper(), shared_string(), 0, 0);
    }
}

void rps_sync_system()
{
    ctrl_run_mutex.must_own("rps_sync_system", 1);
    prov_neighbours.jsRps("reset", shared_string(), shared_string(), 0, 0);
    const int http = http_port_number();
    const int https = https_port_number();
    table& macs = tables::macs;
    for (int32_t row = macs.first(); row > 0; row = macs.next(row))
        prov_neighbours.jsRps("add", macs.get(row, "adr"), domain_name(macs.get(row, "domain").to_int()), http,
                              https);
}

void rps_sync_domain(int32_t domain)
{
    ctrl_run_mutex.must_own("rps_sync_domain", 1);
    const int http = http_port_number();
    const int https = https_port_number();
    table& macs = tables::macs;
    const shared_string key(domain);
    for (int32_t row = macs.first(); row > 0; row = macs.next(row))
        if (macs.get(row, "domain").equals(key))
            prov_neighbours.jsRps("add", macs.get(row, "adr"), domain_name(domain), http, https);
}

void rps_sync_user(int32_t domain, int32_t account)
{
    ctrl_run_mutex.must_own("rps_sync_user", 1);
    const int http = http_port_number();
    const int https = https_port_number();
    table& macs = tables::macs;
    const shared_string key(domain);
    for (int32_t row = macs.first(); row > 0; row = macs.next(row)) {
        if (!macs.get(row, "domain").equals(key))
            continue;
        for (const shared_string& element : split(macs.get(row, "user"), ' '))
            if (!element.empty() && element.to_int() == account)
                prov_neighbours.jsRps("add", macs.get(row, "adr"), domain_name(domain), http, https);
    }
}

} // namespace pbx

#include "app/metrics.h"

#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "app/main_loop.h"
#include "app/neighbours.h"
#include "app/options.h"
#include "bus/server_loops.h"
#include "call/cdr.h"
#include "sip/receive_filter.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "core/usage.h"
#include "core/xml_element.h"
#include "core/files.h"
#include "db/schema.h"
#include "mail/smtp/smtp_client.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/web_client.h"
#include "plat/net_info.h"
#include "web/request_dispatch.h"

#ifndef PBX_METRICS_API_HOST
#define PBX_METRICS_API_HOST ""
#endif

namespace pbx {

int32_t metrics_samples[metrics_sample_count];
int32_t metrics_sample_index = 0;
shared_string metrics_api_host = PBX_METRICS_API_HOST;

namespace {

// The due time of the next run; 0 until the first run.
int64_t next_due = 0;
// The public-address query: the first run asks at once, later runs when
// the seconds counted reach the interval.
bool public_ip_first = true;
int32_t public_ip_seconds = 0;
// The traffic counts at the last report.
uint32_t last_sip = 0;
uint32_t last_http = 0;

std::string metrics_text_of(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// Events per second over the report's period, as a JSON number.
std::string rate_text(uint32_t now, uint32_t before)
{
    const uint32_t events = now - before; // the counts wrap at 32 bits
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", double(events) / metrics_period_seconds);
    return buf;
}

std::string quoted_json(const shared_string& s)
{
    shared_string out;
    format_text(out, "%j", 1, format_arg_string(s));
    return metrics_text_of(out);
}

void ignore_answer(const shared_string&, const shared_string&, const shared_string&, int, const shared_string&,
                   const header_list&)
{
}

// The address in the answer text as 4 or 16 bytes; empty when it is none,
// or the any-address.
shared_string public_address_of(const shared_string& text)
{
    std::string t = metrics_text_of(text);
    const size_t first = t.find_first_not_of(" \t\r\n");
    const size_t last = t.find_last_not_of(" \t\r\n");
    t = first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
    unsigned char bytes[16];
    int length = 0;
    if (inet_pton(AF_INET, t.c_str(), bytes) == 1)
        length = 4;
    else if (inet_pton(AF_INET6, t.c_str(), bytes) == 1)
        length = 16;
    else
        return shared_string();
    bool any = true;
    for (int i = 0; i < length; ++i)
        any = any && bytes[i] == 0;
    return any ? shared_string() : shared_string(reinterpret_cast<const char*>(bytes), length);
}

void store_cpu_counters()
{
    int32_t maximum = metrics_samples[0], minimum = metrics_samples[0], sum = 0, squares = 0;
    for (int32_t s : metrics_samples) {
        maximum = s > maximum ? s : maximum;
        minimum = s < minimum ? s : minimum;
        sum += s;
        squares += s * s;
    }
    global_usage_by_name("cpu_max").append_slot(maximum);
    global_usage_by_name("cpu_avg").append_slot((sum + metrics_sample_count / 2) / metrics_sample_count);
    const uint32_t sip = uint32_t(sip_packets_received.load(std::memory_order_relaxed));
    const uint32_t http = uint32_t(http_requests_handled);
    metrics_report(sum, minimum, maximum, squares, sip, http);
    // The next period's rates count from here, sent or not.
    last_sip = sip;
    last_http = http;
}

void query_public_address()
{
    const shared_string url = ctrl_read_registry(setting_ip_public_ip_service_url);
    const int32_t interval = ctrl_read_registry(setting_ip_public_ip_interval).to_int();
    if (interval <= 5 || url.empty())
        return;
    public_ip_seconds += 3;
    if (public_ip_first) {
        public_ip_first = false;
    } else if (public_ip_seconds >= interval) {
        public_ip_seconds -= interval;
    } else {
        return;
    }
    webclient_get_url(0, shared_string(), url, public_ip_answer);
}

} // namespace

void metrics_clear_history()
{
    for (int32_t& s : metrics_samples)
        s = 0;
    metrics_sample_index = 0;
}

int32_t metrics_cpu_sample_next() { return metrics_samples[metrics_sample_index]; }

void metrics_timer()
{
    metrics_samples[metrics_sample_index] = (media_cpu_meter.load(std::memory_order_relaxed) + 50) / 100;
    if (++metrics_sample_index >= metrics_sample_count) {
        metrics_sample_index = 0;
        store_cpu_counters();
    }
    query_public_address();
    if (next_due == 0)
        next_due = ticks_now();
    next_due += ticks_from_seconds(3);
    metrics_timeout.callback(ctrl_timer_queue, at_ticks{next_due}, callback_argument(metrics_timer));
}

shared_string metrics_report_name()
{
    shared_string name;
    const xml_element reporting(load_file(shared_string::concat(server_dir, shared_string("reporting.xml")), true),
                                true);
    reporting.child_text(shared_string("Name"), name);
    if (name.empty())
        name = ctrl_read_registry(setting_sys_name);
    if (name.empty())
        name = shared_string("System Name");
    return name;
}

shared_string metrics_report_body(int32_t sum, int32_t minimum, int32_t maximum, int32_t squares, uint32_t sip,
                                  uint32_t http)
{
    const int32_t registrations = tables::registrations.count(shared_string("event"), shared_string());
    const int32_t subscriptions = tables::registrations.size() - registrations;
    const int64_t uptime = (ticks_now() - start_counter + counter_frequency / 2) / counter_frequency;
    auto number = [](int64_t v) { return std::to_string(v); };
    std::string component = "{\"name\":" + quoted_json(metrics_report_name()) +
                            ",\"guid\":\"com.zantro.pbx\",\"duration\":" + number(metrics_period_seconds) +
                            ",\"metrics\":{\"Component/Traffic/SIP[packets/sec]\":" + rate_text(sip, last_sip) +
                            ",\"Component/Traffic/HTTP[packets/sec]\":" + rate_text(http, last_http) +
                            ",\"Component/Load/Media[usage]\":[" + number(sum) + "," +
                            number(metrics_sample_count) + "," + number(minimum) + "," + number(maximum) + "," +
                            number(squares) + "],\"Component/PBX/CDR[units]\":" +
                            number(app_neighbours.cdr_ids_size()) +
                            ",\"Component/PBX/Emails[units]\":" + number(email_sent) +
                            ",\"Component/PBX/Uptime[sec]\":" + number(uptime) +
                            ",\"Component/PBX/Minutes[units]\":" + number(call_stats.answered_seconds.load() / 60) +
                            ",\"Component/PBX/Registrations[units]\":" + number(registrations) +
                            ",\"Component/PBX/Subscriptions[units]\":" + number(subscriptions) +
                            ",\"Component/PBX/Calls[units]\":" + number(tables::cobjs.size()) + "}}";
    std::string host;
    if (plat::host_name(host) != 0 || host.empty())
        host = metrics_default_host;
    const std::string body = "{\"agent\":{\"host\":" + quoted_json(shared_string(host.c_str())) +
                             ",\"pid\":\"telmond\",\"version\":\"66.0\"},\"components\":[" + component + "]}";
    return shared_string(body.data(), int(body.size()));
}

void metrics_report(int32_t sum, int32_t minimum, int32_t maximum, int32_t squares, uint32_t sip, uint32_t http)
{
    const shared_string key = ctrl_read_registry(setting_relic_license_key);
    if (key.empty() || metrics_api_host.empty())
        return;
    const shared_string body = metrics_report_body(sum, minimum, maximum, squares, sip, http);
    header_list headers;
    // The key is masked in the web client's log lines.
    headers.add(shared_string("X-License-Key"), key, 1);
    headers.add(shared_string("Content-Type"), shared_string("application/json"), 0);
    headers.add(shared_string("Accept"), shared_string("application/json"), 0);
    webclient_request(0, shared_string(), shared_string("https"), metrics_api_host,
                      shared_string("/platform/v1/metrics"), shared_string("POST"), body, headers, ignore_answer,
                      15000, 15000, 1, 1, 1);
}

void public_ip_answer(const shared_string&, const shared_string&, const shared_string&, int status,
                      const shared_string& body, const header_list&)
{
    if (status < 200 || status > 299)
        return;
    shared_string text = body;
    if (!body.empty() && body.at(0) == '{')
        text = json_value(body).get_string("ip");
    const shared_string address = public_address_of(text);
    if (address.empty() || !set_public_ip(address))
        return;
    if (log_enabled(log_category_general, 3)) {
        shared_string line;
        format_text(line, "Use public IP %s", 1, format_arg_string(ip_to_string(address, true)));
        log_add_message_global(0, line, body, log_category_general, 3);
    }
}

void metrics_reset()
{
    metrics_clear_history();
    metrics_timeout.clear();
    next_due = 0;
    public_ip_first = true;
    public_ip_seconds = 0;
    last_sip = 0;
    last_http = 0;
}

} // namespace pbx

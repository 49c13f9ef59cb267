#include "sip/trunk_metrics.h"

#include "core/format_text.h"
#include "core/time_ms.h"

namespace pbx {

int64_t (*trunk_metrics_clock)() = ticks_now;

void registration_metrics::start(const shared_string& host)
{
    sent_at = trunk_metrics_clock();
    registrar_host = host.to_lower();
    registrar_host.isolate();
}

shared_string registration_metrics::record_response(int32_t status, int64_t granted)
{
    if (sent_at == 0 || status < 200)
        return shared_string();
    const int64_t now = trunk_metrics_clock();
    const int64_t delay = ms_from_ticks(now - sent_at);
    last_delay = delay > INT32_MAX ? INT32_MAX : delay < 0 ? 0 : int32_t(delay);
    sent_at = 0;
    last_status = status;
    if (status >= 300) {
        ++failures;
        if (status == 401 || status == 407)
            ++auth_failures;
        else if (status == 408)
            ++timeouts;
    } else {
        // A sum of a period's delays stays far below 2^31 ms; saturate all
        // the same rather than wrap.
        delay_sum = int64_t(delay_sum) + last_delay > INT32_MAX ? INT32_MAX : delay_sum + last_delay;
        ++successes;
    }

    shared_string text;
    if (granted < period) {
        if (period_start == 0) {
            period_start = now;
            return shared_string();
        }
        if (ms_from_ticks(now - period_start) + 500 >= int64_t(period) * 1000)
            text = report(false);
    } else {
        text = report(true);
    }
    if (!text.empty()) {
        period_start = now;
        delay_sum = successes = failures = timeouts = auth_failures = 0;
    }
    return text;
}

shared_string registration_metrics::report(bool per_registration) const
{
    shared_string out;
    if (registrar_host.empty())
        return out;
    format_text(out, "x-RegData: RPN=%s\r\n", 1, format_arg_string(registrar_host));
    shared_string line;
    if (per_registration) {
        format_text(line, "x-RegMetrics: RRD=%d RRS=%d\r\n", 2, format_arg_int(last_delay), format_arg_int(last_status));
        out.append(line);
        return out;
    }
    const int32_t mean = successes > 0 ? int32_t((int64_t(delay_sum) + successes / 2) / successes) : 0;
    format_text(line, "x-RegIntMetrics: RMD=%d RSC=%d", 2, format_arg_int(mean), format_arg_int(successes));
    out.append(line);
    const struct {
        const char* format;
        int32_t value;
    } counts[] = {{" RFC=%d", failures}, {" RFT=%d", timeouts}, {" RFU=%d", auth_failures}};
    for (const auto& c : counts) {
        if (c.value <= 0)
            continue;
        format_text(line, c.format, 1, format_arg_int(c.value));
        out.append(line);
    }
    out.append(" RDU=0\r\n");
    return out;
}

} // namespace pbx

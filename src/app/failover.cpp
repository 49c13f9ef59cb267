#include "app/failover.h"

#include <string>

#include "app/options.h"
#include "bus/trunk_msgs.h"
#include "call/neighbours.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/text_escape.h"
#include "core/time_ms.h"
#include "core/xml_element.h"
#include "db/load.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "net/web_client.h"

namespace pbx {

failover_values failover;
timeout failover_timer;

namespace {

void failover_log_line(int level, const shared_string& text)
{
    if (log_enabled(log_category_general, level))
        log_add_message_global(0, text, shared_string(), log_category_general, level);
}

void set_state(int state) { failover_state = state; }

shared_string settings_path() { return shared_string::concat(server_dir, shared_string(failover_file_name)); }

std::string decimal(int32_t value) { return std::to_string(value); }

} // namespace

const char* failover_state_name(int state)
{
    switch (state) {
    case failover_waiting: return "waiting";
    case failover_verifying: return "verifying";
    case failover_taken_over: return "failover";
    default: return "starting";
    }
}

shared_string failover_file_text()
{
    std::string text = "<?xml version=\"1.0\"?>\n<Failover>\n";
    text += "  <Interval>" + decimal(failover_interval) + "</Interval>\n";
    text += "  <Failures>" + decimal(failover.failures) + "</Failures>\n";
    shared_string out(text.data(), int(text.size()));
    const struct {
        const char* name;
        const shared_string& value;
    } texts[] = {{"Primary", failover.primary}, {"Validate", failover.validate}, {"ActionUrl", failover.actionurl}};
    for (const auto& t : texts) {
        shared_string line;
        format_text(line, "  <%s>%s</%s>\n", 3, format_arg_text(t.name), format_arg_string(xml_escape(t.value)),
                    format_arg_text(t.name));
        out.append(line);
    }
    out.append(shared_string("</Failover>\n"));
    return out;
}

void failover_load()
{
    set_state(failover_starting);
    const shared_string text = load_file(settings_path(), true);
    if (text.empty())
        return;
    const xml_element root(text, true);
    shared_string interval, failures;
    shared_string rest = root.content;
    while (!rest.empty()) {
        const xml_element child(xml_take_element(rest));
        if (child.name.equals("Interval"))
            interval = child.decoded_text();
        else if (child.name.equals("Failures"))
            failures = child.decoded_text();
        else if (child.name.equals("Primary"))
            failover.primary = child.decoded_text();
        else if (child.name.equals("Validate"))
            failover.validate = child.decoded_text();
        else if (child.name.equals("ActionUrl"))
            failover.actionurl = child.decoded_text();
    }
    failover_interval = interval.to_int();
    failover.failures = failures.to_int();
    failover_arm_timer();
}

shared_string failover_json()
{
    shared_string out;
    return format_text(out, "{\"interval\":%j,\"failures\":%j,\"primary\":%j,\"validate\":%j,\"actionurl\":%s,\"state\":%j}",
                       6, format_arg_int(failover_interval), format_arg_int(failover.failures),
                       format_arg_string(failover.primary), format_arg_string(failover.validate),
                       format_arg_string(failover.actionurl), format_arg_string(shared_string(failover_state_name(failover_state))));
}

void failover_update(const shared_string& json)
{
    const json_value v(json);
    if (v.type == json_object) {
        auto string_member = [&](const char* name, shared_string& out) {
            const auto it = v.object.find(std::string_view(name));
            if (it != v.object.end() && it->second.type == json_string) {
                out = it->second.string;
                return true;
            }
            return false;
        };
        shared_string text;
        if (string_member("interval", text))
            failover_interval = text.to_int();
        if (string_member("failures", text))
            failover.failures = text.to_int();
        string_member("primary", failover.primary);
        string_member("validate", failover.validate);
        const auto it = v.object.find(std::string_view("actionurl"));
        if (it != v.object.end() && it->second.type == json_object) {
            shared_string stored("{");
            bool first = true;
            for (const auto& [name, member] : it->second.object) {
                const shared_string value = member.type == json_string ? member.string : member.to_text();
                shared_string pair;
                format_text(pair, "%j:%j", 2, format_arg_string(name), format_arg_string(value));
                if (!first)
                    stored.append(',');
                stored.append(pair);
                first = false;
            }
            stored.append('}');
            failover.actionurl = stored;
        }
    }
    save_file(failover_file_text(), settings_path());
    failover_arm_timer();
}

void failover_arm_timer()
{
    if (failover_interval <= 0) {
        failover_log_line(5, shared_string("Clear failover checking"));
        failover_timer.clear();
        return;
    }
    if (log_enabled(log_category_general, 5)) {
        shared_string text;
        failover_log_line(5, format_text(text, "Check failover every %ds", 1, format_arg_int(failover_interval)));
    }
    failover_timer.callback(ctrl_timer_queue, ticks_from_seconds(failover_interval),
                            callback_argument(failover_check_timer));
}

void failover_check_timer()
{
    failover_log_line(9, shared_string("Check failover"));
    if (failover_state == failover_verifying)
        webclient_get_url(0, shared_string(), failover.validate, failover_check_answer);
    else if (failover_state != failover_taken_over)
        webclient_get_url(0, shared_string(), failover.primary, failover_check_answer);
    if (failover_interval > 0)
        failover_timer.callback(ctrl_timer_queue, ticks_from_seconds(failover_interval),
                                callback_argument(failover_check_timer));
}

void failover_check_answer(const shared_string&, const shared_string&, const shared_string&, int status,
                           const shared_string&, const header_list&)
{
    const bool answered = status != webclient_timed_out && status != webclient_closed;
    if (answered) {
        if (failover_state == failover_verifying) {
            failover_log_line(1, shared_string("Reference host check succeeded, starting failover"));
            set_state(failover_taken_over);
            failover_take_over();
            return;
        }
        failover.failure_count = 0;
        if (failover_state == failover_starting) {
            failover_log_line(3, shared_string("Primary server is available, starting to monitor"));
            set_state(failover_waiting);
        }
        return;
    }
    if (failover_state == failover_verifying) {
        failover_log_line(1, shared_string("Reference host check failed, no failover action triggered"));
        set_state(failover_waiting);
        failover.failure_count = 0;
        return;
    }
    ++failover.failure_count;
    // A node that has taken over stays so until the settings are loaded
    // again: a late failure of a poll sent before is only counted.
    if (failover.failure_count >= failover.failures && failover_state != failover_taken_over) {
        failover_log_line(1, shared_string("Primary host check failed, starting to verify with reference server"));
        set_state(failover_verifying);
        return;
    }
    if (log_enabled(log_category_general, 1)) {
        shared_string text;
        failover_log_line(1, format_text(text, "Primary host check failed %d/%d", 2,
                                         format_arg_int(failover.failure_count), format_arg_int(failover.failures)));
    }
}

void failover_take_over()
{
    load_database();
    for (int32_t id = tables::trunks.first(); id != 0; id = tables::trunks.next(id))
        post_reregister_trunk(shared_string(decimal(id).c_str()));
    call_neighbours.action_url_send(0, failover.actionurl, action_url_fields());
}

void failover_reset()
{
    failover_timer.clear();
    failover = failover_values();
    failover_interval = 0;
    failover_state = failover_starting;
}

} // namespace pbx

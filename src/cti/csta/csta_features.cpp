#include "cti/csta/csta_features.h"

#include <algorithm>
#include <cstdint>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_events.h"
#include "cti/csta/csta_transport.h"
#include "db/table.h"
#include "web/http_request.h"

namespace pbx {

namespace {

const char* const xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

shared_string setting(int32_t account, const char* name) { return get_account_setting(account, shared_string(name)); }

int32_t ring_count_of(const shared_string& timeout) { return timeout.to_int() / 6 + 1; }

// The request's children by lower-case name.
struct feature_request {
    shared_string device;
    shared_string values[4];
};
feature_request read_request(const shared_string& content, const char* const* names, int count)
{
    feature_request out;
    for (const csta_child& child : csta_children(content)) {
        if (child.name.equals("device")) {
            out.device = csta_device_name(csta_value(child));
            continue;
        }
        for (int i = 0; i < count; ++i)
            if (child.name.equals(names[i]))
                out.values[i] = csta_value(child);
    }
    return out;
}

void log_invalid(int32_t domain, const char* pattern, const shared_string& device)
{
    if (!csta_log_on(domain, 5))
        return;
    shared_string line;
    csta_log(domain, 5, format_text(line, pattern, 1, format_arg_string(device)));
}

// The device's account for a setting change, 0 after an error answer.
int32_t account_to_change(csta_request& request, const shared_string& device, const char* log_pattern)
{
    const int32_t account = find_account(request.domain, device);
    if (account <= 0) {
        if (log_pattern)
            log_invalid(request.domain, log_pattern, device);
        request.answer = csta_error_answer(request.header, "invalidDeviceID");
        return 0;
    }
    if (!csta_may_act(request, account)) {
        log_invalid(request.domain, "CSTA: the session may not change the features of %s", device);
        request.answer = csta_error_answer(request.header, "privilegeViolation");
        return 0;
    }
    return account;
}

void answer_value(csta_request& request, const char* root, const char* element, const shared_string& value)
{
    shared_string xml;
    format_text(xml, "%s<%s xmlns=\"%s\">\r\n<%s>%m</%s>\r\n</%s>", 7, format_arg_text(xml_declaration),
                format_arg_text(root), format_arg_string(shared_string(csta_ns_ed3)), format_arg_text(element),
                format_arg_string(value), format_arg_text(element), format_arg_text(root));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

void audit(const web_session& session, int32_t account, const shared_string& text)
{
    add_audit_log(account, session, text);
}

void audit1(const web_session& session, int32_t account, const char* pattern, const shared_string& value)
{
    shared_string text;
    audit(session, account, format_text(text, pattern, 1, format_arg_string(value)));
}

// The monitors' device-only events: the pattern takes the namespace, the
// monitor id and the device, then the value.
void device_event(const resultset& monitors, const char* pattern, const shared_string* value)
{
    for (int32_t monitor : monitors) {
        const shared_string device = csta_monitors.get(monitor, shared_string("d"));
        shared_string xml;
        if (value)
            format_text(xml, pattern, 4, format_arg_string(shared_string(csta_ns_ed4)), format_arg_int(monitor),
                        format_arg_string(device), format_arg_string(*value));
        else
            format_text(xml, pattern, 3, format_arg_string(shared_string(csta_ns_ed4)), format_arg_int(monitor),
                        format_arg_string(device));
        csta_send_to_monitor(monitor, xml);
    }
}

} // namespace

void csta_get_message_waiting_indicator(csta_request& request)
{
    const feature_request r = read_request(request.content, nullptr, 0);
    const int32_t account = find_account(request.domain, r.device);
    if (account <= 0) {
        request.answer = csta_error_answer(request.header, "invalidDeviceID");
        return;
    }
    const bool waiting = setting(account, "vm_indicator").field(0, '/').to_int() != 0;
    answer_value(request, "GetMessageWaitingIndicatorResponse", "messageWaitingOn",
                 shared_string(waiting ? "true" : "false"));
}

void csta_set_mwi(csta_request& request)
{
    static const char* const names[] = {"messagewaitingon"};
    const feature_request r = read_request(request.content, names, 1);
    const int32_t account = account_to_change(request, r.device, "csta_set_mwi: invalid device id %s");
    if (account <= 0)
        return;
    if (r.values[0].equals("false"))
        set_account_setting(account, shared_string("vm_indicator"), shared_string());
    // The phones hear of the indicator whatever the request said.
    accounts_neighbours.mwi_notify_account(account, 0);
    request.answer = csta_empty_answer(request.header, "SetMessageWaitingIndicatorResponse");
}

void csta_get_do_not_disturb(csta_request& request)
{
    const feature_request r = read_request(request.content, nullptr, 0);
    const int32_t account = find_account(request.domain, r.device);
    if (account <= 0) {
        request.answer = csta_error_answer(request.header, "invalidDeviceID");
        return;
    }
    answer_value(request, "GetDoNotDisturbResponse", "doNotDisturbOn",
                 shared_string(csta_do_not_disturb_on(account) ? "true" : "false"));
}

void csta_set_dnd(csta_request& request)
{
    static const char* const names[] = {"donotdisturbon"};
    const feature_request r = read_request(request.content, names, 1);
    const int32_t account = account_to_change(request, r.device, "csta_set_dnd: invalid device id %s");
    if (account <= 0)
        return;
    csta_store_do_not_disturb(account, request.connection.get_session(), r.values[0]);
    request.answer = csta_empty_answer(request.header, "SetDoNotDisturbResponse");
}

void csta_get_forwarding(csta_request& request)
{
    const feature_request r = read_request(request.content, nullptr, 0);
    const int32_t account = find_account(request.domain, r.device);
    if (account <= 0) {
        request.answer = csta_error_answer(request.header, "invalidDeviceID");
        return;
    }
    shared_string items;
    for (const csta_forwarding& f : csta_read_forwarding(account))
        items.append(csta_forward_list_item(f.type, f.destination, f.ring_count));
    shared_string xml;
    if (items.empty())
        format_text(xml,
                    "%s<GetForwardingResponse xmlns=\"%s\">\r\n"
                    "<forwardingList><forwardListItem>\r\n"
                    "<forwardStatus>false</forwardStatus>\r\n"
                    "</forwardListItem></forwardingList>\r\n"
                    "</GetForwardingResponse>",
                    2, format_arg_text(xml_declaration), format_arg_string(shared_string(csta_ns_ed3)));
    else
        format_text(xml,
                    "%s<GetForwardingResponse xmlns=\"%s\">\r\n"
                    "<forwardingList>%s</forwardingList>\r\n"
                    "</GetForwardingResponse>",
                    3, format_arg_text(xml_declaration), format_arg_string(shared_string(csta_ns_ed3)),
                    format_arg_string(items));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

void csta_set_forwarding(csta_request& request)
{
    static const char* const names[] = {"forwardingtype", "activateforward", "forwarddn", "ringcount"};
    const feature_request r = read_request(request.content, names, 4);
    const int32_t account = account_to_change(request, r.device, nullptr);
    if (account <= 0)
        return;
    if (!csta_store_forwarding(account, request.connection.get_session(), r.values[0], r.values[1].equals("true"),
                               r.values[2], r.values[3])) {
        request.answer = csta_error_answer(request.header, "invalidForwardingType");
        return;
    }
    request.answer = csta_empty_answer(request.header, "SetForwardingResponse");
}

bool csta_do_not_disturb_on(int32_t account) { return setting(account, "dnd").equals("true"); }

void csta_store_do_not_disturb(int32_t account, const web_session& session, const shared_string& value)
{
    audit1(session, account, "DND set to %s", value);
    set_account_setting(account, shared_string("dnd"), value);
}

std::vector<csta_forwarding> csta_read_forwarding(int32_t account)
{
    std::vector<csta_forwarding> out;
    const shared_string cfa = setting(account, "cfa");
    const shared_string cfr = setting(account, "cfr");
    if (!cfa.empty() || !cfr.empty()) {
        out.push_back(csta_forwarding{shared_string("forwardImmediate"), cfr.empty() ? cfa : cfr, 0});
        return out;
    }
    const shared_string cfb = setting(account, "cfb");
    const shared_string cfn = setting(account, "cfn");
    if (!cfb.empty())
        out.push_back(csta_forwarding{shared_string("forwardBusy"), cfb, 0});
    if (!cfn.empty())
        out.push_back(
            csta_forwarding{shared_string("forwardNoAns"), cfn, ring_count_of(setting(account, "cfn_timeout"))});
    return out;
}

bool csta_store_forwarding(int32_t account, const web_session& session, const shared_string& type, bool on,
                           const shared_string& destination, const shared_string& ring_count)
{
    if (type.equals("forwardImmediate")) {
        if (on)
            audit1(session, account, "Call forward set to %s", destination);
        else
            audit(session, account, shared_string("Call forward cleared"));
        set_account_setting(account, shared_string("cfa"), on ? destination : shared_string());
    } else if (type.equals("forwardBusy")) {
        if (on)
            audit1(session, account, "Call forward on busy set to %s", destination);
        else
            audit(session, account, shared_string("Call forward on busy cleared"));
        set_account_setting(account, shared_string("cfb"), on ? destination : shared_string());
    } else if (type.equals("forwardNoAns")) {
        if (on) {
            // A ring count from the client: kept within what the seconds
            // can hold, never wrapped.
            const int32_t seconds =
                int32_t(std::clamp<int64_t>(int64_t(ring_count.to_int()) * 6, 0, INT32_MAX));
            shared_string text;
            audit(session, account,
                  format_text(text, "Call forward on timeout set to %s after %d seconds", 2,
                              format_arg_string(destination), format_arg_int(seconds)));
            set_account_setting(account, shared_string("cfn"), destination);
            set_account_setting(account, shared_string("cfn_timeout"), shared_string(seconds));
        } else {
            audit(session, account, shared_string("Call forward on timeout cleared"));
            set_account_setting(account, shared_string("cfn"), shared_string());
        }
    } else {
        return false;
    }
    return true;
}

shared_string csta_forward_list_item(const shared_string& type, const shared_string& destination, int32_t ring_count)
{
    shared_string item;
    if (ring_count != 0)
        return format_text(item,
                           "<forwardListItem><forwardingType>%m</forwardingType><forwardStatus>%m</forwardStatus>"
                           "<forwardDN>%m</forwardDN><ringCount>%d</ringCount></forwardListItem>",
                           4, format_arg_string(type), format_arg_string(shared_string("true")), format_arg_string(destination),
                           format_arg_int(ring_count));
    return format_text(item,
                       "<forwardListItem><forwardingType>%m</forwardingType><forwardStatus>%m</forwardStatus>"
                       "<forwardDN>%m</forwardDN></forwardListItem>",
                       3, format_arg_string(type), format_arg_string(shared_string("true")), format_arg_string(destination));
}

void csta_do_not_disturb_event(const resultset& monitors, const shared_string& value)
{
    device_event(monitors,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                 "<DoNotDisturbEvent xmlns=\"%s\">\r\n"
                 "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                 "  <device>%m</device>\r\n"
                 "  <doNotDisturbOn>%m</doNotDisturbOn>\r\n"
                 "</DoNotDisturbEvent>",
                 &value);
}

void csta_forwarding_event(const resultset& monitors, const shared_string& type, const shared_string& status,
                           const shared_string& destination, int32_t ring_count)
{
    const bool with_count = type.equals("forwardNoAns");
    for (int32_t monitor : monitors) {
        const shared_string device = csta_monitors.get(monitor, shared_string("d"));
        shared_string count_line;
        if (with_count)
            format_text(count_line, "  <ringCount>%d</ringCount>\r\n", 1, format_arg_int(ring_count));
        shared_string xml;
        format_text(xml,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<ForwardingEvent xmlns=\"%s\">\r\n"
                    "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                    "  <device><deviceIdentifier>%m</deviceIdentifier></device>\r\n"
                    "  <forwardingType>%m</forwardingType>\r\n"
                    "  <forwardStatus>%m</forwardStatus>\r\n"
                    "  <forwardTo>%m</forwardTo>\r\n"
                    "%s</ForwardingEvent>",
                    7, format_arg_string(shared_string(csta_ns_ed4)), format_arg_int(monitor),
                    format_arg_string(device), format_arg_string(type), format_arg_string(status),
                    format_arg_string(destination), format_arg_string(count_line));
        csta_send_to_monitor(monitor, xml);
    }
}

void csta_out_of_service_event(const resultset& monitors)
{
    device_event(monitors,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                 "<OutOfServiceEvent xmlns=\"%s\">\r\n"
                 "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                 "  <device><deviceIdentifier>%m</deviceIdentifier></device>\r\n"
                 "</OutOfServiceEvent>",
                 nullptr);
}

void csta_back_in_service_event(const resultset& monitors)
{
    device_event(monitors,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                 "<BackInServiceEvent xmlns=\"%s\">\r\n"
                 "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                 "  <device><deviceIdentifier>%m</deviceIdentifier></device>\r\n"
                 "</BackInServiceEvent>",
                 nullptr);
}

void csta_notify_feature(int32_t domain, int32_t account, const shared_string& name, const shared_string& value)
{
    const resultset monitors = csta_monitors_of(account);
    if (monitors.empty())
        return;
    if (csta_log_on(domain, 8)) {
        shared_string line;
        csta_log(domain, 8,
                 format_text(line, "notifying the %s=%s for %s", 3, format_arg_string(name),
                             format_arg_string(value.empty() ? shared_string("empty") : value),
                             format_arg_string(account_name(account))));
    }
    const shared_string status(value.empty() ? "false" : "true");
    if (name.equals("dnd")) {
        csta_do_not_disturb_event(monitors, value);
    } else if (name.equals("cfa")) {
        csta_forwarding_event(monitors, shared_string("forwardImmediate"), status, value, 0);
    } else if (name.equals("cfb")) {
        csta_forwarding_event(monitors, shared_string("forwardBusy"), status, value, 0);
    } else if (name.equals("cfn")) {
        csta_forwarding_event(monitors, shared_string("forwardNoAns"), status, value,
                              ring_count_of(setting(account, "cfn_timeout")));
    } else if (name.equals("cfn_timeout")) {
        const shared_string cfn = setting(account, "cfn");
        if (!cfn.empty())
            csta_forwarding_event(monitors, shared_string("forwardNoAns"), shared_string("true"), cfn,
                                  ring_count_of(value));
    } else if (name.equals("REGISTER")) {
        if (value.equals("true"))
            csta_back_in_service_event(monitors);
        else
            csta_out_of_service_event(monitors);
    }
}

} // namespace pbx

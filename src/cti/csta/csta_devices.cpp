#include "cti/csta/csta_devices.h"

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/resultset.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_transport.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_info.h"
#include "presence/live_contacts.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

shared_string calls_of(const resultset& rows, table& t, const char* column)
{
    shared_string items;
    const shared_string name(column);
    for (int32_t row : rows) {
        shared_string item;
        items.append(format_text(item, "<call>%m</call>", 1, format_arg_string(t.get(row, name))));
    }
    return items;
}

} // namespace

int32_t csta_leg_of_domain(int32_t domain, const shared_string& call_id)
{
    if (domain <= 0)
        return 0;
    const shared_string domain_text(domain);
    for (int32_t leg : tables::legs.list(shared_string("cid"), call_id)) {
        const int32_t call = tables::legs.get(leg, shared_string("ref")).to_int();
        if (call > 0 && tables::cobjs.get(call, shared_string("domain")).equals(domain_text))
            return leg;
    }
    return 0;
}

int32_t csta_find_connection(int32_t domain, const shared_string& call_id, const shared_string& device)
{
    // Only calls of the session's own domain can be named: a Call-ID that a
    // client learnt elsewhere reaches no call of another domain.
    const int32_t leg = csta_leg_of_domain(domain, call_id);
    if (leg <= 0)
        return 0;
    const int32_t account = find_account(domain, device);
    if (account <= 0)
        return 0;
    if (is_extension(account))
        return leg;
    if (!is_ivrnode(account))
        return 0;
    const int32_t call = tables::legs.get(leg, shared_string("ref")).to_int();
    return tables::cobjs.get(call, shared_string("iu")).to_int() == account ? leg : 0;
}

bool csta_may_control_leg(int32_t own_account, int32_t account, int32_t leg)
{
    if (own_account == 0)
        return true;
    if (account != own_account || leg <= 0)
        return false;
    if (is_extension(account))
        return tables::legs.get(leg, shared_string("ext")).to_int() == account;
    if (!is_ivrnode(account))
        return false;
    const int32_t call = tables::legs.get(leg, shared_string("ref")).to_int();
    return call > 0 && tables::cobjs.get(call, shared_string("iu")).to_int() == account;
}

bool csta_has_live_contact(int32_t account)
{
    account_contacts contacts;
    get_account_contacts(contacts, account);
    const bool live = !contacts.registrations.empty() || !contacts.app_registrations.empty() ||
                      !contacts.push_tokens.empty();
    account_contacts_release(contacts);
    return live;
}

void csta_monitor_start(csta_request& request)
{
    shared_string device;
    bool report_status = false;
    for (const csta_child& child : csta_children(request.content)) {
        if (child.name.equals("monitorobject")) {
            for (const csta_child& inner : csta_children(child.content))
                if (inner.name.equals("deviceobject"))
                    device = csta_device_name(csta_value(inner));
        } else if (child.name.equals("reportstatus")) {
            report_status = csta_value(child).to_lower().equals("true");
        }
    }
    const int32_t domain = request.domain;
    const int32_t account = find_account(domain, device);
    if (account <= 0) {
        if (csta_log_on(domain, 6)) {
            shared_string line;
            csta_log(domain, 6,
                     format_text(line, "Monitor Start Request failed for device obj=%s", 1, format_arg_string(device)));
        }
        request.answer = csta_error_answer(request.header, "invalidMonitorObject");
        return;
    }
    const shared_string& session_id = request.connection.session_id;
    auto it = session_map.find(session_id);
    if (it != session_map.end()) {
        const int32_t user = it->second.get("user").to_int();
        // An account login watches its own device only; a session of the
        // whole domain as the device's subscription list allows.
        const bool allowed =
            request.own_account != 0 ? account == request.own_account : may_subscribe_dialog(account, user);
        if (!allowed) {
            if (server_log_on(log_category_app, domain, 6)) {
                shared_string line;
                server_log(log_category_app, domain, 6,
                           format_text(line, "MonitorStart request failed because %s does not have permission to monitor %s",
                                       2, format_arg_string(account_address(user)), format_arg_string(device)));
            }
            request.answer = csta_error_answer(request.header, "privilegeViolation");
            return;
        }
    }
    const shared_string account_text(account);
    // A repeated MonitorStart replaces the session's earlier monitor of the
    // device.
    csta_monitors.remove_where2(shared_string("u"), account_text, shared_string("i"), session_id);
    const int32_t monitor = csta_monitors.create(false);
    csta_monitors.set(monitor, shared_string("i"), session_id, false, false);
    csta_monitors.set(monitor, shared_string("u"), account_text, false, false);
    csta_monitors.set(monitor, shared_string("d"), device, false, false);
    if (csta_log_on(domain, 8)) {
        shared_string line;
        csta_log(domain, 8, format_text(line, "Add monitor %s %s", 2, format_arg_string(device),
                                        format_arg_string(session_id_for_log(session_id))));
    }

    shared_string active;
    if (report_status) {
        shared_string items;
        if (is_ivrnode(account))
            items = calls_of(tables::cobjs.list(shared_string("iu"), account_text), tables::cobjs, "id");
        else if (is_extension(account))
            items = calls_of(tables::legs.list(shared_string("ext"), account_text), tables::legs, "cid");
        format_text(active, "  <activeCalls>%s</activeCalls>\r\n", 1, format_arg_string(items));
    }
    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<MonitorStartResponse xmlns=\"%s\" xmlns:xsi=\"%s\">\r\n"
                "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                "  <actualMonitorMediaClass>\r\n"
                "    <voice>true</voice>\r\n"
                "    <im>true</im>\r\n"
                "  </actualMonitorMediaClass>\r\n"
                "%s</MonitorStartResponse>",
                4, format_arg_string(shared_string(csta_ns_session)), format_arg_string(shared_string(csta_ns_xsi)), format_arg_int(monitor),
                format_arg_string(active));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

void csta_get_logical_device_information(csta_request& request)
{
    shared_string device;
    for (const csta_child& child : csta_children(request.content))
        if (child.name.equals("device"))
            device = csta_device_name(csta_value(child));
    const int32_t account = find_account(request.domain, device);
    if (account <= 0) {
        request.answer = csta_error_answer(request.header, "invalidDeviceID");
        return;
    }
    request.answer = csta_frame_message(request.header.substr(4, 4), csta_logical_device_info(account));
}

shared_string csta_device_id_xml(const resultset& registrations, int32_t account)
{
    const shared_string address = account_address(account);
    const shared_string column("instance");
    shared_string out;
    for (int32_t row : registrations) {
        const shared_string instance = tables::registrations.get(row, column);
        shared_string item;
        if (instance.empty())
            format_text(item, "<deviceID>%m</deviceID>", 1, format_arg_string(address));
        else
            format_text(item, "<deviceID>%m;instance=%m</deviceID>", 2, format_arg_string(address),
                        format_arg_string(instance.substr(10, instance.length() - 11)));
        out.append(item);
    }
    return out;
}

shared_string csta_logical_device_info(int32_t account)
{
    account_contacts contacts;
    get_account_contacts(contacts, account);
    const resultset registrations = contacts.registrations;
    account_contacts_release(contacts);

    const bool physical = !registrations.empty();
    bool addressable = false;
    const shared_string column("instance");
    for (int32_t row : registrations)
        if (!tables::registrations.get(row, column).empty())
            addressable = true;
    // The deviceID elements are markup: their values are escaped already.
    const shared_string devices = physical ? csta_device_id_xml(registrations, account) : shared_string();

    shared_string xml;
    return format_text(xml,
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                       "<GetLogicalDeviceInformationResponse xmlns=\"%s\">\r\n"
                       "<deviceCategory>station</deviceCategory>\r\n"
                       "<hasPhysicalElement>%m</hasPhysicalElement>\r\n"
                       "<logDevServList>\r\n"
                       "<callControlServList>\r\n"
                       "<acceptCall />\r\n"
                       "<alternateCall />\r\n"
                       "<answerCall />\r\n"
                       "<callBack />\r\n"
                       "<clearConnection />\r\n"
                       "<consultationCall />\r\n"
                       "<holdCall />\r\n"
                       "<makeCall />\r\n"
                       "<reconnectCall />\r\n"
                       "<retrieveCall />\r\n"
                       "</callControlServList>\r\n"
                       "<callAssociatedServList>\r\n"
                       "</callAssociatedServList>\r\n"
                       "<logicalServList>\r\n"
                       "<getDoNotDisturb />\r\n"
                       "<getForwarding />\r\n"
                       "<setDoNotDisturb />\r\n"
                       "<setForwarding />\r\n"
                       "</logicalServList>\r\n"
                       "</logDevServList>\r\n"
                       "<logDevEvtsList>\r\n"
                       "<callControlEvtsList>\r\n"
                       "<connectionCleared />\r\n"
                       "<delivered />\r\n"
                       "<established />\r\n"
                       "<held />\r\n"
                       "<offered />\r\n"
                       "<originated />\r\n"
                       "<serviceInitiated />\r\n"
                       "</callControlEvtsList>\r\n"
                       "<callAssociatedEvtsList>\r\n"
                       "</callAssociatedEvtsList>\r\n"
                       "<logicalEvtsList>\r\n"
                       "<doNotDisturb />\r\n"
                       "<forwarding />\r\n"
                       "</logicalEvtsList>\r\n"
                       "</logDevEvtsList>\r\n"
                       "<deviceMaintEvtsList>\r\n"
                       "<backInService />\r\n"
                       "<outOfService />\r\n"
                       "</deviceMaintEvtsList>\r\n"
                       "<otherPhysicalDeviceList>%s</otherPhysicalDeviceList>\r\n"
                       "<appearanceAddressable>%m</appearanceAddressable>\r\n"
                       "<appearanceType>selectedStandard</appearanceType>\r\n"
                       "</GetLogicalDeviceInformationResponse>",
                       4, format_arg_string(shared_string(csta_ns_ed4)), format_arg_string(shared_string(physical ? "true" : "false")),
                       format_arg_string(devices), format_arg_string(shared_string(addressable ? "true" : "false")));
}

} // namespace pbx

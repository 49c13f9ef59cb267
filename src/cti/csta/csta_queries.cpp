/*
 * Answers client queries about a domain's extensions, agents and presence by looking up the
 * current state and writing it as XML. The device list is built from items that are finished
 * markup, which lets the same items go into one message or be spread over several segments. The
 * two request handlers follow one path: read the child elements, resolve the device within the
 * request's domain, answer with an error if that fails, and otherwise leave a framed response in
 * the request.
 */
#include "cti/csta/csta_queries.h"

#include <map>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "core/dial_pattern.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "cti/csta/csta_devices.h"
#include "cti/csta/csta_dispatch.h"
#include "cti/csta/csta_transport.h"
#include "cti/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_neighbours.h"
#include "presence/feature_neighbours.h"
#include "presence/live_contacts.h"

namespace pbx {

namespace {

// The largest message a frame can carry after its 8 header bytes.
constexpr int max_message = 65535 - 8;

// The device items of the domain, one per extension, in alias order.
std::vector<shared_string> device_items(int32_t domain)
{
    // The map gives the alias order and holds one account per name: if two accounts have the same
    // name, the later one replaces the earlier.
    std::map<shared_string, int32_t> devices;
    const shared_string patterns("*");
    for (int32_t account : find_users(shared_string("domain"), shared_string(domain))) {
        if (!is_extension(account))
            continue;
        const shared_string name = account_name(account);
        bool listed = false;
        // Reads the blank-separated patterns one by one and stops at the first match. The first
        // empty field ends the list.
        for (int i = 0; !listed; ++i) {
            const shared_string pattern = patterns.field(i, ' ');
            if (pattern.empty())
                break;
            listed = dial_pattern_match(name, pattern);
        }
        if (listed)
            devices[name] = account;
    }
    std::vector<shared_string> items;
    items.reserve(devices.size());
    for (const auto& [name, account] : devices) {
        shared_string item;
        items.push_back(format_text(item, "<device><deviceID>%m</deviceID><name>%m</name></device>", 2,
                                    format_arg_string(name), format_arg_string(account_display_name(account))));
    }
    return items;
}

// Takes the items from "from" up to but not including "to"; equal bounds give an empty string.
shared_string join_devices(const std::vector<shared_string>& items, size_t from, size_t to)
{
    shared_string out;
    for (size_t i = from; i < to; ++i)
        out.append(items[i]);
    return out;
}

// The device list goes in through %s because it is finished markup. The length of this message
// with an empty list is also used as the fixed cost of a segment, so text added to the template is
// counted without further changes.
shared_string segment_message(const shared_string& service_ref, int segment, bool last, const shared_string& devices)
{
    shared_string xml;
    return format_text(xml,
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                       "<SwitchingFunctionDevices xmlns=\"%s\">\r\n"
                       "<serviceCrossRefID>%m</serviceCrossRefID>\r\n"
                       "<segmentID>%d</segmentID><lastSegment>%s</lastSegment><deviceList>%s</deviceList>"
                       "</SwitchingFunctionDevices>",
                       5, format_arg_string(shared_string(csta_ns_ed4)), format_arg_string(service_ref),
                       format_arg_int(segment), format_arg_text(last ? "true" : "false"), format_arg_string(devices));
}

shared_string device_of(const csta_child& child) { return csta_device_name(csta_value(child)); }


// The state comes from a hook that may be unset; every agent then reads as "agentNull".
shared_string agent_state(int32_t domain, int32_t group, const shared_string& device)
{
    if (cti_neighbours.acd_agent_csta_state)
        return cti_neighbours.acd_agent_csta_state(domain, group, device);
    return shared_string("agentNull");
}

shared_string agent_item(const shared_string& group, const shared_string& state)
{
    shared_string item;
    return format_text(item, "<agentInfoItem><acdGroup>%m</acdGroup><agentState>%m</agentState></agentInfoItem>", 2,
                       format_arg_string(group), format_arg_string(state));
}

shared_string word(bool value) { return shared_string(value ? "true" : "false"); }

} // namespace

// Gives one message however long the list is and leaves framing to the caller.
// csta_device_list_frames is the one that keeps to the frame limit.
shared_string csta_device_list(int32_t domain, const shared_string& service_ref)
{
    const std::vector<shared_string> items = device_items(domain);
    return csta_switching_function_devices(service_ref, join_devices(items, 0, items.size()));
}

std::vector<shared_string> csta_device_list_frames(int32_t domain, const shared_string& service_ref)
{
    // All frames carry the same invoke id; the segments of one list are told apart by their
    // segmentID.
    const shared_string invoke(csta_unsolicited_invoke_id);
    const std::vector<shared_string> items = device_items(domain);
    const shared_string whole = csta_switching_function_devices(service_ref, join_devices(items, 0, items.size()));
    // The limit is 65535 - 8 = 65527: a message of exactly that length still goes out whole, one
    // of 65528 is split.
    if (whole.length() <= max_message)
        return {csta_frame_message(invoke, whole)};
    // Too long for one frame: segments, each as full as a frame allows.
    const int overhead = segment_message(service_ref, 99999, false, shared_string()).length();
    std::vector<shared_string> frames;
    size_t from = 0;
    int segment = 1;
    while (from < items.size()) {
        size_t to = from;
        int length = overhead;
        // The first item is taken without looking at its length, otherwise an item too long for
        // the limit would leave "to" at "from" and the outer loop would never end. With an
        // overhead of 400 and items of 30000, two fit (60400) and the third (90400) starts the
        // next segment.
        while (to < items.size() && (to == from || length + items[to].length() <= max_message))
            length += items[to++].length();
        // Known only after the segment is filled, which is why the overhead above had to assume
        // the longer word.
        const bool last = to == items.size();
        frames.push_back(csta_frame_message(invoke, segment_message(service_ref, segment++, last, join_devices(items, from, to))));
        from = to;
    }
    return frames;
}

// Answers for one group if the request names one, otherwise for all agent groups of the domain.
void csta_get_agent_state(csta_request& request)
{
    shared_string device;
    shared_string group_text;
    for (const csta_child& child : csta_children(request.content)) {
        if (child.name.equals("device"))
            device = device_of(child);
        else if (child.name.equals("acdgroup"))
            group_text = device_of(child);
    }
    const int32_t domain = request.domain;
    const int32_t account = find_account(domain, device);
    if (account <= 0) {
        request.answer = csta_error_answer(request.header, "invalidDeviceID");
        return;
    }
    bool logged_on = false;
    shared_string items;
    // An empty group element counts as no group and leads to the full list.
    if (!group_text.empty()) {
        const int32_t group = find_account(domain, group_text);
        if (group <= 0) {
            request.answer = csta_error_answer(request.header, "invalidAgentGroup");
            return;
        }
        // Here the logged-on flag speaks of this one group. In the other branch it is true as soon
        // as the agent is logged in to any group.
        logged_on = feature_neighbours.acd_agent_logged_in(account, group);
        items = agent_item(group_text, agent_state(domain, group, device));
    } else {
        logged_on = feature_neighbours.acd_agent_logged_in_any(account);
        // Groups the agent is not logged in to are listed as well; their item carries whatever
        // state agent_state gives for them.
        const resultset groups = search_users(shared_string("domain"), shared_string(domain), shared_string("type"),
                                              shared_string("acds"));
        for (int32_t group : groups)
            items.append(agent_item(account_address(group), agent_state(domain, group, device)));
    }
    shared_string entry;
    format_text(entry,
                "<agentStateEntry><agentID>%m</agentID><loggedOnState>%m</loggedOnState><agentInfo>%s</agentInfo>"
                "</agentStateEntry>",
                3, format_arg_string(device), format_arg_string(word(logged_on)), format_arg_string(items));
    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<GetAgentStateResponse xmlns=\"%s\">\r\n"
                "<agentStateList>%s</agentStateList>\r\n"
                "</GetAgentStateResponse>",
                2, format_arg_string(shared_string(csta_ns_ed5)), format_arg_string(entry));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

// The busy, dnd and offline flags are found independently, so several can be true at once, such as
// an extension that is in a call and has dnd set.
void csta_get_presence_state(csta_request& request)
{
    shared_string device;
    for (const csta_child& child : csta_children(request.content))
        if (child.name.equals("device"))
            device = device_of(child);
    const int32_t account = find_account(request.domain, device);
    if (account <= 0) {
        request.answer = csta_error_answer(request.header, "invalidDeviceID");
        return;
    }
    const bool dnd = dialog_neighbours.extension_dnd_active(account, 0);
    // An extension is busy as soon as one leg carries its account id in "ext". Other kinds of
    // account are never reported busy.
    const bool busy = is_extension(account) && tables::legs.find(shared_string("ext"), shared_string(account)) > 0;
    const bool offline = !csta_has_live_contact(account);
    // True only if none of the three others is: a reachable, idle extension with dnd on gives
    // available false, busy false, dnd true and offline false.
    const bool available = !(busy || offline || dnd);
    shared_string xml;
    format_text(xml,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                "<GetPresenceStateResponse xmlns=\"%s\">\r\n"
                "<presenceState>\r\n"
                "<available>%m</available>\r\n"
                "<busy>%m</busy>\r\n"
                "<dnd>%m</dnd>\r\n"
                "<offline>%m</offline>\r\n"
                "</presenceState>\r\n"
                "</GetPresenceStateResponse>",
                5, format_arg_string(shared_string(csta_ns_ed6)), format_arg_string(word(available)),
                format_arg_string(word(busy)), format_arg_string(word(dnd)), format_arg_string(word(offline)));
    request.answer = csta_frame_message(request.header.substr(4, 4), xml);
}

} // namespace pbx

/*
 * Turns changes in the state of calls into CSTA event messages for the clients that monitor an
 * account. The two notify functions take a dialog list, look up the account's monitors and choose
 * an event for each entry; the event functions write one XML message per monitor through
 * to_monitors. Two sets of call ids, shared by all accounts, remember which calls were already
 * reported as delivered and as established, so repeated notifications do not repeat those events.
 * The cleared event removes a call from both sets, and a sweep against the "legs" table removes
 * ended calls that never got one.
 */
#include "cti/csta/csta_events.h"

#include <unordered_set>

#include "accounts/account_accessors.h"
#include "accounts/number_forms.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "cti/csta/csta_transport.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_state.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

const shared_string event_col_d("d");
const shared_string col_u("u");

// A set of call ids that drops the ids of ended calls once it grows past
// its limit; the limit follows the live size, so the sweep stays rare.
class call_set {
public:
    bool contains(const shared_string& id) const { return ids_.count(id) != 0; }
    void erase(const shared_string& id) { ids_.erase(id); }
    int size() const { return int(ids_.size()); }
    // The limit goes back to its starting value too; otherwise a set that had grown large would
    // wait just as long for its next sweep.
    void clear()
    {
        ids_.clear();
        limit_ = base_limit;
    }
    // Inserts and logs the size above 1024 under the label.
    void insert(const shared_string& id, const char* label)
    {
        // Inserting an id that is already present changes nothing, but the size checks below still
        // run.
        ids_.insert(id);
        // This compares with the fixed base and not with the moving limit. A set with 1500 live
        // calls therefore logs at every insert, although its next sweep may be far off. Domain 0
        // is used because the set does not belong to a single domain.
        if (size() > base_limit && csta_log_on(0, 3)) {
            shared_string line;
            csta_log(0, 3, format_text(line, "%d %s", 2, format_arg_int(size()), format_arg_text(label)));
        }
        if (size() > limit_)
            sweep(id);
    }

private:
    static constexpr int base_limit = 1024;

    // Removes the ids for which no "legs" row is found. The id just inserted is kept whatever the
    // table says; if it were dropped, the caller's event would be sent again at the next
    // notification.
    void sweep(const shared_string& keep)
    {
        const shared_string col_cid("cid");
        for (auto it = ids_.begin(); it != ids_.end();) {
            // erase returns the iterator behind the removed element, so the loop advances by
            // itself only when the id is kept.
            if (!it->equals(keep) && tables::legs.find(col_cid, *it) <= 0)
                it = ids_.erase(it);
            else
                ++it;
        }
        // Doubling the surviving size leaves room before the next sweep, which costs one table
        // lookup per id. If 900 of 1025 ids survive, the limit becomes 1800; if 300 survive, 600
        // is below the base and the limit is 1024.
        limit_ = size() * 2 > base_limit ? size() * 2 : base_limit;
    }

    std::unordered_set<shared_string, value_hash> ids_;
    int limit_ = base_limit;
};

// Both sets are keyed by the call id alone, without account or monitor. Once a call is in a set,
// the event is suppressed for the monitors of every account, until the call is cleared or swept.
call_set delivered_calls;
call_set established_calls;

// One message per monitor, in ascending id order: build writes it for the
// monitor id and the monitor's device.
template <typename Build>
void to_monitors(const resultset& monitors, Build build)
{
    // The device is read from each monitor's row, so two monitors of one account may get different
    // device texts in otherwise equal messages.
    for (int32_t monitor : monitors) {
        const shared_string device = csta_monitors.get(monitor, event_col_d);
        shared_string xml;
        build(xml, monitor, device);
        csta_send_to_monitor(monitor, xml);
    }
}

// The argument for the first placeholder of each event text, the XML namespace. In the event
// functions the number in front of the arguments must equal the number of placeholders, with this
// one counted.
int ns() { return format_arg_string(shared_string(csta_ns_ed4)); }

void log_entry(int32_t domain, const char* text)
{
    if (csta_log_on(domain, 9))
        csta_log(domain, 9, shared_string(text));
}

// The pattern has to contain one %s and two %d in that order, for the account name, the number of
// monitors and the number of states.
void log_summary(int32_t domain, const char* pattern, int32_t account, int monitors, int states)
{
    if (!csta_log_on(domain, 8))
        return;
    shared_string line;
    csta_log(domain, 8,
             format_text(line, pattern, 3, format_arg_string(account_name(account)), format_arg_int(monitors),
                         format_arg_int(states)));
}

} // namespace

// The column is matched as text, so the account id is converted to its decimal form first.
resultset csta_monitors_of(int32_t account) { return csta_monitors.list(col_u, shared_string(account)); }

shared_string csta_device_number(int32_t domain, const shared_string& identity)
{
    const sip_uri uri = sip_uri::from_text(identity);
    const shared_string number = uri.scheme().equals("tel") ? uri.host() : uri.user();
    return global_to_local_number(domain, number);
}

// Keeps no record of the call, so each invocation sends the event again; the caller decides when
// it is due.
void csta_originated_event(const resultset& monitors, const shared_string& calling, const shared_string& called,
                           const shared_string& call_id)
{
    to_monitors(monitors, [&](shared_string& xml, int32_t monitor, const shared_string& device) {
        format_text(xml,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<OriginatedEvent xmlns=\"%s\">\r\n"
                    "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                    "  <originatedConnection><callID>%m</callID><deviceID>%m</deviceID></originatedConnection>\r\n"
                    "  <callingDevice><deviceIdentifier>%m</deviceIdentifier></callingDevice>\r\n"
                    "  <calledDevice><deviceIdentifier>%m</deviceIdentifier></calledDevice>\r\n"
                    "  <localConnectionInfo>connected</localConnectionInfo>\r\n"
                    "  <cause>normal</cause>\r\n"
                    "</OriginatedEvent>",
                    6, ns(), format_arg_int(monitor), format_arg_string(call_id), format_arg_string(device),
                    format_arg_string(calling), format_arg_string(called));
    });
}

// Sends the event at most once while the call id stays in the set. A later call with the same id
// returns without a message, even when its numbers or connection_info differ.
void csta_delivered_event(const resultset& monitors, const shared_string& calling, const shared_string& called,
                          const shared_string& call_id, const shared_string& connection_info)
{
    if (delivered_calls.contains(call_id))
        return;
    // The call is recorded before the messages are written, and the insert may sweep the set; the
    // sweep spares this id.
    delivered_calls.insert(call_id, "DeliveredEvent");
    // The called number is used twice, as the alerting device and as the called device, so eight
    // arguments carry seven different values.
    to_monitors(monitors, [&](shared_string& xml, int32_t monitor, const shared_string& device) {
        format_text(xml,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<DeliveredEvent xmlns=\"%s\">\r\n"
                    "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                    "  <connection><callID>%m</callID><deviceID>%m</deviceID></connection>\r\n"
                    "  <alertingDevice><deviceIdentifier>%m</deviceIdentifier></alertingDevice>\r\n"
                    "  <callingDevice><deviceIdentifier>%m</deviceIdentifier></callingDevice>\r\n"
                    "  <calledDevice><deviceIdentifier>%m</deviceIdentifier></calledDevice>\r\n"
                    "  <lastRedirectionDevice><notKnown /></lastRedirectionDevice>\r\n"
                    "  <localConnectionInfo>%s</localConnectionInfo>\r\n"
                    "  <cause>normal</cause>\r\n"
                    "</DeliveredEvent>",
                    8, ns(), format_arg_int(monitor), format_arg_string(call_id), format_arg_string(device),
                    format_arg_string(called), format_arg_string(calling), format_arg_string(called),
                    format_arg_string(connection_info));
    });
}

void csta_established_event(const resultset& monitors, const shared_string& calling, const shared_string& called,
                            const shared_string& call_id)
{
    // A call can be confirmed before an earlier state was seen, for example when the monitor was
    // started during the call. The delivered event is then sent first, so the client gets the two
    // events in their usual order.
    if (!delivered_calls.contains(call_id))
        csta_delivered_event(monitors, calling, called, call_id, shared_string("ringing"));
    // A confirmed dialog may be notified repeatedly; only the first one produces the event.
    if (established_calls.contains(call_id))
        return;
    established_calls.insert(call_id, "EstablishedEvent");
    to_monitors(monitors, [&](shared_string& xml, int32_t monitor, const shared_string& device) {
        format_text(xml,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<EstablishedEvent xmlns=\"%s\">\r\n"
                    "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                    "  <establishedConnection><callID>%m</callID><deviceID>%m</deviceID></establishedConnection>\r\n"
                    "  <answeringDevice><deviceIdentifier>%m</deviceIdentifier></answeringDevice>\r\n"
                    "  <callingDevice><deviceIdentifier>%m</deviceIdentifier></callingDevice>\r\n"
                    "  <calledDevice><deviceIdentifier>%m</deviceIdentifier></calledDevice>\r\n"
                    "  <lastRedirectionDevice><notKnown /></lastRedirectionDevice>\r\n"
                    "  <localConnectionInfo>connected</localConnectionInfo>\r\n"
                    "  <cause>normal</cause>\r\n"
                    "</EstablishedEvent>",
                    7, ns(), format_arg_int(monitor), format_arg_string(call_id), format_arg_string(device),
                    format_arg_string(called), format_arg_string(calling), format_arg_string(called));
    });
}

void csta_connection_cleared_event(const resultset& monitors, const shared_string& call_id)
{
    // The monitor's own device is named both as the dropped connection and as the releasing
    // device, whichever side ended the call.
    to_monitors(monitors, [&](shared_string& xml, int32_t monitor, const shared_string& device) {
        format_text(xml,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<ConnectionClearedEvent xmlns=\"%s\">\r\n"
                    "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                    "  <droppedConnection><callID>%m</callID><deviceID>%m</deviceID></droppedConnection>\r\n"
                    "  <releasingDevice><deviceIdentifier>%m</deviceIdentifier></releasingDevice>\r\n"
                    "  <localConnectionInfo>null</localConnectionInfo>\r\n"
                    "  <cause>normalClearing</cause>\r\n"
                    "</ConnectionClearedEvent>",
                    5, ns(), format_arg_int(monitor), format_arg_string(call_id), format_arg_string(device),
                    format_arg_string(device));
    });
    // Forgetting the call in both sets lets a later call with the same id be reported from the
    // start. This happens after the sends and also when the call was in neither set.
    established_calls.erase(call_id);
    delivered_calls.erase(call_id);
}

// No set guards this event: a call can be held many times, and each notification of a held dialog
// is passed on.
void csta_held_event(const resultset& monitors, const shared_string& call_id)
{
    to_monitors(monitors, [&](shared_string& xml, int32_t monitor, const shared_string& device) {
        format_text(xml,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<HeldEvent xmlns=\"%s\">\r\n"
                    "<monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                    "<heldConnection><callID>%m</callID><deviceID>%m</deviceID></heldConnection>\r\n"
                    "<holdingDevice><deviceIdentifier>%m</deviceIdentifier></holdingDevice>\r\n"
                    "<cause>normal</cause>\r\n"
                    "</HeldEvent>",
                    5, ns(), format_arg_int(monitor), format_arg_string(call_id), format_arg_string(device),
                    format_arg_string(device));
    });
}

// Unguarded like the held event, since the two alternate during a call. It differs in its cause,
// which is "consultation" and not "normal".
void csta_retrieved_event(const resultset& monitors, const shared_string& call_id)
{
    to_monitors(monitors, [&](shared_string& xml, int32_t monitor, const shared_string& device) {
        format_text(xml,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<RetrievedEvent xmlns=\"%s\">\r\n"
                    "<monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                    "<retrievedConnection><callID>%m</callID><deviceID>%m</deviceID></retrievedConnection>\r\n"
                    "<retrievingDevice><deviceIdentifier>%m</deviceIdentifier></retrievingDevice>\r\n"
                    "<cause>consultation</cause>\r\n"
                    "</RetrievedEvent>",
                    5, ns(), format_arg_int(monitor), format_arg_string(call_id), format_arg_string(device),
                    format_arg_string(device));
    });
}

// Maps each dialog of an extension to an event: terminated to cleared, confirmed to held,
// retrieved or established, and any other state to delivered, with originated before it for an
// outgoing call.
void csta_notify_extension(int32_t account, const dialog_list& list)
{
    const resultset monitors = csta_monitors_of(account);
    // Without a monitor nothing is built and the call sets stay unchanged, so a call that nobody
    // watches takes no space in them.
    if (monitors.empty())
        return;
    const int32_t domain = account_domain(account);
    log_summary(domain, "Notify extension node %s (%d monitor, %d states)", account, monitors.size(),
                int(list.entries.size()));
    for (const dialog_list_entry& entry : list.entries) {
        // An entry without a call id ends the walk through the list, so entries behind it produce
        // no events either.
        if (entry.cid.empty())
            break;
        const shared_string calling = csta_device_number(domain, entry.remote.identity);
        const shared_string called = csta_device_number(domain, entry.local.identity);
        if (entry.state == dialog_terminated) {
            log_entry(domain, "Notify extension terminated");
            csta_connection_cleared_event(monitors, entry.cid);
        } else if (entry.state == dialog_confirmed) {
            // The order of the tests matters. A confirmed dialog that is not rendering counts as
            // held, even when its resume flag is set; the flag is looked at only while the dialog
            // renders.
            if (!entry.rendering) {
                log_entry(domain, "Notify extension held");
                csta_held_event(monitors, entry.cid);
            } else if (entry.resume) {
                log_entry(domain, "Notify extension retrieved");
                csta_retrieved_event(monitors, entry.cid);
            } else {
                log_entry(domain, "Notify extension confirmed");
                csta_established_event(monitors, calling, called, entry.cid);
            }
        } else {
            // Only the side that started the call gets the originated event, and it comes before
            // the delivered one. A repeated early state sends originated again, while the
            // delivered set stops the second event.
            if (entry.dir.equals("initiator")) {
                log_entry(domain, "Notify extension initiated");
                csta_originated_event(monitors, calling, called, entry.cid);
            }
            log_entry(domain, "Notify extension delivered");
            csta_delivered_event(monitors, calling, called, entry.cid, shared_string("ringing"));
        }
    }
}

// Works like the extension variant with fewer cases: a confirmed dialog is reported as established
// whatever its rendering and resume flags are, so held and retrieved events do not occur here.
void csta_notify_ivr_node(int32_t account, const dialog_list& list)
{
    const resultset monitors = csta_monitors_of(account);
    if (monitors.empty())
        return;
    const int32_t domain = account_domain(account);
    log_summary(domain, "Notify IVR node %s (%d monitor, %d states)", account, monitors.size(),
                int(list.entries.size()));
    for (const dialog_list_entry& entry : list.entries) {
        const shared_string calling = csta_device_number(domain, entry.remote.identity);
        const shared_string called = csta_device_number(domain, entry.local.identity);
        if (entry.state == dialog_terminated) {
            log_entry(domain, "Notify IVR node terminated");
            csta_connection_cleared_event(monitors, entry.cid);
        } else if (entry.state == dialog_confirmed) {
            log_entry(domain, "Notify IVR node confirmed");
            // Relies on the established set to swallow repeats, because every notification of a
            // confirmed dialog comes through here.
            csta_established_event(monitors, calling, called, entry.cid);
        } else if (entry.rendering && !entry.resume) {
            if (entry.dir.equals("initiator")) {
                log_entry(domain, "Notify IVR node initiated");
                csta_originated_event(monitors, calling, called, entry.cid);
            }
            log_entry(domain, "Notify IVR node delivered");
            csta_delivered_event(monitors, calling, called, entry.cid, shared_string("ringing"));
        }
    }
}

int csta_delivered_count() { return delivered_calls.size(); }
int csta_established_count() { return established_calls.size(); }
bool csta_call_delivered(const shared_string& call_id) { return delivered_calls.contains(call_id); }
bool csta_call_established(const shared_string& call_id) { return established_calls.contains(call_id); }
// Forgets all calls at once without telling any client. A call still in progress is treated as new
// afterwards, so its next notification can send delivered and established again.
void csta_clear_call_sets()
{
    delivered_calls.clear();
    established_calls.clear();
}

} // namespace pbx

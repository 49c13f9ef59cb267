#include "callport/call_port.h"

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "callport/mixing_group.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "media/media_log.h"
#include "sip/dialog_keys.h"

namespace pbx {

namespace {

// Field of bus messages that holds a call port reference.

} // namespace

void source_slot::release()
{
    read_position = 0;
    write_position = 0;
    holder = -1;
    kind = -1;
    relaying_event = false;
}

call_port::call_port() = default;

call_port::~call_port()
{
    if (mix_group != 0)
        mix_group_leave(*this);
    ring_timer.clear();
    rtcp_timer.clear();
    audit_timer.clear();
    max_duration_timer.clear();
    // The members go in reverse order; the media sockets, declared first,
    // are closed last.
}

void call_port::release_source_slot(int32_t holder, int32_t kind)
{
    for (source_slot& slot : source_slots) {
        if (slot.holder == holder && slot.kind == kind) {
            slot.release();
            return;
        }
    }
}

bool call_port::log_on(int level) const { return media_log_on(domain_id, level); }

void call_port::log(int level, const shared_string& text) const { media_log(domain_id, level, text); }

void call_port::erase_call_port(int32_t index)
{
    srv_run_mutex.must_own("call_port::erase_call_port", 1);
    call_port* erased = port_at(index);
    if (!erased)
        return;
    call_port& port = *erased;
    const shared_string call_id = port.call_id;
    const shared_string local_tag = port.local_party.tag();

    // Listeners lose what they monitored: each is hung up.
    const std::set<int32_t> listeners = port.listen_targets;
    for (int32_t l : listeners) {
        call_port* listener = port_at(l);
        if (!listener) {
            port.listen_targets.erase(l);
            continue;
        }
        if (listener->log_on(5)) {
            shared_string text;
            format_text(text, "Port %d: Monitored call ended", 1, format_arg_int(l));
            listener->log(5, text);
        }
        listener->release_source_slot(index, slot_kind_listen);
        port.listen_targets.erase(l);
        port.determine_pt_mode();
        listener->hangup(shared_string("bye"));
    }

    // The ports this one talked to get their slot back.
    const std::set<int32_t> targets = port.media_targets;
    for (int32_t t : targets) {
        call_port* target = port_at(t);
        if (!target)
            continue;
        target->release_source_slot(index, slot_kind_talk);
        target->media_targets.erase(index);
        target->determine_pt_mode();
    }
    port.media_targets.clear();

    // Only this port's entry: other ports of the Call-ID keep theirs.
    port_callid_map.erase(call_id, index);
    port.clear();
    unregister_dialog_id(call_id, local_tag);
    // The control half ends the call leg of this port.
    tlv_builder removed;
    removed.add(tag_reference, shared_string(index));
    out_post(removed.message(to_control::terminate_call));
}

} // namespace pbx

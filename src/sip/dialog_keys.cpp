#include "sip/dialog_keys.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"

namespace pbx {

std::map<shared_string, dialog_entry> dialog_ids;

namespace {

// The low 16 bits of one draw of the secure source.
uint32_t random_16_bits() { return uint32_t(random_int()) & 0xffffu; }

} // namespace

shared_string dialog_key(const shared_string& call_id, const shared_string& tag)
{
    if (tag.empty())
        return call_id;
    shared_string key;
    key.reserve(call_id.length() + 1 + tag.length());
    key.append(call_id);
    key.append(' ');
    key.append(tag);
    return key;
}

void register_dialog_id(const shared_string& call_id, const shared_string& tag, int kind)
{
    shared_string key = dialog_key(call_id, tag);
    if (dialog_ids.find(key) != dialog_ids.end())
        return;
    key.isolate();
    dialog_entry& e = dialog_ids[key];
    e.next_cseq = random_16_bits() & 0x7fffu;
    e.invite_cseq = 0;
    e.kind = uint8_t(kind);
}

void rekey_dialog_id(const shared_string& call_id, const shared_string& old_tag, const shared_string& new_tag)
{
    auto old = dialog_ids.find(dialog_key(call_id, old_tag));
    if (old == dialog_ids.end())
        return;
    const dialog_entry values = old->second;
    dialog_ids.erase(old);
    shared_string key = dialog_key(call_id, new_tag);
    key.isolate();
    dialog_ids[key] = values;
}

void unregister_dialog_id(const shared_string& call_id, const shared_string& tag)
{
    dialog_ids.erase(dialog_key(call_id, tag));
}

uint32_t next_dialog_cseq(const shared_string& method, const shared_string& call_id, const shared_string& tag)
{
    auto it = dialog_ids.find(dialog_key(call_id, tag));
    if (it != dialog_ids.end()) {
        dialog_entry& e = it->second;
        if (method.equals("ACK") || method.equals("CANCEL"))
            return e.invite_cseq;
        const uint32_t result = e.next_cseq++;
        if (method.equals("INVITE"))
            e.invite_cseq = result;
        return result;
    }
    if (method.equals("NOTIFY") && log_enabled(log_category_sip, 1)) {
        shared_string line;
        format_text(line, "Unregistered subscription %s (tag=%s)", 2, format_arg_string(call_id),
                    format_arg_string(tag));
        log_add_message_global(0, line, shared_string(), log_category_sip, 1);
    }
    return random_16_bits() + 1;
}

uint32_t current_dialog_cseq(const shared_string& call_id, const shared_string& tag)
{
    auto it = dialog_ids.find(dialog_key(call_id, tag));
    return it == dialog_ids.end() ? 0 : it->second.next_cseq;
}

} // namespace pbx

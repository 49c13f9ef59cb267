/*
 * Keeps the CSeq counters of the dialogs in one map, whose key is the Call-ID, followed by a blank
 * and the tag when there is one. Look-ups compare the two parts directly against the stored text,
 * so only adding or rekeying an entry builds a key string. An entry has to be registered before
 * its requests are numbered from it; for an unknown dialog the number is a random one that is not
 * remembered.
 */
#include "sip/dialog_keys.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/string_bytes.h"

#include <algorithm>
#include <cstring>

namespace pbx {

std::map<std::string, dialog_entry, dialog_key_less> dialog_ids;

namespace {

// Compares the bytes of text from offset at with piece; advances at. 0 when
// text holds the whole piece there.
int compare_piece(const char* text, int length, int& at, const char* piece, int n)
{
    const int common = std::min(length - at, n);
    // memcmp orders bytes as unsigned values, as std::string does.
    const int c = common > 0 ? std::memcmp(text + at, piece, size_t(common)) : 0;
    if (c != 0)
        return c;
    at += common;
    return common < n ? -1 : 0; // text ended inside the piece
}

// The low 16 bits of one draw of the secure source.
uint32_t random_16_bits() { return uint32_t(random_int()) & 0xffffu; }

} // namespace

// Must order exactly as the text dialog_key builds would, or look-ups miss entries. Stored "abc 1"
// against the parts "abc" and "12" matches "abc" and the blank, then ends inside "12": -1.
int dialog_key_less::compare(std::string_view text, const dialog_key_parts& parts)
{
    // The parts' bytes are read without pinning, as shared_string::less
    // does: no viewer changes while the map compares.
    const char* t = text.data();
    const int n = int(text.size());
    int at = 0;
    int c = compare_piece(t, n, at, string_bytes::of(parts.call_id), parts.call_id.length());
    if (c == 0 && !parts.tag.empty()) {
        c = compare_piece(t, n, at, " ", 1);
        if (c == 0)
            c = compare_piece(t, n, at, string_bytes::of(parts.tag), parts.tag.length());
    }
    if (c != 0)
        return c;
    return at < n ? 1 : 0; // text goes on past the parts
}

shared_string dialog_key(const shared_string& call_id, const shared_string& tag)
{
    // No trailing blank here; compare skips the blank for an empty tag too.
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
    // Registering again leaves the entry alone, so its numbering doesn't restart.
    if (dialog_ids.find(dialog_key_parts{call_id, tag}) != dialog_ids.end())
        return;
    const shared_string key = dialog_key(call_id, tag);
    dialog_entry& e = dialog_ids[std::string(string_bytes::of(key), size_t(key.length()))];
    // Starts between 0 and 32767, far below the 32-bit limit.
    e.next_cseq = random_16_bits() & 0x7fffu;
    e.invite_cseq = 0;
    e.kind = uint8_t(kind);
}

void rekey_dialog_id(const shared_string& call_id, const shared_string& old_tag, const shared_string& new_tag)
{
    auto old = dialog_ids.find(dialog_key_parts{call_id, old_tag});
    if (old == dialog_ids.end())
        return;
    // Copied first, because erasing destroys the entry; pointers from find_dialog_entry to it end
    // here too.
    const dialog_entry values = old->second;
    dialog_ids.erase(old);
    const shared_string key = dialog_key(call_id, new_tag);
    dialog_ids[std::string(string_bytes::of(key), size_t(key.length()))] = values;
}

void unregister_dialog_id(const shared_string& call_id, const shared_string& tag)
{
    auto it = dialog_ids.find(dialog_key_parts{call_id, tag});
    if (it != dialog_ids.end())
        dialog_ids.erase(it);
}

uint32_t next_dialog_cseq(const shared_string& method, const shared_string& call_id, const shared_string& tag)
{
    auto it = dialog_ids.find(dialog_key_parts{call_id, tag});
    if (it != dialog_ids.end()) {
        dialog_entry& e = it->second;
        // ACK and CANCEL repeat the number of their INVITE and use up none: with next_cseq 100,
        // INVITE gets 100, its ACK 100 and a following BYE 101.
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
    // Between 1 and 65536, never 0.
    return random_16_bits() + 1;
}

dialog_entry* find_dialog_entry(const shared_string& call_id, const shared_string& tag)
{
    // The pointer stays valid while other entries come and go, until this one is erased.
    auto it = dialog_ids.find(dialog_key_parts{call_id, tag});
    return it == dialog_ids.end() ? nullptr : &it->second;
}

uint32_t current_dialog_cseq(const shared_string& call_id, const shared_string& tag)
{
    auto it = dialog_ids.find(dialog_key_parts{call_id, tag});
    // The number the next request will take, read without advancing it.
    return it == dialog_ids.end() ? 0 : it->second.next_cseq;
}

} // namespace pbx

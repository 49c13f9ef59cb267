#include "media/codec_registry.h"

#include "bus/settings_copy.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/settings_catalogue.h"

namespace pbx {

int32_t codec_telephone_event = 1;
int32_t codec_pcmu = 2;
int32_t codec_pcma = 3;
int32_t codec_gsm = 4;
int32_t codec_g726_32 = 5;
int32_t codec_g722 = 6;
int32_t codec_g729 = 7;
int32_t codec_opus = 8;
int32_t codec_cn = 9;
int32_t codec_l16 = 10;
int32_t codec_l16l = 11;
int32_t codec_l16b = 12;

payload_map default_payload_map;

namespace {

// Lower-case name/rate -> id, and id -> the text first registered.
std::map<shared_string, int32_t> codec_ids;
std::map<int32_t, shared_string> codec_names;
int32_t next_codec_id = 1;
bool refusal_logged = false;

void log_refusal(const shared_string& key)
{
    if (refusal_logged)
        return;
    refusal_logged = true;
    if (!log_enabled(log_category_media, 2))
        return;
    shared_string text("Codec registry full: encoding names beyond the first ");
    text.append(shared_string(codec_well_known_count + codec_extra_names));
    text.append(" (or longer than ");
    text.append(shared_string(codec_name_max_bytes));
    text.append(" bytes) share one id that is never offered");
    log_add_message_global(0, text, key.left(codec_name_max_bytes), log_category_media, 2);
}

} // namespace

int32_t codec_id(const shared_string& name)
{
    shared_string key = name.to_lower();
    // A channel count is dropped: "opus/48000/2" is "opus/48000".
    if (!key.field(2, '/').empty()) {
        shared_string k = key.field(0, '/');
        k.append('/');
        k.append(key.field(1, '/'));
        key = k;
    }
    if (key.equals("g729a/8000"))
        key = "g729/8000";
    const auto found = codec_ids.find(key);
    if (found != codec_ids.end())
        return found->second;

    if (int32_t(codec_ids.size()) >= codec_well_known_count + codec_extra_names ||
        name.length() > codec_name_max_bytes) {
        log_refusal(name);
        return codec_unregistered;
    }
    const int32_t id = next_codec_id++;
    // Texts of their own: the names usually view a whole SIP message.
    key.isolate();
    shared_string first = name;
    first.isolate();
    codec_ids.emplace(key, id);
    codec_names.emplace(id, first);
    return id;
}

shared_string codec_name(int32_t id)
{
    const auto found = codec_names.find(id);
    return found == codec_names.end() ? shared_string() : found->second;
}

int32_t codec_registry_size() { return int32_t(codec_ids.size()); }

int32_t codec_from_setting_name(const shared_string& word)
{
    if (word.is_number()) {
        const auto found = default_payload_map.by_payload_type.find(word.to_int());
        return found == default_payload_map.by_payload_type.end() ? -1 : found->second;
    }
    shared_string w = word.to_lower();
    // Blanks in a setting make empty words; they name nothing, also when a
    // peer has registered an empty encoding name.
    if (w.empty())
        return 0;
    if (w.equals("g729a"))
        w = "g729";
    for (const auto& [key, id] : codec_ids)
        if (key.field(0, '/').equals(w))
            return id;

    struct alias {
        const char* word;
        int32_t* id;
    };
    static const alias aliases[] = {
        {"ulaw", &codec_pcmu}, {"alaw", &codec_pcma},      {"gsm", &codec_gsm},       {"cn", &codec_cn},
        {"g729", &codec_g729}, {"opus", &codec_opus},      {"g726-32", &codec_g726_32}, {"g722", &codec_g722},
        {"l16", &codec_l16},   {"l16l", &codec_l16l},      {"l16b", &codec_l16b},
    };
    for (const alias& a : aliases)
        if (w.equals(a.word))
            return *a.id;
    return 0;
}

void payload_map::set(int32_t payload_type, int32_t codec)
{
    by_payload_type[payload_type] = codec;
    by_codec[codec] = payload_type;
    memo_codec_ = no_memo;
    memo_payload_type_ = no_memo;
}

void payload_map::clear()
{
    by_payload_type.clear();
    by_codec.clear();
    codec_list.clear();
    memo_codec_ = no_memo;
    memo_payload_type_ = no_memo;
}

void init_codec_ids()
{
    codec_telephone_event = codec_id("telephone-event/8000");
    codec_pcmu = codec_id("PCMU/8000");
    codec_pcma = codec_id("PCMA/8000");
    codec_gsm = codec_id("GSM/8000");
    codec_g726_32 = codec_id("G726-32/8000");
    codec_g722 = codec_id("G722/8000");
    codec_g729 = codec_id("G729/8000");
    codec_opus = codec_id("opus/48000");
    codec_cn = codec_id("CN/8000");
    codec_l16 = codec_id("L16/8000");
    codec_l16l = codec_id("L16L/8000");
    codec_l16b = codec_id("L16B/8000");

    payload_map& m = default_payload_map;
    m.set(0, codec_pcmu);
    m.set(8, codec_pcma);
    m.set(3, codec_gsm);
    m.set(96, codec_g726_32);
    m.set(97, codec_opus);
    m.set(9, codec_g722);
    m.set(101, codec_telephone_event);
    m.set(18, codec_g729);
    m.set(13, codec_cn);
}

void load_codec_setting()
{
    std::vector<int32_t>& list = default_payload_map.codec_list;
    list.clear();
    const shared_string value = srv_read_registry(setting_codec_preference).trim_set(" \t\r\n");
    for (const shared_string& word : split(value, ' ')) {
        const int32_t id = codec_from_setting_name(word);
        if (id > 0)
            list.push_back(id);
    }
    list.push_back(codec_telephone_event);
}

void reset_codec_registry()
{
    codec_ids.clear();
    codec_names.clear();
    next_codec_id = 1;
    refusal_logged = false;
    default_payload_map.clear();
}

} // namespace pbx

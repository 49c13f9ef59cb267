#include "prov/delivery/ring_tones.h"

#include "call/neighbours.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/xml_element.h"

namespace pbx {

std::map<shared_string, ring_tone> ring_tones;
shared_string ring_tone_intercom;
shared_string ring_tone_internal;
shared_string ring_tone_external;

namespace {

constexpr int setting_ring_description = 197;

} // namespace

void load_ringtones_xml(const shared_string& text)
{
    if (text.empty())
        return;
    const xml_element root(text, true);
    if (!root.name.equals("ringtones"))
        return;
    shared_string rest = root.content;
    while (!rest.empty()) {
        const xml_element tone(xml_take_element(rest));
        if (!tone.name.equals("tone"))
            continue;
        const shared_string name = tone.attribute("name");
        const shared_string type = tone.attribute("type");
        ring_tone loaded;
        loaded.intercom = type.equals("intercom");
        shared_string children = tone.content;
        while (!children.empty()) {
            const xml_element vendor(xml_take_element(children));
            if (!vendor.name.equals("vendor"))
                continue;
            ring_tone_entry entry;
            const shared_string kind = vendor.attribute("type").to_lower();
            entry.kind = kind.equals("answer-mode") ? 2 : kind.equals("call-info") ? 1 : 0;
            entry.ua = vendor.attribute("ua");
            entry.content = vendor.decoded_text();
            loaded.entries.push_back(entry);
        }
        if (name.empty())
            continue;
        ring_tones[name] = loaded;
        if (loaded.intercom)
            ring_tone_intercom = name;
        else if (type.equals("internal"))
            ring_tone_internal = name;
        else if (type.equals("external"))
            ring_tone_external = name;
    }
}

shared_string get_ringtone_list_json(const shared_string& language)
{
    const shared_string file = ctrl_read_registry(setting_ring_description);
    shared_string items;
    for (const auto& [name, tone] : ring_tones) {
        shared_string label = call_neighbours.dict_get(file, name, language);
        if (label.empty())
            label = name;
        shared_string item;
        format_text(item, "{\"value\":%j,\"text\":%j,\"intercom\":%s}", 3, format_arg_string(name),
                    format_arg_string(label), format_arg_text(tone.intercom ? "true" : "false"));
        if (!items.empty())
            items.append(",");
        items.append(item);
    }
    shared_string out("[");
    out.append(items);
    out.append("]");
    return out;
}

void ring_tones_clear()
{
    ring_tones.clear();
    ring_tone_intercom = shared_string();
    ring_tone_internal = shared_string();
    ring_tone_external = shared_string();
}

} // namespace pbx

// Media and recording commands: the control half's builders, the prompt
// folders, the speech hook's held messages, the server commands and the
// server half's reports.
#include "bus/media_cmds.h"

#include <set>
#include <string>

#include "bus/bus_log.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/call_id.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "callport/port_table.h"
#include "callport/siprec.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "media/media_files.h"

namespace pbx {

namespace {

// Fields.
constexpr int tag_append = 9;
constexpr int tag_caching = 16; // message 72; keep flag of message 12
constexpr int tag_group = 30;
constexpr int tag_max_length = 48;
constexpr int tag_t38 = 52;
constexpr int tag_file_name = 53;
constexpr int tag_name = 64;
constexpr int tag_owner = 73;
constexpr int tag_gain_step = 80;
constexpr int tag_target_gain = 81;
constexpr int tag_moh_source = 82;
constexpr int tag_initial_gain = 83;
constexpr int tag_mute = 84;
constexpr int tag_list = 85;
constexpr int tag_report_end = 98;
constexpr int tag_prompts = 99;
constexpr int tag_loop = 100;
constexpr int tag_compress = 108;
constexpr int tag_file = 109;
constexpr int tag_speed = 133;
constexpr int tag_record_header = 135;
constexpr int tag_seek = 165;
// The ced mark of message 77; the server does not read it.
constexpr int tag_ced = 110;

// Settings.
constexpr int setting_language_tones = 187;
constexpr int setting_max_rec_duration = 203;

// The data directory is the working directory of the process.
const shared_string data_directory(".");

// ---- defaults of the hooks ----

shared_string default_language(int32_t) { return shared_string("en"); }

void speak_nothing(const std::vector<shared_string>& missing, const shared_string& message)
{
    speech_answer(missing, message, {});
}

void open_nothing(int32_t, const shared_string&, const shared_string&) {}
void close_nothing(int32_t) {}
void no_fax(call_port&, const shared_string&, bool) {}
bool no_group(int32_t, const shared_string&) { return false; }

void log_app(int level, const shared_string& text)
{
    if (log_enabled(log_category_app, level))
        log_add_message_global(0, text, shared_string(), log_category_app, level);
}

void log_dropped(const shared_string& name)
{
    if (!log_enabled(log_category_app, 4))
        return;
    shared_string text;
    format_text(text, "Audio file name %s leaves the data directory, dropped", 1, format_arg_string(name));
    log_app(4, text);
}

// The call object of a call port reference; 0 when none.
int32_t call_of_port(const shared_string& port)
{
    if (port.empty())
        return 0;
    const int32_t leg = tables::legs.find(shared_string("id"), port);
    if (leg == 0)
        return 0;
    return tables::legs.get(leg, shared_string("ref")).to_int();
}

// The folder languages of one resolution, each computed when first needed.
class languages {
public:
    explicit languages(const shared_string& port) : port_(port) {}

    const shared_string& audio()
    {
        if (!audio_known_) {
            audio_ = media_cmd_neighbours.get_call_language(call());
            if (!valid_language(audio_))
                audio_ = "en";
            audio_known_ = true;
        }
        return audio_;
    }

    const shared_string& tones()
    {
        if (!tones_known_) {
            const int32_t call_row = call();
            if (call_row != 0) {
                const int32_t domain = tables::cobjs.get(call_row, shared_string("domain")).to_int();
                if (domain != 0)
                    tones_ = tables::domains.get(domain, shared_string("lang_tones"));
            }
            if (tones_.empty())
                tones_ = ctrl_read_registry(setting_language_tones);
            if (!valid_language(tones_))
                tones_ = "en";
            tones_known_ = true;
        }
        return tones_;
    }

private:
    int32_t call()
    {
        if (!call_known_) {
            call_ = call_of_port(port_);
            call_known_ = true;
        }
        return call_;
    }

    shared_string port_;
    bool call_known_ = false;
    int32_t call_ = 0;
    bool audio_known_ = false;
    shared_string audio_;
    bool tones_known_ = false;
    shared_string tones_;
};

shared_string folder_name(const char* prefix, const shared_string& language, const shared_string& rest)
{
    shared_string out(prefix);
    out.append(language);
    out.append(rest);
    return out;
}

// One word of a prompt list with its folder marker resolved.
shared_string resolve_word(const shared_string& word, languages& lang)
{
    if (word.length() < 2 || word.at(0) != '$')
        return word;
    switch (word.at(1)) {
    case 'a': return folder_name("audio_", lang.audio(), word.substr_from(2));
    case 't': return folder_name("audio_", lang.tones(), word.substr_from(2));
    case 'm': return folder_name("audio_moh", shared_string(), word.substr_from(2));
    default: return word;
    }
}

// Prompt files already tested for existence in this process run; touched
// only on the control threads.
std::set<std::string>& tested_audio_files()
{
    static std::set<std::string> tested;
    return tested;
}

std::string std_text(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// The server half: the port of a reference that must be in use; -1 after
// lookup_index's log line otherwise.
struct field_reader {
    explicit field_reader(const shared_string& body)
    {
        tlv_each(body, [&](int tag, const shared_string& v) {
            if (tag >= 0 && tag < 256) {
                values[tag] = v;
                present[tag] = true;
            }
        });
    }
    shared_string values[256];
    bool present[256] = {};
};

shared_string kept(const shared_string& value)
{
    shared_string out = value;
    out.isolate();
    return out;
}

// The From or To of a call port as its dialog's requests name them.
const name_addr& port_from(const call_port& p) { return p.incoming ? p.remote_party : p.local_party; }
const name_addr& port_to(const call_port& p) { return p.incoming ? p.local_party : p.remote_party; }

name_addr plain(const name_addr& in)
{
    name_addr out = name_addr::from_uri(in.uri());
    if (!in.display_name().empty())
        out.set_display_name(in.display_name());
    return out;
}

// Records the recorded port's media through a new dialog to the session
// recording server named by uri.
void start_remote_recording(int32_t recorded_index, const shared_string& uri, int32_t max_seconds)
{
    call_port& recorded = port_table[size_t(recorded_index)];
    const shared_string call_id = make_call_id();
    const shared_string tag = random_decimal_tag();
    const int32_t index = allocate_call_port(call_id, tag);
    if (!is_port_index(index)) {
        shared_string text;
        format_text(text, "Cannot allocate Call-ID %s", 1, format_arg_string(call_id));
        bus_log_general(recorded.domain_id, 5, text);
        return;
    }
    call_port& port = port_table[size_t(index)];
    port.prepare(call_id);
    callport_neighbours.set_max_duration(port, max_seconds);
    port.domain_id = recorded.domain_id;
    port.dialog_taken = true;
    port.set_play_files(shared_string(), false);
    if (port.mix_group != 0) {
        callport_neighbours.leave_mix_group(port);
        port.mix_group = 0;
    }
    port.play_loop = false;
    port.play_report_end = false;
    port.set_trunk(shared_string());

    // The recording dialog runs from the recorded call's To to its From.
    port.local_party = plain(port_to(recorded));
    port.local_party.set_tag(tag);
    port.remote_party = plain(port_from(recorded));

    if (siprec_metadata* record = siprec_record(index))
        siprec_session_init(*record, call_id, recorded_index);

    shared_string target = uri;
    target.isolate();
    std::vector<name_addr> routes{name_addr::from_text(target)};
    port.set_initial_route(routes, shared_string(), shared_string());
    port.set_state(100, "Trying");
    if (port.port_index != index)
        return;
    port.start_sending();
    recorded.add_listen_target(index);
}

} // namespace

media_command_services media_cmd_neighbours = {
    .get_call_language = default_language,
    .jsSpeech = speak_nothing,
    .moh_source_open = open_nothing,
    .moh_source_close = close_nothing,
    .start_fax = no_fax,
    .play_conference_announcement = no_group,
};

bool valid_language(const shared_string& language)
{
    const int n = language.length();
    if (n < 1 || n > 16)
        return false;
    for (int i = 0; i < n; ++i) {
        const char c = language.at(i);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool inside_data_directory(const shared_string& name) { return !safe_join(data_directory, name).empty(); }

// ---- control half ----

shared_string resolve_audio_file(const shared_string& port, const shared_string& prompts)
{
    languages lang(port);
    shared_string out;
    for (const shared_string& word : split_list(prompts, ' ')) {
        const shared_string name = resolve_word(word, lang);
        if (!inside_data_directory(name)) {
            log_dropped(name);
            continue;
        }
        if (!out.empty())
            out.append(' ');
        out.append(name);
    }
    return out;
}

void post_audio_request(const shared_string& port, const shared_string& prompts, const shared_string& message)
{
    if (prompts.empty()) {
        pbxsrv_post(message);
        return;
    }
    languages lang(port);
    std::vector<shared_string> missing;
    std::set<std::string>& tested = tested_audio_files();
    for (const shared_string& word : split_list(prompts, ' ')) {
        if (word.length() < 2 || word.at(0) != '$' || word.at(1) != 'a')
            continue;
        const shared_string name = resolve_word(word, lang);
        // A name that leaves the data directory is dropped from the list
        // and never offered to the speech hook.
        if (!inside_data_directory(name))
            continue;
        if (tested.insert(std_text(name)).second && !file_exists(name))
            missing.push_back(kept(name));
    }
    if (missing.empty())
        pbxsrv_post(message);
    else
        media_cmd_neighbours.jsSpeech(missing, message);
}

void speech_answer(const std::vector<shared_string>& requested, const shared_string& message,
                   const std::vector<std::pair<shared_string, shared_string>>& files)
{
    for (const auto& [name, content] : files) {
        bool asked = false;
        for (const shared_string& r : requested)
            asked = asked || r.equals(name);
        const shared_string path = asked ? safe_join(data_directory, name) : shared_string();
        if (path.empty()) {
            if (log_enabled(log_category_app, 4)) {
                shared_string text;
                format_text(text, "Speech: file %s was not asked for, skipped", 1, format_arg_string(name));
                log_app(4, text);
            }
            continue;
        }
        save_file(content, path);
    }
    pbxsrv_post(message);
}

void reset_tested_audio_files() { tested_audio_files().clear(); }

void post_set_recording(const shared_string& port, const shared_string& name, const shared_string& file,
                        bool compress, bool append, const shared_string& prompts)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add(tag_name, name);
    b.add_flag(tag_compress, compress);
    b.add(tag_file, file);
    if (!file.empty()) {
        const shared_string text = ctrl_read_registry(setting_max_rec_duration);
        const int32_t seconds = text.empty() ? 3600 : text.to_int();
        if (seconds > 0)
            b.add_int(tag_max_length, seconds);
    }
    b.add_flag(tag_append, append);
    if (!prompts.empty())
        b.add(tag_prompts, resolve_audio_file(port, prompts));
    post_audio_request(port, prompts, b.message(to_server::set_recording));
}

void post_mute_recording(const shared_string& port, bool mute)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add_flag(tag_mute, mute);
    pbxsrv_post(b.message(to_server::set_mute_recording));
}

void post_record_filename(const shared_string& port, const shared_string& final_name)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add(tag_name, "tape");
    b.add(tag_file, final_name);
    pbxsrv_post(b.message(to_server::change_record_filename));
}

void post_fax_detection(const shared_string& port, bool on)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add_flag(tag_t38, on);
    pbxsrv_post(b.message(to_server::fax_detection));
}

void post_call_mute(const shared_string& port, bool mute)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add_flag(tag_mute, mute);
    pbxsrv_post(b.message(to_server::call_mute));
}

void post_conf_mute(int32_t group, bool mute)
{
    tlv_builder b;
    b.add_int(tag_group, group);
    b.add_flag(tag_mute, mute);
    pbxsrv_post(b.message(to_server::conf_mute));
}

namespace {

void log_play(const shared_string& resolved, bool caching)
{
    if (resolved.empty() || !log_enabled(log_category_app, 8))
        return;
    shared_string text;
    format_text(text, "Play %s, caching %s", 2, format_arg_string(resolved),
                format_arg_text(caching ? "true" : "false"));
    log_app(8, text);
}

} // namespace

void post_play_file(const shared_string& port, const shared_string& prompts, bool caching, int32_t speed)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add_flag(tag_loop, false);
    b.add_flag(tag_caching, caching);
    const shared_string resolved = resolve_audio_file(port, prompts);
    log_play(resolved, caching);
    b.add(tag_prompts, resolved);
    if (speed >= 0)
        b.add_int(tag_speed, speed);
    b.add_flag(tag_report_end, true);
    post_audio_request(port, prompts, b.message(to_server::set_playfile));
}

void post_play_files(const std::vector<shared_string>& ports, const shared_string& prompts)
{
    tlv_builder b;
    for (const shared_string& port : ports)
        b.add(tag_reference, port);
    b.add_flag(tag_loop, false);
    b.add_flag(tag_caching, true);
    const shared_string resolved = resolve_audio_file(shared_string(), prompts);
    log_play(resolved, true);
    b.add(tag_prompts, resolved);
    b.add_flag(tag_report_end, true);
    post_audio_request(shared_string(), prompts, b.message(to_server::set_playfile));
}

void post_set_moh(const shared_string& port, const shared_string& source, const shared_string& seek,
                  int32_t target_gain, int32_t step)
{
    shared_string name = source;
    if (source.field(0, ':').equals("file")) {
        name = source.substr_from(source.find(":") + 1);
        if (name.at(0) != '$' && name.field(1, '/').empty())
            name = shared_string::concat(shared_string("$m/"), name);
    }
    tlv_builder b;
    b.add(tag_reference, port);
    b.add(tag_moh_source, resolve_audio_file(port, name));
    b.add_int(tag_target_gain, target_gain);
    b.add_int(tag_gain_step, step);
    b.add(tag_seek, seek);
    pbxsrv_post(b.message(to_server::set_mohfile));
}

int32_t moh_gain_of_percent(int32_t percent) { return int32_t(int64_t(percent) * 65536 / 100); }

void post_playback_speed(const shared_string& port, int32_t speed)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add_int(tag_speed, speed);
    pbxsrv_post(b.message(to_server::set_playback_speed));
}

void post_conference_announcement(const shared_string& port, int32_t group, const shared_string& prompts)
{
    tlv_builder b;
    b.add_int(tag_group, group);
    b.add(tag_list, resolve_audio_file(port, prompts));
    post_audio_request(port, prompts, b.message(to_server::conference_announcement));
}

void post_start_t38(const shared_string& port, const shared_string& file, bool ced, bool t38)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add(tag_file, file);
    if (ced)
        b.add(tag_ced, "ced");
    b.add_flag(tag_t38, t38);
    pbxsrv_post(b.message(to_server::start_t38));
}

void post_delete_file(const shared_string& file, bool keep)
{
    tlv_builder b;
    b.add(tag_list, file);
    b.add_flag(tag_caching, keep);
    pbxsrv_post(b.message(to_server::delete_file));
}

void on_turn_recording(const shared_string& body)
{
    const field_reader f(body);
    const shared_string& value = f.values[tag_record_header];
    if (log_enabled(log_category_soap, 6)) {
        shared_string text;
        format_text(text, "Turn recording %s", 1, format_arg_string(value));
        log_add_message_global(0, text, shared_string(), log_category_soap, 6);
    }
    call_neighbours.change_leg_recording(f.values[tag_reference], value);
}

// ---- server half ----

void post_play_end(int32_t port, const shared_string& play_list)
{
    tlv_builder b;
    b.add_int(tag_reference, port);
    b.add(tag_file_name, play_list);
    out_post(b.message(to_control::play_end));
}

void post_file_written(const shared_string& owner, const shared_string& file)
{
    if (log_enabled(log_category_media, 8)) {
        shared_string text;
        format_text(text, "Media: File %s has been written", 1, format_arg_string(file));
        log_add_message_global(0, text, shared_string(), log_category_media, 8);
    }
    tlv_builder b;
    b.add(tag_owner, owner);
    b.add(tag_file_name, file);
    out_post(b.message(to_control::file_written));
}

void soap_set_recording(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_recording", 0);
    const field_reader f(body);
    const shared_string& reference = f.values[tag_reference];
    // A free slot named by number is reported as empty; anything else goes
    // through the reference lookup.
    const int32_t number = tlv_plain_decimal(reference, -1);
    if (is_port_index(number) && bus_neighbours.call_id_port(reference) < 0 &&
        !bus_neighbours.port_in_use(number)) {
        srv_run_mutex.must_own("soap_set_recording", 1);
        const call_port* p = port_at(number);
        const int32_t domain = p ? p->domain_id : 0;
        if (log_enabled(log_category_general, 8) ||
            (domain > 0 && log_domain_enabled(domain, log_category_general, 8))) {
            shared_string text;
            format_text(text, "Call port is empty for call_id %s", 1, format_arg_string(reference));
            bus_log_general(domain, 8, text);
        }
        return;
    }
    const int32_t index = lookup_index(reference);
    call_port* port = port_at(index);
    if (!port)
        return;
    srv_run_mutex.must_own("soap_set_recording", 1);

    const shared_string& prompts = f.values[tag_prompts];
    if (!prompts.empty()) {
        srv_run_mutex.must_own("soap_set_recording", 2);
        const shared_string list = kept(prompts);
        port->set_play_files(list, false);
        const std::set<int32_t> listeners = port->listen_targets;
        for (const int32_t l : listeners) {
            srv_run_mutex.must_own("soap_set_recording", 3);
            call_port* listener = port_at(l);
            if (listener && listener->port_index == l)
                listener->set_play_files(list, false);
        }
    }

    const shared_string& file = f.values[tag_file];
    const int32_t max_seconds = tlv_int(f.values[tag_max_length]);
    const shared_string scheme = file.field(0, ':');
    if (!scheme.equals("sip") && !scheme.equals("sips")) {
        srv_run_mutex.must_own("soap_set_recording", 5);
        port->set_recording(kept(f.values[tag_name]), kept(file), tlv_flag_nocase(f.values[tag_compress]),
                            max_seconds, tlv_flag_nocase(f.values[tag_append]));
        return;
    }
    srv_run_mutex.must_own("soap_set_recording", 4);
    start_remote_recording(index, file, max_seconds);
}

void soap_set_mute_recording(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_mute_recording", 0);
    const field_reader f(body);
    call_port* port = port_at(lookup_index(f.values[tag_reference]));
    if (port)
        port->mute_recording = tlv_flag_nocase(f.values[tag_mute]);
}

void soap_change_record_filename(const shared_string& body)
{
    srv_run_mutex.must_own("soap_change_record_filename", 0);
    const field_reader f(body);
    call_port* port = port_at(lookup_index(f.values[tag_reference]));
    if (!port)
        return;
    const auto found = port->recordings.find(f.values[tag_name]);
    if (found != port->recordings.end())
        found->second.file.final_name = kept(f.values[tag_file]);
}

void soap_set_playfile(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_playfile", 0);
    std::vector<shared_string> references;
    shared_string caching, report_end, list, loop, speed;
    bool has_speed = false;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_reference: references.push_back(v); break;
        case tag_caching: caching = v; break;
        case tag_report_end: report_end = v; break;
        case tag_prompts: list = v; break;
        case tag_loop: loop = v; break;
        case tag_speed:
            speed = v;
            has_speed = true;
            break;
        default: break;
        }
    });
    list = kept(list);
    for (const shared_string& reference : references) {
        const int32_t index = lookup_index(reference);
        call_port* port = port_at(index);
        if (!port)
            continue;
        port->play_loop = tlv_flag_nocase(loop);
        port->play_report_end = tlv_flag_nocase(report_end);
        port->set_play_files(list, tlv_flag_nocase(caching));
        if (has_speed)
            bus_neighbours.set_playback_speed(index, tlv_int(speed));
    }
}

void soap_set_mohfile(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_mohfile", 0);
    const field_reader f(body);
    const int32_t index = lookup_index(f.values[tag_reference]);
    call_port* port = port_at(index);
    if (!port)
        return;
    const bool has_source = f.present[tag_moh_source];
    const shared_string& source = f.values[tag_moh_source];
    if (has_source && !source.equals(port->moh.source)) {
        if (source.empty()) {
            port->moh.source.clear();
            media_cmd_neighbours.moh_source_close(index);
        } else {
            port->moh.source = kept(source);
            media_cmd_neighbours.moh_source_open(index, port->moh.source, kept(f.values[tag_seek]));
        }
        port->determine_pt_mode();
        port->start_sending();
    }
    if (f.present[tag_initial_gain])
        port->moh_gain = tlv_plain_decimal(f.values[tag_initial_gain], 65536);
    else if (has_source && source.empty())
        port->moh_gain = 0;
    if (f.present[tag_gain_step])
        port->moh_gain_step = tlv_int(f.values[tag_gain_step]);
    if (f.present[tag_target_gain])
        port->moh_gain_target = tlv_int(f.values[tag_target_gain]);
}

void soap_play_conference_annoucement(const shared_string& body)
{
    srv_run_mutex.must_own("soap_play_conference_annoucement", 0);
    const field_reader f(body);
    const int32_t group = tlv_plain_decimal(f.values[tag_group], -1);
    if (group >= 0)
        media_cmd_neighbours.play_conference_announcement(group, kept(f.values[tag_list]));
}

void ssoap_start_t38(const shared_string& body)
{
    srv_run_mutex.must_own("ssoap_start_t38", 0);
    const field_reader f(body);
    call_port* port = port_at(lookup_index(f.values[tag_reference]));
    if (port)
        media_cmd_neighbours.start_fax(*port, kept(f.values[tag_file]), tlv_flag_not_false(f.values[tag_t38]));
}

void soap_delete_file(const shared_string& body)
{
    srv_run_mutex.must_own("soap_delete_file", 0);
    const field_reader f(body);
    const shared_string& file = f.values[tag_list];
    if (!inside_data_directory(file)) {
        if (log_enabled(log_category_app, 4)) {
            shared_string text;
            format_text(text, "Delete: file name %s leaves the data directory, left alone", 1,
                        format_arg_string(file));
            log_app(4, text);
        }
        return;
    }
    srv_run_mutex.must_own("delete_something", 1);
    delete_something(kept(file), tlv_flag(f.values[tag_caching]));
}

// ---- wiring ----

namespace {

void play_file_hook(const shared_string& port, const shared_string& prompts, bool caching, bool,
                    const shared_string& speed)
{
    post_play_file(port, prompts, caching, speed.empty() ? -1 : speed.to_int());
}

} // namespace

void wire_media_commands()
{
    register_bus_handler(bus_direction::to_server, to_server::set_recording, soap_set_recording);
    register_bus_handler(bus_direction::to_server, to_server::set_mute_recording, soap_set_mute_recording);
    register_bus_handler(bus_direction::to_server, to_server::change_record_filename, soap_change_record_filename);
    register_bus_handler(bus_direction::to_server, to_server::set_playfile, soap_set_playfile);
    register_bus_handler(bus_direction::to_server, to_server::set_mohfile, soap_set_mohfile);
    register_bus_handler(bus_direction::to_server, to_server::conference_announcement, soap_play_conference_annoucement);
    register_bus_handler(bus_direction::to_server, to_server::start_t38, ssoap_start_t38);
    register_bus_handler(bus_direction::to_server, to_server::delete_file, soap_delete_file);
    register_bus_handler(bus_direction::to_control, to_control::turn_recording, on_turn_recording);

    // Builders other subsystems reach through their hooks.
    call_neighbours.post_set_moh = post_set_moh;
    call_neighbours.post_play_file = play_file_hook;
    // Call recording starts, renames and mutes the ports' recordings; its
    // second flag is the append flag of the recording command.
    call_control.post_set_recording = [](const shared_string& target, const shared_string& mode, bool compress,
                                         const shared_string& file, bool second, const shared_string& prompts) {
        post_set_recording(target, mode, file, compress, second, prompts);
    };
    call_control.post_record_filename = post_record_filename;
    call_control.post_mute_recording = post_mute_recording;
}

} // namespace pbx

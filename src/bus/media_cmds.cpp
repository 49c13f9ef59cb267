// Media and recording commands: the control half's builders, the prompt
// folders, the speech hook's held messages and the server half's reports.
#include "bus/media_cmds.h"

#include <set>
#include <string>

#include "bus/catalogue.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/schema.h"

namespace pbx {

namespace media_f = media_cmd_fields;

namespace {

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

shared_string kept(const shared_string& value)
{
    shared_string out = value;
    out.isolate();
    return out;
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
    b.add(media_f::tag_name, name);
    b.add_flag(media_f::tag_compress, compress);
    b.add(media_f::tag_file, file);
    if (!file.empty()) {
        const shared_string text = ctrl_read_registry(setting_max_rec_duration);
        const int32_t seconds = text.empty() ? 3600 : text.to_int();
        if (seconds > 0)
            b.add_int(media_f::tag_max_length, seconds);
    }
    b.add_flag(media_f::tag_append, append);
    if (!prompts.empty())
        b.add(media_f::tag_prompts, resolve_audio_file(port, prompts));
    post_audio_request(port, prompts, b.message(to_server::set_recording));
}

void post_mute_recording(const shared_string& port, bool mute)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add_flag(media_f::tag_mute, mute);
    pbxsrv_post(b.message(to_server::set_mute_recording));
}

void post_record_filename(const shared_string& port, const shared_string& final_name)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add(media_f::tag_name, "tape");
    b.add(media_f::tag_file, final_name);
    pbxsrv_post(b.message(to_server::change_record_filename));
}

void post_fax_detection(const shared_string& port, bool on)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add_flag(media_f::tag_t38, on);
    pbxsrv_post(b.message(to_server::fax_detection));
}

void post_call_mute(const shared_string& port, bool mute)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add_flag(media_f::tag_mute, mute);
    pbxsrv_post(b.message(to_server::call_mute));
}

void post_conf_mute(int32_t group, bool mute)
{
    tlv_builder b;
    b.add_int(media_f::tag_group, group);
    b.add_flag(media_f::tag_mute, mute);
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
    b.add_flag(media_f::tag_loop, false);
    b.add_flag(media_f::tag_caching, caching);
    const shared_string resolved = resolve_audio_file(port, prompts);
    log_play(resolved, caching);
    b.add(media_f::tag_prompts, resolved);
    if (speed >= 0)
        b.add_int(media_f::tag_speed, speed);
    b.add_flag(media_f::tag_report_end, true);
    post_audio_request(port, prompts, b.message(to_server::set_playfile));
}

void post_play_files(const std::vector<shared_string>& ports, const shared_string& prompts)
{
    tlv_builder b;
    for (const shared_string& port : ports)
        b.add(tag_reference, port);
    b.add_flag(media_f::tag_loop, false);
    b.add_flag(media_f::tag_caching, true);
    const shared_string resolved = resolve_audio_file(shared_string(), prompts);
    log_play(resolved, true);
    b.add(media_f::tag_prompts, resolved);
    b.add_flag(media_f::tag_report_end, true);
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
    b.add(media_f::tag_moh_source, resolve_audio_file(port, name));
    b.add_int(media_f::tag_target_gain, target_gain);
    b.add_int(media_f::tag_gain_step, step);
    b.add(media_f::tag_seek, seek);
    pbxsrv_post(b.message(to_server::set_mohfile));
}

int32_t moh_gain_of_percent(int32_t percent) { return int32_t(int64_t(percent) * 65536 / 100); }

void post_playback_speed(const shared_string& port, int32_t speed)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add_int(media_f::tag_speed, speed);
    pbxsrv_post(b.message(to_server::set_playback_speed));
}

void post_conference_announcement(const shared_string& port, int32_t group, const shared_string& prompts)
{
    tlv_builder b;
    b.add_int(media_f::tag_group, group);
    b.add(media_f::tag_list, resolve_audio_file(port, prompts));
    post_audio_request(port, prompts, b.message(to_server::conference_announcement));
}

void post_start_t38(const shared_string& port, const shared_string& file, bool ced, bool t38)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add(media_f::tag_file, file);
    if (ced)
        b.add(media_f::tag_ced, "ced");
    b.add_flag(media_f::tag_t38, t38);
    pbxsrv_post(b.message(to_server::start_t38));
}

void post_delete_file(const shared_string& file, bool keep)
{
    tlv_builder b;
    b.add(media_f::tag_list, file);
    b.add_flag(media_f::tag_caching, keep);
    pbxsrv_post(b.message(to_server::delete_file));
}

// ---- server half ----

void post_play_end(int32_t port, const shared_string& play_list)
{
    tlv_builder b;
    b.add_int(tag_reference, port);
    b.add(media_f::tag_file_name, play_list);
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
    b.add(media_f::tag_owner, owner);
    b.add(media_f::tag_file_name, file);
    out_post(b.message(to_control::file_written));
}

} // namespace pbx

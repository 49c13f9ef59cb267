#include "script/hooks/media_hooks.h"

#include <duktape.h>

#include <utility>
#include <vector>

#include "apps/messaging/voicemail_mail.h"
#include "bus/media_cmds.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "core/usage.h"
#include "media/wav_files.h"
#include "script/hooks/hook_call.h"
#include "script/hooks/script_call.h"
#include "script/script_host.h"
#include "script/script_values.h"

namespace pbx {

namespace {

// The hidden property of a speech answer function: the names asked for.
constexpr const char* media_requested_key = "\xff" "requested";

struct transcribe_call {
    int32_t message;
    const shared_string* audio;
    bool truncated;
    const shared_string *language, *country_code;
};

void transcribe_body(duk_context* ctx, void* data)
{
    const auto& c = *static_cast<transcribe_call*>(data);
    push_system_property(ctx, "transcribe");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    duk_push_number(ctx, c.message);
    js_push_buffer(ctx, *c.audio);
    duk_push_boolean(ctx, c.truncated);
    js_push_string(ctx, *c.language);
    js_push_string(ctx, *c.country_code);
    duk_push_c_function(ctx, js_transcribe_answer, 2);
    duk_call(ctx, 6);
}

struct speech_call {
    const std::vector<shared_string>* names;
    const shared_string* message;
    bool taken = false;  // speech ran and returned: the script has the job
};

void speech_body(duk_context* ctx, void* data)
{
    const speech_call& c = *static_cast<speech_call*>(data);
    push_system_property(ctx, "speech");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (const shared_string& name : *c.names) {
        js_push_string(ctx, name);
        duk_put_prop_index(ctx, -2, i++);
    }
    js_push_buffer(ctx, *c.message);
    duk_push_c_function(ctx, js_speech_answer, 2);
    duk_dup(ctx, -3);
    duk_put_prop_string(ctx, -2, media_requested_key);
    duk_call(ctx, 3);
    static_cast<speech_call*>(data)->taken = true;
}

void pbx_init_body(duk_context* ctx, void*)
{
    push_system_property(ctx, "pbxInit");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    duk_call(ctx, 0);
}

// A RIFF/WAVE file in a format the exchange plays.
bool media_playable_wav(const shared_string& content)
{
    return content.length() >= 12 && content.substr(0, 4) == "RIFF" && content.substr(8, 4) == "WAVE" &&
           check_wav_format(content);
}

// One bus element: type byte and a 24-bit length equal to the rest.
bool media_one_bus_element(const shared_string& message)
{
    if (message.length() < 4)
        return false;
    const int length = static_cast<unsigned char>(message.at(1)) << 16 |
                       static_cast<unsigned char>(message.at(2)) << 8 | static_cast<unsigned char>(message.at(3));
    return length == message.length() - 4;
}

} // namespace

void systemTranscribe(int32_t message, const shared_string& audio, bool truncated, const shared_string& language,
                      const shared_string& country_code)
{
    fetch_hook_script("transcribe.js");
    usage_scope scope("Transcribe");
    transcribe_call c{message, &audio, truncated, &language, &country_code};
    call_script_body(script_context, transcribe_body, &c, shared_string("systemTranscribe"));
}

int js_transcribe_answer(duk_context* ctx)
{
    const int32_t message = js_get_integer(ctx, 0);
    voicemail_after_transcript(message, js_get_string(ctx, 1));
    return 0;
}

void jsSpeech(const std::vector<shared_string>& names, const shared_string& message)
{
    fetch_hook_script("transcribe.js");
    usage_scope scope("Load speech %s", join(names, ' '));
    speech_call c{&names, &message};
    call_script_body(script_context, speech_body, &c, shared_string("Speech"));
    // Without a speech function (or when it failed) no answer will come:
    // the request goes out at once with the prompts that exist.
    if (!c.taken)
        speech_answer(names, message, {});
}

namespace {

// What the speech script answers: the held message, the names that were
// asked for and the files it made. Read in a protected call: a getter of
// the script may throw, and a throw must meet no native frame that holds
// objects.
struct speech_answer_values {
    shared_string message;
    std::vector<shared_string> requested;
    std::vector<std::pair<shared_string, shared_string>> files; // name, content as given
};

duk_ret_t speech_answer_read(duk_context* ctx, void* udata)
{
    speech_answer_values& v = *static_cast<speech_answer_values*>(udata);
    v.message = js_get_buffer(ctx, 1);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, media_requested_key);
    if (duk_is_array(ctx, -1)) {
        const duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
            v.requested.push_back(js_get_string(ctx, -1));
            duk_pop(ctx);
        }
    }
    duk_pop_2(ctx);
    if (duk_is_array(ctx, 0)) {
        const duk_size_t n = duk_get_length(ctx, 0);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, 0, duk_uarridx_t(i));
            if (duk_is_object(ctx, -1)) {
                // Straight into the record: a throw skips this frame too.
                auto& file = v.files.emplace_back();
                file.first = read_string_field(ctx, "name");
                file.second = read_string_field(ctx, "content");
            }
            duk_pop(ctx);
        }
    }
    return 0;
}

void speech_answer_apply(const speech_answer_values& v)
{
    if (!media_one_bus_element(v.message)) {
        log_global_text(log_category_script, 2, "Speech answer: the held message is not one bus element%s",
                        shared_string());
        return;
    }
    std::vector<std::pair<shared_string, shared_string>> files;
    for (const auto& [name, given] : v.files) {
        shared_string content = given;
        if (!content.empty() && !media_playable_wav(content))
            content = wav_downsample(content);
        if (!content.empty())
            files.emplace_back(name, content);
    }
    speech_answer(v.requested, v.message, files);
}

} // namespace

int js_speech_answer(duk_context* ctx)
{
    duk_int_t rc;
    {
        speech_answer_values v;
        rc = duk_safe_call(ctx, speech_answer_read, &v, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            speech_answer_apply(v);
        }
    }
    // The script's error goes on once nothing of this frame is alive.
    if (rc != DUK_EXEC_SUCCESS)
        duk_throw(ctx);
    return 0;
}

void jsPbxInit()
{
    fetch_hook_script("pbxinit.js");
    usage_scope scope("PBX Init");
    call_script_body(script_context, pbx_init_body, nullptr, shared_string("pbxInit"));
}

} // namespace pbx

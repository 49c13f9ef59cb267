#pragma once
// The hooks of "transcribe.js" (the text of a voicemail recording, and
// speech for prompt files that a play request misses) and of "pbxinit.js"
// (the start-up action). The script answers the first two later, through
// the native functions it is given.
//
// Control half, under ctrl_run_mutex, on script_context.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

// system.transcribe(message id, audio (Uint8Array), truncated, language,
// country code, js_transcribe_answer) when it is a function.
void systemTranscribe(int32_t message, const shared_string& audio, bool truncated, const shared_string& language,
                      const shared_string& country_code);
// answer(message id, text): hands both to the voicemail code.
int js_transcribe_answer(duk_context* ctx);

// system.speech(names, held bus message (Uint8Array), js_speech_answer)
// when it is a function. Without one, or when it fails, the message is
// posted at once (speech_answer without files).
void jsSpeech(const std::vector<shared_string>& names, const shared_string& message);
// answer(files, message): files is an array of {name, content}; a content
// that is a playable WAV file is kept as it is, any other is down-sampled
// first. The message must be a buffer holding one well-formed bus element
// (else a type error, or a log line, and nothing happens); the files and
// the message go to speech_answer, which writes only the requested names
// and posts the message.
int js_speech_answer(duk_context* ctx);

// system.pbxInit() when it is a function.
void jsPbxInit();

} // namespace pbx

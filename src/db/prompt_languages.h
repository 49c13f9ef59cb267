#pragma once
// The installed languages of the audio prompts and tones, the optional
// prompts found in each, and the codec list answered for the codec
// preference setting. Control half, under its mutex.
#include "core/shared_string.h"
#include "core/string_lists.h"
#include "core/text_utils.h"

namespace pbx {

// Paths "audio_<language>/<name>.wav" of the optional prompts found non-empty
// on disk. Only grows.
extern string_set optional_prompt_files;

// Lists the folders "audio_<language>" of the working directory in name
// order: a non-empty "ringback.wav" adds the language to the tones list,
// a non-empty "bi_1.wav" to the audio list (and its optional prompts are
// looked for). A non-empty list replaces languages_tones or languages_audio.
void scan_audio_languages();
// audio_prompt_file for every optional prompt name in the language.
void scan_optional_prompts(const shared_string& language);
// Adds "audio_<language>/<name>.wav" when that file is there and not empty.
void audio_prompt_file(const shared_string& name, const shared_string& language);
// Whether the optional prompt named by reference ("$a/mb_to_move2.wav" or a
// bare "mb_to_move2") was found in the language.
bool optional_prompt_available(const shared_string& reference, const shared_string& language);

// The codec preference setting as payload numbers and codec words: each
// blank-separated word in lower case, numbers kept, known names mapped,
// anything else dropped; joined by single blanks.
shared_string ctrl_codec_list();

} // namespace pbx

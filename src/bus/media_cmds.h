#pragma once
// The media and recording commands between the halves: what a call port
// plays (prompts, music on hold, conference announcements), what it
// records (to a file, or to an outside session recording server through a
// dialog of its own), mute, playback speed, fax reception and the deletion
// of cached audio files; and the server half's reports of a play list's
// end and of a file written.
//
//   73  set recording            post_set_recording       soap_set_recording
//   68  mute recording           post_mute_recording      soap_set_mute_recording
//    5  change record file name  post_record_filename     soap_change_record_filename
//   64  fax detection            post_fax_detection       inline
//    4  call mute                post_call_mute           inline
//    9  conference mute          post_conf_mute           inline
//   72  play files               post_play_file(s)        soap_set_playfile
//   67  music on hold            post_set_moh             soap_set_mohfile
//   71  playback speed           post_playback_speed      inline
//    8  conference announcement  post_conference_...      soap_play_conference_annoucement
//   77  start fax reception      post_start_t38           ssoap_start_t38
//   12  delete file              post_delete_file         soap_delete_file
//   17  play end (to control)    post_play_end            handle_eof (inline)
//   30  file written             post_file_written        recording_received (inline)
//   20  turn recording           (INFO of a call port)    on_turn_recording
//
// Prompt lists are file names separated by single blanks. "$a/..." is a
// prompt of the call's language (audio_<language>/...), "$t/..." a tone of
// the tone language, "$m/..." a language-independent sound (audio_moh/...).
// File names are relative to the data directory (the working directory):
// a name that is absolute or has a ".." component is never played,
// recorded, produced or deleted.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// The fields of these messages besides the call port reference (19).
namespace media_cmd_fields {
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

} // namespace media_cmd_fields

// A language that may become part of a folder name: 1 to 16 of letters,
// digits, '_' and '-'.
bool valid_language(const shared_string& language);

// Whether a file name stays inside the data directory: relative, no ".."
// component, no NUL byte.
bool inside_data_directory(const shared_string& name);

// ---- control half, under ctrl_run_mutex (pbxsrv_post) ----

// The prompt list with its folder markers resolved in the context of the
// call of the call port reference (empty: no call). Names that would leave
// the data directory are dropped (logged, APP level 4).
shared_string resolve_audio_file(const shared_string& port, const shared_string& prompts);

// Posts message now, or, when a "$a" prompt of the list is missing on disk
// and was not offered before in this process run, hands the missing names
// and the message to the speech hook, whose answer posts it.
void post_audio_request(const shared_string& port, const shared_string& prompts, const shared_string& message);

// The speech hook's answer: writes each produced file that was asked for
// (requested) and stays inside the data directory, skips and logs any
// other, then posts the held message once.
void speech_answer(const std::vector<shared_string>& requested, const shared_string& message,
                   const std::vector<std::pair<shared_string, shared_string>>& files);

// Forgets which prompt files were already tested (tests).
void reset_tested_audio_files();

void post_set_recording(const shared_string& port, const shared_string& name, const shared_string& file,
                        bool compress, bool append, const shared_string& prompts);
void post_mute_recording(const shared_string& port, bool mute);
void post_record_filename(const shared_string& port, const shared_string& final_name);
void post_fax_detection(const shared_string& port, bool on);
void post_call_mute(const shared_string& port, bool mute);
void post_conf_mute(int32_t group, bool mute);
// speed: below 0 for none.
void post_play_file(const shared_string& port, const shared_string& prompts, bool caching, int32_t speed);
void post_play_files(const std::vector<shared_string>& ports, const shared_string& prompts);
void post_set_moh(const shared_string& port, const shared_string& source, const shared_string& seek,
                  int32_t target_gain, int32_t step);
void post_playback_speed(const shared_string& port, int32_t speed);
void post_conference_announcement(const shared_string& port, int32_t group, const shared_string& prompts);
void post_start_t38(const shared_string& port, const shared_string& file, bool ced, bool t38);
void post_delete_file(const shared_string& file, bool keep);

// Volume percent as a 16.16 gain, rounded toward zero.
int32_t moh_gain_of_percent(int32_t percent);

// ---- server half, under srv_run_mutex (out_post) ----

void post_play_end(int32_t port, const shared_string& play_list);
// owner: the owner key (a fax's port number; empty for recordings).
void post_file_written(const shared_string& owner, const shared_string& file);

} // namespace pbx

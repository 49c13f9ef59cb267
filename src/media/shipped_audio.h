#pragma once
// The audio files that ship with the program: the spoken prompts and tones
// of each language ("audio_<language>") and the language-neutral sounds and
// music on hold ("audio_moh"), made at build time into the folder "audio"
// beside the program. At start-up they are copied into the data root:
//
//     install_shipped_audio(shipped_audio_folder(), ".");
//
// A folder the data root lacks is made (mode 0750). A file is copied only
// when the data root has nothing of that name, so a prompt an administrator
// placed there (a recording of the same name, even an empty file) is never
// replaced. A copy is written under "<name>.part" first and renamed only when
// complete, so that a start broken off halfway leaves no cut prompt behind
// that would count as the administrator's. Only the folders "audio_*" of the
// shipped folder and their ".wav" files are looked at.
//
// Runs once, at start-up, right after the settings are loaded; the
// start-up looks for the languages of the audio folders again after it.
#include <string>

namespace pbx {

// "<folder of the running program>/audio"; empty when the program's file is
// not known.
std::string shipped_audio_folder();

// What one install did.
struct audio_install_result {
    int copied = 0;        // files copied into the data root
    int kept = 0;          // shipped files the data root had already
    int failed = 0;        // files that could not be copied
    int folders_made = 0;  // folders made in the data root
};

// Copies the shipped files of from that data_root lacks (see above). A
// missing or empty from installs nothing. Logs one line (category GENERAL)
// when it copied anything and one per file it could not copy.
audio_install_result install_shipped_audio(const std::string& from, const std::string& data_root);

} // namespace pbx

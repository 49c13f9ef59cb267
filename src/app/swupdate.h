#pragma once
// The software update: an update list (XML, root "update-list") names files
// to download and files to delete; downloads are checked against their
// digest and written in place, and take effect at the next restart (the
// keep-alive's reboot check "update" reads the finished and success flags).
//
// The list is fetched only over https with a verified certificate, every
// "file" entry must carry a digest ("hash": MD5 as hex, or a "sha256"
// attribute, which is then checked in its place; hex in any case), and every
// path of the list must stay inside the root directory (the working
// directory). A list that breaks one of these rules is refused as a whole.
//
//   <update-list>
//     <file os="Linux" link="https://host/telmond" name="telmond"
//           sha256="..." rename="telmond.old"/>
//     <file link="https://host/x.wav" name="audio_en/x.wav" hash="..."
//           condition="audio_en"/>
//     <delete name="html/old.htm"/>
//   </update-list>
//
// The entry named "telmond" is written to the running program's file.
//
// Control half only, under ctrl_run_mutex; one download at a time.
#include <cstdint>
#include <deque>

#include "core/shared_string.h"

namespace pbx {

class header_list;

struct swupdate_entry {
    shared_string tag;    // "file" or "delete"
    shared_string link;   // download URL
    shared_string hash;   // expected MD5 as hex; may be empty with sha256
    shared_string sha256; // expected SHA-256 as hex; checked instead of hash
    shared_string name;   // local path (the program file for "telmond")
    shared_string rename; // where the existing file is moved first
    shared_string type;   // kept, not used
};

// The entries still to do; deletions in front.
extern std::deque<swupdate_entry> swupdate_list;

// The counters of the current run as the REST resource reads them: entries
// queued, downloads answered, and the flags initiated (set by the REST
// resource), finished and success (set when the run ends).
struct swupdate_counters {
    int32_t total = 0;
    int32_t done = 0;
    int32_t initiated = 0;
    int32_t finished = 0;
    int32_t success = 0;
};
extern swupdate_counters swupdate_status;

// The os value of this build's entries.
constexpr const char* swupdate_os = "Linux";
// The update list's name of the program file.
constexpr const char* swupdate_program_name = "telmond";

// Starts a run with the list at url (the REST resource sets initiated 1 and
// finished 0 first). A URL that is not https ends the run at once with
// success 0.
void swupdate_start(const shared_string& url);
// The web client's answers: to the list request, and to one download (the
// context is the entry's link).
void swupdate_list_answer(const shared_string& context, const shared_string& address,
                          const shared_string& upload_file, int status, const shared_string& body,
                          const header_list& headers);
void swupdate_file_answer(const shared_string& context, const shared_string& address,
                          const shared_string& upload_file, int status, const shared_string& body,
                          const header_list& headers);
// Works the list off from the front until a download is under way or the
// list is empty (then the run finishes).
void swupdate_request_file();

// {"total":…,"done":…,"initiated":…,"finished":…,"success":…}
shared_string swupdate_status_json();
// The reboot check's view of the run.
bool swupdate_finished();
bool swupdate_succeeded();

// The path to work on for a name of the list: the running program's file
// for "telmond"; else root/name when name is relative, has no ".."
// component and resolves (its deepest existing directory and, when it
// exists, the file itself, links followed) inside the root directory.
// Empty when refused.
shared_string swupdate_local_path(const shared_string& name);

// The running program's file; tests replace it. Default: /proc/self/exe.
extern shared_string (*swupdate_program_file)();

// Empties the list and the counters (tests, and a process that starts over).
void swupdate_reset();

} // namespace pbx

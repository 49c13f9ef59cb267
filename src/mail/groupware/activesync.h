#pragma once
// The ActiveSync client: one object per account in a process-wide map,
// keyed "domain:account". A cycle finds the server (autodiscover when no
// address is configured), lists the folders, and fetches the items of the
// contacts folder and, when asked, the calendar folder; the items go to the
// address book and the conference schedules. Every request goes out through
// the outbound HTTP client; the answers are WBXML.
//
// Every step works on a copy of the map entry and writes the copy back just
// before it queues a request. Credentials are only sent over https, or over
// http when the administrator gave an http server address.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>
#include <map>
#include <string>

#include "core/shared_string.h"
#include "net/web_client.h"

namespace pbx {

constexpr int32_t activesync_valid_marker = 123456;
constexpr const char* activesync_version_14 = "MS-ASProtocolVersion: 14.0\r\n";
constexpr const char* activesync_version_12 = "MS-ASProtocolVersion: 12.1\r\n";

class activesync {
public:
    shared_string domain_id;
    shared_string account_id;
    shared_string username;
    shared_string password;
    // The autodiscover URL while discovering, then scheme and host of the
    // server.
    shared_string server_url;
    bool verify_certificate = true;
    shared_string folder_type = "9"; // "9" contacts, "8" calendar
    shared_string room;
    shared_string version_header = activesync_version_14;
    int32_t retry_count = 0;
    int32_t valid_marker = 0;
    int32_t interval = 0;  // seconds between cycles; 0: none
    uint32_t elapsed = 60; // seconds since the last cycle began
    bool sync_calendar = false;
    // The administrator gave an http address: credentials may go there.
    bool plain_http = false;

    bool is_valid() const { return valid_marker == activesync_valid_marker; }
    shared_string key() const;
    // Writes the whole object into the map; returns its key.
    shared_string update_object() const;

    // Configures the object and begins a cycle unless one began less than
    // 60 seconds ago (then the settings are only stored).
    void start(const shared_string& domain, const shared_string& account, const shared_string& user,
               const shared_string& pass, const shared_string& address, bool verify, bool calendar,
               const shared_string& room_name, const shared_string& timer_minutes);

    // One request; header lines a and b are whole "Name: value\r\n" lines.
    void post(const shared_string& url, const shared_string& body, const shared_string& line_a,
              const shared_string& line_b, webclient_callback answer, bool is_post);
    void discover(bool is_post);
    void folder_sync();
    void sync_request(const shared_string& folder_id);
    void sync_collection(const shared_string& sync_key, const shared_string& collection_id);

    void parse_folders(const shared_string& body);
    void parse_collections(const shared_string& body);
    void parse_commands(const shared_string& body);

    // The import of one Sync answer's commands.
    void add_contact(const shared_string& commands);
    void add_calendar_item(const shared_string& commands);
    void schedule_conference(const shared_string& moderator, const shared_string& room_name,
                             const shared_string& date, const shared_string& start_time,
                             const shared_string& end_time, const shared_string& name,
                             const shared_string& participants, const shared_string& initiate_call);

    // The content of the named child of the text's root element; with
    // skip_prolog, declarations before the root are passed over.
    static shared_string parse_discovery(const shared_string& xml, const shared_string& child, bool skip_prolog);
};

extern std::map<std::string, activesync> activesync_objects;

// The entry of the key, inserted with defaults when missing.
activesync& activesync_map_get(const shared_string& key);
// A copy of the entry (inserted first when missing).
activesync get_cmd_object(const shared_string& key);

// The periodic pass of the keep-alive timer.
void activesync_timer_sync(int32_t seconds);

// The answer handlers.
void activesync_discovery_answer(const shared_string& context, const shared_string& address,
                                 const shared_string& upload_file, int status, const shared_string& body,
                                 const header_list& headers);
void activesync_sync_answer1(const shared_string& context, const shared_string& address,
                             const shared_string& upload_file, int status, const shared_string& body,
                             const header_list& headers);
void activesync_sync_answer2(const shared_string& context, const shared_string& address,
                             const shared_string& upload_file, int status, const shared_string& body,
                             const header_list& headers);
void activesync_sync_answer3(const shared_string& context, const shared_string& address,
                             const shared_string& upload_file, int status, const shared_string& body,
                             const header_list& headers);

// Element reading of the decoded answers: the first element cut off the
// front of the text (an empty element "<X/>" included; leading text is
// skipped), and the raw contents of an element's children by name (a later
// child of a name replaces an earlier one; an empty element gives an
// empty, present entry).
shared_string activesync_take_element(shared_string& text);
std::map<std::string, shared_string> activesync_children(const shared_string& content);
// The element's name and raw content.
void activesync_split_element(const shared_string& element, shared_string& name, shared_string& content);

} // namespace pbx

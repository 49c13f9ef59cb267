#pragma once
// CO lines of a trunk: the individual lines of a gateway or carrier
// connection that phones show as line keys. Each line is a "colines" row
// (trunk, type "i"/"o"/both, the leg using it, the user who seized it and
// when) paired with an account of type "colines" whose `id` is the row id:
// its primary alias is the line's name, its dialog_subscribe who may watch
// the line's busy lamp.
//
// A seizure's time `ts` is the tick counter (ticks_now) as 16 hex digits,
// least significant byte first; an unreadable value counts as time 0. The
// seizure lasts the system setting seize_timeout (seconds, default 60).
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class sip_uri;
class name_addr;
struct web_session;

// Chooses a CO line of the trunk for a call, leaving out lines of the
// excluded type ("i" for outgoing calls, "o" for incoming ones); line is set
// to 0 first and then to the chosen colines row. A valid seizure of the
// account (0: none) on any trunk comes first; then a free line that the
// request URI, To or Contact identifies; then the lowest free line. True
// when a line was chosen or the trunk has no lines (line 0); false when
// none can be used, after asking for the administrator notice when the
// trunk's send_email is "true". The line is not marked: the caller seizes
// it with seize_co_line once the call exists.
bool allocate_coline(int32_t trunk, const shared_string& excluded_type, int32_t& line, int32_t account,
                     const sip_uri& request_uri, const name_addr& to, const name_addr& contact);

// Releases the line's seizure and answers true when it is older than the
// seize timeout, or stamped later than the counter now (a time of another
// run); false otherwise.
bool coline_check_seize_timeout(int32_t line);

// Clears the line's seizure (user and ts, the row file not written) and
// refreshes the busy-lamp state of the line's account.
void coline_release(int32_t line);

// The trunk's line accounts as a line list ("701 702:i 703:o", ascending
// row id) and the dialog permission of the first of them.
void coline_accounts_of_trunk(int32_t trunk, shared_string& list, shared_string& permission);

// Makes the trunk's CO lines those of the blank-separated list (items
// "name" or "name:type"; empty items dropped, duplicates merged, taken in
// byte order): existing lines named keep their account and take the item's
// type, the others are deleted with their accounts, new ones are created
// through the session (which carries the target domain). Every line gets
// the dialog permission. Stops at the first line that cannot be created.
void update_colines(int32_t trunk, const shared_string& names, const shared_string& dialog_permission,
                    web_session& session);

} // namespace pbx

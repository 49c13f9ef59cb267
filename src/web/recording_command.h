#pragma once
// The "rec" parameter of a page of a logged-in user: turns ad-hoc recording
// of the user's connected call on or off, mutes or unmutes the call's
// recordings, or aborts them and deletes what was recorded.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Commands: "on", "off", "mute", "unmute", "abort"; anything else, or an
// account without a connected call, does nothing. Runs under
// ctrl_run_mutex.
void web_recording_command(int32_t account, const shared_string& command);

} // namespace pbx

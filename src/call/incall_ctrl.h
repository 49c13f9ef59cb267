#pragma once
// The control half of the in-call commands (bus/incall_msgs.h): the dialog
// state of a leg's port, and the end of the call of a port that went.
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Message 63 for the leg's port. Before it goes out, the leg row (when leg
// is above 0) takes the code while its own is below 200, the answer time
// of a first 2xx, and the leg state the code calls for. The play list is
// resolved for the call's language; the message waits for missing prompts.
void post_dialog_state(int32_t leg, const shared_string& port, const shared_string& audio_file, bool loop,
                       bool report_end, bool caching, const shared_string& mix_group, int32_t code,
                       const shared_string& reason, bool moderator);

// Message 16: the leg's call ends 486 unless the leg is gone or ended.
void on_terminate_call(const shared_string& body);

} // namespace pbx

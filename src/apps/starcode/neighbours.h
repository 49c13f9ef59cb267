#pragma once
// What the feature codes take from the parts of them built later: the
// features that act on calls, agent groups and recordings, the recording of
// greetings and the recording player. Each member has a documented default
// (neighbours.cpp); the owner assigns its own in wire_apps(), tests assign
// fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class star_code;

// The groups of features that keep their place in the order of the feature
// tests but are carried out elsewhere.
enum class star_feature_group {
    agents_recordings_intercom, // agent login/logout, play recordings, intercom
    mailbox_and_recording,      // go to a mailbox, read voicemail, record prompts
    park,                       // park the call
    calls_and_tapping,          // conference, transfer, cell phone, barge, teach, mix-in, listen, wake-up
    room_menu_outbound,         // room clean-up, call menu, outbound list
};

struct star_code_neighbours {
    // Feature codes of calls, agents and recordings (feature_of_group): runs
    // the group's features on the code; true with the state word when one
    // applied (state may be empty after a hand-over, cobj 0). Default:
    // false, the tests go on with the next feature.
    bool (*feature_of_group)(star_code& object, star_feature_group group, const shared_string& code, bool flag,
                             shared_string& state);
    // Greeting recording (start_recording): starts the recording of the
    // state "record" (descriptor in i1). Default: nothing is recorded.
    void (*start_recording)(star_code& object);
    // Recording player (play_recording): steps from the current recording
    // (i2) by step among the account's recordings and gives the state to
    // enter. Default: "unavail".
    shared_string (*play_recording)(star_code& object, int32_t step);
    // Recording player (mark_recording_heard): marks the current recording
    // (i2) as heard. Default: nothing.
    void (*mark_recording_heard)(star_code& object);
    // Cell-phone call menu (callback_list_first): the first field of the
    // account's call-back list. Default: empty (the account has none).
    shared_string (*callback_list_first)(int32_t account);
};

extern star_code_neighbours star_code_hooks;

} // namespace pbx

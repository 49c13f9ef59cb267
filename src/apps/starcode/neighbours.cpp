#include "apps/starcode/neighbours.h"

namespace pbx {

namespace {

bool starhook_no_feature(star_code&, star_feature_group, const shared_string&, bool, shared_string&)
{
    return false;
}
void starhook_no_recording(star_code&) {}
shared_string starhook_no_player(star_code&, int32_t) { return shared_string("unavail"); }

shared_string starhook_no_callbacks(int32_t) { return shared_string(); }

} // namespace

star_code_neighbours star_code_hooks = {
    .feature_of_group = starhook_no_feature,
    .start_recording = starhook_no_recording,
    .play_recording = starhook_no_player,
    .mark_recording_heard = starhook_no_recording,
    .callback_list_first = starhook_no_callbacks,
};

} // namespace pbx

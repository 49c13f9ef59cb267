#pragma once
// The music that the held party of an outside (trunk) call hears: the music
// chosen by the extension that owns the call, else that of the extension on
// the holding leg, else the domain's.
//
// Control half, under ctrl_run_mutex; reads tables only.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The music on hold for the party that holding_leg puts on hold, in the
// call's domain. The caller sets volume to 100 and moh_row to 0 first.
// A "mohs" row counts when it exists and its "domain" is empty or the
// domain; with one, source is moh_source_string of its "type" and "file",
// seek its "seek", volume its "volume" when that is not empty, moh_row its
// id. Without one, the outputs are those of domain_moh_source.
void get_hold_music(int32_t holding_leg, int32_t domain, shared_string& source, shared_string& seek,
                    int32_t& volume, int32_t& moh_row);

} // namespace pbx

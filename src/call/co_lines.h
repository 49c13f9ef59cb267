#pragma once
// CO lines held by legs. A row of "colines" names in `leg` the leg that uses
// the line (empty when free); `user` and `ts` name the extension that seized
// the line beforehand with a star code and when. The account of type
// "colines" whose `id` is the line's row id shows the line's busy-lamp
// state, which is refreshed on every change.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

namespace pbx {

// The leg takes the line: `user` and `ts` are emptied.
void seize_co_line(int32_t line, int32_t leg);
// Frees every line the leg holds; lines of other legs and free lines stay
// as they are.
void release_co_line(int32_t leg);

} // namespace pbx

#pragma once
// The steps of a paging call shared by the call object and the queue of
// page messages (paging.cpp, page_queue.cpp).
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class hoot;

// The column of the account's "hoots" row (its users "id").
shared_string hoot_column(int32_t account, const char* column);
// The paging account's domain (the row's when the account is gone).
int32_t hoot_domain(const hoot& h);
// The start (begin) or end sound: the group's audio file when it exists,
// else the resolved "$m/page_begin.wav" ("$m/page_end.wav").
shared_string hoot_sound(const hoot& h, bool begin);
// The sound is played: it exists and the group's `announce` is not "false".
bool hoot_sound_usable(const hoot& h, const shared_string& file);
// Enters the state with its entry action; nothing when already in it.
void hoot_play_file(hoot& h, const char* code);
// Continues once the members were rung.
void hoot_next_message(hoot& h);
// Rings the members for a stored or queued file.
void hoot_page_members(hoot& h, const char* code, int32_t message);
// Arms "max-duration" when the account has a maximum call duration.
void hoot_disconnect_timer(hoot& h);
// The group's action URL and page e-mail for the call.
void hoot_action_url(const hoot& h);
void hoot_page_email(const hoot& h);

} // namespace pbx

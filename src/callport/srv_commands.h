#pragma once
// The server half's small port commands: the connection a port's requests
// leave by, its caller id, mute, fax tone detection and playback speed, a
// mixing group's mute, moving call state between ports, advice of charge,
// erasing a port and ending a phone's profile subscription. Each message
// names its port by reference (tag 19) unless said otherwise.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The connection name a port's requests leave by; the slot need not be in
// use. Numbers outside the table are ignored.
void set_port_connection(int32_t index, const shared_string& connection);
// An INFO in the dialog of a port in use with the body (the advice-of-charge
// document).
void send_port_info(int32_t index, const shared_string& body);
// Fax calling tones are reported as the key "F" while the port decodes all
// it receives; a port not in use is left alone.
void fax_detection(int32_t index, bool on);
// A port muted on its own is not heard in its mixing group; a port not in
// use is left alone.
void send_mute(int32_t index, bool mute);
// Message 36 (attended transfer): the target port takes over what the source
// plays, its group and its ring timer; both must be in use.
void copy_port_state(int32_t target, int32_t source);
// The frames per 10 ms tick the port's file playback steps (0 pauses,
// negative plays backwards); a port not in use is left alone.
void set_port_playback_speed(int32_t index, int32_t speed);

// Registers the handlers of messages 82 (update socket), 60 (caller id),
// 11 (delete call port), 64 (fax detection), 4 (call mute), 9 (conference
// mute), 71 (playback speed), 36 (move IVR), 50 (advice of charge) and 79
// (end subscription) with the server half's dispatcher.
void register_server_commands();

} // namespace pbx

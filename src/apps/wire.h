#pragma once
// The call applications' services to the subsystems below them, assigned
// where the process starts.

namespace pbx {

// Gives the call handling the spoken digit strings and decimal amounts
// (say_characters, say_decimal): the trunk call leg's credit announcement
// and the caller number it reads back; the IVR nodes: their start, events,
// answers, leg failures and playing, and the web server the name of a node's
// announcement file; and the auto attendant: calls to extensions and to auto
// attendants, its prompts and ends of audio, the ringing code of a leg,
// releasing a call to a bare attendant, the owners of cell phones, and the
// file names of recorded greetings for the web server; and the agent groups:
// the state changes and held music of their calls, the agents' logged-in
// state for routing, dial plans and feature keys, and login, logout and
// login records for the account settings.
void wire_apps();

} // namespace pbx

#pragma once
// The call applications' services to the subsystems below them, assigned
// where the process starts.

namespace pbx {

// Gives the call handling the spoken digit strings and decimal amounts
// (say_characters, say_decimal): the trunk call leg's credit announcement
// and the caller number it reads back.
void wire_apps();

} // namespace pbx

#pragma once
// Assigns the media services to the hooks of the subsystems that reach
// them. Called once by the start-up.

namespace pbx {

void wire_media();

} // namespace pbx

#pragma once
// Assigns core's services to the hooks of the platform layer below it.
// Called by main before anything else.
namespace pbx {

void wire_core();

} // namespace pbx

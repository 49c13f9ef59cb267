#pragma once
// Services the platform layer takes from subsystems built on top of it.
// Each has a working default so that the layer runs on its own; the owner
// assigns its function at start-up and tests assign fakes.

namespace pbx::plat {

struct plat_neighbours {
    // Writes one log line of the platform layer (category GENERAL) at the
    // given level. Default: "plat: <text>" and a line feed on standard error.
    // The logging library assigns its own sink once it is up.
    void (*log)(int level, const char* text);
};

extern plat_neighbours neighbours;

} // namespace pbx::plat

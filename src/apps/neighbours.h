#pragma once
// Services that the call applications take from subsystems built after
// them. Each member has a documented default (in neighbours.cpp); the owner
// assigns its own function in its wire function at start-up, tests assign
// fakes. Empty while the applications need nothing from above.

namespace pbx {

struct app_neighbours {};

extern app_neighbours apps_neighbours;

} // namespace pbx

#pragma once
// The web forms' services to the web server and to the subsystems below
// it, assigned where the process starts. Every later part of the web
// interface assigns its form actions (web_forms, neighbours.h) here too.

namespace pbx {

// Gives the tables the normal form of typed numbers
// (normalize_phone_number), and the web pages, the accounts and the dial
// plans the translation dictionary and the languages of the web interface.
void wire_web_forms();

} // namespace pbx

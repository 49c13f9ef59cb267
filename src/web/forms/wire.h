#pragma once
// The web forms' services to the web server and to the subsystems below
// it, assigned where the process starts. Every later part of the web
// interface assigns its form actions (web_forms, neighbours.h) here too.

namespace pbx {

// Hands form posts and multipart uploads of the request dispatch to
// post_file and parse_multipart_form, gives the recording playback the
// account right of the forms (may_edit_accounts), and gives the tables
// the normal form of typed numbers (normalize_phone_number).
void wire_web_forms();

} // namespace pbx

#pragma once
// The audio and download pages of a logged-in session: "audio.wav",
// "message.wav", "playback.wav", "playrec.wav", "certificate.cert",
// "pbx.tar" and "domain.tar". Each page checks that the session may have the
// file it names; a page that cannot be answered is left to the ordinary
// session pages. Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class http_request;

// Answers one of the pages and unbinds the connection from its session;
// false when nothing was answered (not allowed, not found, not openable).
bool audio_page(http_request& c, const shared_string& page);

} // namespace pbx

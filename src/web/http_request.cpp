#include "web/http_request.h"

#include "core/deflate.h"
#include "core/inflate.h"
#include "core/time_ms.h"
#include "media/wav_files.h"
#include "presence/user_state.h"
#include "web/connection_table.h"
#include "web/http_response.h"
#include "web/neighbours.h"
#include "web/server_log.h"
#include "web/web_session.h"
#include "web/wrtc_register.h"

namespace pbx {

namespace {

// The hold of slowdown ends: the connection, when it still exists, sends
// what collected meanwhile and goes on with the requests that waited.
void release_hold(int32_t id)
{
    http_request* c = find_connection(id);
    if (!c)
        return;
    c->output_held = false;
    c->schedule_output();
    if (c->requests_held) {
        c->requests_held = false;
        c->resume_input();
    }
}

void close_audio_file(http_request& c)
{
    if (!c.audio_file)
        return;
    delete c.audio_file;
    c.audio_file = nullptr;
}

} // namespace

http_request::http_request() { on_idle = delete_connection; }

http_request::~http_request()
{
    download_file.close();
    drop_webrtc_registrations(*this);
    // The connection has left the table by now, so a user whose last web
    // client this was is reported without it.
    send_user_state(account, domain);
    csta_queue.clear();
    ws_inflate.reset();
    idle_timer.clear();
    slowdown_timer.clear();
    ws_timer.clear();
    head_timer.clear();
    output_pieces.clear();
    set_cookies.clear();
    page_collect.clear();
    close_audio_file(*this);
    vars.clear();
    socket.close();
}

void http_request::slowdown(int seconds)
{
    must_own_ctrl_mutex("http_request::slowdown");
    if (seconds <= 0)
        return;
    // A shorter hold (a redirect's) never ends a longer one early (a
    // failed login's).
    const int64_t deadline = ticks_now() + ticks_from_seconds(seconds);
    timeout_lock.lock("http_request::slowdown", 1);
    const bool longer = output_held && slowdown_timer.armed() && slowdown_timer.position->first >= deadline;
    timeout_lock.unlock("http_request::slowdown", 2);
    if (longer)
        return;
    output_held = true;
    slowdown_timer.callback(ctrl_timer_queue, ticks_from_seconds(seconds), callback_argument(release_hold, id));
}

void http_request::compress_body(const shared_string& type, shared_string& header_lines, shared_string& body)
{
    if (!is_compressible_type(type) || !accept_encoding.equals("deflate"))
        return;
    body = deflate_compress_final(body);
    header_lines.append("Content-Encoding: deflate\r\n");
}

bool http_request::has_session() const { return session_map.find(session_id) != session_map.end(); }

void http_request::send_file_chunk()
{
    if (web_neighbours.send_file_chunk) {
        web_neighbours.send_file_chunk(*this);
        return;
    }
    download_file.close();
    close_audio_file(*this);
}

} // namespace pbx

#pragma once
// Three maintenance operations of the system administrator's pages:
// restarting the host computer, dropping one file from the media engine's
// audio cache, and erasing one call port of the media engine. The restart
// is also what the maintenance timer's automatic reboot and the attendant
// call. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// What the host is told when the restart is requested.
extern const char* const reboot_host_message;

// Asks the operating system to restart the host in 60 seconds. Without the
// right to (plat::may_reboot_host) nothing happens and nothing is logged;
// a refused request logs "Reboot failed with error code %d" (GENERAL 0).
// The system runs on until the operating system ends it.
void reboot_host();

// Logs "Clearing %s from the wav cache" (GENERAL 0); a name that is not
// empty is then dropped from the server half's audio cache (message 12).
void clear_wav_cache_entry(const shared_string& file);

// Logs "Web interface triggered clearing of call port %d" (GENERAL 0); a
// port of 0 or more is then erased by the server half (message 11 with the
// port number as decimal text in field 66).
void clear_call_port_from_web(int32_t port);

// The form actions "restart", "clear_wavcache" (field "file") and
// "clear_callport" (field "port").
void restart_action(http_request& request);
void clear_wavcache_action(http_request& request);
void clear_callport_action(http_request& request);

} // namespace pbx

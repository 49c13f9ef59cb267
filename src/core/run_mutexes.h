#pragma once
// The run mutexes of the process's two halves. "ctrl_run_mutex": every
// control handler runs under it. "srv_run_mutex": every server command and
// server loop runs under it. Usable from static initialisers and never
// destroyed, so that threads still blocked on them at exit find them
// intact. Naming and tracing are set by the thread start-up; until then
// (and in tests that leave tracing off) their ownership assertions check
// nothing.
#include "core/mutex.h"

namespace pbx {

extern mutex& ctrl_run_mutex;
extern mutex& srv_run_mutex;

} // namespace pbx

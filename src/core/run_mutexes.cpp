/*
 * Holds the two run mutexes in constant-initialised storage and binds the public references to
 * them.
 */
#include "core/run_mutexes.h"

#include "core/forever.h"

namespace pbx {

namespace {

constinit forever<mutex> ctrl_run_storage;
constinit forever<mutex> srv_run_storage;

} // namespace

mutex& ctrl_run_mutex = ctrl_run_storage.value;
mutex& srv_run_mutex = srv_run_storage.value;

} // namespace pbx

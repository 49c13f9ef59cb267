#pragma once
// The process's ties to the host's service manager and system log: the
// state notifications of a service started with a notification socket
// (the datagram protocol of the variable NOTIFY_SOCKET), and lines for the
// system log.
namespace pbx::plat {

// The socket path of NOTIFY_SOCKET, or null when the process was not
// started by a service manager that waits for notifications.
const char* notify_socket_path();

// Sends one notification ("READY=1", "STOPPING=1", ...) to the socket of
// NOTIFY_SOCKET. A path beginning with '@' names an abstract socket.
// Returns 0 when sent, ENOENT when the variable is unset or empty, or the
// error number of the failed send.
int notify_service_manager(const char* state);

// One line for the system log under ident with facility LOG_DAEMON at the
// priority (LOG_NOTICE, LOG_ERR, ...).
void system_log(const char* ident, int priority, const char* text);

} // namespace pbx::plat

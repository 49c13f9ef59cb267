#pragma once
// The FTP server for provisioning files: read-only, passive mode only, no
// real file system. Every file is generated on demand by the provisioning
// templates, like a file fetched over TFTP. The session state of a control
// connection lives in its vars: "username", "cwd" (directory prefix, each
// name followed by '/'), "filename" and "content" (the last file generated)
// and "socket" (port of the session's passive data listener).
//
// Control half only, under ctrl_run_mutex.
#include "core/shared_string.h"
#include "net/address.h"

namespace pbx {

// The content of a provisioning file for an FTP or TFTP request (file
// name, user name, remote address); empty when there is no such file.
shared_string ftp_generate_file(const shared_string& file_name, const shared_string& user_name,
                                const address_port& remote);

// Removes the passive data listener with that port (decimal text; empty or
// 0 does nothing).
void close_ftp_data(const shared_string& port);

} // namespace pbx

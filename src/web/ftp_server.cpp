// The FTP server for provisioning files: the commands of a control
// connection, its passive data listener, and the generated files.
#include "web/ftp_server.h"

#include <vector>

#include "core/format_text.h"
#include "core/logging.h"
#include "db/schema.h"
#include "net/listen_ports.h"
#include "plat/poll_set.h"
#include "web/accept.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/neighbours.h"

namespace pbx {

namespace {

// The idle time-out of a control connection after a session command.
constexpr int ftp_server_ftp_idle_seconds = 3;

shared_string var_name(const char* name) { return shared_string(name); }

shared_string ftp_server_get_var(const http_request& c, const char* name)
{
    auto it = c.vars.find(var_name(name));
    return it == c.vars.end() ? shared_string() : it->second;
}

void ftp_server_prov_log(const char* format, const shared_string& argument)
{
    if (!log_enabled(log_category_prov, 8))
        return;
    shared_string text;
    log_add_message_global(0, format_text(text, format, 1, format_arg_string(argument)), shared_string(),
                           log_category_prov, 8);
}

// Sends an answer line and logs it without its CR LF.
void answer(http_request& c, const shared_string& line)
{
    c.send(line);
    ftp_server_prov_log("FTP: > %s", line.left(line.length() - 2));
}

// The command line as logged: a password is not written to the log.
shared_string logged_line(const shared_string& line, const std::vector<shared_string>& words)
{
    if (!words.empty() && words[0].equals("PASS") && words.size() > 1)
        return shared_string("PASS ****");
    return line;
}

// The line split at every blank, empty words kept.
std::vector<shared_string> words_of(const shared_string& line)
{
    std::vector<shared_string> out;
    int start = 0;
    for (int i = 0; i <= line.length(); ++i) {
        if (i == line.length() || line.at(i) == ' ') {
            out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Generates the file cwd + name unless it is the one generated last.
shared_string requested_file(http_request& c, const shared_string& name)
{
    const shared_string file = shared_string::concat(ftp_server_get_var(c, "cwd"), name);
    if (!file.equals(ftp_server_get_var(c, "filename"))) {
        c.vars[var_name("filename")] = file;
        c.vars[var_name("content")] =
            ftp_generate_file(file, ftp_server_get_var(c, "username"), c.socket.remote_address());
    }
    return file;
}

// The data connection of this session: accepted on the session's own
// passive listener, from the control connection's peer, and not used yet.
http_request* accepted_data_connection(http_request& c, int port)
{
    const shared_string peer = c.socket.remote_address().address;
    for (auto& [id, d] : connection_table) {
        const tcp_socket* r = d.socket.record;
        if (d.kind != connection_ftp_data || !r || r->handle < 0 || !r->listener || r->listener->port != port)
            continue;
        if (r->remote.address.equals(peer))
            return &d;
    }
    return nullptr;
}

http_request* session_data_connection(http_request& c)
{
    const int port = ftp_server_get_var(c, "socket").to_int();
    if (port <= 0)
        return nullptr;
    if (http_request* d = accepted_data_connection(c, port))
        return d;
    // A client sends RETR as soon as its data connection is up, often
    // before the main loop's next pass has accepted it: what waits on the
    // session's listener is accepted now.
    for (listen_port_entry& e : listener_list) {
        if (e.kind != listen_kind_ftp_data || !e.listener.record || e.listener.record->port != port)
            continue;
        plat::poll_set waiting;
        waiting.add(e.listener.handle(), true, false);
        if (waiting.wait(0) > 0 && waiting.readable(0))
            accept_connection(e);
        break;
    }
    return accepted_data_connection(c, port);
}

void passive(http_request& c)
{
    close_ftp_data(ftp_server_get_var(c, "socket"));
    c.vars.erase(var_name("socket"));
    const address_port local = c.socket.local_address();
    // Only IPv4 can be written in the answer.
    if (local.address.length() != 4)
        return;
    listener_list.emplace_back();
    listen_port_entry& entry = listener_list.back();
    entry.kind = listen_kind_ftp_data;
    entry.tls = 0;
    entry.listener.open(0, local.address);
    const int port = entry.listener.record && entry.listener.handle() >= 0 ? entry.listener.record->port : 0;
    if (port <= 0) {
        listener_list.pop_back();
        answer(c, shared_string("425 Can't open data connection.\r\n"));
        return;
    }
    c.vars[var_name("socket")] = shared_string(port);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(local.address.data());
    shared_string line;
    format_text(line, "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).\r\n", 6, format_arg_int(a[0]),
                format_arg_int(a[1]), format_arg_int(a[2]), format_arg_int(a[3]), format_arg_int(port / 256),
                format_arg_int(port % 256));
    answer(c, line);
}

void not_found(http_request& c, const shared_string& file)
{
    shared_string line;
    answer(c, format_text(line, "450 File %s not found.\r\n", 1, format_arg_string(file)));
}

void retrieve(http_request& c, const shared_string& name)
{
    const shared_string file = requested_file(c, name);
    const shared_string content = ftp_server_get_var(c, "content");
    if (content.empty()) {
        not_found(c, file);
        return;
    }
    http_request* data = session_data_connection(c);
    if (!data) {
        // Nothing was delivered: the transfer did not happen.
        answer(c, shared_string("425 Can't open data connection.\r\n"));
        return;
    }
    answer(c, shared_string("150 Transfer started.\r\n"));
    data->send(content);
    // The end of the stream is the end of the file: closed once written.
    if (data->socket.wants_write())
        data->close_after_answer = true;
    else
        data->socket.close();
    answer(c, shared_string("226 Transfer complete.\r\n"));
}

} // namespace

void http_request::handle_ftp()
{
    const int lf = input.find("\n");
    if (lf < 0)
        return;
    shared_string line = input.left(lf);
    input = input.substr_from(lf + 1);
    while (!line.empty() && line.at(line.length() - 1) == '\r')
        line = line.left(line.length() - 1);
    const std::vector<shared_string> words = words_of(line);
    ftp_server_prov_log("FTP: < %s", logged_line(line, words));

    const shared_string& command = words[0];
    const bool argument = words.size() > 1;
    const auto session_command = [&] { set_timeout(ftp_server_ftp_idle_seconds); };

    if (command.equals("USER") && argument) {
        vars[var_name("username")] = words[1];
        session_command();
        answer(*this, shared_string("331 Password required.\r\n"));
    } else if (command.equals("PASS")) {
        session_command();
        answer(*this, shared_string("230 Logged in.\r\n"));
    } else if (command.equals("PWD")) {
        vars[var_name("cwd")] = shared_string();
        session_command();
        answer(*this, shared_string("257 \"/\"\r\n"));
    } else if (command.equals("CWD") && argument) {
        vars[var_name("cwd")] = shared_string::concat(shared_string::concat(ftp_server_get_var(*this, "cwd"), words[1]),
                                                      shared_string("/"));
        session_command();
        answer(*this, shared_string("250 Command successful.\r\n"));
    } else if (command.equals("PASV")) {
        session_command();
        passive(*this);
    } else if (command.equals("PORT")) {
        session_command();
        answer(*this, shared_string("200 PORT command successful.\r\n"));
    } else if (command.equals("TYPE")) {
        session_command();
        answer(*this, shared_string("200 TYPE command successful.\r\n"));
    } else if (command.equals("QUIT")) {
        close_ftp_data(ftp_server_get_var(*this, "socket"));
        vars.erase(var_name("socket"));
        session_command();
        answer(*this, shared_string("221 Goodbye.\r\n"));
    } else if (command.equals("SIZE") && argument) {
        const shared_string file = requested_file(*this, words[1]);
        const shared_string content = ftp_server_get_var(*this, "content");
        if (content.empty()) {
            not_found(*this, file);
        } else {
            shared_string text;
            answer(*this, format_text(text, "213 %d\r\n", 1, format_arg_int(content.length())));
        }
    } else if (command.equals("RETR") && argument) {
        retrieve(*this, words[1]);
    } else {
        answer(*this, shared_string("450 File not found.\r\n"));
    }
}

shared_string ftp_generate_file(const shared_string& file_name, const shared_string& user_name,
                                const address_port& remote)
{
    if (!web_dispatch.pnp_detect_tftp || !web_dispatch.get_pnp_parameter)
        return shared_string();
    shared_string mac, template_name, encoding;
    web_dispatch.pnp_detect_tftp(file_name, user_name, remote, mac, template_name, encoding);
    if (mac.empty() || template_name.empty())
        return shared_string();
    std::map<shared_string, shared_string> attributes;
    attributes[shared_string("mac")] = mac;
    const int32_t row = tables::macs.find(shared_string("adr"), mac);
    const shared_string rps = row > 0 ? tables::macs.get(row, shared_string("rps")) : shared_string();
    if (!rps.empty())
        attributes[shared_string("rps")] = rps;
    // The templates read the phone's address as its 4 or 16 bytes, as over
    // HTTP and TFTP.
    attributes[shared_string("ip")] = remote.address;
    const shared_string content = web_dispatch.get_pnp_parameter(0, template_name, file_name, encoding, {},
                                                                 attributes, false, shared_string());
    if (log_enabled(log_category_prov, 8)) {
        // The file holds SIP passwords: its length is logged, not its text.
        shared_string text, extra;
        format_text(text, "TFTP: Generated %s for %s", 2, format_arg_string(file_name), format_arg_string(mac));
        format_text(extra, "%d bytes", 1, format_arg_int(content.length()));
        log_add_message_global(0, text, extra, log_category_prov, 8);
    }
    return content;
}

void close_ftp_data(const shared_string& port)
{
    const int number = port.to_int();
    if (number <= 0)
        return;
    for (auto it = listener_list.begin(); it != listener_list.end(); ++it) {
        if (it->kind == listen_kind_ftp_data && it->listener.record && it->listener.record->port == number) {
            listener_list.erase(it);
            return;
        }
    }
}

} // namespace pbx

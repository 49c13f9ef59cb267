#include "web/forms/session_files.h"

#include <cerrno>
#include <string>

#include <unistd.h>

#include "accounts/account_accessors.h"
#include "call/dialplan/languages.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "media/wav_files.h"
#include "net/access_list.h"
#include "net/address.h"
#include "web/forms/dictionary.h"
#include "web/forms/phone_number.h"
#include "web/http_request.h"
#include "web/http_response.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// A typed name this long or shorter is an account name, never a number.
constexpr int sf_longest_plain_name = 5;
// Idle time-out of a connection while a download goes on.
constexpr int sf_download_idle_seconds = 600;

shared_string sf_address_of_number(const shared_string& name)
{
    const resultset all = tables::domains.list_all();
    for (int32_t d : all) {
        const shared_string number = normalize_phone_number(d, name);
        if (number.empty() || number.at(0) != '+')
            continue;
        const int32_t account = find_account(d, number);
        if (account > 0)
            return account_address(account);
    }
    return shared_string();
}

// One read of the open file at its current position, repeated only when
// interrupted; -1 for an error.
ssize_t sf_read_piece(const plat::file& f, char* buffer, size_t n)
{
    for (;;) {
        const ssize_t r = ::read(f.descriptor(), buffer, n);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

} // namespace

shared_string resolve_login_name(const shared_string& name, const shared_string& host)
{
    if (name.empty() || name.find("@") >= 0)
        return name;
    if (name.length() > sf_longest_plain_name) {
        const shared_string address = sf_address_of_number(name);
        if (!address.empty())
            return address;
    }
    shared_string out;
    return format_text(out, "%s@%s", 2, format_arg_string(name), format_arg_string(host));
}

shared_string admin_link(http_request& request, web_session& session, const shared_string& language,
                         int32_t admin_row)
{
    const shared_string name =
        admin_row != 0 ? tables::admins.get(admin_row, shared_string("name")) : shared_string("admin");
    // The peer's address with its port.
    const address_port peer = request.socket.remote_address();
    shared_string comment;
    access_list_add_temporary(peer, peer.address.length() == 16 ? 144 : 48, true, access_http,
                              ctrl_read_registry(setting_session_timeout).to_int(),
                              format_text(comment, "HTTP %s", 1, format_arg_string(name)));
    session.admin_row = admin_row;
    session.type = admin_row != 0 ? session_system_admin : session_builtin_admin;
    const shared_string chosen = language.empty() ? get_system_web_language() : language;
    session.set("lang", select_listed_language(ctrl_read_registry(setting_languages_web), chosen));
    return session.get("reg_link");
}

bool send_disk_file(http_request& request, const shared_string& path, const shared_string& type)
{
    const shared_string native = native_path(path);
    plat::file f;
    if (f.open_read(std::string(native.data(), size_t(native.length())).c_str()) != 0)
        return false;
    plat::file_info info;
    if (f.info(info) != 0)
        return false;
    if (webserver_log_on(request.domain, 6)) {
        shared_string text;
        webserver_log(request.domain, 6, format_text(text, "HTTP Request %s", 1, format_arg_string(path)));
    }
    request.download_file = std::move(f);
    const shared_string common = request.common_headers();
    shared_string header;
    format_text(header, "%s 200 Ok\r\nDate: %s\r\nContent-Length: %s\r\nServer: %s\r\n%sContent-Type: %s\r\n\r\n", 6,
                format_arg_string(request.version), format_arg_string(http_date()),
                format_arg_string(shared_string(std::to_string(info.size).c_str())), format_arg_text(http_server_name), format_arg_string(common),
                format_arg_string(type));
    request.send(header);
    return true;
}

bool send_download_piece(http_request& request)
{
    if (request.audio_file) {
        const shared_string block = request.audio_file->read_pcm();
        if (!block.empty()) {
            request.send(block);
            request.set_timeout(sf_download_idle_seconds);
            return true;
        }
        // The stream has ended: the connection holds no audio any more.
        delete request.audio_file;
        request.audio_file = nullptr;
    }
    if (!request.download_file.is_open())
        return false;
    char buffer[download_piece_bytes];
    const ssize_t got = sf_read_piece(request.download_file, buffer, sizeof buffer);
    if (got > 0) {
        request.send(shared_string(buffer, int(got)));
        request.set_timeout(sf_download_idle_seconds);
        return true;
    }
    request.download_file.close();
    return false;
}

shared_string if_modified_since(const shared_string& headers)
{
    static const shared_string name("If-Modified-Since"), trim(" \t\r\n");
    return headers.get_parameter(name, ':', trim);
}

} // namespace pbx

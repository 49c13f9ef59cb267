#include "app/options.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "app/neighbours.h"
#include "app/service_linux.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/program.h"
#include "core/usage.h"
#include "crypto/value_cipher.h"
#include "db/load.h"
#include "db/settings_store.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "plat/file_system.h"
#include "web/web_pages.h"

namespace pbx {

shared_string program_path;
bool service_mode = true;
shared_string server_dir;
int64_t ticks_per_10ms = 0;
int64_t start_counter = 0;
shared_string service_name("PBX");
shared_string service_description("Zantro PBX");
shared_string key_file_path;

FILE* option_output = stderr;
FILE* help_output = stdout;

const char* build_date() { return __DATE__; }
const char* build_time() { return __TIME__; }

namespace {

bool enter_directory(const shared_string& dir)
{
    shared_string path = dir;
    path.append('\0');
    struct stat info;
    if (::stat(path.data(), &info) != 0) {
        if (plat::make_directories(path.data(), 0700) != 0)
            return false;
    }
    if (::chdir(path.data()) != 0)
        return false;
    // The data root holds secrets (settings, keys, recordings): owner only.
    return ::chmod(".", 0700) == 0;
}

bool read_key_file(const shared_string& path, shared_string& content)
{
    content = load_file(path, true);
    return !content.empty();
}

void install_service(const start_options& options)
{
    shared_string path(settings_file_name);
    path.append('\0');
    plat::file_info info;
    if (plat::path_info(path.data(), info) != 0) {
        ctrl_load_settings();
        const int ports[3] = {options.http_port, options.https_port, options.ldap_port};
        const int settings[3] = {setting_ip_http_port, setting_ip_https_port, setting_ip_ldap_port};
        for (int i = 0; i < 3; ++i)
            if (ports[i] != 0)
                ctrl_write_setting(settings[i], shared_string(ports[i]));
        ctrl_save_settings();
    }
    service_install(program_path, options.root_dir);
}

void uninstall_service() { service_uninstall(); }

const char* const usage_lines[] = {
    "usage: telmond",
    "--http-port <n>: set http port",
    "--https-port <n>: set https port",
    "--ldap-port <n>: set ldap port",
    "--admin-dir <dir>: Set directory for administrator web files",
    "--user-dir <dir>: Set directory for user web files",
    "--pnp-dir <dir>: Set directory for PnP files",
    "--js-dir <dir>: Set directory for JS files",
    "--email-dir <dir>: Set directory for email files",
    "--log: Set log level",
    "--config <f>: read configuration from file f",
    "--key-log-address <ip-adr:port>: Set IP address for logging TLS keys",
    "--log-memory: Set threshold for logging memory (in KB)",
    "--log-time: Set threshold for logging time (in ms)",
    "--pidfile <f>: Write PID to file f",
    "--dir <dir>: Set root directory",
    "--serverdir <dir>: Set server-instance directory",
    "--no-daemon: Do not detach from tty",
    "--profiling-threshold: Set the profiling threshold (0..100)",
    "--flash: Assume slow file system",
    "--core: Enable core dumps",
    "--ipv4 <true|false>: Use IPv4",
    "--ipv6 <true|false>: Use IPv6",
    "--key-file <f>: Read the table key constant from file f",
    "--version: report version",
    "--help: print this text",
};

// A relative path read from the current directory, as an absolute path.
shared_string absolute_path(const shared_string& path)
{
    if (!path.empty() && path.at(0) == '/')
        return path;
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer))
        return path;
    shared_string out(buffer);
    out.append('/');
    out.append(path);
    return out;
}

bool is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

// "--dir" values typed as a quoted path whose last backslash swallowed the
// closing quote arrive with a stray quote at the end.
shared_string trimmed_dir(const char* value)
{
    shared_string dir(value);
    const int n = dir.length();
    if (n > 2 && dir.at(0) != '"' && dir.at(n - 1) == '"')
        dir = dir.left(n - 1);
    return dir;
}

// "--log-memory": kilobytes to bytes; a value past the 64-bit range is
// held at its end.
int64_t kilobytes(const char* value)
{
    const char* p = value;
    while (*p == ' ' || *p == '\t')
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    constexpr int64_t limit = INT64_MAX / 1024;
    int64_t kb = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        kb = kb > (limit - (*p - '0')) / 10 ? limit + 1 : kb * 10 + (*p - '0');
    if (kb > limit)
        return negative ? INT64_MIN : INT64_MAX;
    return (negative ? -kb : kb) * 1024;
}

int fail(const char* argument)
{
    std::fprintf(option_output, "Error parsing %s\n", argument);
    print_usage();
    logging_on = false;
    return 1;
}

} // namespace

option_actions option_acts = {enter_directory, read_key_file, set_table_key_constant, install_service,
                              uninstall_service};

void print_usage(FILE* to)
{
    std::string text;
    for (const char* line : usage_lines) {
        text += line;
        text += '\n';
    }
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

bool valid_service_name(const shared_string& name)
{
    const int n = name.length();
    if (n < 1 || n > 247 || name.at(0) == '-' || name.at(0) == '.')
        return false;
    for (int i = 0; i < n; ++i) {
        const char c = name.at(i);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool valid_service_description(const shared_string& text)
{
    if (text.length() > 511)
        return false;
    for (int i = 0; i < text.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text.at(i));
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

shared_string directory_form(const shared_string& dir)
{
    if (dir.empty() || dir.at(dir.length() - 1) == '/')
        return dir;
    shared_string out = dir;
    out.append('/');
    return out;
}

int parse_options(int argc, char** argv, start_options& options)
{
    if (argc > 0 && argv[0])
        program_path = shared_string(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // The value of an option that takes one, when there is a next argument.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto with_value = [&](const char* option) {
            if (!v || !is(a, option))
                return false;
            ++i;
            return true;
        };
        if (with_value("--http-port")) {
            options.http_port = shared_string(v).to_int();
        } else if (with_value("--https-port")) {
            options.https_port = shared_string(v).to_int();
        } else if (with_value("--ldap-port")) {
            options.ldap_port = shared_string(v).to_int();
        } else if (with_value("--admin-dir")) {
            set_web_directory(web_directories[web_dir_admin], shared_string(v));
        } else if (with_value("--user-dir")) {
            set_web_directory(web_directories[web_dir_user], shared_string(v));
        } else if (with_value("--pnp-dir")) {
            set_web_directory(web_directories[web_dir_pnp], shared_string(v));
        } else if (with_value("--js-dir")) {
            set_web_directory(web_directories[web_dir_js], shared_string(v));
        } else if (with_value("--email-dir")) {
            set_web_directory(web_directories[web_dir_email], shared_string(v));
        } else if (with_value("--log")) {
            const int level = shared_string(v).to_int();
            options.log_level = level < 0 ? -1 : level;
        } else if (with_value("--config")) {
            settings_file_name = v;
        } else if (with_value("--pidfile")) {
            options.pid_file = shared_string(v);
        } else if (with_value("--key-log-address")) {
            options.key_log_address = shared_string(v);
        } else if (with_value("--log-memory")) {
            log_memory_threshold = kilobytes(v);
        } else if (with_value("--log-time")) {
            log_time_threshold = shared_string(v).to_int();
        } else if (with_value("--service-name")) {
            if (!valid_service_name(shared_string(v)))
                return fail(a);
            service_name = shared_string(v);
        } else if (with_value("--service-description")) {
            if (!valid_service_description(shared_string(v)))
                return fail(a);
            service_description = shared_string(v);
        } else if (is(a, "--service-install")) {
            option_acts.service_install(options);
            return 0;
        } else if (is(a, "--service-uninstall")) {
            option_acts.service_uninstall();
            return 0;
        } else if (with_value("--dir")) {
            options.root_dir = trimmed_dir(v);
            if (!options.root_dir.empty() && !option_acts.enter_directory(options.root_dir)) {
                std::fprintf(option_output, "Cannot use directory %s\n", std::string(options.root_dir.data(),
                                                                                       size_t(options.root_dir.length())).c_str());
                return 1;
            }
        } else if (with_value("--key-file")) {
            shared_string key;
            if (!option_acts.read_key_file(shared_string(v), key)) {
                std::fprintf(option_output, "Cannot read key file %s\n", v);
                return 1;
            }
            option_acts.set_table_key_constant(key.left(16));
            key_file_path = absolute_path(shared_string(v));
        } else if (with_value("--serverdir")) {
            server_dir = directory_form(shared_string(v));
        } else if (is(a, "--no-daemon")) {
            service_mode = false;
        } else if (is(a, "--flash")) {
        } else if (is(a, "--core")) {
            options.core_dumps = true;
        } else if (with_value("--ipv4")) {
            ipv4_option = shared_string(v).to_lower().equals("true");
        } else if (with_value("--ipv6")) {
            ipv6_option = shared_string(v).to_lower().equals("true");
        } else if (with_value("--profiling-threshold")) {
        } else if (is(a, "--show-dict")) {
            options.show_dict = true;
        } else if (is(a, "--ignore-corrupt")) {
            ignore_corrupt = true;
        } else if (is(a, "--version")) {
            std::fprintf(option_output, "Version: %s Linux %s\n", program_version(), program_machine());
            std::fprintf(option_output, "Date: %s\n", build_date());
            std::fflush(option_output);
            logging_on = false;
            return 0;
        } else if (is(a, "--help")) {
            print_usage(help_output);
            logging_on = false;
            return 0;
        } else if (is(a, "--")) {
        } else {
            return fail(a);
        }
    }
    return -1;
}

} // namespace pbx

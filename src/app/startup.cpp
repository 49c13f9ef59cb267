#include "app/startup.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "app/failover.h"
#include "app/main_loop.h"
#include "app/neighbours.h"
#include "app/service_linux.h"
#include "app/stop.h"
#include "call/dialplan/phone_dialplans.h"
#include "callport/port_table.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/log_file.h"
#include "core/logging.h"
#include "core/program.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "crypto/aes_fast.h"
#include "crypto/certificate_store.h"
#include "crypto/hash.h"
#include "crypto/tls/neighbours.h"
#include "crypto/trusted_authorities.h"
#include "db/load.h"
#include "db/migrations.h"
#include "db/neighbours.h"
#include "db/prompt_languages.h"
#include "db/row_writer.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "db/upgrade.h"
#include "media/codec_registry.h"
#include "media/shipped_audio.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "net/udp_socket.h"
#include "plat/clock.h"
#include "plat/file_system.h"
#include "prov/delivery/phone_records.h"
#include "prov/timezone/timezone_entry.h"
#include "script/script_loader.h"
#include "web/forms/dictionary.h"
#include "web/packed_data.h"
#include "web/web_pages.h"

namespace pbx {

udp_socket key_log_socket;
start_options startup_options;
void (*startup_trace)(const char* name) = nullptr;
uint64_t (*startup_clock)() = plat::system_time_ms;

namespace {

constexpr int setting_pw_pass = 114;
constexpr int setting_ring_description = 197;
constexpr int setting_dialplan_description = 198;

// The wall-clock time of step 4.
uint64_t start_time_ms = 0;

// Held open (and locked) for the life of the process.
plat::file data_root_lock;

void startup_log_general(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_general, level);
}

std::string startup_text_of(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

shared_string startup_current_directory()
{
    char buffer[1024];
    if (!::getcwd(buffer, sizeof buffer))
        return shared_string();
    return shared_string(buffer);
}

// ---- the steps ----

void note_start_time() { start_time_ms = startup_clock(); }

void console_notice()
{
    if (!service_mode) {
        std::fputs("Starting up\r\n", stderr);
        std::fflush(stderr);
    }
}

void size_port_table() { create_port_table(); }

void timer_values()
{
    counter_frequency = plat::counter_frequency;
    ticks_per_10ms = counter_frequency / 100;
    // The kernel's timers are far finer than the 1 ms the media clock asks
    // for: the finest period is granted.
    timer_resolution_us = 1 * 1000 - 500;
}

void ip_families() { set_ip_families_from_options(); }

void switch_logging_on()
{
    // From here on the platform layer's lines go into the log (wire_core).
    logging_on = true;
}

void packed_data() { load_packed_data(startup_options.show_dict); }
// Once the settings are loaded (the log writes where they say); the
// languages of the audio folders are looked for again when the data root
// got new files.
void shipped_audio()
{
    const audio_install_result r = install_shipped_audio(shipped_audio_folder(), ".");
    if (r.copied > 0 || r.folders_made > 0)
        scan_audio_languages();
}
void aes_tables() { aes_build_tables(); }
void certificate_folder() { load_certificate_folder(); }
void failover_settings() { failover_load(); }
void database()
{
    // The rows the last run answered and had not yet written go to their
    // files before the tables read them.
    row_journal_open(row_journal_file);
    load_database();
    // Plug-and-play windows are counter readings, and the counter restarts
    // with the host: no window outlives the process.
    pnp_close_all_windows();
    // From now on the tables that ask for it write their files behind.
    row_writer_start();
}
void builtin_scripts() { load_builtin_scripts(); }

void log_level_option()
{
    if (startup_options.log_level < 0)
        return;
    const shared_string level(startup_options.log_level);
    for (int category = 0; category < log_category_count; ++category)
        log_set_level(category, level);
}

void command_line_ports()
{
    const int ports[3] = {startup_options.http_port, startup_options.https_port, startup_options.ldap_port};
    const int settings[3] = {setting_ip_http_port, setting_ip_https_port, setting_ip_ldap_port};
    for (int i = 0; i < 3; ++i)
        if (ports[i] != 0)
            ctrl_write_setting(settings[i], shared_string(ports[i]));
}

void log_version()
{
    if (!log_enabled(log_category_general, 1))
        return;
    shared_string text;
    startup_log_general(1, format_text(text, "Starting up version %s", 1, format_arg_text(program_version())));
}

void log_duration() { log_startup_duration(start_time_ms, startup_clock()); }

void zone_table() { load_timezones(); }
void recordings() { upgrade_recordings(); }
void host_addresses() { utils::init_ip(); }

void post_ports()
{
    const int settings[3] = {setting_ip_http_port, setting_ip_https_port, setting_ip_ldap_port};
    for (int setting : settings) {
        const shared_string value = ctrl_read_registry(setting);
        if (!value.empty())
            ctrl_write_setting(setting, value);
    }
}

void codec_ids() { init_codec_ids(); }

void ringtones()
{
    app_neighbours.load_ringtones_xml(web_pages::system_file(ctrl_read_registry(setting_ring_description)));
}

void dialplans()
{
    load_dialplans(web_pages::system_file(ctrl_read_registry(setting_dialplan_description)));
}

void area_codes() { load_area_codes(load_file(shared_string("areacodes.xml"), true)); }

void scheduled_calls() { app_neighbours.scheduled_calls_load(); }
void builtin_cert_material() { load_builtin_certificates(); }
void certificates() { init_certificates(false); }
void startup_script() { app_neighbours.jsPbxInit(); }
void send_settings() { ctrl_send_settings(); }
void mac_entries() { check_mac_entries(); }
void adrbook_numbers() { normalize_adrbook_numbers(); }

void log_timer()
{
    if (!log_enabled(log_category_general, 8))
        return;
    shared_string text;
    startup_log_general(8, format_text(text, "Timer frequency is %d us", 1, format_arg_int(timer_resolution_us)));
}

void log_directory()
{
    if (!log_enabled(log_category_general, 1))
        return;
    shared_string text;
    startup_log_general(
        1, format_text(text, "Working Directory is %s", 1, format_arg_string(startup_current_directory())));
}

void dictionary() { dict_load(); }
void note_start_counter() { start_counter = ticks_now(); }
void tunnel() { open_configured_tunnel(); }

void key_log()
{
    if (!startup_options.key_log_address.empty())
        open_key_log(startup_options.key_log_address);
}

bool all_zero(const shared_string& bytes)
{
    for (int i = 0; i < bytes.length(); ++i)
        if (bytes.at(i) != 0)
            return false;
    return true;
}

} // namespace

startup_step startup_sequence[] = {
    {"start_time", note_start_time},
    {"console_notice", console_notice},
    {"size_port_table", size_port_table},
    {"timer_values", timer_values},
    {"ip_families", ip_families},
    {"logging_on", switch_logging_on},
    {"load_packed_data", packed_data},
    {"aes_tables", aes_tables},
    {"load_certificate_folder", certificate_folder},
    {"failover_load", failover_settings},
    {"load_database", database},
    {"install_audio", shipped_audio},
    {"admin_password", make_initial_admin_password},
    {"load_builtin_scripts", builtin_scripts},
    {"log_level", log_level_option},
    {"command_line_ports", command_line_ports},
    {"log_version", log_version},
    {"log_duration", log_duration},
    {"load_timezones", zone_table},
    {"upgrade_recordings", recordings},
    {"init_ip", host_addresses},
    {"post_ports", post_ports},
    {"init_codec_ids", codec_ids},
    {"load_ringtones", ringtones},
    {"load_dialplans", dialplans},
    {"load_area_codes", area_codes},
    {"scheduled_calls_load", scheduled_calls},
    {"load_builtin_certificates", builtin_cert_material},
    {"init_certificates", certificates},
    {"jsPbxInit", startup_script},
    {"ctrl_send_settings", send_settings},
    {"check_mac_entries", mac_entries},
    {"normalize_adrbook_numbers", adrbook_numbers},
    {"log_timer", log_timer},
    {"log_directory", log_directory},
    {"dict_load", dictionary},
    {"start_counter", note_start_counter},
    {"open_configured_tunnel", tunnel},
    {"key_log", key_log},
    {nullptr, nullptr},
};

void run_startup()
{
    for (const startup_step* step = startup_sequence; step->name; ++step) {
        if (startup_trace)
            startup_trace(step->name);
        step->run();
    }
}

void log_startup_duration(uint64_t started_ms, uint64_t now_ms)
{
    const uint64_t seconds = now_ms > started_ms ? (now_ms - started_ms) / 1000 : 0;
    if (seconds < 10 || !log_enabled(log_category_general, 1))
        return;
    shared_string text;
    startup_log_general(1, format_text(text, "Starting up took %s seconds", 1,
                               format_arg_string(shared_string(int64_t(seconds)))));
}

void open_key_log(const shared_string& destination)
{
    const shared_string host = get_host_part(destination);
    const int port = get_port_part(destination).to_int();
    const shared_string address = ip_text_to_bytes(host);
    const bool usable = !address.empty() && port > 0 && port <= 65535 && !(address.length() == 4 && all_zero(address));
    shared_string text;
    if (!usable) {
        if (log_enabled(log_category_general, 1))
            startup_log_general(1, format_text(text, "Cannot parse key logging destination %s", 1,
                                       format_arg_string(destination)));
        return;
    }
    // TLS secrets leave the process only toward this host.
    if (!key_log_destination_allowed(address)) {
        if (log_enabled(log_category_general, 1))
            startup_log_general(1, format_text(text, "Key logging destination %s is not a loopback address", 1,
                                       format_arg_string(destination)));
        return;
    }
    const shared_string any = address.length() == 16 ? shared_string(std::string(16, '\0').c_str(), 16)
                                                     : shared_string();
    if (!key_log_socket.open(0, any, true)) {
        if (log_enabled(log_category_general, 1))
            startup_log_general(1, format_text(text, "Cannot open the key logging socket for %s", 1,
                                       format_arg_string(destination)));
        return;
    }
    key_log_socket.destination = address_port(address, port);
    if (log_enabled(log_category_general, 1))
        startup_log_general(1, format_text(text,
                                   "TLS key logging to %s is on: the session secrets of every TLS connection "
                                   "leave the process",
                                   1, format_arg_string(destination)));
}

bool key_log_socket_destination(void* socket, shared_string& address)
{
    const udp_socket& s = *static_cast<const udp_socket*>(socket);
    if (!s.is_open())
        return false;
    address = s.destination.address;
    return true;
}

bool key_log_socket_send(void* socket, const char* data, int length)
{
    return static_cast<udp_socket*>(socket)->send(data, length);
}

void make_initial_admin_password()
{
    if (!ctrl_read_registry(setting_pw_pass).empty())
        return;
    const shared_string password = random_password();
    ctrl_write_setting(setting_pw_pass, md5_hex(password));
    ctrl_save_settings();

    shared_string text;
    format_text(text, "initial admin password: %s", 1, format_arg_string(password));
    std::fprintf(stderr, "%s\n", startup_text_of(text).c_str());
    std::fflush(stderr);

    // For an installation that runs without a console (a service), the
    // password also goes into a file of the data root that only the owner
    // may read; no log line carries it.
    plat::remove_file(initial_admin_password_file);
    plat::file f;
    if (f.open_create_exclusive(initial_admin_password_file, 0600) == 0) {
        shared_string line = password;
        line.append('\n');
        f.write_all(line.data(), size_t(line.length()));
    }
}

bool lock_data_root()
{
    if (data_root_lock.open_append("telmond.lock", 0600) != 0) {
        std::fprintf(stderr, "Cannot open telmond.lock in %s\n", startup_text_of(startup_current_directory()).c_str());
        return false;
    }
    if (data_root_lock.try_lock_exclusive() != 0) {
        plat::file reader;
        char buffer[32] = {};
        std::size_t got = 0;
        if (reader.open_read("telmond.lock") == 0)
            reader.read_at(0, buffer, sizeof buffer - 1, got);
        buffer[got] = 0;
        std::fprintf(stderr, "Data directory %s is in use by another telmond (pid %d)\n",
                     startup_text_of(startup_current_directory()).c_str(), std::atoi(buffer));
        data_root_lock.close();
        return false;
    }
    if (::ftruncate(data_root_lock.descriptor(), 0) == 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        data_root_lock.write_all(pid.data(), pid.size());
    }
    return true;
}

void apply_process_options(const start_options& options)
{
    if (!options.pid_file.empty()) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        shared_string path = options.pid_file;
        path.append('\0');
        plat::replace_file(path.data(), pid.data(), pid.size(), 0644);
    }
    if (options.core_dumps) {
        rlimit limit;
        if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_CORE, &limit);
        }
    }
}

void moh_default_files()
{
    table& mohs = tables::mohs;
    if (mohs.size() != 0)
        return;
    const char* const names[3] = {"moh.wav", "moh2.wav", "moh3.wav"};
    for (const char* name : names) {
        const int32_t id = mohs.create(false);
        if (id == 0)
            return;
        mohs.set(id, shared_string("name"), shared_string(name), false, false);
        mohs.set(id, shared_string("type"), shared_string("file"), false, false);
        mohs.set(id, shared_string("file"), shared_string("moh.wav"), false, false);
        mohs.write_row(id, false);
    }
}

shared_string listening_text()
{
    shared_string text("Listening on");
    bool first = true;
    const auto add = [&](const char* label, std::vector<int>& seen, int port) {
        if (port <= 0 || std::find(seen.begin(), seen.end(), port) != seen.end())
            return;
        seen.push_back(port);
        shared_string part;
        text.append(format_text(part, "%s %s %d", 3, format_arg_text(first ? "" : ","), format_arg_text(label),
                                format_arg_int(port)));
        first = false;
    };
    std::vector<int> udp, tcp, tls, http, https, ldap, ldaps, ftp, ftps, tftp, snmp, syslog, dhcp;
    for (const auto& [position, socket] : sip_udp_sockets)
        if (socket.is_open())
            add("SIP UDP", udp, socket.bound.port);
    // The listeners of one kind, those without TLS first.
    const auto listeners = [&](auto is_kind, const char* plain, std::vector<int>& plain_seen, const char* secure,
                               std::vector<int>& secure_seen) {
        for (bool tls_port : {false, true})
            for (const listen_port_entry& e : listener_list)
                if (is_kind(e.kind) && (e.tls != 0) == tls_port)
                    add(tls_port ? secure : plain, tls_port ? secure_seen : plain_seen, listener_port(&e));
    };
    listeners([](int kind) { return kind == listen_kind_sip; }, "SIP TCP", tcp, "SIP TLS", tls);
    listeners([](int kind) { return kind == listen_kind_web || kind == 1; }, "HTTP", http, "HTTPS", https);
    listeners([](int kind) { return kind == listen_kind_ldap; }, "LDAP", ldap, "LDAPS", ldaps);
    listeners([](int kind) { return kind == listen_kind_ftp; }, "FTP", ftp, "FTP TLS", ftps);
    const auto sockets = [&](const std::list<udp_socket>& list, const char* label, std::vector<int>& seen) {
        for (const udp_socket& socket : list)
            if (socket.is_open())
                add(label, seen, socket.bound.port);
    };
    sockets(tftp_sockets, "TFTP", tftp);
    sockets(snmp_sockets, "SNMP", snmp);
    sockets(syslog_sockets, "syslog", syslog);
    if (broadcast_socket.is_open())
        add("DHCP monitor", dhcp, broadcast_socket.bound.port);
    return text;
}

void print_listening_ports()
{
    if (service_mode)
        return;
    const shared_string text = listening_text();
    std::fprintf(stderr, "%s\n", startup_text_of(text).c_str());
    std::fflush(stderr);
}

int telmond_main(int argc, char** argv)
{
    const int code = parse_options(argc, argv, startup_options);
    if (code >= 0)
        return code;
    if (!lock_data_root())
        return 1;
    apply_process_options(startup_options);
    // Writes to a peer that has gone report an error instead of ending the
    // process; the stop signals go to the signal thread only.
    std::signal(SIGPIPE, SIG_IGN);
    block_stop_signals();

    run_startup();

    if (service_mode) {
        if (log_enabled(log_category_general, 1))
            startup_log_general(1, shared_string("Starting the Linux PBX service"));
        start_service_dispatcher();
        return 0;
    }
    start_signal_thread();
    run_server();
}

} // namespace pbx

#include "web/forms/host_maintenance.h"

#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "plat/host_reboot.h"
#include "web/forms/form_dispatch.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// The port number of message 11.
constexpr int tag_call_port_number = 66;

void hm_log_general(const shared_string& line)
{
    if (log_enabled(log_category_general, 0))
        log_add_message_global(0, line, shared_string(), log_category_general, 0);
}

void hm_log_general_int(const char* format, int32_t value)
{
    if (!log_enabled(log_category_general, 0))
        return;
    shared_string line;
    hm_log_general(format_text(line, format, 1, format_arg_int(value)));
}

} // namespace

const char* const reboot_host_message = "PBX service is configured to reboot this system in 60 seconds";

void reboot_host()
{
    if (!plat::may_reboot_host())
        return;
    const int error = plat::request_host_reboot(reboot_host_message);
    if (error != 0)
        hm_log_general_int("Reboot failed with error code %d", error);
}

void clear_wav_cache_entry(const shared_string& file)
{
    if (log_enabled(log_category_general, 0)) {
        shared_string line;
        hm_log_general(format_text(line, "Clearing %s from the wav cache", 1, format_arg_string(file)));
    }
    if (!file.empty())
        post_delete_file(file, true);
}

void clear_call_port_from_web(int32_t port)
{
    hm_log_general_int("Web interface triggered clearing of call port %d", port);
    if (port < 0)
        return;
    tlv_builder b(16);
    b.add_int(tag_call_port_number, port);
    pbxsrv_post(b.message(to_server::delete_callport));
}

void restart_action(http_request&) { reboot_host(); }

void clear_wavcache_action(http_request& request) { clear_wav_cache_entry(form_value(request.vars, "file")); }

void clear_callport_action(http_request& request)
{
    clear_call_port_from_web(form_value(request.vars, "port").to_int());
}

} // namespace pbx

// The media file worker's command of the bus (the message and its writer:
// bus/media_cmds.h).
#include "media/media_cmds.h"

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_cmds.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/run_mutexes.h"
#include "media/media_files.h"

namespace pbx {

namespace media_f = media_cmd_fields;

void soap_delete_file(const shared_string& body)
{
    srv_run_mutex.must_own("soap_delete_file", 0);
    const tlv_last_fields f(body);
    const shared_string& file = f.values[media_f::tag_list];
    if (!inside_data_directory(file)) {
        if (log_enabled(log_category_app, 4)) {
            shared_string text;
            format_text(text, "Delete: file name %s leaves the data directory, left alone", 1,
                        format_arg_string(file));
            log_add_message_global(0, text, shared_string(), log_category_app, 4);
        }
        return;
    }
    srv_run_mutex.must_own("delete_something", 1);
    shared_string name = file;
    name.isolate();
    delete_something(name, tlv_flag(f.values[media_f::tag_caching]));
}

void register_delete_file()
{
    register_bus_handler(bus_direction::to_server, to_server::delete_file, soap_delete_file);
}

void soap_audio_flush(const shared_string& body)
{
    srv_run_mutex.must_own("soap_audio_flush", 0);
    const shared_string file = tlv_read_fields(body, media_f::tag_file_name).v[0];
    srv_run_mutex.must_own("audio_flush", 1);
    append_request_of_kind(media_request_forget, file);
}

void register_audio_flush()
{
    register_bus_handler(bus_direction::to_server, to_server::audio_flush, soap_audio_flush);
}

} // namespace pbx

#include "web/forms/web_hangup_uploads.h"

#include "call/hangup.h"
#include "call/neighbours.h"
#include "core/files.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/wav_files.h"
#include "web/forms/form_dispatch.h"
#include "web/http_request.h"
#include "web/server_log.h"

namespace pbx {

namespace {

// The file name of a music-on-hold source: one path component.
bool whup_valid_file_name(const shared_string& name)
{
    if (name.empty() || name.equals(".") || name.equals(".."))
        return false;
    for (int k = 0; k < name.length(); ++k) {
        const char ch = name.at(k);
        if (ch == '/' || ch == '\\' || ch == '\0')
            return false;
    }
    return true;
}

// An upload line in the global log and the log of the form's domain.
void whup_log(const std::map<shared_string, shared_string>& form, int level, const char* format,
              const shared_string& argument)
{
    const int32_t domain = form_value(form, "domain").to_int();
    if (!webserver_log_on(domain > 0 ? domain : 0, level))
        return;
    shared_string line;
    format_text(line, format, 1, format_arg_string(argument));
    webserver_log(domain > 0 ? domain : 0, level, line);
}

void whup_busy_here(int32_t call)
{
    static const shared_string reason("Busy Here");
    hangup_call(call, 486, reason, false);
}

// The row the form names, or a new one when it names none (or one that is
// gone).
int32_t whup_row(table& rows, const std::map<shared_string, shared_string>& form, const char* field)
{
    const int32_t row = form_value(form, field).to_int();
    return row > 0 && rows.exists(row) ? row : rows.create(false);
}

} // namespace

void hang_up_call_from_web(int32_t call)
{
    static const shared_string type_column("type"), leg_column("leg");
    const shared_string type = tables::cobjs.get(call, type_column);
    if (type.equals("acd")) {
        const int32_t leg = tables::cobjs.get(call, leg_column).to_int();
        if (call_applications.acd_on_hangup)
            call_applications.acd_on_hangup(call, leg, leg);
        return;
    }
    if (type.equals("mailbox") && call_applications.mailbox_on_hangup)
        call_applications.mailbox_on_hangup(call);
    whup_busy_here(call);
}

void save_moh_upload(const std::map<shared_string, shared_string>& form)
{
    const shared_string name = form_value(form, "name");
    const shared_string type = form_value(form, "type");
    if (name.empty() || type.empty())
        return;
    table& mohs = tables::mohs;
    static const shared_string name_column("name"), type_column("type"), file_column("file"),
        domain_column("domain");
    const int32_t row = whup_row(mohs, form, "moh");
    mohs.set(row, name_column, name, false, false);
    mohs.set(row, type_column, type, false, false);

    const shared_string file = form_value(form, "file");
    const shared_string upload = form_value(form, "upload");
    if (!whup_valid_file_name(file)) {
        whup_log(form, 5, "MoH: %s is not a valid file name", file);
    } else if (!upload.empty()) {
        const shared_string path = shared_string::concat(shared_string("audio_moh/"), file);
        if (check_wav_format(upload)) {
            save_file(upload, path);
            mohs.set(row, file_column, file, false, false);
            whup_log(form, 5, "MoH: %s is has been created on the PBX", path);
        } else {
            whup_log(form, 5, "MoH: %s is not a wav file", file);
        }
    } else {
        mohs.set(row, file_column, file, false, false);
        if (!file_exists(shared_string::concat(shared_string("audio_moh/"), file)))
            whup_log(form, 5, "MoH: Please verify you have %s under audio_moh folder", file);
    }
    mohs.set(row, domain_column, form_value(form, "domain"), true, true);
}

void save_audio_upload(const std::map<shared_string, shared_string>& form)
{
    const shared_string upload = form_value(form, "upload");
    if (upload.empty())
        return;
    const shared_string description = form_value(form, "desc");
    if (!check_wav_format(upload)) {
        whup_log(form, 3, "Uploading audio failed because %s is not a wav file", description);
        return;
    }
    table& audio = tables::audiofiles;
    const int32_t row = whup_row(audio, form, "audio");
    shared_string path;
    format_text(path, "audio_upload/%d.wav", 1, format_arg_int(row));
    audio.set(row, shared_string("name"), path, false, false);
    audio.set(row, shared_string("atype"), form_value(form, "atype"), false, false);
    audio.set(row, shared_string("desc"), description, false, false);
    audio.set(row, shared_string("domain"), form_value(form, "domain"), true, true);
    save_file(upload, path);
    whup_log(form, 5, "Audio file %s is has been uploaded on the PBX", description);
}

void save_moh_action(http_request& request) { save_moh_upload(request.vars); }
void save_audio_action(http_request& request) { save_audio_upload(request.vars); }

} // namespace pbx

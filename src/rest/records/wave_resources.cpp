#include "rest/records/wave_resources.h"

#include <memory>

#include "accounts/account_accessors.h"
#include "bus/catalogue.h"
#include "bus/media_cmds.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/files.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "media/wav_files.h"
#include "rest/access.h"
#include "rest/file_paths.h"
#include "rest/records/audio_range.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

bool wave_is_upload(const shared_string& method) { return method.equals("POST") || method.equals("PUT"); }

void wave_answer(http_request& c, bool ok)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"),
                         shared_string(ok ? "true" : "false"));
}

// The row of the account in its type table.
int32_t wave_type_row(int32_t account) { return tables::users.get(account, shared_string("id")).to_int(); }

shared_string wave_name(const char* format, int32_t a)
{
    shared_string out;
    return format_text(out, format, 1, format_arg_int(a));
}

shared_string wave_name(const char* format, int32_t a, int32_t b)
{
    shared_string out;
    return format_text(out, format, 2, format_arg_int(a), format_arg_int(b));
}

void wave_download(http_request& c, const shared_string& file, const char* unsupported)
{
    if (!serve_audio_file(c, file))
        send_unsupported_call(c, unsupported);
}

// An account wave: the column of table row is set to the file name (or to
// the empty text for an empty body) when the upload is accepted.
void wave_account_upload(http_request& c, table& rows, int32_t row, const shared_string& column,
                         const shared_string& file, const shared_string& body, const char* unsupported)
{
    const shared_string path = usable_audio_path(file);
    if (path.empty()) {
        send_unsupported_call(c, unsupported);
        return;
    }
    if (!body.empty() && !check_wav_format(body)) {
        wave_answer(c, false);
        return;
    }
    if (row > 0 && rows.has_column(column))
        rows.set(row, column, body.empty() ? shared_string() : path, true, true);
    store_audio_upload(path, body);
    wave_answer(c, true);
}

void wave_account(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                  table& rows, const shared_string& column, const shared_string& served,
                  const shared_string& written, const char* unsupported)
{
    if (!is_domain_admin(c, account_domain(account))) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET"))
        wave_download(c, served, unsupported);
    else if (wave_is_upload(method))
        wave_account_upload(c, rows, wave_type_row(account), column, written, body, unsupported);
    else
        send_unsupported_call(c, unsupported);
}

// The system and domain waves. domain < 0: the system resource.
void wave_of_source(http_request& c, int32_t domain, const shared_string& method, const shared_string& kind,
                    const shared_string& id, const shared_string& body)
{
    if (domain < 0 ? !is_system_admin(c) : !is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    const bool moh = kind.equals("moh");
    table* rows = moh ? &tables::mohs : kind.equals("audio") ? &tables::audiofiles : nullptr;
    const int32_t row = id.to_int();
    shared_string file;
    if (rows && row > 0 && rows->exists(row) &&
        (domain < 0 || rows->get(row, shared_string("domain")).to_int() == domain)) {
        const shared_string column(moh ? "file" : "name");
        file = rows->get(row, column);
        if (file.empty()) {
            file = wave_name(moh ? "audio_upload/moh-%d.wav" : "audio_upload/audio-%d.wav", row);
            rows->set(row, column, body.empty() ? shared_string() : file, true, true);
        }
    }
    if (file.empty()) {
        send_not_found(c);
        return;
    }
    if (method.equals("GET")) {
        wave_download(c, file, "REST: Unsupported call");
    } else if (wave_is_upload(method)) {
        const shared_string path = usable_audio_path(file);
        if (path.empty())
            send_unsupported_call(c, "REST: Unsupported call");
        else
            wave_answer(c, store_audio_upload(path, body));
    } else {
        send_unsupported_call(c, "REST: Unsupported call");
    }
}

} // namespace

void post_audio_flush(const shared_string& file)
{
    tlv_builder b;
    b.add(media_cmd_fields::tag_file_name, file);
    pbxsrv_post(b.message(to_server::audio_flush));
}

bool store_audio_upload(const shared_string& path, const shared_string& body)
{
    if (body.empty()) {
        remove_file(path);
    } else if (check_wav_format(body)) {
        save_file(body, path);
    } else {
        return false;
    }
    post_audio_flush(path);
    return true;
}

bool serve_audio_file(http_request& c, const shared_string& file)
{
    const shared_string path = usable_audio_path(file);
    if (path.empty())
        return false;
    if (send_audio_range(c, path))
        return true;
    auto audio = std::make_unique<wav_file>();
    audio->open(path);
    if (!audio->is_open())
        return false;
    delete c.audio_file;
    c.audio_file = audio.release();
    c.send_wav();
    return true;
}

void rest_attendant_wave(http_request& c, int32_t account, const shared_string& name, const shared_string& method,
                         const shared_string& body)
{
    const int32_t n = name.to_int();
    const shared_string file =
        n <= 0 ? wave_name("recordings/att%d.wav", account) : wave_name("recordings/att%d_%d.wav", n, account);
    const shared_string column = n <= 0 ? shared_string("wavfile") : wave_name("wf%d", n);
    wave_account(c, account, method, body, tables::attendants, column, file, file,
                 "REST: Unsupported call for attendant wave");
}

void rest_acd_wave(http_request& c, int32_t group, const shared_string& name, const shared_string& method,
                   const shared_string& body)
{
    const int32_t n = name.to_int();
    const shared_string file = wave_name("recordings/acd%d_%d.wav", n, group);
    wave_account(c, group, method, body, tables::acds, wave_name("wavfile%d", n), file, file,
                 "REST: Unsupported call for ACD wave");
}

void rest_ivrnode_wave(http_request& c, int32_t account, const shared_string& method, const shared_string& body)
{
    const shared_string column("wavfile");
    wave_account(c, account, method, body, tables::ivrnodes, column,
                 tables::ivrnodes.get(wave_type_row(account), column), wave_name("recordings/ivr%d.wav", account),
                 "REST: Unsupported call for IVR node wave");
}

void rest_page_wave(http_request& c, int32_t account, const shared_string& method, const shared_string& body)
{
    const shared_string column("wavfile");
    wave_account(c, account, method, body, tables::hoots, column, tables::hoots.get(wave_type_row(account), column),
                 wave_name("recordings/page%d.wav", account), "REST: Unsupported call for page node wave");
}

void rest_system_wave(http_request& c, const shared_string& method, const shared_string& kind,
                      const shared_string& id, const shared_string& body)
{
    wave_of_source(c, -1, method, kind, id, body);
}

void rest_domain_wave(http_request& c, int32_t domain, const shared_string& method, const shared_string& kind,
                      const shared_string& id, const shared_string& body)
{
    wave_of_source(c, domain, method, kind, id, body);
}

} // namespace pbx

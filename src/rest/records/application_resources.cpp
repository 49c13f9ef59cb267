/*
 * Serves the settings of attendants and IVR nodes, the conference list of a room and the page
 * messages of a group to administrators of the account's domain. The two settings entry points
 * differ just in the table and the refusal text they hand to application_settings; the other two
 * check the right themselves before they go on. Answers are put together as JSON text and sent by
 * application_ok. A posted page recording becomes a message row first, then a file, and then a
 * call to the group.
 */
#include "rest/records/application_resources.h"

#include "accounts/account_accessors.h"
#include "call/neighbours.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/random.h"
#include "db/row_file.h"
#include "db/schema.h"
#include "media/wav_files.h"
#include "rest/access.h"
#include "rest/file_paths.h"
#include "rest/records/wave_resources.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void application_ok(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

// An application's own table is not indexed by account: the account's "id" column in the users
// table names the row there. The result may be no valid row, so callers test it before use.
int32_t application_row(int32_t account) { return tables::users.get(account, shared_string("id")).to_int(); }

void application_settings(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                          table& rows, const char* unsupported)
{
    if (!is_domain_admin(c, account_domain(account))) {
        send_permission_denied(c);
        return;
    }
    const int32_t row = application_row(account);
    if (method.equals("GET")) {
        // An account without a row in its table is no error when reading: values stays empty and
        // the answer holds "primary" alone.
        row_values values;
        if (row > 0 && rows.exists(row))
            rows.get_row(row, values);
        // Set after the columns are loaded, so the alias wins over a column of the same name.
        values[shared_string("primary")] = account_name(account);
        shared_string out("{");
        for (const auto& [name, value] : values) {
            shared_string member;
            // At the first member out is just "{", with length 1, so no comma goes before it; from
            // then on it is longer.
            format_text(member, "%s%j:%j", 3, format_arg_text(out.length() > 1 ? "," : ""), format_arg_string(name),
                        format_arg_string(value));
            out.append(member);
        }
        out.append("}");
        application_ok(c, out);
        return;
    }
    if (!method.equals("POST") && !method.equals("PUT")) {
        send_unsupported_call(c, unsupported);
        return;
    }
    const json_value request(body);
    // Unlike reading, writing needs an existing row, since none is created here. A body that is no
    // object gets the same refusal, before any column is touched.
    if (request.type != json_object || row <= 0 || !rows.exists(row)) {
        send_unsupported_call(c, unsupported);
        return;
    }
    // Names that are no column are passed over without an error. A client can thus send back what
    // GET gave it, "primary" included, unless the table has such a column.
    for (const auto& [name, value] : request.object)
        if (rows.has_column(name))
            rows.set(row, name, value.type == json_string ? value.string : shared_string(), false, false);
    rows.write_row(row, true);
    application_ok(c, shared_string("{}"));
}

void page_playback_list(http_request& c, int32_t account)
{
    table& m = tables::messages;
    // Both conditions must hold, as the table is also asked for the account's rows by type;
    // messages of another type stay out of the list.
    const resultset rows = m.list2(shared_string("user"), shared_string(account), shared_string("type"),
                                   shared_string("page"));
    shared_string out("[");
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        shared_string item;
        json_members members(item);
        // The column names serve as the member names too, so renaming a column here changes the
        // answer.
        for (const char* column : {"from", "to", "new", "urgent", "filename", "callid"})
            members.text(column, m.get(*it, shared_string(column)));
        members.close();
        if (out.length() > 1)
            out.append(",");
        out.append(item);
    }
    out.append("]");
    application_ok(c, out);
}

// The order of steps matters: the row supplies the file name, the file must be saved under it, and
// only then can the call be given the path.
void page_playback_play(http_request& c, int32_t account, const shared_string& body)
{
    table& m = tables::messages;
    const shared_string from = account_name_addr(account);
    shared_string call_id = random_token(8);
    call_id.append("@pbx");
    const int32_t message = call_control.message_create(0, account, shared_string("page"), shared_string("wav"));
    const shared_string path = message > 0 ? usable_audio_path(m.get(message, shared_string("filename")))
                                           : shared_string();
    // Reached when no row was made or its file name gives no usable path. A row already made is
    // removed again, so that no message without a recording stays behind.
    if (path.empty()) {
        if (message > 0)
            m.remove(message);
        send_unsupported_call(c, "REST: Unsupported call for page");
        return;
    }
    // The group stands as both sender and recipient, since the recording comes in over REST and
    // not from a caller.
    m.set(message, shared_string("from"), from, false, false);
    m.set(message, shared_string("to"), from, false, false);
    m.set(message, shared_string("callid"), call_id, false, false);
    // Marked for playing only once sender, recipient and call id are in the row.
    m.set(message, shared_string("new"), shared_string("to_be_played"), true, true);
    // Saving and flushing come before hoot_request, which would otherwise be handed the path of a
    // file not yet written.
    save_file(body, path);
    post_audio_flush(path);
    call_neighbours.hoot_request(account, account_domain(account), account_name(account), path, 0);
    application_ok(c, shared_string("true"));
}

} // namespace

void rest_attendant_settings(http_request& c, int32_t account, const shared_string& method,
                             const shared_string& body)
{
    application_settings(c, account, method, body, tables::attendants,
                         "REST: Unsupported call for attendant settings");
}

void rest_ivrnode_settings(http_request& c, int32_t account, const shared_string& method,
                           const shared_string& body)
{
    application_settings(c, account, method, body, tables::ivrnodes, "REST: Unsupported call for IVR node settings");
}

void rest_conference_list(http_request& c, int32_t account, const shared_string& method)
{
    if (!is_domain_admin(c, account_domain(account))) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for conference");
        return;
    }
    table& s = tables::schedules;
    // Here "id" holds the room's account and not a key of the single row, so one room can have
    // many schedules.
    const resultset rows = s.list(shared_string("id"), shared_string(account));
    shared_string out("[");
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const int32_t row = *it;
        shared_string item;
        // The writer is a temporary that fills item and lives until the end of this statement, so
        // close() has to be part of the chain. The moderator is stored as an account id and shown
        // by name.
        json_members(item)
            .text("name", s.get(row, shared_string("name")))
            .text("mod", account_name(s.get(row, shared_string("moderator")).to_int()))
            .number("start", s.get(row, shared_string("start")).to_unsigned())
            .number("end", s.get(row, shared_string("end")).to_unsigned())
            .text("status", s.get(row, shared_string("status")))
            .text("rec", s.get(row, shared_string("record")))
            .close();
        if (out.length() > 1)
            out.append(",");
        out.append(item);
    }
    out.append("]");
    application_ok(c, out);
}

void rest_page_playback(http_request& c, int32_t account, const shared_string& method, const shared_string& body)
{
    if (!is_domain_admin(c, account_domain(account))) {
        send_permission_denied(c);
        return;
    }
    // A POST with an empty body or one that fails the WAV check is refused like an unknown method,
    // before a message row is made.
    if (method.equals("GET"))
        page_playback_list(c, account);
    else if (method.equals("POST") && check_wav_format(body) && !body.empty())
        page_playback_play(c, account, body);
    else
        send_unsupported_call(c, "REST: Unsupported call for page");
}

} // namespace pbx

// Recordings by star code: the player of the call recordings not yet heard
// (newest first, with keys to step, mark, change speed and ask for a
// follow-up mail) and the recorder of a greeting or prompt that a table
// column refers to.
//
// The recorder's descriptor (i1) is up to six blank-separated words: table,
// row id, file, column, the column's value with the recording and the value
// without it, the last two form-urlencoded.
#include <algorithm>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "apps/common/app_api.h"
#include "apps/flags/permissions.h"
#include "apps/starcode/star_code.h"
#include "bus/media_cmds.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/url_encode.h"
#include "db/table_registry.h"
#include "links/cdr/cdr_time.h"
#include "mail/smtp/send_email.h"

namespace pbx {

namespace {

// The unheard recordings of the account, oldest first.
std::vector<int32_t> starrec_unheard(int32_t account)
{
    const shared_string column(is_extension(account) ? "e" : "a");
    std::vector<int32_t> ids;
    for (const int32_t row : tables::recs.list(column, shared_string(account)))
        if (tables::recs.get(row, shared_string("s")).empty())
            ids.push_back(row);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The recorder's descriptor.
struct starrec_descriptor {
    shared_string table_name;
    int32_t row = 0;
    shared_string file;
    shared_string column;
    shared_string with;
    shared_string without;
    bool has_table() const { return is_table_name(table_name) && row != 0; }
};

starrec_descriptor starrec_read(const shared_string& text)
{
    starrec_descriptor d;
    d.table_name = text.field(0, ' ');
    d.row = text.field(1, ' ').to_int();
    d.file = text.field(2, ' ');
    d.column = text.field(3, ' ');
    const shared_string with = text.field(4, ' ');
    d.with = with.empty() ? d.file : form_decode(with);
    d.without = form_decode(text.field(5, ' '));
    return d;
}

} // namespace

shared_string star_code::play_recording(int32_t step)
{
    const int32_t owner = i1.empty() ? account : find_account(domain, i1);
    if (owner == 0)
        return shared_string("not_exist");
    if (owner != account && !check_permission(account, owner, shared_string("playrec"), false))
        return shared_string("not_allowed");
    // Listed for the named account: the permission was checked for it.
    const std::vector<int32_t> ids = starrec_unheard(owner);
    const int32_t current = i2.to_int();
    int32_t chosen = 0;
    if (current == 0) {
        chosen = ids.empty() ? 0 : ids.back();
    } else if (step == 0) {
        chosen = current;
    } else {
        // Counted from the place of the current id, which may have left the
        // set when it was just marked heard.
        const auto place = std::lower_bound(ids.begin(), ids.end(), current);
        const bool present = place != ids.end() && *place == current;
        int64_t index = place - ids.begin();
        index += step;
        if (!present && step > 0)
            index -= 1;
        chosen = index >= 0 && index < int64_t(ids.size()) ? ids[size_t(index)] : 0;
    }
    i2 = shared_string(chosen);
    return shared_string("rec_play2");
}

void star_code::recording_mark(bool heard)
{
    const int32_t row = i2.to_int();
    if (row == 0 || !tables::recs.exists(row))
        return;
    tables::recs.set(row, shared_string("s"), shared_string(heard ? "r" : ""), true);
}

bool star_code::recording_followup()
{
    const int32_t row = i2.to_int();
    const shared_string key = row == 0 ? shared_string() : tables::recs.get(row, shared_string("c"));
    const int32_t call = key.empty() ? 0 : tables::cdr.find(shared_string("i"), key);
    if (call == 0)
        return false;
    const uint32_t start = uint32_t(tables::cdr.get(call, shared_string("t0")).to_int());
    shared_string body;
    format_text(body, "From: %s\r\nTo: %s\r\nDomain: %s\r\nStart: %s\r\n", 4,
                format_arg_string(tables::cdr.get(call, shared_string("f"))),
                format_arg_string(tables::cdr.get(call, shared_string("t"))),
                format_arg_string(domain_name(tables::cdr.get(call, shared_string("d")).to_int())),
                format_arg_string(cdr_timestamp(start, accounts_neighbours.get_account_timezone(account))));
    const mail_header_list headers = {{shared_string("Content-Type"), shared_string("text/plain")},
                                      {shared_string("Content-Transfer-Encoding"), shared_string("base64")},
                                      {shared_string("Subject"), shared_string("Follow-up on recording")}};
    send_email_to_user(account, base64_encode(body, 18), headers);
    return true;
}

void star_code::start_greeting_recording()
{
    const starrec_descriptor d = starrec_read(i1);
    if (d.file.empty() || !d.has_table())
        return;
    post_delete_file(d.file, true);
    post_dialog_state(leg, call_id, shared_string(), false, false, false, shared_string(), 200, shared_string("Ok"),
                      false);
    post_set_recording(call_id, shared_string("prompt"), d.file, false, false, shared_string());
    find_table(d.table_name).set(d.row, d.column, d.with, true, false);
}

void star_code::delete_recording()
{
    const starrec_descriptor d = starrec_read(i1);
    if (!d.has_table())
        return;
    find_table(d.table_name).set(d.row, d.column, d.without, true, false);
    post_set_recording(call_id, shared_string("prompt"), shared_string(), false, false, shared_string());
    post_delete_file(d.file, false);
}

void star_code::recording_key(const shared_string& key)
{
    if (state.equals("review_rec1")) {
        if (key.equals("1")) {
            set_state(shared_string("review_rec2"));
        } else if (key.equals("2")) {
            set_state(shared_string("rec_fin"));
        } else if (key.equals("3")) {
            set_state(shared_string("prerec"));
        } else if (key.equals("4")) {
            delete_recording();
            set_state(shared_string("deleted"));
        }
        return;
    }
    const auto speed_to = [this](int32_t speed) {
        i3 = shared_string(speed);
        post_playback_speed(call_id, speed);
    };
    const int32_t speed = i3.to_int();
    if (key.equals("#")) {
        recording_mark(true);
        set_state(play_recording(-1));
    } else if (key.equals("*")) {
        set_state(play_recording(1));
    } else if (key.equals("7")) {
        set_state(play_recording(10));
    } else if (key.equals("9")) {
        set_state(play_recording(-10));
    } else if (key.equals("8")) {
        recording_mark(false);
        set_state(play_recording(-1));
    } else if (key.equals("4")) {
        set_state(play_recording(0));
    } else if (key.equals("5")) {
        i5 = shared_string(i5.empty() ? "true" : "");
    } else if (key.equals("6")) {
        recording_mark(true);
        recording_followup();
        set_state(play_recording(-1));
    } else if (key.equals("1")) {
        speed_to(speed >= 0 ? -1 : speed - 1);
    } else if (key.equals("2")) {
        speed_to(i3.empty() || speed == 1 ? 0 : 1);
    } else if (key.equals("3")) {
        speed_to(speed < 2 ? 2 : speed + 1);
    } else if (key.equals("0")) {
        set_state(shared_string("rec_play3"));
    }
}

} // namespace pbx

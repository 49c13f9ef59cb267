#include "call/neighbours.h"

#include "accounts/account_accessors.h"
#include "call/application_table.h"
#include "call/call_object.h"
#include "call/call_request.h"
#include "call/incall_ctrl.h"
#include "call/leg_event.h"
#include "call/routing/dial.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

using text_ref = const shared_string&;

void account_nothing(int32_t) {}
void event_nothing(const char*, int32_t, int32_t, int32_t) {}
void call_leg_nothing(int32_t, int32_t) {}
void action_url_nothing(int32_t, text_ref, const action_url_fields&) {}
shared_string no_zone(int32_t, int32_t) { return shared_string(); }
void call_text_nothing(int32_t, text_ref) {}
void call_two_texts_nothing(int32_t, text_ref, text_ref) {}
void call_leg_two_texts_nothing(int32_t, int32_t, text_ref, text_ref) {}
int32_t no_next_call(int32_t, int32_t) { return 0; }
void call_leg_main_nothing(int32_t, int32_t, int32_t) {}
shared_string no_prompts(int32_t) { return shared_string(); }
bool nothing_played(int32_t) { return false; }
bool nothing_played_from(int32_t, text_ref) { return false; }
bool not_answered(int32_t, const leg_event&, bool) { return false; }
void response_nothing(int32_t, const leg_event&, bool) {}
void failure_nothing(int32_t, int32_t, const leg_event&, text_ref) {}
void hold_music_nothing(int32_t, int32_t, shared_string&, shared_string&, int32_t&, int32_t&) {}
void leg_hold_music_nothing(int32_t, int32_t, int32_t, shared_string&, shared_string&, int32_t&, int32_t&) {}

// While the rung extension rings ("noise" turns into "ringing"), the caller
// hears ringback with the provisional code that ringing sends to its leg,
// as the caller of a plain call does.
void ring_back_to_caller(int32_t call, text_ref state)
{
    if (state.not_equals("ringing"))
        return;
    const int32_t caller = tables::cobjs.get(call, shared_string("leg")).to_int();
    if (caller == 0 || !tables::legs.exists(caller))
        return;
    tables::cobjs.set(call, shared_string("is"), state, false, false);
    const int32_t code = call_neighbours.ringing_code_for_leg(caller);
    post_dialog_state(caller, tables::legs.get(caller, shared_string("id")), shared_string("$t/ringback.wav"), true,
                      false, false, shared_string(), code, shared_string(code == 180 ? "Ringing" : "Session Progress"),
                      false);
}

int32_t ringing_code_by_extension(int32_t leg)
{
    return tables::legs.get(leg, shared_string("ext")).to_int() == 0 ? 183 : 180;
}

int32_t adrbook_find_in_table(int32_t domain, int32_t account, text_ref number)
{
    if (number.empty())
        return 0;
    table& adrbook = tables::adrbook;
    const shared_string col_domain("domain");
    const shared_string col_user("user");
    const shared_string domain_id(domain);
    const shared_string columns[] = {shared_string("number"), shared_string("mobile"), shared_string("fax")};
    const shared_string users[] = {shared_string(account), shared_string()};
    for (int pass = account == 0 ? 1 : 0; pass < 2; ++pass)
        for (const shared_string& column : columns)
            if (const int32_t found = adrbook.find3(col_domain, domain_id, col_user, users[pass], column, number))
                return found;
    return 0;
}

void attendant_columns_clear(int32_t call, int32_t)
{
    if (!tables::cobjs.exists(call))
        return;
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        tables::cobjs.set(call, shared_string(column), shared_string(), false, false);
    tables::cobjs.write_row(call, false);
}

// One prompt per character that has one; others add nothing.
shared_string spell_characters(text_ref characters, text_ref)
{
    shared_string out;
    for (int i = 0; i < characters.length(); i++) {
        const char c = characters.at(i);
        const char* name = nullptr;
        char digit[2] = {c, 0};
        if (c >= '0' && c <= '9')
            name = digit;
        else if (c == '#')
            name = "pound";
        else if (c == '*')
            name = "star";
        else if (c == '+')
            name = "plus";
        else if (c == '-')
            name = "minus";
        else if (c == '.')
            name = "dot";
        if (name == nullptr)
            continue;
        if (!out.empty())
            out.append(" ");
        out.append("$a/bi_");
        out.append(name);
        out.append(".wav");
    }
    return out;
}

shared_string speak_amount_parts(text_ref amount, text_ref)
{
    const int dot = amount.find(".");
    const shared_string whole = dot < 0 ? amount : amount.left(dot);
    shared_string out("$a/bi_");
    out.append(shared_string(whole.to_int()));
    out.append(".wav");
    if (dot >= 0) {
        out.append(" $a/bi_dot.wav $a/bi_");
        out.append(shared_string(amount.substr_from(dot + 1).to_int()));
        out.append(".wav");
    }
    return out;
}

int32_t cell_phone_owner_in_table(int32_t domain, text_ref number)
{
    if (number.empty())
        return 0;
    for (int32_t cell : tables::cells.list(shared_string("number"), number)) {
        const int32_t owner = tables::cells.get(cell, shared_string("user")).to_int();
        if (owner != 0 && is_extension(owner) && account_domain(owner) == domain)
            return owner;
    }
    return 0;
}

} // namespace

call_object_services call_neighbours = {
    .jsEmitCallEvent = event_nothing,
    .write_cdr = call_leg_nothing,
    .action_url_send = action_url_nothing,
    .get_account_timezone_in_domain = no_zone,
    .hoot_play_queued = [](int32_t, int32_t) {},
    .hoot_request = [](int32_t, int32_t, text_ref, text_ref, int32_t) { return false; },
    .jsEmitCdr = [](int32_t, int32_t) {},
    .ringing_code_for_leg = ringing_code_by_extension,
    .adrbook_find_number = adrbook_find_in_table,
    .attendant_release = attendant_columns_clear,
    .directed_pickup = [](int32_t, int32_t, text_ref, int32_t) { return int32_t(0); },
    .jsTrunkNumber = [](int32_t, text_ref, text_ref, text_ref, text_ref, text_ref,
                        text_ref, shared_string&, shared_string&) {},
    .jsLookup = [](int32_t, const call_request&, text_ref, text_ref, text_ref, text_ref,
                   text_ref, text_ref) { return false; },
    .park_call_in_orbit = [](int32_t, int32_t, int32_t, int32_t, bool) {},
    .star_code_from_call = [](int32_t, int32_t, int32_t) {},
    .star_code_process = [](int32_t, text_ref, int32_t) {},
    .csta_stop_event = account_nothing,
    .send_chat_message = [](int32_t, int32_t, text_ref, text_ref, text_ref) {},
    .substitute_variables = [](text_ref template_text, const variable_list&) { return template_text; },
    .find_parked_call = [](int32_t, text_ref) { return int32_t(0); },
    .undirected_pickup = [](int32_t, int32_t) { return int32_t(0); },
    .attendant_call_extension = call_text_nothing,
    .attendant_call_extension_direct = call_text_nothing,
    .dict_get = [](text_ref, text_ref, text_ref) { return shared_string(); },
    .say_characters = spell_characters,
    .say_decimal = speak_amount_parts,
    .find_cell_phone_owner = cell_phone_owner_in_table,
};

cdr_link_services cdr_links = {
    .bson_string = [](text_ref, text_ref) { return shared_string(); },
    .bson_int32 = [](text_ref, int32_t) { return shared_string(); },
    .bson_datetime = [](text_ref, int64_t) { return shared_string(); },
    .bson_subdocument = [](text_ref, text_ref, bool) { return shared_string(); },
    .bson_document = [](text_ref) { return shared_string(); },
    .mongodb_connect = [](text_ref, text_ref, int32_t) { return false; },
    .mongodb_send_request = [](text_ref, text_ref) {},
    .mongodb_address = [](text_ref) { return shared_string(); },
};

call_application_services call_applications = {
    .attendant_on_timeout = call_two_texts_nothing,
    .hunt_next_stage = account_nothing,
    .hoot_on_timeout = call_leg_two_texts_nothing,
    .conference_on_timeout = account_nothing,
    .acd_on_timeout = call_two_texts_nothing,
    .mailbox_on_timeout = call_text_nothing,
    .caller_on_timeout = call_leg_nothing,
    .ivr_node_on_event = call_text_nothing,
    .orbit_on_timeout = call_text_nothing,
    .acd_select_next_call = no_next_call,
    .acd_next_stage = account_nothing,

    .attendant_play_state = ring_back_to_caller,
    .attendant_on_leg_answered = not_answered,
    .attendant_on_response = failure_nothing,
    .attendant_on_hangup = call_leg_main_nothing,
    .attendant_on_audio_end = account_nothing,
    .attendant_get_prompts = no_prompts,
    .attendant_on_dtmf = call_text_nothing,
    .attendant_on_dtmf_digit = call_two_texts_nothing,

    .hunt_on_connected = not_answered,
    .hunt_on_member_error = failure_nothing,
    .hunt_on_audio_end = no_prompts,
    .hunt_on_dtmf = call_two_texts_nothing,

    .acd_clear_domain_cache = account_nothing,
    .acd_on_response = response_nothing,
    .acd_on_leg_failed = failure_nothing,
    .acd_on_hangup = call_leg_main_nothing,
    .acd_on_audio_end = account_nothing,
    .acd_set_state = call_text_nothing,
    .acd_connect_agent = call_leg_nothing,
    .acd_on_dtmf = [](int32_t, text_ref, int32_t) {},
    .acd_on_menu_dtmf = call_two_texts_nothing,
    .acd_change_caller_id = account_nothing,

    .hoot_on_member_answer = [](int32_t, const leg_event&) {},
    .hoot_on_member_ended = [](int32_t, int32_t, const leg_event&) {},
    .hoot_on_hangup = call_leg_main_nothing,
    .hoot_on_audio_end = account_nothing,
    .hoot_on_member_audio_end = call_leg_nothing,

    .caller_on_response = [](int32_t, const leg_event&) {},
    .caller_on_rejected = [](int32_t, int32_t, const leg_event&, int32_t) {},
    .caller_on_audio_end = account_nothing,
    .caller_on_dtmf = call_text_nothing,

    .ivr_node_on_response = account_nothing,
    .ivr_node_call_request = call_leg_main_nothing,
    .ivr_node_play = nothing_played,
    .ivr_node_play_from = nothing_played_from,

    .alert_play = nothing_played,
    .alert_play_from = nothing_played_from,
    .alert_on_dtmf = call_text_nothing,

    .mailbox_on_hangup = account_nothing,
    .mailbox_on_audio_end = account_nothing,
    .mailbox_on_dtmf = call_text_nothing,
    .conference_on_hangup = account_nothing,
    .conference_on_audio_end = account_nothing,
    .conference_on_dtmf = call_text_nothing,
    .star_code_on_hangup = call_leg_main_nothing,
    .star_code_on_audio_end = account_nothing,
    .star_code_on_dtmf = call_text_nothing,
    .service_flag_on_audio_end = account_nothing,
    .service_flag_on_dtmf = call_text_nothing,

    .acd_on_hold = hold_music_nothing,
    .hunt_on_hold = hold_music_nothing,
    .attendant_on_hold = leg_hold_music_nothing,
    .attendant_set_transfer_back = call_text_nothing,

    .attendant_start = ring_dialled_extension,
    .attendant_mailbox_prefix = [](int32_t, text_ref, shared_string&, int32_t) { return int32_t(0); },
    .mailbox_answer = call_text_nothing,
    .mailbox_start = account_nothing,
    .hunt_start = call_text_nothing,
    .conference_start = account_nothing,
    .hoot_start = account_nothing,
    .acd_start = account_nothing,
    .service_flag_start = account_nothing,
    .ivr_node_start = account_nothing,
    .alert_start = account_nothing,
};

bool permission_before_permissions_exist(int32_t, int32_t, const shared_string& permission, int32_t)
{
    return permission.equals("pcall");
}

call_control_services call_control = {
    .check_permission = permission_before_permissions_exist,
    .park_call = [](int32_t, int32_t, int32_t, text_ref) { return int32_t(0); },
    .message_create = [](int32_t, int32_t, text_ref, text_ref) { return int32_t(0); },
    .send_websocket_to_account = [](int32_t, text_ref) {},
    .is_connection_of_kind6 = [](text_ref) { return false; },
    .click_to_dial2 = [](text_ref, int32_t, text_ref, text_ref, text_ref) {},
    .get_pbx_address = [](int32_t domain, text_ref) { return domain_name(domain); },
    .jsTrunkHeaders = [](int32_t, int32_t, int32_t, bool, text_ref, text_ref, text_ref,
                         text_ref, variable_list&) { return false; },
    .send_domain_notification = [](int32_t, text_ref, text_ref) {},
    .jsBillAccount = [](int32_t, int32_t, text_ref, text_ref) { return false; },
    .send_websocket_to_account_in_domain = [](int32_t, int32_t, text_ref) {},
    .mailbox_announcement_state = [](int32_t) {},
    .crm_map_get = [](text_ref) { return int32_t(0); },
    .crm_login = [](text_ref, bool, int32_t, int32_t, text_ref, text_ref, text_ref,
                    text_ref, text_ref, text_ref, text_ref, text_ref, bool,
                    text_ref) {},
    .internal_ringtone = [] { return shared_string(); },
};

} // namespace pbx

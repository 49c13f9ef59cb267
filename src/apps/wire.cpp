/*
 * Connects the call applications to the subsystems that have to call them, by storing functions in
 * tables of slots such as call_neighbours, call_applications and web_dispatch. The subsystems call
 * through a slot and so need no application header. Most slots take the application's function
 * directly; a lambda stands in where the slot's parameters or result differ from the function's.
 * Each assignment writes its own slot and reads none, so their order does not matter. Once the
 * tables are filled, control passes from a slot straight to the application and this code plays no
 * further part.
 */
#include "apps/wire.h"

#include <vector>

#include "accounts/neighbours.h"
#include "apps/acd/acd.h"
#include "apps/acd/acd_stats.h"
#include "apps/attendant/attendant.h"
#include "apps/caller/caller.h"
#include "apps/common/say.h"
#include "apps/conference/conference.h"
#include "apps/flags/permissions.h"
#include "apps/flags/scheduled_calls.h"
#include "apps/flags/service_flags.h"
#include "apps/flags/time_ranges.h"
#include "apps/hunt/hunt.h"
#include "apps/ivr/ivr_node.h"
#include "apps/mailbox/greetings.h"
#include "apps/mailbox/mailbox.h"
#include "apps/mailbox/message_store.h"
#include "apps/mailbox/neighbours.h"
#include "apps/messaging/domain_state.h"
#include "apps/messaging/email_index.h"
#include "apps/messaging/feature_events.h"
#include "apps/messaging/mwi.h"
#include "apps/messaging/neighbours.h"
#include "apps/messaging/notices.h"
#include "apps/messaging/push.h"
#include "apps/messaging/recording_delivery.h"
#include "apps/messaging/sms.h"
#include "apps/messaging/voicemail_mail.h"
#include "apps/messaging/welcome_mail.h"
#include "apps/neighbours.h"
#include "apps/paging/paging.h"
#include "apps/park/park.h"
#include "apps/starcode/neighbours.h"
#include "apps/starcode/star_code.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "links/actionurl/action_url.h"
#include "mail/groupware/groupware_neighbours.h"
#include "mail/neighbours.h"
#include "mail/smtp/send_email.h"
#include "presence/dialog_neighbours.h"
#include "presence/feature_neighbours.h"
#include "web/forms/neighbours.h"
#include "web/neighbours.h"
#include "web/ws_neighbours.h"

namespace pbx {

// Takes no lock while it writes the tables, so it has to finish before another thread can read a
// slot. It has no result and checks nothing: a new application function stays unreachable through
// a table until a line here stores it. A second run would only store the same functions again.
void wire_apps()
{
    // Slot and function often have different names, as here: callers are found by searching for
    // action_url_open, the code that runs by searching for action_url_open_reply. A plain
    // assignment also ties the two signatures together, so changing a function's parameters means
    // looking at its slot and at the callers of that slot.
    apps_neighbours.action_url_open = action_url_open_reply;
    call_neighbours.say_characters = say_characters;
    call_neighbours.say_decimal = say_decimal;

    // One application can be spread over several tables, according to who calls it. The call side
    // reaches the IVR nodes through call_applications, while the web server gets their file name
    // through web_dispatch, so a change to the nodes can touch both.
    call_applications.ivr_node_start = ivr_node_start_call;
    call_applications.ivr_node_on_event = ivr_node_event;
    call_applications.ivr_node_on_response = ivr_node_response;
    call_applications.ivr_node_call_request = ivr_node_call_request;
    call_applications.ivr_node_play = ivr_node_play_next;
    call_applications.ivr_node_play_from = ivr_node_play_announcement;
    web_dispatch.ivr_node_recording_name = ivr_node_recording_name;
    // From here to the recording names the attendant's slots are mixed with lookups and with slots
    // of other features, such as extension_dnd_active and check_auto_callback, which go to
    // dialog_neighbours.
    call_neighbours.ringing_code_for_leg = ringing_code_for_leg;
    call_neighbours.attendant_release = attendant_release;
    call_neighbours.find_cell_phone_owner = find_cell_phone_owner;
    call_neighbours.adrbook_find_number = adrbook_find_number;
    dialog_neighbours.extension_dnd_active = extension_dnd_active;
    // The suffix _of_call marks many of the functions stored in call_applications, while the slot
    // carries the bare event name: attendant_on_timeout runs attendant_timeout_of_call. The same
    // pattern holds for the mailbox, hunt, agent group and conference events below.
    call_applications.attendant_start = attendant_start_call;
    call_applications.attendant_play_state = attendant_play_state_of_call;
    call_applications.attendant_on_audio_end = attendant_audio_end_of_call;
    call_applications.attendant_get_prompts = attendant_prompts_of_call;
    call_applications.attendant_set_transfer_back = attendant_set_transfer_back;
    call_applications.attendant_on_timeout = attendant_timeout_of_call;
    call_applications.attendant_on_leg_answered = attendant_answer_of_call;
    call_applications.attendant_on_response = attendant_response_of_call;
    call_applications.attendant_on_hangup = attendant_hangup_of_call;
    call_applications.attendant_on_hold = attendant_hold_of_call;
    call_applications.attendant_on_dtmf = attendant_dtmf_of_call;
    call_applications.attendant_on_dtmf_digit = attendant_dtmf_digit_of_call;
    // The star codes are wired in two places: this slot sits among the attendant's, while
    // star_code_process and the hangup, audio and digit events follow after the agent groups.
    call_neighbours.star_code_from_call = star_code_from_call;
    call_neighbours.attendant_call_extension = attendant_call_extension_of_call;
    call_neighbours.attendant_call_extension_direct = attendant_call_extension_direct_of_call;
    dialog_neighbours.check_auto_callback = check_auto_callback;
    call_applications.attendant_mailbox_prefix = attendant_mailbox_prefix;
    // Three slots with three functions, not one slot with an index: the caller chooses the variant
    // by the slot it calls, so a new variant needs a slot of its own.
    web_dispatch.attendant_recording_name = attendant_recording_name;
    web_dispatch.attendant_recording_name1 = attendant_recording_name1;
    web_dispatch.attendant_recording_name2 = attendant_recording_name2;

    // Creating, deleting and counting messages go to three different tables, because the call
    // control, the account code and the database code each call one of them. A change to how
    // messages are kept has to suit all three callers.
    call_control.message_create = message_create;
    accounts_neighbours.message_delete = message_delete;
    db_neighbours.mailbox_count_messages = mailbox_count_into;
    web_dispatch.messages_mark_read_by_call = messages_mark_read_by_call;
    web_dispatch.greeting_file = greeting_file;
    call_applications.mailbox_on_audio_end = mailbox_audio_end_of_call;
    call_applications.mailbox_answer = mailbox_answer_of_call;
    call_applications.mailbox_start = mailbox_start_of_call;
    call_applications.mailbox_on_dtmf = mailbox_dtmf_of_call;
    call_applications.mailbox_on_hangup = mailbox_hangup_of_call;
    call_applications.mailbox_on_timeout = mailbox_timeout_of_call;
    call_control.mailbox_announcement_state = mailbox_announcement_of_call;

    // The message waiting and notify functions all go to the account side's table and are stored
    // without an adapter, so their parameters are the ones the account code passes.
    accounts_neighbours.mwi_body = mwi_body;
    accounts_neighbours.mwi_notify_account = mwi_notify_account;
    accounts_neighbours.notify_account = notify_account;
    accounts_neighbours.notify_registration = notify_registration;
    accounts_neighbours.mwi_update = mwi_update;

    // The hunt and alert slots share this block but are separate sets: an event of an alert call
    // has to come through an alert slot, as no hunt slot leads to the alert functions.
    call_applications.hunt_start = hunt_start_call;
    call_applications.hunt_next_stage = hunt_next_stage_of_call;
    call_applications.hunt_on_connected = hunt_connected_of_call;
    call_applications.hunt_on_member_error = hunt_member_error_of_call;
    call_applications.hunt_on_audio_end = hunt_audio_end_of_call;
    call_applications.hunt_on_dtmf = hunt_dtmf_of_call;
    call_applications.hunt_on_hold = hunt_hold_of_call;
    call_applications.alert_start = alert_start_call;
    call_applications.alert_play = alert_play_next;
    call_applications.alert_play_from = alert_play_announcement;
    call_applications.alert_on_dtmf = alert_dtmf_of_call;

    // The agent groups have the widest spread of all the applications here: besides
    // call_applications their functions go to the dialog, web form, account, feature key, star
    // code, mail and web dispatch tables.
    call_applications.acd_set_state = acd_set_state_of_call;
    call_applications.acd_on_hold = acd_hold_music_of_call;
    call_applications.acd_start = acd_start_of_call;
    call_applications.acd_on_timeout = acd_timeout_of_call;
    call_applications.acd_on_audio_end = acd_audio_end_of_call;
    call_applications.acd_next_stage = acd_next_stage_of_call;
    call_applications.acd_select_next_call = acd_select_next_call;
    call_applications.acd_on_response = acd_response_of_call;
    call_applications.acd_on_leg_failed = acd_leg_failed_of_call;
    call_applications.acd_connect_agent = acd_connect_agent_of_call;
    call_applications.acd_change_caller_id = acd_change_caller_id_of_call;
    call_applications.acd_on_hangup = acd_hangup_of_call;
    call_applications.acd_on_dtmf = acd_dtmf_of_call;
    call_applications.acd_on_menu_dtmf = acd_menu_dtmf_of_call;
    dialog_neighbours.acd_report_event = acd_report_event;
    // The live calls of a group for the web pages' wall boards.
    web_forms.acd_calls_table_rows = acd_calls_table_rows;
    // These four serve the account side, while the two logged-in queries below go to
    // feature_neighbours. A change to what counts as logged in therefore has to be followed
    // through both tables.
    accounts_neighbours.acd_agent_acds = acd_agent_acds;
    accounts_neighbours.acd_agent_login_all = acd_agent_login_all;
    accounts_neighbours.acd_agent_logout_all = acd_agent_logout_all;
    accounts_neighbours.acd_log_login_event = acd_log_login_event;
    feature_neighbours.acd_agent_logged_in = acd_agent_logged_in;
    feature_neighbours.acd_agent_logged_in_any = acd_agent_logged_in_any;
    // The names differ in substance: a caller that asks to clear the domain cache runs
    // acd_clear_statistics.
    call_applications.acd_clear_domain_cache = acd_clear_statistics;
    // The agent groups' night service closes a group from its star code.
    star_code_hooks.acd_close = acd_close;
    mail_neighbours.acd_statistics_report = acd_statistics_report;
    // The slot returns the name, but acd_recording_name writes it into its first argument. The
    // lambda supplies an empty text for it to fill and returns that, so if the function leaves the
    // text alone the web server gets an empty name.
    web_dispatch.acd_recording_name = [](int32_t group, const shared_string& name) {
        shared_string file;
        acd_recording_name(file, group, name);
        return file;
    };

    // The slot carries the last parameter as an integer and check_permission takes a truth value.
    // Zero becomes false and any other number true, so 1 and -1 mean the same here. The other
    // three arguments pass unchanged.
    call_control.check_permission = [](int32_t actor, int32_t other, const shared_string& word, int32_t empty_value) {
        return check_permission(actor, other, word, empty_value != 0);
    };
    call_neighbours.star_code_process = star_code_process_of_call;
    call_applications.star_code_on_hangup = star_code_hangup_of_call;
    call_applications.star_code_on_audio_end = star_code_audio_end_of_call;
    call_applications.star_code_on_dtmf = star_code_dtmf_of_call;
    // The account settings and the registrations ask for the status mail
    // without forcing it.
    accounts_neighbours.email_extension_status = [](int32_t account) { email_extension_status(account, false); };
    // Entries of the address map are removed through the account table but added through the
    // database table on the next line. Both have to work on the same map, so replace the two
    // functions together.
    accounts_neighbours.email_address_map_remove = email_address_map_remove;
    db_neighbours.email_address_map_add = email_address_map_add;
    mailbox_neighbours.voicemail_send_check = voicemail_send_check;
    mailbox_neighbours.email_mailbox_full = email_mailbox_full;
    // The apps_neighbours slots let one application call another through a table as well, here for
    // the mails about missed and blacklisted calls, so the caller does not depend on the mail
    // code's header.
    apps_neighbours.email_missed_call = email_missed_call;
    apps_neighbours.email_blacklist_drop = email_blacklist_drop;
    apps_neighbours.email_blacklist_drop_domain = email_blacklist_drop_domain;
    apps_neighbours.set_email_source = set_email_source;
    // The welcome mail of the account list's bulk action.
    web_forms.email_welcome = email_welcome;

    // Files the server half finished: the seam's first text is the note.
    bus_neighbours.recording_received = recording_received;
    ws_neighbours.domain_state_json = domain_state_json;
    accounts_neighbours.csta_feature_event = csta_feature_event;
    // Only the rebuilding of the SMS number map is offered to the database side; there is no slot
    // here for adding or removing a single number.
    db_neighbours.sms_number_map_rebuild = sms_number_map_rebuild;
    apps_neighbours.push_voicemail = push_voicemail;
    messaging_neighbours.sms_sender_number = sms_sender_number;
    mail_neighbours.sms_notify_numbers = sms_notify_numbers;
    // A call through email_recipients ends in send_template_sms, so look there, not in the mail
    // functions, when following what this slot does.
    mail_neighbours.email_recipients = send_template_sms;

    call_control.park_call = park_call;
    // Parking has two entries that lead to different functions: call_control.park_call runs
    // park_call, while park_call_in_orbit runs park_on_extension. A change to one is not picked up
    // by the other slot.
    call_neighbours.park_call_in_orbit = park_on_extension;
    call_neighbours.find_parked_call = find_parked_call;
    // The lambda exists only for the flag, which the slot passes as an integer and directed_pickup
    // takes as a truth value. Undirected pickup needs no such conversion and is stored directly.
    call_neighbours.directed_pickup = [](int32_t account, int32_t leg, const shared_string& target, int32_t flag) {
        return directed_pickup(account, leg, target, flag != 0);
    };
    call_neighbours.undirected_pickup = undirected_pickup;
    web_dispatch.connected_leg_of_extension = connected_leg_of_extension;
    call_applications.orbit_on_timeout = orbit_timeout_of_call;
    call_applications.conference_start = conference_start_of_call;
    call_applications.conference_on_dtmf = conference_dtmf_of_call;
    call_applications.conference_on_audio_end = conference_audio_end_of_call;
    call_applications.conference_on_hangup = conference_hangup_of_call;
    call_applications.conference_on_timeout = conference_timeout_of_call;
    accounts_neighbours.schedule_remove = schedule_remove;
    db_neighbours.schedule_restore = schedule_restore;
    // Bookings made from the web forms (the moderator's id and the eleven
    // form fields in their order) and from calendar items.
    web_forms.conference_create = [](const std::vector<shared_string>& v) {
        // The last index used is 11, so twelve entries are needed before any of them may be read.
        // A list of 11 books nothing and the caller is not told, as the lambda returns nothing; in
        // a list of 13 the last entry is ignored.
        if (v.size() >= 12)
            conference_create(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
    };
    web_forms.conference_invitation_ics = conference_invitation_ics;
    web_forms.conference_recording_name = conference_recording_name;
    // Passes the fields by position in the same order as the web form's list: moderator is v[0],
    // start_time is v[3] and initiate_call is v[11]. A parameter added to conference_create or
    // moved in it has to be changed in both lambdas.
    groupware_neighbours.conference_create = [](const groupware_conference& c) {
        conference_create(c.moderator, c.room, c.date, c.start_time, c.end_time, c.name, c.emails, c.numbers,
                          c.record, c.mod_enter, c.mod_exit, c.initiate_call);
    };
    // The slot takes date, time, zone, but the function takes zone, date, time. All three are
    // texts, so a direct assignment could compile and still mix them up; the lambda puts them in
    // order.
    groupware_neighbours.parse_conference_time = [](const shared_string& date, const shared_string& time,
                                                    const shared_string& zone) {
        // The cast fixes the result at 64 bits, so the calendar code does not depend on the
        // integer type parse_conference_time returns.
        return int64_t(parse_conference_time(zone, date, time));
    };
    accounts_neighbours.scheduled_calls_add = scheduled_calls_add;
    // The slot has two parameters and the function three. The account side cannot choose the
    // third, which is 0 for each removal made through this slot.
    accounts_neighbours.scheduled_calls_remove = [](int32_t account, const shared_string& kind) {
        scheduled_calls_remove(account, kind, 0);
    };

    call_applications.hoot_start = hoot_start_call;
    call_applications.hoot_on_timeout = hoot_timeout_of_call;
    call_applications.hoot_on_member_answer = hoot_member_answer_of_call;
    call_applications.hoot_on_member_ended = hoot_member_ended_of_call;
    call_applications.hoot_on_hangup = hoot_hangup_of_call;
    call_applications.hoot_on_audio_end = hoot_audio_end_of_call;
    call_applications.hoot_on_member_audio_end = hoot_member_audio_end_of_call;
    // Unlike the call events above, these two are reached from call_neighbours, and stopping from
    // the web forms.
    call_neighbours.hoot_play_queued = hoot_play_queued;
    call_neighbours.hoot_request = hoot_request;
    web_dispatch.hoot_recording_name = hoot_recording_name;
    web_forms.hoot_stop = hoot_stop;
    // The web forms ask for greeting_image_url and get the result of account_picture_file.
    web_forms.greeting_image_url = account_picture_file;
    apps_neighbours.announce_call = announce_call;

    call_applications.service_flag_start = service_flag_start_call;
    call_applications.service_flag_on_audio_end = service_flag_audio_end_of_call;
    call_applications.service_flag_on_dtmf = service_flag_dtmf_of_call;
    accounts_neighbours.service_flag_state = service_flag_state;
    apps_neighbours.week_hours_match = week_hours_match;

    call_applications.caller_on_timeout = caller_timeout_of_call;
    call_applications.caller_on_response = caller_response_of_call;
    call_applications.caller_on_rejected = caller_rejected_of_call;
    call_applications.caller_on_audio_end = caller_audio_end_of_call;
    call_applications.caller_on_dtmf = caller_dtmf_of_call;
    apps_neighbours.camp_call_start = caller_camp_start;
    apps_neighbours.caller_start_mwi = caller_mwi_start;
    apps_neighbours.caller_start_scheduled = caller_scheduled_start;
    accounts_neighbours.send_instant_message = send_instant_message;
    bus_neighbours.instant_message_answered = instant_message_answered;
    // The lambda hands on its five arguments unchanged and has no return statement, so the web
    // side gets no result from the call it starts.
    web_dispatch.click_to_dial = [](const shared_string& call_id, int32_t account, const shared_string& source,
                                    const shared_string& destination, const shared_string& extra) {
        click_to_dial(call_id, account, source, destination, extra);
    };
    // The second form goes to call_control instead of web_dispatch and calls click_to_dial2. Both
    // take the same five arguments, so it is easy to wire one in place of the other unnoticed.
    call_control.click_to_dial2 = [](const shared_string& call_id, int32_t account, const shared_string& source,
                                     const shared_string& destination, const shared_string& extra) {
        click_to_dial2(call_id, account, source, destination, extra);
    };
    mail_neighbours.click_to_dial_url = click_to_dial_url;
    // The same function serves the mailbox mails' table and the web forms' table, so both build on
    // one base address; replace it in both lines or the two will differ.
    mailbox_neighbours.web_base_url = web_base_url;
    web_forms.web_base_url = web_base_url;
}

} // namespace pbx

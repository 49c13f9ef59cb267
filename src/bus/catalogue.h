#pragma once
// The message types of the bus, one list per direction. The numbers of the
// two directions are independent: 18 from the control half means nothing to
// the server half, while 18 from the server half is a hangup. A type a
// dispatcher does not know is consumed without effect.
//
// Every builder follows one pattern: the fields in the order its family
// gives, one body, one wrap with the type, one post.
#include <cstdint>

namespace pbx {

// Control half to server half: pbxsrv_post, handled by pbxsrv_dispatch on
// the SIP timer thread. The names are those of the server commands.
namespace to_server {
constexpr int capture_packet = 0;          // soap_capture_packet
constexpr int audio_flush = 2;             // soap_audio_flush (inline)
constexpr int call_mute = 4;               // soap_call_mute (inline)
constexpr int change_record_filename = 5;  // soap_change_record_filename
constexpr int change_rtp_dest = 6;         // soap_change_rtp_dest
constexpr int clear_rtp_dest = 7;          // soap_clear_rtp_dest
constexpr int conference_announcement = 8; // soap_play_conference_annoucement
constexpr int conf_mute = 9;               // soap_conf_mute (inline)
constexpr int connect_calls = 10;          // soap_connect_calls
constexpr int delete_callport = 11;        // soap_delete_callport (inline)
constexpr int delete_file = 12;            // soap_delete_file
constexpr int delete_trunk = 13;           // soap_delete_trunk
constexpr int dns_request = 23;            // soap_dns_request
constexpr int wrtc_dtls_output = 26;       // soap_wrtc_dtls_output
constexpr int move_ivr = 36;               // soap_move_ivr (inline)
constexpr int set_dialog_credentials = 37; // soap_set_dialog_credentials
constexpr int receive_packet = 38;         // soap_receive_packet
constexpr int refer_response = 39;         // soap_refer_response
constexpr int refresh_trunk_registration = 40; // refresh_trunk_registration (inline)
constexpr int register_response = 44;      // soap_register_response
constexpr int replicate_domains = 45;      // soap_replicate_domains
constexpr int reregister_trunk = 47;       // soap_reregister_trunk (inline)
constexpr int reset = 48;                  // soap_reset
constexpr int send_aoc = 50;               // soap_send_aoc (inline)
constexpr int send_message = 51;           // soap_send_message
constexpr int send_notify = 52;            // soap_send_notify
constexpr int send_notify_talk = 53;       // soap_send_notify_talk
constexpr int send_refer = 55;             // soap_send_refer
constexpr int send_reinvite = 56;          // soap_send_reinvite
constexpr int setting = 58;                // soap_setting
constexpr int setup_trunk = 59;            // soap_setup_trunk
constexpr int dialog_cid_set = 60;         // soap_dialog_cid_set (inline)
constexpr int set_codecs = 61;             // soap_set_codecs
constexpr int call_authenticated = 62;     // soap_call_authenticated
constexpr int dialog_state_set = 63;       // soap_dialog_state_set
constexpr int fax_detection = 64;          // soap_fax_detection (inline)
constexpr int set_listener = 66;           // soap_set_listener
constexpr int set_mohfile = 67;            // soap_set_mohfile
constexpr int set_mute_recording = 68;     // soap_set_mute_recording
constexpr int set_password = 69;           // soap_set_password
constexpr int set_pcap = 70;               // soap_set_pcap
constexpr int set_playback_speed = 71;     // soap_set_playback_speed (inline)
constexpr int set_playfile = 72;           // soap_set_playfile
constexpr int set_recording = 73;          // soap_set_recording
constexpr int register_policy_set = 74;    // soap_register_policy_set
constexpr int sip_filter = 75;             // soap_sip_filter
constexpr int start_dialog_set = 76;       // soap_start_dialog_set
constexpr int start_t38 = 77;              // ssoap_start_t38
constexpr int end_subscription = 79;       // end_subscription (inline)
constexpr int update_socket = 82;          // soap_update_socket (inline)
} // namespace to_server

// Server half to control half: out_post, handled by ctrl_dispatch on the
// control timer thread. The names are those of the control handlers.
namespace to_control {
constexpr int admin_email = 1;           // soap_admin_email
constexpr int trusted_address = 3;       // on_trusted_address
constexpr int client_matter_code = 14;   // set_client_matter_code (inline)
constexpr int dtmf = 15;                 // handle_dtmf (inline)
constexpr int terminate_call = 16;       // on_terminate_call
constexpr int play_end = 17;             // handle_eof (inline)
constexpr int hangup = 18;               // handle_hangup (inline)
constexpr int hold = 19;                 // handle_hold (inline)
constexpr int turn_recording = 20;       // on_turn_recording
constexpr int refer = 21;                // on_refer
constexpr int leg_response = 22;         // on_leg_response
constexpr int dns_answer = 24;           // dispatch_dns_answer (inline)
constexpr int wrtc_dtls = 25;            // on_wrtc_dtls
constexpr int file_written = 30;         // recording_received (inline)
constexpr int authenticate = 31;         // authenticate_call (inline)
constexpr int incoming_call = 32;        // incoming_call (inline)
constexpr int register_authorize = 33;   // on_register_authorize
constexpr int instant_message = 34;      // on_instant_message
constexpr int message_answered = 35;     // instant_message_answered (inline)
constexpr int registration_gone = 41;    // remove_registration_by_callid (inline)
constexpr int register_request = 42;     // on_register_request
constexpr int registration_update = 43;  // on_registration_update
constexpr int set_codec = 49;            // handle_set_codec (inline)
constexpr int packet_send = 57;          // send_sip_packet
constexpr int connection_timeout = 65;   // on_connection_timeout
constexpr int trunk_status = 78;         // on_trunk_status
constexpr int pnp_request = 80;          // on_pnp_request
constexpr int dialog_allocated = 81;     // set_leg_call_port (inline)
constexpr int auth_failure = 83;         // on_auth_failure (inline)
} // namespace to_control

struct bus_catalogue_entry {
    int type;
    const char* name;
};

// Every type of each direction with the name of what handles it, in
// ascending type order.
inline constexpr bus_catalogue_entry to_server_catalogue[] = {
    {0, "soap_capture_packet"},
    {2, "soap_audio_flush"},
    {4, "soap_call_mute"},
    {5, "soap_change_record_filename"},
    {6, "soap_change_rtp_dest"},
    {7, "soap_clear_rtp_dest"},
    {8, "soap_play_conference_annoucement"},
    {9, "soap_conf_mute"},
    {10, "soap_connect_calls"},
    {11, "soap_delete_callport"},
    {12, "soap_delete_file"},
    {13, "soap_delete_trunk"},
    {23, "soap_dns_request"},
    {26, "soap_wrtc_dtls_output"},
    {36, "soap_move_ivr"},
    {37, "soap_set_dialog_credentials"},
    {38, "soap_receive_packet"},
    {39, "soap_refer_response"},
    {40, "refresh_trunk_registration"},
    {44, "soap_register_response"},
    {45, "soap_replicate_domains"},
    {47, "soap_reregister_trunk"},
    {48, "soap_reset"},
    {50, "soap_send_aoc"},
    {51, "soap_send_message"},
    {52, "soap_send_notify"},
    {53, "soap_send_notify_talk"},
    {55, "soap_send_refer"},
    {56, "soap_send_reinvite"},
    {58, "soap_setting"},
    {59, "soap_setup_trunk"},
    {60, "soap_dialog_cid_set"},
    {61, "soap_set_codecs"},
    {62, "soap_call_authenticated"},
    {63, "soap_dialog_state_set"},
    {64, "soap_fax_detection"},
    {66, "soap_set_listener"},
    {67, "soap_set_mohfile"},
    {68, "soap_set_mute_recording"},
    {69, "soap_set_password"},
    {70, "soap_set_pcap"},
    {71, "soap_set_playback_speed"},
    {72, "soap_set_playfile"},
    {73, "soap_set_recording"},
    {74, "soap_register_policy_set"},
    {75, "soap_sip_filter"},
    {76, "soap_start_dialog_set"},
    {77, "ssoap_start_t38"},
    {79, "end_subscription"},
    {82, "soap_update_socket"},
};

inline constexpr bus_catalogue_entry to_control_catalogue[] = {
    {1, "soap_admin_email"},
    {3, "on_trusted_address"},
    {14, "set_client_matter_code"},
    {15, "handle_dtmf"},
    {16, "on_terminate_call"},
    {17, "handle_eof"},
    {18, "handle_hangup"},
    {19, "handle_hold"},
    {20, "on_turn_recording"},
    {21, "on_refer"},
    {22, "on_leg_response"},
    {24, "dispatch_dns_answer"},
    {25, "on_wrtc_dtls"},
    {30, "recording_received"},
    {31, "authenticate_call"},
    {32, "incoming_call"},
    {33, "on_register_authorize"},
    {34, "on_instant_message"},
    {35, "instant_message_answered"},
    {41, "remove_registration_by_callid"},
    {42, "on_register_request"},
    {43, "on_registration_update"},
    {49, "handle_set_codec"},
    {57, "send_sip_packet"},
    {65, "on_connection_timeout"},
    {78, "on_trunk_status"},
    {80, "on_pnp_request"},
    {81, "set_leg_call_port"},
    {83, "on_auth_failure"},
};

// The handler name of a type, null for a type the direction does not know.
constexpr const char* to_server_name(int type)
{
    for (const bus_catalogue_entry& e : to_server_catalogue)
        if (e.type == type)
            return e.name;
    return nullptr;
}

constexpr const char* to_control_name(int type)
{
    for (const bus_catalogue_entry& e : to_control_catalogue)
        if (e.type == type)
            return e.name;
    return nullptr;
}

} // namespace pbx

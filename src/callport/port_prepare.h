#pragma once
// Preparation and clearing of call ports: call_port::prepare readies a slot
// for a new dialog (links of the last call cut, every per-call field at its
// starting value, most of them from the settings copy, fresh SDP, SSRC,
// SRTP key, sequence number and timestamp); call_port::clear frees it at
// the end (sockets closed, timers cancelled, transactions released, links
// cut, every per-call field emptied). Both are declared in
// callport/call_port.h and run under srv_run_mutex.
namespace pbx {

// Settings read by call_port::prepare.
constexpr int setting_tone_thres = 38;
constexpr int setting_tone_repeat = 39;
constexpr int setting_timeout_connected = 124;
constexpr int setting_symmetrical_rtp = 155;
constexpr int setting_keep_alive_threshold = 156;
constexpr int setting_packet_size = 158;
constexpr int setting_rtcp_loss_rle = 159;  // then dup_rle, rcpt_times, rcvr_rtt, stat_summary, voip_metrics
constexpr int setting_tos_rtp = 248;
constexpr int setting_sdp_savp = 297;
constexpr int setting_max_ring_duration = 299;

// call_port::clear as the port table's clear (wire_media assigns it).
class call_port;
void clear_call_port(call_port& port);

} // namespace pbx

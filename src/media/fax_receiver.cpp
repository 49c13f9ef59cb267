// The T.30 fax receiver over T.38: its timeline, the frames it sends and
// takes, and the UDPTL framing of its IFPs.
#include "media/fax_receiver.h"

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"

namespace pbx {

int64_t (*fax_clock)() = ticks_now;

namespace {

// Frame control fields as they travel (first bit on the line on top).
constexpr uint8_t fcf_dis = 0x01;
constexpr uint8_t fcf_csi = 0x02;
constexpr uint8_t fcf_cfr = 0x21;
constexpr uint8_t fcf_mcf = 0x31;

// T.38 field types.
constexpr int field_hdlc_data = 0;
constexpr int field_hdlc_fcs_ok = 2;
constexpr int field_hdlc_fcs_ok_sig_end = 4;
constexpr int field_t4_data = 6;
constexpr int field_t4_sig_end = 7;

// Indicators.
constexpr int32_t indicator_no_signal = 0;
constexpr int32_t indicator_v21_preamble = 3;

// One octet at 300 bit/s, and the gap after a frame, in microseconds.
constexpr int32_t octet_time = 26666;
constexpr int32_t frame_gap = 250000;
constexpr int32_t tick_time = 20000;

uint8_t bit_reversed(uint8_t v)
{
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i)
        if (v & (1 << i))
            out = uint8_t(out | (0x80 >> i));
    return out;
}

shared_string hex_of(const shared_string& octets)
{
    static const char digits[] = "0123456789abcdef";
    shared_string out;
    for (int i = 0; i < octets.length(); ++i) {
        const uint8_t v = uint8_t(octets.at(i));
        out.append(digits[v >> 4]);
        out.append(digits[v & 15]);
    }
    return out;
}

shared_string fax_receiver_octets(std::initializer_list<int> values)
{
    shared_string out;
    for (int v : values)
        out.append(char(v));
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

shared_string next_fax_file_name()
{
    static int32_t counter = 0;
    shared_string name;
    do
        format_text(name, "fax-%d.pdf", 1, format_arg_int(++counter));
    while (file_exists(name) && counter < 0x7FFFFFFF);
    return name;
}

const char* fax_state_name(int32_t state)
{
    static const char* const names[] = {"idle",     "send_dis",     "receive_dcs", "receive_training", "send_cfr",
                                        "receive_fax", "receive_next", "send_mcf",    "receive_dcn"};
    return state >= 0 && state <= 8 ? names[state] : "failed";
}

void fax_receiver::log_line(int level, const char* format, const shared_string& argument) const
{
    if (!log_on(level))
        return;
    shared_string line;
    log(level, format_text(line, format, 2, format_arg_int(port), format_arg_string(argument)));
}

void fax_receiver::reset()
{
    reset_page();
    state = fax_idle;
    ticks = 0;
    tx_seq = 0;
    rx_seq = 0;
    remote_id.clear();
    local_id.clear();
    file_name.clear();
    redundancy_depth = 3;
    tx_queue.clear();
    hdlc_buffer.clear();
    hdlc_overflow = false;
    in_preamble = false;
    preamble_ticks = 0;
    tx_clock = 0;
    dis_retries = 0;
    dcs_deadline = 0;
    redundancy_history.clear();
    out_packet.clear();
}

void fax_receiver::set_state(int32_t new_state)
{
    if (log_on(7)) {
        shared_string line;
        log(7, format_text(line, "Port %d: Going from %s to %s", 3, format_arg_int(port),
                           format_arg_text(fax_state_name(state)), format_arg_text(fax_state_name(new_state))));
    }
    state = new_state;
    ticks = 0;
    switch (new_state) {
    case fax_send_dis: {
        shared_string csi = fax_receiver_octets({0xFF, 0xC0, fcf_csi});
        for (int i = 19; i >= 0; --i)
            csi.append(char(bit_reversed(uint8_t(i < local_id.length() ? local_id.at(i) : ' '))));
        const shared_string frames[2] = {csi, fax_receiver_octets({0xFF, 0xC8, fcf_dis, 0x00, 0x76, 0x1E})};
        queue_frames(frames, 2);
        break;
    }
    case fax_receive_dcs:
        dcs_deadline = fax_clock() + ticks_from_seconds(5);
        break;
    case fax_send_cfr: {
        const shared_string frame = fax_receiver_octets({0xFF, 0xC8, fcf_cfr});
        queue_frames(&frame, 1);
        break;
    }
    case fax_send_mcf: {
        const shared_string frame = fax_receiver_octets({0xFF, 0xC8, fcf_mcf});
        queue_frames(&frame, 1);
        break;
    }
    default:
        break;
    }
}

void fax_receiver::queue_frames(const shared_string* frames, int count)
{
    tx_clock = 0;
    preamble_ticks = 0;
    in_preamble = true;
    int32_t t = 0;
    for (int f = 0; f < count; ++f) {
        for (int i = 0; i < frames[f].length(); ++i) {
            tx_queue[t] = fax_receiver_octets({0x80, 0x00, 0x00, uint8_t(frames[f].at(i))});
            t += octet_time;
        }
        tx_queue[t] = fax_receiver_octets({f + 1 < count ? field_hdlc_fcs_ok << 4 : field_hdlc_fcs_ok_sig_end << 4});
        t += frame_gap;
    }
}

bool fax_receiver::send_from_queue()
{
    if (in_preamble) {
        if (preamble_ticks == 10) {
            send_indicator(indicator_v21_preamble);
            preamble_ticks = 11;
        } else if (preamble_ticks == 11) {
            out_packet.clear();
            preamble_ticks = 12;
        } else if (preamble_ticks == 61) {
            preamble_ticks = 0;
            in_preamble = false;
        } else {
            ++preamble_ticks;
        }
        return false;
    }
    if (tx_queue.empty()) {
        out_packet.clear();
        return true;
    }
    tx_clock += tick_time;
    const auto first = tx_queue.begin();
    if (first->first <= tx_clock) {
        const shared_string field = first->second;
        tx_queue.erase(first);
        send_hdlc_field(field);
    }
    return false;
}

shared_string fax_receiver::tick()
{
    switch (state) {
    case fax_idle:
        if (ticks == 20)
            send_indicator(indicator_no_signal);
        else if (ticks == 21)
            out_packet.clear();
        if (++ticks >= 30)
            set_state(fax_send_dis);
        break;
    case fax_send_dis:
        if (send_from_queue())
            set_state(fax_receive_dcs);
        break;
    case fax_receive_dcs:
        if (dcs_deadline != 0 && fax_clock() > dcs_deadline) {
            if (++dis_retries > 3) {
                if (log_on(4)) {
                    shared_string line;
                    log(4, format_text(line, "Port %d: Receiving FAX failed", 1, format_arg_int(port)));
                }
                set_state(fax_failed);
                return shared_string();
            }
            set_state(fax_send_dis);
        }
        break;
    case fax_send_cfr:
    case fax_send_mcf:
        if (send_from_queue())
            set_state(fax_receive_fax);
        break;
    case fax_failed:
        return shared_string();
    default:
        break;
    }
    return out_packet;
}

void fax_receiver::receive_hdlc(const shared_string& data, bool end)
{
    const int room = hdlc_buffer_limit - hdlc_buffer.length();
    if (data.length() > room) {
        if (room > 0)
            hdlc_buffer.append(data.left(room));
        if (!hdlc_overflow)
            log_line(4, "Port %d: HDLC frame longer than 512 octets, dropping %s", hex_of(data.left(16)));
        hdlc_overflow = true;
    } else {
        hdlc_buffer.append(data);
    }
    if (!end)
        return;
    hdlc_overflow = false;
    log_line(6, "Port %d: HDLC %s", hex_of(hdlc_buffer));
    if (!hdlc_buffer.empty() && uint8_t(hdlc_buffer.at(0)) != 0xFF) {
        log_line(4, "Port %d: Dropping first HDLC bytes %s", hex_of(hdlc_buffer));
        int skip = 0;
        while (skip < hdlc_buffer.length() && uint8_t(hdlc_buffer.at(skip)) != 0xFF)
            ++skip;
        hdlc_buffer = hdlc_buffer.substr_from(skip);
    }
    while (hdlc_buffer.length() > 2 && uint8_t(hdlc_buffer.at(0)) == 0xFF) {
        const uint8_t fcf = uint8_t(hdlc_buffer.at(2));
        int consumed = 3;
        switch (fcf) {
        case 0x41:
        case 0xC1:
            handle_dcs(hdlc_buffer.substr(3, 3));
            consumed = 6;
            break;
        case 0x42:
        case 0xC2:
            handle_tsi(hdlc_buffer.substr(3, 20));
            consumed = 23;
            break;
        case 0x72:
        case 0xF2:
            log_line(4, "Port %d: Receive MPS %s", hex_of(hdlc_buffer.substr_from(3)));
            set_state(fax_send_mcf);
            break;
        case 0x74:
        case 0xF4:
            handle_eop(hdlc_buffer.substr_from(3));
            break;
        default:
            break;
        }
        hdlc_buffer = consumed >= hdlc_buffer.length() ? shared_string() : hdlc_buffer.substr_from(consumed);
    }
}

void fax_receiver::handle_dcs(const shared_string& fif)
{
    log_line(4, "Port %d: Receive DCS %s", hex_of(fif));
    if (fif.length() == 3) {
        setup(port, log_domain, (uint8_t(fif.at(1)) & 1) ? 4 : 0);
        dcs_deadline = 0;
    }
    set_state(fax_receive_training);
}

void fax_receiver::handle_tsi(const shared_string& fif)
{
    log_line(4, "Port %d: Receive TSI %s", hex_of(fif));
    shared_string id;
    for (int i = fif.length() - 1; i >= 0; --i)
        id.append(char(bit_reversed(uint8_t(fif.at(i)))));
    int from = 0;
    int to = id.length();
    while (from < to && is_blank(id.at(from)))
        ++from;
    while (to > from && is_blank(id.at(to - 1)))
        --to;
    remote_id = id.substr(from, to - from);
    log_line(5, "Port %d: Receive FAX from %s", remote_id);
}

void fax_receiver::handle_eop(const shared_string& rest)
{
    log_line(4, "Port %d: Receive EOP %s", hex_of(rest));
    if (state == fax_send_mcf)
        return;
    set_state(fax_send_mcf);
    pdf_finish();
    if (log_on(4)) {
        shared_string line;
        log(4, format_text(line, "Port %d: Successfully received %d FAX pages from %s (write to %s)", 4,
                           format_arg_int(port), format_arg_int(page_count), format_arg_string(remote_id),
                           format_arg_string(file_name)));
    }
    pdf_write(file_name);
}

void fax_receiver::t4_data(const shared_string& data)
{
    if (state != fax_receive_fax)
        return;
    for (int i = 0; i < data.length(); ++i) {
        const uint8_t v = uint8_t(data.at(i));
        for (int b = 7; b >= 0; --b)
            push_bit((v >> b) & 1);
    }
}

void fax_receiver::t4_end(const shared_string& data)
{
    t4_data(data);
    if (state == fax_receive_fax) {
        pdf_add_page();
        if (log_on(6)) {
            shared_string line;
            log(6, format_text(line, "Port %d: Received page %d", 2, format_arg_int(port), format_arg_int(page_count)));
        }
        set_state(fax_receive_next);
    } else if (state == fax_receive_training) {
        set_state(fax_send_cfr);
    }
}

// ---- UDPTL ----

bool fax_packet_looks_like_rtp(const shared_string& packet, int32_t rx_seq)
{
    return rx_seq < 0x7F00 && packet.length() > 12 && uint8_t(packet.at(0)) >= 0x80 && uint8_t(packet.at(0)) <= 0xBF;
}

bool fax_receiver::receive_udptl(const shared_string& packet)
{
    const int n = packet.length();
    if (fax_packet_looks_like_rtp(packet, rx_seq))
        return false;
    if (n < 3)
        return true;
    const int32_t sequence = (uint8_t(packet.at(0)) << 8) | uint8_t(packet.at(1));
    if (sequence > rx_seq && log_on(7)) {
        shared_string line;
        log(7, format_text(line, "Port %d: Received packet with wrong sequence number (%d != %d)", 3,
                           format_arg_int(port), format_arg_int(sequence), format_arg_int(rx_seq)));
    }
    const int primary_length = uint8_t(packet.at(2));
    // A primary IFP beyond the packet: nothing of it can be trusted.
    if (3 + primary_length > n)
        return true;
    const shared_string primary = packet.substr(3, primary_length);
    const int at_count = primary_length + 4;
    const int count = at_count < n ? uint8_t(packet.at(at_count)) : 0;
    if (count >= 8)
        return true;
    // The secondaries, newest (S - 1) first; a truncated one ends the list.
    shared_string secondaries[8];
    int found = 0;
    int at = at_count + 1;
    while (found < count && at < n) {
        const int length = uint8_t(packet.at(at));
        if (at + 1 + length > n)
            break;
        secondaries[found++] = packet.substr(at + 1, length);
        at += 1 + length;
    }
    for (int i = found; i > 0; --i)
        receive_ifp((sequence - i) & 0xFFFF, secondaries[i - 1]);
    receive_ifp(sequence, primary);
    return true;
}

void fax_receiver::receive_ifp(int32_t sequence, const shared_string& ifp)
{
    if (sequence != rx_seq)
        return;
    rx_seq = (rx_seq + 1) & 0xFFFF;
    if (ifp.empty())
        return;
    const uint8_t first = uint8_t(ifp.at(0));
    if (first < 0x40)
        return;
    if (first < 0xC0) {
        if (log_on(6)) {
            shared_string line;
            log(6, format_text(line, "Port %d: Received ITP type %d", 2, format_arg_int(port), format_arg_int(first)));
        }
        return;
    }
    const int n = ifp.length();
    const int fields = n > 1 ? uint8_t(ifp.at(1)) : 0;
    int at = 2;
    for (int f = 0; f < fields && at < n; ++f) {
        const uint8_t type_octet = uint8_t(ifp.at(at++));
        const int type = (type_octet >> 4) & 7;
        shared_string data;
        if (type_octet & 0x80) {
            if (at + 2 > n)
                return;
            const int length = ((uint8_t(ifp.at(at)) << 8) | uint8_t(ifp.at(at + 1))) + 1;
            at += 2;
            // A field longer than its IFP is cut off; nothing follows it.
            if (at + length > n)
                return;
            data = ifp.substr(at, length);
            at += length;
        }
        switch (type) {
        case field_hdlc_data:
            receive_hdlc(data, false);
            break;
        case field_t4_data:
            t4_data(data);
            break;
        case field_t4_sig_end:
            t4_end(data);
            break;
        default:
            receive_hdlc(data, true);
            break;
        }
    }
}

void fax_receiver::send_indicator(int32_t value)
{
    send_ifp(fax_receiver_octets({1, value * 2}));
}

void fax_receiver::send_hdlc_field(const shared_string& field)
{
    shared_string ifp = fax_receiver_octets({field.length() + 2, 0xC0, 0x01});
    ifp.append(field);
    send_ifp(ifp);
}

void fax_receiver::send_ifp(const shared_string& ifp_with_length)
{
    while (int32_t(redundancy_history.size()) > redundancy_depth)
        redundancy_history.erase(redundancy_history.begin());
    shared_string packet = fax_receiver_octets({(tx_seq >> 8) & 0xFF, tx_seq & 0xFF});
    packet.append(ifp_with_length);
    packet.append(char(0));
    packet.append(char(redundancy_history.size()));
    for (auto it = redundancy_history.rbegin(); it != redundancy_history.rend(); ++it)
        packet.append(it->second);
    out_packet = packet;
    // The count goes on past 65535 (the packet carries its low 16 bits), so
    // the history keys stay in sending order.
    ++tx_seq;
    redundancy_history[tx_seq] = ifp_with_length;
}

} // namespace pbx

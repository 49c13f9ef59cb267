// The audio fax modem's T.30 procedure.
#include "media/fax_modem.h"

#include <cstring>

#include "core/format_text.h"
#include "core/logging.h"

namespace pbx {

namespace {

// The lowest bit is kept 0 in these codes because handle_frame masks it off before comparing, so
// 0x82 and 0x83 both count as DCS.
constexpr uint8_t fcf_dcs = 0x82;
constexpr uint8_t fcf_tsi = 0x42;
constexpr uint8_t fcf_mps = 0x4E;
constexpr uint8_t fcf_eop = 0x2E;

shared_string fax_modem_octets(std::initializer_list<uint8_t> list)
{
    shared_string s;
    for (uint8_t v : list)
        s.append(char(v));
    return s;
}

// Bit n (from 1) of a T.30 field: bit 1 is the least significant bit of
// its first octet.
bool fif_bit(const shared_string& fif, int n)
{
    // Bit 11, for example, is octet (11 - 1) / 8 = 1, shifted right by (11 - 1) % 8 = 2.
    return (uint8_t(fif.at((n - 1) / 8)) >> ((n - 1) % 8)) & 1;
}

} // namespace

// 9600 matches the initial rate; receive_dcs restarts the receiver at the speed the sender chose.
fax_modem::fax_modem() { v29.setup(9600); }

void fax_modem::log_global(int level, const shared_string& text) const
{
    if (log_enabled(log_category_media, level))
        log_add_message_global(0, text, shared_string(), log_category_media, level);
}

// Writes to the global log under the call's domain and also to the domain's own log. Each has its
// own level check, so either can get the line without the other.
void fax_modem::log_call(int level, const shared_string& text) const
{
    if (log_enabled(log_category_media, level))
        log_add_message_global(log_domain, text, shared_string(), log_category_media, level);
    if (log_domain > 0 && log_domain_enabled(log_domain, log_category_media, level))
        log_add_message_domain(log_domain, text, shared_string(), log_category_media, level);
}

// Only queues the tone and sets state 1; tick sends CSI and DIS once the queued symbols have been
// played. Pages of an earlier fax are not dropped here but in reset.
void fax_modem::start(const shared_string& identity, const shared_string& document, int32_t domain,
                      int32_t port_index)
{
    local_id = identity;
    file_name = document;
    log_domain = domain;
    port = port_index;
    log_global(7, "Goto CED");
    fsk.clear();
    fsk.queue(".C.");
    state = 1;
}

void fax_modem::reset()
{
    state = 0;
    page.reset_page();
}

void fax_modem::send(const char* name, const shared_string& frame)
{
    if (log_enabled(log_category_media, 7)) {
        shared_string line;
        log_global(7, format_text(line, "Send %s %x", 2, format_arg_text(name), format_arg_string(frame)));
    }
    fsk.send_frame(frame);
}

// Entering state 2 lets tick start the wait for DCS when both frames are out. Also called again
// from state 3 whenever that wait runs out.
void fax_modem::send_csi_dis()
{
    state = 2;
    shared_string csi = fax_modem_octets({0xFF, 0x03, 0x40});
    // The identity goes out last character first, in exactly 20 places. "123" becomes 17 spaces
    // followed by "321"; characters beyond the 20th are left out.
    for (int i = 19; i >= 0; --i)
        csi.append(i < local_id.length() ? local_id.at(i) : ' ');
    // Control octet 0x13 marks the final frame of a sequence, while 0x03 in the CSI above says
    // that another frame follows.
    const shared_string dis = fax_modem_octets({0xFF, 0x13, 0x80, 0x00, 0x46, 0x78});
    if (log_enabled(log_category_media, 7)) {
        shared_string line;
        log_global(7, format_text(line, "Send CSI %x", 1, format_arg_string(csi)));
        log_global(7, format_text(line, "Send DIS %x", 1, format_arg_string(dis)));
    }
    fsk.send_frames(csi, dis);
}

shared_string fax_modem::tick()
{
    // The clock counts samples and advances only here, so deadlines stand still when tick is not
    // called.
    sample_clock += fax_modem_tick_samples;
    // The comparison is strict: a wait of 24000 samples is 300 ticks, and CSI and DIS are repeated
    // on the 301st.
    if (state == 3 && deadline < sample_clock)
        send_csi_dis();

    shared_string out;
    char* bytes = out.extend(2 * fax_modem_tick_samples);
    int16_t samples[fax_modem_tick_samples] = {};
    // While training or page data comes in, the answer is silence and the modulator is not
    // advanced.
    if (state != 4 && state != 7) {
        for (int16_t& s : samples)
            s = fsk.modulate();
    }
    std::memcpy(bytes, samples, sizeof samples);

    // A state that sends is left only when its last symbol has been modulated, so the 3 s wait for
    // DCS starts at the end of our own frames. State 10 has no case here and stays until reset or
    // start.
    if (!fsk.symbols_left()) {
        switch (state) {
        case 1: send_csi_dis(); break;
        case 2:
        case 5:
            log_global(9, "Wait for DCS");
            state = 3;
            deadline = sample_clock + fax_modem_wait;
            break;
        case 6:
        case 9:
            log_global(9, "Wait for page");
            state = 7;
            // The 256 bit minimum in receive has to count bits of this page alone.
            page_bits = 0;
            break;
        default: break;
        }
    }
    return out;
}

// Received audio matters only in states 3, 4, 7 and 8; while the modem is sending, it is dropped.
// An odd last byte is ignored by the division.
void fax_modem::receive(const shared_string& samples)
{
    const int32_t count = samples.length() / 2;
    int16_t buffer[1024];
    const int16_t* x = buffer;
    int32_t n = 0;
    switch (state) {
    case 3:
    case 8:
        // Works in pieces of at most 1024 samples, so 2500 samples are taken as 1024, 1024 and
        // 452. Copying to buffer also gives aligned 16-bit values.
        for (int32_t at = 0; at < count; at += n) {
            n = count - at < 1024 ? count - at : 1024;
            std::memcpy(buffer, samples.data() + 2 * at, size_t(2 * n));
            for (int32_t i = 0; i < n; ++i)
                fsk.demodulate(x[i]);
        }
        // The frame is taken out of rx_done before it is handled, so the next call does not handle
        // it again.
        if (!fsk.rx_done.empty()) {
            const shared_string frame = fsk.rx_done;
            fsk.rx_done.clear();
            handle_frame(frame);
        }
        break;
    case 4:
    case 7:
        // Checked before the new audio is used, so training that reaches its deadline fails even
        // if bits have been counted. After FTT, tick returns to waiting for DCS.
        if (state == 4 && sample_clock >= deadline) {
            shared_string line;
            log_call(7, format_text(line, "Port %d: Training failed", 1, format_arg_int(port)));
            state = 5;
            send("FTT", fax_modem_octets({0xFF, 0x13, 0x45}));
            break;
        }
        for (int32_t at = 0; at < count; at += n) {
            n = count - at < 1024 ? count - at : 1024;
            std::memcpy(buffer, samples.data() + 2 * at, size_t(2 * n));
            v29.receive(x, n);
            // Training bits are only counted; page bits also go to the page decoder.
            if (state == 7) {
                for (int32_t b = 0; b < v29.out_count; ++b)
                    page.push_bit(v29.out_bit(b));
            }
            page_bits += v29.out_count;
            v29.out_count = 0;
        }
        // Training or a page ends when the carrier has dropped after at least 257 bits. Shorter
        // bursts leave the state unchanged, and their bits stay in the count.
        if (v29.last_status != v29_carrier_down || page_bits <= 256)
            break;
        if (state == 4) {
            shared_string line;
            log_call(7, format_text(line, "Port %d: Received %d training bits", 2, format_arg_int(port),
                                    format_arg_int(page_bits)));
            page_bits = 0;
            state = 6;
            send("CFR", fax_modem_octets({0xFF, 0x13, 0x84}));
        } else {
            log_global(9, "Wait for EOP or MPS");
            state = 8;
        }
        break;
    default: break;
    }
}

void fax_modem::handle_frame(const shared_string& frame)
{
    // The shortest frame is address, control, FCF and two FCS octets. Masking 0x10 accepts both
    // final and non-final frames.
    if (frame.length() < 5 || uint8_t(frame.at(0)) != 0xFF || (uint8_t(frame.at(1)) & ~0x10) != 0x03)
        return;
    const uint8_t fcf = uint8_t(frame.at(2));
    // Leaves out three octets in front and the two of the FCS: a frame of 9 octets has a FIF of 4.
    const shared_string fif = frame.substr(3, frame.length() - 5);
    switch (fcf & 0xFE) {
    case fcf_dcs: receive_dcs(fif); break;
    case fcf_tsi: receive_tsi(fif); break;
    case fcf_mps:
        state = 9;
        page.pdf_add_page();
        send("MCF", fax_modem_octets({0xFF, 0x13, 0x8C}));
        break;
    // The page must be closed before pdf_finish, which lists pages by page_count, and the document
    // finished before pdf_write sends it.
    case fcf_eop: {
        state = 10;
        page.pdf_add_page();
        send("MCF", fax_modem_octets({0xFF, 0x13, 0x8C}));
        page.pdf_finish();
        shared_string line;
        log_call(4, format_text(line, "Port %d: Successfully received %d FAX pages from %s (write to %s)", 4,
                                format_arg_int(port), format_arg_int(page.page_count), format_arg_string(sender_id),
                                format_arg_string(file_name)));
        page.pdf_write(file_name);
        break;
    }
    default:
        // Either log may want the line, so both are asked before the text is formatted.
        if (log_enabled(log_category_media, 9) ||
            (log_domain > 0 && log_domain_enabled(log_domain, log_category_media, 9))) {
            shared_string line;
            log_call(9, format_text(line, "Received message %02x", 1, format_arg_int(fcf)));
        }
        break;
    }
}

void fax_modem::receive_dcs(const shared_string& fif)
{
    if (log_enabled(log_category_media, 9)) {
        shared_string line;
        log_global(9, format_text(line, "Receive DCS %x", 1, format_arg_string(fif)));
        static const struct {
            int bit;
            const char* text;
        } lines[] = {
            {1, "DCS: Store and forward Internet fax"}, {3, "DCS: Real-time Internet fax"},
            {4, "DCS: 3rd Generation Mobile 71 Network"}, {10, "DCS: Receiver fax operation"},
            {16, "DCS: Two-dimensional coding"},         {28, "DCS: Frame size 64 octets"},
            {31, "DCS: T.6 coding enabled"},
        };
        for (const auto& l : lines) {
            if (fif_bit(fif, l.bit))
                log_global(9, l.text);
        }
    }
    // Bit 14 becomes the highest bit of the value and bit 11 the lowest. Bit 11 alone gives 1, so
    // 9600; bits 11 and 12 give 3, so 7200. Any other value is logged and treated as 9600.
    const int32_t modem = (fif_bit(fif, 14) << 3) | (fif_bit(fif, 13) << 2) | (fif_bit(fif, 12) << 1) |
                          int32_t(fif_bit(fif, 11));
    shared_string line;
    if (modem == 1) {
        rate = 9600;
    } else if (modem == 3) {
        rate = 7200;
    } else {
        if (log_enabled(log_category_media, 5))
            log_global(5, format_text(line, "Unknown FAX modem %d", 1, format_arg_int(modem)));
        rate = 9600;
    }
    if (log_enabled(log_category_media, 6))
        log_global(6, format_text(line, "FAX rate %d", 1, format_arg_int(rate)));
    v29.restart(rate);
    page_bits = 0;
    deadline = sample_clock + fax_modem_wait;
    state = 4;
    // A k other than 0 makes end_of_line expect a tag bit before each line, and the same number is
    // written as /K in the PDF.
    page.setup(port, log_domain, fif_bit(fif, 16) ? 4 : 0);
}

// The identity arrives last character first, so reading backwards restores it. All spaces are
// dropped, inner ones too. A control character ends the reading early: what was collected stays,
// but is not logged.
void fax_modem::receive_tsi(const shared_string& fif)
{
    sender_id.clear();
    for (int i = fif.length() - 1; i >= 0; --i) {
        const char c = fif.at(i);
        if (uint8_t(c) < 0x20)
            return;
        if (c != ' ')
            sender_id.append(c);
    }
    if (log_enabled(log_category_media, 6)) {
        shared_string line;
        log_global(6, format_text(line, "Sender %s", 1, format_arg_string(sender_id)));
    }
}

} // namespace pbx

#pragma once
// fax_modem: the called side of a T.30 fax (non-ECM, receiving only) on
// the audio of a call port, for calls without T.38. It sends the answer
// tone, then CSI and DIS as V.21 HDLC frames, and repeats them every 3 s
// until DCS arrives; it takes the training check and the page data through
// the V.29 receiver, answers with CFR (or FTT when the training does not
// end within 3 s), puts page bits into its fax_page, answers MPS and EOP
// with MCF and, at EOP, writes the PDF document. The port's send clock
// calls tick every 10 ms while the state is not 0 and sends its samples
// instead of the mixed audio; the receive path hands decoded audio to
// receive in states 3, 4, 7 and 8. Runs on the RTP thread under
// srv_run_mutex.
#include <cstdint>

#include "core/shared_string.h"
#include "media/fax_page.h"
#include "media/v21_modem.h"
#include "media/v29_receiver.h"

namespace pbx {

// Samples per tick, and the 3 s waits in samples.
constexpr int32_t fax_modem_tick_samples = 80;
constexpr int32_t fax_modem_wait = 24000;

class fax_modem {
public:
    // 0 off, 1 answer tone, 2 CSI and DIS, 3 waiting for DCS, 4 training
    // check, 5 FTT, 6 CFR, 7 page, 8 waiting for MPS or EOP, 9 MCF after
    // MPS, 10 done.
    int32_t state = 0;
    fax_page page;
    v21_modem fsk;
    int32_t log_domain = 0;
    int32_t port = 0;
    v29_receiver v29;
    int32_t sample_clock = 0;
    int32_t deadline = 0;
    shared_string sender_id;
    shared_string local_id;
    shared_string file_name;
    int32_t rate = 9600;
    int32_t page_bits = 0;

    fax_modem();
    // Starts answering a fax (state 1) with the identity for CSI; the
    // document goes to file_name.
    void start(const shared_string& identity, const shared_string& document, int32_t domain,
               int32_t port_index);
    // The next 10 ms of outgoing audio: 80 samples (160 bytes).
    shared_string tick();
    // One decoded frame of received audio (16-bit samples).
    void receive(const shared_string& samples);
    // Off (the call port is cleared): state 0, no pages, no document.
    void reset();

    // One received HDLC frame (address, control, FCF, FIF, FCS).
    void handle_frame(const shared_string& frame);

private:
    void send_csi_dis();
    void send(const char* name, const shared_string& frame);
    void receive_dcs(const shared_string& fif);
    void receive_tsi(const shared_string& fif);
    void log_global(int level, const shared_string& text) const;
    void log_call(int level, const shared_string& text) const;
};

} // namespace pbx

// RTCP extended reports of a port's received stream: the blocks asked for
// by the remote SDP, the burst/gap loss model, round-trip samples and the
// voice-quality report lines.
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "core/format_text.h"
#include "media/codec_registry.h"
#include "media/rtp_receive.h"

namespace pbx {

namespace {

// A value that is not exactly four bytes goes out as zero, so the fields after it keep their
// places in the block.
void put_ssrc(shared_string& out, const shared_string& ssrc)
{
    if (ssrc.length() == 4)
        out.append(ssrc);
    else
        append_be32(out, 0);
}

// Takes the root bit by bit and rounds down. For 10 the first usable bit is 4, which leaves v = 6
// and r = 4; bit 1 then gives r = 3. Zero and negative values return 0, which absorbs a variance
// that rounding pushed below zero.
int32_t isqrt(int64_t v)
{
    if (v <= 0)
        return 0;
    int64_t r = 0;
    int64_t bit = int64_t(1) << 62;
    while (bit > v)
        bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return int32_t(r);
}

// Limits from above only; a negative value passes through.
int32_t at_most(int64_t v, int32_t limit) { return int32_t(v > limit ? limit : v); }

// The burst/gap decision about the position 16 places back.
void run_loss_model(rtcp_stats& s)
{
    // Bit 16 is the position being judged and the low 16 bits are the ones after it. A loss counts
    // as isolated only when all 16 later positions were received, which is why the decision trails
    // the stream by 16.
    const bool received = (s.loss_history >> 16) & 1;
    const bool later_all_received = (s.loss_history & 0xFFFF) == 0xFFFF;
    if (!s.in_burst) {
        if (received) {
            ++s.gap_packets;
        } else if (!later_all_received) {
            s.in_burst = true;
            ++s.lost_packets;
            ++s.burst_lost;
            ++s.burst_packets;
            // The judged position sits in arrival_line[1], so the burst is timed from the position
            // before its first loss.
            s.burst_start = s.arrival_line[0];
        } else {
            ++s.lost_packets;
            ++s.gap_lost;
            ++s.gap_packets;
        }
        return;
    }
    if (received) {
        ++s.burst_packets;
    } else if (!later_all_received) {
        ++s.lost_packets;
        ++s.burst_lost;
        ++s.burst_packets;
    } else {
        ++s.bursts;
        s.in_burst = false;
        // The loss that ends a burst is booked as a gap loss, and the burst lasts until the
        // position after it. That one was received, so its arrival is a real time. Dividing by 8
        // turns 1/8000 s into ms.
        s.burst_time += (s.arrival_line[2] - s.burst_start) / 8;
        s.burst_start = s.arrival_line[2];
        ++s.lost_packets;
        ++s.gap_lost;
        ++s.gap_packets;
    }
}

// Adds one sequence position, received or lost, and then judges the one 16 places back. History
// and arrivals must move together: bit k of loss_history belongs to arrival_line[17 - k]. A lost
// position is passed with arrival 0.
void shift_position(rtcp_stats& s, bool received, int32_t arrival)
{
    s.loss_history = int32_t(uint32_t(s.loss_history) << 1 | (received ? 1u : 0u));
    std::memmove(s.arrival_line, s.arrival_line + 1, sizeof s.arrival_line - sizeof s.arrival_line[0]);
    s.arrival_line[17] = arrival;
    ++s.packets_seen;
    run_loss_model(s);
}

// report_base_seq is the last number already covered by a report, so losses between two reports
// still count. With base 100 and first logged number 105 the base stays, and 101 to 104 show as
// lost.
void set_report_base(rtcp_stats& s)
{
    if (s.packet_log.empty())
        return;
    // A stream whose numbers jumped (or started again lower) starts a new
    // range instead of reporting thousands of losses.
    const int64_t gap = int64_t(s.packet_log.first()) - s.report_base_seq;
    if (!s.report_base_set || gap <= 0 || gap > xr_packet_log::ring_size) {
        s.report_base_set = true;
        // Starting right before the first logged number means nothing ahead of it counts as lost.
        s.report_base_seq = s.packet_log.first() - 1;
    }
}

// A run-length block (type 1 loss, 2 duplicates) for thinning t.
shared_string rle_block(const rtcp_stats& s, int32_t type, int32_t t, const shared_string& ssrc)
{
    xr_rle rle;
    const int32_t last = s.packet_log.last();
    const int32_t step = 1 << t;
    int32_t first = s.report_base_seq + 1;
    // Rounds up to the next multiple of step, as only those numbers are reported. For t = 2 and
    // first = 101 this adds 3 and gives 104; a number that is already a multiple stays.
    first += (step - (first & (step - 1))) & (step - 1);
    for (int32_t seq = first; seq <= last; seq += step) {
        const logged_packet* found = s.packet_log.find(seq);
        const bool bit = type == 1 ? found != nullptr : found != nullptr && found->count > 1;
        rle.add(bit, seq);
    }
    rle.finish();
    // No number fell into the range, so there is no block to send.
    if (rle.begin_seq < 0)
        return shared_string();
    shared_string block;
    block.append(char(type));
    block.append(char(t & 0x0F));
    // The length field counts 32-bit words less one: header, SSRC and the begin/end pair are three
    // words, hence + 2. It is exact because finish() has padded the chunks to whole words.
    append_be16(block, uint32_t(rle.chunks.length() / 4 + 2));
    put_ssrc(block, ssrc);
    append_be16(block, uint32_t(rle.begin_seq) & 0xFFFF);
    append_be16(block, uint32_t(rle.end_seq) & 0xFFFF);
    block.append(rle.chunks);
    return block;
}

// A receipt-times block for thinning t: runs of consecutive covered
// numbers, each a begin and end (last + 1) followed by its times.
shared_string receipt_block(const rtcp_stats& s, int32_t t, const shared_string& ssrc)
{
    shared_string data;
    const int32_t step = 1 << t;
    shared_string times;
    int32_t begin = 0;
    int32_t previous = 0;
    bool open = false;
    auto close = [&] {
        append_be16(data, uint32_t(begin) & 0xFFFF);
        append_be16(data, uint32_t(previous + 1) & 0xFFFF);
        data.append(times);
        times.clear();
    };
    s.packet_log.for_each([&](int32_t seq, const logged_packet& entry) {
        if (seq <= s.report_base_seq || (seq & (step - 1)) != 0)
            return;
        // A number that does not directly follow the previous one ends the run; its begin, end and
        // times must be written before the new time is added.
        if (open && seq != previous + 1)
            close();
        // close() leaves open set, so an empty times is what marks the start of the next run.
        if (!open || times.empty())
            begin = seq;
        open = true;
        previous = seq;
        append_be32(times, uint32_t(entry.arrival));
    });
    if (open)
        close();
    if (data.empty())
        return shared_string();
    shared_string block;
    block.append(char(3));
    block.append(char(t & 0x0F));
    // Header and SSRC are two words, less one. The data is whole words, since a run is a 4-byte
    // begin/end pair plus 4 bytes for each time.
    append_be16(block, uint32_t(data.length() / 4 + 1));
    put_ssrc(block, ssrc);
    block.append(data);
    return block;
}

} // namespace

// Finds or creates the entry for seq. The kept numbers span less than ring_size, so two of them
// never share a slot; the mask acts as a modulo only while ring_size is a power of two.
logged_packet& xr_packet_log::operator[](int32_t seq)
{
    if (ring_.empty())
        ring_.resize(size_t(ring_size));
    if (kept_ == 0) {
        low_ = high_ = seq;
    } else if (seq > high_) {
        // Makes room by dropping the oldest numbers, so that seq becomes the top of a full window.
        if (int64_t(seq) - low_ >= ring_size)
            drop_below(int64_t(seq) - ring_size + 1);
        high_ = seq;
        // A jump past the whole window made drop_below() clear the log and set low_ to 0, so the
        // window has to restart at seq.
        if (kept_ == 0)
            low_ = seq;
    } else if (seq < low_) {
        // Too old for the window: the caller gets a blank scratch entry to write to, and nothing
        // is logged. The next such call wipes it.
        if (int64_t(high_) - seq >= ring_size) {
            scratch_ = logged_packet();
            return scratch_;
        }
        low_ = seq;
    }
    slot& s = ring_[size_t(uint32_t(seq)) & size_t(ring_size - 1)];
    // The slot may still hold a number that was dropped or cleared; its old entry must not show
    // through under the new one.
    if (!s.used || s.seq != seq) {
        s.used = true;
        s.seq = seq;
        s.entry = logged_packet();
        ++kept_;
    }
    return s.entry;
}

// Tests the window and then the slot's own number, as a slot inside the window can be unused or
// hold stale data. Returns null for a number that was not logged.
const logged_packet* xr_packet_log::find(int32_t seq) const
{
    if (kept_ == 0 || seq < low_ || seq > high_)
        return nullptr;
    const slot& s = ring_[size_t(uint32_t(seq)) & size_t(ring_size - 1)];
    return s.used && s.seq == seq ? &s.entry : nullptr;
}

// low_ is only a lower bound, because drop_below() can leave it on a number that never arrived, so
// the search goes up to the first used slot. Call it only when the log is not empty.
int32_t xr_packet_log::first() const
{
    // The 64-bit counter lets the loop end even when high_ is the largest 32-bit number.
    for (int64_t seq = low_; seq <= high_; ++seq) {
        const slot& s = ring_[size_t(seq) & size_t(ring_size - 1)];
        if (s.used && s.seq == int32_t(seq))
            return int32_t(seq);
    }
    return high_;
}

// Forgets the numbers below seq. low_ ends at seq whether or not that number is logged.
void xr_packet_log::drop_below(int64_t seq)
{
    if (seq > high_) {
        clear();
        return;
    }
    for (int64_t n = low_; n < seq; ++n) {
        slot& s = ring_[size_t(n) & size_t(ring_size - 1)];
        if (s.used && s.seq == int32_t(n)) {
            s.used = false;
            --kept_;
        }
    }
    low_ = int32_t(seq);
}

// Frees only the slots of the current window, as no others are in use. The ring's memory stays for
// the next interval, and operator[] blanks an entry when its slot is taken again.
void xr_packet_log::clear()
{
    if (kept_ > 0)
        for (int64_t n = low_; n <= high_; ++n)
            ring_[size_t(n) & size_t(ring_size - 1)].used = false;
    kept_ = 0;
    low_ = high_ = 0;
}

// The middle 32 bits of an NTP timestamp: 16 bits of seconds and 16 of fraction, so one unit is
// 1/65536 s. ms counts from 1970, and the constant added moves it to NTP's epoch of 1900. The
// factor 4294967 is 2^32 / 1000 rounded down, so 500 ms gives a fraction of 32767.
uint32_t ntp_middle(int64_t ms)
{
    const uint64_t seconds = uint64_t(ms / 1000) + 2208988800u;
    const uint64_t fraction = uint64_t(ms % 1000) * 4294967u;
    return uint32_t((seconds & 0xFFFF) << 16) + uint32_t(fraction >> 16);
}

// Packs one bit per covered number into 16-bit chunks. A run chunk holds the bit in 0x4000 and a
// 14-bit length; a vector chunk has 0x8000 set and carries 15 bits, the first in bit 14. Call
// finish() after the last bit, or the open chunk is lost.
void xr_rle::add(bool bit, int32_t seq)
{
    if (begin_seq < 0)
        begin_seq = seq;
    // The end is exclusive, one past the last number added.
    end_seq = seq + 1;
    auto emit = [&](uint32_t chunk) {
        chunks.append(char(chunk >> 8));
        chunks.append(char(chunk));
    };
    if (vector_mode) {
        vector = uint16_t(vector | (bit ? 1u : 0u) << (14 - count));
        if (++count == 15) {
            emit(0x8000u | vector);
            vector_mode = false;
            count = 0;
            vector = 0;
        }
        return;
    }
    if (count == 0) {
        run_bit = bit;
        count = 1;
        return;
    }
    if (bit == run_bit) {
        // 16383 is the longest run that fits 14 bits; the next bit then starts a fresh chunk.
        if (++count == 16383) {
            emit((run_bit ? 0x4000u : 0u) | uint32_t(count));
            count = 0;
        }
        return;
    }
    // A run of 15 or more fills at least as much as a vector could, so it goes out as a run. A
    // shorter one is turned into a vector: after three 1s, a 0 gives 0x7000 with count 4.
    if (count >= 15) {
        emit((run_bit ? 0x4000u : 0u) | uint32_t(count));
        run_bit = bit;
        count = 1;
        return;
    }
    // The short run and this bit start a bit vector.
    vector = 0;
    for (int32_t i = 0; i < count; ++i)
        vector = uint16_t(vector | (run_bit ? 1u : 0u) << (14 - i));
    vector = uint16_t(vector | (bit ? 1u : 0u) << (14 - count));
    ++count;
    vector_mode = true;
    // A run of 14 plus the differing bit fills the vector at once: fourteen 1s and a 0 emit
    // 0xFFFE.
    if (count == 15) {
        emit(0x8000u | vector);
        vector_mode = false;
        count = 0;
        vector = 0;
    }
}

// Writes the chunk still open. Unfilled places of a vector stay 0, and end_seq tells how many of
// them are real.
void xr_rle::finish()
{
    if (vector_mode) {
        chunks.append(char((0x8000u | vector) >> 8));
        chunks.append(char(vector));
    } else if (count > 0) {
        const uint32_t chunk = (run_bit ? 0x4000u : 0u) | uint32_t(count);
        chunks.append(char(chunk >> 8));
        chunks.append(char(chunk));
    }
    vector_mode = false;
    count = 0;
    vector = 0;
    // Blocks are made of 32-bit words, so an odd number of chunks gets a closing null chunk.
    if (chunks.length() % 4 != 0) {
        chunks.append('\0');
        chunks.append('\0');
    }
}

// Clears the earlier requests first, so a new SDP replaces them rather than adding to them. Names
// match in any case, and unknown tokens are ignored.
void rtcp_stats::parse_xr_attribute(const shared_string& value)
{
    loss_rle_max = dup_rle_max = rcpt_times_max = 0;
    want_stat_summary = want_voip_metrics = false;
    const std::string text(value.data(), size_t(value.length()));
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        const std::string token = text.substr(at, end - at);
        at = end;
        const size_t eq = token.find('=');
        std::string name = token.substr(0, eq);
        for (char& c : name)
            c = char(std::tolower(uint8_t(c)));
        int32_t number = 0;
        if (eq != std::string::npos) {
            const std::string digits = token.substr(eq + 1);
            for (char c : digits) {
                // The test comes before the multiplication, so number is at most 1000000009 and
                // fits 32 bits. Parsing stops at the first character that is not a digit.
                if (c < '0' || c > '9' || number > 100000000)
                    break;
                number = number * 10 + (c - '0');
            }
        }
        if (name == "pkt-loss-rle")
            loss_rle_max = number;
        else if (name == "pkt-dup-rle")
            dup_rle_max = number;
        else if (name == "pkt-rcpt-times")
            rcpt_times_max = number;
        else if (name == "stat-summary")
            want_stat_summary = true;
        else if (name == "voip-metrics")
            want_voip_metrics = true;
    }
    xr_enabled = want_stat_summary || want_voip_metrics || loss_rle_max > 0 || dup_rle_max > 0 || rcpt_times_max > 0;
}

// Quality of the codec without loss or delay, in units of 1/2000 MOS: 8400 stands for 4.2. 0 means
// no estimate, and the MOS fields then stay at 127.
int32_t codec_mos_base(int32_t codec)
{
    if (codec < 0)
        return 0;
    if (codec == codec_pcmu || codec == codec_pcma)
        return 8400;
    if (codec == codec_gsm)
        return 7200;
    if (codec == codec_g726_32)
        return 7800;
    if (codec == codec_g722)
        return 8600;
    if (codec == codec_g729)
        return 7000;
    if (codec == codec_opus)
        return 10000;
    if (codec == codec_cn)
        return 7000;
    if (codec == codec_l16 || codec == codec_l16l || codec == codec_l16b)
        return 8600;
    return 0;
}

// Runs the logged packets through the loss model and builds the VoIP metrics block. It reads
// mean_transit_ms, which stat_summary_block_for sets, and the log, which xr_packet clears, so it
// belongs between those two. The model's counters and last_seq carry over from one report to the
// next.
void rtcp_stats::voip_metrics_block_for(const shared_string& ssrc, int32_t codec, int32_t packet_time)
{
    packet_log.for_each([&](int32_t seq, const logged_packet& entry) {
        const int32_t arrival = entry.arrival;
        if (packets_seen > 0) {
            // Lost positions; a jump backwards or beyond a minute of
            // packets is not walked position by position.
            const int64_t gap = int64_t(seq) - last_seq - 1;
            for (int64_t i = 0; i < gap && i < 3000; ++i)
                shift_position(*this, false, 0);
        }
        if (packets_seen == 0)
            first_arrival = arrival;
        last_arrival = arrival;
        shift_position(*this, true, arrival);
        last_seq = seq;
    });
    int64_t b = burst_time;
    int64_t nb = bursts;
    if (in_burst) {
        b += (int64_t(last_arrival) - burst_start + 4) / 8;
        nb += 1;
    }
    const int64_t g = (int64_t(last_arrival) - first_arrival + 4) / 8 - b;
    mean_burst = uint16_t(nb == 0 ? 0 : at_most((b + nb / 2) / nb, 65535));
    // Gaps surround the bursts, so there is one more of them than finished bursts.
    mean_gap = uint16_t(g <= 0 ? 0 : at_most((g + (bursts + 1) / 2) / (bursts + 1), 65535));
    const int64_t n = packets_seen;
    // Ratios are sent as fractions of 256, rounded and held to one byte: 5 lost of 100 gives (1280
    // + 50) / 100 = 13.
    loss_rate = n == 0 ? 0 : at_most((int64_t(lost_packets) * 256 + n / 2) / n, 255);
    discard_rate = n == 0 ? 0 : at_most((int64_t(discarded_packets) * 256 + n / 2) / n, 255);
    burst_density =
        burst_packets == 0 ? 0 : at_most((int64_t(burst_lost) * 256 + burst_packets / 2) / burst_packets, 255);
    gap_density = gap_packets == 0 ? 0 : at_most((int64_t(gap_lost) * 256 + gap_packets / 2) / gap_packets, 255);
    burst_time = int32_t(b);
    gap_time = int32_t(g);

    // round_trip is in 1/65536 s; this is milliseconds.
    const int64_t rtd = int64_t(round_trip) * 1000 / 65536;
    const int64_t base = codec_mos_base(codec);
    int32_t mos_lq = 127;
    int32_t mos_cq = 127;
    if (base != 0) {
        mos_lq = int32_t(base / 200);
        int64_t q = 0;
        if (mean_transit_ms < 400) {
            // Quality falls with the square of the delay, and to 0 once the mean transit reaches
            // 400 ms. With base 8400, 20 ms packets, a round trip of 100 ms and no transit, d is
            // 70 and q is 8199, a MOS of 4.1.
            const int64_t d = packet_time + rtd / 2;
            q = (base * 200000 / (d * d + 200000)) * (400 - mean_transit_ms) / 400;
        }
        bool floor = false;
        if (n >= 1 && n >= lost_packets) {
            // Each loss weighs four packets, so more than a quarter lost gives the lowest score.
            // In the example above, 5 lost of 100 leaves 80 * 8199 / 100 = 6559, a MOS of 3.3.
            const int64_t x = n - 4 * int64_t(lost_packets);
            if (x < 0)
                floor = true;
            else
                q = x * q / n;
        }
        mos_cq = floor ? 10 : int32_t((q + 100) / 200);
        if (mos_cq < 10)
            mos_cq = 10;
        if (mos_cq > 50)
            mos_cq = 50;
    }

    shared_string block;
    block.append(char(7));
    block.append('\0');
    // Nine words less one. The fields below have fixed places that vq_metric_lines reads by
    // offset, so the two must change together.
    append_be16(block, 8);
    put_ssrc(block, ssrc);
    block.append(char(loss_rate));
    block.append(char(discard_rate));
    block.append(char(burst_density));
    block.append(char(gap_density));
    append_be16(block, mean_burst);
    append_be16(block, mean_gap);
    append_be16(block, uint32_t(at_most(rtd, 65535)));
    append_be16(block, 0);
    // 127 marks a value as unavailable, here signal level, noise level and echo return loss.
    block.append(char(127));
    block.append(char(127));
    block.append(char(127));
    // The gap threshold, matching the 16 received positions that run_loss_model asks for.
    block.append(char(16));
    block.append('\0');
    block.append('\0');
    block.append(char(mos_lq));
    block.append(char(mos_cq));
    append_be32(block, 0);
    append_be32(block, 0);
    voip_metrics_block = block;
}

void rtcp_stats::stat_summary_block_for(const shared_string& ssrc, int32_t clock_rate)
{
    set_report_base(*this);
    int32_t begin = 0;
    int32_t end = 0;
    int64_t lost = 0;
    int64_t dup = 0;
    if (!packet_log.empty()) {
        begin = packet_log.first();
        end = packet_log.last() + 1;
        // Expected less logged: with base 100, last number 110 and 8 entries, 2 are lost. This
        // needs the base that set_report_base has just settled.
        lost = int64_t(packet_log.last()) - report_base_seq - int64_t(packet_log.size());
        if (lost < 0)
            lost = 0;
        packet_log.for_each([&](int32_t, const logged_packet& entry) { dup += entry.count - 1; });
    }
    const int64_t c = transit_count;
    int64_t mean = 0;
    int64_t deviation = 0;
    if (c > 0) {
        mean = (transit_sum + c / 2) / c;
        // The variance is the mean of the squares less the square of the mean. Transits 8 and 16
        // give mean 12 and squares 160, so 160 - 144 = 16 and a deviation of 4.
        const int64_t squares = (transit_square_sum + c / 2) / c;
        deviation = isqrt(squares - mean * mean);
    }
    // Rounded from 1/8000 s to ms, for the MOS estimate in voip_metrics_block_for.
    mean_transit_ms = int32_t((mean + 4) / 8);
    // The jitter fields are in timestamp units of the stream's clock; the
    // statistics are kept in 1/8000 s.
    const int64_t scale = clock_rate > 0 ? clock_rate : 8000;
    auto units = [&](int64_t v) { return uint32_t(v * scale / 8000); };
    shared_string block;
    block.append(char(6));
    // Flags that the loss, duplicate and jitter fields are valid; the TTL word at the end stays 0
    // and unflagged.
    block.append(char(0xE0));
    append_be16(block, 9);
    put_ssrc(block, ssrc);
    append_be16(block, uint32_t(begin) & 0xFFFF);
    append_be16(block, uint32_t(end) & 0xFFFF);
    append_be32(block, uint32_t(lost));
    append_be32(block, uint32_t(dup));
    append_be32(block, units(transit_min));
    append_be32(block, units(transit_max));
    append_be32(block, units(mean));
    append_be32(block, units(deviation));
    append_be32(block, 0);
    stat_summary_block = block;
}

// Builds the report and starts the next interval. The summary and metrics blocks are sent as last
// built, so their two builders must run before this call empties the log. An empty log gives no
// packet and leaves the state as it was.
shared_string rtcp_stats::xr_packet(const shared_string& reported_ssrc, const shared_string& own_ssrc, int64_t now)
{
    if (packet_log.empty())
        return shared_string();
    set_report_base(*this);
    shared_string blocks;
    struct sized {
        int32_t type;
        int32_t limit;
    } searches[] = {{1, loss_rle_max}, {2, dup_rle_max}, {3, rcpt_times_max}};
    for (const sized& k : searches) {
        if (k.limit <= 0)
            continue;
        // Tries ever coarser thinning, each step covering half as many numbers, until the block is
        // shorter than the peer's limit in bytes. If none of the 16 levels fits, the block is left
        // out.
        for (int32_t t = 0; t < 16; ++t) {
            const shared_string block =
                k.type == 3 ? receipt_block(*this, t, reported_ssrc) : rle_block(*this, k.type, t, reported_ssrc);
            if (!block.empty() && block.length() < k.limit) {
                blocks.append(block);
                break;
            }
        }
    }
    // Answers the peer's last reference time with the delay since it came, in 1/65536 s: 250 ms
    // gives 16384. It is cleared below, so each one is answered once.
    if (lrr.length() == 4) {
        blocks.append(char(5));
        blocks.append('\0');
        append_be16(blocks, 3);
        put_ssrc(blocks, reported_ssrc);
        blocks.append(lrr);
        const int64_t since = now - lrr_time;
        append_be32(blocks, uint32_t(since < 0 ? 0 : since * 65536 / 1000));
    }
    if (want_stat_summary)
        blocks.append(stat_summary_block);
    if (want_voip_metrics)
        blocks.append(voip_metrics_block);

    // Must be read before the log is cleared; the next report counts losses from here.
    report_base_seq = packet_log.last();
    packet_log.clear();
    arrival_sum = 0;
    timestamp_sum = 0;
    logged_packets = 0;
    lrr.clear();
    lrr_time = 0;

    shared_string packet;
    packet.append(char(0x80));
    packet.append(char(207));
    append_be16(packet, uint32_t((blocks.length() + 4) / 4));
    put_ssrc(packet, own_ssrc);
    packet.append(blocks);
    return packet;
}

// All three times are in 1/65536 s, and unsigned arithmetic survives the wrap of the 16-bit
// seconds. A result of 10 s or more is dropped, which also catches a negative one, as it wraps to
// a huge number.
void rtcp_stats::add_round_trip(uint32_t lsr, uint32_t dlrr, int64_t now)
{
    const uint32_t rtt = ntp_middle(now) - lsr - dlrr;
    if (rtt > 655359)
        return;
    const int64_t n = round_trip_samples;
    // A running mean until 16 samples are in; from then on a new one weighs 1/17, so the value
    // keeps following the path.
    round_trip = int32_t((int64_t(rtt) + n * round_trip) / (n + 1));
    if (round_trip_samples < 16)
        ++round_trip_samples;
}

void rtcp_stats::rtt_from_dlrr(const shared_string& own_ssrc, const shared_string& block, int64_t now)
{
    if (block.length() < 16 || own_ssrc.length() != 4)
        return;
    const char* p = block.data();
    // After the 4-byte block header come 12-byte entries of SSRC, reference time and delay. Only
    // entries about our own stream count, and a cut-off last entry is ignored.
    for (int32_t at = 4; at + 12 <= block.length(); at += 12)
        if (std::memcmp(p + at, own_ssrc.data(), 4) == 0)
            add_round_trip(load_be32(p + at + 4), load_be32(p + at + 8), now);
}

namespace {

// "%d.%d" of a fraction × 256 as a percentage.
shared_string percentage(int32_t v)
{
    // Rounds to a tenth of a percent, with 255 as the whole: 255 prints 100.0, and 128 gives
    // 128127 and prints 50.2.
    const int32_t a = v * 1000 + 127;
    shared_string out;
    format_text(out, "%d.%d", 2, format_arg_int(a / 2550), format_arg_int(a / 255 - 10 * (a / 2550)));
    return out;
}

} // namespace

// Turns a VoIP metrics block, with its 4-byte header, into report text. Offsets match the order in
// which voip_metrics_block_for writes the fields.
shared_string vq_metric_lines(const shared_string& block, int32_t jitter_ms)
{
    // Fields counted from the SSRC; absent bytes count as 0.
    uint8_t fields[32] = {};
    const int32_t present = block.length() - 4;
    if (present > 0)
        std::memcpy(fields, block.data() + 4, size_t(present < 32 ? present : 32));
    auto byte = [&](int32_t i) { return int32_t(fields[i]); };
    auto word = [&](int32_t i) { return byte(i) << 8 | byte(i + 1); };
    shared_string out;
    shared_string line;
    const int32_t jba = (byte(24) >> 4) & 3;
    const int32_t jbr = byte(24) & 15;
    // A sender that knows nothing of its jitter buffer leaves all of these 0, and the line is
    // omitted.
    if (jba || jbr || word(26) || word(28) || word(30)) {
        format_text(line, "JitterBuffer:JBA=%d JBR=%d JBN=%d JBM=%d JBX=%d\r\n", 5, format_arg_int(jba),
                    format_arg_int(jbr), format_arg_int(word(26)), format_arg_int(word(28)),
                    format_arg_int(word(30)));
        out.append(line);
    }
    format_text(line, "PacketLoss:NLR=%s JDR=%s\r\n", 2, format_arg_string(percentage(byte(4))),
                format_arg_string(percentage(byte(5))));
    out.append(line);
    format_text(line, "BurstGapLoss:BLD=%s BD=%d GLD=%s GD=%d GMIN=%d\r\n", 5,
                format_arg_string(percentage(byte(6))), format_arg_int(word(8)),
                format_arg_string(percentage(byte(7))), format_arg_int(word(10)), format_arg_int(byte(19)));
    out.append(line);
    format_text(line, "Delay:RTD=%d ESD=%d IAJ=%d\r\n", 3, format_arg_int(word(12)), format_arg_int(word(14)),
                format_arg_int(jitter_ms));
    out.append(line);
    // 127 means unavailable. Otherwise the byte is ten times the MOS, so 42 prints as 4.2.
    if (byte(22) != 127 && byte(23) != 127) {
        format_text(line, "QualityEst:MOSLQ=%d.%d MOSCQ=%d.%d\r\n", 4, format_arg_int(byte(22) / 10),
                    format_arg_int(byte(22) % 10), format_arg_int(byte(23) / 10), format_arg_int(byte(23) % 10));
        out.append(line);
    }
    if (byte(18) != 127) {
        format_text(line, "Signal:RERL=%d\r\n", 1, format_arg_int(byte(18)));
        out.append(line);
    }
    return out;
}

} // namespace pbx

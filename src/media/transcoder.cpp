/*
 * Turns RTP payloads into 8000 Hz samples and back, picking the coder by codec id in decode and
 * encode. The table codecs and L16 need no state and are done inline; G.722, G.726 and G.729 keep
 * theirs in members, so the packets of a stream must pass in order. GSM and Opus work in frames
 * that need not match the packet time, so encoding collects samples in gsm_input and pending, and
 * GSM decoding hands out from gsm_output. The Opus coders sit in a separate record and are made at
 * first use. reset and reset_codec restart parts of this state between calls and streams.
 */
#include "media/transcoder.h"

#include <cstring>
#include <new>

#include <gsm.h>
#include <opus/opus.h>

#include "core/memory_pool.h"
#include "media/codec_registry.h"
#include "media/g711.h"

namespace pbx {

namespace {

constexpr int gsm_frame_bytes = 33;
// Two WAV49 frames of 33 and 32 bytes, together 320 samples.
constexpr int gsm_pair_bytes = 65;
constexpr int gsm_frame_samples = 160;
constexpr int transcoder_frame_samples = 80;  // 10 ms
constexpr int opus_frame_bytes = 512;

// Samples of a byte string, copied out so that they are aligned; a lone
// last byte is dropped.
class sample_view {
public:
    explicit sample_view(const shared_string& s) : n_(s.length() / 2)
    {
        int16_t* p = local_;
        if (n_ > local_samples) {
            heap_.resize(size_t(n_));
            p = heap_.data();
        }
        if (n_ > 0)
            std::memcpy(p, s.data(), size_t(n_) * 2);
        p_ = p;
    }
    // p_ may point into local_, so a copy would keep pointing into the object it came from.
    sample_view(const sample_view&) = delete;
    sample_view& operator=(const sample_view&) = delete;
    const int16_t* data() const { return p_; }
    int size() const { return n_; }

private:
    static constexpr int local_samples = 1920;
    int n_;
    const int16_t* p_ = nullptr;
    int16_t local_[local_samples];
    std::vector<int16_t> heap_;
};

// Room for n samples at the end of out; the caller writes them.
char* add_samples(shared_string& out, int n) { return out.extend(n * 2); }

// i counts samples; memcpy because p need not be aligned for int16_t.
void put_sample(char* p, int i, int16_t v) { std::memcpy(p + 2 * i, &v, 2); }

int16_t clamp16(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

} // namespace

// ---- opus_state ----

opus_state* opus_state::create()
{
    // Placement new in pool memory: the record has to end through release, not through delete.
    return new (pool_new(sizeof(opus_state))) opus_state();
}

OpusEncoder* opus_state::encoder_in_use()
{
    // If creation fails the pointer stays null and the next call tries again.
    if (!encoder) {
        int error = 0;
        encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
        if (encoder && complexity_one)
            opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(1));
    }
    return encoder;
}

OpusDecoder* opus_state::decoder_in_use()
{
    if (!decoder) {
        int error = 0;
        decoder = opus_decoder_create(8000, 1, &error);
    }
    return decoder;
}

void opus_state::release()
{
    if (--refs > 0)
        return;
    if (decoder)
        opus_decoder_destroy(decoder);
    if (encoder)
        opus_encoder_destroy(encoder);
    if (repacketizer)
        opus_repacketizer_destroy(repacketizer);
    // Run by hand, since the record was built with placement new; it frees the memory of pending
    // before the record goes back to the pool.
    this->~opus_state();
    pool_delete(this);
}

// ---- transcoder ----

transcoder::transcoder()
{
    opus = opus_state::create();
    // Needs opus set, as reset reads its coders. No encoder exists yet, so reset also turns
    // complexity_one off and an encoder made later runs without that request.
    reset();
}

transcoder::transcoder(const transcoder&)
{
    // Without a call to reset, complexity_one stays true, so the encoder of a copied transcoder
    // gets the complexity 1 request when it is made.
    opus = opus_state::create();
    reset_gsm();
    g729_encoder.init();
    g729_decoder.init();
}

transcoder::~transcoder()
{
    if (opus)
        opus->release();
    if (gsm_decoder)
        gsm_destroy(gsm_decoder);
    if (gsm_encoder)
        gsm_destroy(gsm_encoder);
}

void transcoder::reset_gsm()
{
    // A new state is the initial state.
    if (gsm_decoder)
        gsm_destroy(gsm_decoder);
    if (gsm_encoder)
        gsm_destroy(gsm_encoder);
    gsm_decoder = gsm_create();
    gsm_encoder = gsm_create();
}

void transcoder::reset()
{
    reset_gsm();
    g729_encoder.init();
    g729_decoder.init();
    // The re-initialisation drops the encoder's complexity request; a coder
    // not made yet starts in that initial state when it is made.
    if (opus->encoder)
        opus_encoder_init(opus->encoder, 8000, 1, OPUS_APPLICATION_VOIP);
    else
        opus->complexity_one = false;
    if (opus->decoder)
        opus_decoder_init(opus->decoder, 8000, 1);
}

void transcoder::reset_codec(int32_t codec)
{
    if (codec == codec_gsm) {
        if (gsm_decoder)
            gsm_destroy(gsm_decoder);
        gsm_decoder = gsm_create();
    } else if (codec == codec_g729) {
        g729_encoder.init();
    } else if (codec == codec_opus) {
        opus->fec_next = 1;
    }
}

shared_string transcoder::decode(int32_t codec, const shared_string& payload, bool take_all)
{
    if (codec == codec_linear)
        return payload;
    const int n = payload.length();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(payload.data());
    shared_string out;

    // GSM comes before the test for an empty payload, because an empty payload fetches samples
    // left in gsm_output.
    if (codec == codec_gsm) {
        decode_gsm(in, n, take_all, out);
    } else if (codec == codec_cn) {
        // Comfort noise carries no audio here.
    } else if (n == 0) {
        if (codec == codec_opus)
            decode_opus(in, n, out);
    } else if (codec == codec_pcma) {
        // extend returns the start of the string; out is empty here, so that is also where the new
        // samples go.
        char* p = add_samples(out, n);
        for (int i = 0; i < n; ++i)
            put_sample(p, i, ulaw_to_linear(alaw_to_ulaw(in[i])));
    } else if (codec == codec_l16 || codec == codec_l16b || codec == codec_l16l) {
        const int m = n / 2;
        if (m > 0) {
            char* p = add_samples(out, m);
            const bool big = codec != codec_l16l;
            for (int i = 0; i < m; ++i) {
                const int hi = big ? in[2 * i] : in[2 * i + 1];
                const int lo = big ? in[2 * i + 1] : in[2 * i];
                put_sample(p, i, int16_t(uint16_t((hi << 8) | lo)));
            }
        }
    } else if (codec == codec_g726_32) {
        char* p = add_samples(out, 2 * n);
        for (int i = 0; i < n; ++i) {
            put_sample(p, 2 * i, int16_t(g726_decoder.code(in[i] >> 4, false)));
            put_sample(p, 2 * i + 1, int16_t(g726_decoder.code(in[i] & 0x0F, false)));
        }
    } else if (codec == codec_g722) {
        char* p = add_samples(out, n);
        // Byte 0xC5 is split into the low six bits, 5, and the high two, 3.
        for (int i = 0; i < n; ++i)
            put_sample(p, i, clamp16(g722.decode(in[i] & 0x3F, in[i] >> 6)));
    } else if (codec == codec_g729) {
        // Whole frames only: the octets past the last one are ignored.
        const int frames = n / g729_frame_octets;
        if (frames > 0) {
            char* p = add_samples(out, frames * g729_frame_samples);
            // done counts decoded frames, so a refused frame leaves no gap: with the second of
            // three refused, the third is written in second place and out is cut to two frames.
            int done = 0;
            int16_t frame[g729_frame_samples];
            for (int f = 0; f < frames; ++f)
                if (g729_decoder.decode_frame(in + f * g729_frame_octets, frame))
                    std::memcpy(p + sizeof frame * size_t(done++), frame, sizeof frame);
            if (done < frames)
                out = out.left(done * g729_frame_samples * 2);
        }
    } else if (codec == codec_opus) {
        decode_opus(in, n, out);
    } else {
        // µ-law, and every id without a coder of its own.
        char* p = add_samples(out, n);
        for (int i = 0; i < n; ++i)
            put_sample(p, i, ulaw_to_linear(in[i]));
    }
    return out;
}

void transcoder::decode_gsm(const uint8_t* in, int n, bool take_all, shared_string& out)
{
    if (n > 0) {
        // A new payload replaces samples that were not fetched yet. With take_all false a 33-byte
        // frame gives 80 samples now and 80 on the next call with an empty payload.
        gsm_output.clear();
        int16_t frame[gsm_frame_samples];
        const auto decode_one = [&](const uint8_t* bytes) {
            // A frame libgsm refuses (no GSM magic) leaves silence.
            std::memset(frame, 0, sizeof frame);
            gsm_decode(gsm_decoder, const_cast<gsm_byte*>(bytes), frame);
            gsm_output.insert(gsm_output.end(), frame, frame + gsm_frame_samples);
        };
        // Multiples of 33 count as plain frames. Other lengths from 65 up are read as pairs, and a
        // shorter one, such as 40 bytes, gives no samples.
        if (n % gsm_frame_bytes == 0) {
            for (int f = 0; f < n; f += gsm_frame_bytes)
                decode_one(in + f);
        } else if (n >= gsm_pair_bytes) {
            // Pairs of frames in the WAV49 packing: 33 bytes, then 32.
            int on = 1;
            int index = 0;
            gsm_option(gsm_decoder, GSM_OPT_WAV49, &on);
            for (int f = 0; f + gsm_pair_bytes <= n; f += gsm_pair_bytes) {
                // libgsm switches between the halves of a pair by itself; index 0 before each pair
                // makes the next frame read as the 33-byte half.
                gsm_option(gsm_decoder, GSM_OPT_FRAME_INDEX, &index);
                decode_one(in + f);
                decode_one(in + f + gsm_frame_bytes);
            }
            int off = 0;
            // The decoder lives on, and the next payload may hold plain frames.
            gsm_option(gsm_decoder, GSM_OPT_WAV49, &off);
        }
    }
    const int have = int(gsm_output.size());
    const int m = take_all ? have : have < transcoder_frame_samples ? have : transcoder_frame_samples;
    if (m == 0)
        return;
    std::memcpy(add_samples(out, m), gsm_output.data(), size_t(m) * 2);
    gsm_output.erase(gsm_output.begin(), gsm_output.begin() + m);
}

void transcoder::decode_opus(const uint8_t* in, int n, shared_string& out)
{
    OpusDecoder* d = opus->decoder_in_use();
    const int fec = opus->fec_next;
    // Used up by this one packet, whether or not it can be decoded.
    opus->fec_next = 0;
    if (!d)
        return;
    int16_t pcm[opus_max_samples];
    // An empty payload asks for concealment of 40 ms. Decoding the error
    // correction data fills the whole frame size: ask for exactly the
    // packet's duration then. Otherwise the frame size is only the room
    // for the longest packet.
    int frame_size = opus_max_samples;
    if (n == 0) {
        frame_size = 320;
    } else if (fec) {
        const int samples = opus_decoder_get_nb_samples(d, in, n);
        if (samples > 0 && samples <= opus_max_samples)
            frame_size = samples;
    }
    // A null pointer asks libopus for concealment; a negative result is an error and leaves out
    // empty.
    const int r = opus_decode(d, n == 0 ? nullptr : in, n, pcm, frame_size, fec);
    if (r > 0)
        std::memcpy(add_samples(out, r), pcm, size_t(r) * 2);
}

shared_string transcoder::encode(int32_t codec, const shared_string& samples)
{
    if (codec == codec_linear)
        return samples;
    const sample_view s(samples);
    const int n = s.size();
    const int16_t* in = s.data();

    const bool l16 = codec == codec_l16 || codec == codec_l16b || codec == codec_l16l;
    // Coding with another codec drops a partly filled GSM frame, so that old audio is not put
    // before a later GSM packet. Opus, G.722 and empty L16 input leave it in place.
    if (codec != codec_gsm && codec != codec_opus && codec != codec_g722 && (!l16 || n > 0))
        gsm_input.clear();

    shared_string out;
    if (codec == codec_gsm) {
        encode_gsm(in, n, out);
    } else if (codec == codec_cn || n == 0) {
        if (codec == codec_opus)
            encode_opus(in, n, out);
    } else if (codec == codec_pcma) {
        char* p = out.extend(n);
        for (int i = 0; i < n; ++i)
            p[i] = char(ulaw_to_alaw(linear_to_ulaw(in[i])));
    } else if (l16) {
        char* p = out.extend(2 * n);
        const bool big = codec != codec_l16l;
        for (int i = 0; i < n; ++i) {
            const uint16_t v = uint16_t(in[i]);
            p[2 * i] = char(big ? v >> 8 : v & 0xFF);
            p[2 * i + 1] = char(big ? v & 0xFF : v >> 8);
        }
    } else if (codec == codec_g726_32) {
        const int m = n / 2;
        if (m > 0) {
            char* p = out.extend(m);
            for (int i = 0; i < m; ++i) {
                // Separate statements fix the order in which the two samples pass through the
                // encoder state; codes 0xA and 0x3 then make the byte 0xA3.
                const int first = g726_encoder.code(in[2 * i], true);
                const int second = g726_encoder.code(in[2 * i + 1], true);
                p[i] = char((first << 4) | second);
            }
        }
    } else if (codec == codec_g722) {
        // Up to 16 kHz by linear interpolation: the midpoint first, then
        // the sample itself.
        char* p = out.extend(n);
        for (int i = 0; i < n; ++i) {
            const int32_t x = in[i];
            // With 100 before and 200 now the pair is 150 and 200. The previous sample is kept
            // across calls, so the first midpoint of a packet joins up with the last packet.
            p[i] = char(g722.encode((g722_last + x) / 2, x));
            g722_last = x;
        }
    } else if (codec == codec_g729) {
        // Whole frames only: the samples past the last one are lost.
        const int frames = n / g729_frame_samples;
        if (frames > 0) {
            char* p = out.extend(frames * g729_frame_octets);
            int done = 0;
            uint8_t frame[g729_frame_octets];
            for (int f = 0; f < frames; ++f)
                if (g729_encoder.encode_frame(in + f * g729_frame_samples, frame))
                    std::memcpy(p + sizeof frame * size_t(done++), frame, sizeof frame);
            if (done < frames)
                out = out.left(done * g729_frame_octets);
        }
    } else if (codec == codec_opus) {
        encode_opus(in, n, out);
    } else {
        char* p = out.extend(n);
        for (int i = 0; i < n; ++i)
            p[i] = char(linear_to_ulaw(in[i]));
    }
    return out;
}

void transcoder::encode_gsm(const int16_t* in, int n, shared_string& out)
{
    // 240 samples give one 33-byte frame and leave 80 waiting; 240 more make 320, which is two
    // frames and leaves nothing.
    gsm_input.insert(gsm_input.end(), in, in + n);
    const int frames = int(gsm_input.size()) / gsm_frame_samples;
    if (frames == 0)
        return;
    char* p = out.extend(frames * gsm_frame_bytes);
    for (int f = 0; f < frames; ++f) {
        gsm_byte frame[gsm_frame_bytes];
        gsm_encode(gsm_encoder, gsm_input.data() + f * gsm_frame_samples, frame);
        std::memcpy(p + f * gsm_frame_bytes, frame, gsm_frame_bytes);
    }
    gsm_input.erase(gsm_input.begin(), gsm_input.begin() + frames * gsm_frame_samples);
}

void transcoder::encode_opus(const int16_t* in, int n, shared_string& out)
{
    std::vector<int16_t>& pending = opus->pending;
    pending.insert(pending.end(), in, in + n);
    const int have = int(pending.size());
    // Under 20 ms nothing is sent: 80 samples wait in pending, and 80 more complete a packet of
    // 160.
    if (have < 2 * transcoder_frame_samples)
        return;
    OpusEncoder* encoder = opus->encoder_in_use();
    if (!encoder)
        return;
    // The whole packet time in one packet: whole 10 ms frames, at most the
    // 120 ms one packet can hold.
    int take = have / transcoder_frame_samples * transcoder_frame_samples;
    // 250 waiting samples give 240 here, 1100 are held to 960.
    if (take > opus_max_samples)
        take = opus_max_samples;

    unsigned char packet[opus_max_bytes];
    int bytes = 0;
    // 20, 40 and 60 ms are frame sizes libopus codes in one call.
    if (take == 160 || take == 320 || take == 480) {
        bytes = opus_encode(encoder, pending.data(), take, packet, opus_max_bytes);
    } else {
        // 30, 50, 70 ... 120 ms: 10 ms frames joined into one packet.
        if (!opus->repacketizer)
            opus->repacketizer = opus_repacketizer_create();
        OpusRepacketizer* rp = opus->repacketizer;
        if (rp) {
            opus_repacketizer_init(rp);
            // The repacketizer keeps pointers to the frames, not copies, so each needs its own
            // buffer that lasts until opus_repacketizer_out has run.
            unsigned char frames[opus_max_samples / transcoder_frame_samples][opus_frame_bytes];
            bool ok = true;
            for (int f = 0; ok && f < take / transcoder_frame_samples; ++f) {
                const int r = opus_encode(encoder, pending.data() + f * transcoder_frame_samples,
                                          transcoder_frame_samples, frames[f], opus_frame_bytes);
                // One failed frame ends the loop with bytes still 0, so no partial packet goes
                // out.
                ok = r > 0 && opus_repacketizer_cat(rp, frames[f], r) == OPUS_OK;
            }
            if (ok)
                bytes = opus_repacketizer_out(rp, packet, opus_max_bytes);
        }
    }
    // Whatever the outcome, the samples are used up; what is left is less
    // than 10 ms, or the part of a longer packet time beyond 120 ms, which
    // is dropped.
    const int left = have - take;
    if (left < transcoder_frame_samples)
        pending.erase(pending.begin(), pending.begin() + take);
    else
        pending.clear();
    // On an error or an empty result out stays empty and the caller has nothing to send.
    if (bytes > 0)
        std::memcpy(out.extend(bytes), packet, size_t(bytes));
}

} // namespace pbx

#pragma once
// The 16-bit HDLC frame check sequence of the audio fax path (CRC-16 with
// the polynomial x^16 + x^12 + x^5 + 1, bit-reversed 0x8408, register
// preset to all ones, complement sent low octet first), and the repair of
// frames damaged in one or two bits. Octets are in line order: the first
// bit on the line is an octet's least significant bit.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The register value a frame with an intact FCS leaves behind.
constexpr uint16_t hdlc_good_residue = 0xF0B8;
// The longest frame the repair of two bit errors runs on; T.30 control
// frames are far shorter.
constexpr int32_t hdlc_double_repair_limit = 64;

// Appends the FCS (two octets) to the frame.
void hdlc_append_fcs(shared_string& frame);
// The register after the frame, FCS included: hdlc_good_residue when good.
uint16_t hdlc_check(const shared_string& frame);
// Good frames succeed unchanged. Otherwise the first single bit (bit n is
// bit n mod 8 of octet n/8) whose flip makes the frame good is flipped;
// failing that, on frames of 1 to hdlc_double_repair_limit octets, the
// first pair of bits (i, then j, in ascending order) whose flips make it
// good. Returns whether the frame is good now; a failed repair leaves it
// unchanged.
bool hdlc_repair(shared_string& frame);

} // namespace pbx

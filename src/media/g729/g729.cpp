#include "media/g729.h"

namespace pbx {

void g729_state::init() {}

bool g729_state::encode_frame(const int16_t*, uint8_t*) { return false; }

bool g729_state::decode_frame(const uint8_t*, int16_t*) { return false; }

} // namespace pbx

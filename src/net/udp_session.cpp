#include "net/udp_session.h"

namespace pbx {

std::vector<udp_session*> tftp_sessions;

} // namespace pbx

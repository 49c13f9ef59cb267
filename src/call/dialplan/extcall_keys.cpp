#include "call/dialplan/extcall.h"

namespace pbx {

// Stand-in until the key handler of the trunk call leg lands: keys are
// ignored.
void extcall::on_dtmf(const shared_string&) {}

} // namespace pbx

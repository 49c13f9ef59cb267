#include "call/routing/star_codes.h"

namespace pbx {

bool begins_with_code(const shared_string& text, const shared_string& code)
{
    return !code.empty() && text.left(code.length()).equals(code);
}

bool match_star_code(int32_t, const shared_string&) { return false; }

bool has_trunk_leg(int32_t) { return false; }

bool handle_star_code(int32_t, int32_t, int32_t, int32_t, const shared_string&) { return false; }

star_code_result star_code_number(int32_t, int32_t, int32_t, const shared_string&) { return {}; }

} // namespace pbx

#include "accounts/neighbours.h"

namespace pbx {

namespace {

shared_string number_as_is(int32_t, const shared_string& number) { return number; }

} // namespace

account_neighbours accounts_neighbours = {
    number_as_is,
};

} // namespace pbx

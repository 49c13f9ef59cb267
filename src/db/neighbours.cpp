#include "db/neighbours.h"

namespace pbx {

namespace {

void post_setting_nothing(const shared_string&, const shared_string&) {}

} // namespace

database_neighbours db_neighbours = {
    post_setting_nothing,
    nullptr,
    nullptr,
};

int failover_interval = 0;
int failover_state = 0;

} // namespace pbx

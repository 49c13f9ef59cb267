/*
 * Supplies built-in text defaults for four settings; ctrl_read_registry starts with this reader,
 * and an index without a default gives the empty string.
 */
#include "core/settings_reader.h"

namespace pbx {

shared_string default_settings_reader(int index)
{
    if (index == setting_log_keep)
        return shared_string("3");
    if (index == setting_blacklist_expires)
        return shared_string("3600");
    if (index == setting_blacklist_attempts)
        return shared_string("10");
    if (index == setting_blacklist_period)
        return shared_string("1000");
    return shared_string();
}

settings_reader ctrl_read_registry = default_settings_reader;

} // namespace pbx

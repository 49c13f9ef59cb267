#include "core/settings_reader.h"

namespace pbx {

shared_string default_settings_reader(int index)
{
    if (index == setting_log_keep)
        return shared_string("3");
    return shared_string();
}

settings_reader ctrl_read_registry = default_settings_reader;

} // namespace pbx

#include "web/forms/csta_trusted.h"

#include <string_view>

#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"

namespace pbx {

bool csta_trusted_address(const shared_string& address, shared_string& domain, shared_string& user)
{
    static const shared_string blanks(" \t\r\n");
    for (const shared_string& entry : split_list(ctrl_read_registry(setting_csta_trusted_ip).trim_set(blanks), ' ')) {
        if (entry.empty())
            continue;
        const std::string_view text = view_of(entry);
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            continue;
        // The network: after the first run of colons, up to the next one.
        const size_t from = text.find_first_not_of(':', colon);
        if (from == std::string_view::npos)
            continue;
        const size_t to = text.find(':', from);
        const std::string_view network = text.substr(from, to == std::string_view::npos ? to : to - from);
        if (!ip_in_network_list(address, shared_string(network.data(), int(network.size()))))
            continue;
        const std::string_view account = text.substr(0, colon);
        const size_t at = account.find('@');
        user = shared_string(account.data(), int(account.substr(0, at).size()));
        domain = at == std::string_view::npos ? shared_string()
                                               : shared_string(account.data() + at + 1, int(account.size() - at - 1));
        return true;
    }
    return false;
}

} // namespace pbx

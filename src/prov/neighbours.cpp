/*
 * Fills prov_neighbours, the table of function pointers through which provisioning calls other
 * subsystems, with defaults that work until an owner assigns its own functions. The file-name
 * check and the account-list test do real work; the script defaults answer empty results or do
 * nothing. Each member has a function here, so calls need no null test while replacements are not
 * null either.
 */
#include "prov/neighbours.h"

#include "accounts/account_accessors.h"
#include "core/text_utils.h"
#include "prov/buttons/phone_buttons.h"

namespace pbx {

namespace {

bool plain_file_name(const shared_string& name)
{
    const std::string_view n = view_of(name);
    // The empty test must come first, since front() of an empty view is undefined. ".." is refused
    // anywhere, so "a..b" fails too.
    return !n.empty() && n.front() != '.' && n.find("..") == std::string_view::npos &&
           n.find_first_of("/\\") == std::string_view::npos;
}

bool name_in_list(int32_t account, const shared_string& list)
{
    // An account without a name matches through "*" alone.
    const shared_string name = account_name(account);
    for (const shared_string& element : split_words(list.replace_all(",", " "), ' '))
        if (element.equals("*") || (!name.empty() && element.equals(name)))
            return true;
    return false;
}

void no_vendor_model(const shared_string&, const shared_string&, shared_string&, shared_string&, shared_string&) {}

pnp_script_answer no_sip_answer(const shared_string&, const shared_string&, const shared_string&)
{
    return pnp_script_answer();
}

pnp_script_answer no_tftp_answer(const shared_string&, const shared_string&) { return pnp_script_answer(); }

pnp_script_answer no_dhcp_answer(const shared_string&, const shared_string&, const shared_string&,
                                 const shared_string&)
{
    return pnp_script_answer();
}

void no_rps(const shared_string&, const shared_string&, const shared_string&, int, int) {}

shared_string no_old_model_name(const shared_string&, const shared_string&) { return shared_string(); }

shared_string no_upgrade(int32_t, const std::vector<phone_button>&, const shared_string&, const shared_string&)
{
    return shared_string();
}

shared_string no_timezones(const shared_string&, const shared_string&, const shared_string&)
{
    return shared_string();
}

} // namespace

// A member left out of this list would be a null pointer, so a new service needs its default here
// as well.
prov_neighbour_services prov_neighbours = {
    .is_safe_file_name = plain_file_name,
    .account_matches_list = name_in_list,
    .jsGetVendorModelHttp = no_vendor_model,
    .jsGetVendorModelSip = no_sip_answer,
    .jsGetVendorModelTftp = no_tftp_answer,
    .jsGetVendorModelDhcp = no_dhcp_answer,
    .jsRps = no_rps,
    .jsOldModelName = no_old_model_name,
    .jsUpgradeButtons = no_upgrade,
    .jsTimezones = no_timezones,
};

} // namespace pbx

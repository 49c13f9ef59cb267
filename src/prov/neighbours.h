#pragma once
// Services that provisioning calls in subsystems not built yet. Each member
// has a documented default; the owner assigns its own function where the
// process starts, tests assign fakes.

#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct phone_button;

// What the model script answers about a phone that showed up. object is
// false when the script failed or answered something other than an object;
// the texts are empty and the flags false where the answer lacks them.
struct pnp_script_answer {
    bool object = false;
    shared_string vendor, model, version;
    shared_string url;       // SIP: the provisioning URL template
    bool notify = false;     // SIP: notify a phone already in "macs" too
    shared_string mac;       // TFTP: the phone's MAC
    shared_string response;  // TFTP: the template text to answer with
    shared_string encoding;  // TFTP: its encoding
    bool show = false;       // TFTP: list the phone although it got a response
};

struct prov_neighbour_services {
    // is_safe_file_name (file delivery): whether a file name may be read
    // from the page store. Default: false for a name that is empty, holds
    // "..", '/' or '\', or starts with '.'. Wired to the delivery's guard,
    // which also admits an inner '/'.
    bool (*is_safe_file_name)(const shared_string& name);
    // account_matches_list (conferences, paging and feature codes): whether
    // a list of account names names the account. Default: true for an
    // element "*" or the account's own name, the list split at blanks and
    // commas.
    bool (*account_matches_list)(int32_t account, const shared_string& list);
    // jsGetVendorModelHttp (scripting): the model script's vendor, model
    // and version of a phone by MAC and User-Agent. Default: nothing found
    // (outputs left empty).
    void (*jsGetVendorModelHttp)(const shared_string& mac, const shared_string& user_agent, shared_string& vendor,
                                 shared_string& model, shared_string& version);
    // jsGetVendorModelSip, jsGetVendorModelTftp, jsGetVendorModelDhcp
    // (scripting): the model script's answer for a phone seen in a SIP
    // plug-and-play request (vendor, model, version of its Event header),
    // a TFTP or FTP file request (file name, second text) and a DHCP
    // request (MAC, vendor class, host name, address text). Default: no
    // object, so nothing is recognised.
    pnp_script_answer (*jsGetVendorModelSip)(const shared_string& vendor, const shared_string& model,
                                             const shared_string& version);
    pnp_script_answer (*jsGetVendorModelTftp)(const shared_string& file_name, const shared_string& second);
    pnp_script_answer (*jsGetVendorModelDhcp)(const shared_string& mac, const shared_string& vci,
                                              const shared_string& hostname, const shared_string& address);
    // jsRps (scripting): one call of the redirect-service script (operation
    // "add", "sub" or "reset", MAC, domain name, HTTP port, HTTPS port).
    // Default: nothing, as without a redirect-service account.
    void (*jsRps)(const shared_string& operation, const shared_string& mac, const shared_string& domain_name,
                  int http_port, int https_port);
    // jsOldModelName (scripting): the model name under which earlier
    // versions kept a phone's legacy key list. Default: "" (no name).
    shared_string (*jsOldModelName)(const shared_string& vendor, const shared_string& model);
    // jsUpgradeButtons (scripting): the upgrade script's conversion of a
    // legacy key list for the domain, vendor and model, as JSON text with
    // the array "buttons". Default: "" (nothing converted, the phone gets
    // no keys from the legacy list).
    shared_string (*jsUpgradeButtons)(int32_t domain, const std::vector<phone_button>& buttons,
                                      const shared_string& vendor, const shared_string& model);
    // jsTimezones (scripting): the time-zone script's text for a phone, by
    // the template's format name, the phone's address and its zone.
    // Default: "" (the template gets nothing).
    shared_string (*jsTimezones)(const shared_string& format, const shared_string& phone_address,
                                 const shared_string& zone);
};

extern prov_neighbour_services prov_neighbours;

} // namespace pbx

#pragma once
// The script hooks of phone provisioning: which vendor and model a phone is
// (from its DHCP, HTTP, TFTP or FTP and SIP requests), the redirect-service
// sync, the check-sync event text, and the button templates. Scripts
// "model.js", "rps.js" and "checksync.js" define the functions on system.
//
// Control half, under ctrl_run_mutex (or at start-up).
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// What the model hooks read back; untouched when the script gives no
// object.
struct phone_model {
    shared_string vendor;
    shared_string model;
    shared_string version;
};

struct tftp_phone_model : phone_model {
    shared_string mac;
    shared_string response;
    shared_string encoding;
    bool show = false;
};

struct sip_phone_model : phone_model {
    shared_string url;
    bool notify = false;
};

// system.getVendorModelDhcp(mac, vendor class, host name, address).
bool jsGetVendorModelDhcp(const shared_string& mac, const shared_string& vendor_class,
                          const shared_string& host_name, const shared_string& address, phone_model& out);
// system.getVendorModelHttp(mac, User-Agent).
bool jsGetVendorModelHttp(const shared_string& mac, const shared_string& user_agent, phone_model& out);
// system.getVendorModelTftp(file name, FTP user or empty). show is false
// before the call; after an object answer it is true when the answer has no
// response text, else the answer's boolean show (default false).
bool jsGetVendorModelTftp(const shared_string& file, const shared_string& ftp_user, tftp_phone_model& out);
// system.getVendorModelSip(vendor, model, version of the SIP request); the
// notify flag is written only after an object answer.
bool jsGetVendorModelSip(const shared_string& vendor, const shared_string& model, const shared_string& version,
                         sip_phone_model& out);

// system.rps(operation, mac, domain, HTTP port, HTTPS port) of "rps.js";
// nothing at all while every redirect-service account setting (provuser,
// provuser2..6, provuser9) is empty.
bool jsRps(const shared_string& operation, const shared_string& mac, const shared_string& domain, int32_t http_port,
           int32_t https_port);

// Guarded text hooks: the empty text when the function is missing or fails.
// The Event text of a check-sync NOTIFY for a phone of that User-Agent.
shared_string jsCheckSync(const shared_string& user_agent, bool reboot);
// The button template (JSON) of one vendor and model.
shared_string jsGetButtons(const shared_string& vendor, const shared_string& model);
// Every vendor and model with buttons (JSON).
shared_string jsGetVendorAndModels();

// Setting indexes of the redirect-service accounts.
constexpr int setting_provuser = 316;
constexpr int setting_provuser2 = 320;
constexpr int setting_provuser3 = 324;
constexpr int setting_provuser4 = 328;
constexpr int setting_provuser5 = 332;
constexpr int setting_provuser6 = 336;
constexpr int setting_provuser9 = 348;

} // namespace pbx

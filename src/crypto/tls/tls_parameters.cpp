#include "crypto/tls/tls_parameters.h"

#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "crypto/tls/neighbours.h"
#include "crypto/tls/tls_connection.h"

namespace pbx {

tls_version_limits tls_version_limits_of(const shared_string& name)
{
    if (name.equals("tls10"))
        return {tls_version_10, tls_version_10, dtls_version_10, dtls_version_10};
    if (name.equals("tls11"))
        return {tls_version_11, tls_version_11, dtls_version_between, dtls_version_between};
    if (name.equals("tls12"))
        return {tls_version_12, tls_version_12, dtls_version_12, dtls_version_12};
    if (name.equals("tls13"))
        return {tls_version_13, tls_version_13, dtls_version_10, dtls_version_12};
    return {tls_version_10, tls_version_12, dtls_version_10, dtls_version_12};
}

void tls_connection::set_versions(const shared_string& client_min, const shared_string& client_max,
                                  const shared_string& server_min, const shared_string& server_max,
                                  const shared_string& dtls_min, const shared_string& dtls_max,
                                  const shared_string& rc4, const shared_string& key_log)
{
    client_min_version = tls_version_limits_of(client_min).tls_min;
    client_max_version = tls_version_limits_of(client_max).tls_max;
    server_min_version = tls_version_limits_of(server_min).tls_min;
    server_max_version = tls_version_limits_of(server_max).tls_max;
    dtls_min_version = tls_version_limits_of(dtls_min).dtls_min;
    dtls_max_version = tls_version_limits_of(dtls_max).dtls_max;
    rc4_allowed = rc4.equals("true") ? 1 : 0;
    key_log_file = key_log;
}

void set_tls_parameters(tls_connection& connection)
{
    ctrl_run_mutex.must_own("set_tls_parameters", 1);
    shared_string key_log = ctrl_read_registry(setting_key_log_file);
    shared_string rc4 = ctrl_read_registry(setting_tls_rc4);
    shared_string dtls_max = ctrl_read_registry(setting_dtls_max_version);
    shared_string dtls_min = ctrl_read_registry(setting_dtls_min_version);
    shared_string server_max = ctrl_read_registry(setting_tls_max_version);
    shared_string server_min = ctrl_read_registry(setting_tls_min_version);
    shared_string client_max = ctrl_read_registry(setting_tlsc_max_version);
    shared_string client_min = ctrl_read_registry(setting_tlsc_min_version);
    connection.set_versions(client_min, client_max, server_min, server_max, dtls_min, dtls_max, rc4, key_log);
}

} // namespace pbx

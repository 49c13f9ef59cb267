#pragma once
// What call handling hands to the presence, as the call tests see it come
// out of the presence: a busy-lamp (dialog) state that the presence
// publishes, and the agent-group call list that a domain's web clients
// receive. While a presence_watch lives, every published dialog state calls
// dialog_state(account) and every domain whose web clients get the
// agent-group event calls acd_state(domain) (either may be null). The dialog
// states start empty, so the first calculation of an account after that
// always publishes; later ones publish when the account's list changed.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"
#include "presence/dialog_neighbours.h"
#include "presence/dialog_state.h"
#include "presence/neighbours.h"
#include "support/seam_override.h"

namespace call_test {

class presence_watch {
public:
    // Web clients watch the call lists of the domains 1 to this one, each
    // client under its domain's id.
    static constexpr int32_t watched_domains = 64;

    presence_watch(void (*dialog_state)(int32_t account), void (*acd_state)(int32_t domain))
    {
        on_dialog_state = dialog_state;
        on_acd_state = acd_state;
        pbx::clear_dialog_states();
        pbx::dialog_neighbours.jsEmitDialogState = [](int32_t, int32_t account, const pbx::dialog_list&) {
            if (on_dialog_state)
                on_dialog_state(account);
        };
        pbx::presence_neighbours.web_clients = [] {
            std::vector<pbx::web_client> out;
            for (int32_t domain = 1; domain <= watched_domains; ++domain) {
                pbx::web_client c;
                c.id = domain;
                c.domain = domain;
                c.subscription = pbx::shared_string("calls");
                out.push_back(c);
            }
            return out;
        };
        pbx::presence_neighbours.send_to_web_client = [](int32_t id, const pbx::shared_string& text) {
            if (on_acd_state && text.equals("{\"action\":\"user-state\",\"type\":\"acds\"}"))
                on_acd_state(id);
        };
    }
    ~presence_watch() { pbx::clear_dialog_states(); }
    // Points the agent-group event at another recorder.
    static void watch_acd_state(void (*acd_state)(int32_t domain)) { on_acd_state = acd_state; }
    presence_watch(const presence_watch&) = delete;
    presence_watch& operator=(const presence_watch&) = delete;

private:
    static inline void (*on_dialog_state)(int32_t) = nullptr;
    static inline void (*on_acd_state)(int32_t) = nullptr;

    test_support::seam_override<pbx::dialog_state_services> dialog_{pbx::dialog_neighbours};
    test_support::seam_override<pbx::presence_services> presence_{pbx::presence_neighbours};
};

} // namespace call_test

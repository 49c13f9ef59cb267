#pragma once
// /rest/system/session, the door of the web interface and the phone apps:
// GET describes the client's login state, POST and PUT carry one action
// ("auth", "session", "id", "domain", "lang", "reset", "delete", "3rd",
// "google"), DELETE logs out. Login tickets ("3rd") let a system
// administrator hand a ready login to another program; each is redeemed at
// most once and goes after 30 seconds. Control half, under ctrl_run_mutex;
// the ticket timers run on ctrl_timer_queue.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"

namespace pbx {

class http_request;

// One login ticket. maker_row is the "admins" row of the system
// administrator who made an "admin" ticket (0: the main administrator); the
// session it gives has the maker's standing, never more.
struct login_ticket {
    shared_string type; // "admin", "domain" or "user"
    shared_string id;
    shared_string domain;
    shared_string login_id;
    shared_string login_domain;
    shared_string name;
    int32_t maker_row = 0;
    timeout timer;
};

// Ticket key -> ticket. Never destroyed.
extern std::map<shared_string, login_ticket>& login_tickets;

// Seconds a ticket waits to be redeemed.
constexpr int32_t login_ticket_seconds = 30;

// The timer of a ticket: removes the ticket with that key.
void login_ticket_expired(const shared_string& key);

// The host of the token-information service that Google sign-in asks, with
// its port.
extern shared_string oauth_token_host;

void rest_system_session(http_request& request, const shared_string& method, const shared_string& body,
                         const shared_string& host);

} // namespace pbx

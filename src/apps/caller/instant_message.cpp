// Instant messages from one account to the registrations of another, paced:
// at most five are handed to the server half and unanswered at a time, the
// others wait. A message is forgotten once it is older than a second
// (nothing is retried); waiting messages move up, oldest first, whenever an
// answer or that ageing makes room, and always before a newer message.
#include <deque>

#include "accounts/account_accessors.h"
#include "apps/caller/caller.h"
#include "bus/notice_msgs.h"
#include "call/call_log.h"
#include "core/random.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/live_contacts.h"

namespace pbx {

namespace {

std::deque<pending_instant_message> instmsg_sent;
std::deque<pending_instant_message> instmsg_queue;

void instmsg_post(const pending_instant_message& m)
{
    post_send_message(m.destinations, m.from, m.to, m.call_id, m.content_type, m.body, m.headers);
}

// Forgets the messages on their way that are more than a second old.
void instmsg_age(int64_t now_ticks)
{
    while (!instmsg_sent.empty() && ms_from_ticks(now_ticks - instmsg_sent.front().created) > instant_message_age_ms)
        instmsg_sent.pop_front();
}

// Moves waiting messages, oldest first, into the room there is.
void instmsg_move_up()
{
    while (!instmsg_queue.empty() && instmsg_sent.size() < instant_messages_in_flight) {
        instmsg_sent.push_back(instmsg_queue.front());
        instmsg_queue.pop_front();
        instmsg_post(instmsg_sent.back());
    }
}

} // namespace

int32_t send_instant_message_at(int32_t from_account, int32_t to_account, const shared_string& body,
                                const shared_string& content_type, const shared_string& subject, int64_t now_ticks)
{
    pending_instant_message m;
    m.from_account = from_account;
    m.to_account = to_account;
    m.from = account_name_addr(from_account);
    m.to = account_name_addr(to_account);
    m.call_id = random_token(8);
    m.call_id.append("@pbx");
    m.content_type = content_type;
    m.body = body;
    if (!subject.empty())
        m.headers[shared_string("Subject")] = subject;
    m.created = now_ticks;

    account_contacts contacts;
    get_account_contacts(contacts, to_account);
    for (const int32_t row : contacts.registrations)
        m.destinations.insert(tables::registrations.get(row, shared_string("callid")));
    account_contacts_release(contacts);
    const int32_t count = int32_t(m.destinations.size());

    instmsg_age(now_ticks);
    log_call_global(log_category_sip, 8, "Sending IM from %s to %s (%d destinations)", m.from, m.to, count);
    instmsg_move_up();
    if (instmsg_queue.empty() && instmsg_sent.size() < instant_messages_in_flight) {
        instmsg_sent.push_back(m);
        instmsg_post(m);
    } else if (instmsg_queue.size() >= instant_message_queue_limit) {
        log_call_global(log_category_sip, 4, "Instant message queue full, dropping the message from %s to %s", m.from,
                        m.to);
    } else {
        instmsg_queue.push_back(m);
    }
    return count;
}

int32_t send_instant_message(int32_t from_account, int32_t to_account, const shared_string& body,
                             const shared_string& content_type, const shared_string& subject)
{
    return send_instant_message_at(from_account, to_account, body, content_type, subject, ticks_now());
}

void instant_message_answered_at(const shared_string& call_id, int64_t now_ticks)
{
    for (auto it = instmsg_sent.begin(); it != instmsg_sent.end();)
        it = it->call_id.equals(call_id) ? instmsg_sent.erase(it) : it + 1;
    instmsg_age(now_ticks);
    instmsg_move_up();
}

void instant_message_answered(const shared_string& call_id) { instant_message_answered_at(call_id, ticks_now()); }

const std::deque<pending_instant_message>& instant_messages_sent() { return instmsg_sent; }
const std::deque<pending_instant_message>& instant_messages_queued() { return instmsg_queue; }

void instant_messages_reset()
{
    instmsg_sent.clear();
    instmsg_queue.clear();
}

} // namespace pbx

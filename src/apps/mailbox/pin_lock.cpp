/*
 * Counts wrong PINs per account in one in-memory map and turns too many of them into a timed lock.
 * The caller passes in the time and the limit, so the checking and counting functions must be
 * given times of one and the same clock. A lock ends by comparison with the time passed in; no
 * timer runs. Logging, the access list report and the mail to the owner are separate calls that
 * leave the counts alone.
 */
#include "apps/mailbox/pin_lock.h"

#include <map>

#include "accounts/account_accessors.h"
#include "call/call_log.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "mail/smtp/send_email.h"
#include "net/access_list.h"
#include "net/address.h"

namespace pbx {

namespace {

struct pin_record {
    int32_t failures = 0;
    int64_t last_failure_ms = 0;
    // 0 means never locked. A time that has passed stays here until the next wrong PIN resets the
    // record or a right one erases it.
    int64_t locked_until_ms = 0;
};

// By account id.
std::map<int32_t, pin_record> pin_records;

int64_t pin_clock_now() { return ms_from_ticks(ticks_now()); }

} // namespace

int64_t (*mailbox_pin_clock)() = pin_clock_now;

int32_t mailbox_pin_limit(int32_t domain)
{
    const int32_t configured = domain > 0 ? tables::domains.get(domain, shared_string("mb_fail_count")).to_int() : 0;
    return configured > 0 ? configured : default_pin_failure_limit;
}

int64_t mailbox_lock_left_ms(int32_t account, int64_t now_ms)
{
    // A lookup with find adds no record for an account that never failed.
    const auto found = pin_records.find(account);
    if (found == pin_records.end() || found->second.locked_until_ms <= now_ms)
        return 0;
    return found->second.locked_until_ms - now_ms;
}

bool mailbox_pin_failed(int32_t account, int32_t limit, int64_t now_ms)
{
    pin_record& r = pin_records[account];
    // An expired lock wipes the whole record, so the next wrong PIN counts as the first instead of
    // locking again on the old total.
    if (r.locked_until_ms != 0 && r.locked_until_ms <= now_ms)
        r = pin_record();
    if (r.failures > 0 && now_ms - r.last_failure_ms >= pin_failures_forgotten_ms)
        r.failures = 0;
    ++r.failures;
    r.last_failure_ms = now_ms;
    // The limit itself is still allowed: with limit 5, failures 1 to 5 return false and the sixth
    // locks. Wrong PINs during a lock are counted but neither extend it nor return true, so the
    // caller sees true once per lock.
    if (r.failures <= limit || r.locked_until_ms > now_ms)
        return false;
    r.locked_until_ms = now_ms + pin_lock_ms;
    return true;
}

void mailbox_pin_passed(int32_t account) { pin_records.erase(account); }

void mailbox_pin_records_clear() { pin_records.clear(); }

void report_pin_failure(int32_t domain, int32_t leg, int32_t account)
{
    // "udp:192.0.2.1:5060", "tls:[2001:db8::1]:5061".
    const shared_string source = tables::legs.get(leg, shared_string("source"));
    const shared_string mailbox = account_address(account);
    shared_string line;
    format_text(line, "Wrong PIN for the mailbox of %s from %s", 2, format_arg_string(mailbox),
                format_arg_string(source.empty() ? shared_string("no SIP source") : source));
    log_call_line(domain, log_category_app, 4, "%s", line);
    // A trunk's call comes from the provider, not from the guesser behind
    // it: the provider's address is never made to pay (the mailbox's own
    // count stops that guesser).
    if (!tables::legs.get(leg, shared_string("trunk")).empty())
        return;
    const int type = transport_from_name(source.field(0, ':'));
    if (type == 0)
        return;
    const shared_string rest = source.rest(1, ':');
    const shared_string address = ip_text_to_bytes(get_host_part(rest));
    // 4 bytes are IPv4 and 16 are IPv6; a host part that gives neither is logged but not reported.
    if (address.length() != 4 && address.length() != 16)
        return;
    // The line goes with the failure, so that the blacklisting names the
    // mailbox that was guessed at.
    access_list_report_failure(ticks_now(), address_port(address, get_port_part(rest).to_int()), pin_failure_weight,
                               type == 1 ? access_udp : access_tcp, shared_string("PIN"), line, mailbox);
}

void notice_mailbox_locked(int32_t account, int32_t failures)
{
    shared_string body;
    format_text(body,
                "Your mailbox %s was locked for %d minutes after %d wrong PINs. Until then it takes no PIN, not "
                "even the right one.\r\n",
                3, format_arg_string(account_name(account)), format_arg_int(int32_t(pin_lock_ms / 60000)),
                format_arg_int(failures));
    const mail_header_list headers = {{shared_string("Content-Type"), shared_string("text/plain")},
                                      {shared_string("Content-Transfer-Encoding"), shared_string("base64")},
                                      {shared_string("Subject"), shared_string("Mailbox locked")}};
    send_email_to_user(account, base64_encode(body, 18), headers);
}

} // namespace pbx

/*
 * Answers template words with data of the phone's request, its account and its domain, and can
 * render other texts on the way. The handlers read the current account from the render state, and
 * those that need one write nothing when it is 0. Parameters and file hashes go back into the
 * engine through pnp_render_nested with a changed copy of the state, so they share the depth limit
 * and the budget of the running render. Where a secret is written, its place in the output must be
 * noted in the spans, which hold start and length. register_phone_words enters the handlers in the
 * engine's table and has to run before the first render.
 */
#include "prov/template/phone_words.h"

#include <cstdio>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "call/dialplan/languages.h"
#include "call/dialplan/phone_dialplans.h"
#include "core/domain_log.h"
#include "core/logging.h"
#include "core/regex.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/url_encode.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "prov/delivery/pnp_delivery.h"
#include "prov/neighbours.h"
#include "prov/rules/pnp_rules.h"
#include "prov/template/named_values.h"
#include "prov/template/template_engine.h"
#include "prov/timezone/timezone_entry.h"
#include "prov/timezone/timezone_values.h"
#include "web/neighbours.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

// These are indexes as ctrl_read_registry takes them. They are not looked up by name, so they must
// stay in step with the settings' numbering.
constexpr int phone_words_setting_timeformat = 243;
constexpr int phone_words_setting_dateformat = 244;

// The attribute, and whether the request has it.
bool phone_words_attribute(const pnp_render& r, const shared_string& name, shared_string& value)
{
    // An absent attribute leaves value untouched and returns false, so a caller can tell it from
    // one that is present but empty.
    auto it = r.attributes->find(name);
    if (it == r.attributes->end())
        return false;
    value = it->second;
    return true;
}

// Reads the row of the current account's domain, so the caller must have ruled out account 0
// first.
shared_string phone_words_domain_column(const pnp_render& r, const char* column)
{
    return tables::domains.get(account_domain(r.account), shared_string(column));
}

void phone_word_mac(pnp_render& r, const string_vector& args)
{
    shared_string value;
    phone_words_attribute(r, shared_string("mac"), value);
    // Zeros stand in for an absent or empty address, so that the place in the file still holds
    // twelve digits.
    if (value.empty())
        value = "000000000000";
    if (!pnp_argument(args, 1).equals("colon")) {
        r.raw(value);
        return;
    }
    // The colon form is always in lower case, while the plain form above keeps the case of the
    // request: "00AA11BB22CC" becomes "00:aa:11:bb:22:cc".
    const shared_string lower = value.to_lower();
    shared_string out;
    for (int i = 0; i < 12; i += 2) {
        if (i > 0)
            out.append(":");
        out.append(lower.substr(i, 2));
    }
    r.raw(out);
}

void phone_word_attribute(pnp_render& r, const string_vector& args)
{
    shared_string value;
    if (phone_words_attribute(r, pnp_argument(args, 1), value))
        r.raw(value);
}

void phone_word_attribute_partial(pnp_render& r, const string_vector& args)
{
    shared_string value;
    if (!phone_words_attribute(r, pnp_argument(args, 1), value))
        return;
    // The second argument counts characters to drop from the end: "ABCDEF" with 2 gives "ABCD". A
    // count of the full length or more writes nothing, and a negative one counts as 0 and keeps
    // the whole value.
    const int64_t cut = pnp_argument(args, 2).to_int();
    if (cut < value.length())
        r.raw(value.substr(0, int(value.length() - (cut < 0 ? 0 : cut))));
}

void phone_word_attribute_match(pnp_render& r, const string_vector& args)
{
    shared_string value;
    // What the search returns is written, not the whole attribute. A request without the attribute
    // writes nothing, and the pattern is not tried.
    if (phone_words_attribute(r, pnp_argument(args, 1), value))
        r.raw(regex_search(value, pnp_argument(args, 2)));
}

// A column of the domain's row, as stored; one stored encrypted is written
// as a secret.
void phone_word_starcode(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const shared_string column = pnp_argument(args, 1);
    const shared_string value = tables::domains.get(account_domain(r.account), column);
    // The span must be entered before the value is written, because the current length of the
    // output is the value's start. The value goes out unescaped, so its stored length is also its
    // written length.
    if (tables::domains.is_encrypted(column) && !value.empty())
        (*r.spans)[r.output.length()] = value.length();
    r.raw(value);
}

void phone_word_dialplan(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const int32_t domain = account_domain(r.account);
    // The domain names its dial plan in this column, and the argument is handed on to choose how
    // the plan is written. A domain without a plan writes nothing.
    const shared_string plan = tables::domains.get(domain, shared_string("dp"));
    if (!plan.empty())
        r.encoded(get_dialplan(domain, plan, pnp_argument(args, 1)));
}

void phone_word_emergency_numbers(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const shared_string separator = pnp_argument(args, 1);
    // The column holds the numbers separated by blanks, and the loop joins them again with the
    // template's separator: "911 112" with the argument "|" gives "911|112". Without an argument
    // they are joined by a blank.
    const string_vector numbers = split(phone_words_domain_column(r, "e911"), ' ');
    shared_string out;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            out.append(separator.empty() ? shared_string(" ") : separator);
        out.append(numbers[i]);
    }
    r.raw(out);
}

// Takes the value from the nearest row (account, domain, system) or from the declared default, and
// renders it as a template of its own unless it belongs to an account.
void phone_word_parameter(pnp_render& r, const string_vector& args)
{
    const shared_string name = pnp_argument(args, 1);
    // The declaration comes first: a stored row whose parameter is no longer declared is not read,
    // and the log line at level 7 is the only sign.
    auto definition = pnp_parameter_definitions.find(name);
    if (definition == pnp_parameter_definitions.end()) {
        log_global_and_domain(r.domain, log_category_prov, 7, [&] {
            shared_string line("PnP parameter ");
            line.append(name);
            line.append(" not found");
            return line;
        });
        return;
    }
    const int32_t domain = account_domain(r.account);
    const int32_t row = find_pnp_parm(domain, r.account, name);
    // A row wins even when its value is empty; the declared default is used only when there is no
    // row.
    const shared_string text = row > 0 ? tables::pnp_parms.get(row, shared_string("value")) : definition->second.value;
    // An account's own value is what its user stored: data, written as it
    // stands, never rendered. The values of the domain, of the system and
    // the declared default are the administrators' templates.
    if (row > 0 && !tables::pnp_parms.get(row, shared_string("user")).empty()) {
        r.raw(text);
        return;
    }
    // The copy lets the nested render run under another domain and owner while r keeps its own.
    // The pointers in it still lead to the same attributes and budget.
    pnp_render outer = r;
    outer.domain = domain;
    // The owner decides which settings the global word may write into the text. A row without a
    // domain is the system's; without any row the declared default keeps the owner of the text
    // around it.
    if (row > 0)
        outer.owner = tables::pnp_parms.get(row, shared_string("domain")).empty() ? pnp_text_owner::system
                                                                                   : pnp_text_owner::domain;
    pnp_secret_spans inner;
    const shared_string value = pnp_render_nested(outer, text, *r.accounts, 0, inner);
    // The nested spans count from the start of the nested text, so they are moved by the length
    // written so far. With 120 characters in the output, a secret at 5 is entered at 125. This
    // must be measured before the value is written.
    const int32_t at = r.output.length();
    for (const auto& [position, length] : inner)
        (*r.spans)[at + position] = length;
    // The nested render has already escaped what it inserted; writing the result through encoded
    // would escape it twice.
    r.raw(value);
}

void phone_word_filehash(pnp_render& r, const string_vector& args)
{
    const shared_string name = pnp_argument(args, 1);
    // The choice is between whole rule sets: a domain with a set of its own does not fall back to
    // set 0 for a file that its set lacks.
    auto set = pnp_rule_sets.find(r.domain);
    if (set == pnp_rule_sets.end())
        set = pnp_rule_sets.find(0);
    if (set == pnp_rule_sets.end())
        return;
    auto rule = set->second.find(name);
    if (rule == set->second.end())
        return;
    // An archive has no text to render, so its hash is taken from the finished image. The call
    // gets an empty map instead of the request's attributes.
    if (rule->second.encoding.equals("tar")) {
        std::map<shared_string, shared_string> own;
        r.raw(md5_hex(pnp_tar_image(r.domain, r.account, name, rule->second, own)));
        return;
    }
    shared_string modified;
    web_pages::page_source source;
    // The call also fills source, which says whose copy of the file was read, so the owner can
    // only be set after it.
    const shared_string text = web_pages::get_administrators_file(name, modified, r.domain, r.account, source);
    // The hash is taken over the rendered file and not over its template, so the name, encoding
    // and owner must be those of the other file.
    pnp_render outer = r;
    outer.template_name = name;
    outer.encoding = rule->second.encoding;
    outer.owner = source == web_pages::page_source::domain_copy ? pnp_text_owner::domain : pnp_text_owner::system;
    // These spans are dropped: only the hash reaches the output, so there is no position in it to
    // mark.
    pnp_secret_spans own;
    r.raw(md5_hex(pnp_render_nested(outer, text, *r.accounts, 0, own)));
}

// The local time as day, month, year, hour and "00": the minute is not
// written.
void phone_word_ddmmyyhhmm(pnp_render& r, const string_vector&)
{
    local_time t;
    // The system's default time zone is used here, not the account's.
    timezone_entry::get_localtime3(t, time_ms::now().seconds(), view_of(get_default_timezone()));
    char text[16];
    // Five fields of two digits make ten characters, which fit the buffer with their end mark. At
    // 14:35 on day 7 of month 3 in a year ending in 25 the result is "0703251400".
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", t.day, t.month, t.year % 100, t.hour, 0);
    r.raw(shared_string(text));
}

void phone_word_language(pnp_render& r, const string_vector&)
{
    if (r.account != 0)
        r.encoded(get_account_web_language(r.account));
}

void phone_word_lng(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    // The argument has the form PAGE#TEXT: the first part picks the dictionary page and the second
    // is the text to look up in the account's web language. Without a "#" nothing is written.
    const string_vector parts = split(pnp_argument(args, 1), '#');
    if (parts.size() < 2)
        return;
    r.encoded(web_dispatch.dict_translate(web_dispatch.dict_page_key(parts[0]), parts[1],
                                          get_account_web_language(r.account)));
}

// FORM12 for "12" (or, unset, in a country with code 1), else FORM24; the
// date format the same way with "us".
void phone_word_us_or_other(pnp_render& r, const string_vector& args, int setting, const char* us_value,
                            size_t us_index, size_t other_index)
{
    if (r.account == 0)
        return;
    // The system setting decides when it has a value, and only an empty one leaves the choice to
    // the domain's country code. With "24" set, a domain in country 1 still gets the other form.
    const shared_string value = ctrl_read_registry(setting);
    const bool us = value.empty() ? tables::domains.get(r.domain, shared_string("country_code")).equals("1")
                                  : value.equals(us_value);
    r.encoded(pnp_argument(args, us ? us_index : other_index));
}

void phone_word_timeformat(pnp_render& r, const string_vector& args)
{
    // The template gives the 24-hour form first and the 12-hour form second, hence the index 2 for
    // the first choice; the date word below uses the same order.
    phone_word_us_or_other(r, args, phone_words_setting_timeformat, "12", 2, 1);
}

void phone_word_dateformat(pnp_render& r, const string_vector& args)
{
    phone_word_us_or_other(r, args, phone_words_setting_dateformat, "us", 2, 1);
}

// A setting of the account or its domain mapped through KEY=TEXT pairs.
void phone_word_enum(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const shared_string kind = pnp_argument(args, 1).to_lower();
    const shared_string name = pnp_argument(args, 2).to_lower();
    const int32_t domain = account_domain(r.account);
    shared_string value;
    // The language names have lookups of their own and are caught before the general read, so that
    // those lookups decide the value and not the plain setting or column.
    if (kind.equals("extension")) {
        if (name.equals("lang_web"))
            value = get_account_web_language(r.account);
        else if (name.equals("lang_audio"))
            value = account_audio_language(r.account, domain);
        else
            value = get_account_setting(r.account, name);
    } else if (kind.equals("domain")) {
        if (name.equals("lang_web"))
            value = get_domain_web_language(domain);
        else if (name.equals("lang_audio"))
            value = domain_audio_language(domain);
        else if (name.equals("lang_tones"))
            value = domain_tone_language(domain);
        else
            value = tables::domains.get(domain, name);
    } else {
        // An unknown kind writes nothing at all, not even the default.
        return;
    }
    // Pairs start at the fifth word, behind the default. With the arguments "extension lang_web 0
    // en=1 de=2" the language "de" gives "2" and "fr" gives "0". A pair is split at "=" before it
    // is decoded, so a key or text that holds a blank or "=" can be written in encoded form. The
    // first match wins.
    for (size_t i = 4; i < args.size(); ++i) {
        if (form_decode(args[i].field(0, '=')).equals(value)) {
            r.encoded(form_decode(args[i].field(1, '=')));
            return;
        }
    }
    // No pair matched; the default is written as the template has it, without the decoding that
    // the pairs get.
    r.encoded(pnp_argument(args, 3));
}

// Hands the address on in the form the request has it, bytes or text, without converting it.
shared_string phone_words_ip(const pnp_render& r)
{
    shared_string ip;
    phone_words_attribute(r, shared_string("ip"), ip);
    return ip;
}

void phone_word_timezone(pnp_render& r, const string_vector& args)
{
    if (r.account != 0)
        r.raw(prov_neighbours.jsTimezones(pnp_argument(args, 1), phone_words_ip(r), get_account_timezone(r.account)));
}

// The text behind the word, inner blanks kept.
void phone_word_tz(pnp_render& r, const string_vector&)
{
    // The text is cut from the whole placeholder, which the engine stores just before it calls a
    // handler. The split arguments would not do, as splitting drops repeated blanks.
    const int blank = r.placeholder.find(" ");
    const shared_string text =
        blank < 0 ? shared_string() : r.placeholder.substr_from(blank + 1).trim_set(shared_string(" \t\r\n"));
    // A phone without accounts gets an empty zone and the lookup still runs, whereas the timezone
    // word writes nothing in that case.
    const shared_string zone = r.accounts->empty() ? shared_string() : get_account_timezone(r.account);
    r.raw(timezone_entry::get_parameter(zone, text, phone_words_ip(r)));
}

} // namespace

// The handlers have no linkage outside this unit, so a new one can be reached only after it gets a
// row here.
void register_phone_words()
{
    static constexpr struct {
        const char* word;
        pnp_word_handler handler;
    } words[] = {
        {"mac", phone_word_mac},
        {"attribute", phone_word_attribute},
        {"attribute-partial", phone_word_attribute_partial},
        {"attribute-match", phone_word_attribute_match},
        {"starcode", phone_word_starcode},
        {"dialplan", phone_word_dialplan},
        {"emergency-numbers", phone_word_emergency_numbers},
        {"parameter", phone_word_parameter},
        {"filehash", phone_word_filehash},
        {"ddmmyyhhmm", phone_word_ddmmyyhhmm},
        {"language", phone_word_language},
        {"lng", phone_word_lng},
        {"timeformat", phone_word_timeformat},
        {"dateformat", phone_word_dateformat},
        {"enum", phone_word_enum},
        {"timezone", phone_word_timezone},
        {"tz", phone_word_tz},
    };
    for (const auto& w : words)
        pnp_register_word(w.word, w.handler);
}

} // namespace pbx

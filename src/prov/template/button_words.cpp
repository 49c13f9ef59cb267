#include "prov/template/button_words.h"

#include "accounts/account_accessors.h"
#include "core/domain_log.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "crypto/certificate_store.h"
#include "crypto/trusted_authorities.h"
#include "db/schema.h"
#include "prov/buttons/aastra_buttons.h"
#include "prov/buttons/ale_buttons.h"
#include "prov/buttons/drux_buttons.h"
#include "prov/buttons/fanvil_buttons.h"
#include "prov/buttons/grandstream_buttons.h"
#include "prov/buttons/htek_buttons.h"
#include "prov/buttons/maxwell_buttons.h"
#include "prov/buttons/panasonic_buttons.h"
#include "prov/buttons/polycom_buttons.h"
#include "prov/buttons/shandong_buttons.h"
#include "prov/buttons/spa_buttons.h"
#include "prov/buttons/vtech_buttons.h"
#include "prov/buttons/yealink_buttons.h"
#include "prov/delivery/network_values.h"
#include "prov/delivery/pnp_delivery.h"
#include "prov/template/template_engine.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

shared_string button_words_attribute(const pnp_render& r, const char* name)
{
    auto it = r.attributes->find(shared_string(name));
    return it == r.attributes->end() ? shared_string() : it->second;
}

// The key words: each writes its vendor's keys for the current account.
template <shared_string (*writer)(int32_t, const shared_string&)>
void button_word_keys_of(pnp_render& r, const string_vector&)
{
    if (r.account != 0)
        r.raw(writer(r.account, button_words_attribute(r, "mac")));
}

template <shared_string (*writer)(int32_t, const shared_string&, const shared_string&)>
void button_word_keys_with_argument(pnp_render& r, const string_vector& args)
{
    if (r.account != 0)
        r.raw(writer(r.account, button_words_attribute(r, "mac"), pnp_argument(args, 1)));
}

void button_word_yealink_keys(pnp_render& r, const string_vector&)
{
    if (r.account != 0)
        r.raw(yealink_buttons(r.account, button_words_attribute(r, "mac"),
                              button_words_attribute(r, "model").to_upper()));
}

// The minibrowser key carries the phone's password: its place in the
// output is recorded as a secret.
void button_word_fanvil2_keys(pnp_render& r, const string_vector& args)
{
    if (r.account == 0)
        return;
    const shared_string base = get_provisioning_url(account_domain(r.account), *r.attributes, shared_string(), true);
    std::map<int32_t, int32_t> secrets;
    const shared_string text =
        fanvil2_buttons(r.account, button_words_attribute(r, "mac"), pnp_argument(args, 1), base, &secrets);
    const int32_t at = r.output.length();
    for (const auto& [position, length] : secrets)
        (*r.spans)[at + position] = length;
    r.raw(text);
}

// The address-book fields read the row whose id is the current account:
// the entry itself inside an address-book loop. Outside one the id is an
// account's, which may name any row: only a row of the render's domain is
// read.
shared_string button_word_adrbook_column(const pnp_render& r, const char* column)
{
    table& book = tables::adrbook;
    if (r.domain <= 0 || !book.exists(r.account) ||
        !book.get(r.account, shared_string("domain")).equals(shared_string(r.domain)))
        return shared_string();
    return book.get(r.account, shared_string(column));
}

void button_word_adrbook_first_name(pnp_render& r, const string_vector&)
{
    r.encoded(button_word_adrbook_column(r, "first"));
}

void button_word_adrbook_last_name(pnp_render& r, const string_vector&)
{
    r.encoded(button_word_adrbook_column(r, "name"));
}

void button_word_adrbook_number(pnp_render& r, const string_vector&)
{
    r.encoded(button_word_adrbook_column(r, "number"));
}

void button_word_adrbook_name(pnp_render& r, const string_vector&)
{
    const shared_string first = button_word_adrbook_column(r, "first");
    const shared_string name = button_word_adrbook_column(r, "name");
    const shared_string gap(first.empty() || name.empty() ? "" : " ");
    r.encoded(shared_string::concat(shared_string::concat(first, gap), name));
}

void button_word_adrbook_speed(pnp_render& r, const string_vector&)
{
    const shared_string speed = button_word_adrbook_column(r, "speed");
    if (!speed.empty())
        r.encoded(speed.substr_from(1));
}

template <int kind>
void button_word_multicast_value(pnp_render& r, const string_vector& args)
{
    if (r.account != 0)
        r.raw(pnp_multicast_groups(r.account, pnp_argument(args, 1).to_int(), kind, pnp_argument(args, 2)));
}

void button_word_certificate_log(const pnp_render& r, int level, const char* format, const shared_string& host)
{
    log_global_and_domain(r.domain, log_category_prov, level,
                          [&] { return shared_string(format).replace_all("%s", host); });
}

// The root the phone must trust for the certificate it is shown under its
// host name: a self-signed end of the chain, else the authority above it.
void button_word_certificate(pnp_render& r, const string_vector& args)
{
    const shared_string host = button_words_attribute(r, "host");
    certificate_record record;
    if (certificate_store_has(shared_string("domain"), host))
        certificate_store_find(record, shared_string("domain"), host, false);
    else
        certificate_store_find(record, shared_string("default"), shared_string("default"), false);
    shared_string der;
    if (record.chain.size() > 1 && verify_signature(record.chain.back())) {
        der = record.chain.back();
        button_word_certificate_log(r, 7, "Provision self-signed certificate from chain for %s", host);
    } else {
        shared_string name;
        find_chain_root(name, record.chain, der);
        if (name.to_lower().equals("zantro root ca"))
            add_root_ca();
        button_word_certificate_log(r, 7, "Provision trusted certificate for chain %s", host);
    }
    const shared_string groups_text = pnp_argument(args, 1);
    const int groups = args.size() > 1 ? groups_text.to_int() : 65536;
    shared_string text = base64_encode(der, groups);
    if (text.empty()) {
        button_word_certificate_log(r, 5, "Could not find a root CA for provisioning for %s", host);
        return;
    }
    if (groups == 0)
        text = shared_string::concat("\r\n", text);
    r.raw(text);
}

// A picture of the web file store; the name must not leave the folder.
void button_word_image(pnp_render& r, const string_vector& args)
{
    const shared_string name = pnp_argument(args, 1);
    if (!is_safe_file_name(name))
        return;
    shared_string modified;
    const shared_string bytes =
        web_pages::get_file(shared_string::concat("img/", name), modified, account_domain(r.account), r.account);
    if (pnp_argument(args, 2).equals("base64"))
        r.raw(base64_encode(bytes, 18));
}

} // namespace

void register_button_words()
{
    static constexpr struct {
        const char* word;
        pnp_word_handler handler;
    } words[] = {
        {"spa-buttons", button_word_keys_of<spa_buttons>},
        {"yealink-buttons", button_word_yealink_keys},
        {"ale-buttons", button_word_keys_of<ale_buttons>},
        {"aastra-buttons", button_word_keys_of<aastra_buttons>},
        {"shandong-buttons", button_word_keys_of<shandong_buttons>},
        {"vtech-buttons", button_word_keys_of<vtech_buttons>},
        {"htek-buttons", button_word_keys_of<htek_buttons>},
        {"drux-buttons", button_word_keys_of<drux_buttons>},
        {"maxwell-buttons", button_word_keys_of<maxwell_buttons>},
        {"fanvil2-buttons", button_word_fanvil2_keys},
        {"fanvil1-buttons", button_word_keys_with_argument<fanvil1_buttons>},
        {"grandstream-buttons", button_word_keys_of<grandstream_buttons>},
        {"grandstream2-buttons", button_word_keys_of<grandstream2_buttons>},
        {"panasonic-buttons", button_word_keys_with_argument<panasonic_buttons>},
        {"polycom-buttons", button_word_keys_of<polycom_buttons>},
        {"polycom-adrbook", button_word_keys_of<polycom_adrbook>},
        {"adrbook-first-name", button_word_adrbook_first_name},
        {"adrbook-last-name", button_word_adrbook_last_name},
        {"adrbook-name", button_word_adrbook_name},
        {"adrbook-number", button_word_adrbook_number},
        {"adrbook-speed", button_word_adrbook_speed},
        {"multicast-adr", button_word_multicast_value<0>},
        {"multicast-port", button_word_multicast_value<1>},
        {"multicast-adrport", button_word_multicast_value<2>},
        {"multicast-size", button_word_multicast_value<3>},
        {"multicast-name", button_word_multicast_value<4>},
        {"multicast-number", button_word_multicast_value<5>},
        {"certificate", button_word_certificate},
        {"image", button_word_image},
    };
    for (const auto& w : words)
        pnp_register_word(w.word, w.handler);
}

} // namespace pbx

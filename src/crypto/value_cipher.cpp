#include "crypto/value_cipher.h"

#include "core/encoding.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "crypto/aes_key.h"
#include "crypto/neighbours.h"

namespace pbx {

namespace {

constexpr int key_size = 16;
constexpr int iv_size = 16;

// Built in; stored data depends on it, so it never changes.
const char built_in_constant[key_size + 1] = "k7Qz#Vw2!tR9mLp4";

shared_string& key_constant()
{
    static shared_string constant(built_in_constant, key_size);
    return constant;
}

// The one context of the table cipher. Its key schedule is kept with the
// setting text it was made from and made again whenever the setting (or
// the constant) changes, so every call still works with the current key.
aes_key table_aes;
shared_string keyed_setting;
bool keyed = false;

void set_up_context()
{
    shared_string setting = ctrl_read_registry(setting_random);
    if (keyed && !setting.empty() && setting.equals(keyed_setting))
        return;
    table_aes.set_size(128, aes_mode_cfb);
    table_aes.set_key(table_key());
    // table_key may just have made the setting.
    keyed_setting = ctrl_read_registry(setting_random);
    keyed = true;
}

} // namespace

table_iv_function table_iv_source = random_bytes;

void set_table_key_constant(const shared_string& constant)
{
    keyed = false;
    if (constant.empty()) {
        key_constant() = shared_string(built_in_constant, key_size);
        return;
    }
    shared_string c = constant.left(key_size);
    c.append(shared_string('\0', key_size - c.length()));
    key_constant() = c;
}

shared_string table_key()
{
    shared_string setting = ctrl_read_registry(setting_random);
    shared_string installation;
    if (setting.empty()) {
        installation = random_bytes(key_size);
        crypto_services.write_setting(setting_random, base64_encode(installation, 0));
        // Saving encrypts the secret settings, which asks for this key
        // again. Save only when the value reads back: before the settings
        // reader is installed it does not, and saving would recurse
        // without end.
        if (!ctrl_read_registry(setting_random).empty())
            crypto_services.save_settings();
    } else {
        installation = base64_decode(setting);
    }
    // Bytes past a short installation value are 0; a long one is cut.
    shared_string key = installation.bitwise_xor(key_constant()).left(key_size);
    return key;
}

shared_string table_encrypt(const shared_string& value)
{
    set_up_context();
    shared_string iv = table_iv_source(iv_size);
    table_aes.set_chain(iv);
    return shared_string::concat(iv.left(iv_size), table_aes.encrypt(value));
}

shared_string table_decrypt(const shared_string& stored)
{
    set_up_context();
    table_aes.set_chain(stored.left(iv_size));
    return table_aes.decrypt(stored.substr_from(iv_size));
}

} // namespace pbx

#include "db/settings_store.h"

#include "core/encoding.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/xml_element.h"
#include "crypto/value_cipher.h"
#include "db/neighbours.h"
#include "db/prompt_languages.h"
#include "db/settings_catalogue.h"

namespace pbx {

const char* settings_file_name = "pbx.xml";

shared_string retired_record_start;
shared_string retired_record_end;
shared_string retired_mailbox_call;
bool retired_recording_found = false;

namespace {

const char* const kept_file_name = "pbx.xml.bad";

// Base64 groups between line breaks of an encrypted value.
constexpr int settings_store_base64_groups_per_line = 65536;

// Set by a load that found a file it could not use whole (no "pbx-config"
// root, or encrypted values without the table key): the file is copied
// aside before the next save replaces it.
bool keep_file_before_save = false;

// The index of "not found" holds nothing: it reads as empty and takes no
// value.
bool valid_index(int index) { return unsigned(index) < unsigned(setting_count) && index != setting_not_found; }

void settings_store_log_general(const shared_string& text)
{
    if (log_enabled(log_category_general, 0))
        log_add_message_global(0, text, shared_string(), log_category_general, 0);
}

// False when the file could not be kept; it must not be replaced then.
bool keep_old_file()
{
    shared_string old = load_file(shared_string(settings_file_name), true);
    if (!old.empty()) {
        if (!save_file(old, shared_string(kept_file_name), 0600))
            return false;
        settings_store_log_general(shared_string("Settings: kept the previous settings file as pbx.xml.bad"));
    }
    keep_file_before_save = false;
    return true;
}

// Whether a child cut off the root's content is a whole element: an
// empty-element tag, or ended by its own end tag. Anything else (no end tag,
// another element's end tag) is dropped.
bool whole_element(const shared_string& text, const shared_string& name)
{
    shared_string t = text.trim_set(shared_string(" \t\r\n"));
    if (name.empty() || t.length() < 2 || t.at(t.length() - 1) != '>')
        return false;
    if (t.at(t.length() - 2) == '/') {
        // "<name/>" or "<name a="1"/>": the first '>' is the last byte.
        return t.find(">") == t.length() - 1;
    }
    shared_string end_tag("</");
    end_tag.append(name);
    end_tag.append('>');
    return t.right(end_tag.length()).equals(end_tag);
}

} // namespace

int ctrl_find_setting(const shared_string& name)
{
    if (name.empty())
        return setting_not_found;
    for (int i = 0; i < setting_count; ++i) {
        const shared_string& n = global_settings.names[i];
        if (n.length() == name.length() && n.equals_nocase(name))
            return i;
    }
    return setting_not_found;
}

shared_string settings_store_read(int index)
{
    srv_run_mutex.must_not_own("ctrl_read_registry", 2);
    if (index == setting_codec_preference)
        return ctrl_codec_list();
    if (!valid_index(index))
        return shared_string();
    return global_settings.values[index];
}

void ctrl_write_setting(int index, const shared_string& value)
{
    ctrl_run_mutex.must_own("ctrl_write_setting", 1);
    if (!valid_index(index))
        return;
    global_settings.values[index] = value;
    // Unused slots are never sent to the server half.
    if (!global_settings.names[index].empty())
        db_neighbours.post_setting(global_settings.names[index], settings_store_read(index));
}

bool ctrl_is_encrypted_setting(int index)
{
    switch (index) {
    case 114: // pw_pass
    case 132: // location_password
    case 183: // soap_cdr_password
    case 262: // acme_private
    case 265: // dns_private
    case 266: // dns_password
    case 267: // presence_auth_token
    case 270: // email_pass
    case 280: // billing_secret
    case 304: // cdav_clientsecret
    case 319: // provpass
    case 323: // provpass2
    case 327: // provpass3
    case 331: // provpass4
    case 335: // provpass5
    case 339: // provpass6
    case 343: // provpass7
    case 351: // provpass9
    case 360: // sms_password
    case 367: // google_voice2text_key
    case 369: // relic_license_key
    case 376: // truecnam_password
    case setting_dict_install_code:
        return true;
    default:
        return false;
    }
}

void ctrl_save_settings()
{
    if (failover_standby())
        return;
    // Make the table key first: its first use stores setting 116 and saves,
    // and this save must then write that value too, not the empty one it
    // would have read before.
    table_key();
    if (keep_file_before_save && !keep_old_file()) {
        settings_store_log_general(
            shared_string("Settings: pbx.xml not replaced, its previous content could not be kept"));
        return;
    }
    xml_element root;
    root.name = "pbx-config";
    for (int i = 0; i < setting_count; ++i) {
        const shared_string& name = global_settings.names[i];
        if (name.empty())
            continue;
        if (ctrl_is_encrypted_setting(i)) {
            xml_element child(
                name, base64_encode(table_encrypt(global_settings.values[i]), settings_store_base64_groups_per_line));
            child.add_true_attribute(shared_string("encrypted"));
            root.to_indented_text(child);
        } else {
            root.to_indented_text(xml_element(name, global_settings.values[i]));
        }
    }
    // save_file replaces the file atomically and logs a failure; the values
    // in memory stay either way.
    save_file(root.to_text(true), shared_string(settings_file_name), 0600);
}

void ctrl_load_settings()
{
    load_settings_text(load_file(shared_string(settings_file_name)));
}

void load_settings_text(const shared_string& text)
{
    ctrl_read_registry = settings_store_read;
    reset_settings_to_defaults();

    xml_element root(text, true);
    if (!root.name.equals("pbx-config")) {
        if (!text.empty()) {
            settings_store_log_general(
                shared_string("Settings: pbx.xml has no pbx-config element; using the defaults"));
            keep_file_before_save = true;
        }
        scan_audio_languages();
        return;
    }

    // Whether the element that set each value was marked encrypted; the
    // last element of a name decides, like its value.
    bool encrypted[setting_count] = {};
    bool any_encrypted = false;
    shared_string content = root.text();
    while (!content.empty()) {
        shared_string child_text = xml_take_element(content);
        xml_element child(child_text);
        if (!whole_element(child_text, child.name))
            continue;
        int index = ctrl_find_setting(child.name);
        if (index != setting_not_found) {
            global_settings.values[index] = child.decoded_text();
            encrypted[index] = child.attribute(shared_string("encrypted")).equals("true");
            any_encrypted |= encrypted[index];
        } else if (child.name.equals("record_start")) {
            retired_record_start = child.decoded_text();
            retired_recording_found = true;
        } else if (child.name.equals("record_end")) {
            retired_record_end = child.decoded_text();
            retired_recording_found = true;
        } else if (child.name.equals("mailbox_call")) {
            retired_mailbox_call = child.decoded_text();
        }
    }

    // Decrypt only now that setting 116 has been read. Without it the key is
    // gone: making a new one would only give meaningless values, and the
    // file still holds the old ciphertexts, so it is kept before any save.
    if (any_encrypted && global_settings.values[setting_random].empty()) {
        settings_store_log_general(shared_string("Settings: the table key (setting random) is missing from pbx.xml; "
                                  "its encrypted settings cannot be read"));
        keep_file_before_save = true;
        for (int i = 0; i < setting_count; ++i)
            if (encrypted[i])
                global_settings.values[i] = shared_string();
    } else if (any_encrypted) {
        for (int i = 0; i < setting_count; ++i)
            if (encrypted[i])
                global_settings.values[i] = table_decrypt(base64_decode(global_settings.values[i]));
    }

    scan_audio_languages();
}

} // namespace pbx

#include "crypto/trusted_authorities.h"

#include "core/encoding.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "crypto/builtin_certificates.h"
#include "crypto/der.h"
#include "crypto/neighbours.h"

namespace pbx {

std::vector<shared_string> client_ca_names;
std::map<shared_string, shared_string, shared_string_less> ca_name_table;

std::vector<const char*> public_root_authorities = {
#include "crypto/public_roots.inc"
};
std::vector<const char*> client_authorities;
std::vector<const char*> intermediate_authorities;

namespace {

const certificate_table_service& table() { return crypto_services.certificates; }

void trusted_authorities_log_tls(int level, const char* text)
{
    if (log_enabled(log_category_tls, level))
        log_add_message_global(0, shared_string(text), shared_string(), log_category_tls, level);
}

// A new authority row unless one of that subject exists.
void add_authority_row(const shared_string& subject, const shared_string& pem, const char* type)
{
    if (subject.empty() || table().count("subject", subject) > 0)
        return;
    int row = table().create(true);
    if (row == 0)
        return;
    table().set(row, "public", pem, false);
    table().set(row, "type", shared_string(type), false);
    table().set(row, "subject", subject, true);
}

shared_string first_name_of(const shared_string& pem)
{
    certificate_record record;
    record.read_pem("default", pem, shared_string());
    return record.names.empty() ? shared_string() : record.names.front();
}

void start_key_log()
{
    shared_string file = ctrl_read_registry(setting_key_log_file);
    if (file.empty())
        return;
    // The key log holds the secrets of every TLS session: opt-in, private.
    trusted_authorities_log_tls(2, "The TLS key log file is on: it records the keys of every TLS session");
    save_file(shared_string("#Automatically generated SSL/TLS log file\n"), file, 0600);
}

// A root certificate whose key the TLS layer cannot check a signature with
// (an EC key on a curve other than P-256).
bool unusable_authority(const certificate_record& record)
{
    return !record.chain.empty() && record.is_ec && !oid_prime256v1.matches(record.curve);
}

// The unusable roots, listed once per load of the table at the level of
// information: chains that end at them are not trusted, and saying so here
// keeps the checks of later chains quiet.
void log_unusable_authorities(const std::vector<shared_string>& subjects)
{
    if (subjects.empty() || !log_enabled(log_category_tls, 5))
        return;
    shared_string names;
    for (const shared_string& subject : subjects) {
        if (!names.empty())
            names.append(", ");
        names.append(subject);
    }
    shared_string line;
    format_text(line,
                "TLS: Not trusted, as this exchange cannot check signatures with an EC key on a curve other than "
                "P-256: the root certificates %s",
                1, format_arg_string(names));
    log_add_message_global(0, line, shared_string(), log_category_tls, 5);
}

} // namespace

namespace {

// Loads the rows into the store; an empty table (or a forced reload) is
// seeded with the built-in authorities first and then loaded once more,
// without seeding again: a table that keeps no row ends up empty instead of
// seeding for ever.
void load_certificate_rows(bool force, bool may_seed)
{
    static const shared_string blanks(" \t\r\n");
    std::vector<shared_string> client_names;
    std::vector<int> blank_rows;
    std::vector<shared_string> unusable;
    bool populated = false;
    for (int row = table().next(0); row != 0; row = table().next(row)) {
        shared_string private_key = table().get(row, "private");
        shared_string certificate = table().get(row, "public");
        shared_string type = table().get(row, "type");
        shared_string subject = table().get(row, "subject").trim_set(blanks);
        if (subject.empty()) {
            blank_rows.push_back(row);
            continue;
        }
        certificate_record stored;
        certificate_store_add(stored, type, subject, certificate, private_key);
        if (type.equals("client"))
            client_names.push_back(stored.issuer);
        else if (type.equals("server") && unusable_authority(stored))
            unusable.push_back(subject);
        populated = true;
    }
    for (int row : blank_rows)
        table().remove(row);

    start_key_log();

    if ((!populated || force) && may_seed) {
        for (const char* pem : client_authorities)
            add_authority_row(first_name_of(shared_string(pem)), shared_string(pem), "client");
        for (const char* pem : intermediate_authorities)
            add_authority_row(first_name_of(shared_string(pem)), shared_string(pem), "server");
        for (const char* pem : public_root_authorities)
            read_trusted_cas(shared_string(pem));
        read_trusted_cas(own_root_ca_certificate());
        load_certificate_rows(false, false);
        return;
    }
    client_ca_names = client_names;
    log_unusable_authorities(unusable);
}

} // namespace

void init_certificates(bool force) { load_certificate_rows(force, true); }

void read_trusted_cas(const shared_string& pem)
{
    add_authority_row(first_name_of(pem), pem, "server");
}

void add_root_ca()
{
    if (table().count("subject", shared_string(own_root_ca_name)) > 0)
        return;
    shared_string pem = own_root_ca_certificate();
    shared_string name = first_name_of(pem);
    if (name.empty())
        return;
    add_authority_row(name, pem, "server");
    certificate_record stored;
    certificate_store_add(stored, "server", name, pem, shared_string());
}

void load_certificate_folder()
{
    static const shared_string folder("certs");
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    for (const directory_entry& entry : entries) {
        if (entry.is_directory)
            continue;
        shared_string name = entry.name;
        shared_string ending = name.length() <= 4 ? name : name.right(4);
        if (!ending.to_lower().equals(".cer"))
            continue;
        shared_string path = path_in(folder, name);
        shared_string text = load_file(path);
        shared_string collected;
        bool collecting = false;
        while (!text.empty()) {
            shared_string line = text.next_line();
            if (line.left(4).equals("----")) {
                string_vector words = split(line.trim_char('-'), ' ');
                if (words.size() >= 2 && words[1].to_upper().equals("CERTIFICATE"))
                    collecting = words[0].to_upper().equals("BEGIN");
            } else if (collecting) {
                collected.append(line);
            }
        }
        shared_string common_name, name_der;
        read_ca_name(common_name, name_der, base64_decode(collected));
        if (!common_name.empty())
            ca_name_table[common_name] = name_der;
    }
}

void read_ca_name(shared_string& common_name, shared_string& name_der, const shared_string& der)
{
    shared_string text = der;
    while (!text.empty()) {
        int tag = 0;
        shared_string certificate;
        read_certificate_der(text, tag, certificate);
        if (tag != der_sequence)
            continue;
        while (!certificate.empty()) {
            shared_string part;
            read_certificate_der(certificate, tag, part);
            if (tag != der_sequence)
                continue;
            for (int number = 0; !part.empty(); ++number) {
                shared_string field;
                read_certificate_der(part, tag, field);
                if (number != 3 || tag != der_sequence)
                    continue;
                der_encode(name_der, der_sequence, field);
                while (!field.empty()) {
                    int set_tag = 0;
                    shared_string set;
                    read_certificate_der(field, set_tag, set);
                    while (set_tag == der_set && !set.empty()) {
                        int attribute_tag = 0;
                        shared_string attribute;
                        read_certificate_der(set, attribute_tag, attribute);
                        bool is_common_name = false;
                        while (attribute_tag == der_sequence && !attribute.empty()) {
                            int value_tag = 0;
                            shared_string value;
                            read_certificate_der(attribute, value_tag, value);
                            if (value_tag == der_object_identifier)
                                is_common_name = oid_common_name.matches(value);
                            else if (value_tag == der_printable_string && is_common_name)
                                common_name = value;
                        }
                    }
                }
            }
        }
    }
}

} // namespace pbx

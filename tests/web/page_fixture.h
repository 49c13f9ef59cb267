#pragma once
// The page store's environment: a data root with the schema, a domain
// "pbx.test" with extensions, the web server's environment with wire_web,
// a dictionary fake behind translate and dict_translate ("page/entry" ->
// text, the language ignored), the file-name rule of the provisioning code
// as is_safe_file_name, no built-in files, and the five web directories
// below the test's working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "accounts/account_fixture.h"
#include "db/schema.h"
#include "web/packed_data.h"
#include "web/page_serving.h"
#include "web/page_template.h"
#include "web/web_pages.h"
#include "web/wire.h"
#include "page_rows.h"
#include "web_test_support.h"

namespace web_test {

// "page/entry" -> dictionary text.
inline std::map<std::string, std::string> dictionary;

inline shared_string dictionary_text(const shared_string& page, const shared_string& entry)
{
    auto it = dictionary.find(str(page) + "/" + str(entry));
    return it == dictionary.end() ? shared_string() : text(it->second);
}

// No "..", no leading '.', '/' or '\', no ':'.
inline bool safe_name_rule(const shared_string& name)
{
    const std::string s = str(name);
    return s.find("..") == std::string::npos && s.find(':') == std::string::npos && !s.empty() && s[0] != '.' &&
           s[0] != '/' && s[0] != '\\';
}

inline void write_text_file(const std::string& path, const std::string& content)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

class page_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        env.emplace();
        wire_web();
        dictionary.clear();
        saved_builtin_ = builtin_pages;
        saved_version_ = web_pages_version;
        builtin_pages.clear();
        web_pages_version = "1a2b3c";
        for (int i = 0; i < web_dir_count; ++i) {
            saved_dirs_[i] = web_directories[i];
            web_directories[i] = web_directory_defaults[i];
        }
        web_dispatch.translate = [](http_request&, const shared_string& page, const shared_string& entry) {
            return dictionary_text(page, entry);
        };
        web_dispatch.dict_translate = [](const shared_string& page, const shared_string& entry,
                                         const shared_string&) { return dictionary_text(page, entry); };
        web_dispatch.is_safe_file_name = safe_name_rule;
        domain = add_domain("pbx.test");
        alice = add_account(domain, "extensions", "40", {{"first_name", "Alice"}, {"display_name", "Adams"}});
        bob = add_account(domain, "extensions", "41", {{"first_name", "Bob"}, {"display_name", "Baker"}});
    }
    void TearDown() override
    {
        log_delete_domain(domain);
        builtin_pages = saved_builtin_;
        web_pages_version = saved_version_;
        for (int i = 0; i < web_dir_count; ++i)
            web_directories[i] = saved_dirs_[i];
        env.reset();
        account_fixture::TearDown();
    }

    // A row of "webpages"; domain and user 0 stay empty.
    static int32_t add_page(const std::string& name, const std::string& content, int32_t in_domain = 0,
                            int32_t user = 0, const std::string& stamp = "")
    {
        const int32_t row = tables::webpages.create(false);
        web_test::write_page_row(row, name, content, in_domain, user, stamp);
        return row;
    }

    // A connection in the table on a socket pair, for host.
    http_request& connection(const char* for_host = "pbx.test")
    {
        http_request& c = create_connection();
        peer.attach(c);
        c.host = for_host;
        c.version = "HTTP/1.1";
        return c;
    }

    // A stored session of the type for the account, bound to c.
    web_session& bind_session(http_request& c, const char* id, int type, int32_t account)
    {
        web_session& s = find_or_create_session(shared_string(id));
        s.type = type;
        s.set("domain", shared_string(domain));
        s.set("id", shared_string(account));
        c.set_session(shared_string(id));
        return s;
    }

    // The expansion of content as the page path, joined.
    static std::string expand(http_request& c, const std::string& content, const std::string& path = "page.htm")
    {
        c.output_pieces.clear();
        template_expand(c, text(content), text(path));
        std::string out;
        for (const shared_string& piece : c.output_pieces)
            out += str(piece);
        c.output_pieces.clear();
        return out;
    }

    std::optional<environment> env;
    peer_end peer;
    int32_t domain = 0;
    int32_t alice = 0;
    int32_t bob = 0;

private:
    std::map<shared_string, shared_string> saved_builtin_;
    shared_string saved_version_;
    shared_string saved_dirs_[web_dir_count];
};

} // namespace web_test

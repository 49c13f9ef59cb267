/*
 * Checks how the settings travel between global_settings in memory and pbx.xml in the working
 * directory. A test usually puts values into the table or a text into the file, calls
 * ctrl_save_settings or ctrl_load_settings, and looks at the other side. Secret settings are
 * written encrypted, and reading them back depends on the setting "random" in the same file, so
 * several tests move, remove or supply that element. The rest cover reads and writes of single
 * settings, standby, failed saves, files that cannot be used, and the mutex checks.
 */
#include "db/settings_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/encoding.h"
#include "core/run_mutexes.h"
#include "support/log_capture.h"
#include "core/mutex.h"
#include "data_root.h"
#include "support/run_peer.h"

namespace settings_store_test_cpp {

using namespace pbx;
using db_test::read_file;
using db_test::write_file;

namespace {

class settings_store : public db_test::data_root {
protected:
    // Writes straight into the table, past ctrl_write_setting, so nothing is posted and the text
    // is stored exactly as given.
    static void set(int index, const char* text) { global_settings.values[index] = text; }
    static void load(const std::string& file)
    {
        write_file("pbx.xml", file);
        ctrl_load_settings();
    }
};

// The whole element <name ...>...</name> of the first such element of file.
std::string element_of(const std::string& file, const std::string& name)
{
    // The character after the name, ">" or a space, keeps a name from matching a longer one that
    // starts with it. An element written as <name/> matches neither form and gives an empty
    // string, as does an absent one.
    size_t from = file.find("<" + name + ">");
    if (from == std::string::npos)
        from = file.find("<" + name + " ");
    size_t end = file.find("</" + name + ">", from);
    if (from == std::string::npos || end == std::string::npos)
        return std::string();
    // The closing tag is the name plus the three characters "</" and ">", hence the 3.
    return file.substr(from, end + name.size() + 3 - from);
}

const char* const declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

TEST_F(settings_store, file_form)
{
    set(0, "a<b&c\"d'e>f");
    ctrl_save_settings();
    std::string file = read_file("pbx.xml");
    // rfind with position 0 can only match at the very start, so this is a prefix test. It also
    // fixes the order: elements follow the setting indices 0, 1, 2 with nothing between them.
    EXPECT_EQ(file.rfind(std::string(declaration) + "<pbx-config><log_filename>a&lt;b&amp;c&quot;d&apos;e&gt;f"
                                                   "</log_filename><log_length>100</log_length><log_keep>3</log_keep>",
                         0),
              0u)
        << file.substr(0, 200);
    EXPECT_NE(file.find("<key_log_file/><reboot_event/>"), std::string::npos);
    // The system's own settings follow the last numbered one; 401 has none.
    const std::string end = "<reg_grace>15</reg_grace><dict_service_url/><dict_install_code encrypted=\"true\">";
    EXPECT_NE(file.find(end), std::string::npos);
    // The two closing tags are 20 and 13 characters long, 33 together, so the file ends right
    // there without a final newline.
    EXPECT_EQ(file.substr(file.size() - 33), "</dict_install_code></pbx-config>");
    // The declaration is 38 characters plus CR and LF, so its newline sits at offset 39. Searching
    // from 40 shows that the rest of the file is a single line.
    EXPECT_EQ(file.find('\n', 40), std::string::npos);

    // The secret settings: marked, the IV alone for an empty value.
    int count = 0;
    for (int i = 0; i < setting_count; ++i) {
        if (!ctrl_is_encrypted_setting(i))
            continue;
        ++count;
        const std::string name = text_of(global_settings.names[i]);
        const std::string start = "<" + name + " encrypted=\"true\">";
        std::string element = element_of(file, name);
        ASSERT_EQ(element.rfind(start, 0), 0u) << name;
        std::string content = element.substr(start.size(), element.size() - start.size() - name.size() - 3);
        // An IV of 16 bytes becomes 24 characters in Base64: six groups of four, the last one
        // padded.
        EXPECT_EQ(content.size(), 24u) << name;
        EXPECT_EQ(content.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
    }
    EXPECT_EQ(count, 23);
    // The loop above trusts ctrl_is_encrypted_setting to say what is secret. These names are
    // spelled out so that dropping one from that function is noticed here as well.
    for (const char* clear_secret : {"pw_pass", "presence_auth_token", "cdav_clientsecret",
                                     "google_voice2text_key", "relic_license_key", "email_pass"})
        EXPECT_NE(file.find(std::string("<") + clear_secret + " encrypted=\"true\">"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(stat("pbx.xml", &st), 0);
    // The mask leaves the permission bits: read and write for the owner, nothing for group and
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(settings_store, save_then_load_gives_every_value_back)
{
    std::string expected[setting_count];
    for (int i = 0; i < setting_count; ++i) {
        if (global_settings.names[i].empty())
            continue;
        // Each value contains its own index, so a mix-up between two settings shows. The rest is
        // what XML handling could damage: markup characters, both quotes, a tab, a two-byte UTF-8
        // letter and a line break.
        std::string v = "<" + std::to_string(i) + "> & \"q\" 'a' \t\xc3\xa9 line\nnext";
        // Empty values for 0, 7, 14 and so on. The two special cases below come later and would
        // win, though neither 116 nor 270 is a multiple of 7.
        if (i % 7 == 0)
            v = "";
        // The secrets are encrypted with the help of this setting, so it gets a value of its own.
        // The final comparison also shows that a save keeps a random that is already set.
        if (i == setting_random)
            v = "c2hvcnQ=";
        // A long text for an encrypted setting, email_pass.
        if (i == 270)
            v = std::string(300, 'p');
        expected[i] = v;
        global_settings.values[i] = shared_string(v.data(), int(v.size()));
    }
    ctrl_save_settings();
    // Loading starts again from the defaults, as loader_rules shows, so what is compared below
    // really came from the file and is not left over in memory.
    ctrl_load_settings();
    for (int i = 0; i < setting_count; ++i) {
        if (i == setting_languages_tones || i == setting_languages_audio)
            continue; // the prompt scan keeps its defaults here
        EXPECT_EQ(value(i), expected[i]) << i;
    }
}

TEST_F(settings_store, loader_rules)
{
    struct case_ {
        const char* file;
        int index;
        const char* value;
    };
    // Setting names ignore case but the root element does not. Only a mark of "true" in lower case
    // asks for decryption here; with "TRUE" or "yes" the text is taken as it stands. The last of
    // two equal elements wins, and an unknown name is skipped without harming its neighbours. The
    // rows share one table, so a default after a row that changed the same setting, such as 5061
    // after 5999, shows that each load resets first.
    const case_ cases[] = {
        {"<pbx-config><IP_SIP_TLS_Port>5999</IP_SIP_TLS_Port></pbx-config>", 79, "5999"},
        {"<PBX-config><ip_sip_tls_port>5999</ip_sip_tls_port></PBX-config>", 79, "5061"},
        {"<pbx-config><sms_password encrypted=\"TRUE\">AAAA</sms_password></pbx-config>", 360, "AAAA"},
        {"<pbx-config><sms_password encrypted=\"yes\">AAAA</sms_password></pbx-config>", 360, "AAAA"},
        {"<pbx-config><sms_password>clear text</sms_password></pbx-config>", 360, "clear text"},
        {"<pbx-config><port_begin>1</port_begin><port_begin>2</port_begin></pbx-config>", 103, "2"},
        {"<pbx-config><no_such_setting>1</no_such_setting><max_tar>7</max_tar></pbx-config>", 177, "7"},
        {"<pbx-config><max_tar>7<max_tar></pbx-config>", 177, "2097152"},
        {"<pbx-config><sys_name>a &amp; b &lt;c&gt;</sys_name></pbx-config>", 70, "a & b <c>"},
        {"<?xml version=\"1.0\"?><!-- edited --><pbx-config>\n  <max_loop>3</max_loop>\n</pbx-config>", 72, "3"},
        {"", 72, "10"},
        {"not xml", 72, "10"},
    };
    for (const case_& c : cases) {
        load(c.file);
        EXPECT_EQ(value(c.index), c.value) << c.file;
    }
}

TEST_F(settings_store, unmarked_secret_is_written_encrypted_at_the_next_save)
{
    load("<pbx-config><random>MDEyMzQ1Njc4OWFiY2RlZg==</random><email_pass>plain</email_pass></pbx-config>");
    // A secret without the mark is accepted as plain text, so a value typed in by hand works; the
    // save below then encrypts it.
    EXPECT_EQ(value(270), "plain");
    ctrl_save_settings();
    std::string file = read_file("pbx.xml");
    EXPECT_EQ(file.find(">plain<"), std::string::npos);
    EXPECT_NE(file.find("<email_pass encrypted=\"true\">"), std::string::npos);
    ctrl_load_settings();
    EXPECT_EQ(value(270), "plain");
}

// The key's setting after the secret: decryption waits for the whole file;
// the last element of a name decides whether it is encrypted.
TEST_F(settings_store, decryption_after_the_whole_file)
{
    set(270, "mail secret");
    set(360, "sms secret");
    ctrl_save_settings();
    std::string file = read_file("pbx.xml");
    std::string random = element_of(file, "random"), pass = element_of(file, "email_pass"),
                sms = element_of(file, "sms_password");
    // element_of returns an empty string for an element it does not find, and the file built below
    // would then lack a part without any sign of it.
    ASSERT_FALSE(random.empty() || pass.empty() || sms.empty());
    // The key comes last, and sms_password comes twice, first encrypted and then plain. Decrypting
    // while reading would fail for want of the key, and a mark remembered from the first
    // sms_password would wrongly send "replaced" through decryption.
    load("<pbx-config>" + pass + sms + "<sms_password>replaced</sms_password>" + random + "</pbx-config>");
    EXPECT_EQ(value(270), "mail secret");
    EXPECT_EQ(value(360), "replaced");
}

TEST_F(settings_store, retired_entries)
{
    // These names are not in the catalogue. The loader puts their values into separate variables,
    // and because a save goes by the catalogue, the entries vanish from the file at the next save.
    load("<pbx-config><record_start>true</record_start><mailbox_call>*97</mailbox_call></pbx-config>");
    EXPECT_EQ(text_of(retired_record_start), "true");
    EXPECT_TRUE(retired_record_end.empty());
    EXPECT_EQ(text_of(retired_mailbox_call), "*97");
    EXPECT_TRUE(retired_recording_found);
    ctrl_save_settings();
    EXPECT_EQ(read_file("pbx.xml").find("record_start"), std::string::npos);
}

TEST_F(settings_store, reads_and_writes)
{
    set(setting_codec_preference, "PCMU opus ulaw G722 0");
    // Reading the codec preference turns names into numbers: "PCMU" is not recognised and is
    // dropped, "ulaw" becomes 0 and "G722" becomes 9. The repeated 0 stays, so duplicates are not
    // removed.
    EXPECT_EQ(text_of(ctrl_read_registry(172)), "opus 0 9 0");
    EXPECT_EQ(text_of(ctrl_read_registry(79)), "5061");
    for (int index : {401, -1, 1000})
        EXPECT_TRUE(ctrl_read_registry(index).empty()) << index;

    // Earlier posts have to go first, since the whole list is compared below.
    db_test::posts.clear();
    ctrl_write_setting(401, shared_string("x"));
    ctrl_write_setting(-1, shared_string("x"));
    EXPECT_TRUE(db_test::posts.empty());

    // This equals the current value, yet it is posted: a write does not compare old and new.
    ctrl_write_setting(79, shared_string("5061"));
    ctrl_write_setting(172, shared_string("G729  ULAW"));
    ctrl_write_setting(79, shared_string("5062"));
    using post = std::pair<std::string, std::string>;
    EXPECT_EQ(db_test::posts, (std::vector<post>{{"ip_sip_tls_port", "5061"},
                                                 {"codec_preference", "18 0"},
                                                 {"ip_sip_tls_port", "5062"}}));
    // The table keeps the text as written, double space included; only the posted value and the
    // result of ctrl_read_registry are converted.
    EXPECT_EQ(value(172), "G729  ULAW");
    EXPECT_FALSE(std::filesystem::exists("pbx.xml")); // no save
}

TEST_F(settings_store, standby_writes_nothing)
{
    failover_interval = 10;
    failover_state = 1;
    ctrl_save_settings();
    EXPECT_FALSE(std::filesystem::exists("pbx.xml"));
    // The interval stays at 10, so the change of state alone is what lets the second save through.
    failover_state = failover_state_failover;
    ctrl_save_settings();
    EXPECT_TRUE(std::filesystem::exists("pbx.xml"));
}

TEST_F(settings_store, failed_save_leaves_the_old_file)
{
    ctrl_save_settings();
    const std::string old = read_file("pbx.xml");
    std::filesystem::create_directory("pbx.xml.tmp"); // the temporary file cannot be made
    set(70, "changed");
    test_support::log_capture log(log_category_general, 0);
    ctrl_save_settings();
    EXPECT_EQ(read_file("pbx.xml"), old);
    // The failure does not roll back the table: the new value stays in memory while the file keeps
    // the old one.
    EXPECT_EQ(value(70), "changed");
    EXPECT_FALSE(log.texts(0).empty());
}

TEST_F(settings_store, unreadable_file_is_kept_before_it_is_replaced)
{
    test_support::log_capture log(log_category_general, 0);
    // This is well-formed XML with a foreign root element. None of its settings is used, so port
    // 80 is the default and not a value read.
    load("<config><ip_http_port>8080</ip_http_port></config>");
    EXPECT_EQ(value(75), "80");
    EXPECT_FALSE(log.texts(0).empty());
    ctrl_save_settings();
    EXPECT_EQ(read_file("pbx.xml.bad"), "<config><ip_http_port>8080</ip_http_port></config>");
    EXPECT_NE(read_file("pbx.xml").find("<pbx-config>"), std::string::npos);
    // Once kept, later saves leave the copy alone.
    write_file("pbx.xml.bad", "first");
    // The file on disk is a good one by now; copying it again would overwrite the only copy of
    // what the administrator had written.
    ctrl_save_settings();
    EXPECT_EQ(read_file("pbx.xml.bad"), "first");
}

TEST_F(settings_store, missing_key_makes_no_new_key_while_loading)
{
    set(270, "mail secret");
    ctrl_save_settings();
    std::string file = read_file("pbx.xml");
    const std::string random = element_of(file, "random");
    ASSERT_FALSE(random.empty());
    // An empty random leaves the encrypted email_pass in the file with nothing to decrypt it.
    file.replace(file.find(random), random.size(), "<random/>");
    test_support::log_capture log(log_category_general, 0);
    load(file);
    // A new key made at this point could not decrypt the old secrets and would hide that the right
    // one is gone.
    EXPECT_TRUE(value(setting_random).empty());
    EXPECT_TRUE(value(270).empty());
    EXPECT_EQ(read_file("pbx.xml"), file); // not rewritten by the loader
    EXPECT_FALSE(log.texts(0).empty());
    ctrl_save_settings();
    // This save writes a new key and an empty email_pass, so the old ciphertext survives only in
    // the copy.
    EXPECT_EQ(read_file("pbx.xml.bad"), file);
    EXPECT_EQ(value(setting_random).size(), 24u);
}

TEST_F(settings_store, write_asserts_the_control_mutex)
{
    mutex& ctrl = ctrl_run_mutex;
    mutex& srv = srv_run_mutex;
    // The ownership checks are reported to mutex.txt with tracing on and single thread mode off.
    // All three globals are put back before the expectations, so that a failing one cannot leave
    // them changed.
    ctrl.trace_level = 1;
    srv.trace_level = 1;
    single_thread_mode = false;
    // Reading while holding the server mutex must be reported. It is released before the write,
    // which is then made without the control mutex and must be reported for that.
    srv.lock("test", 1);
    ctrl_read_registry(1);
    srv.unlock("test", 1);
    ctrl_write_setting(1, shared_string("100"));
    single_thread_mode = true;
    ctrl.trace_level = 0;
    srv.trace_level = 0;
    std::string report = read_file("mutex.txt");
    EXPECT_NE(report.find("Must not own: ctrl_read_registry 2"), std::string::npos) << report;
    EXPECT_NE(report.find("Must own: ctrl_write_setting 1"), std::string::npos) << report;
}

// python3's ElementTree reads our file to the same plain values, and a file
// it re-indented, as an administrator might, loads to the same values.
TEST_F(settings_store, python_elementtree_reads_and_reindents)
{
    set(70, "a<b & \"c\" 'd'");
    set(71, "\xc3\xa9t\xc3\xa9");
    set(270, "secret");
    ctrl_save_settings();
    // Encrypted elements are left out because their text is ciphertext. Values travel as
    // hexadecimal so that a tab or line break in one cannot upset the format of one line per
    // setting; an empty element has no text in ElementTree, hence the fallback to ''.
    const char* program = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse('pbx.xml').getroot()
for c in root:
    if c.get('encrypted') is None:
        sys.stdout.write(c.tag + '\t' + (c.text or '').encode('utf-8').hex() + '\n')
ET.indent(root)
ET.ElementTree(root).write('indented.xml', encoding='utf-8', xml_declaration=True)
)";
    peer::result r = peer::run("python3 -", program);
    ASSERT_TRUE(r.ok);
    int lines = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line); ++lines) {
        std::string name = line.substr(0, line.find('\t'));
        std::string hex = line.substr(line.find('\t') + 1);
        int index = ctrl_find_setting(shared_string(name.c_str()));
        ASSERT_NE(index, setting_not_found) << name;
        // Python's hex() gives lower-case digits, so hex_encode has to give the same for the texts
        // to match.
        EXPECT_EQ(hex, text_of(hex_encode(global_settings.values[index], false))) << name;
    }
    EXPECT_EQ(lines, 402 - 23);

    // Taken after the save, so it includes the random value that the save filled in.
    std::string before[setting_count];
    for (int i = 0; i < setting_count; ++i)
        before[i] = value(i);
    std::filesystem::rename("indented.xml", "pbx.xml");
    // Makes sure the indentation is really there; otherwise the load below would prove nothing
    // about white space between elements.
    ASSERT_NE(read_file("pbx.xml").find("\n  <log_length>"), std::string::npos);
    ctrl_load_settings();
    for (int i = 0; i < setting_count; ++i)
        EXPECT_EQ(value(i), before[i]) << i;
}

} // namespace

} // namespace settings_store_test_cpp

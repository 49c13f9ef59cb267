#include "db/config_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/logging.h"
#include "data_root.h"
#include "db/neighbours.h"
#include "db/settings_store.h"
#include "db/tar.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace config_backup_test_cpp {

using namespace pbx;
using db_test::read_file;
using db_test::write_file;

namespace {

constexpr int max_tar = 177;
int restarts = 0;

// Stands in for the start-up's restart, which reloads the database and with
// it the settings file.
void record_restart()
{
    restarts++;
    ctrl_load_settings();
}

// Every file below the data root: path -> bytes.
std::map<std::string, std::string> tree()
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator("."))
        if (e.is_regular_file())
            out[e.path().lexically_relative(".").string()] = read_file(e.path().string());
    return out;
}

// The paths whose bytes differ, for a readable failure.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    std::string out;
    for (const auto& [path, bytes] : a)
        if (!b.count(path) || b.at(path) != bytes)
            out += path + " ";
    for (const auto& [path, bytes] : b)
        if (!a.count(path))
            out += "missing:" + path + " ";
    return out;
}

std::string joined(const std::vector<shared_string>& chunks)
{
    std::string out;
    for (const shared_string& c : chunks)
        out += text_of(c);
    return out;
}

shared_string bytes_of(const std::string& s)
{
    return shared_string(s.data(), int(s.size()));
}

std::string header(const std::string& name, char type, const std::string& size_field)
{
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    h.replace(100, 7, type == '5' ? "0040755" : "0100644");
    h.replace(124, size_field.size(), size_field);
    h[156] = type;
    return h;
}

std::string file_member(const std::string& name, const std::string& content)
{
    char size[12];
    std::snprintf(size, sizeof size, "%011o", unsigned(content.size()));
    std::string m = header(name, '0', size) + content;
    m.append((512 - content.size() % 512) % 512, '\0');
    return m;
}

class config_backup : public db_test::data_root {
protected:
    // The log lines the code under test stores.
    std::optional<test_support::log_capture> log_;
    void SetUp() override
    {
        data_root::SetUp();
        restarts = 0;
        db_neighbours.system_restart = record_restart;
        log_.emplace(log_category_general, 0);
        // A sample data root: settings, table rows, an index block,
        // recordings, and files the backup does not carry.
        ctrl_write_setting(max_tar, "3000000");
        ctrl_save_settings();
        write_file("accesslist/1.xml", "<r><adr>10.0.0.1</adr></r>");
        write_file("accesslist/index.txt", "1");
        write_file("cdr/index/0", std::string(700, '\x01'));
        write_file("cdr/5.xml", "<cdr/>");
        write_file("recordings/1/a.wav", std::string(3000, 'w'));
        write_file("domains/empty.xml", "");
        write_file("btmpl/1.xml", "<b/>");
        write_file("images/logo.xml", "<i/>");
        write_file("billcfg/1.xml", "<bc/>");
        write_file("telmond-failover.xml", "<f/>");
        write_file("ringback.wav", "RIFF");
    }

    void TearDown() override
    {
        db_neighbours.system_restart = [] {};
        data_root::TearDown();
    }

    std::string backup()
    {
        std::vector<shared_string> out;
        shared_string error;
        EXPECT_TRUE(backup_configuration(out, error)) << text_of(error);
        return joined(out);
    }
};

} // namespace

TEST_F(config_backup, round_trip_into_a_changed_root)
{
    std::map<std::string, std::string> before = tree();
    std::string archive = backup();
    tar_members members;
    read_tar(bytes_of(archive), members);
    EXPECT_EQ(members.count("domains/empty.xml"), 0u); // empty files are left out

    // Change the root: edits, new files in backed-up folders, a new setting.
    write_file("accesslist/1.xml", "<r><adr>changed</adr></r>");
    write_file("accesslist/2.xml", "<r/>");
    write_file("cdr/index/1", "stale block");
    write_file("recordings/2/b.wav", "gone");
    write_file("macs/3.xml", "<m/>");
    write_file("audio_en/prompt.wav", "kept prompt");
    write_file("btmpl/2.xml", "<b2/>");
    ctrl_write_setting(max_tar, "5");
    ctrl_save_settings();
    std::map<std::string, std::string> outside = tree();

    ASSERT_TRUE(restore_configuration(bytes_of(archive)));
    std::map<std::string, std::string> after = tree();
    std::map<std::string, std::string> expected = before;
    expected.erase("domains/empty.xml"); // a restore deletes what the backup lacks
    for (const char* kept : {"btmpl/2.xml", "audio_en/prompt.wav"})
        expected[kept] = outside[kept];
    EXPECT_EQ(differences(after, expected), "");
    EXPECT_EQ(value(max_tar), "3000000");
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(log_->has("0 Configuration: Successfully loaded configuration"));
}

TEST_F(config_backup, restore_without_settings_file_ends_with_defaults)
{
    tar_writer w(0, 0);
    w.add_directory("accesslist");
    w.add_file("accesslist/9.xml", "<r/>");
    std::vector<shared_string> out;
    w.finish(out);
    ASSERT_TRUE(restore_configuration(bytes_of(joined(out))));
    EXPECT_FALSE(std::filesystem::exists("pbx.xml"));
    EXPECT_FALSE(std::filesystem::exists("accesslist/1.xml"));
    EXPECT_EQ(read_file("accesslist/9.xml"), "<r/>");
    EXPECT_EQ(value(max_tar), "2097152");
    EXPECT_EQ(restarts, 1);
}

TEST_F(config_backup, bad_archives_change_nothing)
{
    std::string good = file_member("accesslist/7.xml", "<r/>");
    std::string end(1024, '\0');
    struct case_ {
        const char* what;
        std::string archive;
        std::string log;
    } cases[] = {
        {"not a tar", std::string(600, 'z'), "0 Configuration: This is not a tar file"},
        {"size with a letter", header("a.xml", '0', "0000000001x"), "0 Configuration: Invalid length 0000000001x"},
        {"size with a NUL", header("a.xml", '0', std::string("00\0", 3)), "0 Configuration: Invalid length 00"},
        {"empty file", good + header("accesslist/8.xml", '0', "00000000000") + end,
         "0 Configuration: This is not a tar file accesslist/8.xml"},
        {"trailing garbage", good + end + "garbage", "0 Configuration: This is not a tar file"},
        {"link member", header("x", '2', "00000000000"), "0 Configuration: This is not a tar file x"},
        {"content cut short", good.substr(0, 514), "0 Configuration: This is not a tar file accesslist/7.xml"},
        {"folder header cut short", header("accesslist/", '5', "00000000000").substr(0, 300),
         "0 Configuration: This is not a tar file accesslist/"},
        {"absolute", good + file_member("/tmp/x.xml", "x"), "0 Configuration: Invalid file name /tmp/x.xml"},
        {"parent", file_member("../x.xml", "x"), "0 Configuration: Invalid file name ../x.xml"},
        {"parent inside", file_member("cdr/../../x", "x"), "0 Configuration: Invalid file name cdr/../../x"},
        {"backslash", file_member("cdr\\..\\..\\x", "x"), "0 Configuration: Invalid file name cdr\\..\\..\\x"},
        {"root folder", header("./", '5', "00000000000"), "0 Configuration: Invalid file name ./"},
        {"root slash", header("/", '5', "00000000000"), "0 Configuration: Invalid file name /"},
        {"empty step", file_member("cdr//x", "x"), "0 Configuration: Invalid file name cdr//x"},
    };
    std::map<std::string, std::string> before = tree();
    for (const case_& c : cases) {
        log_.emplace(log_category_general, 0);
        EXPECT_FALSE(restore_configuration(bytes_of(c.archive))) << c.what;
        EXPECT_TRUE(log_->has(c.log)) << c.what << ": " << ::testing::PrintToString(log_->lines());
        EXPECT_EQ(differences(tree(), before), "") << c.what;
    }
    EXPECT_FALSE(restore_configuration(shared_string()));
    EXPECT_TRUE(log_->has("0 Configuration: No tar file specified"));
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(value(max_tar), "3000000");
}

TEST_F(config_backup, over_max_tar_hands_out_no_archive)
{
    ctrl_write_setting(max_tar, "4096");
    std::vector<shared_string> out = {"stale"};
    shared_string error;
    EXPECT_FALSE(backup_configuration(out, error));
    EXPECT_TRUE(out.empty());
    EXPECT_NE(text_of(error).find("max_tar (4096 bytes)"), std::string::npos) << text_of(error);
}

TEST_F(config_backup, python_tarfile_archive_restores)
{
    // A sample tree written by python's tarfile (USTAR, folders first).
    const char* script = "python3 -c \"import io, sys, tarfile\n"
                         "def add(t, name, data=None):\n"
                         "    i = tarfile.TarInfo(name)\n"
                         "    if data is None:\n"
                         "        i.type = tarfile.DIRTYPE\n"
                         "        t.addfile(i)\n"
                         "    else:\n"
                         "        i.size = len(data)\n"
                         "        t.addfile(i, io.BytesIO(data))\n"
                         "b = io.BytesIO()\n"
                         "t = tarfile.open(fileobj=b, mode='w', format=tarfile.USTAR_FORMAT)\n"
                         "add(t, 'macs')\n"
                         "add(t, 'macs/4.xml', b'<m>4</m>')\n"
                         "add(t, 'macs/index')\n"
                         "add(t, 'macs/index/0', bytes(range(256)) * 3)\n"
                         "if sys.argv[1] == 'empty': add(t, 'macs/5.xml', b'')\n"
                         "if sys.argv[1] == 'parent': add(t, '../x', b'x')\n"
                         "t.close()\n"
                         "sys.stdout.buffer.write(b.getvalue())\" ";
    std::map<std::string, std::string> before = tree();
    for (const char* bad : {"empty", "parent"}) {
        peer::result made = peer::run(std::string(script) + bad, "");
        ASSERT_TRUE(made.ok) << bad;
        EXPECT_FALSE(restore_configuration(bytes_of(made.out))) << bad;
        EXPECT_EQ(differences(tree(), before), "") << bad;
    }
    peer::result made = peer::run(std::string(script) + "good", "");
    ASSERT_TRUE(made.ok);
    ASSERT_TRUE(restore_configuration(bytes_of(made.out)));
    EXPECT_EQ(read_file("macs/4.xml"), "<m>4</m>");
    std::string block;
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 256; i++)
            block += char(i);
    EXPECT_EQ(read_file("macs/index/0"), block);
    EXPECT_FALSE(std::filesystem::exists("accesslist/1.xml"));
    EXPECT_TRUE(std::filesystem::exists("btmpl/1.xml"));
    EXPECT_EQ(restarts, 1);
}

} // namespace config_backup_test_cpp

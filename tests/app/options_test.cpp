/*
 * Runs parse_options() on made-up command lines and checks its result (-1 to go on, 0 for a run
 * that ends well, 1 for an error), the values it leaves in options_ and in process-wide variables,
 * and the text it prints. The fixture replaces the actions behind the options with fakes that log
 * into acted, and sends both output streams to one temporary file. parse() starts with fresh
 * options_ but leaves the process-wide values alone, so loops that depend on those call
 * reset_values() per case. Some tests put a real action back to check its effect on disk.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/neighbours.h"
#include "app/service_linux.h"
#include "app/startup.h"
#include "core/logging.h"
#include "core/program.h"
#include "core/settings_reader.h"
#include "core/text_of.h"
#include "core/usage.h"
#include "db/config_backup.h"
#include "db/data_root.h"
#include "db/load.h"
#include "db/settings_store.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "support/seam_override.h"
#include "web/web_pages.h"

namespace options_test_cpp {

using namespace pbx;

namespace {

// One string per logged call, in call order. The logging fakes share it, so it also shows the
// order between different actions; a test that compares it case by case clears it first.
std::vector<std::string> acted;

bool fake_enter(const shared_string& dir)
{
    // Logs only and leaves the current directory alone, so a data root taken from "--dir" can be
    // told from one taken from the current directory. Paths starting with /nonexistent fail.
    acted.push_back("dir " + text_of(dir));
    return !text_of(dir).starts_with("/nonexistent");
}
bool fake_read_key(const shared_string& path, shared_string& content)
{
    acted.push_back("key-file " + text_of(path));
    if (text_of(path) == "missing")
        return false;
    // 20 bytes, so a caller that passed on more than the first 16 would show in the logged
    // constant.
    content = shared_string("0123456789abcdefTAIL");
    return true;
}
void fake_key_constant(const shared_string& constant) { acted.push_back("constant " + text_of(constant)); }
// The service's host actions: the unit goes to the data root, the commands
// are not run. Enabling the unit is the install's last act: it reports the
// program and data root of the unit's ExecStart line ("{cwd}" for the
// current directory); disabling it is the removal's first.
int fake_run_command(const std::vector<std::string>& argv)
{
    // Calls are told apart by argument count and verb; argv[3] is the unit name. The relative file
    // name works because SetUp() sets the unit directory to the current one.
    if (argv.size() == 4 && argv[1] == "enable") {
        std::ifstream unit(argv[3] + ".service");
        std::string line;
        while (std::getline(unit, line)) {
            if (line.rfind("ExecStart=", 0) != 0)
                continue;
            // Skips the 10 characters of "ExecStart=" and splits the rest at blanks:
            // "/usr/sbin/telmond --dir /srv/pbx" is logged as "install /usr/sbin/telmond
            // /srv/pbx".
            std::istringstream words(line.substr(10));
            std::string program, dir_option, root;
            words >> program >> dir_option >> root;
            if (root == std::filesystem::current_path().string())
                root = "{cwd}";
            acted.push_back("install " + program + " " + root);
        }
    } else if (argv.size() == 3 && argv[1] == "disable") {
        acted.push_back("uninstall");
    }
    return 0;
}
bool fake_user_exists(const char*) { return true; }
int fake_give_tree(const char*, const char*) { return 0; }
std::string no_own_program() { return std::string(); }

// Every value the parser may change, put back after each run; the output
// goes to a temporary file.
class options_test : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        // Copied before the fakes go in: TearDown() restores from these copies, and tests of a
        // real action fetch it from saved_acts_.
        saved_acts_ = option_acts;
        saved_service_ = service_acts;
        option_acts.enter_directory = fake_enter;
        option_acts.read_key_file = fake_read_key;
        option_acts.set_table_key_constant = fake_key_constant;
        service_acts.unit_directory = ".";
        service_acts.run_command = fake_run_command;
        service_acts.user_exists = fake_user_exists;
        service_acts.give_tree = fake_give_tree;
        service_acts.own_program = no_own_program;
        acted.clear();
        // One file takes both streams, so error text and help text are read back through the same
        // output().
        output_ = std::tmpfile();
        option_output = output_;
        help_output = output_;
        reset_values();
    }
    void TearDown() override
    {
        // The streams are set back before the file is closed, so nothing can print into a closed
        // file.
        option_output = stderr;
        help_output = stdout;
        std::fclose(output_);
        option_acts = saved_acts_;
        service_acts = saved_service_;
        reset_values();
        data_root::TearDown();
    }
    static void reset_values()
    {
        // These variables outlive a parse. A test that changes a further one through an option
        // needs its default here, or the value leaks into later cases.
        service_mode = true;
        server_dir = shared_string();
        service_name = shared_string("PBX");
        service_description = shared_string("Zantro PBX");
        web_directories[web_dir_admin] = shared_string(web_directory_defaults[web_dir_admin]);
        settings_file_name = "pbx.xml";
        log_memory_threshold = 0;
        log_time_threshold = 0;
        ipv4_option = true;
        ipv6_option = true;
        ignore_corrupt = false;
    }

    int parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/sbin/telmond");
        // argv_ points into the strings of storage_, so storage_ must be complete first and stay
        // unchanged while argv_ is in use. Unlike a real argv, the array has no null pointer at
        // its end; only the count limits it.
        storage_ = args;
        argv_.clear();
        for (std::string& a : storage_)
            argv_.push_back(a.data());
        options_ = start_options();
        return parse_options(int(argv_.size()), argv_.data(), options_);
    }
    std::string output()
    {
        // Returns everything since the last truncation, not just the newest text. Reading stops at
        // the end of the file, where the next write then appends, so the texts of several runs add
        // up.
        std::fflush(output_);
        std::rewind(output_);
        std::string out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, output_)) > 0)
            out.append(buffer, n);
        return out;
    }

    start_options options_;
    std::vector<std::string> storage_;
    std::vector<char*> argv_;
    FILE* output_ = nullptr;
    option_actions saved_acts_;
    test_support::seam_override<operations_neighbours> saved_app_{app_neighbours};
    service_actions saved_service_;
};

// Compared in full with the output, so each change to the usage text has to be made here too. Some
// options the tests use are not in the list, such as --show-dict, --ignore-corrupt and
// --service-install.
const char usage_text[] =
    "usage: telmond\n"
    "--http-port <n>: set http port\n"
    "--https-port <n>: set https port\n"
    "--ldap-port <n>: set ldap port\n"
    "--admin-dir <dir>: Set directory for administrator web files\n"
    "--user-dir <dir>: Set directory for user web files\n"
    "--pnp-dir <dir>: Set directory for PnP files\n"
    "--js-dir <dir>: Set directory for JS files\n"
    "--email-dir <dir>: Set directory for email files\n"
    "--log: Set log level\n"
    "--config <f>: read configuration from file f\n"
    "--key-log-address <ip-adr:port>: Set IP address for logging TLS keys\n"
    "--log-memory: Set threshold for logging memory (in KB)\n"
    "--log-time: Set threshold for logging time (in ms)\n"
    "--pidfile <f>: Write PID to file f\n"
    "--dir <dir>: Set root directory\n"
    "--serverdir <dir>: Set server-instance directory\n"
    "--no-daemon: Do not detach from tty\n"
    "--profiling-threshold: Set the profiling threshold (0..100)\n"
    "--flash: Assume slow file system\n"
    "--core: Enable core dumps\n"
    "--ipv4 <true|false>: Use IPv4\n"
    "--ipv6 <true|false>: Use IPv6\n"
    "--key-file <f>: Read the table key constant from file f\n"
    "--version: report version\n"
    "--help: print this text\n";

} // namespace

// Every option with a value, and the values the process keeps.
TEST_F(options_test, options_set_their_values)
{
    struct case_ {
        std::vector<std::string> args;
        std::string expected; // "name=value" of the checked value
    };
    // Turns the name left of "=" into the current value as text. It captures by reference and so
    // sees what the latest parse() left. An unknown name gives "?", which makes a mistyped case
    // fail.
    auto describe = [&](const std::string& what) -> std::string {
        if (what == "http")
            return std::to_string(options_.http_port);
        if (what == "https")
            return std::to_string(options_.https_port);
        if (what == "ldap")
            return std::to_string(options_.ldap_port);
        if (what == "log")
            return std::to_string(options_.log_level);
        if (what == "admin")
            return text_of(web_directories[web_dir_admin]);
        if (what == "config")
            return settings_file_name;
        if (what == "pidfile")
            return text_of(options_.pid_file);
        if (what == "keylog")
            return text_of(options_.key_log_address);
        if (what == "memory")
            return std::to_string(log_memory_threshold);
        if (what == "time")
            return std::to_string(log_time_threshold);
        if (what == "name")
            return text_of(service_name);
        if (what == "description")
            return text_of(service_description);
        if (what == "serverdir")
            return text_of(server_dir);
        if (what == "daemon")
            return service_mode ? "service" : "console";
        if (what == "ipv4")
            return ipv4_option ? "on" : "off";
        if (what == "ipv6")
            return ipv6_option ? "on" : "off";
        if (what == "dict")
            return options_.show_dict ? "on" : "off";
        if (what == "corrupt")
            return ignore_corrupt ? "ignored" : "checked";
        if (what == "core")
            return options_.core_dumps ? "on" : "off";
        if (what == "root")
            return text_of(options_.root_dir);
        return "?";
    };
    // "--log-memory" takes KB and keeps bytes, limited to INT64_MAX: 9007199254740992 is 2^53, and
    // times 1024 that is 2^63, one too many, while 2^53 - 1 gives 2^63 - 1024 and fits. "--log"
    // reads "abc" as 0; -1 stands for an option not given. "TRUE" and "True" switch a protocol on,
    // "yes" switches it off. The directory options add a slash only where it is missing. A closing
    // quote is dropped from /srv/pbx" but stays when the value also starts with one.
    const case_ cases[] = {
        {{"--http-port", "8080"}, "http=8080"},
        {{"--https-port", "8443"}, "https=8443"},
        {{"--ldap-port", "3389"}, "ldap=3389"},
        {{"--log", "0"}, "log=0"},
        {{"--log", "abc"}, "log=0"},
        {{"--log", "9"}, "log=9"},
        {{}, "log=-1"},
        {{"--admin-dir", "web/admin"}, "admin=web/admin/"},
        {{"--admin-dir", "web/admin/"}, "admin=web/admin/"},
        {{"--config", "other.xml"}, "config=other.xml"},
        {{"--pidfile", "run.pid"}, "pidfile=run.pid"},
        {{"--key-log-address", "127.0.0.1:5000"}, "keylog=127.0.0.1:5000"},
        {{"--log-memory", "2"}, "memory=2048"},
        {{"--log-memory", "99999999999999999999"}, "memory=" + std::to_string(INT64_MAX)},
        {{"--log-memory", "9007199254740992"}, "memory=" + std::to_string(INT64_MAX)},
        {{"--log-memory", "9007199254740991"}, "memory=" + std::to_string(int64_t(9007199254740991) * 1024)},
        {{"--log-memory", "-3"}, "memory=-3072"},
        {{"--log-time", "250"}, "time=250"},
        {{"--service-name", "pbx-2.main_1"}, "name=pbx-2.main_1"},
        {{"--service-description", "Office PBX (2nd)"}, "description=Office PBX (2nd)"},
        {{"--serverdir", "/srv/pbx"}, "serverdir=/srv/pbx/"},
        {{"--no-daemon"}, "daemon=console"},
        {{}, "daemon=service"},
        {{"--ipv4", "TRUE"}, "ipv4=on"},
        {{"--ipv4", "yes"}, "ipv4=off"},
        {{"--ipv6", "false"}, "ipv6=off"},
        {{"--ipv6", "True"}, "ipv6=on"},
        {{"--show-dict"}, "dict=on"},
        {{"--ignore-corrupt"}, "corrupt=ignored"},
        {{"--core"}, "core=on"},
        {{"--flash", "--", "--profiling-threshold", "50"}, "daemon=service"},
        {{"--dir", "/srv/pbx\""}, "root=/srv/pbx"},
        {{"--dir", "\"/srv/pbx\""}, "root=\"/srv/pbx\""},
        {{"--dir", "a\""}, "root=a\""},
    };
    for (const case_& c : cases) {
        // Rows without arguments check defaults; without this, daemon=service would see the
        // console mode set by the row before it.
        reset_values();
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(parse(c.args), -1) << output();
        const std::string name = c.expected.substr(0, c.expected.find('='));
        EXPECT_EQ(name + "=" + describe(name), c.expected);
    }
    // The loop does not truncate the file, so this one check covers all cases: a successful parse
    // prints nothing.
    EXPECT_EQ(output(), "");
}

// Every option compares exactly and case-sensitively; an option missing its
// value falls through and is an error; the error names the argument and the
// usage text follows.
TEST_F(options_test, unknown_arguments_and_missing_values_end_with_the_usage)
{
    struct case_ {
        std::vector<std::string> args;
        std::string named;
    };
    // The first rows end right after an option that needs a value. The later ones are near misses:
    // wrong case, a longer name, a single dash, a bare word, the "=" form.
    const case_ cases[] = {
        {{"--http-port"}, "--http-port"},
        {{"--https-port"}, "--https-port"},
        {{"--ldap-port"}, "--ldap-port"},
        {{"--admin-dir"}, "--admin-dir"},
        {{"--email-dir"}, "--email-dir"},
        {{"--log"}, "--log"},
        {{"--config"}, "--config"},
        {{"--pidfile"}, "--pidfile"},
        {{"--key-log-address"}, "--key-log-address"},
        {{"--log-memory"}, "--log-memory"},
        {{"--log-time"}, "--log-time"},
        {{"--service-name"}, "--service-name"},
        {{"--service-description"}, "--service-description"},
        {{"--dir"}, "--dir"},
        {{"--serverdir"}, "--serverdir"},
        {{"--ipv4"}, "--ipv4"},
        {{"--ipv6"}, "--ipv6"},
        {{"--profiling-threshold"}, "--profiling-threshold"},
        {{"--key-file"}, "--key-file"},
        {{"--HTTP-PORT", "80"}, "--HTTP-PORT"},
        {{"--version2"}, "--version2"},
        {{"-version"}, "-version"},
        {{"-help"}, "-help"},
        {{"--no-daemon", "extra"}, "extra"},
        {{"--http-port=80"}, "--http-port=80"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Both steps are needed: truncating alone would keep the old write position, and the next
        // text would follow a gap of zero bytes.
        std::rewind(output_);
        ASSERT_EQ(ftruncate(fileno(output_), 0), 0);
        // Switched on first, so that the check below proves the failed parse switched it off.
        logging_on = true;
        EXPECT_EQ(parse(c.args), 1);
        EXPECT_EQ(output(), "Error parsing " + c.named + "\n" + usage_text);
        EXPECT_FALSE(logging_on.load());
    }
}

// "--version" ends the run even when later arguments are invalid; an
// invalid argument before it ends the run with 1 first.
TEST_F(options_test, version_ends_the_run_in_argument_order)
{
    EXPECT_EQ(parse({"--no-daemon", "--version", "--bogus"}), 0);
    const std::string version = output();
    // The expected text comes from the program's own functions and so fits any machine and build
    // date; the version number alone is fixed, in the next check.
    EXPECT_EQ(version, std::string("Version: ") + program_version() + " Linux " + program_machine() + "\nDate: " +
                           build_date() + "\n");
    EXPECT_EQ(program_version(), std::string("66.0"));
    ASSERT_EQ(ftruncate(fileno(output_), 0), 0);
    std::rewind(output_);
    EXPECT_EQ(parse({"--bogus", "--version"}), 1);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // ignores the usage text behind it.
    EXPECT_EQ(output().rfind("Error parsing --bogus\n", 0), 0u);
}

// "--help" prints the usage text, every line ended by a line feed, and
// ends the run well, also when later arguments are invalid.
TEST_F(options_test, help_prints_the_usage_and_ends_the_run_well)
{
    logging_on = true;
    EXPECT_EQ(parse({"--no-daemon", "--help", "--bogus"}), 0);
    EXPECT_EQ(output(), usage_text);
    EXPECT_EQ(output().find('\r'), std::string::npos);
    EXPECT_FALSE(logging_on.load());
}

// The acting options act at once, with only the options before them read.
TEST_F(options_test, acting_options_act_in_order)
{
    struct case_ {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> acted;
        std::string output;
    };
    // The fake "--dir" does not change directory, so the row with "--dir" before
    // "--service-install" shows the unit's root coming from the option. In the reverse order
    // parsing ends with 0 before "--dir" is reached, and the unit gets the current directory. An
    // empty "--dir" value is accepted without entering anything. A failed action ends the run with
    // 1 and its own message, without the usage text.
    const case_ cases[] = {
        {{"--dir", "/srv/pbx", "--no-daemon"}, -1, {"dir /srv/pbx"}, ""},
        {{"--dir", ""}, -1, {}, ""},
        {{"--dir", "/nonexistent/x"}, 1, {"dir /nonexistent/x"}, "Cannot use directory /nonexistent/x\n"},
        {{"--key-file", "k"}, -1, {"key-file k", "constant 0123456789abcdef"}, ""},
        {{"--key-file", "missing"}, 1, {"key-file missing"}, "Cannot read key file missing\n"},
        {{"--service-uninstall", "--bogus"}, 0, {"uninstall"}, ""},
        {{"--dir", "/srv/pbx", "--service-install"}, 0, {"dir /srv/pbx", "install /usr/sbin/telmond /srv/pbx"}, ""},
        {{"--service-install", "--dir", "/srv/pbx"}, 0, {"install /usr/sbin/telmond {cwd}"}, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        acted.clear();
        ASSERT_EQ(ftruncate(fileno(output_), 0), 0);
        std::rewind(output_);
        EXPECT_EQ(parse(c.args), c.code);
        EXPECT_EQ(acted, c.acted);
        EXPECT_EQ(output(), c.output);
    }
}

// "--service-install" writes the ports given before it into a new settings
// file only; an existing one stays as it is.
TEST_F(options_test, service_install_writes_earlier_ports_into_a_new_settings_file)
{
    option_acts.service_install = saved_acts_.service_install;
    struct case_ {
        std::vector<std::string> args;
        bool existing_file;
        std::string http_port; // in the file afterwards; "" when no file
    };
    // A port after "--service-install" comes too late, so the new file holds 80. A file that
    // already says 81 keeps it despite the 8080 on the command line.
    const case_ cases[] = {
        {{"--http-port", "8080", "--service-install"}, false, "8080"},
        {{"--service-install", "--http-port", "8080"}, false, "80"},
        {{"--http-port", "8080", "--service-install"}, true, "81"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::filesystem::remove("pbx.xml");
        ctrl_load_settings();
        if (c.existing_file) {
            ctrl_write_setting(setting_ip_http_port, shared_string("81"));
            ctrl_save_settings();
        }
        // Set in memory only, and expected in no case: a 1 in the final check would mean that the
        // running settings had got into the file.
        ctrl_write_setting(setting_ip_http_port, shared_string("1"));
        acted.clear();
        EXPECT_EQ(parse(c.args), 0);
        EXPECT_EQ(acted.size(), 1u);
        // Loads the file again, so that the check sees what is on disk and not the 1 left in
        // memory.
        ctrl_load_settings();
        EXPECT_EQ(text_of(ctrl_read_registry(setting_ip_http_port)), c.http_port);
    }
}

// Service names become unit names and systemctl arguments, descriptions a
// unit line: both are checked.
TEST_F(options_test, service_names_and_descriptions_are_checked)
{
    struct case_ {
        const char* option;
        std::string value;
        bool accepted;
    };
    // 247 characters plus ".service" make 255, the longest file name common Linux file systems
    // take. A leading dash would look like an option to systemctl, a slash would point out of the
    // unit directory, and a line feed in a description would start a new line in the unit. An
    // empty description is accepted, an empty name is not.
    const case_ cases[] = {
        {"--service-name", "PBX", true},
        {"--service-name", std::string(247, 'a'), true},
        {"--service-name", std::string(248, 'a'), false},
        {"--service-name", "", false},
        {"--service-name", "-pbx", false},
        {"--service-name", ".pbx", false},
        {"--service-name", "pbx/../x", false},
        {"--service-name", "pbx x", false},
        {"--service-name", "pbx;reboot", false},
        {"--service-description", "Zantro PBX", true},
        {"--service-description", std::string(511, 'd'), true},
        {"--service-description", std::string(512, 'd'), false},
        {"--service-description", "two\nlines", false},
        {"--service-description", "tab\there", false},
        {"--service-description", "", true},
    };
    for (const case_& c : cases) {
        // Cut to 20 characters, so the long values do not flood the failure text.
        SCOPED_TRACE(std::string(c.option) + " " + c.value.substr(0, 20));
        ASSERT_EQ(ftruncate(fileno(output_), 0), 0);
        std::rewind(output_);
        reset_values();
        EXPECT_EQ(parse({c.option, c.value}), c.accepted ? -1 : 1);
        if (c.accepted)
            EXPECT_EQ(text_of(std::string(c.option) == "--service-name" ? service_name : service_description),
                      c.value);
        else
            EXPECT_EQ(output(), std::string("Error parsing ") + c.option + "\n" + usage_text);
    }
}

// The real "--dir": a missing directory is made with mode 0700 and entered;
// an existing one is made 0700.
TEST_F(options_test, dir_creates_and_enters_the_data_root)
{
    option_acts.enter_directory = saved_acts_.enter_directory;
    const std::string root = dir_ + "/new/root";
    // Neither "new" nor "root" exists yet, so the parent has to be made as well. The closing quote
    // must not become part of the directory name.
    EXPECT_EQ(parse({"--dir", root + "\""}), -1);
    EXPECT_EQ(std::filesystem::current_path().string(), root);
    struct stat info;
    ASSERT_EQ(stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Widened first, so that finding 0700 afterwards proves the option changed an existing
    // directory.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(parse({"--dir", dir_}), -1);
    ASSERT_EQ(stat(dir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A path through a file cannot be a directory.
    db_test::write_file(dir_ + "/plain", "x");
    EXPECT_EQ(parse({"--dir", dir_ + "/plain/sub"}), 1);
    EXPECT_EQ(output(), "Cannot use directory " + dir_ + "/plain/sub\n");
}

// The real "--key-file": its first 16 bytes become the table key constant.
TEST_F(options_test, key_file_feeds_the_table_key_constant)
{
    option_acts.read_key_file = saved_acts_.read_key_file;
    db_test::write_file(dir_ + "/key", "fedcba9876543210 and more");
    db_test::write_file(dir_ + "/empty", "");
    EXPECT_EQ(parse({"--key-file", dir_ + "/key"}), -1);
    EXPECT_EQ(acted, std::vector<std::string>{"constant fedcba9876543210"});
    // An empty file is refused like a missing one, with the same message. Nothing truncates the
    // output between these two runs, so the final check finds both lines.
    EXPECT_EQ(parse({"--key-file", dir_ + "/empty"}), 1);
    EXPECT_EQ(parse({"--key-file", dir_ + "/none"}), 1);
    EXPECT_EQ(output(), "Cannot read key file " + dir_ + "/empty\nCannot read key file " + dir_ + "/none\n");
}

// "--pidfile" writes the PID; "--core" raises the soft core limit to the
// hard one.
TEST_F(options_test, pid_file_and_core_limit)
{
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
    rlimit lowered = before;
    // Starting from a soft limit of 0 makes the raise visible. The hard limit stays as it was, so
    // raising the soft one back up to it needs no privilege.
    lowered.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &lowered), 0);

    start_options options;
    options.pid_file = shared_string("run/telmond.pid");
    // The PID file's path is relative, and its directory is made before apply_process_options()
    // writes there. The options are filled in by hand, without a parse.
    std::filesystem::create_directory("run");
    options.core_dumps = true;
    apply_process_options(options);
    EXPECT_EQ(db_test::read_file("run/telmond.pid"), std::to_string(getpid()) + "\n");
    rlimit after;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    // The limit belongs to the whole process, so later tests would inherit a changed one.
    setrlimit(RLIMIT_CORE, &before);
}

// "--config" names the settings file for the settings store and the
// configuration backup alike.
TEST_F(options_test, the_config_file_is_the_one_saved_and_backed_up)
{
    EXPECT_EQ(parse({"--config", "other.xml"}), -1);
    ctrl_write_setting(setting_ip_http_port, shared_string("8088"));
    // Takes no file name: the one that "--config" left in settings_file_name decides where the
    // settings go.
    ctrl_save_settings();
    EXPECT_TRUE(std::filesystem::exists("other.xml"));
    EXPECT_FALSE(std::filesystem::exists("pbx.xml"));
    std::vector<shared_string> archive;
    shared_string error;
    ASSERT_TRUE(backup_configuration(archive, error)) << text_of(error);
    std::string tar;
    // The archive comes in pieces, and a searched text could be split between two of them, so they
    // are joined first.
    for (const shared_string& piece : archive)
        tar += text_of(piece);
    // A tar archive begins with the name of its first entry. The backup calls the settings file
    // pbx.xml even though it is stored as other.xml; the port found below shows that the content
    // is that of other.xml.
    EXPECT_EQ(tar.rfind("pbx.xml", 0), 0u);
    EXPECT_NE(tar.find("<ip_http_port>8088</ip_http_port>"), std::string::npos);
}

} // namespace options_test_cpp

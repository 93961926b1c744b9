// The settings file: every key, the command line over it, comments, and each way a file can be
// wrong; where it is looked for; the folders heartmon makes for itself.
#include "command_line.h"
#include "dated_file_name.h"
#include "folders.h"
#include "settings_file.h"
#include "support/child_process.h"
#include "support/pseudo_terminal.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The initial values are what the options hold when neither a file nor the command line names
// anything, as the "empty" row confirms. An empty folder means that none was set.
struct Expected {
    std::string com1 = "/dev/ttyS0";
    std::string com2 = "/dev/ttyS1";
    int timeout_ms = 1000;
    std::string record_dir;
    std::string screenshot_dir;
};

// Uses EXPECT throughout, so a wrong row shows all its wrong fields in one run, each marked with
// the row's name.
void expect_options(const Options& options, const Expected& expected, const std::string& name) {
    EXPECT_EQ(options.com1_device, expected.com1) << name;
    EXPECT_EQ(options.com2_device, expected.com2) << name;
    EXPECT_EQ(options.receive_timeout_ms, expected.timeout_ms) << name;
    EXPECT_EQ(options.record_dir, expected.record_dir) << name;
    EXPECT_EQ(options.screenshot_dir, expected.screenshot_dir) << name;
}

} // namespace

TEST(SettingsFile, GoodFilesAndTheCommandLineOverThem) {
    const TemporaryDirectory folder;
    const ScopedEnvironment home("HOME", "/home/ann");
    // The text of a settings file, the arguments given besides it, and the options that must come
    // out of the two together.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> args;
        Expected expected;
    };
    // The command line row mixes both ways to write an option, "--com2 /dev/pts/7" and
    // "--receive-timeout=40". What it does not name stays as in the file: com1 remains
    // /dev/ttyUSB1 and the record folder /a. In the --demo row the option still holds the device
    // from the file.
    const Case cases[] = {
        {"empty",                                    "",                        {},                                                                         {"/dev/ttyS0", "/dev/ttyS1", 1000, "", ""}},
        {"every key",
         "com1 = /dev/ttyUSB1\ncom2 = /dev/serial/by-id/usb-FTDI-if00\nreceive-timeout = 250\n"
         "record-dir = /srv/sessions\nscreenshot-dir = /tmp/shots\n",           {},
         {"/dev/ttyUSB1", "/dev/serial/by-id/usb-FTDI-if00", 250, "/srv/sessions", "/tmp/shots"}                                                                                                      },
        {"comments, blanks, tabs, CR LF",
         "# my sensor\n\n   # indented comment\n\tcom2\t=\t/dev/ttyACM0  \r\n", {},
         {"/dev/ttyS0", "/dev/ttyACM0", 1000, "", ""}                                                                                                                                                 },
        {"a value keeps its inner blanks and #",
         "screenshot-dir = /my pics/#1\n",                                      {},
         {"/dev/ttyS0", "/dev/ttyS1", 1000, "", "/my pics/#1"}                                                                                                                                        },
        {"no spaces around =",
         "com1=/dev/ttyUSB3",                                                   {},
         {"/dev/ttyUSB3", "/dev/ttyS1", 1000, "", ""}                                                                                                                                                 },
        {"a later line wins",
         "com2 = /dev/ttyUSB0\ncom2 = /dev/ttyUSB1\n",                          {},
         {"/dev/ttyS0", "/dev/ttyUSB1", 1000, "", ""}                                                                                                                                                 },
        {"~/ is the home folder",
         "record-dir = ~/sessions\n",                                           {},
         {"/dev/ttyS0", "/dev/ttyS1", 1000, "/home/ann/sessions", ""}                                                                                                                                 },
        {"the command line wins",
         "com1 = /dev/ttyUSB1\ncom2 = /dev/ttyUSB2\nreceive-timeout = 250\nrecord-dir = /a\n"
         "screenshot-dir = /b\n",                                               {"--com2", "/dev/pts/7", "--receive-timeout=40", "--screenshot-dir", "/c"},
         {"/dev/ttyUSB1", "/dev/pts/7", 40, "/a", "/c"}                                                                                                                                               },
        {"--demo replaces the ports the file names",
         "com2 = /dev/ttyUSB0\n",                                               {"--demo"},
         {"/dev/ttyS0", "/dev/ttyUSB0", 1000, "", ""}                                                                                                                                                 },
    };
    for (const Case& c : cases) {
        const std::string path = (folder.path() / "heartmon.conf").string();
        // The same path is used for every row. Opening it this way empties it first, and the
        // unnamed stream is closed at the end of the statement, so the text is on disk before
        // load_options reads it.
        std::ofstream(path) << c.text;
        std::vector<std::string> args{"heartmon", "--config", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // An exit status of -1 means that there is no reason to stop and the options may be used.
        // Zero or more is the status to exit with, as after --help or a bad file.
        const CommandLine line = load_options(args);
        EXPECT_EQ(line.exit_status, -1) << c.name << ": " << line.message;
        expect_options(line.options, c.expected, c.name);
    }
}

TEST(SettingsFile, BadFilesNameTheLineAndStopWithStatusTwo) {
    const TemporaryDirectory folder;
    // A file that exists but is not a device, for the row that names it as a port. A port that is
    // merely missing is no error in a settings file, as the good files above show with their
    // adapters.
    const std::string regular = (folder.path() / "plain.txt").string();
    std::ofstream(regular) << "text\n";
    struct Case {
        std::string text;
        std::string problem; // after "PATH:"
    };
    const Case cases[] = {
        {"bogus = 1\n",              "1: unknown setting 'bogus'"                     },
        {"# fine\n\ncom1\n",         "3: not a setting: write key = value"            },
        {"= /dev/ttyUSB0\n",         "1: not a setting: write key = value"            },
        {"com2 =\n",                 "1: setting 'com2' needs a device name"          },
        {"com1 = " + regular + "\n",
         "1: setting 'com1': '" + regular + "' is a regular file, not a serial device"},
        {"receive-timeout = 0\n",
         "1: invalid receive time-out '0': give whole milliseconds from 1 to 60000"   },
        {"receive-timeout = fast\n",
         "1: invalid receive time-out 'fast': give whole milliseconds from 1 to 60000"},
        {"record-dir =\n",           "1: setting 'record-dir' needs a folder"         },
        {"screenshot-dir = \n",      "1: setting 'screenshot-dir' needs a folder"     },
 // Options that make no sense there are unknown keys.
        {"demo = yes\n",             "1: unknown setting 'demo'"                      },
        {"record = a.edf\n",         "1: unknown setting 'record'"                    },
 // Writing over a recording is asked for each time, never once and for all.
        {"overwrite = yes\n",        "1: unknown setting 'overwrite'"                 },
        {"config = other.conf\n",    "1: unknown setting 'config'"                    },
        {"list-ports = 1\n",         "1: unknown setting 'list-ports'"                },
        {"Com2 = /dev/ttyUSB0\n",    "1: unknown setting 'Com2'"                      },
    };
    for (const Case& c : cases) {
        const std::string path = (folder.path() / "heartmon.conf").string();
        std::ofstream(path) << c.text;
        const CommandLine line = load_options({"heartmon", "--config", path});
        EXPECT_EQ(line.exit_status, 2) << c.text;
        // The whole message is compared, down to the newline at its end. A file
        // "/tmp/x/heartmon.conf" with "bogus = 1" must give "heartmon: /tmp/x/heartmon.conf:1:
        // unknown setting 'bogus'".
        EXPECT_EQ(line.message, "heartmon: " + path + ":" + c.problem + "\n") << c.text;
    }
}

TEST(SettingsFile, TheWindowKeys) {
    const TemporaryDirectory folder;
    const std::string path = (folder.path() / "heartmon.conf").string();
    // In the rows with a problem the sizes and the switch are only placeholders, because the loop
    // stops at the message and does not compare them.
    struct Case {
        std::string text;
        std::vector<std::string> args;
        int width_px; // 0: none
        int height_px;
        bool fullscreen;
        std::string problem; // after "PATH:"; "": none
    };
    // Both limits are part of the message, so changing the smallest or largest window size means
    // changing this text too.
    const std::string size_problem =
        "1: invalid window size '10x10': give WIDTHxHEIGHT in pixels, from 320x175 to 16384x16384";
    const std::string switch_problem = "1: setting 'fullscreen' is yes or no, not 'maybe'";
    const Case cases[] = {
        {"window-size = 960x720\n",      {},                           960, 720, false, ""            },
        {"window-size = 960\u00d7720\n", {},                           960, 720, false, ""            },
        {"window-size = 960x720\n",      {"--window-size", "640x480"}, 640, 480, false, ""            },
        {"fullscreen = yes\n",           {},                           0,   0,   true,  ""            },
        {"fullscreen = no\n",            {},                           0,   0,   false, ""            },
        {"fullscreen = no\n",            {"--fullscreen"},             0,   0,   true,  ""            },
        {"fullscreen = maybe\n",         {},                           0,   0,   false, switch_problem},
        {"window-size = 10x10\n",        {},                           0,   0,   false, size_problem  },
    };
    for (const Case& c : cases) {
        std::ofstream(path) << c.text;
        std::vector<std::string> args{"heartmon", "--config", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandLine line = load_options(args);
        // A row with a problem ends here: status 2 and the message are all that is promised for a
        // bad file.
        if (!c.problem.empty()) {
            EXPECT_EQ(line.exit_status, 2) << c.text;
            EXPECT_EQ(line.message, "heartmon: " + path + ":" + c.problem + "\n") << c.text;
            continue;
        }
        EXPECT_EQ(line.exit_status, -1) << c.text << line.message;
        // Width and height are optional values, and 0 stands for "not set". It cannot be mistaken
        // for a real size, since 320x175 is the smallest one accepted.
        EXPECT_EQ(line.options.window_width_px.value_or(0), c.width_px) << c.text;
        EXPECT_EQ(line.options.window_height_px.value_or(0), c.height_px) << c.text;
        EXPECT_EQ(line.options.fullscreen, c.fullscreen) << c.text;
    }
}

TEST(SettingsFile, WhichFileIsRead) {
    const TemporaryDirectory folder;
    const std::string config_home = folder.path().string();
    // Points the search for the default file into the temporary folder. Without it the results
    // would depend on the settings of whoever runs the tests.
    const ScopedEnvironment xdg("XDG_CONFIG_HOME", config_home.c_str());
    std::filesystem::create_directories(folder.path() / "heartmon");
    const std::string default_path = config_home + "/heartmon/heartmon.conf";
    EXPECT_EQ(default_settings_path(), default_path);

    // No default file: the defaults.
    EXPECT_EQ(load_options({"heartmon"}).exit_status, -1);
    // From here on the default file exists, so the calls below that give no option read it. The
    // order of the steps matters: the check for a missing default file has to come before this.
    std::ofstream(default_path) << "com2 = /dev/ttyUSB0\n";
    EXPECT_EQ(load_options({"heartmon"}).options.com2_device, "/dev/ttyUSB0");
    // com2_named tells a port that somebody chose from the built-in default. The device name alone
    // could not, because a file may well name /dev/ttyS1 itself.
    EXPECT_TRUE(load_options({"heartmon"}).options.com2_named);
    EXPECT_EQ(load_options({"heartmon", "--no-config"}).options.com2_device, "/dev/ttyS1");
    EXPECT_FALSE(load_options({"heartmon", "--no-config"}).options.com2_named);

    // A bad default file stops the run, but not --no-config, --help or --version.
    std::ofstream(default_path) << "bogus\n";
    // The same bad file is tried four ways. Only the plain start may fail on it: a user must still
    // be able to get help, or to start without the file, while it is broken.
    EXPECT_EQ(load_options({"heartmon"}).exit_status, 2);
    EXPECT_EQ(load_options({"heartmon", "--no-config"}).exit_status, -1);
    EXPECT_EQ(load_options({"heartmon", "--help"}).exit_status, 0);
    EXPECT_EQ(load_options({"heartmon", "--version"}).exit_status, 0);

    // A file named with --config must be there.
    const std::string missing = config_home + "/missing.conf";
    // Unlike the default file, which may be absent, a file asked for by name must be readable.
    // Going on with the defaults would hide a mistyped path.
    const CommandLine named = load_options({"heartmon", "--config", missing});
    EXPECT_EQ(named.exit_status, 2);
    EXPECT_EQ(named.message,
              "heartmon: cannot read settings file " + missing + ": No such file or directory\n");
    // On Linux a folder can be opened for reading and fails only when it is read, so a check of
    // the opening alone would take it for an empty file. It has to end with status 2 as well.
    const CommandLine folder_named = load_options({"heartmon", "--config", config_home});
    EXPECT_EQ(folder_named.exit_status, 2) << folder_named.message;
    // The named file does not exist either, yet the message must be about the two options: the
    // contradiction is reported before the file matters.
    const CommandLine both = load_options({"heartmon", "--config", missing, "--no-config"});
    EXPECT_EQ(both.exit_status, 2);
    EXPECT_NE(both.message.find("'--config' and '--no-config' exclude each other"),
              std::string::npos);
}

TEST(SettingsFile, WhereTheDefaultFileIs) {
    // The environment and the path that must follow from it; a null pointer stands for a variable
    // that is not set, which is a different case from an empty one.
    struct Case {
        const char* xdg_config_home; // nullptr: unset
        const char* home;
        const char* expected;
    };
    // XDG_CONFIG_HOME counts only if it is an absolute path. Unset, empty and relative values all
    // fall back to .config in the home folder, so the file's place never depends on the folder
    // heartmon was started from.
    const Case cases[] = {
        {"/xdg",     "/home/ann", "/xdg/heartmon/heartmon.conf"             },
        {nullptr,    "/home/ann", "/home/ann/.config/heartmon/heartmon.conf"},
        {"",         "/home/ann", "/home/ann/.config/heartmon/heartmon.conf"},
        {"relative", "/home/ann", "/home/ann/.config/heartmon/heartmon.conf"},
    };
    for (const Case& c : cases) {
        const ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        const ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(default_settings_path(), c.expected)
            << (c.xdg_config_home != nullptr ? c.xdg_config_home : "(unset)");
    }
}

TEST(SettingsFile, DatedFileNames) {
    // Minute 5 and second 9 are there to show the padding: they must come out as 05 and 09. With
    // each part at a fixed width and the year first, sorting the names sorts them by time.
    LocalTime time;
    time.year = 2026;
    time.month = 12;
    time.day = 30;
    time.hour = 14;
    time.minute = 5;
    time.second = 9;
    EXPECT_EQ(dated_file_name(time, ".png"), "heartmon-2026-12-30-14-05-09.png");
    // The second argument is appended as it stands and need not be a bare extension: "-4x3.png"
    // adds a mark before it.
    EXPECT_EQ(dated_file_name(time, "-4x3.png"), "heartmon-2026-12-30-14-05-09-4x3.png");
}

// The whole program: the ports the settings file names are listed and named in the line to put
// there; a session goes into the recordings folder under its date and time.
TEST(SettingsFile, TheProgramUsesTheFile) {
    const TemporaryDirectory folder;
    const std::string config = (folder.path() / "my.conf").string();
    const std::string sessions = (folder.path() / "sessions").string();
    std::filesystem::create_directories(sessions);
    // Never created, so the listing has to report it as not found while still showing it because
    // the file names it.
    const std::string missing_port = (folder.path() / "ttyUSB7").string();
    const PseudoTerminal terminal;
    const std::string& pty = terminal.path;
    // com2 names the missing port and com1 the pseudo-terminal, so one listing covers both a port
    // that is there and one that is not.
    std::ofstream(config) << "com2 = " << missing_port << "\nrecord-dir = " << sessions
                          << "\nreceive-timeout = 1\ncom1 = " << pty << "\n";
    {
        ChildProcess listing;
        std::string error;
        ASSERT_TRUE(listing.start({HEARTMON_PROGRAM, "--config", config, "--list-ports"}, error));
        // Read to the end before waiting for the exit: a child that fills its output pipe blocks
        // until somebody reads, and would then never finish.
        const std::string out = listing.read_stdout_to_end(10000);
        EXPECT_EQ(listing.wait_exit(5000), 0);
        EXPECT_NE(out.find(missing_port + ": not found\n"), std::string::npos) << out;
        EXPECT_NE(out.find(pty + ": a pseudo-terminal; "), std::string::npos) << out;
        // The suggested line is checked only if the listing shows no USB port. With a real adapter
        // plugged in, the suggestion may be about that one, and the test has to pass on such a
        // machine too.
        if (out.find(": USB ") == std::string::npos) {
            EXPECT_NE(out.find(". For heartmon to start on it, put this line in " + config +
                               ":\ncom2 = " + pty + "\n"),
                      std::string::npos)
                << out;
        }
    }
    ChildProcess monitor;
    std::string error;
    // Standard input becomes a pipe, so that the test can press a key without a terminal.
    ChildOptions keys_on_a_pipe;
    keys_on_a_pipe.in = ChildStream::pipe();
    ASSERT_TRUE(monitor.start({HEARTMON_PROGRAM, "--config", config}, error, keys_on_a_pipe));
    // Sent before the program may have got round to reading; the pipe keeps the key until it does.
    // Closing the pipe afterwards also gives the program an end of input.
    monitor.write_stdin("Q");
    monitor.close_stdin();
    monitor.read_stdout_to_end(20000);
    // Standard error is read only when the check fails, because what follows << is evaluated only
    // then.
    EXPECT_EQ(monitor.wait_exit(20000), 0) << monitor.read_stderr_to_end(1000);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sessions)) {
        names.push_back(entry.path().filename().string());
    }
    // One session makes exactly one file. This has to be an ASSERT, since names[0] is read next.
    ASSERT_EQ(names.size(), 1U);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and nothing else.
    EXPECT_EQ(names[0].rfind("heartmon-20", 0), 0U) << names[0];
    // The time of the run is not known here, so the length stands in for the pattern: 32
    // characters, as in the example name, with every part of the date padded and .edf at the end.
    EXPECT_EQ(names[0].size(), std::string("heartmon-2026-12-30-14-05-09.edf").size()) << names[0];
}

namespace {

// The mode bits of a folder.
unsigned mode_of(const std::filesystem::path& path) {
    // The word struct is needed: the function stat has the same name and hides the type.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// As mkdir -p: every missing folder made, with the access asked (0700, or 0777 less the
// umask); one already there left as it is; the folder that cannot be made named with why.
TEST(OwnFolders, MadeAsMkdirDoes) {
    const TemporaryDirectory folder;
    const std::string d = folder.path().string();
    // Gets its mode from the chmod that follows and not from its creation, because the umask would
    // otherwise have a say. 0750 is neither of the modes that make_folders asks for, so a folder
    // wrongly changed would show.
    std::filesystem::create_directories(folder.path() / "there");
    ::chmod((folder.path() / "there").c_str(), 0750);
    // An ordinary file where a folder is wanted, used both as the last part of a path and in the
    // middle of one.
    std::ofstream(folder.path() / "file") << "not a folder\n";
    // The umask can be read only by setting it, so it is set to any value and put straight back.
    // It belongs to the whole process: left changed, it would alter the modes of everything
    // created later.
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    // With the common umask 022 this is 0755; with 077 it is 0700. Working it out lets the test
    // pass whatever umask it is run under.
    const unsigned shared = 0777 & ~static_cast<unsigned>(umask_now);
    struct Case {
        std::string path;
        FolderAccess access;
        std::vector<std::pair<std::string, unsigned>> modes; // under the temporary folder
        std::string error;                                   // "": made
    };
    // Slashes at the end or doubled must not make extra folders or errors. When a parent is the
    // obstacle, the error begins with the parent's path: for file/sessions it names file. If the
    // last folder itself is in the way, only the reason is given. Nobody can create folders in
    // /proc, not even root, so the last row also fails where permissions do not count.
    const Case cases[] = {
        {d + "/sessions",           FolderAccess::Private, {{"sessions", 0700}},                          ""                          },
        {d + "/a/b/c/",             FolderAccess::Private, {{"a", 0700}, {"a/b", 0700}, {"a/b/c", 0700}}, ""                          },
        {d + "/there/pictures",
         FolderAccess::Shared,
         {{"there", 0750}, {"there/pictures", shared}},
         ""                                                                                                                           },
        {d + "/there",              FolderAccess::Private, {{"there", 0750}},                             ""                          },
        {d + "//x//y",              FolderAccess::Shared,  {{"x", shared}, {"x/y", shared}},              ""                          },
        {d + "/file",               FolderAccess::Private, {},                                            "File exists"               },
        {d + "/file/sessions",      FolderAccess::Private, {},                                            d + "/file: Not a directory"},
        {"/proc/heartmon/sessions", FolderAccess::Private, {},                                            "/proc/heartmon: "          },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        const bool made = make_folders(c.path, c.access, error);
        EXPECT_EQ(made, c.error.empty()) << error;
        if (!c.error.empty()) {
            // Compares only the beginning, because the /proc row leaves the system's reason open.
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        }
        // Looks at each folder on the way, not only the last: a private folder inside a parent
        // that others can open would otherwise pass. The failing rows have no modes to check.
        for (const auto& [name, mode] : c.modes) {
            EXPECT_EQ(mode_of(folder.path() / name), mode) << name;
        }
    }
    // A relative path is made from the current folder.
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it has to be put back before the
    // temporary folder goes and other tests run. The check in between is an EXPECT for that
    // reason: an ASSERT would leave the test without going back.
    std::filesystem::current_path(folder.path());
    std::string error;
    EXPECT_TRUE(make_folders("rel/sub", FolderAccess::Private, error)) << error;
    std::filesystem::current_path(before);
    EXPECT_EQ(mode_of(folder.path() / "rel/sub"), 0700u);
}

namespace {

// The example settings file of the README, as it stands there.
std::string readme_settings_example() {
    std::ifstream readme(std::string(HEARTMON_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    const std::string all = text.str();
    // Searched together with the example's first line, so that another block in the README is not
    // taken for it. Changing that line in the README means changing it here.
    const std::size_t start = all.find("```\n# the sensor on its USB adapter\n");
    // Starts three characters on, past the opening fence, which would otherwise be found again as
    // the closing one. Had the start not been found, the sum would wrap round to a small number,
    // but the result is then empty anyway.
    const std::size_t end = all.find("```", start + 3);
    // The opening fence and its newline are 4 characters. With the fence at 100 and the closing
    // one at 180, the text starts at 104 and is 76 characters long, its last newline included.
    return start == std::string::npos || end == std::string::npos
               ? ""
               : all.substr(start + 4, end - start - 4);
}

} // namespace

// A fresh account, nothing in its home: --list-ports makes the settings folder it names
// (private), the README's example settings file goes in there as it stands, and heartmon
// starts on it, making its record folder (private) and recording into it. A record folder that
// cannot be made stops it at start, saying which and why.
TEST(OwnFolders, TheReadmeExampleOnAFreshAccount) {
    const TemporaryDirectory home;
    const PseudoTerminal terminal;
    ChildOptions fresh;
    // Replaces the home folder for the child and takes XDG_CONFIG_HOME away, so that the settings
    // folder must be .config/heartmon below the temporary home, whatever the environment of the
    // test run says.
    fresh.environment = {
        {"HOME",            home.path().string()},
        {"XDG_CONFIG_HOME", std::nullopt        },
    };
    {
        // A settings file named with --config is the user's, and so is its folder.
        const std::string named = (home.path() / "my.conf").string();
        std::ofstream(named) << "# mine\n";
        ChildProcess listing;
        std::string error;
        ASSERT_TRUE(listing.start(
            {HEARTMON_PROGRAM, "--list-ports", "--com2", terminal.path, "--config", named}, error,
            fresh));
        // The advice has to name the file given with --config, even though that is not where
        // heartmon looks by default.
        EXPECT_NE(listing.read_stdout_to_end(10000).find("put this line in " + named),
                  std::string::npos);
        EXPECT_EQ(listing.wait_exit(5000), 0);
        // Checked before the next block makes the folder; in the other order this could not tell
        // which of the two runs had made it.
        EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));
        // Leaves the home folder empty again for the run that stands for a fresh account.
        std::filesystem::remove(named);
    }
    {
        ChildProcess listing;
        std::string error;
        ASSERT_TRUE(listing.start({HEARTMON_PROGRAM, "--list-ports", "--com2", terminal.path},
                                  error, fresh));
        const std::string out = listing.read_stdout_to_end(10000);
        EXPECT_EQ(listing.wait_exit(5000), 0);
        // Making the settings folder must pass without a word on standard error.
        EXPECT_EQ(listing.read_stderr_to_end(1000), "");
        const std::string settings = (home.path() / ".config/heartmon/heartmon.conf").string();
        EXPECT_NE(out.find("put this line in " + settings + ":\n"), std::string::npos) << out;
    }
    // Both levels are new and both must be private, not only the inner one.
    EXPECT_EQ(mode_of(home.path() / ".config"), 0700u);
    EXPECT_EQ(mode_of(home.path() / ".config/heartmon"), 0700u);
    // The folder only: the file is the user's to write.
    EXPECT_TRUE(std::filesystem::is_empty(home.path() / ".config/heartmon"));

    const std::string example = readme_settings_example();
    // The checks further down look for recordings in sessions below the home folder, which holds
    // only while the README says so. If the example is changed, the test stops here with its text
    // and not later with a puzzling failure.
    ASSERT_NE(example.find("record-dir = ~/sessions\n"), std::string::npos) << example;
    ASSERT_NE(example.find("screenshot-dir = ~/Pictures/heartmon\n"), std::string::npos) << example;
    // Goes where the listing told the user to put it. The folder was made by that run; this stream
    // would not create it.
    std::ofstream(home.path() / ".config/heartmon/heartmon.conf") << example;
    // Starts heartmon in the fresh home and waits for it to end, giving back its status and both
    // outputs. The arguments are taken by value because the program's name is put in front of
    // them.
    const auto run = [&](std::vector<std::string> args) {
        ChildProcess monitor;
        std::string error;
        // A copy, so that the pipe for standard input does not get into the options shared with
        // the other runs.
        ChildOptions options = fresh;
        options.in = ChildStream::pipe();
        args.insert(args.begin(), HEARTMON_PROGRAM);
        EXPECT_TRUE(monitor.start(args, error, options)) << error;
        // No key is sent: the end of input alone has to finish the session, with status 0 in the
        // first run below.
        monitor.close_stdin();
        const std::string out = monitor.read_stdout_to_end(20000);
        // No exit status is turned into -1, which matches neither of the statuses expected below.
        const int status = monitor.wait_exit(20000).value_or(-1);
        return std::make_tuple(status, out, monitor.read_stderr_to_end(1000));
    };
    const auto [status, out, err] = run({});
    EXPECT_EQ(status, 0) << err;
    const std::filesystem::path sessions = home.path() / "sessions";
    EXPECT_EQ(mode_of(sessions), 0700u);
    // An ASSERT, because the iterator below throws if the folder is not there.
    ASSERT_TRUE(std::filesystem::is_directory(sessions)) << err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sessions)) {
        names.push_back(entry.path().filename().string());
    }
    // The session recorded into the folder although the command line said nothing about it:
    // "~/sessions" from the example is enough.
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(names[0].rfind("heartmon-20", 0), 0U) << names[0];

    std::ofstream(home.path() / "file") << "not a folder\n";
    const std::string blocked = (home.path() / "file/sessions").string();
    // The command line wins over the example's record-dir, so the settings file can stay as it is
    // and only the folder is bad.
    const auto [blocked_status, blocked_out, blocked_err] = run({"--record-dir", blocked});
    EXPECT_EQ(blocked_status, 2);
    // Two paths are named: first the folder asked for, then the part of it that is in the way. For
    // "file/sessions" the second is "file", which tells the user what to move.
    EXPECT_EQ(blocked_err, "heartmon: cannot create the record folder " + blocked + ": " +
                               (home.path() / "file").string() + ": Not a directory\n");
    // The failure has to come before the screen is touched, otherwise the message would be lost
    // among what was drawn.
    EXPECT_EQ(blocked_out, "") << "something was drawn";
}

// What the port carries, and its rate: in the file, on the command line, and over each other.
// Only text may be read at another rate than the sensor unit's.
TEST(SettingsFile, TheInputKeys) {
    const TemporaryDirectory folder;
    const std::string path = (folder.path() / "heartmon.conf").string();
    // Here the problem is the whole message after the program's name, path and line included,
    // because the last row's fault lies in the command line and has no place in a file.
    struct Case {
        std::string text;
        std::vector<std::string> args;
        bool text_input;
        int baud;
        std::string problem; // the message after "heartmon: "; "": none
    };
    const std::string not_a_rate =
        path + ":1: setting 'baud': '1200' is not a rate: give 9600, 19200, 38400, 57600, 115200 "
               "or 230400";
    // Input and rate are judged together once the file and the command line are merged. "--baud
    // 115200" is fine when the file says text, and an error when the file is empty, since bytes is
    // the default and its rate is fixed at 9600. A rate that is not on the list is refused while
    // the file is read, whatever the input is.
    const Case cases[] = {
        {"input = text\n",                {},                   true,  9600,   ""        },
        {"input = text\nbaud = 115200\n", {},                   true,  115200, ""        },
        {"input = text\n",                {"--baud", "115200"}, true,  115200, ""        },
        {"",                              {"--input", "text"},  true,  9600,   ""        },
        {"input = text\n",                {"--input", "bytes"}, false, 9600,   ""        },
        {"input = bytes\n",               {},                   false, 9600,   ""        },
        {"baud = 1200\n",                 {},                   false, 9600,   not_a_rate},
        {"input = lines\n",
         {},
         false,                                                        9600,
         path + ":1: setting 'input': 'lines' is text (an Arduino sketch's lines of numbers) or "
                "bytes (the sensor unit)"                                                },
        {"",
         {"--baud", "115200"},
         false,                                                        9600,
         "a sensor unit sends at 9600 baud: --baud 115200 is for --input text\nTry 'heartmon "
         "--help' for more information."                                                 },
    };
    for (const Case& c : cases) {
        std::ofstream(path) << c.text;
        std::vector<std::string> args{"heartmon", "--config", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandLine line = load_options(args);
        // Rows with a problem are done after status and message; the input and rate beside them
        // are not compared.
        if (!c.problem.empty()) {
            EXPECT_EQ(line.exit_status, 2) << c.text;
            EXPECT_EQ(line.message, "heartmon: " + c.problem + "\n") << c.text;
            continue;
        }
        EXPECT_EQ(line.exit_status, -1) << c.text << line.message;
        EXPECT_EQ(line.options.text_input, c.text_input) << c.text;
        EXPECT_EQ(line.options.baud, c.baud) << c.text;
    }
}

/*
 * Checks how heartmon's arguments become options, a message and an exit status. Each test hands
 * parse_command_line() a whole argument vector, program name first, and examines the CommandLine
 * it returns: a status of -1 means go on with the options, 0 means stop after the help or version
 * text, and 2 means the arguments were refused with a message. Most tests walk a table of cases.
 * Port names are also looked up on disk, so the tests that need a FIFO or a regular file make it
 * in a temporary directory before parsing.
 */
#include "command_line.h"
#include "support/temporary_directory.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

TEST(CommandLine, GoodInvocations) {
    // Ports are terminal devices or FIFOs, or paths with nothing there yet.
    TemporaryDirectory dir;
    // Kept in a variable of its own because the table below stores fifo.c_str(), which is valid
    // only while this string lives unchanged.
    const std::string fifo = (dir.path() / "sensor.fifo").string();
    // The node must exist before parsing: a name with nothing behind it is accepted too, so
    // without the FIFO the last case would pass without testing one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        const char* com1;
        const char* com2;
        int timeout_ms;
    };
    // The first row gives the defaults the others fall back on. Values may follow a blank or an
    // equals sign, 1 and 60000 are the limits of the time-out and both are allowed, and
    // --receive-t shows that a long option may be cut short while it stays unambiguous. The port
    // "a" is a relative path where nothing is expected to exist.
    const Case cases[] = {
        {{"heartmon"},                                       "/dev/ttyS0",   "/dev/ttyS1", 1000 },
        {{"heartmon", "--com1", "/dev/ttyUSB0"},             "/dev/ttyUSB0", "/dev/ttyS1", 1000 },
        {{"heartmon", "--com2=/dev/pts/3"},                  "/dev/ttyS0",   "/dev/pts/3", 1000 },
        {{"heartmon", "--receive-timeout", "1"},             "/dev/ttyS0",   "/dev/ttyS1", 1    },
        {{"heartmon", "--receive-timeout=60000"},            "/dev/ttyS0",   "/dev/ttyS1", 60000},
        {{"heartmon", "--receive-t", "250", "--com1", "a"},  "a",            "/dev/ttyS1", 250  },
        {{"heartmon", "--com1", "/dev/tty", "--com2", fifo}, "/dev/tty",     fifo.c_str(), 1000 },
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        // Adds the arguments to any failure below, since the line number alone does not tell which
        // row of the table failed.
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(line.exit_status, -1);
        // Accepted arguments leave no message, so a warning added for one of these rows would fail
        // here.
        EXPECT_EQ(line.message, "");
        EXPECT_EQ(line.options.com1_device, c.com1);
        EXPECT_EQ(line.options.com2_device, c.com2);
        EXPECT_EQ(line.options.receive_timeout_ms, c.timeout_ms);
    }
}

TEST(CommandLine, DemoAndRecording) {
    // Without the options there is no demo and an empty record path, which stands for no
    // recording.
    const CommandLine plain = parse_command_line({"heartmon"});
    EXPECT_FALSE(plain.options.demo);
    EXPECT_EQ(plain.options.record_path, "");

    // A switch without a value, an option with one and a shortened name in a single call: --demo
    // must not swallow the --record after it.
    const CommandLine both =
        parse_command_line({"heartmon", "--demo", "--record", "session.u8", "--receive-t", "50"});
    EXPECT_EQ(both.exit_status, -1) << both.message;
    EXPECT_TRUE(both.options.demo);
    EXPECT_EQ(both.options.record_path, "session.u8");
    EXPECT_EQ(both.options.receive_timeout_ms, 50);

    // The arguments come already split, so the blank in "a b.u8" is part of the name. A --com2 is
    // fine here because --demo is absent.
    const CommandLine recorded = parse_command_line({"heartmon", "--record=a b.u8", "--com2", "x"});
    EXPECT_EQ(recorded.exit_status, -1) << recorded.message;
    EXPECT_EQ(recorded.options.record_path, "a b.u8");
    EXPECT_EQ(recorded.options.com2_device, "x");
}

// --record chooses EDF+ by the name's extension, in any case; --log may share the folder.
TEST(CommandLine, RecordingAndLog) {
    struct Case {
        const char* record;
        bool edf;
    };
    // Only the last extension counts, so "x.edf.u8" is not EDF+, and neither is "edf", a bare name
    // without a dot. Upper and mixed case are accepted.
    const Case cases[] = {
        {"session.edf", true },
        {"dir/S.EDF",   true },
        {"a.Edf",       true },
        {"session.u8",  false},
        {"session",     false},
        {"edf",         false},
        {"x.edf.u8",    false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_edf_name(c.record), c.edf) << c.record;
    }
    // Both files share a folder and the stem "s", which is allowed as long as the full names
    // differ.
    const CommandLine both =
        parse_command_line({"heartmon", "--record", "out/s.edf", "--log", "out/s.csv"});
    EXPECT_EQ(both.exit_status, -1) << both.message;
    EXPECT_EQ(both.options.record_path, "out/s.edf");
    EXPECT_EQ(both.options.log_path, "out/s.csv");
    EXPECT_FALSE(both.options.overwrite) << "what is there is kept unless asked";
    // A log does not need a recording: the record path stays empty.
    const CommandLine log_only = parse_command_line({"heartmon", "--log=beats.csv"});
    EXPECT_EQ(log_only.exit_status, -1) << log_only.message;
    EXPECT_EQ(log_only.options.log_path, "beats.csv");
    EXPECT_EQ(log_only.options.record_path, "");
    const CommandLine replacing =
        parse_command_line({"heartmon", "--record", "s.edf", "--overwrite"});
    EXPECT_EQ(replacing.exit_status, -1) << replacing.message;
    EXPECT_TRUE(replacing.options.overwrite);
}

TEST(CommandLine, HelpAndVersionExitAtOnce) {
    // In "-hV" both letters ask for a text, and the help wins over the version that follows it.
    for (const char* help_option : {"--help", "-h", "-hV"}) {
        const CommandLine help = parse_command_line({"heartmon", help_option});
        EXPECT_EQ(help.exit_status, 0) << help_option;
        EXPECT_EQ(help.message, usage_text()) << help_option;
    }
    // The loop compares the message with usage_text() itself and would pass even on an empty text,
    // so this looks for one real option in it.
    EXPECT_NE(usage_text().find("--receive-timeout MS"), std::string::npos);

    for (const char* version_option : {"--version", "-V"}) {
        const CommandLine version = parse_command_line({"heartmon", version_option});
        EXPECT_EQ(version.exit_status, 0) << version_option;
        // The pieces are joined by the compiler, so HEARTMON_VERSION must be a string literal; the
        // text ends with a line end.
        EXPECT_EQ(version.message, "heartmon " HEARTMON_VERSION "\n") << version_option;
    }
}

TEST(CommandLine, WindowSizeAndFullScreen) {
    struct Case {
        std::vector<std::string> args;
        // Empty when no size was asked for, which keeps "not given" apart from any number.
        std::optional<int> width;
        std::optional<int> height;
        bool fullscreen;
    };
    // The size may be written with the letter x or the multiplication sign. Both ends of the range
    // are included: 320x175, half of the 640 x 350 screen each way, and 16384x16384. In the last
    // row --fullscreen and a size are given together and both are kept.
    const Case cases[] = {
        {{"heartmon"},                                             {},    {},    false},
        {{"heartmon", "--window-size", "960x720"},                 960,   720,   false},
        {{"heartmon", "--window-size=1024\u00d7768"},              1024,  768,   false},
        {{"heartmon", "--window-size", "320x175"},                 320,   175,   false},
        {{"heartmon", "--window-size", "16384x16384"},             16384, 16384, false},
        {{"heartmon", "--fullscreen"},                             {},    {},    true },
        {{"heartmon", "--fullscreen", "--window-size", "800x600"}, 800,   600,   true },
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(line.exit_status, -1) << line.message;
        // Compares optionals, so an empty one in the table matches only an option that was left
        // empty.
        EXPECT_EQ(line.options.window_width_px, c.width);
        EXPECT_EQ(line.options.window_height_px, c.height);
        EXPECT_EQ(line.options.fullscreen, c.fullscreen);
    }
}

TEST(CommandLine, BadInvocationsNameTheProblem) {
    TemporaryDirectory dir;
    // The file has to exist as a regular file, because a path with nothing there would be accepted
    // as a port.
    const std::filesystem::path file = dir.file("not-a-device.txt");
    std::ofstream(file) << "not a device\n";
    // Every refusal ends with this same hint, so the table holds only the part that differs.
    const std::string hint = "\nTry 'heartmon --help' for more information.\n";
    // A regular file, a directory, /dev/null: nodes that can hold no sensor are refused.
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // The rows cover unknown options, values missing or unwanted, numbers out of range, ports of
    // the wrong kind and names that collide. Twenty nines exceed even 64 bits and must be refused
    // like 60001, not wrapped round. --com is refused because it could mean --com1 or --com2.
    // Paths are compared after resolving dots: /tmp/x/../s.u8 is /tmp/s.u8. A recording s.u8 also
    // claims s.hea and s.atr, so neither the log nor the recording may take those. A bad port is
    // reported even when --help follows it.
    const Case cases[] = {
        {{"heartmon", "--bogus"},                                          "unrecognized option '--bogus'"           },
        {{"heartmon", "--bogus=3"},                                        "unrecognized option '--bogus'"           },
        {{"heartmon", "-x"},                                               "unrecognized option '-x'"                },
        {{"heartmon", "--help=yes"},                                       "option '--help' takes no value"          },
        {{"heartmon", "--com1"},                                           "option '--com1' needs a value"           },
        {{"heartmon", "--com2="},                                          "option '--com2' needs a device name"     },
        {{"heartmon", "--receive-timeout"},                                "option '--receive-timeout' needs a value"},
        {{"heartmon", "--receive-timeout", "0"},
         "invalid receive time-out '0': give whole milliseconds from 1 to 60000"                                     },
        {{"heartmon", "--receive-timeout", "60001"},
         "invalid receive time-out '60001': give whole milliseconds from 1 to 60000"                                 },
        {{"heartmon", "--receive-timeout", "12ms"},
         "invalid receive time-out '12ms': give whole milliseconds from 1 to 60000"                                  },
        {{"heartmon", "--receive-timeout="},
         "invalid receive time-out '': give whole milliseconds from 1 to 60000"                                      },
        {{"heartmon", "--receive-timeout", "99999999999999999999"},
         "invalid receive time-out '99999999999999999999': give whole milliseconds from 1 to "
         "60000"                                                                                                     },
        {{"heartmon", "--com", "x"},                                       "unrecognized option '--com'"             },
        {{"heartmon", "/dev/ttyS0"},                                       "unexpected argument '/dev/ttyS0'"        },
        {{"heartmon", "--com1", file.string()},
         "option '--com1': '" + file.string() + "' is a regular file, not a serial device"                           },
        {{"heartmon", "--com2", file.string(), "--help"},
         "option '--com2': '" + file.string() + "' is a regular file, not a serial device"                           },
        {{"heartmon", "--com2", "/dev/null"},
         "option '--com2': '/dev/null' is not a serial device or FIFO"                                               },
        {{"heartmon", "--com1", "/dev/zero"},
         "option '--com1': '/dev/zero' is not a serial device or FIFO"                                               },
        {{"heartmon", "--com1", dir.path().string()},
         "option '--com1': '" + dir.path().string() + "' is not a serial device or FIFO"                             },
        {{"heartmon", "--record"},                                         "option '--record' needs a value"         },
        {{"heartmon", "--record="},                                        "option '--record' needs a file name"     },
        {{"heartmon", "--demo=yes"},                                       "option '--demo' takes no value"          },
        {{"heartmon", "--demo", "--com1", "/dev/ttyUSB0"},
         "option '--demo' brings its own ports: leave out --com1 and --com2"                                         },
        {{"heartmon", "--log="},                                           "option '--log' needs a file name"        },
        {{"heartmon", "--overwrite=yes"},                                  "option '--overwrite' takes no value"     },
        {{"heartmon", "--record", "s.edf", "--log", "./s.edf"},
         "options '--record' and '--log' name the same file './s.edf'"                                               },
        {{"heartmon", "--record", "/tmp/x/../s.u8", "--log", "/tmp/s.u8"},
         "options '--record' and '--log' name the same file '/tmp/s.u8'"                                             },
        {{"heartmon", "--record", "s.u8", "--log", "s.hea"},
         "option '--log': 's.hea' is the recording's WFDB header"                                                    },
        {{"heartmon", "--record", "s.hea"},
         "option '--record': 's.hea' is the name of its own WFDB header; give it another "
         "extension"                                                                                                 },
        {{"heartmon", "--record", "s.u8", "--log", "s.atr"},
         "option '--log': 's.atr' is the recording's WFDB annotations"                                               },
        {{"heartmon", "--record", "s.atr"},
         "option '--record': 's.atr' is the name of its own WFDB annotations; give it another "
         "extension"                                                                                                 },
        {{"heartmon", "-hx"},                                              "unrecognized option '-x'"                },
        {{"heartmon", "--fullscreen=no"},                                  "option '--fullscreen' takes no value"    },
        {{"heartmon", "--window-size"},                                    "option '--window-size' needs a value"    },
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        // 2 keeps a refusal apart from 0, where help or version was asked for, and from -1, where
        // the program goes on.
        EXPECT_EQ(line.exit_status, 2);
        // The whole text is compared, so a changed word in the parser's messages has to be changed
        // in the table as well.
        EXPECT_EQ(line.message, "heartmon: " + c.problem + hint);
    }
}

TEST(CommandLine, BadWindowSizesAreRefused) {
    // Near misses of the accepted form: a part missing or one too many, another separator, a
    // capital X, blanks, a sign. 319x240 and 640x174 fall one pixel short of the smallest width
    // and height, and 16385 is one above the largest width. The last string has the multiplication
    // sign, which is accepted between two numbers, but no height after it.
    for (const char* size :
         {"", "960", "960x", "x720", "960*720", "960X720", "960x720x1", "319x240", "640x174",
          "16385x100", "100000x100", "-640x480", "640 x 480", "0x0", "960\u00d7"}) {
        const CommandLine line = parse_command_line({"heartmon", "--window-size", size});
        EXPECT_EQ(line.exit_status, 2) << "'" << size << "'";
        // The size is quoted exactly as typed, so the empty string appears as '' and is reported
        // as an invalid size, not as a missing value.
        EXPECT_EQ(line.message, std::string("heartmon: invalid window size '") + size +
                                    "': give WIDTHxHEIGHT in pixels, from 320x175 to "
                                    "16384x16384\nTry 'heartmon --help' for more information.\n")
            << "'" << size << "'";
    }
}

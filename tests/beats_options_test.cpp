// heartmon-beats' command line: which options go together, as a table.

#include "beats_options.h"

#include <gtest/gtest.h>

namespace {

// Each row's arguments go through parse_beats_command_line, and the row's expected exit status
// picks what is compared: the parsed options when the command is to run, otherwise a piece of the
// message. The checks are EXPECTs, so one failing row does not stop the rows after it.
TEST(BeatsOptions, HrvAndCsv) {
    struct Case {
        std::vector<std::string> args;
        int exit_status; // -1: runs
        // This and the next two fields are compared only when exit_status is negative; in the
        // other rows their false and 0 are fillers.
        bool hrv;
        bool csv;
        std::size_t references;
        const char* message; // a piece of it, for a refusal
    };
    const Case cases[] = {
        {{"r.hea"},                                        -1, false, false, 0, ""                     },
        {{"--hrv", "r.hea"},                               -1, true,  false, 0, ""                     },
        {{"--hrv", "--csv", "r.hea", "s.hea"},             -1, true,  true,  0, ""                     },
        {{"r.hea", "--csv", "--hrv"},                      -1, true,  true,  0, ""                     },
        {{"--hrv", "r.hea", "-r", "r.atr"},                -1, true,  false, 1, ""                     },
        {{"--hrv", "--rule", "two-thresholds", "r.hea"},   -1, true,  false, 0, ""                     },
        {{"--csv", "r.hea"},                               2,  false, false, 0, "--csv goes with --hrv"},
        {{"--hrv", "--samples", "r.hea"},                  2,  false, false, 0, "--samples and --hrv"  },
        {{"--hrv", "--csv"},                               2,  false, false, 0, "no recording named"   },
        {{"--hrv=yes", "r.hea"},                           2,  false, false, 0, "--hrv"                },
        {{"--hrv", "r.hea", "-r", "a.atr", "-r", "b.atr"}, 2,  false, false, 0, "given 2 times"        },
        {{"--hrv", "--help"},                              0,  false, false, 0, "--hrv"                },
    };
    for (const Case& c : cases) {
        // The program's name takes element 0, as in argv, so a row lists only what follows it.
        std::vector<std::string> args{"heartmon-beats"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a;
            shown += ' ';
        }
        // Names the row in a failure: the third row shows as "--hrv --csv r.hea s.hea ".
        SCOPED_TRACE(shown);
        const BeatsCommandLine line = parse_beats_command_line(args);
        EXPECT_EQ(line.exit_status, c.exit_status) << line.message;
        if (c.exit_status < 0) {
            EXPECT_EQ(line.options.hrv, c.hrv);
            EXPECT_EQ(line.options.csv, c.csv);
            EXPECT_EQ(line.options.references.size(), c.references);
        } else {
            // A substring search, so the wording around the piece can change without breaking the
            // row.
            EXPECT_NE(line.message.find(c.message), std::string::npos) << line.message;
        }
        // The help row exits with 0 and may span lines; a refusal may not hold even a trailing
        // newline.
        if (c.exit_status == 2) {
            EXPECT_EQ(line.message.find('\n'), std::string::npos) << "one line";
        }
    }
}

} // namespace

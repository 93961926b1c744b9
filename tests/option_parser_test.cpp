/*
 * Runs parse_options on short argument lists and checks which options reach the callback, in which
 * order and with what value, and how a parse ends. Most tests go through one helper that records
 * the callbacks next to the returned result, so a failed parse can also be checked for the options
 * handled before the problem. The later tests cover ambiguous abbreviations, repeated parses and
 * operands. The first word of a list stands for the program name and is not parsed.
 */
#include "option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The ids start at 256, above any single-byte character code, so they cannot be mistaken for a
// short option letter. The expected strings below use them as numbers: 256 name, 257 output, 258
// help, 259 verbose.
enum Id { Name = 256, Output, Help, Verbose };

// A row holds the long name, the short letter or 0 for none, whether a value is required, and the
// id given to the callback.
const OptionSpec table[] = {
    {"name",    0,   true,  Name   },
    {"output",  'o', true,  Output },
    {"help",    'h', false, Help   },
    {"verbose", 'v', false, Verbose},
};

struct Seen {
    std::vector<std::string> calls; // "id=value"
    OptionParse parse;
};

// The callback returns false to stop the parse, which happens after the option with id stop_at has
// been recorded. The default 0 matches no id in the table, so such a run is never stopped by the
// callback.
Seen run(const std::vector<std::string>& args, int stop_at = 0) {
    Seen seen;
    seen.parse = parse_options(args, table, [&](int id, const std::string& value) {
        seen.calls.push_back(std::to_string(id) + "=" + value);
        return id != stop_at;
    });
    return seen;
}

} // namespace

// Long names may be shortened as long as they fit one option, and "--out=" passes an empty value,
// which is not a missing one. In a group of short letters, one that takes a value uses up the rest
// of the word: "-vofile" is -v followed by -o with "file". An empty list, without even a program
// name, is accepted.
TEST(OptionParser, ReadsOptionsInOrderInEveryForm) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{"p"},                                  {}                                 },
        {{"p", "--name", "a", "--name=b c"},     {"256=a", "256=b c"}               },
        {{"p", "--na", "x", "--out=", "--verb"}, {"256=x", "257=", "259="}          },
        {{"p", "-hv", "-o", "f", "-of2"},        {"258=", "259=", "257=f", "257=f2"}},
        {{"p", "-vofile", "--help"},             {"259=", "257=file", "258="}       },
        {{},                                     {}                                 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Seen seen = run(c.args);
        EXPECT_EQ(seen.calls, c.calls);
        EXPECT_FALSE(seen.parse.stopped);
        EXPECT_FALSE(seen.parse.error);
    }
}

// word is the option alone and argument the whole word it stood in: for "-vo" they are "-o" and
// "-vo", and for "--bogus=3" the word loses its value.
TEST(OptionParser, NamesEachProblemWithTheWordTyped) {
    struct Case {
        std::vector<std::string> args;
        OptionProblem problem;
        std::string word;
        std::string argument;
        std::size_t calls_before; // options handled before the problem was found
    };
    // "--n" fits "--name" alone, "--x" nothing. Every option is read before a stray argument is
    // reported, so an option's problem wins over it; after "--" every word is an argument.
    const Case cases[] = {
        {{"p", "--name"},              OptionProblem::MissingValue,       "--name",  "--name",     0},
        {{"p", "-v", "-o"},            OptionProblem::MissingValue,       "-o",      "-o",         1},
        {{"p", "-vo"},                 OptionProblem::MissingValue,       "-o",      "-vo",        1},
        {{"p", "--help=yes"},          OptionProblem::UnexpectedValue,    "--help",  "--help=yes", 0},
        {{"p", "--verb=1"},            OptionProblem::UnexpectedValue,    "--verb",  "--verb=1",   0},
        {{"p", "--bogus=3"},           OptionProblem::UnknownOption,      "--bogus", "--bogus=3",  0},
        {{"p", "-x"},                  OptionProblem::UnknownOption,      "-x",      "-x",         0},
        {{"p", "-hx"},                 OptionProblem::UnknownOption,      "-x",      "-hx",        1},
        {{"p", "--n", "v", "--x"},     OptionProblem::UnknownOption,      "--x",     "--x",        1},
        {{"p", "word", "--name", "v"}, OptionProblem::UnexpectedArgument, "word",    "word",       1},
        {{"p", "word", "--bogus"},     OptionProblem::UnknownOption,      "--bogus", "--bogus",    0},
        {{"p", "--", "--name"},        OptionProblem::UnexpectedArgument, "--name",  "--name",     0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Seen seen = run(c.args);
        // The checks below read through the optional error, so the test has to end here if it is
        // empty.
        ASSERT_TRUE(seen.parse.error);
        EXPECT_EQ(seen.parse.error->problem, c.problem);
        EXPECT_EQ(seen.parse.error->word, c.word);
        EXPECT_EQ(seen.parse.error->argument, c.argument);
        EXPECT_EQ(seen.calls.size(), c.calls_before);
    }
}

// "--com" fits both names equally well, so neither is chosen and the callback's answer plays no
// part. The problem is reported as an unknown option, with the word as it was typed.
TEST(OptionParser, AnAbbreviationOfSeveralIsUnknown) {
    const OptionSpec close_names[] = {
        {"com1", 0, true, 300},
        {"com2", 0, true, 301},
    };
    const OptionParse parse = parse_options({"p", "--com", "x"}, close_names,
                                            [](int, const std::string&) { return true; });
    ASSERT_TRUE(parse.error);
    EXPECT_EQ(parse.error->problem, OptionProblem::UnknownOption);
    EXPECT_EQ(parse.error->word, "--com");
}

// getopt keeps its place in globals; each parse must start afresh, even after one that stopped
// inside a group of short options.
TEST(OptionParser, EachParseStartsAfresh) {
    // Stopping at -h leaves the v of the same word unread. If that place were kept, the next parse
    // would not begin cleanly at its own first option.
    const Seen stopped = run({"p", "-hv"}, Help);
    EXPECT_TRUE(stopped.parse.stopped);
    EXPECT_EQ(stopped.calls, (std::vector<std::string>{"258="}));

    const Seen next = run({"p", "-v", "--name", "n"});
    EXPECT_EQ(next.calls, (std::vector<std::string>{"259=", "256=n"}));
    EXPECT_FALSE(next.parse.error);
    // The same list is parsed again after a parse that ran to its end, which must leave nothing
    // behind either.
    EXPECT_EQ(run({"p", "-v", "--name", "n"}).calls, next.calls);
}

// A program that reads files takes that many words that are no options, wherever they stand;
// one more is reported, and "--" makes an option-like word an operand.
TEST(OptionParser, OperandsUpToTheProgramsCount) {
    struct Case {
        std::vector<std::string> args;
        std::size_t max_operands;
        std::vector<std::string> operands;
        std::string unexpected; // "": no problem
    };
    // Operands up to the limit are kept in order even when one too many follows: with a limit of
    // 1, "a" is stored and "b" is reported. With a limit of 0 the first such word is already the
    // problem.
    const Case cases[] = {
        {{"p", "in.edf"},                      1, {"in.edf"}, "" },
        {{"p", "in.edf", "-v", "--name", "n"}, 1, {"in.edf"}, "" },
        {{"p", "-v", "a", "b"},                2, {"a", "b"}, "" },
        {{"p", "a", "b"},                      1, {"a"},      "b"},
        {{"p", "--", "--name"},                1, {"--name"}, "" },
        {{"p"},                                1, {},         "" },
        {{"p", "a"},                           0, {},         "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const OptionParse parse = parse_options(
            c.args, table, [](int, const std::string&) { return true; }, c.max_operands);
        EXPECT_EQ(parse.operands, c.operands);
        ASSERT_EQ(parse.error.has_value(), !c.unexpected.empty());
        if (parse.error) {
            EXPECT_EQ(parse.error->problem, OptionProblem::UnexpectedArgument);
            EXPECT_EQ(parse.error->word, c.unexpected);
        }
    }
}

// The recording's writer thread on real files: a regular file, a FIFO nobody reads (a storage
// that takes nothing more), a write the kernel refuses.

#include "file_writer.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

WriteStep append_step(const std::string& text) {
    WriteStep step;
    step.writes.push_back({std::nullopt, bytes_of(text)});
    return step;
}

} // namespace

// Steps go out in the order given, whether the thread takes them one by one or together; the
// file beside ends with the last replacement.
TEST(FileWriter, StepsGoOutInOrderWithTheLastReplacement) {
    TemporaryDirectory dir;
    SessionFile file;
    std::string error;
    ASSERT_EQ(file.create(dir.file("f").string(), "the file", false, error), Creation::Created)
        << error;
    FileWriter writer(file, 1024);
    EXPECT_TRUE(writer.add(append_step("abc")));
    WriteStep overwrite;
    overwrite.writes.push_back({1, bytes_of("X")});
    EXPECT_TRUE(writer.add(std::move(overwrite)));
    for (const char* text : {"one", "two"}) {
        WriteStep step = append_step(text);
        step.sync = true;
        step.replacements.push_back({dir.file("beside").string(), std::string("header ") + text});
        EXPECT_TRUE(writer.add(std::move(step)));
    }
    writer.wait_until_done();
    EXPECT_EQ(file_text(dir.file("f")), "aXconetwo");
    EXPECT_EQ(file_text(dir.file("beside")), "header two");
    EXPECT_FALSE(writer.take_failure());
    writer.finish();
    EXPECT_FALSE(writer.add(append_step("late"))) << "a step taken after finish()";
    EXPECT_EQ(file_text(dir.file("f")), "aXconetwo");
}

// Each file beside ends with its own last replacement, and one superseded while it waits is
// dropped: a file replaced whole at every step (a raw recording's annotations, growing all
// session) never fills the queue, however far the thread falls behind with its syncs.
TEST(FileWriter, EachFileBesideEndsWithItsLastReplacementAndWaitsOnce) {
    TemporaryDirectory dir;
    SessionFile file;
    std::string error;
    ASSERT_EQ(file.create(dir.file("f").string(), "the file", false, error), Creation::Created)
        << error;
    const std::string a = dir.file("a").string();
    const std::string b = dir.file("b").string();
    FileWriter writer(file, 1024);
    const std::string big(300, 'x'); // four of them would not fit
    for (int i = 0; i < 200; ++i) {
        WriteStep step = append_step(".");
        step.sync = true;
        step.replacements.push_back({a, big + std::to_string(i)});
        if (i < 100) {
            step.replacements.push_back({b, std::string(1, 'b').append(std::to_string(i))});
        }
        ASSERT_TRUE(writer.add(std::move(step))) << "step " << i;
    }
    writer.finish();
    EXPECT_FALSE(writer.take_failure());
    EXPECT_EQ(file_text(dir.file("f")), std::string(200, '.'));
    EXPECT_EQ(file_text(dir.file("a")), big + "199");
    EXPECT_EQ(file_text(dir.file("b")), "b99");
}

// A write the kernel refuses (an offset past the largest file): the file is cut back to what
// the step says, the reason is told once, and nothing after it is written, though taken.
TEST(FileWriter, TheFirstFailureIsToldOnceAndNothingIsWrittenAfterIt) {
    TemporaryDirectory dir;
    SessionFile file;
    std::string error;
    ASSERT_EQ(file.create(dir.file("f").string(), "the file", false, error), Creation::Created)
        << error;
    FileWriter writer(file, 1024);
    EXPECT_TRUE(writer.add(append_step("hello")));
    WriteStep failing = append_step(" world");
    failing.writes.push_back({std::numeric_limits<std::int64_t>::max() - 1, bytes_of("past")});
    failing.size_before = 5;
    failing.sync = true;
    EXPECT_TRUE(writer.add(std::move(failing)));
    writer.wait_until_done();
    EXPECT_EQ(writer.take_failure(), "Invalid argument");
    EXPECT_FALSE(writer.take_failure()) << "told twice";
    EXPECT_TRUE(writer.add(append_step(" again")));
    writer.finish();
    EXPECT_FALSE(writer.take_failure());
    EXPECT_EQ(file_text(dir.file("f")), "hello");
}

// A storage that takes nothing more (a FIFO nobody reads): adding never waits for it, and once
// the steps waiting would hold more than they may, a step is refused. When the storage takes
// again, every step taken goes out, in order.
TEST(FileWriter, NeverWaitsForTheStorageAndHoldsNoMoreThanItMay) {
    TemporaryDirectory dir;
    const std::string fifo = dir.file("fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Open for reading first, so that opening it to write does not wait for a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int pipe_bytes = ::fcntl(reader, F_GETPIPE_SZ);
    SessionFile file;
    std::string error;
    ASSERT_EQ(file.create(fifo, "the FIFO", false, error), Creation::Created) << error;
    constexpr std::size_t limit = 100'000;
    FileWriter writer(file, limit);
    std::string taken;
    for (int i = 0; i < 10'000; ++i) {
        const std::string text = std::to_string(i) + std::string(1000, 'a' + i % 26);
        if (!writer.add(append_step(text))) {
            break;
        }
        taken += text;
    }
    EXPECT_GT(taken.size() + 1100, limit) << "refused with room left";
    EXPECT_LE(taken.size(), limit + static_cast<std::size_t>(pipe_bytes)) << "held too much";
    EXPECT_FALSE(writer.take_failure());

    ::fcntl(reader, F_SETFL, 0); // reads wait from now on
    std::string read_back;
    std::thread storage([&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0) {
            read_back.append(buffer, static_cast<std::size_t>(n));
        }
    });
    writer.finish();
    file.close(); // the FIFO's end, for the reader
    storage.join();
    ::close(reader);
    EXPECT_EQ(read_back.size(), taken.size());
    EXPECT_TRUE(read_back == taken);
}

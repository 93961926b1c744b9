/*
 * Checks where a ConsoleKeyboard takes its keys from, using real descriptors and a fake event pump
 * that counts pumps and records waits. A pipe or a regular file is a byte stream: one byte per
 * poll, and "Q" once the stream has ended. With /dev/null or a socket, keys come from the window
 * through the pump instead.
 */
#include "console_keyboard.h"
#include "fakes/fake_event_pump.h"
#include "support/temporary_directory.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Owns both ends of a pipe. The write end can be closed early so that a test can show the reader
// an end of file.
struct Pipe {
    int read_fd = -1;
    int write_fd = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_fd = fds[0];
        write_fd = fds[1];
    }
    ~Pipe() {
        ::close(read_fd);
        close_writer();
    }
    void write(const std::string& bytes) const {
        EXPECT_EQ(::write(write_fd, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void close_writer() {
        if (write_fd >= 0) {
            ::close(write_fd);
        }
        // The destructor calls close_writer() again; -1 keeps it from closing a descriptor number
        // that may since belong to something else.
        write_fd = -1;
    }
};

} // namespace

TEST(ConsoleKeyboard, PipeGivesOneByteAPollThenQuitForever) {
    FakeEventPump pump;
    pump.keys = {"L"}; // window keys are ignored while input is a stream
    Pipe input;
    ConsoleKeyboard keyboard(pump, input.read_fd);
    ASSERT_TRUE(keyboard.reads_input_stream());

    EXPECT_EQ(keyboard.poll_key(), "");
    // The explicit length keeps the bytes after the NUL, where a plain literal would stop at "+h".
    input.write(std::string("+h\0\xff", 4));
    EXPECT_EQ(keyboard.poll_key(), "+");
    EXPECT_EQ(keyboard.poll_key(), "h");
    EXPECT_EQ(keyboard.poll_key(), std::string(1, '\0'));
    EXPECT_EQ(keyboard.poll_key(), "\xff");
    EXPECT_EQ(keyboard.poll_key(), "");
    input.write("c");
    // The buffered "c" is still read first; only then does the pipe report its end.
    input.close_writer();
    EXPECT_EQ(keyboard.poll_key(), "c");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(keyboard.poll_key(), "Q");
    }
    EXPECT_EQ(keyboard.wait_key(), "Q");
    // Every poll keeps the window live.
    EXPECT_EQ(pump.pumps, 11);
}

TEST(ConsoleKeyboard, RegularFileIsReadToItsEnd) {
    TemporaryDirectory dir;
    const std::string path = dir.file("keys").string();
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are in
    // the file before it is opened for reading.
    std::ofstream(path) << "LH";
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FakeEventPump pump;
    ConsoleKeyboard keyboard(pump, fd);
    EXPECT_EQ(keyboard.poll_key(), "L");
    EXPECT_EQ(keyboard.poll_key(), "H");
    EXPECT_EQ(keyboard.poll_key(), "Q");
    ::close(fd);
}

TEST(ConsoleKeyboard, WaitKeyBlocksOnThePipeUntilAByteComes) {
    FakeEventPump pump;
    Pipe input;
    ConsoleKeyboard keyboard(pump, input.read_fd);
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&input] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        input.write("-");
    });
    EXPECT_EQ(keyboard.wait_key(), "-");
    // Join before the pipe goes out of scope: the thread uses it by reference, and destroying a
    // joinable std::thread ends the program.
    writer.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    // One blocking wait on the pipe, not a polling loop.
    EXPECT_EQ(pump.waits, 1);
    EXPECT_EQ(pump.last_wait_fd, input.read_fd);
    EXPECT_EQ(pump.last_wait_timeout_ms, -1);
}

TEST(ConsoleKeyboard, TerminalNullAndSocketMeanWindowKeys) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    FakeEventPump pump;
    ConsoleKeyboard keyboard(pump, null_fd);
    EXPECT_FALSE(keyboard.reads_input_stream());

    pump.keys = {"+", std::string("\0H", 2)};
    // Window keys come whole, so the two bytes "\0H" are one key here, while a stream would give
    // them in two polls.
    EXPECT_EQ(keyboard.poll_key(), "+");
    EXPECT_EQ(keyboard.poll_key(), std::string("\0H", 2));
    EXPECT_EQ(keyboard.poll_key(), "");
    EXPECT_EQ(pump.pumps, 3);

    pump.keys_arriving = {"q"};
    EXPECT_EQ(keyboard.wait_key(), "q");
    EXPECT_EQ(pump.last_wait_fd, -1);
    EXPECT_EQ(pump.last_wait_timeout_ms, -1);
    ::close(null_fd);

    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    EXPECT_FALSE(ConsoleKeyboard(pump, sockets[0]).reads_input_stream());
    ::close(sockets[0]);
    ::close(sockets[1]);
}

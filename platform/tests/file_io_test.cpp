#include "platform/file_io.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/system_info.hpp"

namespace tarnwick::platform {
namespace {

class Pipe : public ::testing::Test {
  protected:
    Pipe() { EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0); }
    ~Pipe() override {
        for (const int end : ends)
            if (end >= 0) ::close(end);
    }
    void close_writing() { ::close(std::exchange(ends[1], -1)); }
    std::array<int, 2> ends{-1, -1};
};

// A text larger than one read hands over, read to its end, whole or cut at a limit.
TEST_F(Pipe, ReadToEndTakesEverythingOrItsLimit) {
    std::string text;
    for (int i = 0; text.size() < 50'000; ++i)
        text += std::to_string(i);
    ASSERT_TRUE(write_all(ends[1], text));
    close_writing();
    ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 16);
    const auto cut = read_to_end(ends[0], 10, 3);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, text.substr(0, 10));
    const auto rest = read_to_end(ends[0], std::numeric_limits<std::size_t>::max(), 100);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, text.substr(10));
}

TEST_F(Pipe, AFailedCallGivesItsError) {
    close_writing();
    EXPECT_FALSE(write_all(ends[0], "x"));
    EXPECT_EQ(last_error(), std::errc::bad_file_descriptor);
    std::array<char, 4> buffer{};
    const auto read = read_all(-1, buffer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), std::errc::bad_file_descriptor);
    // The end of the file is not an error: the buffer is filled as far as the file goes.
    const auto at_end = read_all(ends[0], buffer);
    ASSERT_TRUE(at_end.has_value());
    EXPECT_EQ(*at_end, 0u);
}

}  // namespace
}  // namespace tarnwick::platform

// A process that ends while its names are read leaves files whose read fails: such a process is
// passed over, never the end of the program.
TEST(ProcessNames, AProcessWhoseFilesCannotBeReadIsPassedOver) {
    namespace fs = std::filesystem;
    const fs::path proc = fs::temp_directory_path() / fmt::format("proc-{}", ::getpid());
    fs::remove_all(proc);
    fs::create_directories(proc / "12");
    fs::create_directories(proc / "34" / "comm");  // a read of a folder fails, as of a gone process
    {
        std::ofstream(proc / "12" / "cmdline", std::ios::binary)
            << std::string("/usr/bin/gpsd\0-n", 16);
        std::ofstream(proc / "34" / "cmdline");
    }
    const auto names = tarnwick::platform::list_process_names(proc);
    fs::remove_all(proc);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, std::vector<std::string>{"gpsd"});
}

/*
 * Tests the program's log file: its line form, rotation, locking between threads, reading back and
 * last words on a crash. The log path is process-wide state that keeps its first value, so it is
 * forgotten before a test sets its own path in a temporary folder. Most checks write through the
 * public calls, then read the file from disk with messages_in, which also checks the time stamp of
 * each line. Tests that put raw bytes in the file compare its text directly instead, since those
 * bytes have no stamp.
 */
#include "app/shell/log.hpp"

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "device/gps.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

// The messages of the file's lines, without their time stamps (which are checked for form).
std::vector<std::string> messages_in(const fs::path& path) {
    // A UTC time to the second, two blanks, then the message. The whole line must match, so two
    // writes run together or a torn stamp fail here.
    static const std::regex line_form(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)  (.*))");
    std::vector<std::string> messages;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
        std::smatch parts;
        // A line of the wrong form fails the test but still adds an entry, an empty text, so the
        // entries keep the positions of their lines.
        EXPECT_TRUE(std::regex_match(line, parts, line_form)) << line;
        messages.push_back(parts[2]);
    }
    return messages;
}

// Each test keeps its own log, whichever ran before it in the same process.
class Log : public ::testing::Test {
  protected:
    // Needed because set_log_path keeps the first path it is given: without this, a test would go
    // on writing to the folder of the one before it.
    Log() { detail::forget_log_path(); }
};

TEST_F(Log, LinesOnlyOnceThePathIsSetAndTheSinksWriteThroughIt) {
    TempFolder temp;
    const fs::path path = temp / "local/Tarnwick.log";
    write_log_line("lost before the path is set");
    EXPECT_FALSE(get_log_path());
    set_log_path(path);
    // The second path is ignored, and no file is ever made there.
    set_log_path(temp / "other.log");
    EXPECT_EQ(get_log_path(), path);

    // Routes the messages of the core, the maps and the device code into the same file. The
    // expected list below also fixes which of those calls add the ERROR mark and that their order
    // is kept.
    install_log_sinks();
    write_log_line("started");
    log_error("something failed");
    core::send_to_core_log_sink("from the core");
    core::send_info_to_core_log_sink("core event");
    roads::write_maps_log(true, "from the maps");
    device::log_device_info("from the device");
    EXPECT_EQ(messages_in(path),
              (std::vector<std::string>{"started", "ERROR something failed", "ERROR from the core",
                                        "core event", "ERROR from the maps", "from the device"}));
    EXPECT_FALSE(fs::exists(temp / "other.log"));
}

TEST_F(Log, RotatesPastTheLimitKeepingOneOldLog) {
    TempFolder temp;
    const fs::path path = temp / "Tarnwick.log";
    // Exactly at the limit, which does not rotate yet: only a file larger than the limit does. The
    // line written next takes it past.
    write_file(path, std::string(log_rotation_bytes, 'a'));
    write_file(temp / "old.log", "older still");
    set_log_path(path);
    write_log_line("at the limit: no rotation");
    // If the log had rotated, old.log would hold the full log; unrotated, it still has its 11
    // bytes.
    EXPECT_FALSE(fs::exists(temp / "old.log") && read_file(temp / "old.log").size() > 100);
    EXPECT_GT(fs::file_size(path), log_rotation_bytes);

    // The size is checked before the write, so the line that finds the file too large is the first
    // of the new file and not the last of the old one.
    write_log_line("first of the new log");
    EXPECT_EQ(messages_in(path), std::vector<std::string>{"first of the new log"});
    EXPECT_EQ(read_file(temp / "old.log").substr(0, 10), "aaaaaaaaaa");

    // Fill the new log past the limit again: the second rotation replaces old.log.
    const std::string long_line(1000, 'b');
    // Each pass adds 1023 bytes: 20 of stamp, 2 blanks, 1000 letters and a line feed. The write
    // that crosses the limit still finds the file within it, so no rotation happens inside the
    // loop.
    while (fs::file_size(path) <= log_rotation_bytes)
        write_log_line(long_line);
    write_log_line("after the second rotation");
    EXPECT_EQ(messages_in(path), std::vector<std::string>{"after the second rotation"});
    // The old log now begins with the line that opened the previous one, so the file of a's was
    // replaced, not added to.
    EXPECT_EQ(messages_in(temp / "old.log").front(), "first of the new log");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        names.push_back(entry.path().filename());
    // A directory is listed in no set order; sorted by bytes, the capital T comes before the small
    // o.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Tarnwick.log", "old.log"}));
}

TEST_F(Log, AFailedRotationIsReportedOnceAndTheLogGoesOnGrowing) {
    TempFolder temp;
    const fs::path path = temp / "Tarnwick.log";
    // One byte over the limit, so the very first write tries to rotate.
    write_file(path, std::string(log_rotation_bytes + 1, 'a'));
    // A folder with something in it cannot be removed to make room.
    write_file(temp / "old.log/held", "x");
    set_log_path(path);
    write_log_line("one");
    write_log_line("two");
    // Read as raw text: the a's at the front have no stamp and would fail messages_in.
    const std::string text = read_file(path);
    const std::string reason =
        fmt::format("ERROR log: could not remove {} to make room: ", (temp / "old.log").string());
    const std::size_t first = text.find(reason);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(reason, first + 1), std::string::npos);
    // The failure is written ahead of the line that set off the rotation, and that line is not
    // lost.
    EXPECT_LT(first, text.find("  one\n"));
    EXPECT_NE(text.find("  two\n"), std::string::npos);
}

TEST_F(Log, ManyThreadsNeverSplitALine) {
    TempFolder temp;
    set_log_path(temp / "Tarnwick.log");
    constexpr int threads = 8;
    constexpr int lines_each = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < lines_each; ++i)
                write_log_line(fmt::format("writer {} line {} {}", t, i, std::string(20, 'x')));
        });
    }
    // All writers must end before the file is read, and a std::thread destroyed while joinable
    // would end the program.
    for (auto& writer : writers)
        writer.join();
    const std::vector<std::string> messages = messages_in(temp / "Tarnwick.log");
    const std::set<std::string> distinct(messages.begin(), messages.end());
    // 8 writers with 500 lines each give 4000. Every text is unique by writer and number, so equal
    // counts here and in the set mean none was lost, doubled or mixed.
    EXPECT_EQ(messages.size(), std::size_t{threads * lines_each});
    EXPECT_EQ(distinct.size(), messages.size());
    EXPECT_TRUE(distinct.contains(fmt::format("writer 7 line 499 {}", std::string(20, 'x'))));
}

TEST_F(Log, ReadLogTextJoinsOldAndCurrent) {
    // No path is set yet, which gives an empty text and no error.
    EXPECT_EQ(read_log_text(), "");
    TempFolder temp;
    set_log_path(temp / "Tarnwick.log");
    write_file(temp / "Tarnwick.log", "new\n");
    EXPECT_EQ(read_log_text(), "new\n");
    write_file(temp / "old.log", "old without end");
    // A line feed is added where the old log lacks one, so that its last line does not run into
    // the first of the current log.
    EXPECT_EQ(read_log_text(), "old without end\nnew\n");
    write_file(temp / "old.log", "old \xff\n");
    // The byte FF is never valid UTF-8; it comes back as U+FFFD, whose three bytes are EF BF BD.
    EXPECT_EQ(read_log_text(), "old \xEF\xBF\xBD\nnew\n");

    // A file that cannot be read shows its error in its place, and is logged.
    fs::remove(temp / "old.log");
    fs::create_directory(temp / "old.log");
    const std::string text = read_log_text();
    EXPECT_TRUE(
        text.starts_with("(" + std::make_error_code(std::errc::is_a_directory).message() + ")\n"))
        << text;
    EXPECT_NE(read_file(temp / "Tarnwick.log").find("ERROR log: could not read"),
              std::string::npos);
}

TEST_F(Log, PreviousVersionFromTheEndOfTheLog) {
    TempFolder temp;
    // The version is the word after the program's name in the last start line. It must begin with
    // a digit and have a blank after it, so "0.2" directly before the line feed does not count,
    // and neither does "was" in the second-launch line.
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> version;
    } cases[] = {
        {"start line", "2026-01-01T00:00:00Z  Tarnwick 0.2.37 started (built 1 JAN 2026); x\n",
         "0.2.37"},
        {"second launch after the start line",
         "t  Tarnwick 0.2.36 started (built x); y\r\n"
         "t  Tarnwick was started again while open: this window is shown instead of a second "
         "copy\n",
         "0.2.36"},
        {"the last start wins", "t  Tarnwick 0.1 started\nt  Tarnwick 0.2 started\n", "0.2"},
        {"no digit first", "t  Tarnwick v0.2 started\n", std::nullopt},
        {"no blank", "t  Tarnwick 0.2\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(temp / "Tarnwick.log", c.text);
        EXPECT_EQ(read_previous_log_tail(temp / "Tarnwick.log"), c.version);
    }
    EXPECT_EQ(read_previous_log_tail(temp / "missing.log"), std::nullopt);

    // Only the last 64 KiB are read.
    write_file(temp / "Tarnwick.log",
               "t  Tarnwick 0.1 started\n" + std::string(70'000, 'x') + "\n");
    // 70,001 bytes follow the start line and only 65,536 are read, so it is out of reach.
    EXPECT_EQ(read_previous_log_tail(temp / "Tarnwick.log"), std::nullopt);
}

TEST_F(Log, FailuresAreDescribedByTheirMessage) {
    EXPECT_EQ(describe_panic_payload(std::make_exception_ptr(std::runtime_error("bad index"))),
              "bad index");
    EXPECT_EQ(describe_panic_payload(std::make_exception_ptr(std::string("owned"))), "owned");
    // The literal is thrown as a const char*, a case apart from std::string; a type that carries
    // no text, such as int, gives the fixed words.
    EXPECT_EQ(describe_panic_payload(std::make_exception_ptr("fixed")), "fixed");
    EXPECT_EQ(describe_panic_payload(std::make_exception_ptr(42)), "no message");
}

// GoogleTest runs suites whose names end in DeathTest before the others. This one does not use the
// fixture, so it forgets the path itself.
TEST(LogDeathTest, TerminateWritesThePanicFirst) {
    detail::forget_log_path();
    TempFolder temp;
    const fs::path path = temp / "Tarnwick.log";
    // The block runs in a child process. The exception leaves the thread's function, which calls
    // std::terminate, and the installed handler logs it before the end. The empty pattern accepts
    // any error output.
    EXPECT_DEATH(
        {
            set_log_path(path);
            install_log_panic();
            std::thread([] { throw std::runtime_error("out of a thread"); }).join();
        },
        "");
    // The parent reads what the child left on disk.
    EXPECT_EQ(messages_in(path),
              std::vector<std::string>{"ERROR panic: out of a thread (the program ends)"});
}

}  // namespace
}  // namespace tarnwick::app

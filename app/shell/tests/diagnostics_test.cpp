/*
 * Checks the facts about the computer that go into the log and the diagnostics header, from
 * reading system files up to the finished header text. A made-up computer supplies files,
 * environment and kernel facts through function objects, and small lambdas supply process lists,
 * so the expected texts can be exact. One test goes further and reads a folder laid out like
 * /proc, then the real process list. The log path is state shared by the whole process, so the
 * tests that depend on it forget it before they set it or expect it to be absent.
 */
#include "app/shell/diagnostics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/shell/build_info.hpp"
#include "app/shell/log.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "platform/system_info.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

// The lambdas made by sources() hold a pointer to this object, not copies of the maps. The object
// must outlive them, and a later change to files or environment shows through sources made
// earlier.
struct MadeUpComputer {
    // std::less<> lets find() take the string_view that read_file receives; with the default
    // comparator a std::string would have to be made first.
    std::map<std::string, std::string, std::less<>> files{
        {"/etc/os-release",
         "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
         "(bookworm)\"\nID=debian\n"},
        {"/proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD Ryzen 7 5800X\nflags\t: x\n"}};
    std::map<std::string, std::string, std::less<>> environment{{"LANG", "en_GB.UTF-8"}};

    SystemSources sources(std::string zone = "Europe/Zurich") const {
        SystemSources made;
        made.read_file = [this](std::string_view path) -> std::expected<std::string, std::string> {
            const auto found = files.find(path);
            // This text reaches the log behind the path, where the first test looks for it.
            if (found == files.end()) return std::unexpected("No such file or directory");
            return found->second;
        };
        made.environment = [this](const char* name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            if (found == environment.end()) return std::nullopt;
            return found->second;
        };
        made.machine = "x86_64";
        made.kernel_release = "6.1.0-18-amd64";
        made.time_zone_name = std::move(zone);
        made.utc_offset = "+01:00";
        return made;
    }
};

TEST(Diagnostics, SystemFactsFromTheSystemFiles) {
    TempFolder temp;
    detail::forget_log_path();
    set_log_path(temp / "Tarnwick.log");
    MadeUpComputer computer;
    // The locale en_GB.UTF-8 loses its encoding and swaps the underscore for a hyphen, which gives
    // en-GB.
    EXPECT_EQ(describe_system(computer.sources()),
              (SystemFacts{"Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)",
                           fmt::format("x86_64 processor (AMD Ryzen 7 5800X), app built for {}",
                                       built_architecture()),
                           "en-GB, Europe/Zurich (UTC+01:00)"}));

    // What cannot be read is logged and replaced; the facts are always made.
    computer.files.clear();
    // LC_ALL wins over LANG, and its modifier is dropped like an encoding: de_CH@euro becomes
    // de-CH.
    computer.environment = {{"LC_ALL", "de_CH@euro"}, {"LANG", "en_GB.UTF-8"}};
    // With an empty zone name the offset stands alone, without the brackets it has behind a name.
    SystemSources sources = computer.sources("");
    sources.machine.clear();
    sources.kernel_release.clear();
    EXPECT_EQ(describe_system(sources),
              (SystemFacts{"Linux",
                           fmt::format("unknown processor, app built for {}", built_architecture()),
                           "de-CH, UTC+01:00"}));
    EXPECT_NE(read_file(temp / "Tarnwick.log")
                  .find("  system: could not read /etc/os-release: No such file or directory\n"),
              std::string::npos);
    // With neither variable set, only the language half is replaced; the time zone is still given.
    computer.environment.clear();
    EXPECT_EQ(describe_system(computer.sources()).language_and_time_zone,
              "language unknown, Europe/Zurich (UTC+01:00)");
}

TEST(Diagnostics, GarminProgramsByName) {
    // The cases fix the edges of the match: letter case does not matter, more text may follow
    // "express", "express" later in the name is not enough (MyExpress.exe), and a name starting
    // with "garmin" needs no .exe (garmind).
    const struct {
        const char* name;
        bool garmin;
    } cases[] = {{"Garmin Express.exe", true},
                 {"BaseCamp.exe", true},
                 {"ExpressTray.exe", true},
                 {"EXPRESS.EXE", true},
                 {"expressselfupdater.exe", true},
                 {"MyExpress.exe", false},
                 {"bash", false},
                 {"garmind", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_garmin_program(c.name), c.garmin);
    }

    // Garmin Express.exe is listed twice and the names are out of order, so the result shows that
    // duplicates are dropped, the rest is sorted and bash is left out.
    const ProcessLister running = [] {
        return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{
            "bash", "Garmin Express.exe", "BaseCamp.exe", "Garmin Express.exe"});
    };
    EXPECT_EQ(list_running_programs(running),
              (std::vector<std::string>{"BaseCamp.exe", "Garmin Express.exe"}));
    EXPECT_EQ(log_running_garmin_programs(running),
              "Garmin programs running (they can hold on to the GPS): BaseCamp.exe, Garmin "
              "Express.exe");
    const ProcessLister none = [] {
        return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{"sh"});
    };
    EXPECT_EQ(log_running_garmin_programs(none), "no Garmin programs are running");
    // A failed listing must not read like an empty one: "could not tell" and "no Garmin programs
    // are running" are different answers.
    const ProcessLister failing = [] {
        return std::expected<std::vector<std::string>, std::string>(std::unexpected("denied"));
    };
    EXPECT_EQ(log_running_garmin_programs(failing),
              "could not tell which programs are running: denied");
}

TEST(Diagnostics, ProcessNamesFromAProcTree) {
    TempFolder temp;
    // The length is given because the text holds NULs, at which a plain literal would be cut: 13
    // characters of path, a NUL, "-l" and a NUL make 17. Only the first argument counts, and only
    // its part after the last slash.
    write_file(temp / "1/cmdline", std::string("/usr/bin/bash\0-l\0", 17));
    // A Windows path is cut at its last backslash, and the space in the program name is kept.
    write_file(temp / "20/cmdline",
               std::string("C:\\Program Files\\Garmin\\Garmin Express.exe\0", 43));
    // An empty cmdline makes the name come from comm, without its newline. That name is taken
    // whole, so the slash in kworker/0:1 stays.
    write_file(temp / "31/cmdline", "");
    write_file(temp / "31/comm", "kworker/0:1\n");
    write_file(temp / "self/cmdline", "not a process number");
    auto names = platform::list_process_names(temp.path());
    ASSERT_TRUE(names);
    // The order of a folder listing is not fixed, so the names are sorted before comparing;
    // capitals sort before small letters.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"Garmin Express.exe", "bash", "kworker/0:1"}));
    // A missing folder is an error, not an empty list.
    EXPECT_FALSE(platform::list_process_names(temp / "missing"));

    // This test program is among the running ones on the real system.
    const auto real = real_process_lister()();
    ASSERT_TRUE(real);
    // This needs the test program to be called app_shell_test; renaming it breaks the check.
    EXPECT_NE(std::find(real->begin(), real->end(), "app_shell_test"), real->end());
}

TEST(Diagnostics, HeaderOfSevenLines) {
    // The header names the log file only once one is set; an earlier test may have set one.
    detail::forget_log_path();
    TempFolder temp;
    MadeUpComputer computer;
    // No GPS read yet and a failing process list: both lines must still appear, each with a text
    // saying so.
    DiagnosticsInputs inputs{"0.2.38", "16 NOV 2026", [] { return std::nullopt; },
                             computer.sources(),
                             [] {
                                 return std::expected<std::vector<std::string>, std::string>(
                                     std::unexpected("no process list"));
                             }};
    const std::string header = build_diagnostics_header(inputs);
    // The last line ends after "Log file: " because no path is set, and no newline follows it.
    EXPECT_EQ(header,
              fmt::format("Tarnwick 0.2.38 for Linux, built 16 NOV 2026\n"
                          "System: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)\n"
                          "Processor: x86_64 processor (AMD Ryzen 7 5800X), app built for {}\n"
                          "Language and time zone: en-GB, Europe/Zurich (UTC+01:00)\n"
                          "Last GPS read: none since Tarnwick started\n"
                          "Garmin programs running: could not tell (no process list)\n"
                          "Log file: ",
                          built_architecture()));

    detail::forget_log_path();
    set_log_path(temp / "Tarnwick.log");
    inputs.last_read = [] { return std::optional<std::string>("Drive 66 (read 3)"); };
    inputs.processes = [] {
        return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{});
    };
    // The same inputs object is used again with a read, an empty process list and a log path, so
    // the three last lines change.
    const std::string second = build_diagnostics_header(inputs);
    EXPECT_NE(second.find("\nLast GPS read: Drive 66 (read 3)\nGarmin programs running: none\n"
                          "Log file: " +
                          (temp / "Tarnwick.log").string()),
              std::string::npos);
}

TEST(Diagnostics, LocalDayText) {
    ::setenv("TZ", "Europe/Zurich", 1);
    ::tzset();
    // 2026-11-16 00:30 in Zurich is still the 15th in UTC.
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1'794'785'400));
    // The time is 1800 seconds before midnight UTC, so a conversion that ignored TZ would give 15
    // NOV 2026.
    EXPECT_EQ(format_local_day_text(time), "16 NOV 2026");
    // November is outside summer time in Zurich; a summer date would give +02:00.
    EXPECT_EQ(platform::local_utc_offset_text(std::chrono::system_clock::to_time_t(time)),
              "+01:00");
    EXPECT_EQ(platform::local_time_zone_name(), "Europe/Zurich");
}

}  // namespace
}  // namespace tarnwick::app

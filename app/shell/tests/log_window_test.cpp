/*
 * Tests what the log window offers: a mail link carrying the log, showing the log's folder,
 * logging failures reported by the page, and the texts the window displays. The link builder is
 * checked as a pure function against strings encoded by hand, with its length held under a limit.
 * The commands run against a recording opener, so nothing is really opened, and what they report
 * is read back from a log file in a temporary folder. Tests that write a log first forget the
 * process-wide path, as only the first one set is kept.
 */
#include "app/shell/log_window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/log.hpp"
#include "app/shell/tests/recording_opener.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

// Already percent-encoded, with the dash as its three UTF-8 bytes. The version at its end must
// match the one the tests pass.
const std::string subject = "Tarnwick%20log%20%E2%80%94%20Linux%200.2.38";
const std::string encoded_prompt =
    "Please%20describe%20what%20went%20wrong%3A%0D%0A%0D%0A%0D%0A%0D%0AThe%20full%20log%20is%20"
    "also%20on%20your%20clipboard%3A%20if%20anything%20below%20is%20cut%20short%2C%20paste%20it%20"
    "in.%0D%0A%0D%0A";
// Stands between the header and the first line kept when older lines had to be dropped.
const std::string encoded_gap = "%E2%80%A6%20%28earlier%20lines%20left%20out%29%0D%0A";

TEST(ProblemReport, EncodingByteByByte) {
    // Letters and ~ - . _ stay as they are; every other byte becomes a % and two hex digits, so é,
    // two bytes in UTF-8, becomes two groups.
    EXPECT_EQ(percent_encode_mail_text("a b\r\né~-._!"), "a%20b%0D%0A%C3%A9~-._%21");
}

TEST(ProblemReport, AShortLogTravelsWholeWithoutItsBlankLines) {
    // Empty lines and lines of blanks alone are dropped, and no line break follows the last line.
    const std::string link = build_problem_report_mail("0.2.38", "Header", "one\r\n\n   \ntwo\n");
    EXPECT_EQ(link, fmt::format("mailto:help@tarnwick.app?subject={}&body={}Header%0D%0A%0D%0A"
                                "one%0D%0Atwo",
                                subject, encoded_prompt));
}

TEST(ProblemReport, ALongLogKeepsItsNewestLinesUnderTheLimit) {
    std::string log;
    for (int i = 0; i < 500; ++i)
        log += fmt::format("line {:03}\n", i);
    const std::string link = build_problem_report_mail("0.2.38", "Header", log);
    EXPECT_LE(link.size(), 1999u);
    const std::string start =
        fmt::format("mailto:help@tarnwick.app?subject={}&body={}Header%0D%0A%0D%0A{}", subject,
                    encoded_prompt, encoded_gap);
    ASSERT_TRUE(link.starts_with(start)) << link;
    EXPECT_TRUE(link.ends_with("line%20498%0D%0Aline%20499"));
    // Each line costs its encoded bytes and 6 for its line feed; whole lines fill the budget.
    const std::size_t cost = std::string_view("line%20000").size() + 6;
    // With 350 bytes before the lines and 16 for each line, (1999 - 350) / 16 gives 103 lines.
    const std::size_t taken = (1999 - start.size()) / cost;
    // The last line has no break after it, so the link is 6 bytes shorter than the budget counted:
    // 350 + 1648 - 6 = 1992.
    EXPECT_EQ(link.size(), start.size() + taken * cost - 6);
    EXPECT_NE(link.find(fmt::format("line%20{}%0D%0A", 500 - taken)), std::string::npos);
    EXPECT_EQ(link.find(fmt::format("line%20{}%0D%0A", 499 - taken)), std::string::npos);

    // A header that leaves no room: the body begins with the prompt alone.
    const std::string long_header(700, '#');
    // Each # takes three bytes encoded, so this header alone needs 2100, more than the whole link
    // may have.
    const std::string without_header = build_problem_report_mail("0.2.38", long_header, log);
    EXPECT_LE(without_header.size(), 1999u);
    EXPECT_TRUE(without_header.starts_with(fmt::format(
        "mailto:help@tarnwick.app?subject={}&body={}{}", subject, encoded_prompt, encoded_gap)));
}

TEST(LogWindow, CommandsThroughTheShellOpener) {
    TempFolder temp;
    testing::RecordingOpener opener;
    show_log_folder(opener);
    EXPECT_TRUE(opener.calls.empty());

    detail::forget_log_path();
    set_log_path(temp / "logs/Tarnwick.log");
    write_log_line("first");
    show_log_folder(opener);
    // With the log file gone there is nothing to reveal, so the second call opens its folder
    // instead.
    fs::remove(temp / "logs/Tarnwick.log");
    show_log_folder(opener);
    EXPECT_EQ(opener.calls, (std::vector<std::string>{
                                fmt::format("reveal {}", (temp / "logs/Tarnwick.log").string()),
                                fmt::format("path {}", (temp / "logs").string())}));

    opener.calls.clear();
    email_log(opener, "0.2.38", "Header", "one");
    ASSERT_EQ(opener.calls.size(), 1u);
    // Drops the "url " that the recording opener puts before the link.
    const std::string link = opener.calls[0].substr(4);
    // From here the opener still records calls but answers each with this error, which both
    // commands must write to the log.
    opener.failure = "no mail program";
    email_log(opener, "0.2.38", "Header", "one");
    show_log_folder(opener);
    const std::string log = read_file(temp / "logs/Tarnwick.log");
    // The size logged is that of the encoded link, not of the log's text. The file removed above
    // is made again by these writes.
    EXPECT_NE(log.find(fmt::format("  opening an email to help@tarnwick.app with the log ({} "
                                   "characters of link)\n",
                                   link.size())),
              std::string::npos);
    EXPECT_NE(log.find("  ERROR could not open an email: no mail program\n"), std::string::npos);
    EXPECT_NE(log.find("  ERROR could not show the log folder: no mail program\n"),
              std::string::npos);
}

TEST(LogWindow, PageFailuresAreCleanedCutAndDamped) {
    TempFolder temp;
    detail::forget_log_path();
    set_log_path(temp / "Tarnwick.log");
    install_log_sinks();
    log_from_window("");
    log_from_window("\n\n");
    // Control characters are taken out: U+0085, the tab and the line feed, which would otherwise
    // start a line without a stamp. The é stays, so cleaning goes by character and not by byte.
    log_from_window("Type\u0085Error:\tx\ny\u00e9");
    log_from_window(std::string(5000, 'z'));
    for (int i = 0; i < 5; ++i)
        log_from_window("same");
    const std::string log = read_file(temp / "Tarnwick.log");
    EXPECT_NE(log.find("  ERROR window: (no message)\n"), std::string::npos);
    EXPECT_NE(log.find("  ERROR window: TypeError:xy\u00e9\n"), std::string::npos);
    EXPECT_NE(log.find(fmt::format("  ERROR window: {}\n", std::string(1000, 'z'))),
              std::string::npos);
    // The 5000 letters are cut to 1000; one more in a row anywhere would show a longer cut.
    EXPECT_EQ(log.find(std::string(1001, 'z')), std::string::npos);
    std::size_t same = 0;
    for (auto at = log.find("window: same\n"); at != std::string::npos;
         at = log.find("window: same\n", at + 1))
        ++same;
    // Five equal messages in a row leave three lines, so a page failing in a loop cannot fill the
    // log.
    EXPECT_EQ(same, 3u);
}

TEST(LogWindow, LogTextAnswersHeaderLogAndAddress) {
    TempFolder temp;
    detail::forget_log_path();
    set_log_path(temp / "Tarnwick.log");
    write_log_line("hello");
    // The process lister is a callable, so the test can hand in an empty list here and a failing
    // one below.
    DiagnosticsInputs inputs{
        "0.2.38", "16 NOV 2026", {}, SystemSources::real(), [] {
            return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{});
        }};
    const LogWindowText text = log_text(inputs);
    EXPECT_TRUE(text.header.starts_with("Tarnwick 0.2.38 for Linux, built 16 NOV 2026\n"));
    EXPECT_TRUE(text.log.ends_with("  hello\n"));
    EXPECT_EQ(text.email, "help@tarnwick.app");

    // A failure while gathering gives empty texts and a log line.
    inputs.processes = []() -> std::expected<std::vector<std::string>, std::string> {
        throw std::runtime_error("lister broke");
    };
    // The header and the log are both emptied even though only the process list failed; the
    // address is still given, so the window can offer it.
    EXPECT_EQ(log_text(inputs), (LogWindowText{"", "", "help@tarnwick.app"}));
    EXPECT_NE(read_file(temp / "Tarnwick.log")
                  .find("  ERROR log window: could not read the log: lister broke\n"),
              std::string::npos);
    // Uses the text from the first, successful call.
    EXPECT_EQ(log_text_json(text).find("email")->data, core::JsonValue("help@tarnwick.app").data);
}

}  // namespace
}  // namespace tarnwick::app

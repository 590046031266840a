/*
 * Checks how versions are compared, how a version file becomes an entry and a notice, how site
 * links are prepared, and how a whole check behaves against a local HTTPS server. A check fetches
 * the file, leaves its result in the slots and tells the shell to push the new state; the loop
 * repeats it, here on a clock moved by the test. The fixture keeps slots, counters and log for the
 * length of one test, so each check starts from what the one before it left.
 */
#include "app/shell/update.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/log.hpp"
#include "app/shell/tests/https_test_server.hpp"
#include "app/shell/tests/recording_opener.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

// Parts are compared as numbers, so 10 beats 9, and missing parts count as 0. A part that is not
// wholly a number also counts as 0: 1.2.3-beta reads as 1.2.0 and is therefore not newer than 1.2.
// Leading v's, a plus sign and surrounding spaces do not matter.
TEST(Versions, NewerByNumberedParts) {
    const struct {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true},    {"1.9", "1.10", false},         {"v1.2", "1.2.0", false},
        {"1.2.0", "v1.2", false}, {"1.2.3-beta", "1.2.0", false}, {"1.2.3-beta", "1.2", false},
        {"2", "1.9.9", true},     {" 0.3 ", "0.2.38", true},      {"vv1.1", "1.0", true},
        {"+1.0", "0.9", true},    {"1..2", "1.0.1", true},        {"x", "0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} vs {}", c.a, c.b));
        EXPECT_EQ(is_version_newer(c.a, c.b), c.newer);
    }
}

TEST(VersionFile, EntryFromTheWindowsObject) {
    const auto read = [](std::string_view text) {
        // The address is used here for the error texts, and the last argument is the running
        // version that decides the entry's final flag.
        return read_version_file("https://v/version.json", text, "0.2.38");
    };
    // The x64 link wins over url when both are texts.
    EXPECT_EQ(read(R"({"windows": {"version": "0.3", "date": "2026-11-08",
                       "x64": "https://tarnwick.app/download/setup.exe", "url": "https://other",
                       "x64_signature": "c2ln"}, "linux": {}})"),
              (NewerVersion{"0.3", "8 NOV 2026", "https://tarnwick.app/download/setup.exe", "c2ln",
                            true}));
    // A field of the wrong type counts as absent: the number in x64 lets url take its place, and
    // the null signature gives none. A date in another form is dropped without failing the entry,
    // and an equal version is not newer.
    EXPECT_EQ(read(R"({"windows": {"version": "0.2.38", "date": "08/11/2026", "x64": 5,
                       "url": "https://tarnwick.app/download/", "x64_signature": null}})"),
              (NewerVersion{"0.2.38", std::nullopt, "https://tarnwick.app/download/", std::nullopt,
                            false}));
    // The form is right but 30 February does not exist, so the date is left out and the entry
    // still stands.
    EXPECT_EQ(read(R"({"windows": {"version": "1", "date": "2026-02-30"}})")->date_text,
              std::nullopt);
    // A version that is a number and a missing windows object give the same error.
    EXPECT_EQ(read(R"({"windows": {"version": 3}})").error(),
              "https://v/version.json names no Windows version");
    EXPECT_EQ(read(R"({"mac": {}})").error(), "https://v/version.json names no Windows version");
    // Only the start is compared, since the rest is the JSON reader's own account.
    EXPECT_TRUE(read("<html>").error().starts_with("https://v/version.json is not JSON: "));
}

// Four things must hold together: a platform that starts installers, a signature, a link on the
// site and a link that ends in .exe in either case. Each refusal below breaks one or more of them.
TEST(VersionFile, InPlaceOnlyForSignedInstallersOfTheSite) {
    const auto entry = [](std::optional<std::string> url, std::optional<std::string> signature) {
        return NewerVersion{"0.3", std::nullopt, std::move(url), std::move(signature), true};
    };
    const std::string site_exe = "https://tarnwick.app/download/setup.exe";
    EXPECT_TRUE(can_update_in_place(entry(site_exe, "s"), true));
    EXPECT_FALSE(can_update_in_place(entry(site_exe, "s"), false));
    EXPECT_FALSE(can_update_in_place(entry(site_exe, std::nullopt), true));
    EXPECT_TRUE(can_update_in_place(entry("https://tarnwick.app/d/SETUP.EXE", "s"), true));
    // The ending is tested on the whole link, so a query after .exe rules it out.
    EXPECT_FALSE(can_update_in_place(entry(site_exe + "?x=1", "s"), true));
    // A host that merely begins with the site's name is another host.
    EXPECT_FALSE(can_update_in_place(entry("https://tarnwick.app.evil/setup.exe", "s"), true));
    EXPECT_FALSE(can_update_in_place(entry("https://tarnwick.app", "s"), true));
    EXPECT_FALSE(can_update_in_place(entry(std::nullopt, "s"), true));

    // With no link the notice falls back to the site's front page, and inPlace stays false even
    // though the platform could start an installer.
    NewerVersion dated = entry(std::nullopt, std::nullopt);
    dated.date_text = "8 NOV 2026";
    const JsonValue notice = build_update_notice(dated, "0.2.38", true);
    EXPECT_EQ(*notice.find("title"), JsonValue("VERSION 0.3 IS OUT"));
    EXPECT_TRUE(std::get<std::string>(notice.find("text")->data)
                    .starts_with("This is 0.2.38. The new version came out on 8 NOV 2026; "));
    EXPECT_EQ(*notice.find("url"), JsonValue("https://tarnwick.app"));
    EXPECT_EQ(*notice.find("inPlace"), JsonValue(false));
    // Finding a key that is not there gives a null pointer, so this checks that the key is absent
    // and not just empty.
    EXPECT_EQ(notice.find("updating"), nullptr);
}

// An old from is taken out and the new one goes last, before any fragment, while other parameters
// keep their order. Empty pieces between ampersands vanish. Links to other hosts and the bare site
// address without a path come back unchanged.
TEST(SiteLinks, FromIsAddedOnlyOnTheSite) {
    const struct {
        const char* link;
        const char* prepared;
    } cases[] = {
        {"https://tarnwick.app/download/x?from=0.1&x=1#top",
         "https://tarnwick.app/download/x?x=1&from=0.2.38#top"},
        {"https://tarnwick.app/download/", "https://tarnwick.app/download/?from=0.2.38"},
        {"https://tarnwick.app/a?&&b=2&from=", "https://tarnwick.app/a?b=2&from=0.2.38"},
        {"https://elsewhere.org/download/?a=1", "https://elsewhere.org/download/?a=1"},
        {"https://tarnwick.app", "https://tarnwick.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(prepare_site_link(c.link, "0.2.38"), c.prepared);
    }
    // Builds a lookup that gives the same value whatever variable is asked for, so the tests do
    // not depend on the real environment.
    const auto environment = [](std::optional<std::string> value) {
        return [value](const char*) { return value; };
    };
    EXPECT_EQ(version_file_address(environment(std::nullopt)), "https://tarnwick.app/version.json");
    // A value of blanks alone counts as unset, but any other value is used as it stands, leading
    // space included.
    EXPECT_EQ(version_file_address(environment(" \t")), "https://tarnwick.app/version.json");
    EXPECT_EQ(version_file_address(environment(" https://x/v.json")), " https://x/v.json");
}

class UpdateCheck : public ::testing::Test {
  protected:
    UpdateCheck() : server(temp / "server") {
        detail::forget_log_path();
        set_log_path(temp / "log/Tarnwick.log");
        // The callbacks only count and collect, so a test can tell how often the state was pushed
        // and which notices were shown.
        shell.push_state = [this] { ++pushes; };
        shell.show_notice = [this](std::string_view text) { notices.emplace_back(text); };
        shell.opener = opener;
    }

    // Trusts the test server's own certificate authority. Tests change single fields of the result
    // to provoke a failure.
    VersionFileFetch fetch(std::string_view path) const {
        return {server.url(path), "0.2.38", std::chrono::milliseconds(8000), server.ca_file()};
    }
    // The last argument says that the platform can start installers; tests of the other case call
    // the function directly.
    std::string check(std::string_view path) {
        return check_for_newer_version(slots, shell, fetch(path), true);
    }
    std::string log() const { return read_file(temp / "log/Tarnwick.log"); }

    // Must stay declared before server, which is built in a folder inside it; members are
    // initialised in the order of their declaration.
    TempFolder temp;
    testing::HttpsTestServer server;
    // Starts empty and carries over from check to check within a test.
    UpdateSlots slots;
    UpdateShell shell;
    std::shared_ptr<testing::RecordingOpener> opener = std::make_shared<testing::RecordingOpener>();
    int pushes = 0;
    std::vector<std::string> notices;
};

// Signed, on the site and ending in .exe, so this entry qualifies for an update in place wherever
// the platform allows it.
constexpr std::string_view newer_file =
    R"({"windows": {"version": "0.3.0", "x64": "https://tarnwick.app/download/Tarnwick-setup.exe",
                    "x64_signature": "c2ln"}})";

TEST_F(UpdateCheck, OutcomesAgainstARealServer) {
    write_file(server.site() / "newer.json", newer_file);
    write_file(server.site() / "same.json", R"({"windows": {"version": "0.2.38"}})");
    write_file(server.site() / "nowindows.json", R"({"linux": {"version": "9"}})");
    write_file(server.site() / "garbage.json", "\x01\x02 not json");

    EXPECT_EQ(check("/newer.json"),
              "newest Windows version on tarnwick.app: 0.3.0 (this is 0.2.38)");
    EXPECT_EQ(server.last_request(), "/newer.json\nTarnwick/0.2.38 (Linux)\n");
    EXPECT_EQ(*slots.status.find("title"), JsonValue("VERSION 0.3.0 IS OUT"));
    EXPECT_EQ(*slots.status.find("inPlace"), JsonValue(true));
    // Stops the test here if no record was left, because the next line looks into it.
    ASSERT_TRUE(slots.newer);
    EXPECT_EQ(slots.newer->version, "0.3.0");
    EXPECT_EQ(pushes, 1);

    // A failed check leaves what the last good one found.
    const struct {
        const char* path;
        std::string message_start;
    } failures[] = {
        {"/nowindows.json", server.url("/nowindows.json") + " names no Windows version"},
        {"/garbage.json", server.url("/garbage.json") + " is not JSON: "},
        {"/missing.json", server.url("/missing.json") + ": HTTP status 404"},
        {"/huge", server.url("/huge") + " is not JSON: "},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.path);
        const std::string message = check(failure.path);
        // Compares the start only, as some of the messages go on with the JSON reader's own words.
        EXPECT_TRUE(
            message.starts_with("could not check for a newer version: " + failure.message_start))
            << message;
        EXPECT_EQ(*slots.status.find("version"), JsonValue("0.3.0"));
        EXPECT_TRUE(slots.newer);
    }
    // Still the one push of the first check: failures push nothing.
    EXPECT_EQ(pushes, 1);

    // A redirect is followed; the same version clears the card and the record.
    EXPECT_EQ(check("/redirect?to=/same.json"),
              "newest Windows version on tarnwick.app: 0.2.38 (this is 0.2.38)");
    // Back to the default value, as before any check, so no card is left to show.
    EXPECT_EQ(slots.status, JsonValue());
    EXPECT_FALSE(slots.newer);
}

TEST_F(UpdateCheck, AStallOrAStrangeCertificateEndsTheCheck) {
    // What follows the address is the HTTPS client's own account, whose words depend on how far
    // the connection got (on a loaded machine the time can run out while it is being secured).
    const auto failed_at = [this](std::string_view path, const std::string& message) {
        const std::string start = "could not check for a newer version: " + server.url(path) + ": ";
        // Asks for at least one character after the address, so a failure without any account does
        // not pass.
        return message.starts_with(start) && message.size() > start.size();
    };

    // The server holds the answer back for 30 s, then answers with a file that names no version.
    VersionFileFetch stalled = fetch("/stall");
    // Far shorter than the 30 s the server waits. The bound of 20 s below leaves room for a slow
    // machine and still proves that the check did not sit out the delay.
    stalled.time_limit = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    const std::string timeout = check_for_newer_version(slots, shell, stalled, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(failed_at("/stall", timeout)) << timeout;
    // The held-back file would lead to this message, so its absence shows that the check ended
    // before reading it.
    EXPECT_EQ(timeout.find("names no Windows version"), std::string::npos) << timeout;

    write_file(server.site() / "newer.json", newer_file);
    VersionFileFetch untrusted = fetch("/newer.json");
    // This authority did not issue the server's certificate, so the connection must be refused
    // although the file itself is good.
    untrusted.ca_file = server.other_ca_file();
    const std::string refused = check_for_newer_version(slots, shell, untrusted, true);
    EXPECT_TRUE(failed_at("/newer.json", refused)) << refused;
    // Neither failure touched the slots or pushed a state.
    EXPECT_EQ(slots.status, JsonValue());
    EXPECT_EQ(pushes, 0);
    // The same file behind the certificate the check trusts is read.
    EXPECT_EQ(check("/newer.json"),
              "newest Windows version on tarnwick.app: 0.3.0 (this is 0.2.38)");
}

TEST_F(UpdateCheck, AnUpdateUnderWayKeepsItsStatus) {
    write_file(server.site() / "newer.json", newer_file);
    slots.status = JsonValue::object();
    // This key marks an update in progress. The check must then leave the status alone, or the
    // progress text would give way to the card, but it still records the newer version.
    slots.status.set("updating", JsonValue("DOWNLOADING…"));
    check("/newer.json");
    EXPECT_EQ(slots.status.find("title"), nullptr);
    EXPECT_TRUE(slots.newer);
    // Without a platform that starts installers the card offers the download.
    slots.status = JsonValue();
    // The same signed entry as before, so the false argument alone turns inPlace off.
    check_for_newer_version(slots, shell, fetch("/newer.json"), false);
    EXPECT_EQ(*slots.status.find("inPlace"), JsonValue(false));
}

// Thrown out of the sleep function to leave a loop that would otherwise go on; a type of its own
// cannot be mistaken for another error.
struct StopLoop {};

TEST_F(UpdateCheck, TheLoopLogsEachOutcomeOnceWhileUnchangedAndWaitsAnHourOfWallClock) {
    // The hour passes on a clock that the sleeps move; each hour the site answers in turn.
    auto now = std::chrono::system_clock::time_point(std::chrono::hours(1000));
    // One answer for each hour. Two failures, two finds and a failure must leave three log lines,
    // since a repeated outcome is not logged again.
    std::vector<std::string> answers{"missing.json", "missing.json", "newer.json", "newer.json",
                                     "missing.json"};
    std::size_t hour = 0;
    int sleeps = 0;
    const WallClock clock = [&] { return now; };
    VersionFileFetch current = fetch("/version.json");
    write_file(server.site() / "newer.json", newer_file);
    // Puts the file in place for a find and leaves none otherwise, so the server answers 404. The
    // old copy is removed first because a plain copy fails when the target exists.
    const auto serve_hour = [&] {
        fs::remove(server.site() / "version.json");
        if (answers[hour] == "newer.json")
            fs::copy(server.site() / "newer.json", server.site() / "version.json");
    };
    // The first check runs before any sleep, so its answer has to be ready by now.
    serve_hour();
    const Sleeper sleep = [&](std::chrono::seconds step) {
        EXPECT_EQ(step, std::chrono::seconds(60));
        ++sleeps;
        now += step;
        // Sixty steps of 60 s make the hour. The answer changes at that moment, before the loop
        // wakes to check again.
        if (sleeps % 60 == 0) {
            if (++hour == answers.size()) throw StopLoop{};
            serve_hour();
        }
    };
    EXPECT_THROW(run_update_check_loop(
                     slots, shell, current, [] { return true; }, clock, sleep),
                 StopLoop);
    // Five answers of 60 sleeps each; the loop is stopped in the last sleep of the fifth hour.
    EXPECT_EQ(sleeps, 300);
    const std::string text = log();
    const std::string failed =
        "  could not check for a newer version: " + server.url("/version.json") +
        ": HTTP status 404\n";
    const std::string found = "  newest Windows version on tarnwick.app: 0.3.0 (this is 0.2.38)\n";
    const auto first_failed = text.find(failed);
    const auto first_found = text.find(found);
    const auto second_failed = text.find(failed, first_failed + 1);
    // The three lines must come in the order failed, found, failed, and the two searches after
    // that make sure neither text appears once more.
    EXPECT_LT(first_failed, first_found);
    EXPECT_LT(first_found, second_failed);
    EXPECT_EQ(text.find(found, first_found + 1), std::string::npos);
    EXPECT_EQ(text.find(failed, second_failed + 1), std::string::npos);
}

// A link on the site is opened, while a link to another host is replaced by the site's front page.
// The page opened in place of an update also has its from parameter set to the running version, so
// from=1 becomes from=0.2.38.
TEST_F(UpdateCheck, SiteAndDownloadPages) {
    open_site(shell);
    open_download(shell, "https://tarnwick.app/download/x.exe");
    open_download(shell, "https://evil.example/x.exe");
    open_download_page_instead(shell, "0.3", "https://tarnwick.app/download/setup.exe?from=1",
                               "0.2.38");
    open_download_page_instead(shell, "0.3", "https://evil.example/download/x", "0.2.38");
    EXPECT_EQ(
        opener->opened,
        (std::vector<std::string>{
            "https://tarnwick.app", "https://tarnwick.app/download/x.exe", "https://tarnwick.app",
            "https://tarnwick.app/download/setup.exe?from=0.2.38", "https://tarnwick.app"}));
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[0].starts_with("The new version is downloading in your browser."));
    // From here the opener reports a failure, whose reason must reach the log together with the
    // address.
    opener->failure = "no browser";
    open_site(shell);
    const std::string text = log();
    EXPECT_NE(text.find("  open download: https://evil.example/x.exe is not on tarnwick.app; "
                        "opening the site instead\n"),
              std::string::npos);
    EXPECT_NE(text.find("  opening https://tarnwick.app for version 0.3\n"), std::string::npos);
    EXPECT_NE(text.find("  ERROR could not open https://tarnwick.app in the browser: no browser\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app

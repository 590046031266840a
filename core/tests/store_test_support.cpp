/*
 * Gathers helpers for the store tests: a capture of the core log, ready-made store entries and GPX
 * texts, and ways to provoke file trouble. The log functions go through one process-wide record,
 * built on first use and guarded by its mutex, because lines may be logged from other threads. The
 * remaining helpers share no state with each other, but FileSizeLimit changes the whole process
 * until it is destroyed.
 */
#include "core/tests/store_test_support.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <future>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/date_time.hpp"
#include "core/log.hpp"
#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::core::store_testing {
namespace {

struct Kept {
    std::mutex lock;
    std::vector<LogLine> lines;
};

// The first call builds the record, connects the sink and adds the listener; later calls return
// the same object. It is not deleted, so the sink and the listener can hold its address until the
// process ends.
Kept& kept() {
    static Kept* const instance = [] {
        auto* made = new Kept;
        install_core_log_sink([made](bool is_error, std::string_view text) {
            const std::lock_guard guard(made->lock);
            made->lines.push_back({is_error, std::string(text)});
        });
        struct Emptier : ::testing::EmptyTestEventListener {
            explicit Emptier(Kept& kept) : kept(kept) {}
            void OnTestStart(const ::testing::TestInfo&) override {
                const std::lock_guard guard(kept.lock);
                kept.lines.clear();
            }
            Kept& kept;
        };
        ::testing::UnitTest::GetInstance()->listeners().Append(new Emptier(*made));
        return made;
    }();
    return *instance;
}

}  // namespace

std::vector<LogLine> log_lines() {
    Kept& log = kept();
    const std::lock_guard guard(log.lock);
    return log.lines;
}

void clear_log() {
    Kept& log = kept();
    const std::lock_guard guard(log.lock);
    log.lines.clear();
}

bool use_utc_and_keep_log() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Without this call, lines logged before a test first asks for the log would not be kept.
    kept();
    return true;
}

std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    for (const auto& line : log_lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

CutOffReplacement cut_off_entry(std::string route) {
    CutOffReplacement made;
    made.gps = {"3345678901", "nüvi 2597", {{"65537", "Internal Storage", 8'000'000'000}}};
    made.route = route;
    made.new_files = {route + " 20260714-1220.gpx"};
    return made;
}

bool ends_without_a_writer(const std::function<void()>& look,
                           const std::vector<std::filesystem::path>& pipes) {
    // The future of std::async waits for its thread on destruction, so returning while the thread
    // is still stuck would hang.
    auto looking = std::async(std::launch::async, look);
    if (looking.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
    for (const std::filesystem::path& pipe : pipes) {
        // O_NONBLOCK makes the open fail at once when the pipe has no reader, instead of blocking
        // this thread too.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    looking.wait();
    return false;
}

void make_unreadable(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // The target is the bare file name, which resolves in the link's own directory and so leads
    // back to the link.
    std::filesystem::create_symlink(path.filename(), path);
}

std::vector<std::string> track_files(const Index& index) {
    std::vector<std::string> files;
    for (const auto& entry : index.entries)
        files.push_back(entry.file);
    return files;
}

std::string json_peer_complaint(const std::filesystem::path& path) {
    const std::string quoted = fmt::format("'{}'", path.string());
    std::string complaint;
    const auto python = gpx_testing::run_command(
        "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + quoted);
    if (python.status != 0) complaint += "python: " + python.output;
    const auto jq = gpx_testing::run_command("jq . " + quoted + " >/dev/null");
    if (jq.status != 0) complaint += "jq: " + jq.output;
    return complaint;
}

std::string recorded_gpx(const RecordedTrack& track) {
    // The start has to be a text that parses, as the result is used directly.
    const UtcTime start = *parse_rfc3339_date_time(track.start);
    std::string text =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        "\n"
        R"(<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">)"
        "<trk><name>" +
        track.name + "</name><trkseg>";
    double seconds = 0;
    for (int i = 0; i < track.count; ++i) {
        // Offsets add up, so a pause shifts the later points too: with step 10, gap 60 and
        // gap_after 1, the points fall at 0, 70 and 80 seconds.
        if (i > 0) seconds += track.step_seconds;
        if (track.gap_after > 0 && i == track.gap_after) seconds += track.gap;
        const auto time = start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::duration<double>(seconds));
        std::string stamp = format_date_time_utc(time);
        stamp.pop_back();
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() %
            1000;
        text += fmt::format(R"(<trkpt lat="{:.7f}" lon="{:.7f}"><time>{}.{:03}Z</time></trkpt>)",
                            track.lat + track.step_lat * i, track.lon, stamp, milliseconds);
    }
    return text + "</trkseg></trk></gpx>\n";
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &old_limit_) != 0) return;
    read_ = true;
    // The signal is ignored before the limit drops, since SIGXFSZ ends the process by default.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit_;
    // Only the soft limit moves; a lowered hard limit could not be raised again without privilege.
    small.rlim_cur = bytes;
    set = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    if (!read_) return;
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
}

}  // namespace tarnwick::core::store_testing

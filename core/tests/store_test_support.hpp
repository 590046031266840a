// What the store tests share: the core log's lines kept per test.
#pragma once

#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "core/cut_off_store.hpp"
#include "core/history.hpp"

namespace tarnwick::core::store_testing {

struct LogLine {
    bool is_error = false;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Installs the core log sink on first use; the lines are emptied as each test starts.
std::vector<LogLine> log_lines();
// Empties the lines kept so far.
void clear_log();
// Local time as UTC, so that file names made from local times are the same everywhere, and the
// log kept; for the initialiser of a namespace-scope value.
bool use_utc_and_keep_log();

// Only the texts, for simple comparisons.
std::vector<std::string> log_texts();

// The `file` of every entry, in index order.
std::vector<std::string> track_files(const Index& index);

// Makes a store file that is there but cannot be read, as a file without read permission is to
// anyone but root: a link to itself, which every open refuses.
void make_unreadable(const std::filesystem::path& path);

// An entry of the cut-off list for the route.
CutOffReplacement cut_off_entry(std::string route);

// Runs `look` on a thread of its own and answers whether it ended; where it is held by a pipe's
// open, the pipes are opened for writing, which lets it go, so that the test ends either way.
bool ends_without_a_writer(const std::function<void()>& look,
                           const std::vector<std::filesystem::path>& pipes);

// Empty when both Python's json module and jq read the file; else what they said.
std::string json_peer_complaint(const std::filesystem::path& path);

// A GPX text of one recorded track: `count` points from (lat, lon), each `step_seconds` later
// and `step_lat` further north than the one before; `gap_after` points on, a pause of `gap`
// seconds. The start is an RFC 3339 text.
struct RecordedTrack {
    std::string name = "Walk";
    std::string start = "2024-05-01T10:30:00Z";
    int count = 10;
    double step_seconds = 10;
    double lat = 48.0;
    double lon = 11.0;
    double step_lat = 0.0002;
    int gap_after = 0;
    double gap = 0;
};
std::string recorded_gpx(const RecordedTrack& track);

// A file-size limit on this process while it lives, standing in for a disk that fills: a write
// past it fails with EFBIG (SIGXFSZ is ignored meanwhile). `set` tells whether it took.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set = false;

  private:
    rlimit old_limit_{};
    bool read_ = false;
    void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace tarnwick::core::store_testing

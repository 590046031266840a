// Small builders the history tests share: entries at given times, a zone pinned to a TZ rule and
// the system's Trash kept inside a test's folder.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "app/history/views.hpp"
#include "core/date_time.hpp"
#include "core/history.hpp"

namespace tarnwick::app::testing {

inline core::UtcTime at(const char* text) {
    return *core::parse_rfc3339_date_time(text);
}

// The ids of the entries, one after another.
inline std::string ids(const HistoryEntryRefs& entries) {
    std::string text;
    for (const core::HistoryEntry* entry : entries)
        text += entry->id;
    return text;
}

inline core::HistoryEntry history_entry(std::string id, const char* start, const char* end,
                                        double km = 0, std::uint64_t points = 2) {
    core::HistoryEntry entry;
    entry.file = id + ".gpx";
    entry.id = std::move(id);
    entry.start = at(start);
    entry.end = at(end);
    entry.length_km = km;
    entry.points = points;
    return entry;
}

// The machine's zone set to a rule for the test's life, so that summer and winter offsets apply.
class ZoneRule {
  public:
    explicit ZoneRule(const char* rule) {
        ::setenv("TZ", rule, 1);
        ::tzset();
    }
    ~ZoneRule() {
        ::unsetenv("TZ");
        ::tzset();
    }
    ZoneRule(const ZoneRule&) = delete;
    ZoneRule& operator=(const ZoneRule&) = delete;
};

// The system's own Trash, kept inside the test's folder so that it is on the history's file
// system.
class TrashInFolder {
  public:
    explicit TrashInFolder(const std::filesystem::path& data_home) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    }
    ~TrashInFolder() {
        if (old_) {
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    TrashInFolder(const TrashInFolder&) = delete;
    TrashInFolder& operator=(const TrashInFolder&) = delete;

  private:
    std::optional<std::string> old_;
};

}  // namespace tarnwick::app::testing

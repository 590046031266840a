// Small builders the history tests share: entries at given times and a zone pinned to a TZ rule.
#pragma once

#include <cstdlib>
#include <ctime>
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

}  // namespace tarnwick::app::testing

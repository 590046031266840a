// The commands' live App with recorded tracks kept in its history folder, read in UTC so that the
// date texts are fixed, and the small readers the history command tests share.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/tests/command_fixture.hpp"
#include "app/history/tests/history_test_support.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/history_store.hpp"
#include "core/store_file.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::app::testing {

// A track of ten points recorded from that instant on.
inline std::string recorded_at(std::string start, std::string name = "Walk") {
    core::store_testing::RecordedTrack track;
    track.start = std::move(start);
    track.name = std::move(name);
    return core::store_testing::recorded_gpx(track);
}

class HistoryCommands : public ::testing::Test {
  protected:
    // The ids of the tracks kept, in the order of the texts.
    std::vector<std::string> keep(std::vector<std::string> texts) {
        std::vector<core::GpxFileFromSource> files;
        for (std::string& text : texts)
            files.push_back({std::move(text), "a test"});
        const core::AddTracksOutcome outcome =
            core::add_gpx_texts_to_history(app.model().history, files, {});
        std::vector<std::string> ids;
        for (const core::HistoryEntry& entry : outcome.added)
            ids.push_back(entry.id);
        EXPECT_EQ(ids.size(), files.size());
        return ids;
    }
    std::filesystem::path history_folder() { return app.model().history.folder; }
    std::string file_of(const std::string& id) {
        for (const core::HistoryEntry& entry : app.model().history.index.entries)
            if (entry.id == id) return entry.file;
        return {};
    }
    std::string notice() { return app.model().notice ? app.model().notice->text : "-"; }
    bool notice_is_error() { return app.model().notice && app.model().notice->is_error; }
    static std::string read(const std::filesystem::path& path) {
        return core::read_file_bytes(path).value_or("(missing)");
    }
    // The files directly in the folder, by name, sorted.
    static std::vector<std::string> names_in(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(folder))
            names.push_back(item.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    // Waits for the dialogs' callbacks, then for the threads they started.
    void settle() {
        app.window().finish_dialogs();
        app.settle();
    }

    ZoneRule zone{"UTC0"};
    LogSinceMark log;
    CommandApp app;
};

}  // namespace tarnwick::app::testing

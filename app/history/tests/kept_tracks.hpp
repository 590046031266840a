// A model whose history lives in a folder of the test's own, with recorded tracks kept in it.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/history/date_texts.hpp"
#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/history_store.hpp"
#include "core/tests/store_test_support.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app::testing {

// A recorded track of ten points starting on 1 May 2024 at that hour (UTC).
inline std::string walk_at(int hour, std::string name = "Walk", int count = 10) {
    core::store_testing::RecordedTrack track;
    track.start = fmt::format("2024-05-01T{:02}:30:00Z", hour);
    track.name = std::move(name);
    track.count = count;
    return core::store_testing::recorded_gpx(track);
}

// Texts are read in UTC and "now" is in 2024, so dates show without their year.
inline LocalClock utc_clock_in_2024() {
    return {*core::parse_rfc3339_date_time("2024-06-01T12:00:00Z"),
            core::TimeZone::fixed_offset(0)};
}

// A Recycle Bin that refuses the paths it is told to and removes the rest, remembering both.
struct FakeBin {
    std::vector<std::filesystem::path> binned;
    std::vector<std::string> refused_names;
    core::RecycleBinOperation operation() {
        return [this](const std::filesystem::path& path) -> std::expected<void, std::string> {
            for (const std::string& name : refused_names) {
                if (path.filename() == name) return std::unexpected("the file is open elsewhere");
            }
            binned.push_back(path);
            std::filesystem::remove_all(path);
            return {};
        };
    }
};

class KeptTracks {
  public:
    explicit KeptTracks(SettingsStore settings = {}) {
        if (settings.path.empty()) settings.path = temp_ / "settings.json";
        model_ = build_app_model(std::move(settings), temp_ / "Roaming");
        system_bin_ = model_.recycle_bin;
        model_.recycle_bin = bin_.operation();
    }
    void use_system_bin() { model_.recycle_bin = system_bin_; }
    // The ids of the tracks kept, in the order of the texts.
    std::vector<std::string> keep(std::vector<std::string> texts) {
        std::vector<core::GpxFileFromSource> files;
        for (std::string& text : texts)
            files.push_back({std::move(text), "a test"});
        const core::AddTracksOutcome outcome =
            core::add_gpx_texts_to_history(model_.history, files, {});
        std::vector<std::string> ids;
        for (const core::HistoryEntry& entry : outcome.added)
            ids.push_back(entry.id);
        return ids;
    }
    const core::HistoryEntry* entry(const std::string& id) const {
        for (const core::HistoryEntry& entry : model_.history.index.entries)
            if (entry.id == id) return &entry;
        return nullptr;
    }
    std::filesystem::path file_of(const std::string& id) const {
        return model_.history.folder / entry(id)->file;
    }
    // history.json as a fresh load reads it.
    core::Index saved_index() const {
        return core::load_history_index(model_.history.folder).first;
    }

    AppModel& model() { return model_; }
    FakeBin& bin() { return bin_; }
    const device::testing::TempFolder& temp() const { return temp_; }

  private:
    device::testing::TempFolder temp_;
    FakeBin bin_;
    core::RecycleBinOperation system_bin_;
    AppModel model_;
};

// The App as the window's commands and dialog callbacks reach it, its history in a folder of its
// own; the state pushes are counted.
class HistoryApp {
  public:
    HistoryApp() {
        settled_model(*app_) =
            build_app_model(SettingsStore{temp_ / "settings.json", {}, false}, temp_ / "Roaming");
        app_->window.push_state = [this] { ++pushes_; };
    }
    const std::shared_ptr<App>& app() { return app_; }
    AppModel& model() { return settled_model(*app_); }
    // Waits for the dialogs' callbacks and the threads they started.
    void settle() {
        window_->finish_dialogs();
        ASSERT_TRUE(app_->threads.wait_until_settled(std::chrono::seconds(10)));
    }
    platform::FakeWindow& window() { return *window_; }
    const device::testing::TempFolder& temp() const { return temp_; }
    int pushes() const { return pushes_; }

  private:
    device::testing::TempFolder temp_;
    std::shared_ptr<App> app_ = std::make_shared<App>();
    std::shared_ptr<platform::FakeWindow> window_ = platform::FakeWindow::make({});
    std::atomic<int> pushes_ = 0;
};

}  // namespace tarnwick::app::testing

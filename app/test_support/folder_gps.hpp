// The GPS of the app tests: a folder GPS whose every device call checks that the model lock is
// free, behind a connector that lets a test hold opens and calls back, fail opens and ejects, arm
// the next open's device to fail a step, open as a USB drive and count the calls.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/model/app.hpp"
#include "device/folder.hpp"
#include "device/tests/step_faults.hpp"

namespace tarnwick::app::testing {

// Every call made from a thread that holds the model lock fails the test; each call also runs
// the hook, if there is one.
class LockCheckingDevice final : public device::GpsDevice {
  public:
    LockCheckingDevice(std::unique_ptr<device::GpsDevice> inner, const App& app,
                       std::function<void()> on_call = {})
        : inner_(std::move(inner)), app_(app), on_call_(std::move(on_call)) {}

    std::string device_name() const override { return inner_->device_name(); }
    std::vector<device::StorageInfo> list_storages() override;
    device::GpsResult<std::vector<device::GpsFileEntry>> list_storage_top(
        std::string_view storage) override;
    device::GpsResult<std::vector<device::GpsFileEntry>> list_folder(
        const device::GpsFileEntry& folder) override;
    device::GpsResult<device::GpsFileEntry> make_folder(
        std::string_view storage, const std::optional<device::GpsFileEntry>& parent,
        std::string_view name) override;
    device::GpsResult<std::uint64_t> read_file_into(
        const device::GpsFileEntry& file, device::ByteWriter& writer,
        const device::ProgressCallback& progress) override;
    device::GpsResult<device::GpsFileEntry> write_file(
        const device::GpsFileEntry& folder, std::string_view name, device::ByteReader& source,
        std::uint64_t size, const device::ProgressCallback& progress) override;
    device::GpsResult<void> delete_file(const device::GpsFileEntry& file) override;
    std::uint64_t free_space(std::string_view storage) override;
    std::optional<std::uint64_t> free_space_if_known(std::string_view storage) override;
    device::MtpIdentity identity_properties() const override {
        return inner_->identity_properties();
    }
    bool is_usb_drive() const override { return inner_->is_usb_drive(); }
    bool is_link(const device::GpsFileEntry& entry) const override {
        return inner_->is_link(entry);
    }
    device::GpsResult<device::FileBytes> read_whole_file(const device::GpsFileEntry& file) override;
    std::optional<device::GpsResult<device::FileWrittenOver>> replace_file(
        const device::GpsFileEntry& folder, const device::GpsFileEntry& old_file,
        std::string_view name, device::ByteReader& source, std::uint64_t size,
        const device::ProgressCallback& progress) override;

  private:
    void check() const;

    std::unique_ptr<device::GpsDevice> inner_;
    const App& app_;
    std::function<void()> on_call_;
};

class FolderGpsConnector final : public device::GpsConnector {
  public:
    FolderGpsConnector(device::FolderConnector folder, const App& app)
        : folder_(std::move(folder)), app_(app) {}

    device::GpsResult<std::unique_ptr<device::GpsDevice>> open_gps() const override;
    bool is_gps_present() const override { return folder_.is_gps_present(); }
    device::GpsResult<std::string> eject_attached_gps() const override;

    // Opens wait while held.
    void hold_opens(bool hold);
    bool wait_for_held_opens(int count);
    // The next opens fail with that error, one each, before the folder is opened.
    void fail_next_opens(int count, const device::GpsError& error);
    void fail_ejects(std::optional<device::GpsError> error);
    // Done once, to the device of the next open.
    void arm_next_open(std::function<void(device::testing::FailingStepDevice&)> arm);
    // False: the device behaves as one over MTP, without replacement in one step.
    void set_can_replace(bool can_replace);
    // Opens a USB drive whose disk answers the free space, and does not once it is gone.
    void open_as_volume_drive();
    // Device calls wait while held.
    void hold_calls(bool hold);
    bool wait_for_held_call();
    int opens() const;
    // Device calls since the open-th open (from 1) until the next one.
    int calls_of_open(int open) const;

  private:
    void on_call() const;

    device::FolderConnector folder_;
    const App& app_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool hold_opens_ = false;
    mutable int opens_waiting_ = 0;
    mutable std::deque<device::GpsError> open_failures_;
    std::optional<device::GpsError> eject_failure_;
    mutable std::function<void(device::testing::FailingStepDevice&)> arm_;
    bool can_replace_ = true;
    bool volume_ = false;
    bool hold_calls_ = false;
    mutable int calls_held_ = 0;
    mutable int opens_ = 0;
    mutable std::map<int, int> calls_;
};

// The folder, as a USB drive of one storage "Internal Storage", becomes the app's GPS; the
// connector stays the app's, for the test to hold and count.
FolderGpsConnector& connect_folder_gps(App& app, const std::filesystem::path& top);

}  // namespace tarnwick::app::testing

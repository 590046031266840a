// A GPS that fails when told to: the n-th step of any kind, or the n-th call of one operation,
// refused outright or failing half-way. Around it, what the tests of destructive operations check
// after every failure: the files of a tree with their bytes, and the part files left in it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/gps.hpp"
#include "gps_fixtures.hpp"

namespace tarnwick::device::testing {

enum class DeviceStep { ListTop, ListFolder, MakeFolder, Read, Write, Replace, Delete };

enum class Failure {
    // The operation does nothing and fails.
    Refused,
    // A read or write stops half-way through the bytes; a folder is made or a file deleted but
    // the answer is lost, so the caller sees a failure.
    Midway,
};

// Steps are the calls that can fail: listings, making folders, reads, writes, replacements and
// deletes. Without `can_replace` it behaves like a GPS over MTP: it offers no replacement in one
// step, and a write that fails half-way leaves its part-written file under the file's own name.
class FailingStepDevice final : public GpsDevice {
  public:
    explicit FailingStepDevice(std::unique_ptr<GpsDevice> inner, bool can_replace = true)
        : inner_(std::move(inner)), can_replace_(can_replace) {}

    // Steps and calls are counted from here. The step-th step (from 1) of any kind fails.
    void fail_at_step(std::size_t step, Failure how = Failure::Refused);
    // The call-th call (from 1) of that operation fails.
    void fail_call(DeviceStep operation, std::size_t call, Failure how = Failure::Refused);

    // Done once while the next replacement reads the new bytes: the moment to change the
    // folder under it.
    void while_replacing(std::function<void()> act) { while_replacing_ = std::move(act); }
    // Done once just before free space is next asked: the moment to pull the GPS out.
    void before_asking_free_space(std::function<void()> act) {
        before_free_space_ = std::move(act);
    }

    // Done once just before the call-th call (from 1) of that operation: the moment to pull the
    // GPS out between two steps.
    void before_call(DeviceStep operation, std::size_t call, std::function<void()> act) {
        before_call_ = {operation, call, std::move(act)};
    }

    bool failure_happened() const { return failed_; }
    // One line a step taken ("write GPX/Route.gpx"), for messages of failing tests.
    const std::vector<std::string>& steps() const { return steps_; }

    std::string device_name() const override { return inner_->device_name(); }
    std::vector<StorageInfo> list_storages() override { return inner_->list_storages(); }
    GpsResult<std::vector<GpsFileEntry>> list_storage_top(std::string_view storage) override;
    GpsResult<std::vector<GpsFileEntry>> list_folder(const GpsFileEntry& folder) override;
    GpsResult<GpsFileEntry> make_folder(std::string_view storage,
                                        const std::optional<GpsFileEntry>& parent,
                                        std::string_view name) override;
    GpsResult<std::uint64_t> read_file_into(const GpsFileEntry& file, ByteWriter& writer,
                                            const ProgressCallback& progress) override;
    GpsResult<GpsFileEntry> write_file(const GpsFileEntry& folder, std::string_view name,
                                       ByteReader& source, std::uint64_t size,
                                       const ProgressCallback& progress) override;
    GpsResult<void> delete_file(const GpsFileEntry& file) override;
    std::uint64_t free_space(std::string_view storage) override {
        before_free_space();
        return inner_->free_space(storage);
    }
    std::optional<std::uint64_t> free_space_if_known(std::string_view storage) override {
        before_free_space();
        return inner_->free_space_if_known(storage);
    }
    MtpIdentity identity_properties() const override { return inner_->identity_properties(); }
    bool is_usb_drive() const override { return inner_->is_usb_drive(); }
    bool is_link(const GpsFileEntry& entry) const override { return inner_->is_link(entry); }
    GpsResult<FileBytes> read_whole_file(const GpsFileEntry& file) override;
    std::optional<GpsResult<FileWrittenOver>> replace_file(
        const GpsFileEntry& folder, const GpsFileEntry& old_file, std::string_view name,
        ByteReader& source, std::uint64_t size, const ProgressCallback& progress) override;

  private:
    // The failure to inject at this step, if any.
    std::optional<Failure> take_step(DeviceStep operation, std::string_view what);
    GpsError injected() const;
    void before_free_space() {
        if (auto act = std::exchange(before_free_space_, nullptr)) act();
    }

    std::unique_ptr<GpsDevice> inner_;
    bool can_replace_ = true;
    std::optional<std::size_t> failing_step_;
    std::optional<DeviceStep> failing_operation_;
    Failure how_ = Failure::Refused;
    std::size_t step_count_ = 0;
    std::map<DeviceStep, std::size_t> calls_;
    bool failed_ = false;
    std::vector<std::string> steps_;
    std::function<void()> while_replacing_;
    std::function<void()> before_free_space_;
    struct BeforeCall {
        DeviceStep operation = DeviceStep::ListTop;
        std::size_t call = 0;
        std::function<void()> act;
    };
    BeforeCall before_call_;
};

// A folder GPS in a temporary folder ("gps", and "card" when asked for), opened through a
// FailingStepDevice and analysed, with its backups folder beside it.
class GpsUnderTest {
  public:
    GpsUnderTest();

    const std::filesystem::path& top() const { return top_; }
    const std::filesystem::path& card() const { return card_; }
    const std::filesystem::path& backups() const { return backups_; }

    // Each open starts the device's counted space afresh.
    OpenedGps open(bool can_replace = true, bool with_card = false,
                   std::uint64_t start_bytes = 2'740'000'000);
    // The device of the last open.
    FailingStepDevice& faults() { return *faults_; }

    // The entry of a file on the internal storage ("GPX/Route.gpx"), with its size on disk.
    GpsFileEntry file(std::string_view relative_path) const;
    GpsFileEntry folder(std::string_view relative_path) const;

  private:
    TempFolder temp_;
    std::filesystem::path top_;
    std::filesystem::path card_;
    std::filesystem::path backups_;
    FailingStepDevice* faults_ = nullptr;
};

// Every file under the folder by its path relative to it ('/' between parts), with its bytes.
std::map<std::string, std::string> files_under(const std::filesystem::path& top);

// The relative paths of files under the folder whose names end with ".tarnwick-part".
std::vector<std::string> part_files_under(const std::filesystem::path& top);

// The originals (relative path to bytes) whose bytes are neither at their path under the GPS's
// top nor in any file of the backups folder.
std::vector<std::string> lost_originals(const std::map<std::string, std::string>& originals,
                                        const std::filesystem::path& gps_top,
                                        const std::filesystem::path& backups);

// Files of the backups folder whose bytes are not those of any original: a cut-off copy.
std::vector<std::string> backups_not_whole(const std::map<std::string, std::string>& originals,
                                           const std::filesystem::path& backups);

}  // namespace tarnwick::device::testing

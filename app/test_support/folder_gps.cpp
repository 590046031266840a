/*
 * Wraps a folder GPS so that tests can steer and watch what the app does with it. An open passes
 * the connector's hold, then its queued failures, and comes back as a device in layers: the lock
 * check outside, the failing steps inside it, the folder or volume device at the core. Each call
 * through the lock check runs the connector's hook, which counts it and may hold it. Test and app
 * threads share the connector's state under one mutex and one condition variable, and waits for a
 * held open or call give up after `patience`.
 */
#include "app/test_support/folder_gps.hpp"

#include <utility>

#include <gtest/gtest.h>

#include "app/test_support/manual_clock.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app::testing {

namespace {

using namespace std::chrono_literals;

}  // namespace

// Runs before the call is forwarded, so a held call has not yet touched the inner device. The
// expectation is not fatal: the test is marked as failed and the call still goes on.
void LockCheckingDevice::check() const {
    EXPECT_FALSE(app_.model_lock.held_by_this_thread()) << "a device call under the lock";
    if (on_call_) on_call_();
}

std::vector<device::StorageInfo> LockCheckingDevice::list_storages() {
    check();
    return inner_->list_storages();
}

device::GpsResult<std::vector<device::GpsFileEntry>> LockCheckingDevice::list_storage_top(
    std::string_view storage) {
    check();
    return inner_->list_storage_top(storage);
}

device::GpsResult<std::vector<device::GpsFileEntry>> LockCheckingDevice::list_folder(
    const device::GpsFileEntry& folder) {
    check();
    return inner_->list_folder(folder);
}

device::GpsResult<device::GpsFileEntry> LockCheckingDevice::make_folder(
    std::string_view storage, const std::optional<device::GpsFileEntry>& parent,
    std::string_view name) {
    check();
    return inner_->make_folder(storage, parent, name);
}

device::GpsResult<std::uint64_t> LockCheckingDevice::read_file_into(
    const device::GpsFileEntry& file, device::ByteWriter& writer,
    const device::ProgressCallback& progress) {
    check();
    return inner_->read_file_into(file, writer, progress);
}

device::GpsResult<device::GpsFileEntry> LockCheckingDevice::write_file(
    const device::GpsFileEntry& folder, std::string_view name, device::ByteReader& source,
    std::uint64_t size, const device::ProgressCallback& progress) {
    check();
    return inner_->write_file(folder, name, source, size, progress);
}

device::GpsResult<void> LockCheckingDevice::delete_file(const device::GpsFileEntry& file) {
    check();
    return inner_->delete_file(file);
}

std::uint64_t LockCheckingDevice::free_space(std::string_view storage) {
    check();
    return inner_->free_space(storage);
}

std::optional<std::uint64_t> LockCheckingDevice::free_space_if_known(std::string_view storage) {
    check();
    return inner_->free_space_if_known(storage);
}

// Counts as one call however many steps the inner device takes, because those steps do not come
// back through this wrapper.
device::GpsResult<device::FileBytes> LockCheckingDevice::read_whole_file(
    const device::GpsFileEntry& file) {
    check();
    return inner_->read_whole_file(file);
}

// The inner device's answer is passed on as it is, an empty optional included, so the caller sees
// whether replacement was offered.
std::optional<device::GpsResult<device::FileWrittenOver>> LockCheckingDevice::replace_file(
    const device::GpsFileEntry& folder, const device::GpsFileEntry& old_file, std::string_view name,
    device::ByteReader& source, std::uint64_t size, const device::ProgressCallback& progress) {
    check();
    return inner_->replace_file(folder, old_file, name, source, size, progress);
}

device::GpsResult<std::unique_ptr<device::GpsDevice>> FolderGpsConnector::open_gps() const {
    std::function<void(device::testing::FailingStepDevice&)> arm;
    bool can_replace = true;
    bool volume = false;
    {
        // The settings for this open are copied out under the mutex, so that opening the folder
        // and running `arm` happen without it.
        std::unique_lock lock(mutex_);
        // Counted before the wait, and announced, so that a test in `wait_for_held_opens` sees
        // this open while it is held.
        ++opens_waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_opens_; });
        --opens_waiting_;
        // A queued failure uses up one entry and leaves `arm_` and `opens_` alone. After
        // `fail_next_opens(2, error)` two opens fail, and the third goes on to take the armed
        // step.
        if (!open_failures_.empty()) {
            device::GpsError failure = open_failures_.front();
            open_failures_.pop_front();
            return std::unexpected(failure);
        }
        // The exchange empties `arm_`, so a later open does not get the same failing step again.
        arm = std::exchange(arm_, nullptr);
        can_replace = can_replace_;
        volume = volume_;
    }
    // An open goes through the connector and not through `LockCheckingDevice`, so the model lock
    // is checked here as well.
    EXPECT_FALSE(app_.model_lock.held_by_this_thread());
    auto opened = folder_.open_gps();
    if (!opened) return opened;
    // The folder is opened first in this mode too, so its failure is still reported; then its
    // device gives way to a volume drive over the same storages.
    if (volume) {
        std::vector<std::pair<std::string, std::filesystem::path>> storages;
        for (const device::StorageFolder& storage : folder_.storages)
            storages.emplace_back(storage.name, storage.path);
        opened = device::testing::open_volume_drive(std::move(storages));
    }
    // The failing steps lie inside the lock check, so a call that is made to fail is still
    // checked, counted and held.
    auto faults =
        std::make_unique<device::testing::FailingStepDevice>(std::move(*opened), can_replace);
    if (arm) arm(*faults);
    {
        // Only opens that give a device are counted. The number goes up before the device is
        // handed out, so its first call is already counted under it.
        std::lock_guard lock(mutex_);
        ++opens_;
    }
    // The hook keeps a plain pointer to this connector, which therefore has to outlive the devices
    // it opens.
    return std::make_unique<LockCheckingDevice>(std::move(faults), app_, [this] { on_call(); });
}

device::GpsResult<std::string> FolderGpsConnector::eject_attached_gps() const {
    {
        std::lock_guard lock(mutex_);
        if (eject_failure_) return std::unexpected(*eject_failure_);
    }
    return folder_.eject_attached_gps();
}

void FolderGpsConnector::hold_opens(bool hold) {
    std::lock_guard lock(mutex_);
    hold_opens_ = hold;
    changed_.notify_all();
}

bool FolderGpsConnector::wait_for_held_opens(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return opens_waiting_ == count; });
}

void FolderGpsConnector::fail_next_opens(int count, const device::GpsError& error) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i)
        open_failures_.push_back(error);
}

// Unlike a queued open failure this one is not used up: ejects fail until it is set to an empty
// optional.
void FolderGpsConnector::fail_ejects(std::optional<device::GpsError> error) {
    std::lock_guard lock(mutex_);
    eject_failure_ = std::move(error);
}

void FolderGpsConnector::arm_next_open(
    std::function<void(device::testing::FailingStepDevice&)> arm) {
    std::lock_guard lock(mutex_);
    arm_ = std::move(arm);
}

void FolderGpsConnector::set_can_replace(bool can_replace) {
    std::lock_guard lock(mutex_);
    can_replace_ = can_replace;
}

// Holds for all later opens of this connector; a device that is already open does not change.
void FolderGpsConnector::open_as_volume_drive() {
    std::lock_guard lock(mutex_);
    volume_ = true;
}

void FolderGpsConnector::hold_calls(bool hold) {
    std::lock_guard lock(mutex_);
    hold_calls_ = hold;
    changed_.notify_all();
}

// When nothing is held, `on_call` raises and lowers `calls_held_` without letting go of the mutex,
// so a count above zero is seen here only for a call that had to wait.
bool FolderGpsConnector::wait_for_held_call() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return calls_held_ > 0; });
}

int FolderGpsConnector::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

int FolderGpsConnector::calls_of_open(int open) const {
    std::lock_guard lock(mutex_);
    return calls_.contains(open) ? calls_.at(open) : 0;
}

// Calls are credited to the latest open, so a call on an older device still in use counts for the
// newer one. The count goes up before the wait, so a held call is already included.
void FolderGpsConnector::on_call() const {
    std::unique_lock lock(mutex_);
    ++calls_[opens_];
    ++calls_held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_calls_; });
    --calls_held_;
}

FolderGpsConnector& connect_folder_gps(App& app, const std::filesystem::path& top) {
    device::FolderConnector folder({{"Internal Storage", top}}, true);
    auto connector = std::make_unique<FolderGpsConnector>(std::move(folder), app);
    // The reference is taken before the pointer moves into the app; the object itself stays in
    // place. It is valid for as long as the app keeps this connector.
    FolderGpsConnector& made = *connector;
    app.connector = std::move(connector);
    return made;
}

}  // namespace tarnwick::app::testing

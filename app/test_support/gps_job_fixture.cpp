#include "app/test_support/gps_job_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/sync/merge.hpp"

namespace tarnwick::app::testing {

namespace {

using namespace std::chrono_literals;
constexpr auto patience = 20s;  // only a broken build waits this long

// Every call made from a thread that holds the model lock fails the test.
class LockCheckingDevice final : public device::GpsDevice {
  public:
    LockCheckingDevice(std::unique_ptr<device::GpsDevice> inner, App& app)
        : inner_(std::move(inner)), app_(app) {}

    std::string device_name() const override { return inner_->device_name(); }
    std::vector<device::StorageInfo> list_storages() override {
        check();
        return inner_->list_storages();
    }
    device::GpsResult<std::vector<device::GpsFileEntry>> list_storage_top(
        std::string_view storage) override {
        check();
        return inner_->list_storage_top(storage);
    }
    device::GpsResult<std::vector<device::GpsFileEntry>> list_folder(
        const device::GpsFileEntry& folder) override {
        check();
        return inner_->list_folder(folder);
    }
    device::GpsResult<device::GpsFileEntry> make_folder(
        std::string_view storage, const std::optional<device::GpsFileEntry>& parent,
        std::string_view name) override {
        check();
        return inner_->make_folder(storage, parent, name);
    }
    device::GpsResult<std::uint64_t> read_file_into(
        const device::GpsFileEntry& file, device::ByteWriter& writer,
        const device::ProgressCallback& progress) override {
        check();
        return inner_->read_file_into(file, writer, progress);
    }
    device::GpsResult<device::GpsFileEntry> write_file(
        const device::GpsFileEntry& folder, std::string_view name, device::ByteReader& source,
        std::uint64_t size, const device::ProgressCallback& progress) override {
        check();
        return inner_->write_file(folder, name, source, size, progress);
    }
    device::GpsResult<void> delete_file(const device::GpsFileEntry& file) override {
        check();
        return inner_->delete_file(file);
    }
    std::uint64_t free_space(std::string_view storage) override {
        check();
        return inner_->free_space(storage);
    }
    device::MtpIdentity identity_properties() const override {
        return inner_->identity_properties();
    }
    bool is_usb_drive() const override { return inner_->is_usb_drive(); }
    device::GpsResult<device::FileBytes> read_whole_file(
        const device::GpsFileEntry& file) override {
        check();
        return inner_->read_whole_file(file);
    }
    std::optional<device::GpsResult<device::FileWrittenOver>> replace_file(
        const device::GpsFileEntry& folder, const device::GpsFileEntry& old_file,
        std::string_view name, device::ByteReader& source, std::uint64_t size,
        const device::ProgressCallback& progress) override {
        check();
        return inner_->replace_file(folder, old_file, name, source, size, progress);
    }

  private:
    void check() const { EXPECT_FALSE(app_.model_lock.held_by_this_thread()); }
    std::unique_ptr<device::GpsDevice> inner_;
    App& app_;
};

}  // namespace

void HeldClock::sleep_for(std::chrono::milliseconds) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return done_; });
}

void HeldClock::release() {
    std::lock_guard lock(mutex_);
    done_ = true;
    released_.notify_all();
}

device::GpsResult<std::unique_ptr<device::GpsDevice>> JobConnector::open_gps() const {
    std::function<void(device::testing::FailingStepDevice&)> arm;
    bool can_replace = true;
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
        --waiting_;
        arm = std::exchange(arm_, nullptr);
        can_replace = can_replace_;
    }
    EXPECT_FALSE(app_.model_lock.held_by_this_thread());
    auto opened = folder_.open_gps();
    if (!opened) return opened;
    auto faults = std::make_unique<device::testing::FailingStepDevice>(
        std::make_unique<LockCheckingDevice>(std::move(*opened), app_), can_replace);
    if (arm) arm(*faults);
    return faults;
}

void JobConnector::arm_next_open(std::function<void(device::testing::FailingStepDevice&)> arm) {
    std::lock_guard lock(mutex_);
    arm_ = std::move(arm);
}

void JobConnector::set_can_replace(bool can_replace) {
    std::lock_guard lock(mutex_);
    can_replace_ = can_replace;
}

void JobConnector::hold_opens(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
}

bool JobConnector::wait_for_held_opens(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return waiting_ == count; });
}

GpsJobTest::GpsJobTest() {
    device::FolderConnector folder({{"Internal Storage", gps()}}, true);
    auto owner = std::make_unique<JobConnector>(std::move(folder), *app);
    connector = owner.get();
    app->connector = std::move(owner);
    app->clock = clock;
    app->roaming_folder = temp.path() / "Roaming";
    app->model = build_app_model(SettingsStore{}, app->roaming_folder);
    app->window.push_state = [this] { EXPECT_FALSE(app->model_lock.held_by_this_thread()); };
    app->merge_read = [](AppModel& model, device::GpsContents contents) {
        std::vector<device::GpsFileEntry> maps = contents.mapFiles;
        merge_gps_read(model, std::move(contents));
        model.gps_maps = std::move(maps);
    };
}

GpsJobTest::~GpsJobTest() {
    clock->release();
    EXPECT_TRUE(app->threads.wait_until_settled(patience));
}

void GpsJobTest::make_gps(const std::map<std::string, std::string>& gpx_files) {
    device::testing::write_file(
        gps() / "GarminDevice.xml",
        device::testing::garmin_device_xml("Folder nüvi", "006-B1234-00", "5.10", "3345678901"));
    std::filesystem::create_directories(gps() / "GPX");
    std::filesystem::create_directories(gps() / "Map");
    for (const auto& [name, text] : gpx_files)
        device::testing::write_file(gps() / "GPX" / name, text);
}

void GpsJobTest::read_gps() {
    start_reading_gps(app);
    settle();
    ASSERT_TRUE(std::holds_alternative<link::Connected>(model().link));
}

void GpsJobTest::settle() {
    ASSERT_TRUE(app->threads.wait_until_settled(patience));
}

const GpsFileItem& GpsJobTest::item_named(std::string_view name) {
    for (const GpsFileItem& item : model().gps_files) {
        if (item.name == name) return item;
    }
    ADD_FAILURE() << "no item named " << name;
    static const GpsFileItem none;
    return none;
}

void GpsJobTest::fail_at_each_step(
    std::span<const std::pair<device::testing::DeviceStep, bool>> steps,
    const std::map<std::string, std::string>& originals, const std::function<void()>& start) {
    for (const auto& [operation, can_replace] : steps) {
        connector->set_can_replace(can_replace);
        for (std::size_t call = 1;; ++call) {
            SCOPED_TRACE(fmt::format("operation {} call {} replacing {}",
                                     static_cast<int>(operation), call, can_replace));
            std::filesystem::remove_all(gps());
            std::filesystem::remove_all(backups());
            make_gps({});
            for (const auto& [path, text] : originals)
                device::testing::write_file(gps() / path, text);
            read_gps();
            model().notice.reset();
            connector->arm_next_open([operation, call](device::testing::FailingStepDevice& device) {
                device.fail_call(operation, call, device::testing::Failure::Midway);
            });
            start();
            settle();
            EXPECT_TRUE(device::testing::lost_originals(originals, gps(), backups()).empty());
            EXPECT_TRUE(device::testing::part_files_under(gps()).empty());
            EXPECT_TRUE(device::testing::backups_not_whole(originals, backups()).empty());
            EXPECT_FALSE(model().busy);
            if (!model().notice || !model().notice->is_error) {
                // Every call of that operation failed once before the job went through.
                EXPECT_GT(call, 1u);
                break;
            }
            ASSERT_LT(call, 20u);
        }
    }
}

std::string gpx_text(std::string_view creator, std::initializer_list<std::string_view> routes,
                     std::initializer_list<std::string_view> tracks) {
    std::string text = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"{}\">\n",
        creator);
    double lat = 45.0;
    for (std::string_view name : routes) {
        text += fmt::format(
            "  <rte><name>{}</name><rtept lat=\"{:.3f}\" lon=\"7.000\"/><rtept lat=\"{:.3f}\" "
            "lon=\"7.100\"/></rte>\n",
            name, lat, lat + 0.1);
        lat += 0.2;
    }
    for (std::string_view name : tracks) {
        text += fmt::format(
            "  <trk><name>{}</name><trkseg><trkpt lat=\"{:.3f}\" lon=\"7.000\"/><trkpt "
            "lat=\"{:.3f}\" lon=\"7.100\"/></trkseg></trk>\n",
            name, lat, lat + 0.1);
        lat += 0.2;
    }
    return text + "</gpx>\n";
}

}  // namespace tarnwick::app::testing

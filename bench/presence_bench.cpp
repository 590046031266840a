// The question the GPS watcher asks every 1.5 seconds: is a Garmin plugged in? Asked of the USB
// connector over the Linux drives backend on a made-up machine (mount table, sysfs, udev links),
// and over the fake drives. With a set of drives that has not changed it must stay well under a
// millisecond and touch no disk: the counters show how many full inquiries (disk listings) ran
// per question and how many bytes were read from storage.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "device/drive.hpp"
#include "platform/drives.hpp"
#include "platform/fake_drives.hpp"
#include "platform/fake_eject.hpp"
#include "platform/fake_mtp.hpp"
#include "platform/tests/made_up_machine.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tarnwick;

// A laptop's system disk, a car GPS with its card on one USB device, and a USB stick, laid out
// as the kernel lays them out.
class MadeUpMachine : public platform::testing::MadeUpMachine {
  public:
    explicit MadeUpMachine(bool with_gps)
        : platform::testing::MadeUpMachine("presence", with_gps ? "gps" : "none") {
        const fs::path sata = "sys/devices/pci0000:00/0000:00:17.0/ata1";
        const auto sda = disk(sata, 0, 0, "Garmin", "GPS", "sda", 8, 0, false);
        partition(sda, "sda1", 8, 1);
        partition(sda, "sda2", 8, 2);
        std::string table =
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "23 22 0:21 / /proc rw shared:12 - proc proc rw\n"
            "24 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
            "26 22 0:25 / /run rw shared:5 - tmpfs tmpfs rw\n";
        const auto stick = usb_device("1-4", "0781", "5567", "4C530001");
        partition(disk(stick, 5, 0, "Garmin", "GPS", "sde", 8, 64, true), "sde1", 8, 65);
        table += "33 22 8:65 / /media/anna/STICK rw - exfat /dev/sde1 rw\n";
        if (with_gps) {
            const auto car = usb_device("1-2", "091e", "2bbd", "0000ABCD");
            disk(car, 3, 0, "Garmin", "GPS", "sdb", 8, 16, true);
            partition(disk(car, 3, 1, "Garmin", "GPS", "sdc", 8, 32, true), "sdc1", 8, 33);
            label("GARMIN", "sdb");
            uuid("9C33-6BBD", "sdb");
            table +=
                "30 22 8:16 / /media/anna/GARMIN rw,nosuid,nodev - vfat /dev/sdb rw\n"
                "31 22 8:33 / /media/anna/CARD rw,nosuid,nodev - vfat /dev/sdc1 rw\n";
            fs::create_directories(root() / "media/anna/CARD/Garmin");
            write("media/anna/GARMIN/Garmin/GarminDevice.xml",
                  "<Device><Model><PartNumber>006-B3627-00</PartNumber><SoftwareVersion>470"
                  "</SoftwareVersion><Description>Garmin DriveSmart 66</Description></Model>"
                  "<Id>3345678901</Id></Device>");
        }
        fs::create_directories(root() / "media/anna/STICK");
        mounts(table);
    }
};

// Passes every question on and counts the full inquiries.
class CountingDrives final : public platform::Drives {
  public:
    explicit CountingDrives(std::shared_ptr<platform::Drives> inner) : inner_(std::move(inner)) {}

    std::expected<std::vector<platform::DriveInfo>, platform::SystemError> list_drives() override {
        return inner_->list_drives();
    }
    platform::DiskList list_disks() override {
        ++disk_listings;
        return inner_->list_disks();
    }
    std::expected<platform::DeviceNumber, platform::SystemError> volume_disk(
        const platform::DriveInfo& drive) override {
        return inner_->volume_disk(drive);
    }
    std::expected<platform::VolumeSpace, platform::SystemError> query_space(
        const fs::path& folder) override {
        return inner_->query_space(folder);
    }
    std::expected<std::vector<std::string>, platform::SystemError> list_usb_devices() override {
        return inner_->list_usb_devices();
    }

    std::int64_t disk_listings = 0;

  private:
    std::shared_ptr<platform::Drives> inner_;
};

// Bytes this process has had read from storage (not from the page cache).
std::int64_t storage_read_bytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "read_bytes:") return value;
    return 0;
}

void ask(benchmark::State& state, std::shared_ptr<platform::Drives> backend, bool expected) {
    auto drives = std::make_shared<CountingDrives>(std::move(backend));
    const device::UsbConnector connector({drives, std::make_shared<platform::FakeMtpSystem>(),
                                          std::make_shared<platform::FakeEjector>(),
                                          [](std::chrono::milliseconds) {}});
    // The first question after a change runs the full inquiry; the watcher's later ones do not.
    if (connector.is_gps_present() != expected) state.SkipWithError("wrong answer");
    const auto inquiries_before = drives->disk_listings;
    const auto read_before = storage_read_bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(connector.is_gps_present());
    state.counters["inquiries"] =
        benchmark::Counter(static_cast<double>(drives->disk_listings - inquiries_before),
                           benchmark::Counter::kAvgIterations);
    state.counters["storage_read_bytes"] = static_cast<double>(storage_read_bytes() - read_before);
}

void BM_PresenceLinuxDrivesWithGps(benchmark::State& state) {
    MadeUpMachine machine(true);
    ask(state, std::make_shared<platform::LinuxDrives>(machine.root()), true);
}
BENCHMARK(BM_PresenceLinuxDrivesWithGps)->Unit(benchmark::kMicrosecond);

void BM_PresenceLinuxDrivesWithoutGps(benchmark::State& state) {
    MadeUpMachine machine(false);
    ask(state, std::make_shared<platform::LinuxDrives>(machine.root()), false);
}
BENCHMARK(BM_PresenceLinuxDrivesWithoutGps)->Unit(benchmark::kMicrosecond);

void BM_PresenceFakeDrivesWithGps(benchmark::State& state) {
    MadeUpMachine machine(true);
    auto fake = std::make_shared<platform::FakeDrives>();
    fake->drives = platform::LinuxDrives(machine.root()).list_drives();
    fake->disks = platform::LinuxDrives(machine.root()).list_disks();
    fake->usb_devices = platform::LinuxDrives(machine.root()).list_usb_devices();
    for (const auto& drive : *fake->drives) {
        fake->volume_disks.emplace(drive.mount_point,
                                   platform::LinuxDrives(machine.root()).volume_disk(drive));
        fake->spaces.emplace(drive.path, platform::VolumeSpace{1'000'000, 2'000'000});
    }
    ask(state, fake, true);
}
BENCHMARK(BM_PresenceFakeDrivesWithGps)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Runs the MTP GPS code against a fake MTP system: opening, choosing among several Garmins,
 * listing, writing, reading, deleting and counting free space, then whole sends and reads through
 * the layers above. Watch and CarOverMtp fill a FakeMtpDevice and open it with open_mtp_gps. A
 * test sets faults on that same device, before or after opening, then checks the result or error
 * text, the objects left on the fake and the log. The log behind device_log() is shared by the
 * tests, so it is cleared before lines are counted in it, and often again after opening.
 */
#include "device/wpd.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"
#include "device/gps_send.hpp"
#include "gps_fixtures.hpp"
#include "platform/fake_mtp.hpp"
#include "step_faults.hpp"

namespace tarnwick::device {
using detail::mtp_gps_candidates;
namespace {
using platform::FakeMtpDevice;
using platform::FakeMtpSystem;
using platform::MtpDeviceInfo;
using platform::SystemError;
using testing::bytes_of;
using testing::device_log;
using testing::FailingStepDevice;
using testing::garmin_device_xml;
using testing::logged;
using testing::LogLine;
using testing::names_of;
using testing::TempFolder;
using testing::text_of;
using testing::times_logged;
using testing::write_file;

// The length is passed along with the pointer, so a zero byte in the content does not cut the
// string short.
std::string content_of(const platform::FakeMtpFile& file) {
    return {reinterpret_cast<const char*>(file.content.data()), file.content.size()};
}

// The two numbers and the bus text are the same for every path, so a device made with "pid_2bbd"
// in its path still carries 0x4b54 here. Tests with several devices tell them apart by path or
// name.
MtpDeviceInfo garmin_info(std::string path, std::string friendly_name) {
    return {std::move(path), std::move(friendly_name),
            "Garmin",        "MTP device on USB bus 1, device 5",
            0x091e,          0x4b54};
}

// A watch over MTP: one storage with GARMIN/NewFiles and a file in it.
struct Watch {
    // The log is cleared first because tests count lines in it from the opening on. The model has
    // blanks around it so that the trimming of the name shows. Adding Loop.fit does not lower the
    // 10'000 free bytes: that is still the figure the GPS starts counting from.
    Watch() {
        device_log().clear();
        device = system.add_device(garmin_info("usb:1:5#vid_091e&pid_4b54", "Forerunner"));
        device->properties.model = "  Forerunner 955 ";
        device->properties.manufacturer = "Garmin";
        device->properties.serial_number = "";
        device->properties.protocol = "MTP";
        storage = device->add_storage("Internal Storage", 10'000, 64'000);
        garmin = device->add_folder(storage, std::nullopt, "GARMIN");
        new_files = device->add_folder(storage, garmin, "NewFiles");
        course = device->add_file(storage, new_files, "Loop.fit", std::string(1000, 'c'));
    }

    // A failed open is recorded and gives null, and the test goes on. A test that uses the result
    // has to check it first, as most do with ASSERT_TRUE.
    std::unique_ptr<MtpDevice> open() {
        auto opened = open_mtp_gps(system, entry());
        EXPECT_TRUE(opened) << display_gps_error(opened.error());
        return opened ? std::move(*opened) : nullptr;
    }

    // What the system's device list would say of this device, built from its info directly so that
    // a test can open it without listing first.
    PortableDeviceEntry entry() const {
        return {device->info.path, device->info.friendly_name, device->info.manufacturer,
                device->info.description};
    }

    GpsFileEntry new_files_entry() const { return {new_files, storage, "NewFiles", 0, true}; }
    // The size has to equal the length of the content made in the constructor: the listing test
    // compares whole entries, size included.
    GpsFileEntry course_entry() const { return {course, storage, "Loop.fit", 1000, false}; }

    // Announces exactly the length of the content as the file's size. Tests in which the source
    // and the announced size disagree call write_file themselves.
    GpsResult<GpsFileEntry> write(MtpDevice& gps, std::string_view name, std::string_view content,
                                  const ProgressCallback& progress = {}) {
        MemoryReader reader(bytes_of(content));
        return gps.write_file(new_files_entry(), name, reader, content.size(), progress);
    }

    FakeMtpSystem system;
    // Shared with the system, so a fault or property changed here also reaches a GPS that is
    // already open.
    std::shared_ptr<FakeMtpDevice> device;
    std::string storage, garmin, new_files, course;
};

// GoogleTest makes a new object for each test, so each one starts with a new fake device and a
// cleared log, and no fault carries over to the next test.
class MtpGps : public ::testing::Test, public Watch {};

TEST_F(MtpGps, OpensWithTheModelAsNameTheIdentityAndTheStorages) {
    // A storage with a blank name and no word on its free space. The list of storages calls it
    // "storage 2" after its place and gives it 0 bytes free, while the identity keeps the blank
    // name as the device gave it.
    const auto second = device->add_storage("  ", std::nullopt, 8'000);
    auto gps = open();
    ASSERT_TRUE(gps);
    EXPECT_EQ(gps->device_name(), "Forerunner 955");
    EXPECT_FALSE(gps->is_usb_drive());
    // Compared in order, with sizes in units of 1024: 10'000 bytes are 9.8 KB and 64'000 are 62.5
    // KB. The empty serial number gets no line, and the model appears without its blanks.
    const MtpIdentity identity{
        {"Windows device", "\"Forerunner\" by \"Garmin\" (MTP device on USB bus 1, device 5)"},
        {"device path", "usb:1:5#vid_091e&pid_4b54"},
        {"manufacturer", "Garmin"},
        {"model", "Forerunner 955"},
        {"protocol", "MTP"},
        {"storage", "\"Internal Storage\": 9.8 KB free of 62.5 KB"},
        {"storage", "\"  \": 0 bytes free of 7.8 KB"},
    };
    EXPECT_EQ(gps->identity_properties(), identity);
    const std::vector<StorageInfo> storages{{storage, "Internal Storage", 10'000, 64'000},
                                            {second, "storage 2", 0, 8'000}};
    EXPECT_EQ(gps->list_storages(), storages);

    // The note about the silent storage is written once, not on every open.
    gps.reset();
    // The GPS returned is dropped at once; opening alone would be enough to write the note a
    // second time.
    open();
    EXPECT_EQ(times_logged("\"Forerunner\": a storage (" + second +
                           ") did not say its free space; taken as none"),
              1);
}

TEST_F(MtpGps, OpenFailures) {
    struct Case {
        const char* what;
        // Run on the fake before the GPS is opened, so the fault is met during the opening itself.
        std::function<void(FakeMtpDevice&)> arrange;
        std::string error;
    };
    // The code is printed as eight hex digits, 0x19 as 0x00000019. When the system gives no
    // message, the colon and the message are left out, as in the last case.
    const std::vector<Case> cases = {
        {"held by another program",
         [](FakeMtpDevice& d) {
             d.faults.open = SystemError{"could not open", "busy", 0x19};
         },
         "The GPS is connected but would not open. Another app may be using it: busy "
         "(0x00000019)"},
        {"mass storage seen over MTP", [](FakeMtpDevice& d) { d.properties.protocol = "msc:1.0"; },
         "This Garmin is a USB drive (mass storage), not a device that speaks MTP."},
        {"no storage", [](FakeMtpDevice& d) { d.storages.clear(); },
         "The GPS did not report any storage."},
        {"storages not listed",
         [](FakeMtpDevice& d) {
             d.faults.list_storages = SystemError{"x", "", 2};
         },
         "Could not read the GPS (0x00000002)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A device for each case, not the one of the test's own fixture: a fault or a cleared
        // storage list would otherwise still be there in the next case. Making it also clears the
        // log.
        Watch fixture;
        c.arrange(*fixture.device);
        const auto opened = open_mtp_gps(fixture.system, fixture.entry());
        ASSERT_FALSE(opened);
        EXPECT_EQ(display_gps_error(opened.error()), c.error);
        // Three of the cases fail only after the connection was made, when the device has been
        // asked about itself. It must be closed again on those paths too, or the GPS would stay
        // held.
        EXPECT_EQ(fixture.device->open_connections, 0);
        // Only the drive case writes this line, and it is known by its error text.
        if (c.error == usb_drive_not_mtp_text) {
            EXPECT_TRUE(
                logged("\"Forerunner\" says its protocol is msc:1.0: a USB drive, so it is "
                       "not used through Windows Portable Devices"));
        }
    }
}

// The properties are a nicety for opening: without them the GPS still opens, under the name from
// the device list, and the log says why.
TEST_F(MtpGps, ADeviceThatWillNotDescribeItselfKeepsTheListedName) {
    device->faults.device_properties = SystemError{"could not ask", "no answer", 5};
    auto gps = open();
    ASSERT_TRUE(gps);
    EXPECT_EQ(gps->device_name(), "Forerunner");
    // With its properties this device gives six lines: two from the listing, three from the
    // properties (manufacturer, model, protocol) and one for the storage. Without an answer the
    // three from the properties are missing.
    EXPECT_EQ(gps->identity_properties().size(), 3u);
    EXPECT_TRUE(
        logged("\"Forerunner\" would not give its model (Could not read the GPS: no answer "
               "(0x00000005)); calling it by the name Windows lists"));

    // The device answers again, but with a model of nothing but blanks. That counts as no model,
    // so the listed name is used here as well.
    device->faults.device_properties.reset();
    device->properties.model = "   ";
    EXPECT_EQ(open()->device_name(), "Forerunner");
}

// Two separate questions: why a device is taken for a Garmin, and whether it is to be opened over
// MTP. A drive's entry can have a reason and still be no candidate.
TEST(GarminReason, TellsGarminsAndDriveViews) {
    struct Case {
        PortableDeviceEntry entry;
        std::optional<std::string> reason;
        bool candidate;
    };
    // The first two are found by vendor ID and by maker, whatever the case of the letters. The
    // next two name Garmin too, but their paths (usbstor, storage#volume) are those of a drive, so
    // they get a reason and are left out of the candidates. The last is no Garmin at all.
    const std::vector<Case> cases = {
        {{"\\\\?\\USB#VID_091E&PID_4B54#0000ABCD#{6ac27878}", "", "", ""},
         "Garmin's USB vendor ID 091E is in its device path",
         true},
        {{"usb:1:9#vid_0e8d&pid_2008", "", "GARMIN Corporation", ""}, "its maker is Garmin", true},
        {{"\\\\?\\swd#wpdbusenum#_??_usbstor#disk&ven_garmin&prod_gps", "", "", ""},
         "Garmin's name is in its device path",
         false},
        {{"\\\\?\\storage#volume#_??_usb#vid_091e&pid_2bbd", "", "", ""},
         "Garmin's USB vendor ID 091E is in its device path",
         false},
        {{"usb:1:3#vid_04e8&pid_6860", "Galaxy", "Samsung", ""}, std::nullopt, false},
    };
    std::vector<PortableDeviceEntry> entries;
    std::vector<PortableDeviceEntry> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.path);
        EXPECT_EQ(garmin_reason(c.entry), c.reason);
        entries.push_back(c.entry);
        // Kept in the order of the entries, because the candidates are compared as a list and must
        // not be reordered.
        if (c.candidate) expected.push_back(c.entry);
    }
    EXPECT_EQ(mtp_gps_candidates(entries), expected);
}

TEST(PortableDevices, LogsTheFindingsOncePerChangeAndAFailedListAsAnError) {
    device_log().clear();
    FakeMtpSystem system;
    system.add_device(garmin_info("usb:1:5#vid_091e&pid_4b54", "Edge"));
    system.add_device({"usb:1:3#vid_04e8&pid_6860", "Galaxy", "Samsung", "phone", 0x04e8, 0x6860});
    // The same two devices are listed twice. The whole log is compared below, so a second round
    // that wrote its findings again would fail the test.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(list_portable_devices(system)->size(), 2u);
    const std::vector<LogLine> found = {
        {false,
         "Garmin found: \"Edge\" by \"Garmin\" (MTP device on USB bus 1, device 5), because "
         "Garmin's USB vendor ID 091E is in its device path; id usb:1:5#vid_091e&pid_4b54"},
        {false, "1 other portable device (not a Garmin) left alone"},
    };
    EXPECT_EQ(device_log(), found);

    // From here on the listing itself fails. That is returned as an error and logged as one, so it
    // cannot be mistaken for a computer with no devices.
    system.fail_listing(SystemError{"could not list the MTP devices", "USB failed", 3});
    const auto failed = list_portable_devices(system);
    ASSERT_FALSE(failed);
    EXPECT_EQ(display_gps_error(failed.error()), "Could not list devices: USB failed (0x00000003)");
    // The first field of a log line tells whether it is an error: true here, false for the
    // findings above.
    EXPECT_EQ(device_log().back(),
              (LogLine{true,
                       "Windows could not list portable devices: Could not list devices: USB "
                       "failed (0x00000003)"}));
}

// The candidates are tried in order until one has a GPX folder. Here the first has none, the
// second has one, and the third is not tried.
TEST(ChooseMtpGps, TakesTheFirstGarminWithAGpxFolder) {
    device_log().clear();
    FakeMtpSystem system;
    auto first = system.add_device(garmin_info("usb:1:5#vid_091e&pid_4b54", "Watch"));
    first->add_storage("Internal Storage", 100, 200);
    auto second = system.add_device(garmin_info("usb:1:6#vid_091e&pid_2bbd", "Drive"));
    const auto storage = second->add_storage("Internal Storage", 100, 200);
    second->add_folder(storage, std::nullopt, "GPX");
    auto third = system.add_device(garmin_info("usb:1:7#vid_091e&pid_2bbe", "Third"));
    third->add_storage("Internal Storage", 100, 200);

    const auto entries = *list_portable_devices(system);
    auto chosen = choose_mtp_gps(system, entries);
    ASSERT_TRUE(chosen) << display_gps_error(chosen.error());
    // The second identity line is the device path, the one value that surely differs between these
    // devices.
    EXPECT_EQ((*chosen)->identity_properties()[1].second, "usb:1:6#vid_091e&pid_2bbd");
    // Watch was opened to look for the folder and must be closed again once passed over. Third was
    // not opened even once, which is also why the log line gives no reason for it.
    EXPECT_EQ(first->open_connections, 0);
    EXPECT_EQ(third->opens, 0);
    EXPECT_TRUE(
        logged("3 Garmin devices are connected; using \"Drive\", the first with a GPX "
               "folder; not \"Watch\" (no GPX folder)"));
}

// With no GPX folder anywhere, a GPS that opened is still better than none. Broken comes first in
// the list but cannot be opened, so the choice falls on Watch.
TEST(ChooseMtpGps, WithoutAGpxFolderAnywhereTakesTheFirstThatOpenedAndSaysSoOnce) {
    device_log().clear();
    FakeMtpSystem system;
    auto broken = system.add_device(garmin_info("usb:1:4#vid_091e&pid_0001", "Broken"));
    broken->faults.open = SystemError{"could not open", "", 5};
    auto first = system.add_device(garmin_info("usb:1:5#vid_091e&pid_4b54", "Watch"));
    first->add_storage("Internal Storage", 100, 200);
    auto second = system.add_device(garmin_info("usb:1:6#vid_091e&pid_2bbd", "Edge"));
    second->add_storage("Internal Storage", 100, 200);

    const auto entries = *list_portable_devices(system);
    // The GPS chosen in the first round is closed at the end of the loop body, so the second round
    // goes through all the devices again; the log line must still be there only once.
    for (int i = 0; i < 2; ++i) {
        auto chosen = choose_mtp_gps(system, entries);
        ASSERT_TRUE(chosen);
        EXPECT_EQ((*chosen)->device_name(), "Watch");
        // Checked while the chosen GPS is still open: Edge was looked at as well, and its
        // connection must not outlive the choice.
        EXPECT_EQ(second->open_connections, 0);
    }
    EXPECT_EQ(times_logged("3 Garmin devices are connected and none has a GPX folder: \"Broken\" "
                           "(The GPS is connected but would not open. Another app may be using "
                           "it (0x00000005)), \"Watch\" (no GPX folder), \"Edge\" (no GPX folder)"),
              1);

    // With nothing to choose from the answer is "not connected", as when no GPS is plugged in.
    EXPECT_EQ(choose_mtp_gps(system, {}).error(), GpsError::not_connected());
}

TEST_F(MtpGps, ListsStorageTopsAndFoldersNamelessObjectsLoggedOnce) {
    // An object without a name is still listed, with an empty name and its size of 2 bytes. Its ID
    // is what the log line gives to find it by.
    const auto nameless = device->add_file(storage, new_files, std::nullopt, "??");
    auto gps = open();
    // Only what lies directly at the top of the storage is listed: GARMIN, but neither NewFiles
    // inside it nor the file further down.
    const auto top = gps->list_storage_top(storage);
    ASSERT_TRUE(top);
    EXPECT_EQ(*top, (std::vector<GpsFileEntry>{{garmin, storage, "GARMIN", 0, true}}));

    for (int i = 0; i < 2; ++i) {
        const auto listed = gps->list_folder(new_files_entry());
        ASSERT_TRUE(listed);
        EXPECT_EQ(*listed,
                  (std::vector<GpsFileEntry>{course_entry(), {nameless, storage, "", 2, false}}));
    }
    EXPECT_EQ(times_logged("an object on the GPS (" + nameless +
                           ") has no name; it is listed without one"),
              1);

    // Set on a GPS that is already open, so the failure comes from the listing and not from the
    // opening.
    device->faults.list_objects =
        SystemError{"could not list a folder", "the device is busy", 0x2019};
    EXPECT_EQ(display_gps_error(gps->list_folder(new_files_entry()).error()),
              "Could not list a folder on the GPS: the device is busy (0x00002019)");
}

// A parent entry puts the new folder inside that folder; no parent puts it at the top of the
// storage, as in the failing call at the end.
TEST_F(MtpGps, MakesFolders) {
    auto gps = open();
    const auto courses =
        gps->make_folder(storage, GpsFileEntry{garmin, storage, "GARMIN", 0, true}, "Courses");
    ASSERT_TRUE(courses);
    EXPECT_EQ(courses->name, "Courses");
    EXPECT_TRUE(courses->is_folder);
    // The returned ID is looked up on the fake itself, to see that the folder exists there and
    // under the right parent.
    ASSERT_NE(device->find(courses->id), nullptr);
    EXPECT_EQ(device->find(courses->id)->parent, garmin);

    device->faults.create = SystemError{"could not make", "the device said no", 0x2005};
    EXPECT_EQ(display_gps_error(gps->make_folder(storage, std::nullopt, "Map").error()),
              "Could not make the folder Map on the GPS: the device said no (0x00002005)");
}

// How many times progress is reported depends on the size of the pieces, so only the last value is
// fixed: it must be 1.0.
TEST_F(MtpGps, WritesAFileWithProgressAndCountsTheSpace) {
    auto gps = open();
    const std::string content(1000, 'w');
    std::vector<double> progress;
    const auto written =
        write(*gps, "Trip.fit", content, [&](double fraction) { progress.push_back(fraction); });
    ASSERT_TRUE(written) << display_gps_error(written.error());
    EXPECT_EQ(written->name, "Trip.fit");
    EXPECT_EQ(written->storage, storage);
    EXPECT_EQ(written->size, 1000u);
    EXPECT_EQ(content_of(*device->find(written->id)), content);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    // The adjustment is a signed count of what this connection changed: writing 1000 bytes gives
    // -1000, and deleting them would add them back.
    EXPECT_EQ(gps->free_space_adjustment(storage), -1000);

    // MTP keeps two objects of one name: the callers delete the old file first.
    const auto again = write(*gps, "Trip.fit", "second");
    ASSERT_TRUE(again);
    EXPECT_NE(again->id, written->id);
    EXPECT_EQ(device->named(storage, new_files, "Trip.fit").size(), 2u);
}

// The limit is strict: with 500 bytes free a file of 500 is refused and one of 499 goes through.
TEST_F(MtpGps, AFileMustBeSmallerThanTheFreeSpace) {
    device->storages[0].storage.free_bytes = 500;
    auto gps = open();
    const auto objects_before = device->objects.size();
    EXPECT_EQ(write(*gps, "Full.fit", std::string(500, 'x')).error(), GpsError::not_enough_space());
    // The refusal comes before anything is made on the device, so there is no object to clear
    // away.
    EXPECT_EQ(device->objects.size(), objects_before);
    EXPECT_TRUE(write(*gps, "Fits.fit", std::string(499, 'x')));
}

// A reader that gives some bytes, then fails.
class BrokenReader final : public ByteReader {
  public:
    // Gives 600 bytes in all, and the failure comes with the call after them: a buffer of 256 is
    // given 256, 256 and 88 bytes, then the error. The tests announce 1000 bytes, so the source
    // always fails inside the file.
    GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
        if (given_ >= 600) return std::unexpected(GpsError::other("the disk went away"));
        const std::size_t count = std::min<std::size_t>(buffer.size(), 600 - given_);
        std::fill_n(buffer.begin(), count, std::uint8_t{'b'});
        given_ += count;
        return count;
    }

  private:
    std::size_t given_ = 0;
};

// Whatever makes a write fail, at the start, in the middle or at the end, the folder must look as
// it did before and the bytes must not be charged against the free space.
TEST_F(MtpGps, AFailedWriteLeavesNothingOnTheDeviceAndTheSpaceUncounted) {
    using Write = std::function<GpsResult<GpsFileEntry>(MtpDevice&, const GpsFileEntry&)>;
    // A plain write of 1000 good bytes, for the cases in which the fault lies with the device. The
    // last two cases bring a faulty source of their own.
    const Write whole = [](MtpDevice& gps, const GpsFileEntry& folder) {
        const std::string content(1000, 'x');
        MemoryReader reader(bytes_of(content));
        return gps.write_file(folder, "Ride.fit", reader, 1000, {});
    };
    struct Case {
        const char* what;
        std::function<void(FakeMtpDevice&)> arrange;
        Write act;
        std::string error;
    };
    // The first three faults hit one write at different moments: making the object, after 300 of
    // the 1000 bytes, and closing it. In the last case the source gives 5 bytes where 1000 were
    // announced, so a source that ends without an error is a failure too.
    const std::vector<Case> cases = {
        {"the device refuses the object",
         [](FakeMtpDevice& d) {
             d.faults.create = SystemError{"could not write", "denied", 0x200F};
         },
         whole, "Could not write Ride.fit to the GPS: denied (0x0000200F)"},
        {"the device fails part-way", [](FakeMtpDevice& d) { d.faults.fail_after_bytes = 300; },
         whole, "writing to the GPS failed (0x00000003)"},
        {"the device will not keep it",
         [](FakeMtpDevice& d) {
             d.faults.finish = SystemError{"could not close", "", 0x2002};
         },
         whole, "Could not finish writing Ride.fit (0x00002002)"},
        {"the source fails", [](FakeMtpDevice&) {},
         [](MtpDevice& gps, const GpsFileEntry& folder) {
             BrokenReader reader;
             return gps.write_file(folder, "Ride.fit", reader, 1000, {});
         },
         "the disk went away"},
        {"the source ends early", [](FakeMtpDevice&) {},
         [](MtpDevice& gps, const GpsFileEntry& folder) {
             MemoryReader reader(bytes_of("short"));
             return gps.write_file(folder, "Ride.fit", reader, 1000, {});
         },
         "only 5 of 1000 bytes of Ride.fit came to be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Watch fixture;
        c.arrange(*fixture.device);
        auto gps = fixture.open();
        const auto objects_before = fixture.device->objects.size();
        const auto result = c.act(*gps, fixture.new_files_entry());
        ASSERT_FALSE(result);
        EXPECT_EQ(display_gps_error(result.error()), c.error);
        // The count of all objects also catches one left under the part name, which looking for
        // Ride.fit alone would miss.
        EXPECT_EQ(fixture.device->objects.size(), objects_before);
        EXPECT_TRUE(fixture.device->named(fixture.storage, fixture.new_files, "Ride.fit").empty());
        EXPECT_EQ(gps->free_space_adjustment(fixture.storage), 0);
    }
}

// Unlike the failures above, this one comes after the bytes have reached the device. The caller
// gets an error, yet the 100 bytes are taken and have to be counted: the count follows what is on
// the device, not the result.
TEST_F(MtpGps, AWrittenFileWhoseIdIsLostIsOnTheDeviceAndCounted) {
    device->faults.lose_written_id = true;
    auto gps = open();
    const auto result = write(*gps, "Ride.fit", std::string(100, 'r'));
    ASSERT_FALSE(result);
    EXPECT_EQ(display_gps_error(result.error()),
              "Wrote Ride.fit but could not find it again (0x00000000)");
    // Not renamed: the next read of the GPS removes it with the other part files.
    EXPECT_EQ(device->named(storage, new_files, "Ride.fit.tarnwick-part").size(), 1u);
    EXPECT_EQ(gps->free_space_adjustment(storage), -100);
}

// A GPS that went away once the bytes were written can neither rename the object nor delete it.
TEST_F(MtpGps, AFileThatCanBeNeitherRenamedNorDeletedIsAFailedWrite) {
    // Both have to fail. If only the rename did, the file could still be written under its own
    // name, as the send tests below show for a GPS that refuses to rename.
    device->faults.rename = SystemError{"could not rename", "the device is gone", 0x2001};
    device->faults.delete_object = SystemError{"could not delete", "the device is gone", 0x2001};
    auto gps = open();
    const auto result = write(*gps, "Ride.fit", "ride");
    ASSERT_FALSE(result);
    EXPECT_EQ(display_gps_error(result.error()),
              "Could not finish writing Ride.fit: the device is gone (0x00002001)");
    EXPECT_TRUE(device->named(storage, new_files, "Ride.fit").empty());
    EXPECT_EQ(device->named(storage, new_files, "Ride.fit.tarnwick-part").size(), 1u);
    // A GPS that went away has not refused to rename. Taking this failure for a refusal would have
    // later files written straight under their own names, without the protection of the part name.
    EXPECT_FALSE(gps->renames_refused());
}

// A writer that takes some pieces, then fails.
class BrokenWriter final : public ByteWriter {
  public:
    // Takes the first piece and fails from the second on, so it shows a failure only if the file
    // is read in more than one piece.
    GpsResult<void> write_all(std::span<const std::uint8_t>) override {
        if (++pieces_ > 1) return std::unexpected(GpsError::other("the backup disk is full"));
        return {};
    }
    GpsResult<void> flush() override { return {}; }

  private:
    int pieces_ = 0;
};

TEST_F(MtpGps, ReadsFilesAndReportsWhereAReadFailed) {
    // Ten pieces for the 1000 bytes of Loop.fit, which gives ten progress reports and more than
    // the one piece BrokenWriter accepts.
    device->read_piece = 100;
    auto gps = open();
    std::vector<double> progress;
    FileBytes bytes;
    MemoryWriter writer(bytes);
    const auto copied = gps->read_file_into(course_entry(), writer,
                                            [&](double fraction) { progress.push_back(fraction); });
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, 1000u);
    EXPECT_EQ(text_of(bytes), std::string(1000, 'c'));
    // An exact comparison of doubles. It holds for fractions made by one division, such as 300 /
    // 1000, which rounds to the same double as 0.3; adding up 0.1 three times would not.
    EXPECT_EQ(progress, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}));

    // A stale size in the entry does not limit what is read.
    auto stale = course_entry();
    stale.size = 10;
    EXPECT_EQ(text_of(*gps->read_whole_file(stale)), std::string(1000, 'c'));

    // An error of the writer comes back in its own words, so that a full backup disk is not
    // reported as a failure of the GPS.
    BrokenWriter broken;
    EXPECT_EQ(display_gps_error(gps->read_file_into(course_entry(), broken, {}).error()),
              "the backup disk is full");

    // The device stops inside the third piece of 100 bytes, and the message gives the 250 bytes it
    // got to.
    device->faults.fail_after_bytes = 250;
    EXPECT_EQ(display_gps_error(gps->read_whole_file(course_entry()).error()),
              "reading from the GPS failed: the device stopped after 250 bytes (0x00000003)");

    // An ID that no object on the fake has, as for a file deleted since it was listed.
    auto gone = course_entry();
    gone.id = "o999";
    EXPECT_EQ(display_gps_error(gps->read_whole_file(gone).error()),
              "Could not read a file from the GPS (0x00000001)");
}

TEST_F(MtpGps, DeletesFilesButNotFolders) {
    auto gps = open();
    // Set before the folder is tried: the answer is "is a folder" and not "read-only", so a folder
    // is turned down before the device is asked to delete it.
    device->faults.delete_object = SystemError{"could not delete", "read-only", 0x200D};
    EXPECT_EQ(display_gps_error(gps->delete_file(new_files_entry()).error()),
              "NewFiles is a folder.");
    EXPECT_EQ(display_gps_error(gps->delete_file(course_entry()).error()),
              "Could not delete Loop.fit on the GPS: read-only (0x0000200D)");
    EXPECT_NE(device->find(course), nullptr);
    // A deletion that failed gives no space back; only the one that succeeds below adds the 1000
    // bytes.
    EXPECT_EQ(gps->free_space_adjustment(storage), 0);

    device->faults.delete_object.reset();
    ASSERT_TRUE(gps->delete_file(course_entry()));
    EXPECT_EQ(device->find(course), nullptr);
    EXPECT_EQ(gps->free_space_adjustment(storage), 1000);
}

// Two figures are at hand: what the device says now, and what it said at opening with the changes
// counted since. Some devices do not update theirs, so the larger one is taken.
TEST_F(MtpGps, FreeSpaceBelievesTheLargerOfTheDeviceAndTheCount) {
    auto gps = open();
    // A device that keeps saying what it said at open.
    device->storages[0].reported_free = 10'000;
    ASSERT_TRUE(gps->delete_file(course_entry()));
    // The device still says 10'000, but the count is 10'000 + 1000 for the deleted file, so 11'000
    // wins.
    EXPECT_EQ(gps->free_space(storage), 11'000u);

    // After a write, a device that says it has more room than counted is believed.
    ASSERT_TRUE(write(*gps, "Ride.fit", std::string(4000, 'r')));
    // The count is now 11'000 - 4000 = 7'000, and the device's 10'000 is the larger.
    EXPECT_EQ(gps->free_space(storage), 10'000u);

    // With the device not answering, the count stands alone: 7'000 bytes, or 6.8 KB in the log.
    // The fault stays set for the checks after it.
    device->faults.list_storages = SystemError{"could not list the storages", "timeout", 7};
    EXPECT_EQ(gps->free_space(storage), 7'000u);
    EXPECT_EQ(device_log().back(),
              (LogLine{false,
                       "could not ask the GPS its free space now (Could not read the GPS: timeout "
                       "(0x00000007)); counting from what it said when opened: 6.8 KB"}));

    // Pushes the count far below zero. The result is unsigned, so it has to stop at 0; wrapping
    // round would look like an enormous amount of room. A storage that is not known has none
    // either.
    gps->adjust_free_space(storage, -1'000'000);
    EXPECT_EQ(gps->free_space(storage), 0u);
    EXPECT_EQ(gps->free_space("s-unknown"), 0u);
}

TEST_F(MtpGps, ClosingFailureIsOnlyLogged) {
    device->faults.close = SystemError{"could not close", "", 0x2001};
    // Dropping the GPS is what closes the connection, and there is no caller left to give an error
    // to. The line is therefore written as a note, not as an error.
    open().reset();
    EXPECT_EQ(device_log().back(),
              (LogLine{false,
                       "could not close the connection to Forerunner 955; Windows lets go of it "
                       "when the app quits (0x00002001)"}));
}

// ---------------------------------------------------------------------------------------------
// Sending over MTP

// A car GPS over MTP with a memory card: GarminDevice.xml, GPX and Map on the internal storage,
// GPX on the card.
struct CarOverMtp {
    // Without a value for free_bytes the internal storage does not say how much room it has. The
    // card always does.
    explicit CarOverMtp(std::optional<std::uint64_t> free_bytes = 100'000) {
        device_log().clear();
        device = system.add_device(garmin_info("usb:1:6#vid_091e&pid_2bbd", "DriveSmart"));
        device->properties.model = "DriveSmart 66";
        device->properties.protocol = "MTP";
        internal = device->add_storage("Internal Storage", free_bytes, 200'000);
        card = device->add_storage("SD Card", 50'000, 100'000);
        device->add_file(internal, std::nullopt, "GarminDevice.xml",
                         garmin_device_xml("DriveSmart 66", "006-B3627-00", "470", "3345678901"));
        gpx = device->add_folder(internal, std::nullopt, "GPX");
        map = device->add_folder(internal, std::nullopt, "Map");
        card_gpx = device->add_folder(card, std::nullopt, "GPX");
    }

    // `wrap` may put another device around the MTP one before the storages are analysed, so
    // everything above it talks to the wrapper. A failed step ends in value(), which throws, so
    // unlike Watch::open this gives no empty GPS to a test.
    OpenedGps open(
        std::function<std::unique_ptr<GpsDevice>(std::unique_ptr<GpsDevice>)> wrap = nullptr) {
        auto opened = open_mtp_gps(system, {device->info.path, device->info.friendly_name,
                                            device->info.manufacturer, device->info.description});
        EXPECT_TRUE(opened) << display_gps_error(opened.error());
        std::unique_ptr<GpsDevice> gps = std::move(opened).value();
        if (wrap) gps = wrap(std::move(gps));
        auto analysed = analyse_gps_storages(std::move(gps), temp / "Backups");
        EXPECT_TRUE(analysed) << display_gps_error(analysed.error());
        return std::move(analysed).value();
    }

    // The names of the files and folders in that folder of that storage, sorted.
    std::vector<std::string> names_under(const std::string& storage,
                                         const std::optional<std::string>& parent) const {
        std::vector<std::string> names;
        // Only direct children count, and a parent of nullopt means the top of the storage. Two
        // objects of one name give that name twice, which is how the tests would see a doubled
        // file.
        for (const auto& object : device->objects)
            if (object.storage == storage && object.parent == parent && object.name)
                names.push_back(*object.name);
        // Sorted by bytes, capitals before small letters: "GPX" comes before "GarminDevice.xml",
        // and "ALPS.GPX" before "Alps.gpx". Expected lists have to be written in that order.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder temp;
    FakeMtpSystem system;
    std::shared_ptr<FakeMtpDevice> device;
    std::string internal, card, gpx, map, card_gpx;
};

// A Garmin that is a USB drive at one time and speaks MTP at another keeps the part files of
// writes cut off while it was a drive; a send over MTP clears them all the same.
TEST(MtpSend, PartFilesOfWritesCutOffEarlierGoWhenASendOpensTheStorage) {
    CarOverMtp car;
    FakeMtpDevice& gps_device = *car.device;
    gps_device.add_file(car.internal, car.gpx, "Ride 0713-101500.gpx.tarnwick-part", "<gpx>half");
    gps_device.add_file(car.internal, car.gpx, "Alps 0714-080000.gpx.tarnwick-part", "<gpx>half");
    gps_device.add_file(car.internal, car.map, "Alps.img.tarnwick-part", "half");
    // Not ours, or not where a send writes, or on a storage the send does not open.
    gps_device.add_file(car.internal, std::nullopt, "Stray.tarnwick-part", "top");
    // The ending has to match exactly, at the very end of the name and in small letters, and the
    // object has to be a file: a folder with that ending stays.
    gps_device.add_file(car.internal, car.gpx, "Notes.tarnwick-part.txt", "notes");
    gps_device.add_file(car.internal, car.gpx, "Ride.gpx.TARNWICK-PART", "other case");
    gps_device.add_folder(car.internal, car.gpx, "Kept.tarnwick-part");
    gps_device.add_file(car.card, car.card_gpx, "Card.gpx.tarnwick-part", "card");

    OpenedGps gps = car.open();
    // Cleared after opening, so that the comparison of the whole log below sees only the lines of
    // the removal.
    device_log().clear();
    // No storage is named, which here means the internal one; the card's part file is left alone.
    remove_part_files_left(gps, std::nullopt);
    EXPECT_EQ(car.names_under(car.internal, car.gpx),
              (std::vector<std::string>{"Kept.tarnwick-part", "Notes.tarnwick-part.txt",
                                        "Ride.gpx.TARNWICK-PART"}));
    EXPECT_EQ(car.names_under(car.internal, car.map), std::vector<std::string>{});
    EXPECT_EQ(car.names_under(car.internal, std::nullopt),
              (std::vector<std::string>{"GPX", "GarminDevice.xml", "Map", "Stray.tarnwick-part"}));
    EXPECT_EQ(car.names_under(car.card, car.card_gpx),
              std::vector<std::string>{"Card.gpx.tarnwick-part"});
    // The lines are in the order in which the files were put on the device, Ride before Alps, and
    // not sorted by name.
    EXPECT_EQ(device_log(),
              (std::vector<LogLine>{
                  {false,
                   "removed GPX/Ride 0713-101500.gpx.tarnwick-part, left by a write that "
                   "was cut off"},
                  {false,
                   "removed GPX/Alps 0714-080000.gpx.tarnwick-part, left by a write that "
                   "was cut off"},
                  {false, "removed Map/Alps.img.tarnwick-part, left by a write that was cut off"},
              }));
}

TEST(MtpSend, APartFileTheGpsWillNotDeleteIsLoggedAndTheOthersStillGo) {
    CarOverMtp car;
    car.device->add_file(car.internal, car.gpx, "Ride 0713-101500.gpx.tarnwick-part", "<gpx>half");
    car.device->add_file(car.internal, car.map, "Alps.img.tarnwick-part", "half");
    OpenedGps gps = car.open();
    device_log().clear();
    // The fault applies to every deletion, so both part files stay.
    car.device->faults.delete_object = SystemError{"could not delete", "read-only", 0x200D};
    remove_part_files_left(gps, std::nullopt);
    EXPECT_EQ(car.names_under(car.internal, car.gpx),
              std::vector<std::string>{"Ride 0713-101500.gpx.tarnwick-part"});
    // One line for each file: the first refusal does not end the clearing, and the second file is
    // still tried.
    ASSERT_EQ(device_log().size(), 2u);
    EXPECT_EQ(device_log()[0],
              (LogLine{true,
                       "could not remove GPX/Ride 0713-101500.gpx.tarnwick-part, left by a write "
                       "that was cut off: Could not delete Ride 0713-101500.gpx.tarnwick-part on "
                       "the GPS: read-only (0x0000200D)"}));
    EXPECT_TRUE(device_log()[1].is_error);
}

// A GPS that gave no free space when opened and is pulled out as a map send asks for room: the
// count it falls back on is nothing, not a full GPS.
TEST(MtpSend, AMapSendFindingTheGpsGoneAsItAsksForRoomSaysItIsNotConnected) {
    CarOverMtp car(std::nullopt);
    const auto map = car.temp / "Soak1.img";
    write_file(map, std::string(1536, 'm'));
    // The wrapper is given no step to fail, so all calls go through to the MTP device. It is there
    // only for its hook.
    OpenedGps gps = car.open([&](std::unique_ptr<GpsDevice> opened) {
        auto faulty = std::make_unique<FailingStepDevice>(std::move(opened));
        // The hook runs once, just before the question about free space is passed on: the GPS is
        // there for the opening and the analysis, and gone when asked for room.
        faulty->before_asking_free_space([&] { car.device->plugged_in = false; });
        return faulty;
    });
    device_log().clear();
    const auto sent = send_map_to_gps(gps, map, "Soak1.img", std::nullopt);
    ASSERT_FALSE(sent);
    // The storage's count is 0 here, because it gave no figure at opening. Trusting that would
    // wrongly tell the user that the GPS is full.
    EXPECT_EQ(sent.error(), GpsError::not_connected());
    ASSERT_FALSE(device_log().empty());
    EXPECT_TRUE(device_log().back().is_error);
    // Only the beginning is compared; what follows in the brackets is the reason the listing
    // failed.
    EXPECT_TRUE(device_log().back().text.starts_with(
        "not sending Soak1.img: the GPS on the Internal Storage does not say how much room it has, "
        "and Map cannot be listed now ("))
        << device_log().back().text;
}

// A cable pulled in the middle of a write leaves what the GPS had begun under the part name,
// never under the name the GPS reads; an old file it was to replace is still whole; and the
// next read removes what was left.
TEST(MtpSend, ACablePulledMidWriteLeavesNoHalfFileUnderItsNameAndTheNextReadRemovesIt) {
    const std::string name = "Q7 v228 1216-014040.gpx";
    // 4011 bytes with the tags, so a cable pulled after 2000 bytes cuts the file about half-way.
    const std::string route = "<gpx>" + std::string(4000, 'r') + "</gpx>";
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing an older file" : "a new file");
        CarOverMtp car;
        if (replacing) car.device->add_file(car.internal, car.gpx, name, "<gpx>old</gpx>");
        {
            // The GPS lives only in this block: it is closed, with the cable already out, before
            // the device is looked at and opened again.
            OpenedGps gps = car.open();
            // Set after opening, so that only the bytes of the send count towards the 2000.
            car.device->faults.pull_cable_after_bytes = 2000;
            const std::vector<FileToSend> files{{name, testing::file_bytes_of(route)}};
            EXPECT_FALSE(send_route_files_to_gps(gps, files, {}, std::nullopt));
        }
        const auto under_name = car.device->named(car.internal, car.gpx, name);
        ASSERT_EQ(under_name.size(), replacing ? 1u : 0u);
        if (replacing) {
            EXPECT_EQ(content_of(*under_name[0]), "<gpx>old</gpx>");
        }
        const auto part = car.device->named(car.internal, car.gpx, name + ".tarnwick-part");
        ASSERT_EQ(part.size(), 1u);
        // All that arrived before the cut is in the part file. With replacing, the old file was
        // not touched, because it goes only after the new one is whole.
        EXPECT_EQ(part[0]->content.size(), 2000u);

        // The same fake device is plugged in again with its objects as they were, so the new
        // connection finds the part file left by the old one.
        car.device->plugged_in = true;
        OpenedGps again = car.open();
        device_log().clear();
        const auto contents = read_gps_contents(again, std::nullopt);
        ASSERT_TRUE(contents);
        EXPECT_EQ(car.names_under(car.internal, car.gpx),
                  replacing ? std::vector<std::string>{name} : std::vector<std::string>{});
        // The part file is not shown as a route: only the old file counts, where there was one.
        EXPECT_EQ(contents->route_files.size(), replacing ? 1u : 0u);
        EXPECT_TRUE(logged(
            {false, "removed GPX/" + name + ".tarnwick-part, left by a write that was cut off"}));
    }
}

// Over MTP a file is made whole under its part name and then takes its own; a GPS that refuses
// to rename gets its files under their own names as before, and the log says so once.
TEST(MtpSend, FilesTakeTheirNamesOnceWholeOrGoTheOldWayWhereTheGpsWillNotRename) {
    // The first file, Ride.gpx, is the one that meets the refusal, so the line names it. The two
    // files after it are written the other way without a line of their own.
    const std::string refusal =
        "the GPS would not rename GPX/Ride.gpx.tarnwick-part to Ride.gpx: not supported "
        "(0x00002005); files are written to it under their own names while it stays connected, "
        "so a write cut off leaves a part-written file under its name";
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "the GPS refuses to rename" : "the GPS renames");
        CarOverMtp car;
        car.device->add_file(car.internal, car.gpx, "Alps.gpx", "<gpx>old alps</gpx>");
        if (refuses) {
            car.device->faults.rename = SystemError{"could not rename", "not supported", 0x2005};
        }
        OpenedGps gps = car.open();
        device_log().clear();
        const std::vector<FileToSend> files{
            {"Ride.gpx", testing::file_bytes_of("<gpx>ride</gpx>")},
            {"Alps.gpx", testing::file_bytes_of("<gpx>new alps</gpx>")},
            {"Loop.gpx", testing::file_bytes_of("<gpx>loop</gpx>")}};
        ASSERT_TRUE(send_route_files_to_gps(gps, files, {}, std::nullopt));
        // Both ways must end alike: three files under their own names, Alps.gpx replaced and not
        // doubled, and no part file left.
        EXPECT_EQ(car.names_under(car.internal, car.gpx),
                  (std::vector<std::string>{"Alps.gpx", "Loop.gpx", "Ride.gpx"}));
        for (const FileToSend& file : files) {
            const auto written = car.device->named(car.internal, car.gpx, file.name);
            ASSERT_EQ(written.size(), 1u);
            EXPECT_EQ(content_of(*written[0]), text_of(file.bytes));
        }
        // One rename for each of the three files where it works; the refused attempt is not
        // counted.
        EXPECT_EQ(car.device->renames, refuses ? 0 : 3);
        EXPECT_EQ(times_logged(refusal), refuses ? 1 : 0);
        // The new files are 15, 19 and 15 bytes, and the old Alps.gpx gives back its 19, which
        // leaves 99'970 either way. On the refusing GPS this also shows that the first copy of
        // Ride.gpx, made under its part name, takes up no room any more.
        EXPECT_EQ(car.device->storages[0].storage.free_bytes, 100'000u - 15 - 19 - 15 + 19);
    }
}

// The old file goes only once the new one has its name. One the GPS will not delete stays; a new
// file of the very same name then goes again, so the GPS never holds two versions of one file.
TEST(MtpSend, AnOldFileTheGpsWillNotDeleteStaysAndIsNotDoubled) {
    // The second name differs only in its case. It is still taken for the old version of Alps.gpx,
    // but the two names can stand side by side in the folder.
    for (const std::string old_name : {"Alps.gpx", "ALPS.GPX"}) {
        SCOPED_TRACE(old_name);
        CarOverMtp car;
        const auto old = car.device->add_file(car.internal, car.gpx, old_name, "<gpx>old</gpx>");
        // Only this one object refuses to be deleted, so the new file can still be taken away
        // again where that is needed.
        car.device->faults.read_only = {old};
        OpenedGps gps = car.open();
        const std::vector<FileToSend> files{{"Alps.gpx", testing::file_bytes_of("<gpx>new</gpx>")}};
        const auto sent = write_route_files_to_gps(gps, files, {}, std::nullopt);
        // Whatever becomes of the new file, the old one must still be there, whole.
        ASSERT_EQ(content_of(*car.device->find(old)), "<gpx>old</gpx>");
        // With the very same name the new file is removed again and the send fails. With another
        // spelling it stays, the send succeeds, and the old file is reported in old_files_kept.
        if (old_name == "Alps.gpx") {
            ASSERT_FALSE(sent);
            // Compared only up to the place of the backup copy, which lies in a temporary folder
            // and differs from run to run.
            EXPECT_TRUE(display_gps_error(sent.error())
                            .starts_with("Could not write Alps.gpx to the GPS: Could not delete "
                                         "Alps.gpx on the GPS: the object is read-only "
                                         "(0x0000200D) Alps.gpx is still on it, unchanged; a copy "
                                         "is in "))
                << display_gps_error(sent.error());
            EXPECT_EQ(car.names_under(car.internal, car.gpx), std::vector<std::string>{"Alps.gpx"});
        } else {
            ASSERT_TRUE(sent);
            ASSERT_EQ(sent->old_files_kept.size(), 1u);
            EXPECT_TRUE(
                sent->old_files_kept[0].starts_with("Could not delete ALPS.GPX from the GPS"));
            EXPECT_EQ(car.names_under(car.internal, car.gpx),
                      (std::vector<std::string>{"ALPS.GPX", "Alps.gpx"}));
        }
    }
}

TEST(WpdTexts, FailureTextsWithAndWithoutTheSystemsMessage) {
    device_log().clear();
    // The blanks and the line break around the system's message are trimmed off, and its first
    // field does not show in the text.
    EXPECT_EQ(wpd_error_text("Could not read the GPS", {"x", "  the device is busy\n", 0x2019}),
              "Could not read the GPS: the device is busy (0x00002019)");
    // Windows error codes are often negative as signed numbers. They are printed as 32 unsigned
    // bits, so -2147024891 becomes 0x80070005.
    EXPECT_EQ(wpd_error_text("Could not read the GPS", {"x", "", -2147024891}),
              "Could not read the GPS (0x80070005)");
    EXPECT_EQ(wpd_string_text("Route \xC3\xA9t\xC3\xA9"), "Route \xC3\xA9t\xC3\xA9");
    // These three bytes are the replacement character U+FFFD, which is valid UTF-8. Its presence
    // alone does not make a text bad, so it is kept.
    EXPECT_EQ(wpd_string_text("\xEF\xBF\xBD ok"), "\xEF\xBF\xBD ok");
    // The last byte begins a character of two bytes whose second is missing. One bad byte makes
    // the whole text empty, not just shorter. The log counts bytes from 0, so the fifth is "byte 4
    // of 5".
    EXPECT_EQ(wpd_string_text("bad \xC3"), "");
    EXPECT_EQ(device_log().back(),
              (LogLine{true,
                       "Windows Portable Devices gave a name or ID that is not text (byte 4 of 5 "
                       "is not UTF-8); taken as empty"}));
}

}  // namespace
}  // namespace tarnwick::device

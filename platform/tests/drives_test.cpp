/*
 * Tests LinuxDrives on a made-up tree of sys and proc files, then the mount table and udev name
 * parsers, then FakeDrives. The fixture writes one whole machine before each of its tests, and
 * LinuxDrives reads it because it is given that machine's root folder. Mount rows and block
 * devices are tied together by their major:minor numbers, so a number changed in one place must
 * change in the others. The tests outside the fixture use a root that does not exist, the real
 * computer, or plain strings.
 */
#include "platform/drives.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "made_up_machine.hpp"
#include "platform/fake_drives.hpp"

namespace tarnwick::platform {
using detail::decode_udev_name;
using detail::parse_mountinfo;
namespace {

namespace fs = std::filesystem;

// A made-up machine in a folder named after the test.
struct MadeUpMachine : testing::MadeUpMachine {
    // GoogleTest gives a null test info outside a running test, so this can only be constructed
    // while a test runs, as the fixture's member is.
    MadeUpMachine()
        : testing::MadeUpMachine("drives",
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
};

// The machine of most tests: the system disk, a car GPS with its card on one USB device, a
// handheld without a serial number, a USB stick that is no Garmin, a card in the laptop's slot.
class LinuxDrivesTest : public ::testing::Test {
  protected:
    // Each helper returns the folder that the next one builds on, so devices come before their
    // disks and disks before their partitions. The numbers follow Linux's rule of 16 minors per sd
    // disk: sdb is 8:16, sdc is 8:32 and its first partition 8:33.
    void SetUp() override {
        auto& m = machine;
        const fs::path sata = "sys/devices/pci0000:00/0000:00:17.0/ata1";
        const auto sda = m.disk(sata, 0, 0, "ATA", "Samsung SSD", "sda", 8, 0, false);
        m.partition(sda, "sda1", 8, 1);
        m.partition(sda, "sda2", 8, 2);

        // The GPS and its card hang from this one device, so the disk test expects the same USB ID
        // for sdb and sdc. They differ in the third argument of disk, 0 and 1, which comes back as
        // the "&0" and "&1" ending their disk IDs.
        const auto car = m.usb_device("1-2", "091e", "2bbd", "0000ABCD");
        m.disk(car, 3, 0, "Garmin", "GPS", "sdb", 8, 16, true);
        const auto card = m.disk(car, 3, 1, "Garmin", "SD Card", "sdc", 8, 32, true);
        m.partition(card, "sdc1", 8, 33);

        // Without a serial number, the port 1-3 is expected in its place in the IDs.
        const auto handheld = m.usb_device("1-3", "091e", "4b54", "");
        const auto inside = m.disk(handheld, 4, 0, "Garmin", "eTrex", "sdd", 8, 48, true);
        m.partition(inside, "sdd1", 8, 49);

        const auto stick = m.usb_device("1-4", "0781", "5567", "4C530001");
        // The false at the end comes back as DriveKind::fixed in the listing, although the stick
        // is on USB.
        const auto stick_disk = m.disk(stick, 5, 0, "SanDisk", "Cruzer", "sde", 8, 64, false);
        m.partition(stick_disk, "sde1", 8, 65);

        // The slot's card is written by hand, file by file. Its removable file says 0, yet the
        // listing expects DriveKind::removable, so the kind cannot rest on that file alone.
        m.write("sys/devices/pci0000:00/0000:00:1c.0/mmc0/mmc0:0001/type", "SD\n");
        m.write("sys/devices/pci0000:00/0000:00:1c.0/mmc0/mmc0:0001/block/mmcblk0/removable",
                "0\n");
        // From the mmcblk0 folder, "../.." leads past block to mmc0:0001, the folder that holds
        // the type file.
        m.link("sys/devices/pci0000:00/0000:00:1c.0/mmc0/mmc0:0001/block/mmcblk0/device", "../..");
        m.write("sys/devices/pci0000:00/0000:00:1c.0/mmc0/mmc0:0001/block/mmcblk0/dev", "179:0\n");
        // This link leads from the number in a mount row, 179:0, to the device's folder.
        m.link("sys/dev/block/179:0",
               "../../devices/pci0000:00/0000:00:1c.0/mmc0/mmc0:0001/block/mmcblk0");
        m.link("sys/block/mmcblk0",
               "../devices/pci0000:00/0000:00:1c.0/mmc0/mmc0:0001/block/mmcblk0");

        // The DVD drive can be found by its number, as mount row 35 needs, but the listing is
        // expected to leave it out.
        m.write("sys/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block/sr0/dev",
                "11:0\n");
        m.link("sys/dev/block/11:0",
               "../../devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block/sr0");

        m.label("GARMIN", "sdb");
        // udev writes the blank as hex \x20, while the mount table below writes the same blank as
        // octal \040. Both must come out as "Card Media".
        m.label("Card\\x20Media", "sdc1");
        m.label("ETREX", "sdd1");
        m.uuid("9C33-6BBD", "sdb");
        m.uuid("1234-ABCD", "sdc1");

        // The first five fields of a row are mount ID, parent ID, major:minor, the folder within
        // the file system, and the mount point. Row 25 has /anna/shared as its fourth field
        // instead of /, which marks it as a bind mount; its number 8:2 is the same as that of
        // /home.
        m.mounts(
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "23 22 0:21 / /proc rw shared:12 - proc proc rw\n"
            "24 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
            "25 22 8:2 /anna/shared /srv/shared rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
            "30 22 8:16 / /media/anna/GARMIN rw,nosuid,nodev - vfat /dev/sdb rw\n"
            "31 22 8:33 / /media/anna/Card\\040Media rw,nosuid,nodev - vfat /dev/sdc1 rw\n"
            "32 22 8:49 / /media/anna/ETREX rw - vfat /dev/sdd1 rw\n"
            "33 22 8:65 / /media/anna/STICK rw - exfat /dev/sde1 rw\n"
            "34 22 179:0 / /media/anna/SLOT rw - vfat /dev/mmcblk0 rw\n"
            "35 22 11:0 / /media/anna/DVD ro - iso9660 /dev/sr0 ro\n");
        // The system disk gets a device file too, so the listing test can show that
        // has_device_file stays false there.
        m.garmin_folder("/", true);
        m.garmin_folder("/media/anna/GARMIN", true);
        m.garmin_folder("/media/anna/Card Media", false);
        m.garmin_folder("/media/anna/ETREX", true);
    }

    MadeUpMachine machine;
};

TEST_F(LinuxDrivesTest, ListsEachMountedBlockDeviceOnceWithWhatTheDeviceCodeReasonsAbout) {
    LinuxDrives drives(machine.root());
    const auto listed = drives.list_drives();
    ASSERT_TRUE(listed) << describe_system_error(listed.error());

    struct Expected {
        std::string mount_point;
        std::string device_name;
        std::string label;
        std::string uuid;
        std::string file_system;
        DriveKind kind;
        bool is_system, has_folder, has_file;
    };
    // Sorted by mount point; /proc, the bind mount of a folder and the DVD are not drives.
    const std::vector<Expected> expected = {
        {"/", "sda1", "", "", "ext4", DriveKind::fixed, true, true, false},
        {"/home", "sda2", "", "", "ext4", DriveKind::fixed, false, false, false},
        {"/media/anna/Card Media", "sdc1", "Card Media", "1234-ABCD", "vfat", DriveKind::removable,
         false, true, false},
        {"/media/anna/ETREX", "sdd1", "ETREX", "", "vfat", DriveKind::removable, false, true, true},
        {"/media/anna/GARMIN", "sdb", "GARMIN", "9C33-6BBD", "vfat", DriveKind::removable, false,
         true, true},
        {"/media/anna/SLOT", "mmcblk0", "", "", "vfat", DriveKind::removable, false, false, false},
        {"/media/anna/STICK", "sde1", "", "", "exfat", DriveKind::fixed, false, false, false},
    };
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(listed->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& drive = (*listed)[i];
        const auto& want = expected[i];
        SCOPED_TRACE(want.mount_point);
        EXPECT_EQ(drive.mount_point, want.mount_point);
        EXPECT_EQ(drive.device_name, want.device_name);
        EXPECT_EQ(drive.label, want.label);
        EXPECT_EQ(drive.uuid, want.uuid);
        EXPECT_EQ(drive.file_system, want.file_system);
        EXPECT_EQ(drive.kind, want.kind);
        EXPECT_EQ(drive.is_system_drive, want.is_system);
        EXPECT_EQ(drive.has_garmin_folder, want.has_folder);
        EXPECT_EQ(drive.has_device_file, want.has_file);
        // The leading slash is cut off because joining an absolute path would replace the root:
        // "/media/anna/SLOT" must become "media/anna/SLOT" under the machine's folder.
        EXPECT_EQ(drive.path, want.mount_point == "/"
                                  ? machine.root()
                                  : machine.root() / want.mount_point.substr(1));
    }
    // Index 4 is the GARMIN mount in the sorted list; 30 is the first field of its mount row.
    EXPECT_EQ((*listed)[4].device, (DeviceNumber{8, 16}));
    EXPECT_EQ((*listed)[4].mount_id, 30u);
}

TEST_F(LinuxDrivesTest, NamesDisksAndTheirUsbDevicesTheWayTheDeviceCodeExpects) {
    LinuxDrives drives(machine.root());
    const auto list = drives.list_disks();
    EXPECT_TRUE(list.notes.empty());
    // The order is part of the comparison and follows the kernel names, mmcblk0 and then sda to
    // sde, not the IDs: ETREX comes after SD_CARD. In the IDs the names are in capitals with
    // blanks as underscores, so "Samsung SSD" becomes SAMSUNG_SSD. Disks that are not on USB have
    // no USB ID.
    const std::vector<DiskInfo> expected = {
        {"BLOCK\\mmcblk0", std::nullopt, {179, 0}, "mmcblk0"},
        {"SCSI\\DISK&VEN_ATA&PROD_SAMSUNG_SSD&REV_1.00\\0:0:0:0", std::nullopt, {8, 0}, "sda"},
        {"USBSTOR\\DISK&VEN_GARMIN&PROD_GPS&REV_1.00\\0000ABCD&0",
         "USB\\VID_091E&PID_2BBD\\0000ABCD",
         {8, 16},
         "sdb"},
        {"USBSTOR\\DISK&VEN_GARMIN&PROD_SD_CARD&REV_1.00\\0000ABCD&1",
         "USB\\VID_091E&PID_2BBD\\0000ABCD",
         {8, 32},
         "sdc"},
        // No serial: the port stands in for it, as it does in the USB device's own ID.
        {"USBSTOR\\DISK&VEN_GARMIN&PROD_ETREX&REV_1.00\\1-3&0",
         "USB\\VID_091E&PID_4B54\\1-3",
         {8, 48},
         "sdd"},
        {"USBSTOR\\DISK&VEN_SANDISK&PROD_CRUZER&REV_1.00\\4C530001&0",
         "USB\\VID_0781&PID_5567\\4C530001",
         {8, 64},
         "sde"},
    };
    EXPECT_EQ(list.disks, expected);
}

TEST_F(LinuxDrivesTest, FindsTheDiskUnderAVolume) {
    LinuxDrives drives(machine.root());
    const auto listed = drives.list_drives().value();
    const auto disk_of = [&](const std::string& mount_point) {
        for (const auto& drive : listed)
            if (drive.mount_point == mount_point) return drives.volume_disk(drive);
        // A mistyped mount point ends the test with an exception instead of passing for a volume
        // without a disk.
        throw std::logic_error("no such drive in the test");
    };
    // The volume is partition 8:33; the answer is the disk that contains it.
    EXPECT_EQ(disk_of("/media/anna/Card Media"), (DeviceNumber{8, 32}));
    // A GPS formatted without a partition table is its own disk.
    EXPECT_EQ(disk_of("/media/anna/GARMIN"), (DeviceNumber{8, 16}));

    // No device 8:80 exists in the made-up tree, so the lookup must fail and name that number in
    // its context.
    DriveInfo gone;
    gone.device = {8, 80};
    const auto missing = drives.volume_disk(gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_NE(missing.error().context.find("8:80"), std::string::npos);
}

TEST_F(LinuxDrivesTest, ListsUsbDevicesInPortOrder) {
    LinuxDrives drives(machine.root());
    // The ports are 1-2, 1-3 and 1-4. Sorting by ID would put vendor 0781 first, so this order
    // shows that the ports decide.
    const std::vector<std::string> expected = {"USB\\VID_091E&PID_2BBD\\0000ABCD",
                                               "USB\\VID_091E&PID_4B54\\1-3",
                                               "USB\\VID_0781&PID_5567\\4C530001"};
    EXPECT_EQ(drives.list_usb_devices(), expected);

    // A machine without a USB bus has no USB devices; that is no failure.
    MadeUpMachine bare;
    EXPECT_EQ(LinuxDrives(bare.root()).list_usb_devices(), std::vector<std::string>());
}

TEST_F(LinuxDrivesTest, ALaterMountOnTheSameFolderHidesTheEarlierOne) {
    // Replaces the fixture's table. Row 40 has row 30 as its parent and the same mount point, so
    // it lies on top, and files under that folder now belong to sdd1.
    machine.mounts(
        "30 22 8:16 / /media/anna/GARMIN rw - vfat /dev/sdb rw\n"
        "40 30 8:49 / /media/anna/GARMIN rw - vfat /dev/sdd1 rw\n");
    const auto listed = LinuxDrives(machine.root()).list_drives().value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].device_name, "sdd1");
    EXPECT_EQ(listed[0].mount_id, 40u);
    // No mount at / means no system drive, so the device file is looked for.
    EXPECT_FALSE(listed[0].is_system_drive);
}

TEST(LinuxDrives, FailsWhenTheMountTableCannotBeRead) {
    const auto missing = LinuxDrives("/nonexistent-tarnwick-root").list_drives();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().context,
              "could not read /nonexistent-tarnwick-root/proc/self/mountinfo");
    // Compared with the library's own text for the error, so the test does not depend on its exact
    // wording.
    EXPECT_EQ(missing.error().message,
              std::make_error_code(std::errc::no_such_file_or_directory).message());

    // Unlike list_drives, list_disks does not fail as a whole: it returns an empty list and puts
    // the error in its notes.
    const auto disks = LinuxDrives("/nonexistent-tarnwick-root").list_disks();
    EXPECT_TRUE(disks.disks.empty());
    ASSERT_EQ(disks.notes.size(), 1u);
    EXPECT_EQ(disks.notes[0].code, ENOENT);
}

TEST(LinuxDrives, AsksTheVolumeItsRoom) {
    // Without a root argument this asks the real computer, so only relations that hold on any
    // usable volume are checked.
    LinuxDrives drives;
    const auto space = drives.query_space(fs::temp_directory_path());
    ASSERT_TRUE(space) << describe_system_error(space.error());
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->free_bytes, space->total_bytes);

    const auto missing = drives.query_space("/nonexistent-tarnwick-folder");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(describe_system_error(missing.error()),
              "could not learn how much room is on /nonexistent-tarnwick-folder: " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(MountTable, ReadsFieldsUndoesEscapesAndSkipsBrokenLines) {
    // The first row has two optional fields before the lone "-", so the parser must look for the
    // dash and not count columns. Octal \040 is a blank and \134 a backslash. Row 37 has no valid
    // minor number and row 38 has no part after a dash, so both are dropped. Row 39 lacks a
    // closing newline and still counts.
    const auto entries = parse_mountinfo(
        "36 35 98:0 /mnt1 /mnt/with\\040blank\\134x rw,noatime master:1 shared:7 - ext3 "
        "/dev/root rw,errors=continue\n"
        "not a mount line\n"
        "37 35 8:x / /a rw - vfat /dev/sdb rw\n"
        "38 35 8:16 / /b rw\n"
        "\n"
        "39 35 8:17 / /media/GARMIN rw - vfat /dev/sdb1 rw");
    const std::vector<MountEntry> expected = {
        {36, {98, 0}, "/mnt1", "/mnt/with blank\\x", "ext3", "/dev/root"},
        {39, {8, 17}, "/", "/media/GARMIN", "vfat", "/dev/sdb1"},
    };
    EXPECT_EQ(entries, expected);
}

TEST(UdevNames, UndoesHexEscapesOnly) {
    // Hex 20 is the blank and 2f the slash. An escape cut short, or one whose digits are not hex,
    // stays in the text as it was.
    EXPECT_EQ(decode_udev_name("My\\x20GPS"), "My GPS");
    EXPECT_EQ(decode_udev_name("a\\x2fb"), "a/b");
    EXPECT_EQ(decode_udev_name("odd\\x2"), "odd\\x2");
    EXPECT_EQ(decode_udev_name("bad\\xzz"), "bad\\xzz");
}

TEST(FakeDrives, AnswersWhatItWasGivenAndCountsTheQuestions) {
    FakeDrives drives;
    DriveInfo gps;
    gps.mount_point = "/media/anna/GARMIN";
    drives.drives = std::vector<DriveInfo>{gps};
    // The fake looks disks up by mount point and room by path. Whatever was not entered gives an
    // error, as the two questions about other places below show.
    drives.volume_disks.emplace(gps.mount_point, DeviceNumber{8, 16});
    drives.spaces.emplace("/media/anna/GARMIN", VolumeSpace{10, 20});

    EXPECT_EQ(drives.list_drives()->size(), 1u);
    EXPECT_EQ(drives.volume_disk(gps), (DeviceNumber{8, 16}));
    EXPECT_EQ(drives.query_space("/media/anna/GARMIN"), (VolumeSpace{10, 20}));
    EXPECT_FALSE(drives.query_space("/elsewhere"));
    DriveInfo other;
    other.mount_point = "/media/anna/STICK";
    EXPECT_FALSE(drives.volume_disk(other));
    const auto counts = drives.counts();
    EXPECT_EQ(counts.list_drives, 1);
    // Both questions count, the answered one and the refused one.
    EXPECT_EQ(counts.volume_disk, 2);
    EXPECT_EQ(counts.query_space, 2);
    EXPECT_EQ(counts.list_disks, 0);
}

}  // namespace
}  // namespace tarnwick::platform

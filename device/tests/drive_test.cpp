/*
 * Checks how a Garmin mounted as a USB drive is picked out, described, opened and ejected, with
 * fakes in place of the operating system. The first tests hand made-up drive details straight to
 * the choosing and text functions. The later ones build a machine whose mounted drives are real
 * folders under a temporary folder, so the device file is read from disk while mounts, disks, USB
 * devices and room come from the fake. The connector tests add fake MTP devices and a fake ejector
 * to that machine. Many checks read the device log, which the machine empties when it is built, so
 * it has to exist before anything that logs.
 */
#include "device/drive.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "device/wpd.hpp"
#include "gps_fixtures.hpp"
#include "platform/fake_drives.hpp"
#include "platform/fake_eject.hpp"
#include "platform/fake_mtp.hpp"

namespace tarnwick::device {
namespace {
namespace fs = std::filesystem;
using platform::DeviceNumber;
using platform::EjectError;
using platform::EjectProblem;
using platform::FakeDrives;
using platform::FakeEjector;
using platform::FakeMtpSystem;
using platform::SystemError;
using testing::device_log;
using testing::garmin_device_xml;
using testing::logged;
using testing::LogLine;
using testing::TempFolder;
using testing::times_logged;
using testing::write_file;

// ---------------------------------------------------------------------------------------------
// Which drives are the GPS and its card

DriveDetail detail(std::string mount_point, std::optional<std::string> usb,
                   std::optional<std::uint32_t> lun, std::optional<std::string> unit_id,
                   bool removable = true, bool garmin_folder = true) {
    DriveDetail d;
    // Copied before the next line moves the string away; in the other order the root would be set
    // from a moved-from string.
    d.root = mount_point;
    d.mount_point = std::move(mount_point);
    d.usb_device_id = std::move(usb);
    d.lun = lun;
    // Only a drive given a unit ID gets an identity, as if its device file had been read. The
    // other drives can be told as a card or left alone, but not as a GPS.
    if (unit_id)
        d.identity = GarminDeviceInfo{"Garmin DriveSmart 66", "006-B3627-00", "4.70", *unit_id};
    d.is_removable = removable;
    // A device file lies inside the Garmin folder, so a unit ID implies the folder even when the
    // caller passes false.
    d.has_garmin_folder = garmin_folder || unit_id.has_value();
    return d;
}

// Drives given this same id count as parts of one USB device. The vendor part, VID_091E, is what
// makes the texts below say "Garmin's USB vendor ID".
const std::string car_usb = "USB\\VID_091E&PID_2BBD\\0000ABCD";

// The card is listed first and still ends up as the card, because only the other drive has an
// identity. The two USB ids differ in letter case alone, so the match has to ignore case.
TEST(ChooseGpsDrives, ACardOnTheSameUsbDeviceBelongsToTheGps) {
    const auto choice = choose_gps_drives(
        {detail("/media/a/CARD", car_usb, 1, std::nullopt),
         detail("/media/a/GARMIN", "usb\\vid_091e&pid_2bbd\\0000abcd", 0, " 33 ")});
    ASSERT_EQ(choice.drives.size(), 1u);
    EXPECT_EQ(choice.drives[0].gps.mount_point, "/media/a/GARMIN");
    ASSERT_TRUE(choice.drives[0].card);
    EXPECT_EQ(choice.drives[0].card->mount_point, "/media/a/CARD");
    EXPECT_EQ(choice.drives[0].card_reason, "it is on the same USB device as /media/a/GARMIN");
    EXPECT_TRUE(choice.notes.empty());
}

// Both drives carry an identity here, so the LUN decides: B with LUN 0 is the GPS although A comes
// first. B's unit ID ends in a space, so the IDs must be trimmed before they are compared.
TEST(ChooseGpsDrives, OfTwoDrivesWithOneUnitIdTheLowerLunIsTheGps) {
    const auto choice = choose_gps_drives({detail("/media/a/A", car_usb, 1, "3345678901"),
                                           detail("/media/a/B", car_usb, 0, "3345678901 ")});
    ASSERT_EQ(choice.drives.size(), 1u);
    EXPECT_EQ(choice.drives[0].gps.mount_point, "/media/a/B");
    EXPECT_EQ(choice.drives[0].card->mount_point, "/media/a/A");
    EXPECT_EQ(choice.drives[0].card_reason,
              "its GarminDevice.xml has the same unit ID as /media/a/B's");

    // The same unit ID on another USB device is another GPS.
    const auto apart =
        choose_gps_drives({detail("/media/a/A", car_usb, 0, "3345678901"),
                           detail("/media/a/B", "USB\\VID_091E&PID_2BBD\\OTHER", 0, "3345678901")});
    // Equal unit IDs do not join drives whose USB ids differ: each becomes a GPS of its own,
    // instead of one being taken as the other's card.
    EXPECT_EQ(apart.drives.size(), 2u);
}

TEST(ChooseGpsDrives, NotesWhatIsLeftAlone) {
    // It has an identity and would count as a GPS if the system drive were not ruled out first.
    auto system = detail("/", std::nullopt, std::nullopt, "1");
    system.is_system_drive = true;
    system.is_removable = false;
    // E, F and H share one USB device: E has the identity, F with LUN 1 becomes its card, and H
    // with LUN 2 is left over, since a GPS has room for one card. PLAIN has no Garmin folder and
    // so gets no note at all.
    const auto choice = choose_gps_drives({
        system,
        detail("/home", std::nullopt, std::nullopt, "2", false),
        detail("/media/a/E", car_usb, 0, "3"),
        detail("/media/a/F", car_usb, 1, std::nullopt),
        detail("/media/a/G", "USB\\VID_091E&PID_4B54\\X", 0, "4"),
        detail("/media/a/H", car_usb, 2, std::nullopt),
        detail("/media/a/STICK", "USB\\VID_0781&PID_5567\\Y", 0, std::nullopt),
        detail("/media/a/PLAIN", "USB\\VID_0781&PID_5567\\Z", 0, std::nullopt, true, false),
        // A card reader whose USB device is not known can still be the GPS.
        detail("/media/a/READER", std::nullopt, std::nullopt, "5"),
    });
    std::vector<std::string> gps;
    for (const auto& drive : choice.drives)
        gps.push_back(drive.gps.mount_point);
    // The GPS units keep the order in which the drives were given. The first of them is the one
    // the last note names as in use.
    EXPECT_EQ(gps, (std::vector<std::string>{"/media/a/E", "/media/a/G", "/media/a/READER"}));
    const std::vector<std::string> notes = {
        "/ has a Garmin folder but is left alone: it is Windows' own drive",
        "/home has a Garmin folder but is left alone: it is a fixed disk that is not on USB",
        "/media/a/STICK has a Garmin folder but no GarminDevice.xml, and is not on the same USB "
        "device as a GPS: left alone",
        "/media/a/H is on the same USB device as the GPS on /media/a/E, which already has its "
        "memory card on /media/a/F: left alone",
        "3 GPS units are connected as USB drives; using the one on /media/a/E, not /media/a/G, "
        "/media/a/READER",
    };
    // The order of the notes is checked too. It does not follow the list of drives: STICK, which
    // belongs to no GPS, is noted before H, though H was listed earlier, and the count of GPS
    // units comes last.
    EXPECT_EQ(choice.notes, notes);
}

// The LUN is the number after the last ampersand of a USBSTOR instance id, whatever the case of
// the prefix. A plus sign is accepted, so "&+12" gives 12, while "&0001", a missing number,
// trailing letters and ids of another bus give none.
TEST(DriveTexts, UsbstorLunsAndDrivePathKinds) {
    EXPECT_EQ(usbstor_lun("USBSTOR\\DISK&VEN_GARMIN&PROD_GPS&REV_1.00\\0000ABCD&1"), 1u);
    EXPECT_EQ(usbstor_lun("usbstor\\disk\\x&+12"), 12u);
    EXPECT_EQ(usbstor_lun("USBSTOR\\DISK\\0000ABCD&0001"), std::nullopt);
    EXPECT_EQ(usbstor_lun("USBSTOR\\DISK\\0000ABCD&"), std::nullopt);
    EXPECT_EQ(usbstor_lun("USBSTOR\\DISK\\0000ABCD&1a"), std::nullopt);
    EXPECT_EQ(usbstor_lun("SCSI\\DISK&VEN_ATA\\0:0:0:0&1"), std::nullopt);

    // The second path holds both the SWD#WPDBUSENUM wrapper and USBSTOR, and USBSTOR has to win;
    // the third has the wrapper with a volume only. The last path is that of an MTP device, which
    // must give no kind, or a real MTP GPS would be taken for a drive.
    const std::vector<std::pair<std::string, std::optional<std::string>>> paths = {
        {"\\\\?\\usbstor#disk&ven_garmin&prod_gps", "its device path is a USB drive's (USBSTOR)"},
        {"\\\\?\\SWD#WPDBUSENUM#_??_USBSTOR#DISK&VEN_GARMIN",
         "its device path is a USB drive's (USBSTOR)"},
        {"\\\\?\\swd#wpdbusenum#_??_#{53f56307}", "its device path is a drive volume's"},
        {"\\\\?\\storage#volume#{x}", "its device path is a drive volume's"},
        {"\\\\?\\storage#removablemedia#7&1", "its device path is a drive volume's"},
        {"\\\\?\\scsi#disk&ven_garmin", "its device path is a disk's"},
        {"usb:1:5#vid_091e&pid_4b54", std::nullopt},
    };
    for (const auto& [path, kind] : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(drive_path_kind(path), kind);
    }
}

TEST(DriveTexts, DescribesDrivesAndTheGps) {
    auto gps = detail("/media/a/GARMIN", car_usb, 0, "3345678901");
    gps.label = "GARMIN";
    gps.file_system = "vfat";
    // Sizes are counted in units of 1024 to the third: 3,328,599,654 / 1,073,741,824 is 3.1, and
    // 8,375,186,227 gives 7.8.
    gps.free_bytes = 3'328'599'654;
    gps.total_bytes = 8'375'186'227;
    EXPECT_EQ(describe_drive(gps),
              "/media/a/GARMIN \"GARMIN\" vfat, 3.1 GB free of 7.8 GB, removable, LUN 0 of "
              "USB\\VID_091E&PID_2BBD\\0000ABCD");

    // Nothing about this drive is known beyond its mount point, so each unknown part must be
    // spelled out in words and none dropped from the line.
    auto system = detail("/", std::nullopt, std::nullopt, std::nullopt, false);
    system.is_system_drive = true;
    EXPECT_EQ(
        describe_drive(system),
        "/ \"\" (file system unknown), 0 bytes free of 0 bytes, fixed, not on USB, or Windows "
        "would not say, Windows' own drive");

    // This card has no LUN, which does not matter here: the line for the GPS names the card by
    // mount point and reason, and leaves the details to `describe_drive`.
    auto card = detail("/media/a/CARD", car_usb, std::nullopt, std::nullopt);
    EXPECT_EQ(describe_gps_drive({gps, card, "it is on the same USB device as /media/a/GARMIN"}),
              "Garmin DriveSmart 66, part number 006-B3627-00, software 4.70, unit ID 3345678901, "
              "on /media/a/GARMIN (Garmin's USB vendor ID); memory card on /media/a/CARD (it is on "
              "the same USB device as /media/a/GARMIN)");

    // Without an identity the name is taken from the volume label with the spaces around it
    // trimmed. Without a USB id the remark about Garmin's vendor ID is left out as well.
    auto bare = detail("/media/a/X", std::nullopt, std::nullopt, std::nullopt);
    bare.label = " NUVI ";
    EXPECT_EQ(describe_gps_drive({bare, std::nullopt, std::nullopt}),
              "NUVI, part number unknown, software unknown, unit ID unknown, on /media/a/X; no "
              "memory card");
    bare.label = "";
    EXPECT_EQ(drive_gps_name({bare, std::nullopt, std::nullopt}), "Garmin GPS (USB drive)");
}

TEST(DriveTexts, EjectRefusalsByProblem) {
    // Only the problem and the programs vary. The code 16 is in every error built here, but just
    // the text for `failed` shows it to the user.
    const auto refusal = [](EjectProblem problem, std::vector<std::string> programs = {}) {
        EjectError error{
            problem, {"could not unmount /dev/sdb", "target is busy", 16}, "", programs};
        return display_gps_error(eject_refused_error(error, "/media/a/GARMIN and /media/a/CARD"));
    };
    // Known programs replace the general advice: the user is told what to quit, and the drives are
    // not mentioned.
    EXPECT_EQ(refusal(EjectProblem::busy, {"gedit", "nautilus"}),
              "gedit, nautilus is using the GPS. Quit it and try again.");
    EXPECT_EQ(refusal(EjectProblem::busy),
              "Windows could not eject the GPS: a program is still using it (a file on it is "
              "open). Close any File Explorer window or program that shows /media/a/GARMIN and "
              "/media/a/CARD, then click EJECT again. Until then, do not unplug it.");
    EXPECT_EQ(refusal(EjectProblem::not_authorized),
              "Windows would not let Tarnwick eject the GPS. Eject /media/a/GARMIN and "
              "/media/a/CARD in File Explorer, or with Safely Remove Hardware in the taskbar, then "
              "unplug it.");
    EXPECT_EQ(refusal(EjectProblem::failed),
              "Windows could not eject the GPS (error 16). Close anything showing /media/a/GARMIN "
              "and /media/a/CARD and click EJECT again, or use Safely Remove Hardware in the "
              "taskbar.");
    // The problems are first turned into veto types, whose texts go into the log. A value outside
    // the enum still has to yield a text, which the cast of 99 checks.
    EXPECT_EQ(veto_text(veto_type_of(EjectProblem::not_found)), "already removed");
    EXPECT_EQ(veto_text(static_cast<VetoType>(99)), "unknown reason");
}

// ---------------------------------------------------------------------------------------------
// The drives of a made-up machine

// A car GPS on one USB device with its card, mounted from folders of a temporary folder.
class Machine {
  public:
    // The machine starts without drives, but the car GPS is already in the list of USB devices. A
    // test that wants no Garmin on USB has to replace that list itself.
    Machine() {
        device_log().clear();
        drives->drives = std::vector<platform::DriveInfo>{};
        drives->usb_devices = std::vector<std::string>{car_usb};
    }

    // Makes the folder on disk and enters the drive in the three tables of the fake. The reference
    // returned points into the vector of drives, so the next call may invalidate it; use it before
    // adding another drive.
    platform::DriveInfo& add_drive(const std::string& name, DeviceNumber device, bool device_file,
                                   bool garmin_folder = true) {
        platform::DriveInfo drive;
        drive.mount_point = "/media/anna/" + name;
        drive.path = temp / name;
        drive.label = name;
        drive.file_system = "vfat";
        drive.uuid = "9C33-6BBD";
        // Each drive gets its own mount id, counting up from 30: the first drive 30, the second
        // 31. A drive mounted anew is imitated by changing this number.
        drive.mount_id = 30 + drives->drives->size();
        drive.device = device;
        drive.kind = platform::DriveKind::removable;
        drive.has_garmin_folder = garmin_folder;
        drive.has_device_file = device_file;
        fs::create_directories(drive.path);
        if (garmin_folder) fs::create_directories(drive.path / "Garmin");
        if (device_file)
            write_file(
                drive.path / "Garmin/GarminDevice.xml",
                garmin_device_xml("Garmin DriveSmart 66", "006-B3627-00", "470", "3345678901"));
        // The disk is looked up by mount point, the room on the next line by folder path. At first
        // the volume counts as lying directly on a disk of its own number; a drive on a partition
        // needs this entry changed afterwards.
        drives->volume_disks.emplace(drive.mount_point, device);
        // These numbers show up in the texts as 2.8 GB free of 7.5 GB: 3,000,000,000 /
        // 1,073,741,824 is about 2.79, and 8,000,000,000 gives about 7.45.
        drives->spaces.emplace(drive.path, platform::VolumeSpace{3'000'000'000, 8'000'000'000});
        drives->drives->push_back(drive);
        return drives->drives->back();
    }

    // Ties a device number to a USB device. `add_drive` does not do this, so a drive without a
    // matching call here is one whose USB device is not known.
    void add_disk(std::string instance_id, std::optional<std::string> parent, DeviceNumber device) {
        drives->disks.disks.push_back({std::move(instance_id), std::move(parent), device, "sd"});
    }

    // The GPS on sdb, its card on sdc, both behind one USB device.
    void car_gps_with_card() {
        // The card goes in first, so a test passes only if the GPS is told by its device file and
        // not by its place in the list. It also leaves GARMIN as the last drive, which other tests
        // reach with back().
        add_drive("CARD", {8, 33}, false);
        add_drive("GARMIN", {8, 16}, true);
        // The number at the end of each instance id is the LUN, 0 for the GPS and 1 for the card.
        // The shared parent is what puts both on one USB device.
        add_disk("USBSTOR\\DISK&VEN_GARMIN&PROD_GPS&REV_1.00\\0000ABCD&0", car_usb, {8, 16});
        add_disk("USBSTOR\\DISK&VEN_GARMIN&PROD_SD_CARD&REV_1.00\\0000ABCD&1", car_usb, {8, 32});
        // The card's volume is the partition 8:33 on the disk 8:32, whereas the GPS fills its disk
        // 8:16 without a partition. Without this entry the card's disk would not be found among
        // the listed ones, and its USB device would stay unknown.
        drives->volume_disks.at("/media/anna/CARD") = DeviceNumber{8, 32};
    }

    TempFolder temp;
    // Shared with the connector and the opened GPS, so a test can change the machine after handing
    // it over and they see the change.
    std::shared_ptr<FakeDrives> drives = std::make_shared<FakeDrives>();
};

TEST(FindGpsDrive, FindsTheGpsAndItsCardAndLogsItOnce) {
    Machine machine;
    machine.car_gps_with_card();
    // The second round must find the same drives and yet add nothing to the log, which is compared
    // as a whole after the loop.
    for (int i = 0; i < 2; ++i) {
        const auto found = find_gps_drive(*machine.drives);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->gps.mount_point, "/media/anna/GARMIN");
        EXPECT_EQ(found->gps.usb_device_id, car_usb);
        EXPECT_EQ(found->gps.lun, 0u);
        EXPECT_EQ(found->gps.identity->unit_id, "3345678901");
        EXPECT_EQ(found->gps.free_bytes, 3'000'000'000u);
        ASSERT_TRUE(found->card);
        EXPECT_EQ(found->card->mount_point, "/media/anna/CARD");
        EXPECT_EQ(found->card->lun, 1u);
    }
    // The flag of a LogLine is false for plain news such as this. The failure lines checked
    // further down carry true.
    const std::vector<LogLine> expected = {
        {false,
         "Garmin connected as a USB drive: Garmin DriveSmart 66, part number 006-B3627-00, "
         "software 4.70, unit ID 3345678901, on /media/anna/GARMIN (Garmin's USB vendor ID); "
         "memory card on /media/anna/CARD (it is on the same USB device as /media/anna/GARMIN)"},
        {false,
         "  /media/anna/GARMIN \"GARMIN\" vfat, 2.8 GB free of 7.5 GB, removable, LUN 0 of "
         "USB\\VID_091E&PID_2BBD\\0000ABCD"},
        {false,
         "  /media/anna/CARD \"CARD\" vfat, 2.8 GB free of 7.5 GB, removable, LUN 1 of "
         "USB\\VID_091E&PID_2BBD\\0000ABCD"},
    };
    EXPECT_EQ(device_log(), expected);
}

// Each line of the set-up causes one note: no disk is added for the drive, the disk list brings a
// complaint of its own, and the room is unknown. None of them may keep the GPS from being found,
// as its device file is enough.
TEST(FindGpsDrive, NotesDrivesThatCouldNotBePlaced) {
    Machine machine;
    machine.add_drive("GARMIN", {8, 16}, true);
    machine.drives->disks.notes.push_back({"could not follow /sys/block/sdz", "gone", 2});
    machine.drives->spaces.clear();
    const auto found = find_gps_drive(*machine.drives);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->gps.usb_device_id);
    const std::vector<std::string> notes = {
        "drives: could not follow /sys/block/sdz: gone (0x00000002)",
        "drives: which USB device /media/anna/GARMIN is on is not known: /media/anna/GARMIN is on "
        "disk 8:16, which is not among the disks Windows listed",
        "drives: Windows would not say how much room is on " + (machine.temp / "GARMIN").string() +
            ": No such file or directory (0x00000002)",
    };
    // The log also holds the lines about the GPS that was found, so only those with the prefix of
    // a note are compared.
    std::vector<std::string> logged_notes;
    for (const auto& line : device_log())
        if (line.text.starts_with("drives: ")) logged_notes.push_back(line.text);
    EXPECT_EQ(logged_notes, notes);
}

TEST(FindGpsDrive, ReadsTheDeviceFileUpToFourMebibytes) {
    TempFolder temp;
    const auto file = temp / "Garmin/GarminDevice.xml";
    std::string xml = garmin_device_xml("Edge", "006-B1", "120", "77");
    // Pads the file to exactly 4 x 1024 x 1024 bytes, the largest size still read. Spaces after
    // the root element are valid XML, so the content stays readable; one more space tips the file
    // over the limit.
    xml.resize(4'194'304, ' ');
    write_file(file, xml);
    EXPECT_EQ(read_drive_identity(temp.path())->description, "Edge");
    write_file(file, xml + " ");
    EXPECT_EQ(read_drive_identity(temp.path()).error(),
              file.string() + " is 4.0 MB, too big to be the device file");
    write_file(file, "<Device/>");
    EXPECT_EQ(read_drive_identity(temp.path()).error(), file.string() + " has no <Model> in it");
    fs::remove(file);
    EXPECT_EQ(read_drive_identity(temp.path()).error(),
              "could not look at " + file.string() + ": " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// Counts how often the disks are listed, as a sign of a full search. A drive without a Garmin
// folder causes none, the car GPS causes one for two questions, and a new mount id causes a
// second.
TEST(GpsDrivePresence, AsksAgainOnlyWhenTheDrivesChange) {
    Machine machine;
    EXPECT_FALSE(is_gps_drive_present(*machine.drives));
    machine.add_drive("STICK", {8, 64}, false, false);
    EXPECT_FALSE(is_gps_drive_present(*machine.drives));
    EXPECT_EQ(machine.drives->counts().list_disks, 0);

    machine.car_gps_with_card();
    EXPECT_TRUE(is_gps_drive_present(*machine.drives));
    EXPECT_TRUE(is_gps_drive_present(*machine.drives));
    EXPECT_EQ(machine.drives->counts().list_disks, 1);
    const auto lines = device_log().size();

    // Mounted anew: a new mount id.
    machine.drives->drives->back().mount_id = 99;
    // Only the mount id differs, and that alone must bring a new search. The GPS found is the same
    // as before, so the log must not grow.
    EXPECT_TRUE(is_gps_drive_present(*machine.drives));
    EXPECT_EQ(machine.drives->counts().list_disks, 2);
    EXPECT_EQ(device_log().size(), lines);
}

TEST(OpenGpsDrive, OpensTheDriveAsFolderStorage) {
    Machine machine;
    EXPECT_EQ(open_gps_drive(machine.drives).error(), GpsError::not_connected());

    machine.car_gps_with_card();
    auto opened = open_gps_drive(machine.drives);
    ASSERT_TRUE(opened) << display_gps_error(opened.error());
    auto& gps = **opened;
    EXPECT_EQ(gps.device_name(), "Garmin DriveSmart 66");
    EXPECT_TRUE(gps.is_usb_drive());
    // The GPS itself comes first and its card second, under fixed names that serve as both id and
    // display name. Mount points do not appear among the storages.
    const std::vector<StorageInfo> storages = {
        {"Internal Storage", "Internal Storage", 3'000'000'000, 8'000'000'000},
        {"Memory Card", "Memory Card", 3'000'000'000, 8'000'000'000}};
    EXPECT_EQ(gps.list_storages(), storages);
    const auto properties = gps.identity_properties();
    ASSERT_EQ(properties.size(), 3u);
    EXPECT_EQ(properties[0],
              (std::pair<std::string, std::string>{"connected as", "a USB drive (mass storage)"}));
    EXPECT_EQ(properties[2].second,
              "/media/anna/CARD \"CARD\" vfat, 2.8 GB free of 7.5 GB, removable, LUN 1 of "
              "USB\\VID_091E&PID_2BBD\\0000ABCD (taken as the card because it is on the same USB "
              "device as /media/anna/GARMIN)");

    // A volume that will not tell its room counts as full, said once.
    machine.drives->spaces.clear();
    EXPECT_EQ(gps.free_space("Internal Storage"), 0u);
    EXPECT_EQ(gps.free_space("Internal Storage"), 0u);
    EXPECT_EQ(times_logged("Windows would not say how much room is on " +
                           (machine.temp / "GARMIN").string() +
                           ": No such file or directory (0x00000002); taken as no room"),
              1);
}

// The id comes back in the letter case the system listed it in, although the vendor is matched
// without regard to case. The first id belongs to another vendor and has to be passed over.
TEST(GarminUsbDevice, FindsTheIdAsWrittenAndLogsAFailedListOnce) {
    Machine machine;
    machine.drives->usb_devices =
        std::vector<std::string>{"USB\\VID_8087&PID_0026\\5&1", "usb\\vid_091e&pid_2bbd\\7&2"};
    EXPECT_EQ(find_garmin_usb_device_id(*machine.drives), "usb\\vid_091e&pid_2bbd\\7&2");

    // A failed list gives the same answer as a list without a Garmin, so the log is the only place
    // where the two can be told apart. Asking twice must still log it once.
    machine.drives->usb_devices = std::unexpected(SystemError{"could not list", "denied", 13});
    EXPECT_EQ(find_garmin_usb_device_id(*machine.drives), std::nullopt);
    EXPECT_EQ(find_garmin_usb_device_id(*machine.drives), std::nullopt);
    EXPECT_EQ(device_log(),
              (std::vector<LogLine>{{true,
                                     "USB: the list of USB devices could not be had (CONFIGRET "
                                     "13); a Garmin Windows does not identify is not told apart "
                                     "from none"}}));
}

// ---------------------------------------------------------------------------------------------
// The connector

class Connector : public ::testing::Test {
  protected:
    // The pause function notes the milliseconds and returns at once. The tests can thus check the
    // waiting between tries without spending the time.
    Connector() {
        connector = std::make_unique<UsbConnector>(UsbBackends{
            machine.drives, mtp, ejector,
            [this](std::chrono::milliseconds pause) { pauses.push_back(pause.count()); }});
    }

    // The Garmin made here speaks MTP. A test that needs one in mass storage mode changes the
    // protocol on the device returned.
    std::shared_ptr<platform::FakeMtpDevice> add_mtp_garmin(std::string path) {
        auto device = mtp->add_device({path, "Edge 530", "Garmin", "MTP device", 0x091e, 0x4b54});
        device->properties.model = "Edge 530";
        device->properties.protocol = "MTP";
        device->add_storage("Internal Storage", 1000, 2000);
        return device;
    }

    Machine machine;
    std::shared_ptr<FakeMtpSystem> mtp = std::make_shared<FakeMtpSystem>();
    std::shared_ptr<FakeEjector> ejector = std::make_shared<FakeEjector>();
    std::vector<long> pauses;
    // Declared last and so destroyed first, while the list its pause function writes to through
    // `this` still exists.
    std::unique_ptr<UsbConnector> connector;
};

TEST_F(Connector, PrefersMtpWhenBothShowAndSaysSoOnce) {
    machine.car_gps_with_card();
    add_mtp_garmin("usb:1:5#vid_091e&pid_4b54");
    for (int i = 0; i < 2; ++i) {
        auto opened = connector->open_gps();
        ASSERT_TRUE(opened) << display_gps_error(opened.error());
        EXPECT_FALSE((*opened)->is_usb_drive());
        // The name proves which way was taken: the MTP device is the Edge 530, the drive would be
        // the DriveSmart 66.
        EXPECT_EQ((*opened)->device_name(), "Edge 530");
    }
    EXPECT_EQ(times_logged("a Garmin over MTP and a Garmin connected as a USB drive are both "
                           "connected; using the one over MTP"),
              1);
    EXPECT_TRUE(connector->is_gps_present());
}

TEST_F(Connector, OpensAsADriveWhatMtpOnlyShowsAsADrive) {
    machine.car_gps_with_card();
    // The system's view of the drive, and a Garmin that says it speaks mass storage.
    mtp->add_device({"\\\\?\\swd#wpdbusenum#_??_usbstor#disk&ven_garmin", "GARMIN (E:)", "Garmin",
                     "", 0x091e, 0x2bbd});
    // The two MTP entries are ruled out in different ways: the one above by its device path, which
    // contains usbstor, and this one by its protocol. With neither usable over MTP, the connector
    // turns to the drive.
    auto msc = add_mtp_garmin("usb:1:6#vid_091e&pid_2bbd");
    msc->properties.protocol = "MSC";
    auto opened = connector->open_gps();
    ASSERT_TRUE(opened) << display_gps_error(opened.error());
    EXPECT_TRUE((*opened)->is_usb_drive());

    // When its drive does not open either, the user hears it is a drive, the log why.
    machine.drives->drives->clear();
    const auto failed = connector->open_gps();
    ASSERT_FALSE(failed);
    EXPECT_EQ(display_gps_error(failed.error()), usb_drive_not_mtp_text);
    EXPECT_EQ(device_log().back(),
              (LogLine{true,
                       "the Garmin is a USB drive, but its drive letter could not be opened: The "
                       "GPS is not connected."}));
}

// The error of the MTP list is returned only when no drive can be opened instead. For the question
// of presence a failed list simply means no GPS, until the drive is there.
TEST_F(Connector, AFailedDeviceListIsTheAnswerOnlyWithoutADrive) {
    mtp->fail_listing(SystemError{"could not list the MTP devices", "USB failed", 3});
    EXPECT_EQ(display_gps_error(connector->open_gps().error()),
              "Could not list devices: USB failed (0x00000003)");
    EXPECT_FALSE(connector->is_gps_present());

    machine.car_gps_with_card();
    EXPECT_TRUE(connector->open_gps());
    EXPECT_TRUE(connector->is_gps_present());
}

// The list of USB devices is the gate: the MTP Garmin is there from the start, but with no Garmin
// vendor ID on USB the MTP devices are not even listed. The count of list calls shows which way
// each answer came.
TEST_F(Connector, PresenceAsksForMtpDevicesOnlyWhenAGarminIsOnUsb) {
    machine.drives->usb_devices = std::vector<std::string>{"USB\\VID_8087&PID_0026\\5&1"};
    add_mtp_garmin("usb:1:5#vid_091e&pid_4b54");
    EXPECT_FALSE(connector->is_gps_present());
    EXPECT_EQ(mtp->list_calls(), 0);

    machine.drives->usb_devices = std::vector<std::string>{car_usb};
    EXPECT_TRUE(connector->is_gps_present());
    EXPECT_EQ(mtp->list_calls(), 1);

    // A Garmin drive answers without asking the MTP devices.
    machine.car_gps_with_card();
    EXPECT_TRUE(connector->is_gps_present());
    EXPECT_EQ(mtp->list_calls(), 1);
}

TEST_F(Connector, EjectsTheGpsAndItsCardBehindOneUsbDeviceAtOnce) {
    machine.car_gps_with_card();
    const auto ejected = connector->eject_attached_gps();
    ASSERT_TRUE(ejected) << display_gps_error(ejected.error());
    EXPECT_EQ(*ejected, "Garmin DriveSmart 66 (/media/anna/GARMIN and /media/anna/CARD)");
    // One call carries both disks, the GPS first. The card appears as its disk 8:32, not as its
    // partition 8:33.
    EXPECT_EQ(ejector->calls(),
              (std::vector<std::vector<DeviceNumber>>{{DeviceNumber{8, 16}, DeviceNumber{8, 32}}}));
    EXPECT_TRUE(
        logged("ejected USB\\VID_091E&PID_2BBD\\0000ABCD (/media/anna/GARMIN and "
               "/media/anna/CARD), try 1"));
    EXPECT_TRUE(pauses.empty());
}

TEST_F(Connector, AnEjectRefusedThreeTimesTellsWhatToClose) {
    machine.car_gps_with_card();
    const EjectError busy{EjectProblem::busy,
                          {"could not unmount /dev/sdb", "target is busy", 16},
                          "org.freedesktop.UDisks2.Error.DeviceBusy",
                          {}};
    // Exactly as many refusals as the connector makes tries. The ejector lets an eject succeed
    // once its script is used up, so a fourth try would succeed and the test would fail.
    for (int i = 0; i < 3; ++i)
        ejector->script(std::unexpected(busy));
    const auto refused = connector->eject_attached_gps();
    ASSERT_FALSE(refused);
    EXPECT_EQ(display_gps_error(refused.error()),
              "Windows could not eject the GPS: a program is still using it (a file on it is "
              "open). Close any File Explorer window or program that shows /media/anna/GARMIN and "
              "/media/anna/CARD, then click EJECT again. Until then, do not unplug it.");
    // A pause follows each refused try, the last one included: three tries make three pauses of
    // 600 ms.
    EXPECT_EQ(pauses, (std::vector<long>{600, 600, 600}));
    EXPECT_TRUE(
        logged("Windows would not eject USB\\VID_091E&PID_2BBD\\0000ABCD yet (try 3): a "
               "file on it is open could not unmount /dev/sdb: target is busy (CONFIGRET "
               "16)"));
    EXPECT_EQ(device_log().back(),
              (LogLine{true,
                       "could not eject USB\\VID_091E&PID_2BBD\\0000ABCD: a file on it is open "
                       "could not unmount /dev/sdb: target is busy (CONFIGRET 16)"}));

    // Named programs are named to the user; a later try that succeeds ends the eject.
    auto named = busy;
    // The previous eject used up its three refusals, so the script starts empty here. Three more
    // give the message with the program's name; the single one after that is followed by an
    // unscripted try, which succeeds.
    named.programs = {"gedit"};
    ejector->script(std::unexpected(named));
    ejector->script(std::unexpected(named));
    ejector->script(std::unexpected(named));
    EXPECT_EQ(display_gps_error(connector->eject_attached_gps().error()),
              "gedit is using the GPS. Quit it and try again.");
    ejector->script(std::unexpected(named));
    EXPECT_TRUE(connector->eject_attached_gps());
}

// No disk is added, so the USB device is unknown and there is nothing to eject as a whole. The
// connector then dismounts the one drive, with more and shorter tries: ten with 200 ms after each,
// where a USB device gets three with 600 ms.
TEST_F(Connector, ADriveOnAnUnknownDeviceIsDismountedAlone) {
    machine.add_drive("GARMIN", {8, 17}, true);
    const EjectError busy{EjectProblem::busy, {"could not unmount /dev/sdb1", "busy", 16}, "", {}};
    for (int i = 0; i < 10; ++i)
        ejector->script(std::unexpected(busy));
    const auto refused = connector->eject_attached_gps();
    ASSERT_FALSE(refused);
    EXPECT_EQ(display_gps_error(refused.error()),
              "Windows could not eject the GPS: a file on /media/anna/GARMIN is open. Close any "
              "File Explorer window or program that shows /media/anna/GARMIN, then click EJECT "
              "again. Until then, do not unplug it.");
    EXPECT_EQ(pauses, std::vector<long>(10, 200));
    EXPECT_TRUE(
        logged("eject: the USB device of /media/anna/GARMIN is not known (/media/anna/GARMIN "
               "is on disk 8:17, which is not among the disks Windows listed); dismounting "
               "the drive instead"));

    // The volume is unmounted but the medium did not eject. That still counts as success for the
    // user, and the reason goes to the log only.
    ejector->script(platform::EjectOutcome{{"/media/anna/GARMIN"}, false, {{"sdb", "no", 0}}});
    const auto ejected = connector->eject_attached_gps();
    ASSERT_TRUE(ejected);
    EXPECT_EQ(*ejected, "Garmin DriveSmart 66 (/media/anna/GARMIN)");
    EXPECT_EQ(ejector->calls().back(), (std::vector<DeviceNumber>{{8, 17}}));
    EXPECT_TRUE(
        logged("eject: /media/anna/GARMIN is dismounted (safe to unplug), but its medium "
               "would not eject: sdb: no (0x00000000)"));
    EXPECT_EQ(device_log().back(), (LogLine{false, "dismounted and ejected /media/anna/GARMIN"}));
}

// Ejecting looks at drives alone. A GPS that shows only over MTP gets the same answer as none, and
// the ejector must not be called at all.
TEST_F(Connector, AnMtpOnlyGpsIsNotEjectedHere) {
    add_mtp_garmin("usb:1:5#vid_091e&pid_4b54");
    EXPECT_EQ(display_gps_error(connector->eject_attached_gps().error()),
              "The GPS is not connected.");
    EXPECT_TRUE(ejector->calls().empty());
}

TEST(ChooseGpsBackend, TheFolderGpsWhenTheEnvironmentNamesOne) {
    ::unsetenv("TARNWICK_FOLDER");
    EXPECT_NE(dynamic_cast<const UsbConnector*>(choose_gps_backend().get()), nullptr);

    ::setenv("TARNWICK_FOLDER", "/srv/gps", 1);
    ::setenv("TARNWICK_AS_DRIVE", "", 1);
    ::setenv("TARNWICK_CARD", "/srv/card", 1);
    // Has to stay alive for the rest of the test, because the pointer cast from it on the next
    // line does not own the connector.
    const auto chosen = choose_gps_backend();
    const auto* folder = dynamic_cast<const FolderConnector*>(chosen.get());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->name, "Folder GPS");
    EXPECT_TRUE(folder->as_drive);
    // The folder of TARNWICK_FOLDER is the internal storage and comes first; the one of
    // TARNWICK_CARD follows as the card.
    EXPECT_EQ(folder->storages, (std::vector<StorageFolder>{{"Internal Storage", "/srv/gps"},
                                                            {"SD Card", "/srv/card"}}));
}

}  // namespace
}  // namespace tarnwick::device

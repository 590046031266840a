// The folder GPS as the application reaches it, from its environment: a car GPS, a handheld and
// a watch, each as a plain folder or a USB drive, with and without a memory card, backed up,
// cleared, sent routes, courses and maps, and a map send that fails.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "device/folder.hpp"
#include "device/gps_backup.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"
#include "device/gps_send.hpp"
#include "gps_fixtures.hpp"
#include "step_faults.hpp"

namespace tarnwick::device {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// A row of the table below: one kind of GPS and the names its runs use. The file paths are
// relative to the top of the GPS; deleted and replaced name files that make has put there, so a
// change to a fixture has to be followed here.
struct Kind {
    std::string_view name;
    void (*make)(const fs::path&);
    GpsLayout layout;
    std::string_view deleted;    // a route file the GPS tab deletes
    std::string_view replaced;   // a route file sent again under its name (any case)
    std::string_view sent_name;  // the name it is sent under
    std::string_view routes;     // where route files go
    std::string_view extension;
    std::string_view map_folder;  // empty: takes no maps
};

// Rows are picked by their index, and the Values list at the end of the file names 0, 1 and 2, so
// a new row is run only once its index is added there.
const Kind kinds[] = {
    {"car", make_car_gps, GpsLayout::CarGps, "GPX/Alps 2.gpx", "GPX/Alps 10.gpx", "ALPS 10.gpx",
     "GPX", ".gpx", "Map"},
    {"handheld", make_handheld, GpsLayout::Handheld, "Garmin/GPX/b.gpx", "Garmin/GPX/A.GPX",
     "a.gpx", "Garmin/GPX", ".gpx", "Garmin"},
    {"watch", make_watch, GpsLayout::Watch, "GARMIN/NewFiles/Trip.gpx", "GARMIN/NewFiles/Loop.fit",
     "Loop.fit", "GARMIN/NewFiles", ".fit", ""},
};

class FolderGpsJobs : public ::testing::TestWithParam<std::tuple<int, bool, bool>> {
  protected:
    // The members are set up before the body runs, so temp already exists when top() and card()
    // are used. The connector is made last because it takes its settings from the environment
    // variables set here.
    FolderGpsJobs()
        : kind(kinds[std::get<0>(GetParam())]),
          as_drive(std::get<1>(GetParam())),
          with_card(std::get<2>(GetParam())) {
        device_log();
        kind.make(top());
        // The card folder exists in each run, with or without a card, so what leaves the GPS with
        // one storage is the unset variable and not a missing folder.
        fs::create_directories(card());
        ::setenv("TARNWICK_FOLDER", top().c_str(), 1);
        // Environment variables outlive a test within the process, so the setting a run does
        // without is unset; otherwise a plain folder run could be taken for a drive after a drive
        // run.
        if (as_drive) {
            ::setenv("TARNWICK_AS_DRIVE", "", 1);
        } else {
            ::unsetenv("TARNWICK_AS_DRIVE");
        }
        if (with_card) {
            ::setenv("TARNWICK_CARD", card().c_str(), 1);
        } else {
            ::unsetenv("TARNWICK_CARD");
        }
        connector = folder_connector_from_environment();
    }

    fs::path top() const { return temp / "GPS"; }
    fs::path card() const { return temp / "Card"; }
    fs::path backups() const { return temp / "Roaming/Tarnwick/Backups"; }

    // Opens the GPS as it is on disk now. With a failing step given, the device is wrapped before
    // it is analysed, and the first call of that step fails. The checks are EXPECT because ASSERT
    // returns without a value, which a function returning OpenedGps cannot do.
    OpenedGps open(std::optional<std::pair<DeviceStep, Failure>> failing = std::nullopt) {
        auto device = connector->open_gps();
        EXPECT_TRUE(device);
        std::unique_ptr<GpsDevice> opened = std::move(*device);
        if (failing) {
            auto faulty = std::make_unique<FailingStepDevice>(std::move(opened));
            faulty->fail_call(failing->first, 1, failing->second);
            opened = std::move(faulty);
        }
        auto gps = analyse_gps_storages(std::move(opened), backups());
        EXPECT_TRUE(gps) << display_gps_error(gps.error());
        return std::move(*gps);
    }

    // Writes a map to send, size bytes of one letter, in a folder outside the GPS and the card.
    // Different letters tell the maps apart when they are read back.
    std::string map_source(std::string_view name, std::size_t size, char fill) const {
        const fs::path path = temp / "maps" / name;
        write_file(path, std::string(size, fill));
        return path.string();
    }

    TempFolder temp;
    const Kind& kind;
    const bool as_drive;
    const bool with_card;
    std::optional<FolderConnector> connector;
};

// One opened GPS goes through the steps in turn, so each step works on what the ones before it
// left, and the checks against Backups cover them together.
TEST_P(FolderGpsJobs, BackUpDeleteAndSend) {
    ASSERT_TRUE(connector);
    ASSERT_TRUE(connector->is_gps_present());
    // Only a drive can be ejected. The open that follows still expects to find the GPS, so
    // ejecting here must leave its folder in place.
    EXPECT_EQ(connector->eject_attached_gps().has_value(), as_drive);

    OpenedGps gps = open();
    EXPECT_EQ(gps.device->is_usb_drive(), as_drive);
    EXPECT_EQ(gps.storages.size(), with_card ? 2u : 1u);
    EXPECT_EQ(gps.layout, kind.layout);
    // Taken before the first change, since the checks against Backups below compare with these
    // bytes. It covers the GPS only, not the card.
    const auto originals = files_under(top());

    // Saving a file of the GPS to the computer.
    const auto routes = list_route_files(gps);
    ASSERT_TRUE(routes && !routes->empty());
    auto saved = back_up_gps_file(gps, routes->front());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->parent_path(), backups());
    std::string relative = entry_relative_path(routes->front());
    // The path may come with backslashes, which would be part of a file name here; GPX\Alps 2.gpx
    // has to become GPX/Alps 2.gpx before it is joined to top().
    std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_EQ(read_file(*saved), read_file(top() / relative));

    // Deleting a file chosen on the GPS tab.
    const GpsFileEntry chosen = [&] {
        // Looks the file up in a listing of the routes folder, not through list_route_files, so a
        // file of another type than the routes sent is found too: on the watch it is Trip.gpx,
        // while courses are .fit files.
        const fs::path relative(kind.deleted);
        const auto listed = gps.device->list_folder(*gps.storages[0].routes_folder);
        for (const auto& entry : *listed) {
            if (entry.name == relative.filename()) return entry;
        }
        return GpsFileEntry{};
    }();
    ASSERT_FALSE(chosen.name.empty());
    ASSERT_TRUE(back_up_and_delete_gps_files(gps, std::vector{chosen}));
    EXPECT_FALSE(fs::exists(top() / kind.deleted));

    // Route files or courses: one replacing a file of its name, one new; on the card, a new one
    // in a routes folder made for it.
    const std::vector<FileToSend> files{
        {std::string(kind.sent_name), file_bytes_of("sent again")},
        {fmt::format("Trip{}", kind.extension), file_bytes_of("a new trip")},
    };
    ASSERT_TRUE(send_route_files_to_gps(gps, files, {}, std::nullopt));
    // Read under the name as sent: on the car GPS, ALPS 10.gpx has taken the place of Alps 10.gpx,
    // with the new case.
    EXPECT_EQ(read_file(top() / kind.routes / kind.sent_name), "sent again");
    EXPECT_EQ(read_file(top() / kind.routes / fmt::format("Trip{}", kind.extension)), "a new trip");
    if (with_card) {
        const std::vector<FileToSend> to_card{
            {fmt::format("Card{}", kind.extension), file_bytes_of("on the card")}};
        ASSERT_TRUE(send_route_files_to_gps(gps, to_card, {}, "SD Card"));
        // kind.routes does not serve for the card: the watch's own folder is spelt GARMIN, but on
        // the empty card the send makes Garmin/NewFiles.
        const std::string routes_on_card =
            kind.layout == GpsLayout::CarGps
                ? "GPX"
                : (kind.layout == GpsLayout::Handheld ? "Garmin/GPX" : "Garmin/NewFiles");
        EXPECT_EQ(read_file(card() / routes_on_card / fmt::format("Card{}", kind.extension)),
                  "on the card");
    }

    // Maps.
    auto map_sent =
        send_map_to_gps(gps, map_source("new.img", 6000, 'n'), "gmapsupp.img", std::nullopt);
    if (kind.map_folder.empty()) {
        EXPECT_EQ(display_gps_error(map_sent.error()),
                  "This watch takes no maps from Tarnwick. Courses go to it; maps do not.");
    } else {
        ASSERT_TRUE(map_sent) << display_gps_error(map_sent.error());
        EXPECT_EQ(read_file(top() / kind.map_folder / "gmapsupp.img"), std::string(6000, 'n'));
        if (with_card) {
            ASSERT_TRUE(
                send_map_to_gps(gps, map_source("card.img", 100, 'c'), "gmapsupp.img", "SD Card"));
            const std::string card_folder = kind.layout == GpsLayout::CarGps ? "Map" : "Garmin";
            EXPECT_EQ(read_file(card() / card_folder / "gmapsupp.img"), std::string(100, 'c'));
        }
    }

    // Whatever was replaced or deleted is whole in Backups.
    EXPECT_TRUE(lost_originals(originals, top(), backups()).empty());
    EXPECT_TRUE(backups_not_whole(originals, backups()).empty());
    EXPECT_TRUE(part_files_under(temp.path()).empty());

    // What the next read of the GPS shows.
    OpenedGps again = open();
    const auto contents = read_gps_contents(again, std::nullopt);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->is_usb_drive, as_drive);
    if (!kind.map_folder.empty()) {
        // The car GPS has a second map beside gmapsupp.img. Replacing adds none, so a car GPS with
        // a card shows 2 + 1 = 3 maps, and a handheld without one 1 + 0 = 1.
        const std::size_t on_internal = kind.layout == GpsLayout::CarGps ? 2 : 1;
        EXPECT_EQ(contents->map_files.size(), on_internal + (with_card ? 1 : 0));
    }
}

TEST_P(FolderGpsJobs, FailedMapSendPutsTheOldMapBack) {
    if (kind.map_folder.empty()) GTEST_SKIP() << "a watch takes no maps";
    const std::string old_map = read_file(top() / kind.map_folder / "gmapsupp.img");
    // Only the first write is made to fail, halfway, so that putting the old map back can still
    // work.
    OpenedGps gps = open(std::pair{DeviceStep::Write, Failure::Midway});
    std::vector<std::string> stages;
    auto sent = send_map_to_gps(gps, map_source("new.img", 9000, 'n'), "gmapsupp.img", std::nullopt,
                                [&](std::string_view label, double) {
                                    if (stages.empty() || stages.back() != label) {
                                        stages.emplace_back(label);
                                    }
                                });
    ASSERT_FALSE(sent);
    EXPECT_TRUE(display_gps_error(sent.error()).starts_with("Could not send gmapsupp.img: "));
    EXPECT_NE(display_gps_error(sent.error())
                  .find(" The old gmapsupp.img was put back; a copy is "
                        "also in "),
              std::string::npos);
    EXPECT_EQ(stages, (std::vector<std::string>{"Backing up the old map", "Sending the map",
                                                "Putting the old map back"}));
    EXPECT_EQ(read_file(top() / kind.map_folder / "gmapsupp.img"), old_map);
    EXPECT_TRUE(part_files_under(temp.path()).empty());
    ASSERT_EQ(names_in(backups()).size(), 1u);
    EXPECT_EQ(read_file(backups() / names_in(backups())[0]), old_map);
}

// Leftover part files are planted in the folders a send writes to, with look-alikes around them,
// and only the leftovers may go.
TEST_P(FolderGpsJobs, PartFilesOfWritesCutOffEarlierGoWhenASendOpensTheStorage) {
    // Sent names carry a time stamp, so no later send of the same name would remove these.
    std::vector<std::string> ours{
        fmt::format("{}/Ride 0713-101500.gpx.tarnwick-part", kind.routes)};
    if (!kind.map_folder.empty()) {
        ours.push_back(fmt::format("{}/Alps.img.tarnwick-part", kind.map_folder));
    }
    if (kind.layout == GpsLayout::Watch) ours.push_back("GARMIN/Courses/Hill.fit.tarnwick-part");
    // Each cut off: a GPX and a FIT file's start, part of a map.
    for (const std::string& path : ours)
        write_file(top() / path, path.ends_with(".fit.tarnwick-part") ? "\x0E\x10" : "<gpx>half");
    // Not ours, or not where a send writes, or on a storage the send does not open.
    write_file(top() / "Stray.tarnwick-part", "top");
    write_file(top() / kind.routes / "Notes.tarnwick-part.txt", "notes");
    // A folder with the ending of a part file has to stay. files_under lists files, so the folder
    // gets its own check below.
    fs::create_directories(top() / kind.routes / "Kept.tarnwick-part");
    // Written in runs with and without a card. Even when the card is a storage of the GPS, a
    // clean-up for the GPS's own storage leaves it alone.
    write_file(card() / kind.routes / "Card.gpx.tarnwick-part", "card");
    std::map<std::string, std::string> kept = files_under(top());
    for (const std::string& path : ours)
        kept.erase(path);

    OpenedGps gps = open();
    device_log().clear();
    remove_part_files_left(gps, std::nullopt);
    EXPECT_EQ(files_under(top()), kept);
    EXPECT_TRUE(fs::is_directory(top() / kind.routes / "Kept.tarnwick-part"));
    EXPECT_TRUE(fs::exists(card() / kind.routes / "Card.gpx.tarnwick-part"));
    for (const std::string& path : ours) {
        const fs::path part(path);
        // The log names only the last folder of the path, so a part file in a handheld's
        // Garmin/GPX is logged under GPX/.
        EXPECT_TRUE(logged(
            {false, fmt::format("removed {}/{}, left by a write that was cut off",
                                part.parent_path().filename().string(), part.filename().string())}))
            << path;
    }
    EXPECT_EQ(device_log().size(), ours.size());
}

// A USB drive pulled out as a map send asks for room: the disk no longer answers, which is not
// a GPS with 0 bytes free.
TEST(FolderGpsPulledOut, AMapSendFindingNoAnswerForRoomAndNoGpsSaysItIsNotConnected) {
    device_log();
    TempFolder temp;
    const fs::path top = temp.path() / "GPS";
    make_car_gps(top);
    const fs::path map = temp.path() / "Soak1.img";
    write_file(map, std::string(1536, 'm'));

    auto device =
        std::make_unique<FailingStepDevice>(open_volume_drive({{"Internal Storage", top}}));
    // The folder is renamed the moment room is asked for, so the question and the listing of Map
    // after it both find nothing. The map to send lies outside it and can still be read.
    device->before_asking_free_space([&] { fs::rename(top, temp.path() / "Unplugged"); });
    auto gps = analyse_gps_storages(std::move(device), temp.path() / "Backups");
    ASSERT_TRUE(gps);
    device_log().clear();
    auto sent = send_map_to_gps(*gps, map, "Soak1.img", std::nullopt);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), GpsError::not_connected());
    ASSERT_EQ(device_log().size(), 1u);
    EXPECT_TRUE(device_log()[0].is_error);
    // Only the start is compared, since what follows the bracket is the reason the listing failed.
    EXPECT_TRUE(device_log()[0].text.starts_with(
        "not sending Soak1.img: the GPS does not say how much room it has, and Map cannot be "
        "listed now ("))
        << device_log()[0].text;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FolderGpsJobs,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Gives names such as carAsDrive or watchAsDriveWithCard. GoogleTest
                             // wants them unique and made of letters, digits and underscores,
                             // which limits what a kind may be called.
                             return fmt::format("{}{}{}", kinds[std::get<0>(info.param)].name,
                                                std::get<1>(info.param) ? "AsDrive" : "",
                                                std::get<2>(info.param) ? "WithCard" : "");
                         });

}  // namespace
}  // namespace tarnwick::device

/*
 * Exercises folder-backed GPS storage against real files in a temporary folder, checking both the
 * values that calls return and what is left on disk. Most cases open a device through a connector,
 * take the entries it returns and feed them back into later calls, so an id made by one method
 * must be understood by the others. Free space is a running count held by the opened device,
 * except where a test supplies its own volume query. Small readers defined inside the tests run
 * code in the middle of a write, which is how the state between start and finish is observed.
 * Later cases cover replacing an existing file, choosing a connector from environment variables,
 * and copying file to file.
 */
#include "device/folder.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "device/file_stream.hpp"
#include "gps_fixtures.hpp"

namespace tarnwick::device {
namespace {
namespace fs = std::filesystem;
using testing::bytes_of;
using testing::device_log;
using testing::LogLine;
using testing::names_in;
using testing::names_of;
using testing::read_file;
using testing::TempFolder;
using testing::text_of;
using testing::write_file;

// Fixture for a device with a single storage, "Internal Storage", kept in the gps folder below
// temp. Keeping the storage one level down leaves room beside it for files that the device must
// not reach.
class FolderGps : public ::testing::Test {
  protected:
    // The storage folder has to exist before open(), since a connector whose folder is missing
    // reports that no GPS is connected. The temp member is already constructed when this body
    // runs.
    FolderGps() { fs::create_directories(internal_path()); }

    fs::path internal_path() const { return temp / "gps"; }

    // Opens a new device over the same folder, with start_bytes as its initial free space. The
    // connector is a local that ends with this call, so the returned device has to work without
    // it. Calling open() twice in a test gives two devices with separate space counts.
    std::unique_ptr<FolderStorage> open(std::uint64_t start_bytes = 2'740'000'000) {
        FolderConnector connector({{"Internal Storage", internal_path()}}, false);
        connector.start_bytes = start_bytes;
        auto opened = open_folder_gps(connector);
        EXPECT_TRUE(opened);
        return std::move(*opened);
    }

    // Makes a folder at the top of the storage: the nullopt parent stands for the storage itself.
    // The returned entry carries the id that later calls need to find the folder.
    GpsFileEntry folder(GpsDevice& device, std::string_view name) {
        auto made = device.make_folder("Internal Storage", std::nullopt, name);
        EXPECT_TRUE(made) << display_gps_error(made.error());
        return *made;
    }

    // Announces exactly as many bytes as the content holds, so the reader and the stated size
    // agree. Tests that need them to differ call write_file directly.
    GpsResult<GpsFileEntry> write(GpsDevice& device, const GpsFileEntry& in, std::string_view name,
                                  std::string_view content) {
        MemoryReader reader(bytes_of(content));
        return device.write_file(in, name, reader, content.size(), {});
    }

    TempFolder temp;
};

TEST_F(FolderGps, WritesListsReadsAndDeletesWithCountedSpace) {
    auto device = open();
    EXPECT_EQ(device->device_name(), "Folder GPS");
    EXPECT_FALSE(device->is_usb_drive());
    EXPECT_TRUE(device->identity_properties().empty());

    const GpsFileEntry gpx = folder(*device, "GPX");
    EXPECT_EQ(gpx, (GpsFileEntry{"Internal Storage:GPX", "Internal Storage", "GPX", 0, true}));
    // With a parent entry the new id is the parent's id, a backslash and the name, whatever
    // separator the disk uses. Only the step from the storage prefix to the first name has no
    // backslash.
    const GpsFileEntry archive = *device->make_folder("Internal Storage", gpx, "Archive");
    EXPECT_EQ(archive.id, "Internal Storage:GPX\\Archive");

    const std::string content(1000, 'x');
    const auto written = write(*device, gpx, "Current.gpx", content);
    ASSERT_TRUE(written) << display_gps_error(written.error());
    EXPECT_EQ(*written, (GpsFileEntry{"Internal Storage:GPX\\Current.gpx", "Internal Storage",
                                      "Current.gpx", 1000, false}));
    EXPECT_EQ(read_file(internal_path() / "GPX/Current.gpx"), content);
    EXPECT_EQ(names_in(internal_path() / "GPX"),
              (std::vector<std::string>{"Archive", "Current.gpx"}));

    // The 1000 written bytes come off the count. The count belongs to the device and not to one
    // storage, so an unknown name gets the same answer here, unlike on a device that asks the
    // volume.
    EXPECT_EQ(device->free_space("Internal Storage"), 2'740'000'000u - 1000);
    EXPECT_EQ(device->free_space("anything"), 2'740'000'000u - 1000);
    // The storage listing still gives the starting 2,740,000,000 after the write, while free_space
    // has gone down by 1000. The second figure is twice the first.
    EXPECT_EQ(device->list_storages(),
              (std::vector<StorageInfo>{
                  {"Internal Storage", "Internal Storage", 2'740'000'000, 5'480'000'000}}));

    auto listed = device->list_folder(gpx);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // Matched by name because the order in which list_folder returns entries is not part of what
    // is checked. Listed entries must equal the ones that make_folder and write_file returned, id
    // and size included.
    for (const auto& entry : *listed) {
        EXPECT_EQ(entry, entry.name == "Archive" ? archive : *written);
    }
    const auto top = device->list_storage_top("Internal Storage");
    ASSERT_TRUE(top);
    EXPECT_EQ(*top, std::vector<GpsFileEntry>{gpx});

    EXPECT_EQ(text_of(*device->read_whole_file(*written)), content);

    ASSERT_TRUE(device->delete_file(*written));
    EXPECT_FALSE(fs::exists(internal_path() / "GPX/Current.gpx"));
    // Deleting gives the file's 1000 bytes back to the count, which returns to its starting value.
    EXPECT_EQ(device->free_space("Internal Storage"), 2'740'000'000u);

    // Another 1000 bytes lower the first device's count, but a newly opened device starts from the
    // full figure again: the files already in the folder are not subtracted.
    ASSERT_TRUE(write(*device, gpx, "again.gpx", content));
    EXPECT_EQ(open()->free_space("Internal Storage"), 2'740'000'000u);
}

TEST_F(FolderGps, RefusesBadNamesBeforeAnythingElse) {
    // No room and an unknown storage: the name is still the first thing refused.
    auto device = open(0);
    const GpsFileEntry nowhere{"Nowhere:GPX", "Nowhere", "GPX", 0, true};
    // The last name is built with an explicit length of 3, because a string_view made from the
    // bare literal would stop at the zero byte and become the acceptable name "a".
    for (std::string_view name :
         {std::string_view(""), std::string_view("."), std::string_view(".."),
          std::string_view("a/b"), std::string_view("a:b"), std::string_view("a\\b"),
          std::string_view("a\0b", 3)}) {
        const GpsError refused = GpsError::other(fmt::format("\"{}\" is not a file name.", name));
        MemoryReader reader(bytes_of("x"));
        EXPECT_EQ(device->write_file(nowhere, name, reader, 1, {}).error(), refused) << name;
        EXPECT_EQ(device->make_folder("Nowhere", std::nullopt, name).error(), refused) << name;
    }
    // A refusal must come before anything is created, so the storage folder is still empty after
    // all the attempts.
    EXPECT_TRUE(names_in(internal_path()).empty());
}

// Each call that takes a storage or an entry must give the same error, naming the storage. Both
// entries are otherwise well formed, so the storage name is the only reason for refusal.
TEST_F(FolderGps, UnknownStorageIsNamed) {
    auto device = open();
    const GpsError unknown = GpsError::other("no storage called Nowhere");
    const GpsFileEntry file{"Nowhere:a.gpx", "Nowhere", "a.gpx", 1, false};
    const GpsFileEntry gpx{"Nowhere:GPX", "Nowhere", "GPX", 0, true};
    FileBytes sink;
    MemoryWriter writer(sink);
    MemoryReader reader(bytes_of("x"));
    EXPECT_EQ(device->list_storage_top("Nowhere").error(), unknown);
    EXPECT_EQ(device->list_folder(gpx).error(), unknown);
    EXPECT_EQ(device->make_folder("Nowhere", std::nullopt, "GPX").error(), unknown);
    EXPECT_EQ(device->read_file_into(file, writer, {}).error(), unknown);
    EXPECT_EQ(device->read_whole_file(file).error(), unknown);
    EXPECT_EQ(device->write_file(gpx, "a.gpx", reader, 1, {}).error(), unknown);
    EXPECT_EQ(device->delete_file(file).error(), unknown);
}

TEST_F(FolderGps, WritesThroughAPartFileThatTakesTheNameWhenComplete) {
    auto device = open();
    const GpsFileEntry gpx = folder(*device, "GPX");

    // A reader that looks at the folder while the write is under way.
    class Watching final : public ByteReader {
      public:
        explicit Watching(fs::path folder) : folder_(std::move(folder)) {}
        GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
            // Nothing has been given yet on the first call, so this is the state before any
            // content arrives. Later calls find given_ above zero and leave the record alone,
            // including the one that returns 0 for the end.
            if (given_ == 0) seen = names_in(folder_);
            const std::size_t count = std::min<std::size_t>(buffer.size(), 5 - given_);
            std::fill_n(buffer.begin(), count, 'y');
            given_ += count;
            return count;
        }
        std::vector<std::string> seen;

      private:
        fs::path folder_;
        std::size_t given_ = 0;
    };
    Watching reader(internal_path() / "GPX");
    ASSERT_TRUE(device->write_file(gpx, "Trip.gpx", reader, 5, {}));
    // The part file is created before the first byte is requested, and the final name does not
    // appear until the content is complete. A write that is interrupted therefore never leaves a
    // partial file under the real name.
    EXPECT_EQ(reader.seen, std::vector<std::string>{"Trip.gpx.tarnwick-part"});
    EXPECT_EQ(names_in(internal_path() / "GPX"), std::vector<std::string>{"Trip.gpx"});
}

TEST(PartFileName, FitsIn255BytesCutBetweenCharacters) {
    const auto repeated = [](std::string_view unit, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    // The suffix takes 14 bytes, so 255 - 14 = 241 bytes remain for the name.
    EXPECT_EQ(part_file_name(std::string(300, 'n')), std::string(241, 'n') + ".tarnwick-part");
    EXPECT_EQ(part_file_name("Trip.gpx"), "Trip.gpx.tarnwick-part");
    // Each of these characters takes two bytes in UTF-8. 241 is odd, so 120 characters (240 bytes)
    // are kept and the last byte goes unused; cutting at exactly 241 would split a character.
    EXPECT_EQ(part_file_name(repeated("\u00e9", 250)), repeated("\u00e9", 120) + ".tarnwick-part");
    // Each unit is two four-byte characters, 8 bytes together. 241 bytes hold 60 such characters,
    // which is 30 whole units.
    EXPECT_EQ(part_file_name(repeated("\U0001F1E8\U0001F1ED", 40)),
              repeated("\U0001F1E8\U0001F1ED", 30) + ".tarnwick-part");
}

TEST_F(FolderGps, ANameUpToTheFoldersLimitIsWrittenThroughItsPartFile) {
    auto device = open(1'000'000);
    const GpsFileEntry gpx = folder(*device, "GPX");
    std::string name;
    // The name itself fits in 255 bytes, but with the 14-byte suffix appended in full it would
    // not. The write works only if the part name is shortened while the final name keeps its full
    // length.
    for (int i = 0; i < 62; ++i)
        name += "\U0001F600";
    name += "a.gpx";  // 254 bytes
    MemoryReader source(bytes_of("trip"));
    ASSERT_TRUE(device->write_file(gpx, name, source, 4, {}));
    EXPECT_EQ(names_in(internal_path() / "GPX"), std::vector<std::string>{name});
}

TEST_F(FolderGps, FailedWritesLeaveNoPartFileAndNoTarget) {
    auto device = open(10'000);
    const GpsFileEntry gpx = folder(*device, "GPX");

    // First way to fail: the source ends ten bytes before the announced size. Reaching the end
    // early counts as an error even though no read failed.
    const std::string short_content(990, 's');
    MemoryReader short_source(bytes_of(short_content));
    EXPECT_EQ(device->write_file(gpx, "a.gpx", short_source, 1000, {}).error(),
              GpsError::other("only 990 of 1000 bytes of a.gpx came to be written"));

    // Delivers up to 100 bytes on the first call and fails on the second, so the error arrives
    // when part of the file has already been written. The buffer is left unfilled because the
    // content is never looked at.
    class Failing final : public ByteReader {
      public:
        GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
            if (calls_++ > 0) return std::unexpected(GpsError::other("the cable came out"));
            return std::min<std::size_t>(buffer.size(), 100);
        }

      private:
        int calls_ = 0;
    };
    Failing failing;
    // The reader's own error comes back unchanged, not wrapped in a message about a short write.
    EXPECT_EQ(device->write_file(gpx, "b.gpx", failing, 1000, {}).error(),
              GpsError::other("the cable came out"));

    // Both failures remove their part file and leave the count at 10,000: bytes of an unfinished
    // write are not charged.
    EXPECT_TRUE(names_in(internal_path() / "GPX").empty());
    EXPECT_EQ(device->free_space("Internal Storage"), 10'000u);
}

TEST_F(FolderGps, NeverWritesOverAFileAndKeepsPartFilesThen) {
    auto device = open();
    const GpsFileEntry gpx = folder(*device, "GPX");
    write_file(internal_path() / "GPX/Route.gpx", "old");
    // A leftover part file would normally be cleared by a new write to this name. Here the
    // existing target must stop the write first, so the leftover stays as it was.
    write_file(internal_path() / "GPX/Route.gpx.tarnwick-part", "cut off");
    EXPECT_EQ(write(*device, gpx, "Route.gpx", "new").error(),
              GpsError::other("Route.gpx is already in GPX, and is not written over."));
    EXPECT_EQ(read_file(internal_path() / "GPX/Route.gpx"), "old");
    EXPECT_EQ(read_file(internal_path() / "GPX/Route.gpx.tarnwick-part"), "cut off");
}

TEST_F(FolderGps, RemovesAPartFileLeftByACutOffWrite) {
    // Called for its effect on the log, not for its result. The comparison at the end covers the
    // whole list of lines, so lines from earlier work must not be in it.
    device_log();
    auto device = open();
    const GpsFileEntry gpx = folder(*device, "GPX");
    // The content has no closing gpx tag, which marks it as cut off. A part file that ends with
    // the closing tag is treated as a whole file and kept, as the next test shows.
    write_file(internal_path() / "GPX/Route.gpx.tarnwick-part", "<gpx><trk>cut off");
    ASSERT_TRUE(write(*device, gpx, "Route.gpx", "new"));
    EXPECT_EQ(names_in(internal_path() / "GPX"), std::vector<std::string>{"Route.gpx"});
    EXPECT_EQ(device_log(),
              (std::vector<LogLine>{{false,
                                     "removed GPX/Route.gpx.tarnwick-part, left by a write that "
                                     "was cut off"}}));
}

// What stands under the part name and is no file a write cut off left (a folder, a whole file)
// stays, and the write fails without touching it.
TEST_F(FolderGps, APartFileThatIsNotOneCutOffStaysAndTheWriteFails) {
    auto device = open();
    const GpsFileEntry gpx = folder(*device, "GPX");
    // The part name is itself the folder here, with a file inside it, so it cannot be something a
    // cut-off write left.
    write_file(internal_path() / "GPX/Route.gpx.tarnwick-part/inside", "x");
    // Very short but closed, so it counts as a complete file and may hold someone's data.
    const std::string whole = "<gpx version=\"1.1\" creator=\"x\"></gpx>";
    write_file(internal_path() / "GPX/Ride.gpx.tarnwick-part", whole);
    device_log();
    for (const char* name : {"Route.gpx", "Ride.gpx"}) {
        SCOPED_TRACE(name);
        const auto written = write(*device, gpx, name, "new");
        ASSERT_FALSE(written);
        // Only the kind of error is fixed here; the explanation goes to the log, checked below.
        EXPECT_EQ(written.error().kind, GpsErrorKind::Other);
        EXPECT_FALSE(fs::exists(internal_path() / "GPX" / name));
    }
    EXPECT_EQ(read_file(internal_path() / "GPX/Route.gpx.tarnwick-part/inside"), "x");
    EXPECT_EQ(read_file(internal_path() / "GPX/Ride.gpx.tarnwick-part"), whole);
    const auto left = [](const char* part) {
        return LogLine{false, fmt::format("left GPX/{} as it is: it is not a file that a write cut "
                                          "off left empty or cut",
                                          part)};
    };
    EXPECT_EQ(device_log(), (std::vector<LogLine>{left("Route.gpx.tarnwick-part"),
                                                  left("Ride.gpx.tarnwick-part")}));
}

TEST_F(FolderGps, SpaceOfAVolume) {
    // The query captures this variable by reference, so changing it later changes what the device
    // is told. It is declared before the device and so outlives it.
    std::optional<VolumeBytes> answer = VolumeBytes{1000, 8000};
    auto query = std::make_shared<const VolumeQuery>(
        [&answer](const fs::path&) -> std::optional<VolumeBytes> { return answer; });
    write_file(temp / "card/keep", "");
    // Constructed directly, without a connector, to put the test's own query in place of counted
    // space. The query ignores its path, so both storages report the same figures.
    FolderStorage device(VolumeSpace{query},
                         {{"Internal Storage", internal_path()}, {"Memory Card", temp / "card"}},
                         "Garmin GPS (USB drive)", {{"connected as", "a USB drive"}}, true);
    EXPECT_EQ(device.list_storages(),
              (std::vector<StorageInfo>{{"Internal Storage", "Internal Storage", 1000, 8000},
                                        {"Memory Card", "Memory Card", 1000, 8000}}));
    const GpsFileEntry gpx = folder(device, "GPX");
    // A file of exactly the free size is refused, and one byte less goes through. The limit is
    // strict: the size must be below the free bytes.
    EXPECT_EQ(write(device, gpx, "full.gpx", std::string(1000, 'f')).error(),
              GpsError::not_enough_space());
    EXPECT_TRUE(write(device, gpx, "fits.gpx", std::string(999, 'f')));
    // Still 1000 after 999 bytes were written, because the figure comes from the query each time
    // and the device subtracts nothing itself. A name that matches no storage gives 0.
    EXPECT_EQ(device.free_space("Memory Card"), 1000u);
    EXPECT_EQ(device.free_space("Nowhere"), 0u);

    // From here on the query has no answer. Unknown space is treated as none, so even one byte is
    // refused and both free space and capacity read 0.
    answer.reset();
    EXPECT_EQ(write(device, gpx, "tiny.gpx", "t").error(), GpsError::not_enough_space());
    EXPECT_EQ(device.free_space("Internal Storage"), 0u);
    EXPECT_EQ(device.list_storages()[0].capacity_bytes, 0u);
}

TEST_F(FolderGps, CountedSpaceRefusesAFileOfExactlyTheFreeBytes) {
    auto device = open(1000);
    const GpsFileEntry gpx = folder(*device, "GPX");
    // The same strict limit as on a volume: 1000 bytes do not fit into 1000 free, 999 do and leave
    // 1. The refused attempt takes nothing from the count, otherwise the second write would fail
    // too.
    EXPECT_EQ(write(*device, gpx, "a.gpx", std::string(1000, 'a')).error(),
              GpsError::not_enough_space());
    EXPECT_TRUE(write(*device, gpx, "a.gpx", std::string(999, 'a')));
    EXPECT_EQ(device->free_space("Internal Storage"), 1u);
}

TEST_F(FolderGps, ProgressComesOncePerPercent) {
    auto device = open();
    write_file(internal_path() / "empty.gpx", "");
    write_file(internal_path() / "data.gpx", "some bytes");
    // Three stretches of 262,144 bytes and 17 more, 786,449 in total. The small remainder puts the
    // third report just short of the end.
    write_file(internal_path() / "big.img", std::string(3 * 262'144 + 17, 'b'));

    const auto progress_of = [&](GpsFileEntry entry) {
        std::vector<double> reports;
        FileBytes sink;
        MemoryWriter writer(sink);
        EXPECT_TRUE(device->read_file_into(entry, writer, [&](double f) { reports.push_back(f); }));
        return reports;
    };
    EXPECT_TRUE(
        progress_of({"Internal Storage:empty.gpx", "Internal Storage", "empty.gpx", 0, false})
            .empty());
    // The entry says 0 bytes, but the file holds data.
    EXPECT_EQ(progress_of({"Internal Storage:data.gpx", "Internal Storage", "data.gpx", 0, false}),
              std::vector<double>{1.0});
    const auto big = progress_of(
        {"Internal Storage:big.img", "Internal Storage", "big.img", 3 * 262'144 + 17, false});
    // Fractions are cut down to whole percents, not rounded: 262,144 of 786,449 is 33.3 percent
    // and gives 0.33. After three stretches 786,432 bytes are done, 99.998 percent, which stays
    // 0.99, so 1.0 appears only once everything is read.
    EXPECT_EQ(big, (std::vector<double>{0.33, 0.66, 0.99, 1.0}));
}

TEST_F(FolderGps, ReadsWhatTheFileHoldsWhateverTheEntrySays) {
    auto device = open();
    write_file(internal_path() / "a.gpx", "grown since it was listed");
    // The entry claims 3 bytes but the file holds more. The size in an entry is only what was true
    // at listing time and must not limit the read.
    const auto bytes =
        device->read_whole_file({"Internal Storage:a.gpx", "Internal Storage", "a.gpx", 3, false});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(text_of(*bytes), "grown since it was listed");
}

TEST_F(FolderGps, DeleteRefusesFolders) {
    auto device = open();
    const GpsFileEntry gpx = folder(*device, "GPX");
    EXPECT_EQ(device->delete_file(gpx).error(), GpsError::other("GPX is a folder."));
    EXPECT_TRUE(fs::is_directory(internal_path() / "GPX"));
    // Making a folder that already exists is an error, not a silent success, and it is the
    // system's own "file exists" error translated.
    EXPECT_EQ(device->make_folder("Internal Storage", std::nullopt, "GPX").error(),
              gps_error_from_io(std::make_error_code(std::errc::file_exists)));
}

TEST_F(FolderGps, ALinkToAFolderIsListedAsAFile) {
    auto device = open();
    fs::create_directories(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", internal_path() / "Linked");
    const auto top = device->list_storage_top("Internal Storage");
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 1u);
    EXPECT_EQ((*top)[0].name, "Linked");
    // The link is judged by itself and not by its target, so code that descends into entries
    // marked as folders does not follow it out of the storage.
    EXPECT_FALSE((*top)[0].is_folder);
    EXPECT_EQ((*top)[0].size, 0u);
}

// Tries ids that do not spell a plain path below the storage. The storage name in each entry is
// valid, so it is the id that must be refused, and by each operation that accepts an entry.
TEST_F(FolderGps, NoIdLeadsOutsideTheStorage) {
    auto device = open();
    write_file(temp / "secret.txt", "secret");
    write_file(internal_path() / "GPX/inside.gpx", "inside");
    // Two links lead out of the storage: one straight to a file, the other to the folder that
    // contains the storage.
    fs::create_symlink(temp / "secret.txt", internal_path() / "GPX/link.gpx");
    fs::create_directory_symlink(temp.path(), internal_path() / "up");

    // Some of these would reach a file inside the storage if they were tidied up, such as the ones
    // with a lone dot or a doubled backslash. They are refused as well: ids are not normalised, so
    // one file has one spelling.
    const std::vector<std::string> ids = {
        "Internal Storage:..\\secret.txt",
        "Internal Storage:GPX\\..\\..\\secret.txt",
        "Internal Storage:GPX\\.\\inside.gpx",
        "Internal Storage:GPX\\\\inside.gpx",
        "Internal Storage:\\GPX\\inside.gpx",
        "Internal Storage:GPX\\",
        "Internal Storage:/etc/passwd",
        "Internal Storage:../secret.txt",
        std::string("Internal Storage:GPX\\inside.gpx\0/../x", 37),
        // Links are followed to where they lead.
        "Internal Storage:GPX\\link.gpx",
        "Internal Storage:up\\secret.txt",
        // Without the storage's prefix the id is taken whole as the relative path.
        "..\\secret.txt",
    };
    // Each id is used once as a file, for reading and deleting, and once as a parent folder, for
    // listing, writing and making a folder. The results alone are not enough, so the disk is
    // compared after the loop.
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const GpsFileEntry file{id, "Internal Storage", "secret.txt", 6, false};
        EXPECT_FALSE(device->read_whole_file(file));
        EXPECT_FALSE(device->delete_file(file));
        const GpsFileEntry folder{id, "Internal Storage", "x", 0, true};
        EXPECT_FALSE(device->list_folder(folder));
        EXPECT_FALSE(write(*device, folder, "new.gpx", "n"));
        EXPECT_FALSE(device->make_folder("Internal Storage", folder, "New"));
    }
    EXPECT_EQ(read_file(temp / "secret.txt"), "secret");
    EXPECT_EQ(read_file(internal_path() / "GPX/inside.gpx"), "inside");
    // Neither new.gpx nor New may have appeared outside the storage or in GPX, and the link must
    // still be there after the attempts to delete through it.
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"gps", "secret.txt"}));
    EXPECT_EQ(names_in(internal_path() / "GPX"),
              (std::vector<std::string>{"inside.gpx", "link.gpx"}));

    // The properly spelled id of the same file works, which shows that the refusals above come
    // from the spelling and not from the file or the storage.
    const GpsFileEntry inside{"Internal Storage:GPX\\inside.gpx", "Internal Storage", "inside.gpx",
                              6, false};
    EXPECT_TRUE(device->read_whole_file(inside));
}

TEST_F(FolderGps, AFileNameWithABackslashIsListedButNeverTakenForAPath) {
    auto device = open();
    // Here a backslash is an ordinary character of a file name; its id would read as GPX\x.gpx.
    write_file(internal_path() / "GPX\\x.gpx", "odd name");
    // The second file sits at the path that the first file's id would spell. Confusing the two
    // would read or delete the wrong one.
    write_file(internal_path() / "GPX/x.gpx", "real route");
    const auto top = device->list_storage_top("Internal Storage");
    ASSERT_TRUE(top);
    GpsFileEntry odd;
    for (const auto& entry : *top) {
        // The top level holds the GPX folder and the odd file, so the one entry that is not a
        // folder is the odd file.
        if (!entry.is_folder) odd = entry;
    }
    ASSERT_EQ(odd.name, "GPX\\x.gpx");
    // The id alone cannot tell the two files apart, so the refusal rests on the entry's name,
    // which contains a backslash. Both files must survive the attempt to delete.
    EXPECT_EQ(device->read_whole_file(odd).error(),
              GpsError::other("\"GPX\\x.gpx\" is not a file name."));
    EXPECT_FALSE(device->delete_file(odd));
    EXPECT_EQ(read_file(internal_path() / "GPX/x.gpx"), "real route");
    EXPECT_EQ(read_file(internal_path() / "GPX\\x.gpx"), "odd name");
}

// Old devices, zips and other programs make names in Latin-1 and the like: they keep their own
// bytes, so that the file they name can still be read and deleted.
TEST_F(FolderGps, NamesThatAreNotUtf8KeepTheirBytesAndStillNameTheFile) {
    auto device = open();
    // The bytes EF and E9 are each followed by an ASCII character here, which makes both names
    // invalid UTF-8. Replacing or dropping such a byte in a name or id would leave an entry that
    // no longer finds its file.
    write_file(internal_path() / "d\xefr" / "caf\xe9.gpx", "latin-1 name");
    const auto top = device->list_storage_top("Internal Storage");
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 1u);
    EXPECT_EQ((*top)[0].name, "d\xefr");
    const auto inside = device->list_folder((*top)[0]);
    ASSERT_TRUE(inside);
    ASSERT_EQ(inside->size(), 1u);
    const GpsFileEntry& file = (*inside)[0];
    EXPECT_EQ(file.name, "caf\xe9.gpx");
    EXPECT_EQ(file.id, "Internal Storage:d\xefr\\caf\xe9.gpx");
    EXPECT_EQ(file.size, 12u);
    const auto read = device->read_whole_file(file);
    ASSERT_TRUE(read) << display_gps_error(read.error());
    EXPECT_EQ(text_of(*read), "latin-1 name");
    ASSERT_TRUE(device->delete_file(file));
    EXPECT_FALSE(fs::exists(internal_path() / "d\xefr" / "caf\xe9.gpx"));
}

TEST_F(FolderGps, ConnectorFollowsItsFolder) {
    FolderConnector missing({{"Internal Storage", temp / "not there"}}, false);
    EXPECT_FALSE(missing.is_gps_present());
    EXPECT_EQ(missing.open_gps().error(), GpsError::not_connected());
    EXPECT_EQ(display_gps_error(missing.open_gps().error()), "The GPS is not connected.");

    FolderConnector file_only({{"Internal Storage", temp / "file"}}, false);
    // The file is created after its connector, and presence is judged at the time of the call. A
    // path that exists but is not a folder does not count as a connected GPS.
    write_file(temp / "file", "not a folder");
    EXPECT_FALSE(file_only.is_gps_present());

    FolderConnector present({{"Internal Storage", internal_path()}}, false);
    EXPECT_TRUE(present.is_gps_present());
    // Ejecting makes sense only for a device presented as a drive. This connector was built with
    // false, so it answers with advice even though its folder is present.
    EXPECT_EQ(present.eject_attached_gps().error(),
              GpsError::other("This GPS is not connected as a USB drive. Unplug it once "
                              "Tarnwick has finished."));
}

// The environment is shared by the whole test process, so these tests set or clear variables
// before relying on them and do not count on the order they run in.
TEST(FolderConnectorFromEnvironment, NoFolderNoConnector) {
    ::unsetenv("TARNWICK_FOLDER");
    EXPECT_FALSE(folder_connector_from_environment());
}

TEST(FolderConnectorFromEnvironment, FolderOnly) {
    TempFolder temp;
    ::setenv("TARNWICK_FOLDER", temp.path().c_str(), 1);
    ::unsetenv("TARNWICK_AS_DRIVE");
    ::unsetenv("TARNWICK_CARD");
    const auto connector = folder_connector_from_environment();
    ASSERT_TRUE(connector);
    EXPECT_EQ(connector->name, "Folder GPS");
    // The default equals 2,740,000,000, the same starting space that the fixture's open() uses.
    EXPECT_EQ(connector->start_bytes, 0xA3511500u);
    EXPECT_EQ(connector->storages, (std::vector<StorageFolder>{{"Internal Storage", temp.path()}}));
    auto device = connector->open_gps();
    ASSERT_TRUE(device);
    EXPECT_FALSE((*device)->is_usb_drive());
}

TEST(FolderConnectorFromEnvironment, AsDriveEvenWhenEmptyAndWithACard) {
    // The drive variable is set to an empty string, which still counts as set: its presence
    // decides, not its value. Neither folder exists yet, so the connector can be built before
    // there is a GPS to find.
    TempFolder temp;
    ::setenv("TARNWICK_FOLDER", (temp / "gps").c_str(), 1);
    ::setenv("TARNWICK_AS_DRIVE", "", 1);
    ::setenv("TARNWICK_CARD", (temp / "card").c_str(), 1);
    ::setenv("TARNWICK_FOLDER_NAME", "Garmin DriveSmart 66", 1);
    const auto connector = folder_connector_from_environment();
    ::unsetenv("TARNWICK_FOLDER_NAME");
    // Checked after the name variable has been cleared. A failed assertion leaves the test at
    // once, and the name would otherwise remain set for tests that expect the default.
    ASSERT_TRUE(connector);
    EXPECT_EQ(connector->name, "Garmin DriveSmart 66");
    EXPECT_TRUE(connector->as_drive);
    EXPECT_EQ(connector->storages, (std::vector<StorageFolder>{{"Internal Storage", temp / "gps"},
                                                               {"SD Card", temp / "card"}}));
    EXPECT_FALSE(connector->is_gps_present());
    fs::create_directories(temp / "gps");
    // A missing card does not hide the GPS.
    ASSERT_TRUE(connector->is_gps_present());
    auto device = connector->open_gps();
    ASSERT_TRUE(device);
    EXPECT_TRUE((*device)->is_usb_drive());
    EXPECT_EQ(names_of(*(*device)->list_storage_top("Internal Storage")),
              std::vector<std::string>{});
    // The card's folder is never created. Its storage remains in the configuration, and only calls
    // that touch it fail.
    EXPECT_FALSE((*device)->list_storage_top("SD Card"));
    // The result describes the first storage's folder; the card is not mentioned.
    EXPECT_EQ(connector->eject_attached_gps(), "the folder " + (temp / "gps").string());
}

}  // namespace
}  // namespace tarnwick::device

namespace tarnwick::device {
namespace {

// Fixture for replacing a file: GPX holds Route.gpx, the file to replace, and Other.gpx, a
// neighbour that must stay untouched. The device is declared after temp and so is destroyed before
// the folder it works in.
class WriteOver : public ::testing::Test {
  protected:
    WriteOver() {
        write_file(temp / "gps/GPX/Route.gpx", "old route");
        write_file(temp / "gps/GPX/Other.gpx", "other");
        FolderConnector connector({{"Internal Storage", temp / "gps"}}, true);
        // The files above were written straight to disk, so they do not reduce this count: each
        // test starts with exactly 100 free bytes. The small figure makes the accounting easy to
        // follow.
        connector.start_bytes = 100;
        device = std::move(*open_folder_gps(connector));
    }

    // The entry as a listing would give it. The size 9 is the length of "old route" and is the
    // amount credited when the file is replaced.
    GpsFileEntry route() const {
        return {"Internal Storage:GPX\\Route.gpx", "Internal Storage", "Route.gpx", 9, false};
    }

    TempFolder temp;
    std::unique_ptr<FolderStorage> device;
};

TEST_F(WriteOver, TheOldFileStaysUntilTheNewOneIsComplete) {
    // Like the earlier watching reader, but it also keeps the content of the old file at the first
    // read, to show that replacing does not begin by emptying or removing it.
    class Watching final : public ByteReader {
      public:
        explicit Watching(fs::path folder) : folder_(std::move(folder)) {}
        GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
            if (given_ == 0) {
                seen = names_in(folder_);
                old_content = read_file(folder_ / "Route.gpx");
            }
            const std::size_t count = std::min<std::size_t>(buffer.size(), 20 - given_);
            std::fill_n(buffer.begin(), count, 'n');
            given_ += count;
            return count;
        }
        std::vector<std::string> seen;
        std::string old_content;

      private:
        fs::path folder_;
        std::size_t given_ = 0;
    };
    Watching reader(temp / "gps/GPX");
    const auto written = device->write_file_over(route(), "Route.gpx", reader, 20, {});
    ASSERT_TRUE(written) << display_gps_error(written.error());
    // The nullopt says that no separate removal took place: under an unchanged name the finished
    // part file takes the old file's place in one go.
    EXPECT_EQ(*written, (FileWrittenOver{{"Internal Storage:GPX\\Route.gpx", "Internal Storage",
                                          "Route.gpx", 20, false},
                                         std::nullopt}));
    EXPECT_EQ(reader.seen,
              (std::vector<std::string>{"Other.gpx", "Route.gpx", "Route.gpx.tarnwick-part"}));
    EXPECT_EQ(reader.old_content, "old route");
    EXPECT_EQ(read_file(temp / "gps/GPX/Route.gpx"), std::string(20, 'n'));
    EXPECT_EQ(names_in(temp / "gps/GPX"), (std::vector<std::string>{"Other.gpx", "Route.gpx"}));
    // 100 free, plus 9 from the replaced file, minus 20 for the new one, leaves 89.
    EXPECT_EQ(device->free_space("Internal Storage"), 100u + 9 - 20);
}

TEST_F(WriteOver, AFailedWriteLeavesTheOldFileAndNoPartFile) {
    const std::string short_content(5, 's');
    MemoryReader short_source(bytes_of(short_content));
    // The source ends after 5 of the 8 announced bytes. The old file has not been touched by then,
    // so dropping the part file restores the earlier state, and the count stays at 100.
    EXPECT_EQ(device->write_file_over(route(), "Route.gpx", short_source, 8, {}).error(),
              GpsError::other("only 5 of 8 bytes of Route.gpx came to be written"));
    EXPECT_EQ(read_file(temp / "gps/GPX/Route.gpx"), "old route");
    EXPECT_EQ(names_in(temp / "gps/GPX"), (std::vector<std::string>{"Other.gpx", "Route.gpx"}));
    EXPECT_EQ(device->free_space("Internal Storage"), 100u);
}

TEST_F(WriteOver, UnderANewName) {
    MemoryReader taken(bytes_of("new"));
    // Permission to replace covers only the entry passed in. A new name that belongs to a
    // different file is refused like an ordinary write.
    EXPECT_EQ(device->write_file_over(route(), "Other.gpx", taken, 3, {}).error(),
              GpsError::other("Other.gpx is already in GPX, and is not written over."));
    MemoryReader reader(bytes_of("renamed"));
    // The new name differs only in case, which on a case-sensitive file system is a second file.
    // The old one then has to be removed in a step of its own, and old_removal reports how that
    // went.
    const auto renamed = device->write_file_over(route(), "route.gpx", reader, 7, {});
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->old_removal, GpsResult<void>());
    EXPECT_EQ(names_in(temp / "gps/GPX"), (std::vector<std::string>{"Other.gpx", "route.gpx"}));
    EXPECT_EQ(read_file(temp / "gps/GPX/route.gpx"), "renamed");
}

TEST_F(WriteOver, AnOldFileThatCannotGoLeavesTheNewOneWritten) {
    // While the new bytes are read, the old name comes to hold a folder that cannot be unlinked.
    class Swapping final : public ByteReader {
      public:
        explicit Swapping(fs::path old_file) : old_file_(std::move(old_file)) {}
        GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
            if (given_) return 0;
            // A file can always be renamed over or unlinked here, so the old name is turned into a
            // folder with something in it. That makes the removal fail after the new content has
            // been accepted.
            fs::remove(old_file_);
            write_file(old_file_ / "inside", "x");
            std::fill_n(buffer.begin(), 7, 'r');
            given_ = true;
            return 7;
        }

      private:
        fs::path old_file_;
        bool given_ = false;
    };
    Swapping reader(temp / "gps/GPX/Route.gpx");
    const auto written = device->write_file_over(route(), "route.gpx", reader, 7, {});
    ASSERT_TRUE(written) << display_gps_error(written.error());
    EXPECT_EQ(written->entry, (GpsFileEntry{"Internal Storage:GPX\\route.gpx", "Internal Storage",
                                            "route.gpx", 7, false}));
    // Two levels are checked: the outer value says that a removal was attempted, the inner one
    // that it failed. The write as a whole still succeeds, because the new file is complete under
    // its own name.
    ASSERT_TRUE(written->old_removal);
    EXPECT_FALSE(*written->old_removal);
    EXPECT_EQ(read_file(temp / "gps/GPX/route.gpx"), "rrrrrrr");
    EXPECT_TRUE(fs::is_directory(temp / "gps/GPX/Route.gpx"));
    // Nothing was freed.
    EXPECT_EQ(device->free_space("Internal Storage"), 100u - 7);
}

TEST_F(WriteOver, CountsTheOldFilesBytesAsFreed) {
    // 100 free and 9 freed by the old file: 109 bytes do not fit, 108 do.
    const std::string too_big(109, 'b');
    MemoryReader big(bytes_of(too_big));
    EXPECT_EQ(device->write_file_over(route(), "Route.gpx", big, 109, {}).error(),
              GpsError::not_enough_space());
    const std::string fits(108, 'f');
    MemoryReader fitting(bytes_of(fits));
    // The refused attempt changed neither the old file nor the count, so this write starts again
    // from 109 available bytes and leaves 109 - 108 = 1.
    EXPECT_TRUE(device->write_file_over(route(), "Route.gpx", fitting, 108, {}));
    EXPECT_EQ(device->free_space("Internal Storage"), 1u);
}

// File to file the kernel copies; a file that reads as empty to it (those of /proc) still comes
// whole through the buffer.
TEST(CopyWithProgress, BetweenFiles) {
    TempFolder temp;
    // Slightly over 9 MiB, so that the copy needs more than one 8 MiB step and ends on an uneven
    // remainder.
    std::string content(9 * 1048576 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7919 >> 5);
    write_file(temp / "source.img", content);
    // The size is what the caller announces, not what is measured. Files under /proc report a
    // length of 0 although reading them yields text, so the second case announces 0.
    const struct {
        fs::path source;
        std::uint64_t size;
    } cases[] = {{temp / "source.img", content.size()}, {"/proc/self/status", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.string());
        auto reader = FileReader::open(c.source);
        ASSERT_TRUE(reader);
        const fs::path target = temp / "copy";
        // Both cases copy to the same path, so the first copy is cleared away before a new file is
        // created.
        fs::remove(target);
        auto writer = FileWriter::create_new(target);
        ASSERT_TRUE(writer);
        std::vector<double> reports;
        auto copied =
            copy_with_progress(*reader, *writer, c.size, [&](double f) { reports.push_back(f); });
        ASSERT_TRUE(copied) << c.source;
        EXPECT_GT(*copied, 0u);
        // The writer is still open at this point, so the bytes counted as copied must already have
        // reached the file.
        EXPECT_EQ(fs::file_size(target), *copied);
        ASSERT_FALSE(reports.empty());
        // Even when 0 bytes were announced, a copy that moved data ends with a report of 1.0.
        EXPECT_EQ(reports.back(), 1.0);
        // Only the first case compares content: the text under /proc describes the running process
        // and can differ from one read to the next.
        if (c.size > 0) {
            EXPECT_EQ(*copied, c.size);
            EXPECT_EQ(read_file(target), content);
            EXPECT_EQ(reports.size(), 2u);  // 8 MiB of 9, then the rest
        }
    }
}

}  // namespace
}  // namespace tarnwick::device

/*
 * Checks small device helpers without a GPS attached: error texts, name matching, filtering by
 * extension, the storage suffix and the log's change filter. Listing entries come from one
 * builder, so a test has little to choose but names. Where a helper needs a GpsDevice, a stub
 * answers with the listing or error the test has set beforehand.
 */
#include "device/gps.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::device {
namespace {

// Braces evaluate their items from left to right, so the id is built from name before name is
// moved away. Keep the moving item after the copying one.
GpsFileEntry file(std::string name) {
    return {"S:" + name, "S", std::move(name), 10, false};
}

TEST(GpsError, DisplayTexts) {
    EXPECT_EQ(display_gps_error(GpsError::not_connected()), "The GPS is not connected.");
    EXPECT_EQ(display_gps_error(GpsError::in_use_by("Garmin Express")),
              "Garmin Express is using the GPS. Quit it and try again.");
    EXPECT_EQ(display_gps_error(GpsError::no_gpx_folder()), "The GPS has no GPX folder.");
    EXPECT_EQ(display_gps_error(GpsError::belongs_to_gps("Current.gpx")),
              "Current.gpx belongs to the GPS and cannot be changed from here.");
    EXPECT_EQ(display_gps_error(GpsError::not_enough_space()),
              "The GPS does not have enough free space.");
    EXPECT_EQ(display_gps_error(GpsError::other("Something broke.")), "Something broke.");
    // The expected text is taken from the same error code, since the wording of system messages
    // differs between platforms.
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
    const GpsError io = gps_error_from_io(missing);
    EXPECT_EQ(io.kind, GpsErrorKind::Other);
    EXPECT_EQ(display_gps_error(io), missing.message());
}

TEST(GpsOwnFiles, MapsAndCurrentLog) {
    for (const char* own : {"GMAPBMAP.IMG", "gmapprom.img", "gmap3d.img"}) {
        EXPECT_TRUE(is_gps_own_map_entry(file(own))) << own;
    }
    // Near misses: these begin with gmap or end in .img and still do not count as the GPS's own.
    for (const char* user : {"gmapsupp.img", "GMAPSUPP1.IMG", "gmap.gmap", "mymap.img"}) {
        EXPECT_FALSE(is_gps_own_map_entry(file(user))) << user;
    }
    EXPECT_TRUE(is_current_gpx_entry(file("Current.GPX")));
    EXPECT_FALSE(is_current_gpx_entry(file("Current.gpx.bak")));
    EXPECT_FALSE(is_current_gpx_entry(file("Current2.gpx")));
}

TEST(EntryCursor, MatchesIgnoringAsciiCaseOnly) {
    const std::vector<GpsFileEntry> entries{file("Route.gpx"), file("Route.gpx "),
                                            file("\u00c9t\u00e9.gpx"), file("ROUTE.GPX")};
    EntryCursor cursor(entries);
    // The cursor goes on from its last match: the first call gives entry 0, the second passes over
    // the name with a trailing space and gives entry 3, and the third finds nothing left.
    EXPECT_EQ(cursor.next_entry_named("ROUTE.GPX"), entries[0]);
    EXPECT_EQ(cursor.next_entry_named("ROUTE.GPX"), entries[3]);
    EXPECT_EQ(cursor.next_entry_named("ROUTE.GPX"), std::nullopt);
    // A new cursor starts from the first entry again. Only the accented first letter differs in
    // case here, and that is not folded; in the next search just T and GPX differ, so entry 2
    // matches.
    EntryCursor accented(entries);
    EXPECT_EQ(accented.next_entry_named("\u00e9t\u00e9.gpx"), std::nullopt);
    EXPECT_EQ(EntryCursor(entries).next_entry_named("\u00c9T\u00e9.GPX"), entries[2]);
}

// Only list_folder heeds failure; list_storage_top gives the listing regardless, and the other
// methods have fixed answers.
class StubDevice final : public GpsDevice {
  public:
    std::vector<GpsFileEntry> listing;
    std::optional<GpsError> failure;

    std::string device_name() const override { return "Stub"; }
    std::vector<StorageInfo> list_storages() override { return {}; }
    GpsResult<std::vector<GpsFileEntry>> list_storage_top(std::string_view) override {
        return listing;
    }
    GpsResult<std::vector<GpsFileEntry>> list_folder(const GpsFileEntry&) override {
        if (failure) return std::unexpected(*failure);
        return listing;
    }
    GpsResult<GpsFileEntry> make_folder(std::string_view, const std::optional<GpsFileEntry>&,
                                        std::string_view) override {
        return std::unexpected(GpsError::other("no"));
    }
    GpsResult<std::uint64_t> read_file_into(const GpsFileEntry&, ByteWriter&,
                                            const ProgressCallback&) override {
        return 0;
    }
    GpsResult<GpsFileEntry> write_file(const GpsFileEntry&, std::string_view, ByteReader&,
                                       std::uint64_t, const ProgressCallback&) override {
        return std::unexpected(GpsError::other("no"));
    }
    GpsResult<void> delete_file(const GpsFileEntry&) override { return {}; }
    std::uint64_t free_space(std::string_view) override { return 0; }
    MtpIdentity identity_properties() const override { return {}; }
    bool is_usb_drive() const override { return false; }
    GpsResult<FileBytes> read_whole_file(const GpsFileEntry&) override { return FileBytes{}; }
};

TEST(FilesWithExtension, KeepsFilesOfTheExtensionInNaturalOrder) {
    StubDevice device;
    // A folder whose name ends in .gpx must be left out, which a check of the name alone would
    // miss.
    GpsFileEntry folder_named_gpx = file("old.gpx");
    folder_named_gpx.is_folder = true;
    device.listing = {file("route10.gpx"), folder_named_gpx,   file("route.gpx.txt"),
                      file("ROUTE.GPX"),   file("route9.Gpx"), file("a.fit")};
    const auto files = list_files_with_extension(device, file("GPX"), ".gpx");
    ASSERT_TRUE(files);
    std::vector<std::string> names;
    for (const auto& entry : *files)
        names.push_back(entry.name);
    // Digits compare as numbers, so route9 comes before route10, although plain text order would
    // put 1 before 9.
    EXPECT_EQ(names, (std::vector<std::string>{"ROUTE.GPX", "route9.Gpx", "route10.gpx"}));

    device.failure = GpsError::other("the folder is gone");
    EXPECT_EQ(list_files_with_extension(device, file("GPX"), ".gpx").error(), *device.failure);
}

GpsStorage storage(std::string id, std::string name) {
    GpsStorage storage;
    storage.info = {std::move(id), std::move(name), 0, 0};
    return storage;
}

TEST(StorageSuffix, NamesTheStorageOnlyWhenThereAreSeveral) {
    OpenedGps gps;
    gps.storages.push_back(storage("int", "Internal Storage"));
    EXPECT_EQ(storage_suffix(gps, "int"), "");
    EXPECT_EQ(storage_suffix(gps, "unknown"), "");
    gps.storages.push_back(storage("card", "SD Card"));
    // The text is built from the storage's name, not from the id used to look it up.
    EXPECT_EQ(storage_suffix(gps, "card"), " on the SD Card");
    EXPECT_EQ(storage_suffix(gps, "unknown"), "");
}

TEST(LastLogText, LogsOnlyChanges) {
    LastLogText slot;
    EXPECT_TRUE(replace_if_different(slot, "no drive"));
    EXPECT_FALSE(replace_if_different(slot, "no drive"));
    EXPECT_TRUE(replace_if_different(slot, ""));
    // Only the last text is kept, so once a different one has come between, the same words count
    // as a change again.
    EXPECT_TRUE(replace_if_different(slot, "no drive"));
}

}  // namespace
}  // namespace tarnwick::device

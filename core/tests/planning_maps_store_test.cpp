/*
 * Tests the list of planning maps that a store keeps as maps.json in its Maps folder, and the file
 * work around that list. The fixture places copies of one small built map in a Downloads folder
 * outside the store; tests add those by path, then move, note or forget them and read the list
 * back to see what was recorded. Failures come from real file system states, such as a held folder
 * or a directory in the file's place, and from a switch that makes a chosen step of an atomic
 * write fail until it is reset. The last tests cover the path, folder copying and map listing
 * helpers.
 */
#include "core/planning_maps_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"
#include "roads/lib.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;
using store_testing::log_texts;

// The value is not read again; the initialiser is there for its call, which runs with the
// program's static objects, ahead of the tests that look at log_texts().
const bool planning_maps_store_in_utc = store_testing::use_utc_and_keep_log();

// Keeps a folder's entries from being removed or renamed: without write permission for a user,
// with the immutable flag for root, whom permissions do not stop. Undone when it goes.
class HeldFolder {
  public:
    // May fail to hold the folder without throwing, so a test has to ask holds() before it relies
    // on it.
    explicit HeldFolder(fs::path folder) : folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            // On POSIX, removing or renaming an entry needs write permission on the folder that
            // contains it. What lies deeper, inside a bundle in this folder, can still be deleted.
            fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::remove);
            holds_ = true;
            return;
        }
        // Stays open until the destructor, which also tells from fd_ which of the two ways was
        // taken.
        fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        // A file system without inode flags ends here with holds_ still false.
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        // The flags are read first and written back with one bit added, so the folder's other
        // flags survive.
        flags |= FS_IMMUTABLE_FL;
        holds_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // A HeldFolder local to a test body goes before the fixture's members do, so the folder is
    // writable again by the time TemporaryFolder is destroyed.
    ~HeldFolder() {
        if (fd_ >= 0) {
            int flags = 0;
            // Reads the flags afresh and clears the immutable bit alone; where setting it failed,
            // only the descriptor is closed.
            if (holds_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd_);
        } else if (holds_) {
            fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
        }
    }
    // A copy would close the same descriptor a second time and lift the hold early.
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    bool holds() const { return holds_; }

  private:
    fs::path folder_;
    // Stays -1 for a user other than root, which sends the destructor to the permissions branch.
    int fd_ = -1;
    bool holds_ = false;
};

class PlanningMaps : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pointer taken from this result is used after SetUp returns, so the built map must
        // live on beyond this call.
        const auto& built = roads::testing::small_test_map();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so tests may use
        // map without a null check.
        ASSERT_TRUE(built) << built.error();
        map = &*built;
        // Only Downloads is made here. The Maps folder does not exist yet, so a test that writes
        // into it directly creates it first.
        fs::create_directories(outside);
    }

    // A copy of the test map's IMG file outside the Maps folder.
    fs::path img_copy(const std::string& name) {
        const fs::path copy = outside / name;
        fs::copy_file(map->gmapsupp, copy, fs::copy_options::overwrite_existing);
        return copy;
    }
    // A bundle is a folder, hence the recursive copy. Unlike img_copy, it does not overwrite: a
    // second call with the same name throws once it meets a file already there.
    fs::path bundle_copy(const std::string& name) {
        const fs::path copy = outside / name;
        fs::copy(map->bundle, copy, fs::copy_options::recursive);
        return copy;
    }

    const roads::testing::TestMap* map = nullptr;
    // Must stay declared before outside and store, whose initialisers use its path; members are
    // initialised in the order of declaration.
    TemporaryFolder folder;
    fs::path outside = folder.path() / "Downloads";
    PlanningMapsStore store{folder.path() / "Maps"};
};

TEST_F(PlanningMaps, AMapIsAddedOnceWithItsKeysInByteOrder) {
    // With no Maps folder and no maps.json, the list is empty and nothing is logged: a first start
    // is not a fault.
    EXPECT_TRUE(read_planning_maps(store).empty());
    EXPECT_TRUE(log_texts().empty());
    const fs::path alps = img_copy("Alps.img");
    const auto added = add_planning_map_from_path(store, alps);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->name, "Alps");
    EXPECT_EQ(added->bytes, static_cast<std::int64_t>(fs::file_size(alps)));
    EXPECT_FALSE(added->in_app_folder);
    const std::string text = read_file(store.folder / "maps.json");
    EXPECT_TRUE(text.starts_with("[\n  {\"bytes\":")) << text;
    const auto order = {"\"bytes\"",        "\"id\"",   "\"inAppFolder\"",
                        "\"keepAnswered\"", "\"name\"", "\"path\""};
    // Each key has to be found beyond the one before it. The first passes against 0 because
    // "bytes" stands at offset 5, after the bracket, the line break, two spaces and the brace.
    std::size_t last = 0;
    for (const char* key : order) {
        EXPECT_GT(text.find(key), last) << key;
        last = text.find(key);
    }
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(store_testing::json_peer_complaint(store.folder / "maps.json"), "");

    // The same file through a link is the same map; nothing is written.
    fs::create_symlink(alps, outside / "link.img");
    // An unchanged write time shows that the second add left the file alone, rather than writing
    // the same text again.
    const auto time = fs::last_write_time(store.folder / "maps.json");
    EXPECT_EQ(add_planning_map_from_path(store, outside / "link.img"), added);
    EXPECT_EQ(fs::last_write_time(store.folder / "maps.json"), time);

    write_file(outside / "junk.img", "not a map");
    EXPECT_FALSE(add_planning_map_from_path(store, outside / "junk.img"));
    EXPECT_EQ(read_planning_maps(store).size(), 1u);
}

// A folder named in Latin-1, as an older unzip leaves it: maps.json stays readable, shows the
// path with the byte replaced and keeps the bytes, so that the map still opens.
TEST_F(PlanningMaps, APathThatIsNotUtf8IsShownLossilyAndStillOpens) {
    // An entry with a plain path goes in first, so that the check for a single "pathBytes" below
    // has an entry that must do without it.
    ASSERT_TRUE(add_planning_map_from_path(store, img_copy("Alps.img")));
    // The hex escape ends at the n, which is no hex digit, so this is the single byte FC. It is ü
    // in Latin-1 and not valid UTF-8.
    const fs::path latin = outside / "Karten-M\xfcnchen";
    fs::create_directories(latin);
    // The literal percent sign is there because the stored bytes are percent-encoded: it has to
    // come out as %25 to be told from an escape such as %FC.
    fs::copy_file(map->gmapsupp, latin / "Gr\xfcn 100%.img");
    const auto added = add_planning_map_from_path(store, latin / "Gr\xfcn 100%.img");
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->name, "Gr\uFFFDn 100%");
    const std::string real = fs::canonical(latin / "Gr\xfcn 100%.img").string();
    // In memory the path keeps its real bytes; the replacement character belongs to the name and
    // to the text in the file.
    EXPECT_EQ(added->path, real);

    const std::string text = read_file(store.folder / "maps.json");
    EXPECT_EQ(store_testing::json_peer_complaint(store.folder / "maps.json"), "");
    EXPECT_NE(text.find("Karten-M\uFFFDnchen/Gr\uFFFDn 100%.img\",\"pathBytes\":\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Karten-M%FCnchen/Gr%FCn 100%25.img\""), std::string::npos);
    // The first and the last match are at the same place, so exactly one entry carries the key.
    EXPECT_EQ(text.find("\"pathBytes\""), text.rfind("\"pathBytes\""));  // only where needed

    const auto maps = read_planning_maps(store);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[1], *added);
    EXPECT_TRUE(planning_map_file_exists(maps[1]));
    EXPECT_TRUE(roads::open_map_for_routing(planning_map_path(maps[1])));
    EXPECT_FALSE(fs::exists(store.folder / "maps.json.unreadable"));
    // Known by its path, and the list grows on.
    EXPECT_EQ(add_planning_map_from_path(store, latin / "Gr\xfcn 100%.img"), added);
    ASSERT_TRUE(add_planning_map_from_path(store, img_copy("Dolomites.img")));
    EXPECT_EQ(read_planning_maps(store).size(), 3u);

    // Bytes that no longer give the path shown (the path was edited by hand) are not used.
    std::string edited = read_file(store.folder / "maps.json");
    const std::string shown = "Karten-M\uFFFDnchen";
    // Changes the shown path alone: "pathBytes" spells the folder with %FC, so it does not match
    // and now disagrees with "path". The read then takes the shown text, replacement character in
    // the file name included.
    edited.replace(edited.find(shown), shown.size(), "Karten-Munchen");
    write_file(store.folder / "maps.json", edited);
    EXPECT_EQ(read_planning_maps(store)[1].path,
              (fs::canonical(outside) / "Karten-Munchen/Gr\uFFFDn 100%.img").string());
}

TEST_F(PlanningMaps, ABundleTakesItsNameFromInfoXmlAndAMovedOneIsRefreshed) {
    const fs::path first = bundle_copy("Europe.gmap");
    const auto added = add_planning_map_from_path(store, first);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->name, "OSM map");
    EXPECT_GT(added->bytes, 0);
    // The listed path no longer exists after this, yet adding the bundle from its new place must
    // keep the id and the single entry, and change the path.
    fs::rename(first, outside / "Moved.gmap");
    const auto refreshed = add_planning_map_from_path(store, outside / "Moved.gmap");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->id, added->id);
    EXPECT_EQ(refreshed->path, fs::canonical(outside / "Moved.gmap").string());
    EXPECT_EQ(read_planning_maps(store).size(), 1u);
}

TEST_F(PlanningMaps, AnUnparsableListIsCopiedAsideOnceAndAnUnreadableOneIsNeverWrittenOver) {
    fs::create_directories(store.folder);
    // Valid JSON, but an object where a list is expected, so the whole file is copied aside.
    write_file(store.folder / "maps.json", "{}");
    EXPECT_TRUE(read_planning_maps(store).empty());
    EXPECT_EQ(read_file(store.folder / "maps.json.unreadable"), "{}");
    EXPECT_NE(log_texts().back().find("; kept as "), std::string::npos);
    write_file(store.folder / "maps.json",
               R"([{"bytes":1,"id":"a","inAppFolder":false,"name":"n","path":"p"}])");
    // One entry that does not read is left out and kept as it stood, not the list.
    EXPECT_TRUE(read_planning_maps(store).empty());
    EXPECT_NE(log_texts().back().find("missing field `keepAnswered`"), std::string::npos);
    EXPECT_TRUE(log_texts().back().ends_with("; it is left out and kept in the file as it is"));
    EXPECT_EQ(read_file(store.folder / "maps.json.unreadable"), "{}");
    // Even an empty list writes the odd entry back, because the store remembers what the last read
    // left out.
    ASSERT_TRUE(write_planning_maps(store, {}).has_value());
    EXPECT_EQ(
        read_file(store.folder / "maps.json"),
        "[\n  {\"bytes\":1,\"id\":\"a\",\"inAppFolder\":false,\"name\":\"n\",\"path\":\"p\"}\n]");
    // The same bytes already lie in maps.json.unreadable, so this read must not make a second,
    // numbered copy.
    write_file(store.folder / "maps.json", "{}");
    EXPECT_TRUE(read_planning_maps(store).empty());
    EXPECT_FALSE(fs::exists(store.folder / "maps.json.unreadable.2"));
    write_file(store.folder / "maps.json", "[]");

    // A write that fails at any step keeps the list as it was.
    detail::fail_atomic_writes_at(detail::AtomicWriteStep::Sync);
    const PlanningMap one{"ID", "Alps", "/m/Alps.img", 5, false, false};
    EXPECT_FALSE(write_planning_maps(store, std::span(&one, 1)).has_value());
    // Reset before the file is looked at and before the next write, which has to fail for a reason
    // of its own.
    detail::fail_atomic_writes_at(std::nullopt);
    EXPECT_EQ(read_file(store.folder / "maps.json"), "[]");

    fs::remove(store.folder / "maps.json");
    // A directory in the file's place cannot be read as a file even by root, whom permissions
    // would not stop. No read comes before the write, so the write itself has to find this out.
    fs::create_directories(store.folder / "maps.json");
    const auto refused = write_planning_maps(store, std::span(&one, 1));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.find("could not be read, so it is not written over") !=
                std::string::npos);
}

TEST_F(PlanningMaps, MovingIntoTheMapsFolderNumbersTheNameAndRecordsItBeforeTheOriginalGoes) {
    fs::create_directories(store.folder);
    // Both names are taken in the Maps folder, so Alps.img has to pass over "Alps 2.img" and
    // become "Alps 3.img".
    write_file(store.folder / "Alps.img", "x");
    write_file(store.folder / "Alps 2.img", "x");
    const auto alps = add_planning_map_from_path(store, img_copy("Alps.img"));
    ASSERT_TRUE(alps);
    const auto moved = move_planning_map_into_app_folder(store, *alps);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->map.path, (store.folder / "Alps 3.img").string());
    EXPECT_TRUE(moved->map.in_app_folder);
    EXPECT_TRUE(moved->map.keep_answered);
    EXPECT_FALSE(moved->left_behind);
    EXPECT_FALSE(fs::exists(outside / "Alps.img"));
    EXPECT_EQ(read_planning_maps(store).at(0), moved->map);

    const auto capitals = add_planning_map_from_path(store, img_copy("Topo.IMG"));
    ASSERT_TRUE(capitals);
    EXPECT_EQ(move_planning_map_into_app_folder(store, *capitals)->map.path,
              (store.folder / "Topo.gmap").string());

    const auto bundle = add_planning_map_from_path(store, bundle_copy("Europe.gmap"));
    ASSERT_TRUE(bundle);
    // The other answer to the question of moving: the map stays where it is, and only the answer
    // is recorded.
    const auto note = note_planning_map_stays(store, *bundle);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->keep_answered);
    EXPECT_FALSE(note->in_app_folder);
}

// A copy that cannot be made sure on the disk never costs the original: it stays the map.
TEST_F(PlanningMaps, AMapIsCopiedOntoTheDiskBeforeItsOriginalGoes) {
    const auto europe = add_planning_map_from_path(store, bundle_copy("Europe.gmap"));
    ASSERT_TRUE(europe) << europe.error();
    // Made after bundle_copy, which still has to write into this folder. The hold makes a plain
    // rename fail, so the move has to go by way of a copy.
    const HeldFolder held(outside);
    if (!held.holds()) GTEST_SKIP() << "the folder's entries cannot be held here";
    detail::fail_atomic_writes_at(detail::AtomicWriteStep::SyncCopy);
    const auto moved = move_planning_map_into_app_folder(store, *europe);
    // Switched off before the assertions, since a failing ASSERT leaves the function at once and
    // would carry the fault into later tests.
    detail::fail_atomic_writes_at(std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(read_planning_maps(store).at(0), *europe);
    EXPECT_TRUE(roads::open_map_for_routing(outside / "Europe.gmap").has_value());
}

TEST_F(PlanningMaps, AnOriginalThatCannotBeRemovedLeavesTheWholeCopyAsTheMap) {
    const auto europe = add_planning_map_from_path(store, bundle_copy("Europe.gmap"));
    ASSERT_TRUE(europe) << europe.error();
    // The rename fails as well, so the map is copied; then the original's files go, but not
    // its folder.
    const HeldFolder held(outside);
    if (!held.holds()) GTEST_SKIP() << "the folder's entries cannot be held here";
    const auto moved = move_planning_map_into_app_folder(store, *europe);
    ASSERT_TRUE(moved) << moved.error();
    const fs::path copy = store.folder / "Europe.gmap";
    EXPECT_EQ(moved->map.path, copy.string());
    EXPECT_EQ(read_planning_maps(store).at(0), moved->map);
    // The move still counts as done: the list names the copy, and what could not be removed is
    // reported with its path and a reason.
    ASSERT_TRUE(moved->left_behind);
    EXPECT_EQ(moved->left_behind->path, outside / "Europe.gmap");
    EXPECT_FALSE(moved->left_behind->reason.empty());
    EXPECT_TRUE(roads::open_map_for_routing(copy).has_value());
    EXPECT_EQ(map_size_bytes(copy), map_size_bytes(map->bundle));
}

TEST_F(PlanningMaps, ForgettingBinsOnlyMapsInsideTheMapsFolder) {
    std::vector<fs::path> binned;
    // Stands in for the recycle bin: it notes the path and reports success without touching the
    // file, so binned shows exactly what was handed over.
    const RecycleBinOperation recycle =
        [&](const fs::path& path) -> std::expected<void, std::string> {
        binned.push_back(path);
        return {};
    };
    const auto outside_map = add_planning_map_from_path(store, img_copy("Alps.img"));
    ASSERT_TRUE(outside_map);
    // False says that nothing was binned. The map leaves the list, but the user's own file outside
    // the Maps folder stays.
    EXPECT_EQ(forget_planning_map(store, *outside_map, recycle), false);
    EXPECT_TRUE(fs::exists(outside / "Alps.img"));
    EXPECT_TRUE(read_planning_maps(store).empty());

    const auto inside = add_planning_map_from_path(store, img_copy("Topo.img"));
    const auto moved = move_planning_map_into_app_folder(store, *inside);
    ASSERT_TRUE(moved);
    EXPECT_EQ(forget_planning_map(store, moved->map, recycle), true);
    // A single path here also proves that forgetting the outside map never called the operation.
    EXPECT_EQ(binned, std::vector<fs::path>{store.folder / "Topo.img"});
}

TEST(PlanningMapPaths, AFolderReachedTwiceIsCopiedUnderEachName) {
    TemporaryFolder folder;
    const fs::path bundle = folder.path() / "Two.gmap";
    fs::create_directories(bundle / "A" / "deep");
    write_file(bundle / "A" / "deep" / "t.img", "abc");
    fs::create_directory_symlink(bundle / "A", bundle / "B");
    // Leads from inside A back to A, which would go round for ever if links were followed
    // unchecked. B is a second way to A but no loop, so it is copied in full.
    fs::create_directory_symlink(bundle / "A", bundle / "A" / "deep" / "up");
    const fs::path copy = folder.path() / "copy";
    ASSERT_TRUE(copy_folder_recursively(bundle, copy).has_value());
    EXPECT_EQ(read_file(copy / "A" / "deep" / "t.img"), "abc");
    EXPECT_EQ(read_file(copy / "B" / "deep" / "t.img"), "abc");
    // Only the link back into the branch being walked is left out.
    EXPECT_FALSE(fs::exists(copy / "A" / "deep" / "up"));
    EXPECT_FALSE(fs::exists(copy / "B" / "deep" / "up"));
    // The three bytes of t.img count once under A and once under B, the same as the copy holds.
    EXPECT_EQ(map_size_bytes(bundle), 6);
}

TEST(PlanningMapPaths, VerbatimPrefixesAndLinkLoops) {
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Maps\\x.img"), "C:\\Maps\\x.img");
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\m.img"),
              "\\\\server\\share\\m.img");
    // Without its closing backslash this is not the full prefix, so it is left as it is.
    EXPECT_EQ(strip_verbatim_prefix("\\\\?"), "\\\\?");
    EXPECT_EQ(strip_verbatim_prefix("/maps/x.img"), "/maps/x.img");

    // A folder with a link back to itself is copied and counted once.
    TemporaryFolder folder;
    const fs::path bundle = folder.path() / "Loop.gmap";
    fs::create_directories(bundle / "tiles");
    write_file(bundle / "tiles" / "a.img", "12345");
    fs::create_directory_symlink(bundle, bundle / "tiles" / "back");
    EXPECT_EQ(map_size_bytes(bundle), 5);
    ASSERT_TRUE(copy_folder_recursively(bundle, folder.path() / "copy").has_value());
    EXPECT_EQ(read_file(folder.path() / "copy" / "tiles" / "a.img"), "12345");
    EXPECT_FALSE(fs::exists(folder.path() / "copy" / "tiles" / "back"));
    // Copying a folder into itself does not walk its own copy.
    ASSERT_TRUE(copy_folder_recursively(bundle, bundle / "inner").has_value());
    // The target lies inside the source, so a walk that took in new entries as they appeared would
    // find inner and copy it into itself without end.
    EXPECT_TRUE(fs::exists(bundle / "inner" / "tiles" / "a.img"));
    EXPECT_FALSE(fs::exists(bundle / "inner" / "inner"));
}

TEST_F(PlanningMaps, InstalledBundlesAreListedSorted) {
    const fs::path installed = folder.path() / "Garmin";
    fs::create_directories(installed);
    fs::copy(map->bundle, installed / "B.gmap", fs::copy_options::recursive);
    // The name has no .gmap ending, so it is listed for what it holds; the empty folder made next
    // is passed over.
    fs::copy(map->bundle, installed / "A folder", fs::copy_options::recursive);
    fs::create_directories(installed / "Not a map");
    // A folder that does not exist adds nothing and is not logged, so usual install places can be
    // tried blindly.
    const std::vector<fs::path> folders = {installed, folder.path() / "absent"};
    EXPECT_EQ(list_installed_maps(folders),
              (std::vector<fs::path>{installed / "A folder", installed / "B.gmap"}));
    EXPECT_TRUE(log_texts().empty());
}

}  // namespace
}  // namespace tarnwick::core

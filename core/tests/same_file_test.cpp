#include "core/same_file.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::BindfsView;
using gpx_testing::BindMount;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;

std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Disk/Tracks with a track and a subfolder, a folder beside it, and every kind of second path to
// them this machine allows: links, bind mounts and bindfs views, some read-only. The mounts go
// before the folder does.
class Paths {
  public:
    Paths() {
        write_file(tracks() / "2024-05-01 1030 Walk.gpx", "<gpx/>");
        fs::create_directories(tracks() / "Sub");
        fs::create_directories(disk() / "Other");
        fs::create_directory_symlink(tracks(), root() / "Link");
        fs::create_directory_symlink(disk(), root() / "Above");
        has_bindfs_ = gpx_testing::require_program("bindfs", "bindfs");
        mount<BindMount>("Bound", tracks(), false);
        mount<BindMount>("ReadOnlyBound", tracks(), true);
        if (has_bindfs_) {
            mount<BindfsView>("View", tracks(), false);
            mount<BindfsView>("ParentView", disk(), false);
            mount<BindfsView>("ReadOnlyView", tracks(), true);
        }
    }
    fs::path root() const { return folder_.path(); }
    fs::path disk() const { return root() / "Disk"; }
    fs::path tracks() const { return disk() / "Tracks"; }
    bool mounted(const std::string& name) const {
        return std::ranges::find(mounted_, name) != mounted_.end();
    }
    // What the test could not try, for its skip note.
    std::string refused() const {
        return mounted("Bound") && mounted("View") ? "" : "mount or FUSE is refused here";
    }

  private:
    template <typename Mount>
    void mount(const std::string& name, const fs::path& from, bool read_only) {
        auto made = std::make_shared<Mount>(from, root() / name, read_only);
        if (!made->mounted()) return;
        mounted_.push_back(name);
        mounts_.push_back(std::move(made));
    }

    TemporaryFolder folder_;
    bool has_bindfs_ = false;
    std::vector<std::string> mounted_;
    std::vector<std::shared_ptr<void>> mounts_;
};

// A path to one of the folders, with what the rule's answer rests on.
struct Way {
    const char* what;
    fs::path path;
    const char* reaches;  // the folder it names
    bool read_only = false;
    bool other_ids = false;  // a FUSE view: other device numbers for the same files
};

// Every two ways: one folder is `same` and two are `other`, told by a marker wherever either takes
// one; where neither does, one folder by its ids is `same` and anything else `unknown`.
TEST(SameFile, EveryPathToAFolderIsThatFolderAndNoOther) {
    const Paths paths;
    const fs::path tracks = paths.tracks();
    std::vector<Way> ways = {
        {"the folder", tracks, "Tracks"},
        {"a trailing slash", tracks / "", "Tracks"},
        {"a step up and back", tracks / ".." / "Tracks", "Tracks"},
        {"a symbolic link", paths.root() / "Link", "Tracks"},
        {"a symbolic link above", paths.root() / "Above" / "Tracks", "Tracks"},
        {"a folder inside", tracks / "Sub", "Sub"},
        {"a folder beside", paths.disk() / "Other", "Other"},
        {"the folder above", paths.disk(), "Disk"},
    };
    const std::vector<Way> mounted = {
        {"a bind mount", paths.root() / "Bound", "Tracks"},
        {"a read-only bind mount", paths.root() / "ReadOnlyBound", "Tracks", true},
        {"a bindfs view", paths.root() / "View", "Tracks", false, true},
        {"a folder inside through a bindfs view", paths.root() / "View" / "Sub", "Sub", false,
         true},
        {"a bindfs view of the folder above", paths.root() / "ParentView" / "Tracks", "Tracks",
         false, true},
        {"the folder above through a bindfs view", paths.root() / "ParentView", "Disk", false,
         true},
        {"a read-only bindfs view", paths.root() / "ReadOnlyView", "Tracks", true, true},
    };
    for (const Way& way : mounted) {
        const std::string mount = way.path.lexically_relative(paths.root()).begin()->string();
        if (paths.mounted(mount)) ways.push_back(way);
    }
    const std::set<std::string> before = entries_of(tracks);

    for (const Way& a : ways) {
        for (const Way& b : ways) {
            SCOPED_TRACE(std::string(a.what) + " and " + b.what);
            const bool one_folder = std::string_view(a.reaches) == b.reaches;
            FolderMatch expected = one_folder ? FolderMatch::same : FolderMatch::other;
            if (a.read_only && b.read_only && (a.other_ids || b.other_ids) && a.path != b.path)
                expected = FolderMatch::unknown;
            EXPECT_EQ(same_folder(a.path, b.path), expected);
        }
    }
    EXPECT_EQ(entries_of(tracks), before) << "no marker is left behind";
    if (!paths.refused().empty()) GTEST_SKIP() << paths.refused();
}

// A copy may go only while the kept file stays without it; whatever was looked at keeps its name
// and its bytes.
TEST(SameFile, ACopyIsSurelyAnotherFileOnlyWhileTheKeptOneStaysWithoutIt) {
    const Paths paths;
    const std::string name = "2024-05-01 1030 Walk.gpx";
    const fs::path track = paths.tracks() / name;
    const fs::path other = paths.disk() / "Other";
    const fs::path copy = write_file(other / name, read_file(track));
    fs::create_symlink(track, other / "link.gpx");
    fs::create_hard_link(track, other / "hard.gpx");

    struct Case {
        const char* what;
        fs::path copy;
        fs::path kept;
        bool another;
        const char* mount = nullptr;
    };
    const std::vector<Case> cases = {
        {"a copy in another folder", copy, track, true},
        {"the other way round", track, copy, true},
        {"one path", track, track, false},
        {"a kept file that is not there", track, other / "none.gpx", false},
        {"through a symbolic link to the folder", track, paths.root() / "Link" / name, false},
        {"a symbolic link to the kept file", other / "link.gpx", track, false},
        {"the kept file a symbolic link to the copy", track, other / "link.gpx", false},
        {"a hard link", other / "hard.gpx", track, false},
        {"through a bind mount", track, paths.root() / "Bound" / name, false, "Bound"},
        {"through a bindfs view", track, paths.root() / "View" / name, false, "View"},
        {"the copy through a bindfs view", paths.root() / "View" / name, track, false, "View"},
        {"through a bindfs view of the folder above", track,
         paths.root() / "ParentView" / "Tracks" / name, false, "ParentView"},
        {"a copy that cannot be moved aside", paths.root() / "ReadOnlyView" / name, copy, false,
         "ReadOnlyView"},
    };
    const std::set<std::string> tracks_before = entries_of(paths.tracks());
    const std::set<std::string> other_before = entries_of(other);
    for (const Case& one : cases) {
        if (one.mount && !paths.mounted(one.mount)) continue;
        SCOPED_TRACE(one.what);
        EXPECT_EQ(surely_another_file(one.copy, one.kept), one.another);
        EXPECT_EQ(read_file(track), "<gpx/>");
        EXPECT_EQ(read_file(copy), "<gpx/>");
    }
    // One a clean-up holds is not moved aside under it.
    const int holder = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_FALSE(surely_another_file(copy, track)) << "a copy held locked";
    ::close(holder);
    EXPECT_EQ(entries_of(paths.tracks()), tracks_before);
    EXPECT_EQ(entries_of(other), other_before);
    if (!paths.refused().empty()) GTEST_SKIP() << paths.refused();
}

// What a look makes is known again by its shape alone, and nothing of another shape is taken for
// it: the start-up clean-ups act on that shape only.
TEST(SameFile, WhatALookLeavesIsKnownByItsShapeAlone) {
    for (const LookLeft what : {LookLeft::marker, LookLeft::aside}) {
        const std::string made = detail::new_look_name(what);
        SCOPED_TRACE(made);
        const auto known = look_left_name(made);
        ASSERT_TRUE(known);
        EXPECT_EQ(known->what, what);
        EXPECT_EQ(known->writer, ::getpid());
        const std::string pid = std::to_string(::getpid());
        const std::string start = made.substr(0, made.find(pid));
        const std::string hex = made.substr(made.size() - 16);
        // Each part of the shape spoilt on its own.
        for (const std::string& other : {
                 made.substr(1),
                 made + "x",
                 made.substr(0, made.size() - 1),
                 start + "0" + pid + "-" + hex,
                 start + pid + "x-" + hex,
                 start + "-" + hex,
                 start + "1234567890-" + hex,
                 start + pid + "-" + hex.substr(0, 15) + "G",
                 start + pid + "-" + hex.substr(0, 15) + "A",
                 start + pid + "_" + hex,
                 std::string(what == LookLeft::marker ? ".tarnwick-same-folders-"
                                                      : ".tarnwick-asides-") +
                     pid + "-" + hex,
                 ".tarnwick-other-" + pid + "-" + hex,
             }) {
            EXPECT_FALSE(look_left_name(other)) << other;
        }
    }
}

}  // namespace
}  // namespace tarnwick::core

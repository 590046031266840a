/*
 * Checks move_path_to_recycle_bin against real files on disk. The fixture points XDG_DATA_HOME at
 * a scratch folder, so the trash that the tests inspect is data/Trash below it. Sources are made
 * in the sibling folder work, so a successful move shows as a path gone from there and present
 * under Trash/files. The variable belongs to the whole process, so SetUp saves it and TearDown
 * puts it back.
 */
#include "platform/recycle_bin.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

class RecycleBinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps apart test programs running at once, the test's name the tests
        // within one program.
        root_ = fs::temp_directory_path() /
                ("recycle-bin-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "work");
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied before setenv, which may invalidate the pointer from getenv; nullopt keeps an
        // unset variable distinct from an empty one.
        old_data_home_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    void TearDown() override {
        if (old_data_home_) {
            ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        fs::remove_all(root_);
    }

    fs::path root_;
    std::optional<std::string> old_data_home_;
};

TEST_F(RecycleBinTest, FilesAndFoldersGoToTheTrashWithTheirRestoreInformation) {
    const fs::path file = root_ / "work" / "2024-05-01 1030 Walk.gpx";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the move.
    std::ofstream(file) << "<gpx/>";
    const fs::path folder = root_ / "work" / "Alps.gmap";
    fs::create_directories(folder / "tiles");
    std::ofstream(folder / "tiles" / "a.img") << "x";

    ASSERT_TRUE(move_path_to_recycle_bin(file).has_value());
    ASSERT_TRUE(move_path_to_recycle_bin(folder).has_value());

    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    const fs::path trash = root_ / "data" / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "2024-05-01 1030 Walk.gpx"));
    EXPECT_TRUE(fs::exists(trash / "files" / "Alps.gmap" / "tiles" / "a.img"));
    std::ifstream info(trash / "info" / "2024-05-01 1030 Walk.gpx.trashinfo");
    // A missing info file reads as empty text, which fails the search below.
    const std::string text((std::istreambuf_iterator<char>(info)), {});
    EXPECT_NE(text.find("Path="), std::string::npos);
}

TEST_F(RecycleBinTest, AMissingPathIsAnErrorWithTheFacilitysWords) {
    const auto moved = move_path_to_recycle_bin(root_ / "work" / "gone.gpx");
    ASSERT_FALSE(moved.has_value());
    EXPECT_NE(moved.error().context.find("gone.gpx"), std::string::npos);
    EXPECT_FALSE(moved.error().message.empty());
}

}  // namespace
}  // namespace tarnwick::platform

#include "core/file_window.hpp"

#include <algorithm>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::core {
namespace {

using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;

// Bytes that tell every place in the file apart, so a piece read into the wrong place shows.
std::string numbered_text(std::size_t size) {
    std::string text;
    for (std::size_t at = 0; text.size() < size; at += 8)
        text += fmt::format("{:07x};", at);
    text.resize(size);
    return text;
}

class OpenFile {
  public:
    explicit OpenFile(const std::filesystem::path& path)
        : descriptor_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~OpenFile() { ::close(descriptor_); }
    int descriptor() const { return descriptor_; }

  private:
    int descriptor_;
};

std::size_t page() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A reader going through the text a step at a time finds the file's bytes wherever it looks
// ahead of where it has passed, however the pieces were moved under it.
TEST(FileWindow, AReaderGoingForwardSeesTheWholeFile) {
    const std::size_t p = page();
    for (const std::size_t size : {std::size_t{0}, std::size_t{10}, p, 3 * p, 10 * p + 17}) {
        SCOPED_TRACE(size);
        TemporaryFolder folder;
        const std::string text = numbered_text(size);
        write_file(folder.path() / "text", text);
        OpenFile file(folder.path() / "text");
        auto window = FileWindow::open(file.descriptor(), size, {p, 2 * p});
        ASSERT_TRUE(window.has_value());
        ASSERT_EQ(window->text().size(), size);
        for (std::size_t at = 0; at < size; at += 700) {
            window->pass(at);
            const std::size_t seen = std::min(size - at, p + 700);
            ASSERT_EQ(window->text().substr(at, seen), std::string_view(text).substr(at, seen));
        }
        window->pass(size);
        EXPECT_TRUE(window->whole());
        // A reader's error looks back over all it has passed, which must still be there to read.
        const std::string_view passed = window->text();
        EXPECT_LE(std::count(passed.begin(), passed.end(), ';'), size / 8 + 1);
    }
}

TEST(FileWindow, TextNotReadYetIsZero) {
    const std::size_t p = page();
    TemporaryFolder folder;
    write_file(folder.path() / "text", numbered_text(10 * p));
    OpenFile file(folder.path() / "text");
    auto window = FileWindow::open(file.descriptor(), 10 * p, {p, 2 * p});
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->text().substr(2 * p), std::string(8 * p, '\0'));
    EXPECT_FALSE(window->whole());
}

// A file cut short while it is read leaves zeros where the rest would be, also in pieces moved
// ahead that held earlier text; one that grew is not whole either.
TEST(FileWindow, AFileChangedWhileReadIsNotWhole) {
    const std::size_t p = page();
    TemporaryFolder folder;
    const std::string text = numbered_text(12 * p);
    write_file(folder.path() / "text", text);
    {
        OpenFile file(folder.path() / "text");
        auto window = FileWindow::open(file.descriptor(), 12 * p, {p, 2 * p});
        ASSERT_TRUE(window.has_value());
        window->pass(4 * p);
        ASSERT_EQ(::ftruncate(file.descriptor(), static_cast<off_t>(7 * p + 5)), 0);
        window->pass(6 * p);
        EXPECT_EQ(window->text().substr(6 * p, p + 5), std::string_view(text).substr(6 * p, p + 5));
        EXPECT_EQ(window->text().substr(7 * p + 5, p - 5), std::string(p - 5, '\0'));
        window->pass(12 * p);
        EXPECT_EQ(window->text().substr(8 * p), std::string(4 * p, '\0'));
        EXPECT_FALSE(window->whole());
    }
    write_file(folder.path() / "text", text + "more");
    OpenFile file(folder.path() / "text");
    auto window = FileWindow::open(file.descriptor(), 12 * p, {p, 2 * p});
    ASSERT_TRUE(window.has_value());
    window->pass(12 * p);
    EXPECT_EQ(window->text().substr(11 * p), std::string_view(text).substr(11 * p));
    EXPECT_FALSE(window->whole());
}

}  // namespace
}  // namespace tarnwick::core

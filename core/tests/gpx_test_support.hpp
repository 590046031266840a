// Helpers shared by the GPX tests: outside tools, temporary folders and byte conversions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.hpp"
#include "core/gpx_read.hpp"

namespace tarnwick::core::gpx_testing {

std::span<const std::uint8_t> as_bytes(std::string_view text);
std::string as_text(std::span<const std::uint8_t> bytes);

// The UTF-8 text converted by iconv to `encoding` (an iconv name); a UTF-16 result gets its
// byte-order mark in front. Fails the test when iconv refuses.
std::string iconv_from_utf8(std::string_view text, std::string_view encoding);

// A fresh empty folder under the build tree, removed when the value goes.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A small tmpfs mounted on the folder (made when missing) while the value lives: another file
// system, so that files are copied rather than renamed. Not mounted where the test may not mount.
class SmallTmpfs {
  public:
    explicit SmallTmpfs(std::filesystem::path at);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// The folder `from` mounted again on `at` (made when missing) while the value lives, read-only
// when asked: one folder reached by a second path that resolves to no other. Not mounted where the
// test may not mount.
class BindMount {
  public:
    BindMount(const std::filesystem::path& from, std::filesystem::path at, bool read_only = false);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// A FUSE view of the folder `from` on `at` (made when missing) by bindfs while the value lives,
// read-only when asked: the same folder under other device numbers, as a portal path, sshfs or a
// share mounted twice give it. Not mounted where FUSE is refused; a test that needs one checks
// for the program first.
class BindfsView {
  public:
    BindfsView(const std::filesystem::path& from, std::filesystem::path at, bool read_only = false);
    ~BindfsView();
    BindfsView(const BindfsView&) = delete;
    BindfsView& operator=(const BindfsView&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Writes the bytes, making the folders above; gives the path back.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes);
// The instant an RFC 3339 text names; the text must be valid.
UtcTime at(std::string_view text);
std::string read_file(const std::filesystem::path& path);

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line; the caller quotes its arguments.
CommandResult run_command(const std::string& command_line);

// True when the program is on the PATH; otherwise the test fails with a note to install `package`.
bool require_program(std::string_view program, std::string_view package);

// `xmllint --noout` on the text: empty when it is well-formed, else xmllint's complaint.
std::string xmllint_complaint(std::string_view text);

// gpsbabel's unicsv listing of the text's track points (-t), one line a point without the running
// number, or of its waypoints or route points.
enum class GpsbabelItems { waypoints, routes, tracks };
std::string gpsbabel_listing(std::string_view text, GpsbabelItems items);

// The text as gpsbabel reads it: its GPX output read back by read_gpx_document.
GpxDocument gpsbabel_document(std::string_view text);

}  // namespace tarnwick::core::gpx_testing

/*
 * Puts the outside things the GPX tests need behind small functions and scope-bound objects:
 * scratch folders, mounts, files and command-line programs. The functions that call a converter or
 * checker share one path: the text is written into a TemporaryFolder, its path is quoted into a
 * shell command, run_command collects status and output, and the folder goes on return. Mount
 * objects record failure instead of failing the test, so callers must ask mounted(). One mounted
 * inside a TemporaryFolder has to be declared after it, so that it is unmounted before the folder
 * is deleted.
 */
#include "core/tests/gpx_test_support.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tarnwick::core::gpx_testing {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string as_text(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

namespace {

// Single quotes keep the shell from reading anything inside, so only a quote itself needs work: it
// closes the string, adds an escaped quote and opens it again. The path it's becomes 'it'\''s'.
std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (const char c : path.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
    std::random_device random;
    path_ = std::filesystem::path(TARNWICK_BINARY_DIR) / "test-scratch" /
            fmt::format("gpx-{}-{:08x}", getpid(), random());
    std::filesystem::create_directories(path_);
}

SmallTmpfs::SmallTmpfs(std::filesystem::path at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
}

SmallTmpfs::~SmallTmpfs() {
    if (mounted_) ::umount(at_.c_str());
}

BindMount::BindMount(const std::filesystem::path& from, std::filesystem::path at, bool read_only)
    : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount(from.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    // A first bind mount takes no notice of MS_RDONLY, so read-only needs a second call that
    // remounts it. If that fails, the writable mount is taken away again, so mounted() does not
    // report success for a view that can still be written through.
    if (mounted_ && read_only &&
        ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(at_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
}

// Detached even while busy: a mount left behind would let the temporary folder's removal reach
// through it.
BindMount::~BindMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

BindfsView::BindfsView(const std::filesystem::path& from, std::filesystem::path at, bool read_only)
    : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    mounted_ = run_command(
                   fmt::format("bindfs {}{} {}", read_only ? "-r " : "", quoted(from), quoted(at_)))
                   .status == 0;
}

// Detached as the bind mount is; a user who is not root lets go of it through fusermount.
BindfsView::~BindfsView() {
    if (mounted_ && ::umount2(at_.c_str(), MNT_DETACH) != 0)
        run_command(fmt::format("fusermount -u -z {}", quoted(at_)));
}

TemporaryFolder::~TemporaryFolder() {
    // The overload with an error code does not report a failed removal by throwing, which from a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
}

UtcTime at(std::string_view text) {
    return *parse_rfc3339_date_time(text);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

CommandResult run_command(const std::string& command_line) {
    CommandResult result;
    // Standard error is folded into the pipe so that a failing program's message lands in output.
    // The redirection is added at the end, so in a pipeline it covers the last command only.
    std::FILE* pipe = popen((command_line + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), got);
    const int status = pclose(pipe);
    // A shell ended by a signal has no exit code and gives -1, the same value as when the pipe
    // could not be opened.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool require_program(std::string_view program, std::string_view package) {
    const bool found = run_command(fmt::format("command -v {}", program)).status == 0;
    EXPECT_TRUE(found) << program << " is missing: install the Debian package " << package
                       << " (scripts/setup.sh does)";
    return found;
}

std::string iconv_from_utf8(std::string_view text, std::string_view encoding) {
    TemporaryFolder folder;
    write_file(folder.path() / "in.txt", text);
    const bool utf16 = encoding.starts_with("UTF-16");
    const CommandResult result = run_command(
        fmt::format("iconv -f UTF-8 -t {} {}", encoding, quoted(folder.path() / "in.txt")));
    EXPECT_EQ(result.status, 0) << result.output;
    if (!utf16) return result.output;
    // iconv writes no mark for the names UTF-16BE and UTF-16LE, which fix the byte order. U+FEFF
    // is FE FF in big-endian order and FF FE in little-endian.
    return (encoding == "UTF-16BE" ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) +
           result.output;
}

std::string xmllint_complaint(std::string_view text) {
    if (!require_program("xmllint", "libxml2-utils")) return "xmllint is missing";
    TemporaryFolder folder;
    write_file(folder.path() / "check.gpx", text);
    const CommandResult result =
        run_command(fmt::format("xmllint --noout {}", quoted(folder.path() / "check.gpx")));
    if (result.status == 0 && result.output.empty()) return {};
    // A silent failure still needs a text, because the caller takes an empty result as
    // well-formed. A message with exit code 0 counts as a complaint too.
    return result.output.empty() ? "xmllint failed" : result.output;
}

std::string gpsbabel_listing(std::string_view text, GpsbabelItems items) {
    if (!require_program("gpsbabel", "gpsbabel")) return "gpsbabel is missing";
    TemporaryFolder folder;
    write_file(folder.path() / "in.gpx", text);
    const char* flag = items == GpsbabelItems::waypoints ? "-w"
                       : items == GpsbabelItems::routes  ? "-r"
                                                         : "-t";
    // UTC keeps the listed times independent of the machine's zone.
    const CommandResult result =
        run_command(fmt::format("TZ=UTC gpsbabel {} -i gpx -f {} -o unicsv,utc=0 -F -", flag,
                                quoted(folder.path() / "in.gpx")));
    EXPECT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    std::string line;
    std::string listing;
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        // The heading row and lines without a comma stay whole; other rows lose everything up to
        // the first comma. So 1,46.000000,7.000000 is listed as 46.000000,7.000000.
        if (line.starts_with("No,") || comma == std::string::npos) {
            listing += line + "\n";
        } else {
            listing += line.substr(comma + 1) + "\n";
        }
    }
    return listing;
}

GpxDocument gpsbabel_document(std::string_view text) {
    if (!require_program("gpsbabel", "gpsbabel")) return {};
    TemporaryFolder folder;
    write_file(folder.path() / "in.gpx", text);
    // The output goes to a file because run_command mixes standard error into what it captures,
    // and a warning there would spoil the GPX text.
    const CommandResult result = run_command(fmt::format("gpsbabel -i gpx -f {} -o gpx -F {}",
                                                         quoted(folder.path() / "in.gpx"),
                                                         quoted(folder.path() / "out.gpx")));
    EXPECT_EQ(result.status, 0) << result.output;
    const auto document = read_gpx_document(read_file(folder.path() / "out.gpx"));
    EXPECT_TRUE(document.has_value());
    return document.value_or(GpxDocument{});
}

}  // namespace tarnwick::core::gpx_testing

// Files of the computer as the byte streams the GPS copies take: a reader over an open file and
// a writer into one, each owning its descriptor.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include "device/gps.hpp"

namespace tarnwick::device {

namespace detail {

// Closes the descriptor it holds.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes now and reports what closing said (a late write error shows here).
    std::error_code close();

  private:
    int fd_ = -1;
};

}  // namespace detail

class FileReader final : public ByteReader {
  public:
    // Refuses what is not a regular file (a folder, a pipe that would block) with the system's
    // own error.
    static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path);

    GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
    bool rewind() override;
    std::uint64_t size() const { return size_; }
    int descriptor() const { return fd_.get(); }

  private:
    FileReader(detail::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    detail::UniqueFd fd_;
    std::uint64_t size_ = 0;
};

class FileWriter final : public ByteWriter {
  public:
    // Fails when anything of that name is already there.
    static std::expected<FileWriter, std::error_code> create_new(const std::filesystem::path& path);
    // Made new or emptied.
    static std::expected<FileWriter, std::error_code> create_or_truncate(
        const std::filesystem::path& path);

    GpsResult<void> write_all(std::span<const std::uint8_t> bytes) override;
    // The bytes go straight to the system, so there is nothing to flush here; `sync` asks the
    // disk to keep them.
    GpsResult<void> flush() override { return {}; }
    std::error_code sync();
    std::error_code close() { return fd_.close(); }
    int descriptor() const { return fd_.get(); }

  private:
    explicit FileWriter(detail::UniqueFd fd) : fd_(std::move(fd)) {}
    detail::UniqueFd fd_;
};

}  // namespace tarnwick::device

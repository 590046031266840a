// Zip archives read through libzip: entries listed with their names as stored, and one entry's
// data streamed out decompressed with its CRC-32 checked at the end. Every failure is a text in
// one of three forms: "invalid Zip archive: {}", "unsupported Zip archive: {}" or
// "i/o error: {}".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace tarnwick::core {

class ZipEntryReader {
  public:
    // Up to into.size() bytes; 0 at the end of the data. The CRC error, when the data is
    // damaged, comes with the read that reaches the end.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> into);

    struct Handle;
    explicit ZipEntryReader(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

  private:
    std::shared_ptr<Handle> handle_;
};

struct ZipEntryFacts {
    // As declared in the archive's directory.
    std::uint64_t size = 0;
    bool encrypted = false;
};

class ZipArchive {
  public:
    // Takes over the descriptor of a file opened for reading, also when opening fails.
    static std::expected<ZipArchive, std::string> open(int fd);

    std::uint64_t entry_count() const;
    // The name's bytes as stored, in no particular encoding.
    std::expected<std::string, std::string> raw_name(std::uint64_t index) const;
    std::expected<ZipEntryFacts, std::string> entry_facts(std::uint64_t index) const;
    // The reader keeps the archive open for as long as it lives.
    std::expected<ZipEntryReader, std::string> open_entry(std::uint64_t index) const;

    struct Handle;

  private:
    explicit ZipArchive(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
    std::shared_ptr<Handle> handle_;
};

// A name from a zip as text: UTF-8 when it is, else code page 437, the encoding of zip names
// written without the UTF-8 flag.
std::string decode_zip_entry_name(std::string_view raw);

}  // namespace tarnwick::core

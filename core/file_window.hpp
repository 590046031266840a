// A large file's text read into one stretch of addresses the file's size, a window at a time, for
// a reader that goes through it once from the start: only the window ahead of the reader is in
// memory. The pages the reader has passed are moved ahead to take the next read, so the whole file
// goes through the same few megabytes, which are faulted in and cleared once rather than once for
// every page of the file.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

namespace tarnwick::core {

class FileWindow {
  public:
    // The pieces read and moved at once, and how far past the reader the text is read; `ahead` is
    // rounded up to whole pieces.
    struct Sizes {
        std::size_t piece = std::size_t{2} << 20;
        std::size_t ahead = std::size_t{8} << 20;
    };

    // Over `size` bytes of the descriptor from its start, with the first window read.
    static std::expected<FileWindow, std::error_code> open(int descriptor, std::size_t size,
                                                           Sizes sizes);
    static std::expected<FileWindow, std::error_code> open(int descriptor, std::size_t size) {
        return open(descriptor, size, Sizes{});
    }

    FileWindow(FileWindow&& other) noexcept;
    FileWindow& operator=(FileWindow&&) = delete;
    FileWindow(const FileWindow&) = delete;
    ~FileWindow();

    // All `size` bytes; those not read yet are zero, and so may be those of the pieces wholly
    // before the last point passed.
    std::string_view text() const { return {base_, size_}; }
    // The reader is done with the text before `offset` and reads on from it: the text is read to
    // `ahead` past it. A failed read stops further reading, and the rest stays zero.
    void pass(std::size_t offset);
    // Whether the file was read to `size` and ends there; once the reader is through, a text
    // that is not whole did not come from the file as it is.
    bool whole() const;

  private:
    FileWindow(int descriptor, char* mapping, std::size_t mapping_size, char* base,
               std::size_t size, Sizes sizes);
    void read_next_piece();

    int descriptor_;
    char* mapping_;
    std::size_t mapping_size_;
    char* base_;
    std::size_t size_;
    Sizes sizes_;
    std::size_t read_to_ = 0;
    // The pieces before this offset have been moved ahead or given back.
    std::size_t moved_to_ = 0;
    std::size_t passed_ = 0;
    bool failed_ = false;
};

}  // namespace tarnwick::core

#include "core/file_window.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "core/huge_pages.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::core {

namespace {

std::size_t round_up(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

}  // namespace

std::expected<FileWindow, std::error_code> FileWindow::open(int descriptor, std::size_t size,
                                                            Sizes sizes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    sizes.piece = round_up(std::max<std::size_t>(sizes.piece, 1), page);
    sizes.ahead = round_up(std::max(sizes.ahead, sizes.piece), sizes.piece);
    // One piece more than the text, so that the text can begin on a piece's boundary: moved
    // whole, large pages keep being large pages.
    const std::size_t mapping_size = round_up(size, sizes.piece) + sizes.piece;
    void* const mapping = ::mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return std::unexpected(platform::last_error());
    char* const base =
        reinterpret_cast<char*>(round_up(reinterpret_cast<std::uintptr_t>(mapping), sizes.piece));
    detail::advise_huge_pages(base, round_up(size, sizes.piece));
    FileWindow window(descriptor, static_cast<char*>(mapping), mapping_size, base, size, sizes);
    window.pass(0);
    return window;
}

FileWindow::FileWindow(int descriptor, char* mapping, std::size_t mapping_size, char* base,
                       std::size_t size, Sizes sizes)
    : descriptor_(descriptor),
      mapping_(mapping),
      mapping_size_(mapping_size),
      base_(base),
      size_(size),
      sizes_(sizes) {}

FileWindow::FileWindow(FileWindow&& other) noexcept
    : descriptor_(other.descriptor_),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(other.mapping_size_),
      base_(other.base_),
      size_(other.size_),
      sizes_(other.sizes_),
      read_to_(other.read_to_),
      moved_to_(other.moved_to_),
      passed_(other.passed_),
      failed_(other.failed_) {}

FileWindow::~FileWindow() {
    if (mapping_) ::munmap(mapping_, mapping_size_);
}

void FileWindow::pass(std::size_t offset) {
    passed_ = std::max(passed_, std::min(offset, size_));
    const std::size_t target = std::min(size_, round_up(passed_ + sizes_.ahead, sizes_.piece));
    while (!failed_ && read_to_ < target)
        read_next_piece();
}

void FileWindow::read_next_piece() {
    const std::size_t at = read_to_;
    char* const piece = base_ + at;
    // A piece wholly passed takes the read in its place: its pages need no fault and no
    // clearing. Its own place stays mapped, reading as zero, for a reader's error that looks back
    // over the text. Where the system will not move pages so, they are given back instead, and
    // the read goes to fresh ones.
    bool moved = false;
    if (moved_to_ + sizes_.piece <= passed_ / sizes_.piece * sizes_.piece) {
        char* const passed_piece = base_ + moved_to_;
        moved = ::mremap(passed_piece, sizes_.piece, sizes_.piece,
                         MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, piece) != MAP_FAILED;
        if (!moved) ::madvise(passed_piece, sizes_.piece, MADV_DONTNEED);
        moved_to_ += sizes_.piece;
    }
    const std::size_t length = std::min(sizes_.piece, size_ - at);
    const auto got =
        platform::read_all(descriptor_, std::span<char>(piece, length), static_cast<off_t>(at));
    const std::size_t filled = got ? *got : 0;
    // Moved pages hold the text they held before: what the read did not fill must read as zero.
    if (moved) std::memset(piece + filled, 0, sizes_.piece - filled);
    read_to_ = at + filled;
    failed_ = filled < length;
}

bool FileWindow::whole() const {
    if (failed_ || read_to_ != size_) return false;
    char past = 0;
    const auto got =
        platform::read_all(descriptor_, std::span<char>(&past, 1), static_cast<off_t>(size_));
    return got && *got == 0;
}

}  // namespace tarnwick::core

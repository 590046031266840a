// One GPX file as a fresh process meets it: read the file, read it as GPX, print the number of
// track points, exit. gpx_bench runs it beside `xmllint --stream --noout`, each a whole process.
//
//   gpx_read_once FILE
//
// The exit status is 1 when the file could not be read as GPX and 2 when the arguments were wrong.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/gpx_read.hpp"
#include "core/store_file.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: gpx_read_once FILE\n", stderr);
        return 2;
    }
    // The file mapped rather than copied: the reader walks it once, front to back.
    std::span<const std::uint8_t> bytes;
    const int descriptor = ::open(argv[1], O_RDONLY);
    struct stat status {};
    if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 && status.st_size > 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
        if (mapped != MAP_FAILED) bytes = {static_cast<const std::uint8_t*>(mapped), size};
    }
    if (descriptor >= 0) ::close(descriptor);
    std::string copy;
    if (bytes.empty()) {
        auto read = tarnwick::core::read_file_bytes(argv[1]);
        if (!read) {
            fmt::print(stderr, "{}\n", read.error().text);
            return 1;
        }
        copy = std::move(*read);
        bytes = {reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size()};
    }
    const auto document = tarnwick::core::read_gpx_document(bytes);
    if (!document) {
        fmt::print(stderr, "{}\n", tarnwick::core::display_gpx_error(document.error()));
        return 1;
    }
    std::size_t points = 0;
    for (const auto& track : document->tracks)
        points += track.points.size();
    fmt::print("{}\n", points);
    return 0;
}

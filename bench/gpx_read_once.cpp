// One GPX file as a fresh process meets it: read the file, read it as GPX, print the number of
// track points, exit. gpx_bench runs it beside `xmllint --stream --noout`, each a whole process.
//
//   gpx_read_once FILE
//
// The exit status is 1 when the file could not be read as GPX and 2 when the arguments were wrong.
#include <cstdio>

#include <fmt/format.h>

#include "core/gpx_read.hpp"
#include "core/store_file.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: gpx_read_once FILE\n", stderr);
        return 2;
    }
    const auto bytes = tarnwick::core::read_file_bytes(argv[1]);
    if (!bytes) {
        fmt::print(stderr, "{}\n", bytes.error().text);
        return 1;
    }
    const auto document = tarnwick::core::read_gpx_document(*bytes);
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

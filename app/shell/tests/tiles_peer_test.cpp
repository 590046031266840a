// The pmtiles library reads an archive through our range answers and straight from the file,
// and must find the same tiles both ways as were written.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

using device::testing::TempFolder;

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << output;
    return output;
}

TEST(TilesPeer, PmtilesReadsTheSameTilesThroughOurRangesAsFromTheFile) {
    TempFolder temp;
    const std::string output =
        run(fmt::format("node {}/tools/pmtiles-check/check.mjs {}/app/shell/app_tiles_peer '{}' "
                        "'Europe West é.pmtiles' 2>&1",
                        TARNWICK_SOURCE_DIR, TARNWICK_BINARY_DIR, temp.path().string()));
    std::map<std::string, std::map<std::string, std::string>> tiles_by_way;
    int requests = 0;
    std::istringstream lines(output);
    for (std::string way, tile, digest; lines >> way >> tile;) {
        if (way == "requests") {
            requests = std::stoi(tile);
            continue;
        }
        lines >> digest;
        tiles_by_way[way][tile] = digest;
    }
    ASSERT_EQ(tiles_by_way.size(), 3u) << output;
    const auto& written = tiles_by_way["written"];
    EXPECT_GT(written.size(), 100u);
    EXPECT_EQ(written.at("6/0/0"), "none");
    EXPECT_EQ(tiles_by_way["scheme"], written);
    EXPECT_EQ(tiles_by_way["file"], written);
    // The header and directory in one piece, then one range a tile.
    EXPECT_GT(requests, 100);
}

}  // namespace
}  // namespace tarnwick::app

// Answers one archive request the way the tiles scheme does, for the outside PMTiles reader of
// the tests: tiles_peer <Maps folder> <encoded name> [Range header]. Prints the status, a tab and
// the Content-Range (empty when there is none), a line feed, then the body.
#include <cstdio>
#include <string>

#include "app/shell/tiles.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: tiles_peer <Maps folder> <encoded name> [range]\n", stderr);
        return 2;
    }
    tarnwick::app::TilesRequest request{std::string("/") + argv[2], std::nullopt};
    if (argc > 3) request.range = argv[3];
    const tarnwick::app::TilesResponse response =
        tarnwick::app::serve_maps_folder_file(argv[1], request);
    std::string content_range;
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Range") content_range = value;
    }
    std::printf("%d\t%s\n", response.status, content_range.c_str());
    std::fwrite(response.body.data(), 1, response.body.size(), stdout);
    return 0;
}

// Answers archive requests the way the tiles scheme does, for the outside PMTiles reader of the
// tests: tiles_peer <Maps folder>, then one request a line on standard input, "<encoded
// name>\t<Range header>". For each it prints the status, a tab, the Content-Range (empty when there
// is none), a tab and the body's length, a line feed, then the body.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/shell/tiles.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: tiles_peer <Maps folder> < requests\n", stderr);
        return 2;
    }
    for (std::string line; std::getline(std::cin, line);) {
        const std::size_t tab = line.find('\t');
        tarnwick::app::TilesRequest request{"/" + line.substr(0, tab), std::nullopt};
        if (tab != std::string::npos) request.range = line.substr(tab + 1);
        const tarnwick::app::TilesResponse response =
            tarnwick::app::serve_maps_folder_file(argv[1], request);
        std::string content_range;
        for (const auto& [name, value] : response.headers) {
            if (name == "Content-Range") content_range = value;
        }
        std::printf("%d\t%s\t%zu\n", response.status, content_range.c_str(), response.body.size());
        std::fwrite(response.body.data(), 1, response.body.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}

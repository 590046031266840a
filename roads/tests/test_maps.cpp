/*
 * Makes the data the road tests run on: a street grid is generated as OpenStreetMap data, written
 * out as XML and turned by mkgmap into map files kept in a cache folder. The folder is named by a
 * hash of the XML and of the options that shape the output, so equal input finds the finished map
 * again. The source data comes back together with the file paths, so a test can compare a built
 * map with what went into it. Lookups by id go through stored positions, so the data must be
 * indexed again after its nodes or ways change. Separate helpers write small images and files byte
 * by byte, without running mkgmap.
 */
#include "roads/tests/test_maps.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the tools see
// the same environment as the test.
extern char** environ;

namespace tarnwick::roads::testing {

namespace fs = std::filesystem;

namespace {

// Bumped whenever the grid or the build commands change, so old cached maps are not used.
constexpr std::string_view kBuildRecipe = "grid-4 mkgmap --route --gmapsupp --gmapi --tdbfile";

// A SplitMix64 generator: the state grows by a fixed odd constant and each output is a mix of the
// new state. It uses only wrapping 64-bit arithmetic, so a seed gives the same numbers with every
// standard library, which the std distributions do not promise.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [-1, 1).
    double unit() { return static_cast<double>(next() >> 11) / 4503599627370496.0 - 1.0; }
    // True for about one draw in `one_in`, which must be above zero because it is the divisor.
    bool chance(int one_in) { return next() % static_cast<std::uint64_t>(one_in) == 0; }
    // Both ends are included: between(1, 4) takes the remainder by 4, which is 0 to 3, and adds 1.
    // `high` must not be below `low`.
    int between(int low, int high) {
        return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
    }

  private:
    // Each draw advances this one state, so adding, dropping or moving a draw changes everything
    // generated after it, and with it the hash that names the cached map.
    std::uint64_t state_;
};

// Coordinates kept to 7 decimals, so that the text written and the values held agree.
double seven_decimals(double degrees) {
    // 47.123456789 becomes 471234567.89, is rounded to 471234568 and ends as 47.1234568, the
    // digits that to_xml prints with its seven decimals.
    return std::round(degrees * 1e7) / 1e7;
}

// Works through the input once, so the ampersand of an entity just written is not escaped again.
// Bytes of multi-byte UTF-8 characters fall to the default case and pass unchanged.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string road_class(int line) {
    if (line % 6 == 0) return "primary";
    if (line % 3 == 0) return "secondary";
    if (line % 2 == 0) return "tertiary";
    return "residential";
}

// Generates the grid in one pass over shared state: the add functions append to data_ and hand out
// rising ids, while add_line also notes the two ways that the turn restriction needs. The
// junctions have to be the first nodes added, since junction() and add_line work out ids and
// positions from that order.
class GridBuilder {
  public:
    explicit GridBuilder(const GridOptions& options) : options_(options), random_(options.seed) {}

    // Call this once per builder, as it moves the finished data out. At least three rows and two
    // columns are needed for a way to end at the middle junction on its row and another to start
    // there on its column.
    OsmData build() {
        const int rows = options_.rows;
        const int columns = options_.columns;
        const double lat_step = options_.spacing;
        // A degree of longitude shrinks with the cosine of the latitude, so a factor of 1.5 makes
        // cells about as wide as they are high near 48 degrees.
        const double lon_step = options_.spacing * 1.5;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                // Each junction moves by at most a fifth of a step either way, so neighbours stay
                // at least 0.6 steps apart and rows and columns keep their order.
                add_node(options_.south + r * lat_step + 0.2 * lat_step * random_.unit(),
                         options_.west + c * lon_step + 0.2 * lon_step * random_.unit());
            }
        }
        // The turn restriction sits at the middle junction, at row 12 and column 12 of a 24 by 24
        // grid. Only the row and the column through it are given a split position; the others pass
        // -1.
        const int via_row = rows / 2;
        const int via_column = columns / 2;
        for (int r = 0; r < rows; ++r) {
            std::vector<std::int64_t> line;
            for (int c = 0; c < columns; ++c)
                line.push_back(junction(r, c));
            // A row runs from west to east, so the way that ends at the split arrives from the
            // west. It alone gets the restriction name; the way after the split keeps the street
            // name.
            add_line(line, fmt::format("Row {} Street", r), road_class(r),
                     r == via_row ? via_column : -1, kRestrictionFrom, "");
        }
        for (int c = 0; c < columns; ++c) {
            std::vector<std::int64_t> line;
            for (int r = 0; r < rows; ++r)
                line.push_back(junction(r, c));
            // A column runs from south to north, so the way that starts at the split leaves
            // northwards and becomes the target of the forbidden turn. The class is taken from c +
            // 1, so row 0 is primary while column 0 is residential.
            add_line(line, fmt::format("Column {} Avenue", c), road_class(c + 1),
                     c == via_column ? via_row : -1, "", kRestrictionTo);
        }
        // Heading east on the row and turning left means heading north on the column.
        data_.relations.push_back({next_relation_++,
                                   {{"way", restriction_from_, "from"},
                                    {"node", junction(via_row, via_column), "via"},
                                    {"way", restriction_to_, "to"}},
                                   {{"type", "restriction"}, {"restriction", "no_left_turn"}}});

        // The middle of the south-west cell, half a step from the unshifted grid lines and so
        // outside the reach of the junctions' shift of 0.2 steps.
        const double cell_lat = options_.south + 0.5 * lat_step;
        const double cell_lon = options_.west + 0.5 * lon_step;
        const std::int64_t fuel = add_node(cell_lat, cell_lon);
        // Tags go to the node added last, so nothing may be added between the call above and this
        // line.
        data_.nodes.back().tags = {{"amenity", "fuel"}, {"name", std::string(kFuelName)}};
        (void)fuel;
        // The middle of the north-east cell: with 24 rows this is 22.5 steps up, between rows 22
        // and 23.
        add_node(options_.south + (rows - 1.5) * lat_step,
                 options_.west + (columns - 1.5) * lon_step);
        data_.nodes.back().tags = {{"place", "village"}, {"name", "Gridham"}};

        const double pond_lat = options_.south + 1.3 * lat_step;
        const double pond_lon = options_.west + 1.3 * lon_step;
        std::vector<std::int64_t> pond = {
            add_node(pond_lat, pond_lon), add_node(pond_lat, pond_lon + 0.3 * lon_step),
            add_node(pond_lat + 0.3 * lat_step, pond_lon + 0.3 * lon_step),
            add_node(pond_lat + 0.3 * lat_step, pond_lon)};
        // A closed way repeats its first node id at the end; without it the outline would be an
        // open line and not an area of water.
        pond.push_back(pond.front());
        add_way(pond, {{"natural", "water"}, {"name", std::string(kPondName)}});

        // The last column lies at columns - 1, so the island begins five steps east of it. Its
        // loop shares no node with the grid, which makes it a road network of its own that no
        // route from the grid can reach.
        const double island_lat = options_.south + 0.5 * (rows - 1) * lat_step;
        const double island_lon = options_.west + (columns + 4) * lon_step;
        std::vector<std::int64_t> island = {add_node(island_lat, island_lon),
                                            add_node(island_lat, island_lon + lon_step),
                                            add_node(island_lat + lat_step, island_lon + lon_step),
                                            add_node(island_lat + lat_step, island_lon)};
        island.push_back(island.front());
        add_way(island, {{"highway", "residential"}, {"name", std::string(kIslandName)}});

        // Done last, because the index holds positions of the nodes and ways present at the time
        // of the call.
        data_.index();
        return std::move(data_);
    }

  private:
    // Junction ids count from 1 along each row in turn: with 24 columns, row 2 and column 3 give 1
    // + 48 + 3 = 52.
    std::int64_t junction(int row, int column) const {
        return 1 + static_cast<std::int64_t>(row) * options_.columns + column;
    }

    // Ids start at 1 and rise by one with each node, so a node's position in data_.nodes is its id
    // minus one. Adding a node may move the vector's storage and end references into it.
    std::int64_t add_node(double latitude, double longitude) {
        data_.nodes.push_back(
            {next_node_, seven_decimals(latitude), seven_decimals(longitude), {}});
        return next_node_++;
    }

    std::int64_t add_way(std::vector<std::int64_t> nodes, std::map<std::string, std::string> tags) {
        data_.ways.push_back({next_way_, std::move(nodes), std::move(tags)});
        return next_way_++;
    }

    // One road line of junctions, cut into ways of one to four segments, with a bend node in
    // some segments. `split_at` forces a way end at that junction; the ways on either side of it
    // get the two restriction names when given.
    void add_line(const std::vector<std::int64_t>& junctions, const std::string& name,
                  const std::string& highway, int split_at, std::string_view before_name,
                  std::string_view after_name) {
        // Each pass makes one way from junction `start` to junction `end`. The next way begins
        // where this one ended, so they share that junction and the street stays connected.
        std::size_t start = 0;
        while (start + 1 < junctions.size()) {
            std::size_t end = start + static_cast<std::size_t>(random_.between(1, 4));
            end = std::min(end, junctions.size() - 1);
            const bool touches_split =
                split_at >= 0 && static_cast<int>(start)<split_at&& static_cast<int>(end)> split_at;
            // A way that would run across the split is shortened to end there: from 10 with four
            // segments and a split at 12, the end moves from 14 to 12. The comparisons are strict,
            // as a way that already starts or ends at the split needs no cut.
            if (touches_split) end = static_cast<std::size_t>(split_at);
            std::vector<std::int64_t> nodes;
            for (std::size_t j = start; j < end; ++j) {
                nodes.push_back(junctions[j]);
                // About a third of the segments get a bend. It is a node that belongs to this way
                // alone, so it adds shape without adding a crossing.
                if (random_.chance(3)) {
                    const OsmNode& a = data_.nodes[static_cast<std::size_t>(junctions[j] - 1)];
                    const OsmNode& b = data_.nodes[static_cast<std::size_t>(junctions[j + 1] - 1)];
                    // Between 0.3 and 0.7 of the way along the segment, which keeps the bend clear
                    // of both junctions.
                    const double t = 0.5 + 0.2 * random_.unit();
                    // The arguments are worked out before add_node appends, so `a` and `b` are
                    // still valid here. They must not be used after the call, which may move the
                    // nodes.
                    nodes.push_back(add_node(a.latitude + t * (b.latitude - a.latitude) +
                                                 0.1 * options_.spacing * random_.unit(),
                                             a.longitude + t * (b.longitude - a.longitude) +
                                                 0.1 * options_.spacing * random_.unit()));
                }
            }
            nodes.push_back(junctions[end]);
            std::map<std::string, std::string> tags{{"highway", highway}, {"name", name}};
            const bool ends_at_split = split_at >= 0 && static_cast<int>(end) == split_at;
            const bool starts_at_split = split_at >= 0 && static_cast<int>(start) == split_at;
            if (ends_at_split && !before_name.empty()) tags["name"] = std::string(before_name);
            if (starts_at_split && !after_name.empty()) tags["name"] = std::string(after_name);
            // The two ways of the turn restriction stay open in both directions; a one-way running
            // against the turn would rule it out by itself and leave the restriction untested.
            const bool restricted =
                (ends_at_split && !before_name.empty()) || (starts_at_split && !after_name.empty());
            if (!restricted && highway == "residential" && random_.chance(4)) {
                tags["oneway"] = "yes";
                // One-way traffic follows the order of the nodes, so turning the list round gives
                // one-way streets that run west or south as well as east or north.
                if (random_.chance(2)) std::reverse(nodes.begin(), nodes.end());
            }
            const std::int64_t id = add_way(std::move(nodes), std::move(tags));
            if (ends_at_split && !before_name.empty()) restriction_from_ = id;
            if (starts_at_split && !after_name.empty()) restriction_to_ = id;
            start = end;
        }
    }

    GridOptions options_;
    Random random_;
    OsmData data_;
    std::int64_t next_node_ = 1;
    std::int64_t next_way_ = 1;
    std::int64_t next_relation_ = 1;
    // Both are filled in by add_line while the middle row and column are laid, and must be set
    // before build() writes the relation that refers to them.
    std::int64_t restriction_from_ = 0;
    std::int64_t restriction_to_ = 0;
};

// FNV-1a over the bytes of the text. Passing an earlier result as `hash` carries on from it, so
// hashing two texts in turn gives the hash of their concatenation.
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 0xCBF29CE484222325ull) {
    for (const char c : text) {
        // Plain char may be signed, and a byte above 127 would then be widened with ones and
        // change the upper bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Looks for an executable in each PATH entry in turn, and finds nothing when PATH is unset.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path folder(std::string(rest.substr(0, colon)));
        if (::access((folder / program).c_str(), X_OK) == 0) return true;
        // The last entry has no colon after it; stopping here keeps npos + 1 from wrapping to
        // zero, which would search the same entry for ever.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// The last 2000 bytes are enough to show the tool's closing messages in a test failure. A log that
// cannot be opened gives an empty text.
std::string tail_of(const fs::path& log) {
    std::ifstream in(log);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.size() > 2000) text = text.substr(text.size() - 2000);
    return text;
}

// A program run through java with a heap of its own when one is asked for, else through Debian's
// wrapper script.
std::vector<std::string> java_program(const std::string& wrapper, const std::string& jar,
                                      const MapBuildOptions& options) {
    // The heap limit is an argument of the java command itself, so setting one means starting the
    // jar directly.
    if (options.java_heap.empty()) return {wrapper};
    return {"java", "-Xmx" + options.java_heap, "-jar", jar};
}

// Fills `folder`, which must already hold map.osm, by running the splitter when tiles are wanted
// and then mkgmap once over all inputs. Both tools append to the same log, and its tail becomes
// part of the error text. On failure the folder is left half filled for the caller to remove.
std::expected<void, std::string> make_map_files(const fs::path& folder,
                                                const MapBuildOptions& options) {
    const fs::path log = folder / "tools.log";
    const fs::path osm = folder / "map.osm";
    std::vector<std::string> inputs;
    // Either option starts the splitter. When both are set the node limit decides and the number
    // of tiles is not passed on.
    if (options.tiles > 1 || options.max_nodes_per_tile > 0) {
        const fs::path tile_folder = folder / "tiles";
        fs::create_directories(tile_folder);
        std::vector<std::string> arguments =
            java_program("mkgmap-splitter", "/usr/share/mkgmap-splitter/splitter.jar", options);
        if (options.max_nodes_per_tile > 0) {
            arguments.push_back(fmt::format("--max-nodes={}", options.max_nodes_per_tile));
        } else {
            arguments.push_back(fmt::format("--num-tiles={}", options.tiles));
        }
        arguments.push_back("--output-dir=" + tile_folder.string());
        arguments.push_back(osm.string());
        const int status = run_program(arguments, log);
        if (status != 0) {
            return std::unexpected(
                fmt::format("mkgmap-splitter failed ({}):\n{}", status, tail_of(log)));
        }
        // The splitter leaves other files beside its tiles, so only those with the tile ending are
        // handed on.
        for (const auto& entry : fs::directory_iterator(tile_folder)) {
            if (entry.path().string().ends_with(".osm.pbf"))
                inputs.push_back(entry.path().string());
        }
        // Directory listings come in no fixed order; sorting gives mkgmap its inputs in the same
        // order on each build.
        std::sort(inputs.begin(), inputs.end());
        if (inputs.empty()) return std::unexpected("mkgmap-splitter wrote no tiles");
    } else {
        inputs.push_back(osm.string());
    }
    std::vector<std::string> arguments =
        java_program("mkgmap", "/usr/share/mkgmap/mkgmap.jar", options);
    // mkgmap applies an option to the input files that follow it, so all options are gathered
    // first and the inputs go at the very end.
    arguments.insert(arguments.end(),
                     {"--route", "--gmapsupp", "--gmapi", "--tdbfile",
                      "--description=Tarnwick test map", "--output-dir=" + folder.string()});
    const std::vector<std::string> default_labels = {"--code-page=1252", "--lower-case"};
    // A list that is set replaces the defaults altogether, so an empty one runs mkgmap without any
    // label option.
    const auto& labels = options.label_options ? *options.label_options : default_labels;
    arguments.insert(arguments.end(), labels.begin(), labels.end());
    if (options.style) {
        const fs::path style_folder = folder / "style";
        fs::create_directories(style_folder);
        for (const auto& [file, text] : options.style->files) {
            std::ofstream out(style_folder / file, std::ios::binary);
            out << text;
            if (!out) return std::unexpected("could not write " + (style_folder / file).string());
        }
        arguments.push_back("--style-file=" + style_folder.string());
    }
    if (options.max_jobs > 0) arguments.push_back(fmt::format("--max-jobs={}", options.max_jobs));
    arguments.insert(arguments.end(), options.mkgmap_arguments.begin(),
                     options.mkgmap_arguments.end());
    // These files go to mkgmap directly, after the map or its tiles, and do not pass through the
    // splitter.
    for (const auto& [file, text] : options.input_files) {
        std::ofstream out(folder / file, std::ios::binary);
        out << text;
        if (!out) return std::unexpected("could not write " + (folder / file).string());
        inputs.push_back((folder / file).string());
    }
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const int status = run_program(arguments, log);
    // An exit status of zero is not enough: the image must also be there, since everything that
    // reads the map starts from it.
    if (status != 0 || !fs::exists(folder / "gmapsupp.img")) {
        return std::unexpected(fmt::format("mkgmap failed ({}):\n{}", status, tail_of(log)));
    }
    return {};
}

// What changes the files a build makes; the defaults add nothing, so maps cached before these
// options existed stay valid.
std::string build_key(const MapBuildOptions& options) {
    // The Java heap and the number of jobs are left out of the key, so changing them finds the
    // same cached map. A new option that alters the output must be added here, or stale maps would
    // be reused.
    std::string key = fmt::format("{}|{}", kBuildRecipe, options.tiles);
    if (options.max_nodes_per_tile > 0)
        key += fmt::format("|max-nodes {}", options.max_nodes_per_tile);
    if (options.style) {
        // The length comes before the text, so text that itself contains a separator cannot be
        // mistaken for the start of another part.
        for (const auto& [file, text] : options.style->files)
            key += fmt::format("|style {} {}:{}", file, text.size(), text);
    }
    if (options.label_options) {
        // Added even for an empty list, because that builds a map without the default label
        // options and so differs from leaving the list unset.
        key += "|labels";
        for (const auto& option : *options.label_options)
            key += " " + option;
    }
    for (const auto& argument : options.mkgmap_arguments)
        key += "|argument " + argument;
    for (const auto& [file, text] : options.input_files)
        key += fmt::format("|input {} {}:{}", file, text.size(), text);
    return key;
}

// Finds the results by looking through the folder, so a map just built and one from the cache are
// described in the same way.
TestMap describe_built_map(const fs::path& folder, OsmData osm) {
    TestMap map;
    map.osm = std::move(osm);
    map.folder = folder;
    map.gmapsupp = folder / "gmapsupp.img";
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && fs::exists(entry.path() / "Info.xml"))
            map.bundle = entry.path();
        // Tile containers are named by their eight-digit map number.
        if (name.size() == 12 && name.ends_with(".img") &&
            std::all_of(name.begin(), name.begin() + 8,
                        [](char c) { return c >= '0' && c <= '9'; })) {
            // gmapsupp.img is also twelve characters long; the test for digits is what keeps it
            // out of the tiles.
            map.tile_imgs.push_back(entry.path());
        }
    }
    std::sort(map.tile_imgs.begin(), map.tile_imgs.end());
    return map;
}

}  // namespace

int run_program(const std::vector<std::string>& arguments, const fs::path& log) {
    return run_program_timed(arguments, log).status;
}

// Runs a program to its end and measures it, with its output appended to `log`. `arguments` must
// hold at least the program name, since the first entry is what gets started.
ProgramRun run_program_timed(const std::vector<std::string>& arguments, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the child in the order they were added, so standard error joins the log
    // only because standard output was opened on it first.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // With empty standard input a tool that asks a question gets end of file and does not hang the
    // test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in `arguments`, which outlive the call. The cast only
    // meets the C signature; posix_spawnp does not write to them.
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Searches PATH for the program and returns an error number directly, with zero for success.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    struct rusage usage {};
    // A signal may interrupt the wait, in which case it is simply repeated. wait4 reports the
    // resources of this child, where getrusage would add up all children waited for so far.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return {};
    }
    const auto seconds_of = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    // A program ended by a signal has no exit code and is given -1, which callers treat as failure
    // like any other nonzero status. Time on several cores adds up, so the processor seconds can
    // exceed the elapsed ones.
    return {
        .status = WIFEXITED(status) ? WEXITSTATUS(status) : -1,
        .wall_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
        .cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime),
    };
}

// Only the value "yes" counts; other values, such as "-1" for traffic against the node order, are
// read as two-way.
bool OsmWay::is_oneway() const {
    return tag("oneway") == "yes";
}

// A missing key and a key with an empty value both give an empty string.
std::string OsmWay::tag(std::string_view key) const {
    const auto found = tags.find(std::string(key));
    return found == tags.end() ? std::string() : found->second;
}

// Rebuilds both tables from scratch, mapping ids to positions. If an id occurs twice, the later
// entry is the one found.
void OsmData::index() {
    node_at.clear();
    way_at.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        node_at[nodes[i].id] = i;
    for (std::size_t i = 0; i < ways.size(); ++i)
        way_at[ways[i].id] = i;
}

// An id that was not indexed throws std::out_of_range. The reference is good until the node list
// grows or is replaced.
const OsmNode& OsmData::node(std::int64_t id) const {
    return nodes.at(node_at.at(id));
}

const OsmWay& OsmData::way(std::int64_t id) const {
    return ways.at(way_at.at(id));
}

// Returns the first match in list order. The grid cuts a street into several ways that share its
// name, so this may be just one piece of it.
const OsmWay& OsmData::way_named(std::string_view name) const {
    for (const auto& way : ways) {
        if (way.tag("name") == name) return way;
    }
    throw std::out_of_range(fmt::format("no way named {}", name));
}

std::array<double, 4> OsmData::bounds() const {
    // Starts inside out, so the first node sets all four sides. The order is south, west, north,
    // east, and without nodes this inverted box is what comes back.
    std::array<double, 4> box{90, 180, -90, -180};
    for (const auto& node : nodes) {
        box[0] = std::min(box[0], node.latitude);
        box[1] = std::min(box[1], node.longitude);
        box[2] = std::max(box[2], node.latitude);
        box[3] = std::max(box[3], node.longitude);
    }
    return box;
}

// The text is the same for the same data, with tags in the sorted order of their map. That matters
// because build_test_map hashes it to name the cache folder.
std::string OsmData::to_xml() const {
    std::string xml =
        "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"tarnwick "
        "tests\">\n";
    const auto box = bounds();
    // The margin of 0.001 degrees, about 111 metres of latitude, keeps the outermost nodes off the
    // edge of the map.
    xml += fmt::format(
        "<bounds minlat=\"{:.7f}\" minlon=\"{:.7f}\" maxlat=\"{:.7f}\" maxlon=\"{:.7f}\"/>\n",
        box[0] - 0.001, box[1] - 0.001, box[2] + 0.001, box[3] + 0.001);
    const auto write_tags = [&xml](const std::map<std::string, std::string>& tags) {
        for (const auto& [key, value] : tags) {
            xml += fmt::format("  <tag k=\"{}\" v=\"{}\"/>\n", xml_escape(key), xml_escape(value));
        }
    };
    // Nodes come before ways and ways before relations, the order in which OSM readers expect
    // them, so that a reference points back to something already read.
    for (const auto& node : nodes) {
        xml += fmt::format("<node id=\"{}\" version=\"1\" lat=\"{:.7f}\" lon=\"{:.7f}\"", node.id,
                           node.latitude, node.longitude);
        if (node.tags.empty()) {
            xml += "/>\n";
        } else {
            xml += ">\n";
            write_tags(node.tags);
            xml += "</node>\n";
        }
    }
    for (const auto& way : ways) {
        xml += fmt::format("<way id=\"{}\" version=\"1\">\n", way.id);
        for (const auto id : way.nodes)
            xml += fmt::format("  <nd ref=\"{}\"/>\n", id);
        write_tags(way.tags);
        xml += "</way>\n";
    }
    for (const auto& relation : relations) {
        xml += fmt::format("<relation id=\"{}\" version=\"1\">\n", relation.id);
        for (const auto& member : relation.members) {
            xml += fmt::format("  <member type=\"{}\" ref=\"{}\" role=\"{}\"/>\n", member.type,
                               member.ref, member.role);
        }
        write_tags(relation.tags);
        xml += "</relation>\n";
    }
    xml += "</osm>\n";
    return xml;
}

OsmData make_grid(const GridOptions& options) {
    return GridBuilder(options).build();
}

// Returns the cached map when there is one, and otherwise builds it in a temporary folder that is
// renamed once complete. Missing tools and failed runs come back as error text, while some file
// system failures still throw.
std::expected<TestMap, std::string> build_test_map(std::string_view name, OsmData osm,
                                                   const MapBuildOptions& options) {
    // Data put together by hand may not be indexed yet, and the returned map offers lookups by id.
    osm.index();
    const std::string xml = osm.to_xml();
    const std::uint64_t hash = fnv1a(xml, fnv1a(build_key(options)));
    const fs::path root = fs::path(TARNWICK_BINARY_DIR) / "test-maps" / std::string(name);
    const fs::path folder = root / fmt::format("{:016x}", hash);
    // The marker is written after everything else, so its presence means a complete build. The
    // tools are looked for only after this, so cached maps work on a machine without them.
    if (fs::exists(folder / "done")) return describe_built_map(folder, std::move(osm));

    for (const char* program : {"mkgmap", "java"}) {
        if (!on_path(program)) {
            return std::unexpected(fmt::format(
                "{} is not installed: the test maps are made with mkgmap (Debian packages mkgmap, "
                "mkgmap-splitter and default-jre-headless; scripts/setup.sh installs them)",
                program));
        }
    }
    if ((options.tiles > 1 || options.max_nodes_per_tile > 0) && !on_path("mkgmap-splitter")) {
        return std::unexpected("mkgmap-splitter is not installed (scripts/setup.sh installs it)");
    }

    // Built aside and renamed into place, so a parallel test process never sees half a map.
    std::error_code error;
    fs::create_directories(root, error);
    // The process id keeps parallel builds of the same map apart. The folder lies beside its
    // target, on the same file system, as a rename requires.
    const fs::path temporary = root / fmt::format(".building-{}-{:016x}", ::getpid(), hash);
    // An earlier process with the same id may have been stopped halfway and left its files here.
    fs::remove_all(temporary, error);
    fs::create_directories(temporary);
    {
        // The block closes the stream, which writes out the rest of the file before mkgmap reads
        // it.
        std::ofstream out(temporary / "map.osm", std::ios::binary);
        out << xml;
        if (!out) return std::unexpected("could not write " + (temporary / "map.osm").string());
    }
    if (auto made = make_map_files(temporary, options); !made) {
        fs::remove_all(temporary, error);
        return std::unexpected(made.error());
    }
    // The temporary stream is closed at the end of this statement, so the marker is on file before
    // the folder gets its final name.
    std::ofstream(temporary / "done") << "ok\n";
    // The rename fails when another process has put its own finished folder there first, as a
    // folder cannot replace one that holds files.
    fs::rename(temporary, folder, error);
    if (error) {
        // This call overwrites `error`, so the marker in the final folder decides: if it is there,
        // the other process's map is used as the result.
        fs::remove_all(temporary, error);
        if (!fs::exists(folder / "done")) {
            return std::unexpected("could not put the test map in place at " + folder.string());
        }
    }
    return describe_built_map(folder, std::move(osm));
}

const std::expected<TestMap, std::string>& small_test_map() {
    // Built on first use and kept until the process ends. A failure is kept as well, so later
    // tests get the same error without another attempt.
    static const auto map = build_test_map("small", make_grid({}));
    return map;
}

const std::expected<TestMap, std::string>& routing_test_map() {
    // 42 by 42 gives 1764 junctions, above the 1000 nodes from which the snapping tests count a
    // network as large.
    static const auto map = build_test_map("routing", make_grid({.rows = 42, .columns = 42}));
    return map;
}

const std::expected<TestMap, std::string>& multi_tile_test_map() {
    static const auto map =
        build_test_map("multi-tile", make_grid({.rows = 24, .columns = 24, .seed = 7}), 4);
    return map;
}

std::vector<std::uint8_t> read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes the lowest `width` bytes of `value`, lowest first, and extends the buffer with zeros if
// needed. Writing 0x1234 at 5 with width 2 puts 0x34 at 5 and 0x12 at 6. A width above 4 would
// shift past the value's 32 bits.
void put_little_endian(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value,
                       int width) {
    if (bytes.size() < at + width) bytes.resize(at + width, 0);
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The process id keeps parallel tests apart. Asking twice for one name in the same process empties
// the folder handed out before.
fs::path scratch_folder(std::string_view name) {
    const fs::path folder =
        fs::path(TARNWICK_BINARY_DIR) / "test-scratch" / fmt::format("{}-{}", name, ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Lays out a header, a directory of 512-byte entries from offset 1024 and then the data in whole
// blocks, one subfile after another. The directory is measured first, because its length decides
// where the data begins. Block numbers are stored in 16 bits with 0xFFFF for an unused slot, so
// the last block must stay below 65535.
std::vector<std::uint8_t> make_img(const std::vector<SyntheticSubfile>& subfiles,
                                   std::uint8_t xor_byte, int block_exponent) {
    const std::size_t block = std::size_t{1} << block_exponent;
    constexpr std::size_t kEntry = 512;
    constexpr std::size_t kBlocksPerEntry = 240;
    std::size_t entry_count = 0;
    for (const auto& subfile : subfiles) {
        const std::size_t blocks = (subfile.bytes.size() + block - 1) / block;
        // An entry holds 240 block numbers, so a subfile of 300 blocks takes two. An empty subfile
        // still gets one.
        entry_count += std::max<std::size_t>(1, (blocks + kBlocksPerEntry - 1) / kBlocksPerEntry);
    }
    const std::size_t directory_start = 2 * 512;
    // The end marker entry follows the last one.
    const std::size_t directory_end = directory_start + (entry_count + 1) * kEntry;
    // Rounded up to a whole block: with 512-byte blocks and one entry the directory ends at 2048
    // and data starts at block 4, while with 4096-byte blocks it starts at block 1.
    const std::size_t first_block = (directory_end + block - 1) / block;
    // The zero fill also makes the end marker, whose first byte is not 1, and leaves byte 0 at
    // zero, from which img_directory_entries later learns the XOR byte.
    std::vector<std::uint8_t> file(first_block * block, 0);
    std::copy_n("DSKIMG", 6, file.begin() + 0x10);
    // The directory's start counted in 512-byte units. It must agree with directory_start above.
    file[0x40] = 2;
    // The block size is stored as two exponents that add up to the whole: 9 is written as 5 and 4.
    file[0x61] = static_cast<std::uint8_t>(block_exponent - block_exponent / 2);
    file[0x62] = static_cast<std::uint8_t>(block_exponent / 2);

    std::size_t next_block = first_block;
    std::size_t entry_at = directory_start;
    for (const auto& subfile : subfiles) {
        const std::size_t blocks = (subfile.bytes.size() + block - 1) / block;
        std::vector<std::uint16_t> numbers;
        for (std::size_t i = 0; i < blocks; ++i) {
            numbers.push_back(static_cast<std::uint16_t>(next_block + i));
        }
        file.resize((next_block + blocks) * block, 0);
        std::copy(subfile.bytes.begin(), subfile.bytes.end(), file.begin() + next_block * block);
        next_block += blocks;
        // A test may give a size that differs from the real number of bytes; the blocks still
        // follow the real data.
        const std::uint32_t size =
            subfile.size_field.value_or(static_cast<std::uint32_t>(subfile.bytes.size()));
        std::size_t taken = 0;
        // Runs at least once so that an empty subfile gets its entry, matching the count made
        // above. `taken` carries on from one entry to the next, and each entry repeats the name
        // and the size.
        do {
            std::uint8_t* entry = file.data() + entry_at;
            entry[0] = 1;
            // The name takes eight places and the type three, padded with spaces; anything longer
            // is cut.
            std::fill_n(entry + 1, 11, ' ');
            std::copy_n(subfile.name.begin(), std::min<std::size_t>(8, subfile.name.size()),
                        entry + 1);
            std::copy_n(subfile.type.begin(), std::min<std::size_t>(3, subfile.type.size()),
                        entry + 9);
            for (int i = 0; i < 4; ++i)
                entry[0x0C + i] = static_cast<std::uint8_t>(size >> (8 * i));
            // 480 bytes are the 240 two-byte slots, and those not filled below keep 0xFFFF.
            std::fill_n(entry + 0x20, 480, 0xFF);
            for (std::size_t i = 0; i < kBlocksPerEntry && taken < numbers.size(); ++i, ++taken) {
                entry[0x20 + 2 * i] = static_cast<std::uint8_t>(numbers[taken]);
                entry[0x21 + 2 * i] = static_cast<std::uint8_t>(numbers[taken] >> 8);
            }
            entry_at += kEntry;
        } while (taken < numbers.size());
    }
    // Applied last and to the whole file, header included, so everything above can work on plain
    // bytes. An XOR byte of zero leaves the file as it is.
    for (auto& byte : file)
        byte ^= xor_byte;
    return file;
}

// Gives the offsets of the used directory entries, for tests that alter an image. The file itself
// stays XORed, so bytes written at these offsets need the same treatment.
std::vector<std::size_t> img_directory_entries(const std::vector<std::uint8_t>& file) {
    std::vector<std::size_t> entries;
    if (file.size() < 512) return entries;
    // Byte 0 is zero before the XOR, so in the finished file it holds the XOR byte itself.
    const std::uint8_t x = file[0];
    for (std::size_t at = static_cast<std::size_t>(file[0x40] ^ x) * 512; at + 512 <= file.size();
         at += 512) {
        // Used entries begin with 1, so the walk ends at the zeroed marker entry. The loop also
        // stops before an entry that would reach past the end of the file.
        if ((file[at] ^ x) != 1) break;
        entries.push_back(at);
    }
    return entries;
}

}  // namespace tarnwick::roads::testing

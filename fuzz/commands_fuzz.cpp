// Invokes every command of the page, and names that are none, against a live model that holds
// history tracks, with argument objects shaped by each entry's own keys and types: mostly values
// of the declared type (texts the state shows, such as ids and keys, among them), sometimes any
// JSON at all, as a page gone wrong could send. Nothing may crash; every refusal must be one of the
// table's own texts naming that command (and key); a refused call must leave the state and the
// model as they were.
//
// The system gives no thread here, so no work runs behind the invocation's back and nothing looks
// for a real GPS. Every input starts from the same model in a fresh scratch folder, so a finding
// replays alone. Paths handed to commands and chosen in dialogs, the home folder, the desktop's
// data folders and the Recycle Bin all lie inside that folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "app/commands/command_table.hpp"
#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/model/thread_safety.hpp"
#include "app/panel/map_scene.hpp"
#include "app/panel/state_push.hpp"
#include "app/shell/log.hpp"
#include "core/history_store.hpp"
#include "core/json.hpp"
#include "platform/fake_window.hpp"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "commands: %s\n", what.c_str());
    std::abort();
}

class Bytes {
  public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string text(std::size_t most) {
        const std::size_t length = byte() % (most + 1);
        std::string out;
        for (std::size_t i = 0; i < length && !empty(); ++i)
            out += static_cast<char>(byte());
        return out;
    }
    template <typename T, std::size_t N>
    const T& pick(const T (&among)[N]) {
        return among[byte() % N];
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::string json_text(std::string_view text) {
    return platform::detail::json_quoted(text);
}

const char* const kNumbers[] = {"0",
                                "-0",
                                "1",
                                "-1",
                                "1.5",
                                "255",
                                "256",
                                "-9223372036854775808",
                                "9223372036854775807",
                                "9223372036854775808",
                                "18446744073709551615",
                                "18446744073709551616",
                                "1e2",
                                "-1e-7",
                                "403.5",
                                "1e308",
                                "12",
                                "47.0005",
                                "8.0005",
                                "90.0000001",
                                "-180",
                                "3"};

// Words the commands choose among (kinds, actions, views, columns, answers), beside the texts the
// state shows.
const char* const kWords[] = {
    "plan",    "history",    "gps",     "places",      "item",    "map",    "stage", "mapStage",
    "stopSet", "log",        "planner", "deletedTrip", "byDate",  "groups", "list",  "table",
    "start",   "end",        "cut",     "undo",        "redo",    "delete", "save",  "cancel",
    "keep",    "leave",      "move",    "open",        "putBack", "rename", "note",  "symbol",
    "tick",    "tickAll",    "toSend",  "trips",       "make",    "pick",   "show",  "clear",
    "trim",    "split",      "join",    "points",      "all",     "none",   "name",  "date",
    "length",  "2024-05-01", "2024-05", "2024",        "",        " ",      "..",    "/",
};

// A JSON value of any kind, numbers at the edges of every range among them.
std::string any_value(Bytes& bytes, int depth = 0) {
    switch (bytes.byte() % 9) {
        case 0:
            return "null";
        case 1:
            return bytes.byte() & 1 ? "true" : "false";
        case 2:
            return bytes.pick(kNumbers);
        case 3:
        case 4:
            return json_text(bytes.text(12));
        case 5: {
            std::string out = "[";
            const int count = depth > 2 ? 0 : bytes.byte() % 4;
            for (int i = 0; i < count; ++i)
                out += (i ? "," : "") + any_value(bytes, depth + 1);
            return out + "]";
        }
        case 6:
            return depth > 2 ? "{}"
                             : fmt::format("{{{}:{}}}", json_text(bytes.text(4)),
                                           any_value(bytes, depth + 1));
        case 7:
            return fmt::format("[{}]", json_text(bytes.text(8)));
        default:
            return json_text(std::string(1, static_cast<char>('a' + bytes.byte() % 26)));
    }
}

struct Words {
    // Texts of the state (ids, keys, names) and paths inside the scratch folder.
    std::vector<std::string> seen;
    std::vector<std::string> paths;
};

std::string a_text(Bytes& bytes, const Words& words) {
    const std::uint8_t how = bytes.byte();
    if (how % 4 <= 1 && !words.seen.empty()) return words.seen[bytes.byte() % words.seen.size()];
    if (how % 4 == 2) return bytes.pick(kWords);
    if (how % 8 == 3) return words.paths[bytes.byte() % words.paths.size()];
    return bytes.text(16);
}

// A value of the declared type, mostly in range.
std::string typed_value(Bytes& bytes, app::ArgType type, const Words& words) {
    switch (type) {
        case app::ArgType::text:
            return json_text(a_text(bytes, words));
        case app::ArgType::flag:
            return bytes.byte() & 1 ? "true" : "false";
        case app::ArgType::number:
            return bytes.pick(kNumbers);
        case app::ArgType::count:
        case app::ArgType::small_count:
        case app::ArgType::integer: {
            const std::uint8_t value = bytes.byte();
            if (value < 200) return std::to_string(value % 8);
            if (value < 240) return std::to_string(static_cast<int>(value) - 220);
            return bytes.pick(kNumbers);
        }
        case app::ArgType::texts: {
            std::string out = "[";
            const int count = bytes.byte() % 4;
            for (int i = 0; i < count; ++i)
                out += (i ? "," : "") + json_text(a_text(bytes, words));
            return out + "]";
        }
    }
    return "null";
}

std::string scratch_paths(Bytes& bytes, app::ArgType type, const Words& words) {
    const auto one = [&] { return json_text(words.paths[bytes.byte() % words.paths.size()]); };
    if (type != app::ArgType::texts) return type == app::ArgType::text ? one() : "1";
    std::string out = "[";
    const int count = bytes.byte() % 4;
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + one();
    return out + "]";
}

// Either any bytes at all, or an object holding the entry's keys (some left out, some twice, some
// others) with values mostly of their declared types.
std::string arguments(Bytes& bytes, const app::CommandEntry* entry, const Words& words) {
    const std::uint8_t shape = bytes.byte();
    if (shape % 16 == 0) return bytes.text(40);
    std::string out = "{";
    const auto add = [&](std::string_view key, const std::string& value) {
        out += fmt::format("{}{}:{}", out.size() > 1 ? "," : "", json_text(key), value);
    };
    if (entry) {
        for (const app::ArgSpec& spec : entry->args) {
            const std::uint8_t how = bytes.byte() % 16;
            if (how == 0) continue;
            if (spec.key == "path" || spec.key == "paths") {
                // Files of this computer are read from these: only the scratch folder's.
                add(spec.key, how == 1 ? "null" : scratch_paths(bytes, spec.type, words));
                continue;
            }
            if (how == 1) {
                add(spec.key, "null");
            } else if (how == 2) {
                add(spec.key, any_value(bytes));
            } else {
                add(spec.key, typed_value(bytes, spec.type, words));
            }
            if (how == 3) add(spec.key, any_value(bytes));
        }
    }
    if (shape & 0x10) add(bytes.text(6), any_value(bytes));
    return out + "}";
}

bool is_a_refusal_of(std::string_view text, const app::CommandEntry* entry, std::string_view name) {
    if (!entry) return text == fmt::format("Command {} not found", name);
    if (text == app::not_built_text(name)) return true;
    for (const app::ArgSpec& spec : entry->args) {
        const std::string prefix =
            fmt::format("invalid args `{}` for command `{}`: ", spec.key, name);
        if (!text.starts_with(prefix)) continue;
        const std::string_view why = text.substr(prefix.size());
        return why == fmt::format("command {} missing required key {}", name, spec.key) ||
               why == fmt::format(
                          "command {} expected a value for key {} but the IPC call used "
                          "a bytes payload",
                          name, spec.key) ||
               why.starts_with("invalid type: ") || why.starts_with("invalid value: ");
    }
    return false;
}

void collect_texts(const core::JsonValue& value, std::vector<std::string>& out) {
    if (const auto* text = std::get_if<std::string>(&value.data)) {
        if (text->size() <= 64) out.push_back(*text);
    } else if (const auto* array = value.as_array()) {
        for (const core::JsonValue& element : *array)
            collect_texts(element, out);
    } else if (const auto* object = value.as_object()) {
        for (const auto& [key, member] : *object)
            collect_texts(member, out);
    }
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A recorded walk of a few points, a minute apart from `start`, with a route and a stop.
std::string walk_gpx(std::string_view start_hour, double lat) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"fuzz\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        "<wpt lat=\"47.1\" lon=\"8.1\"><name>Hut</name></wpt>\n"
        "<rte><name>Way</name><rtept lat=\"47.1\" lon=\"8.1\"/><rtept lat=\"47.2\" "
        "lon=\"8.2\"/></rte>\n<trk><name>Walk</name><trkseg>\n";
    for (int i = 0; i < 6; ++i) {
        text += fmt::format(
            "<trkpt lat=\"{:.4f}\" lon=\"{:.4f}\"><ele>{}</ele>"
            "<time>2024-05-01T{}:0{}:00Z</time></trkpt>\n",
            lat + i * 0.001, 8.0 + i * 0.001, 400 + i, start_hour, i);
    }
    return text + "</trkseg></trk>\n</gpx>\n";
}

struct Live {
    fs::path folder;
    app::CommandTable table = app::make_command_table(services());
    std::shared_ptr<app::App> app;
    std::shared_ptr<platform::FakeWindow> window;
    Words words;

    static app::CommandServices services() {
        app::CommandServices services;
        services.build_state = [](app::App& app) { return app::build_state(app); };
        services.build_scene = [](app::App& app) { return app::build_scene(app); };
        return services;
    }

    Live() {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern =
            (fs::path(temp && *temp ? temp : "/tmp") / "tarnwick-commands-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) fail("no scratch folder");
        folder = pattern;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "TMPDIR"}) {
            const fs::path place = folder / name;
            fs::create_directories(place);
            ::setenv(name, place.c_str(), 1);
        }
        ::unsetenv("TARNWICK_FOLDER");
        app::set_log_path(folder / "Tarnwick.log");
    }

    ~Live() {
        window.reset();
        app.reset();
        std::error_code error;
        fs::remove_all(folder, error);
    }
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    // The same model in a fresh run folder, for every input.
    void start_afresh() {
        const fs::path run = folder / "run";
        std::error_code error;
        fs::remove_all(run, error);
        fs::create_directories(run / "Given");
        app = std::make_shared<app::App>();
        app->roaming_folder = run / "Roaming";
        app->local_folder = run / "Local";
        model() = app::build_app_model(app::SettingsStore{run / "settings.json", {}, false},
                                       run / "Roaming");
        model().history = core::HistoryStore{run / "Tracks", {}, true};
        model().recycle_bin =
            [bin = run / "Bin"](const fs::path& path) -> std::expected<void, std::string> {
            std::error_code moved;
            fs::create_directories(bin, moved);
            fs::rename(path, bin / path.filename(), moved);
            if (moved) return std::unexpected(moved.message());
            return {};
        };
        const core::GpxFileFromSource kept[] = {{walk_gpx("08", 47.0), "morning.gpx"},
                                                {walk_gpx("17", 47.5), "evening.gpx"}};
        core::add_gpx_texts_to_history(model().history, kept, core::UtcTime{});
        app->start_detached = [](std::function<void()>) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        };

        write_file(run / "Given" / "walk.gpx", walk_gpx("12", 46.5));
        write_file(run / "Given" / "broken.gpx", "<gpx><trk><trkseg><trkpt lat=");
        write_file(run / "Given" / "map.img", std::string(1024, '\x55'));
        words.paths = {(run / "Given" / "walk.gpx").string(),
                       (run / "Given" / "broken.gpx").string(),
                       (run / "Given" / "map.img").string(), (run / "Given").string(),
                       (run / "Given" / "missing.gpx").string()};

        platform::WindowConfig config;
        config.invoke = [this](const std::shared_ptr<platform::AppHandle>& handle,
                               platform::Invocation invocation) {
            return app::invoke_command(table, app, handle, std::move(invocation));
        };
        window = platform::FakeWindow::make(std::move(config));
        window->start();
    }

    // Without its number, which rises with every state built.
    std::string state_text() {
        core::JsonValue state = app::build_state(*app);
        state.set("stateNumber", nullptr);
        words.seen.clear();
        collect_texts(state, words.seen);
        return core::print_json(state, core::JsonLayout::Compact).value_or("?");
    }

    // Read between invocations, while no other thread runs.
    app::AppModel& model() TARNWICK_NO_THREAD_SAFETY_ANALYSIS { return app->model; }
};

// What a refused call must leave as it was, beyond the state the page sees.
std::string fingerprint(const app::AppModel& model) {
    std::string out = fmt::format(
        "{} {} {} {} {} {} {} {} {} {} {} {} {}", static_cast<int>(model.tab), model.panel_width,
        model.limits.spacing_km, model.graph_open, model.graph_speed,
        model.notice ? model.notice->text : "-", model.busy.value_or("-"), model.planner.fit_number,
        model.planner.trips.size(), model.outbox_routes.size(), model.places.places.size(),
        model.destination.value_or("-"), model.history.index.entries.size());
    for (const auto& [key, value] : model.settings.values)
        out += " " + key + "=" + core::print_json(value, core::JsonLayout::Compact).value_or("?");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Live live;
    live.start_afresh();
    Bytes bytes(data, size);
    while (!bytes.empty()) {
        const auto entries = live.table.entries();
        const std::uint8_t pick = bytes.byte();
        const std::string name =
            pick < entries.size() ? std::string(entries[pick].name) : bytes.text(12);
        const app::CommandEntry* entry = live.table.find(name);
        const std::string before = live.state_text() + "\n" + fingerprint(live.model());
        const std::string args = arguments(bytes, entry, live.words);
        // The next dialog is cancelled, or answered with a path of the scratch folder or a
        // location that is not a file.
        const std::uint8_t answer = bytes.byte() % 4;
        if (answer == 1)
            live.window->prepare_dialog_answer(platform::FakeWindow::chosen_paths(
                {live.words.paths[bytes.byte() % live.words.paths.size()]}));
        if (answer == 2)
            live.window->prepare_dialog_answer(
                platform::FakeWindow::chosen_url("https://example.com/walk.gpx"));

        const auto outcome = live.window->invoke(name, args)->wait();
        live.window->finish_dialogs();
        if (!outcome) fail(fmt::format("{} {} was never answered", name, args));
        if (outcome->answered) {
            if (!core::JsonReader(outcome->text).skip_value())
                fail(fmt::format("{} answered no JSON: {}", name, outcome->text));
            continue;
        }
        if (!is_a_refusal_of(outcome->text, entry, name))
            fail(fmt::format("{} {} was refused with \"{}\"", name, args, outcome->text));
        const std::string after = live.state_text() + "\n" + fingerprint(live.model());
        if (after != before)
            fail(fmt::format("{} {} was refused but changed the model:\n{}\n->\n{}", name, args,
                             before, after));
    }
    return 0;
}

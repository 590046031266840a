// Invokes the page's commands, and names that are none, with argument objects of any shape against
// a live model, as a page gone wrong could. Nothing may crash; every refusal must be one of the
// table's own texts naming that command (and key); a refused call must leave the model as it was.
// The system gives no thread here, so no work runs behind the invocation's back. Commands handed
// paths of this computer are left out: the fuzzer would have them read whatever it names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "app/shell/log.hpp"
#include "core/json.hpp"
#include "platform/fake_window.hpp"

namespace {

using namespace tarnwick;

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

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::string json_text(std::string_view text) {
    return platform::detail::json_quoted(text);
}

// A JSON value of any kind, numbers at the edges of every range among them.
std::string any_value(Bytes& bytes, int depth = 0) {
    static const char* const numbers[] = {"0",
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
                                          "12"};
    switch (bytes.byte() % 9) {
        case 0:
            return "null";
        case 1:
            return bytes.byte() & 1 ? "true" : "false";
        case 2:
            return numbers[bytes.byte() % std::size(numbers)];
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

// Either any bytes at all, or an object holding some of the entry's keys (some twice, some
// others) with values of any kind.
std::string arguments(Bytes& bytes, const app::CommandEntry* entry) {
    const std::uint8_t shape = bytes.byte();
    if (shape % 8 == 0) return bytes.text(40);
    std::string out = "{";
    const auto add = [&](std::string_view key, const std::string& value) {
        out += fmt::format("{}{}:{}", out.size() > 1 ? "," : "", json_text(key), value);
    };
    if (entry) {
        for (const app::ArgSpec& spec : entry->args) {
            const std::uint8_t how = bytes.byte() % 4;
            if (how == 0) continue;
            add(spec.key, any_value(bytes));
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

// What a refused call must leave as it was.
std::string fingerprint(const app::AppModel& model) {
    std::string out = fmt::format(
        "{} {} {} {} {} {} {} {} {} {} {} {}", static_cast<int>(model.tab), model.panel_width,
        model.limits.spacing_km, model.graph_open, model.graph_speed,
        model.notice ? model.notice->text : "-", model.busy.value_or("-"), model.planner.fit_number,
        model.planner.trips.size(), model.outbox_routes.size(), model.places.places.size(),
        model.destination.value_or("-"));
    for (const auto& [key, value] : model.settings.values)
        out += " " + key + "=" + core::print_json(value, core::JsonLayout::Compact).value_or("?");
    return out;
}

struct Live {
    std::filesystem::path folder;
    std::shared_ptr<app::App> app = std::make_shared<app::App>();
    app::CommandTable table = app::make_command_table();
    std::shared_ptr<platform::FakeWindow> window;

    Live() {
        char pattern[] = "/tmp/tarnwick-commands-fuzz-XXXXXX";
        if (!::mkdtemp(pattern)) fail("no scratch folder");
        folder = pattern;
        app::set_log_path(folder / "Tarnwick.log");
        model() = app::build_app_model(app::SettingsStore{folder / "settings.json", {}, false},
                                       folder / "Roaming");
        app->start_detached = [](std::function<void()>) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        platform::WindowConfig config;
        config.invoke = [this](const std::shared_ptr<platform::AppHandle>& handle,
                               platform::Invocation invocation) {
            return app::invoke_command(table, app, handle, std::move(invocation));
        };
        window = platform::FakeWindow::make(std::move(config));
        window->start();
    }
    // Read between invocations, while no other thread runs.
    app::AppModel& model() TARNWICK_NO_THREAD_SAFETY_ANALYSIS { return app->model; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Live live;
    Bytes bytes(data, size);
    while (!bytes.empty()) {
        const auto entries = live.table.entries();
        const std::uint8_t pick = bytes.byte();
        std::string name = pick < entries.size() ? std::string(entries[pick].name) : bytes.text(12);
        const app::CommandEntry* entry = live.table.find(name);
        if (name == "open_paths" || name == "plan_add_installed_map") continue;
        const std::string args = arguments(bytes, entry);

        const std::string before = fingerprint(live.model());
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
        if (fingerprint(live.model()) != before)
            fail(fmt::format("{} {} was refused but changed the model", name, args));
    }
    return 0;
}

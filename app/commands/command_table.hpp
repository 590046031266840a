// The commands the page may invoke, by name: each entry declares the arguments it decodes from
// the page's JSON object (key, type, whether it may be left out), the kind of answer it gives and
// where it runs. Arguments are decoded strictly and in order before any work runs; the first one
// that does not decode refuses the invocation with the decoder's words, and nothing changes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "app/shell/diagnostics.hpp"
#include "core/json.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

enum class ArgType { text, flag, number, count, integer, small_count, texts };

struct ArgSpec {
    std::string_view key;
    ArgType type = ArgType::text;
    // May be left out or sent as null, both meaning none.
    bool optional = false;
};

// What a refusal names as expected for a value of that type.
std::string_view expected_word(ArgType type);

enum class AnswerKind { nothing, json, text, flag };

// On the window's thread, or on a thread of its own so that the window never waits for it.
enum class RunKind { window_thread, own_thread };

// One decoded argument: none, or the value its type holds (a small count as a count).
using ArgValue = std::variant<std::monostate, std::string, bool, double, std::uint64_t,
                              std::int64_t, std::vector<std::string>>;

// The decoded arguments of one invocation, by key. Asking for a key the entry does not declare, or
// for another type than it declares, is a fault of the entry's body.
class DecodedArgs {
  public:
    void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

    const std::string& text(std::string_view key) const { return get<std::string>(key); }
    bool flag(std::string_view key) const { return get<bool>(key); }
    double number(std::string_view key) const { return get<double>(key); }
    std::uint64_t count(std::string_view key) const { return get<std::uint64_t>(key); }
    std::int64_t integer(std::string_view key) const { return get<std::int64_t>(key); }
    const std::vector<std::string>& texts(std::string_view key) const {
        return get<std::vector<std::string>>(key);
    }
    // Optional arguments: none when left out or null.
    template <typename T>
    std::optional<T> maybe(std::string_view key) const {
        const ArgValue& value = find(key);
        if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
        return std::get<T>(value);
    }

  private:
    const ArgValue& find(std::string_view key) const;
    template <typename T>
    const T& get(std::string_view key) const {
        return std::get<T>(find(key));
    }

    std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// What the program hands the table at start-up beyond the `App`: the work of commands that lives
// in the window's start-up code. A command whose service is not set is refused, never run.
struct CommandServices {
    std::function<core::JsonValue(App& app)> build_state;
    std::function<core::JsonValue(App& app)> build_scene;
    std::function<core::JsonValue(App& app)> map_source;
    std::function<DiagnosticsInputs(App& app)> diagnostics;
    // After the map to plan on changed: open it for drawing.
    std::function<void(const std::shared_ptr<App>& app)> start_drawing_planner_map;
    // The what's-new sheet and the update card.
    std::function<void(App& app)> whats_new;
    std::function<void(App& app)> dismiss_whats_new;
    std::function<void(const std::shared_ptr<platform::AppHandle>& window)> open_site;
    std::function<void(const std::shared_ptr<platform::AppHandle>& window, std::string_view url)>
        open_download;
    std::function<void(const std::shared_ptr<App>& app,
                       const std::shared_ptr<platform::AppHandle>& window)>
        install_update;
};

struct CommandCall {
    const std::shared_ptr<platform::AppHandle>& window;
    const std::shared_ptr<App>& app;
    const DecodedArgs& args;
    const CommandServices& services;
};

// The work of a command: its answer as JSON (null for none). For a command on its own thread it
// runs there; `fallback` then gives the answer when the work ended abnormally, logging why.
using CommandWork = std::function<core::JsonValue(const CommandCall& call)>;
using CommandFallback = std::function<core::JsonValue(const std::string& why)>;

struct CommandEntry {
    std::string_view name;
    bool takes_app = false;
    bool takes_shared = false;
    std::vector<ArgSpec> args;
    AnswerKind answer = AnswerKind::nothing;
    RunKind run = RunKind::window_thread;
    // None: the command is declared but its work is not built; it is refused.
    CommandWork work;
    CommandFallback fallback;
    // Names the thread of a command that runs on its own.
    std::string_view thread_label;
};

class CommandTable {
  public:
    explicit CommandTable(std::vector<CommandEntry> entries, CommandServices services = {});

    // Matched exactly, byte for byte.
    const CommandEntry* find(std::string_view name) const;
    std::span<const CommandEntry> entries() const { return entries_; }
    const CommandServices& services() const { return services_; }

  private:
    std::vector<CommandEntry> entries_;
    CommandServices services_;
};

// Every command of the page.
CommandTable make_command_table(CommandServices services = {});

// The arguments the entry declares, decoded from the page's JSON text in the declared order, or
// the refusal text of the first that does not decode.
std::expected<DecodedArgs, std::string> decode_command_args(const CommandEntry& entry,
                                                            std::string_view args_json);

// The window's invoke handler: false for a name the table does not hold (the window refuses it),
// otherwise the invocation gets exactly one answer or refusal through its reply.
bool invoke_command(const CommandTable& table, const std::shared_ptr<App>& app,
                    const std::shared_ptr<platform::AppHandle>& window,
                    platform::Invocation invocation);

// The refusal of a command whose work is not built.
std::string not_built_text(std::string_view command);

}  // namespace tarnwick::app

/*
 * Turns a named call from the page into exactly one reply. invoke_command looks the name up in the
 * table, has decode_command_args slice the JSON payload and decode each declared key in order, and
 * then either runs the work in place or gives it to a job thread. Both routes end in answer_with,
 * which writes the returned value as compact JSON. Refusals come before any work starts, so the
 * order of checks decides which message the page sees.
 */
#include "app/commands/command_table.hpp"

#include <cassert>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/jobs/job.hpp"
#include "app/model/app.hpp"
#include "app/shell/log.hpp"

namespace tarnwick::app {

namespace {

// The page's arguments: the members of its object (the last of a repeated key counts), each as the
// text of its value. A payload that is JSON but no object has no members; one that is not JSON at
// all is raw bytes to the decoder.
struct Payload {
    bool bytes = false;
    // The values are slices of the text given to read_payload, so that text must outlive the
    // payload; the names are owned copies.
    std::vector<std::pair<std::string, std::string_view>> members;

    std::optional<std::string_view> member(std::string_view key) const {
        // Walking backwards makes the later duplicate win: for `{"a":1,"a":2}` the key `a` gives
        // `2`.
        for (auto it = members.rbegin(); it != members.rend(); ++it)
            if (it->first == key) return it->second;
        return std::nullopt;
    }
};

Payload read_payload(std::string_view text) {
    Payload payload;
    core::JsonReader reader(text);
    if (reader.peek() != core::JsonKind::Object) {
        core::JsonValue ignored;
        // A lone `5` or `[1]` reads to its end and leaves bytes false with no members, so a
        // required key is later reported as missing; text that fails to read or has something
        // after the value counts as bytes.
        payload.bytes = !reader.read_value(ignored) || !reader.finish();
        return payload;
    }
    std::string_view key;
    bool more = reader.begin_object() && reader.first_member(key);
    while (more) {
        std::string name(key);
        // Called for its effect on the offset, not its result: the slice has to start at the value
        // itself, because decode_command_args compares the whole slice with `null`.
        reader.peek();
        const std::size_t start = reader.offset();
        // Read whole, so that a number no 64-bit float holds fails here as it would in any reader.
        core::JsonValue ignored;
        if (!reader.read_value(ignored)) break;
        payload.members.emplace_back(std::move(name), text.substr(start, reader.offset() - start));
        more = reader.next_member(key);
    }
    // One malformed member or trailing text spoils the whole payload: members already read are
    // dropped, so no argument is taken from a broken object.
    if (reader.failed() || !reader.finish()) return {.bytes = true, .members = {}};
    return payload;
}

// Expects the slice of a single value, as read_payload cuts it, and so does not check for text
// after it. On failure the reader's own message is returned, and the caller wraps it with the key
// and command.
std::expected<ArgValue, std::string> decode_value(ArgType type, std::string_view text) {
    core::JsonReader reader(text);
    // A count or an integer the page sends is a JSON integer: `480.0` is of the wrong kind.
    reader.take_whole_numbers(core::JsonReader::WholeNumbers::DigitsOnly);
    ArgValue value;
    bool read = false;
    switch (type) {
        case ArgType::text: {
            std::string out;
            read = reader.read_string(out);
            value = std::move(out);
            break;
        }
        case ArgType::flag: {
            bool out = false;
            read = reader.read_bool(out);
            value = out;
            break;
        }
        case ArgType::number: {
            double out = 0;
            read = reader.read_f64(out);
            value = out;
            break;
        }
        case ArgType::count:
        case ArgType::small_count: {
            std::uint64_t out = 0;
            // Both kinds share one reader call and differ only in the bound: for a small_count 255
            // passes and 256 is refused. Either is stored as 64 bits, so DecodedArgs::count reads
            // both.
            const std::uint64_t max = type == ArgType::count
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : std::numeric_limits<std::uint8_t>::max();
            read = reader.read_unsigned(out, max, expected_word(type));
            value = out;
            break;
        }
        case ArgType::integer: {
            std::int64_t out = 0;
            read = reader.read_i64(out);
            value = out;
            break;
        }
        case ArgType::texts: {
            std::vector<std::string> out;
            if (reader.peek() != core::JsonKind::Array) {
                reader.fail_invalid_type(expected_word(type));
            } else if (reader.begin_array()) {
                for (bool more = reader.first_element(); more; more = reader.next_element()) {
                    // Each string is read straight into a new last element. If one fails, the
                    // reader stays failed and the partial list is never returned; an empty array
                    // gives an empty list.
                    if (!reader.read_string(out.emplace_back())) break;
                }
            }
            read = !reader.failed();
            value = std::move(out);
            break;
        }
    }
    if (!read) return std::unexpected(reader.error().message);
    return value;
}

std::string wrap_refusal(std::string_view key, std::string_view command, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

void answer_with(platform::InvocationReply& reply, const CommandEntry& entry,
                 core::JsonValue value) {
    // Whatever the work returned is dropped for such an entry, so the page gets `null`.
    if (entry.answer == AnswerKind::nothing) value = nullptr;
    auto text = core::print_json(value, core::JsonLayout::Compact);
    if (!text) {
        // A number no JSON holds; the page still gets an answer.
        log_error(fmt::format("command {}: its answer could not be written: {}", entry.name,
                              text.error().text()));
        reply.answer("null");
        return;
    }
    reply.answer(std::move(*text));
}

// The work of a command that runs on a thread of its own, and its answer from there. The thread
// keeps its own copy of what it runs.
void start_own_thread(const CommandEntry& entry, const CommandServices& services,
                      const std::shared_ptr<App>& app,
                      const std::shared_ptr<platform::AppHandle>& window, DecodedArgs args,
                      const std::shared_ptr<platform::InvocationReply>& reply) {
    // The copied entry still holds views for its name, label and keys, so the characters behind
    // them must outlive the thread. The references in CommandCall point at the lambda's own
    // captures, which live as long as the call.
    auto copy = std::make_shared<const CommandEntry>(entry);
    auto run = [copy, services, app, window, args = std::move(args), reply] {
        core::JsonValue value;
        try {
            value = copy->work(CommandCall{window, app, args, services});
        } catch (...) {
            // An entry that runs on its own thread needs a fallback, since calling an empty
            // std::function throws, here from inside the handler.
            value = copy->fallback(describe_panic_payload(std::current_exception()));
        }
        answer_with(*reply, *copy, std::move(value));
    };
    // Without a thread the job layer logs why and says so in a notice; the page still gets the
    // answer the command gives when its work fails.
    const JobStart started =
        start_job(app, {.label = std::string(entry.thread_label), .body = std::move(run)});
    // The body never ran in this case, so this is the only answer and not a second one.
    if (started == JobStart::no_thread)
        answer_with(*reply, entry, entry.fallback("no thread could be started for it"));
}

}  // namespace

// decode_value hands these words to the reader for the two counts and for lists; for the other
// types the reader words its own message.
std::string_view expected_word(ArgType type) {
    switch (type) {
        case ArgType::text:
            return "a string";
        case ArgType::flag:
            return "a boolean";
        case ArgType::number:
            return "f64";
        case ArgType::count:
            return "usize";
        case ArgType::integer:
            return "i64";
        case ArgType::small_count:
            return "u8";
        case ArgType::texts:
            return "a sequence";
    }
    return {};
}

// An optional argument that was left out is still stored, as monostate, so it is found here. The
// terminate keeps an undeclared key fatal in builds where assert is compiled out.
const ArgValue& DecodedArgs::find(std::string_view key) const {
    for (const auto& [name, value] : values_)
        if (name == key) return value;
    assert(false && "the command does not declare that key");
    std::terminate();
}

CommandTable::CommandTable(std::vector<CommandEntry> entries, CommandServices services)
    : entries_(std::move(entries)), services_(std::move(services)) {}

// The pointer leads into the table's own vector and is valid only as long as the table.
const CommandEntry* CommandTable::find(std::string_view name) const {
    for (const CommandEntry& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::expected<DecodedArgs, std::string> decode_command_args(const CommandEntry& entry,
                                                            std::string_view args_json) {
    DecodedArgs decoded;
    // Without declared arguments the payload is not even parsed, so any text is accepted.
    if (entry.args.empty()) return decoded;
    const Payload payload = read_payload(args_json);
    for (const ArgSpec& spec : entry.args) {
        // Tested inside the loop so that the refusal can name the first declared key, even when
        // that key is optional.
        if (payload.bytes) {
            return std::unexpected(wrap_refusal(
                spec.key, entry.name,
                fmt::format("command {} expected a value for key {} but the IPC call used a "
                            "bytes payload",
                            entry.name, spec.key)));
        }
        const std::optional<std::string_view> text = payload.member(spec.key);
        // A `null` for a required key is not treated as missing: it goes on to decode_value and is
        // judged against the declared type.
        if (!text || (spec.optional && *text == "null")) {
            if (!spec.optional) {
                return std::unexpected(wrap_refusal(
                    spec.key, entry.name,
                    fmt::format("command {} missing required key {}", entry.name, spec.key)));
            }
            decoded.add(spec.key, std::monostate{});
            continue;
        }
        auto value = decode_value(spec.type, *text);
        if (!value) return std::unexpected(wrap_refusal(spec.key, entry.name, value.error()));
        decoded.add(spec.key, std::move(*value));
    }
    return decoded;
}

std::string not_built_text(std::string_view command) {
    return fmt::format("the command {} is not available in this version of Tarnwick", command);
}

bool invoke_command(const CommandTable& table, const std::shared_ptr<App>& app,
                    const std::shared_ptr<platform::AppHandle>& window,
                    platform::Invocation invocation) {
    const CommandEntry* entry = table.find(invocation.command);
    if (!entry) return false;
    platform::InvocationReply& reply = *invocation.reply;
    auto args = decode_command_args(*entry, invocation.args_json);
    if (!args) {
        reply.refuse(std::move(args.error()));
        return true;
    }
    // Comes after decoding, so bad arguments are reported first even while there is no app.
    if (entry->takes_shared && !app) {
        reply.refuse(wrap_refusal("shared", entry->name, "the app is not set up yet"));
        return true;
    }
    if (!entry->work) {
        reply.refuse(not_built_text(entry->name));
        return true;
    }
    if (entry->run == RunKind::own_thread) {
        // Passes the shared pointer rather than the reference, because the reply must outlive this
        // call, which returns before the work need be done.
        start_own_thread(*entry, table.services(), app, window, std::move(*args), invocation.reply);
        return true;
    }
    answer_with(reply, *entry, entry->work(CommandCall{window, app, *args, table.services()}));
    return true;
}

}  // namespace tarnwick::app

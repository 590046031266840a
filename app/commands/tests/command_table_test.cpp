/*
 * Checks the command table, the decoding of arguments and the running of commands. The decoding
 * tests are driven by the table itself: for each declared key a good value is built by type, then
 * replaced by wrong ones, and the exact refusal text is compared. The invocation tests send
 * commands through CommandApp and look at the answer, the model, the push count and the log.
 * Because the texts are compared whole, a changed word, type name or order of checks shows up
 * here.
 */
#include "app/commands/command_table.hpp"

#include <cerrno>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/tests/command_fixture.hpp"
#include "app/shell/log.hpp"
#include "app/test_support/log_capture.hpp"

namespace tarnwick::app {
namespace {

using testing::CommandApp;

// The outer sentence round each refused argument; `why` is the inner reason, which the tests build
// separately.
std::string wrapped(std::string_view key, std::string_view command, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// The refusal, or empty when the arguments decoded.
std::string refusal_of(const std::expected<DecodedArgs, std::string>& decoded) {
    return decoded ? std::string() : decoded.error();
}

TEST(CommandList, HoldsEveryCommandOnceWithTheTwoOnThreadsOfTheirOwn) {
    const CommandTable table = make_command_table();
    std::set<std::string_view> names;
    std::set<std::string_view> own_thread;
    for (const CommandEntry& entry : table.entries()) {
        // insert gives false in .second when the name is already there, so a repeated command is
        // reported by name.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        if (entry.run == RunKind::own_thread) own_thread.insert(entry.name);
        // Begun anew for each entry: two commands may share a key, but one command may not declare
        // it twice.
        std::set<std::string_view> keys;
        for (const ArgSpec& spec : entry.args)
            EXPECT_TRUE(keys.insert(spec.key).second) << entry.name << " " << spec.key;
    }
    // The exact count has to be changed along with the table whenever a command is added or
    // removed.
    EXPECT_EQ(names.size(), 110U);
    EXPECT_EQ(own_thread, (std::set<std::string_view>{"log_text", "place_search"}));
    // `log_from_window` works whatever state the program is in.
    const CommandEntry* log = table.find("log_from_window");
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(log->takes_app || log->takes_shared);
    // Names are looked up exactly: neither another case nor a trailing space finds "state".
    EXPECT_EQ(table.find("State"), nullptr);
    EXPECT_EQ(table.find("state "), nullptr);
}

// A value each type accepts, as JSON.
std::string good_value(ArgType type) {
    // One value serves the three whole-number types, since 7 fits the narrowest of them. The
    // switch has no default, so a compiler can point out a type added without a value.
    switch (type) {
        case ArgType::text:
            return R"("a")";
        case ArgType::flag:
            return "true";
        case ArgType::number:
            return "2.5";
        case ArgType::count:
        case ArgType::small_count:
        case ArgType::integer:
            return "7";
        case ArgType::texts:
            return R"(["a","b"])";
    }
    return {};
}

// Values of a kind each type refuses, with the words the reader describes them by.
struct WrongValue {
    std::string json;
    std::string described;
    // Refused by the value, not its kind.
    bool out_of_range = false;
    // When not the type's own word.
    std::string_view expected = {};
};

// Starts from a list with values of each JSON kind, leaves out those the type accepts, then adds
// the values just past the type's own limits. For a flag, for example, true and false are dropped
// and the others remain, to be refused as the wrong type.
std::vector<WrongValue> wrong_values(ArgType type, bool optional) {
    std::vector<WrongValue> all = {
        {R"("x")", R"(string "x")"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"12", "integer `12`"},
        {"-3", "integer `-3`"},
        {"1.5", "floating point `1.5`"},
        {"[]", "sequence"},
        {"{}", "map"},
        // Whole numbers the stores take in any form; a count or an integer sent is digits only.
        {"480.0", "floating point `480.0`"},
        {"4.8e2", "floating point `480.0`"},
        {"-1.0", "floating point `-1.0`"},
    };
    // For an optional key null means "none" and is accepted, so it is a wrong value for required
    // keys alone.
    if (!optional) all.push_back({"null", "null"});
    std::vector<WrongValue> wrong;
    for (WrongValue& value : all) {
        // The first character tells the JSON kind of strings, booleans and lists; numbers are told
        // apart by their description instead.
        const char first = value.json[0];
        const bool whole = value.described.starts_with("integer");
        // A number takes whole and fractional forms alike, an integer takes 12 and -3, and a count
        // takes 12 but not -3. No whole-number type takes 480.0, although its value is whole.
        const bool accepted =
            (type == ArgType::text && first == '"') ||
            (type == ArgType::flag && (first == 't' || first == 'f')) ||
            (type == ArgType::number && (whole || value.described.starts_with("floating"))) ||
            (type == ArgType::integer && whole) ||
            ((type == ArgType::count || type == ArgType::small_count) && value.json == "12") ||
            (type == ArgType::texts && first == '[');
        if (accepted) continue;
        // -3 is an integer as a count should be, but below zero, so the refusal says "invalid
        // value" rather than "invalid type".
        value.out_of_range =
            (type == ArgType::count || type == ArgType::small_count) && value.json == "-3";
        wrong.push_back(std::move(value));
    }
    switch (type) {
        case ArgType::count:
            // This is 2^64, one more than 64 unsigned bits hold. The reader describes it as a
            // floating point number, so it is refused for its type, not its range.
            wrong.push_back({"18446744073709551616", "floating point `1.8446744073709552e19`"});
            break;
        case ArgType::small_count:
            // One past 255, the greatest value of a u8.
            wrong.push_back({"256", "integer `256`", true});
            // 2^64 - 1 is still read as an integer, so here the refusal is for the range; a plain
            // count would accept it.
            wrong.push_back({"18446744073709551615", "integer `18446744073709551615`", true});
            break;
        case ArgType::integer:
            // 2^63, one past the greatest signed 64-bit number.
            wrong.push_back({"9223372036854775808", "integer `9223372036854775808`", true});
            break;
        case ArgType::texts:
            // The list itself is of the right kind; its second element is refused. The text
            // therefore expects "a string" and not the type's own word.
            wrong.push_back({R"(["a",1])", "integer `1`", false, "a string"});
            break;
        default:
            break;
    }
    return wrong;
}

// Values go in as raw JSON and keys without escaping, so both must already be fit to print. The
// size is above 1 once a member has followed the brace, which is when a comma is due; no members
// give "{}".
std::string object_of(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (const auto& [key, value] : members)
        out += fmt::format("{}\"{}\":{}", out.size() > 1 ? "," : "", key, value);
    return out + "}";
}

// For every entry and every key it declares: the good values decode; a missing key, each value of
// a wrong kind and each number out of range is refused with the exact words, naming the key.
TEST(CommandArgs, EveryKeyOfEveryEntryIsDecodedStrictly) {
    const CommandTable table = make_command_table();
    // Counted so that a table or a set of keys that came out empty could not pass by testing
    // nothing.
    int refusals = 0;
    for (const CommandEntry& entry : table.entries()) {
        std::vector<std::pair<std::string, std::string>> good;
        for (const ArgSpec& spec : entry.args)
            good.emplace_back(spec.key, good_value(spec.type));
        // The full set has to decode first; otherwise a refusal further down could come from
        // another key than the one changed.
        ASSERT_TRUE(decode_command_args(entry, object_of(good)).has_value()) << entry.name;

        for (std::size_t i = 0; i < entry.args.size(); ++i) {
            const ArgSpec& spec = entry.args[i];
            // A copy with one key taken out, the others good, so that the refusal can name no
            // other key.
            auto without = good;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            const auto missing = decode_command_args(entry, object_of(without));
            if (spec.optional) {
                EXPECT_TRUE(missing.has_value()) << entry.name << " " << spec.key;
            } else {
                EXPECT_EQ(refusal_of(missing),
                          wrapped(spec.key, entry.name,
                                  fmt::format("command {} missing required key {}", entry.name,
                                              spec.key)));
                ++refusals;
            }
            for (const WrongValue& value : wrong_values(spec.type, spec.optional)) {
                auto members = good;
                // Just this member is replaced; the copy is made anew for each wrong value.
                members[i].second = value.json;
                const std::string why =
                    fmt::format("invalid {}: {}, expected {}",
                                value.out_of_range ? "value" : "type", value.described,
                                value.expected.empty() ? expected_word(spec.type) : value.expected);
                EXPECT_EQ(refusal_of(decode_command_args(entry, object_of(members))),
                          wrapped(spec.key, entry.name, why))
                    << value.json;
                ++refusals;
            }
        }
    }
    // Every key of every entry was tried.
    EXPECT_GT(refusals, 900);
}

// The commands whose whole numbers the page sends: a number with a fraction in its text is of the
// wrong kind even when its value is whole.
TEST(CommandArgs, AWholeNumberWrittenWithAFractionOrAnExponentIsOfTheWrongKind) {
    struct Case {
        std::string_view command;
        std::string args;
        std::string_view key;
        std::string_view why;
    };
    // The refusal gives the number as read, not the text as sent: 4.8e2 comes back as `480.0` and
    // 1E0 as `1.0`. The last word is the type the key wants: i64, usize or u8.
    const Case cases[] = {
        {"plan_new_trip", R"({"name":"a","leaveAt":480.0})", "leaveAt",
         "invalid type: floating point `480.0`, expected i64"},
        {"plan_new_trip", R"({"name":"a","leaveAt":4.8e2})", "leaveAt",
         "invalid type: floating point `480.0`, expected i64"},
        {"plan_settings", R"({"leaveAt":-1.0})", "leaveAt",
         "invalid type: floating point `-1.0`, expected i64"},
        {"plan_select_day", R"({"number":2.0})", "number",
         "invalid type: floating point `2.0`, expected usize"},
        {"plan_select_day", R"({"number":-1.0})", "number",
         "invalid type: floating point `-1.0`, expected usize"},
        {"change_step", R"({"which":"start","by":-1.0})", "by",
         "invalid type: floating point `-1.0`, expected i64"},
        {"plan_move_stop", R"({"id":"s","by":1E0})", "by",
         "invalid type: floating point `1.0`, expected i64"},
        {"plan_drag_line", R"({"after":0.0,"lat":1,"lon":2})", "after",
         "invalid type: floating point `0.0`, expected usize"},
        {"set_place_category", R"({"id":3.0,"shown":true})", "id",
         "invalid type: floating point `3.0`, expected u8"},
    };
    // One app takes all the cases, so the checks after the loop show that not one of them pushed
    // or planned anything.
    CommandApp app;
    for (const Case& each : cases) {
        EXPECT_EQ(app.refusal(std::string(each.command), each.args),
                  wrapped(each.key, each.command, each.why))
            << each.args;
    }
    EXPECT_EQ(app.pushes(), 0);
    EXPECT_TRUE(app.model().planner.trips.empty());
    // The same numbers as digits decode.
    const CommandTable table = make_command_table();
    EXPECT_EQ(decode_command_args(*table.find("plan_new_trip"), R"({"name":"a","leaveAt":480})")
                  ->integer("leaveAt"),
              480);
    EXPECT_EQ(
        decode_command_args(*table.find("plan_select_day"), R"({"number":2})")->count("number"),
        2U);
}

TEST(CommandArgs, OptionalKeysLeftOutOrNullAreNoneAndTheFirstBadKeyIsTheOneNamed) {
    const CommandTable table = make_command_table();
    const CommandEntry& rename = *table.find("change_rename");
    // A key left out and a key sent as null must be the same to the command: both give no part.
    for (const std::string args : {R"({"name":"x"})", R"({"name":"x","part":null})"}) {
        const auto decoded = decode_command_args(rename, args);
        ASSERT_TRUE(decoded.has_value()) << args;
        EXPECT_EQ(decoded->maybe<std::uint64_t>("part"), std::nullopt);
    }
    EXPECT_EQ(decode_command_args(rename, R"({"name":"x","part":3})")->maybe<std::uint64_t>("part"),
              3U);
    // All the keys of this command are optional, so an empty object decodes and each key read from
    // it is none.
    const auto settings = decode_command_args(*table.find("plan_settings"), "{}");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->maybe<std::string>("firstDay"), std::nullopt);
    EXPECT_EQ(settings->maybe<bool>("shorter"), std::nullopt);

    const CommandEntry& click = *table.find("click");
    // Both values are of the wrong kind, and the refusal stops at "kind" without mentioning
    // "extend".
    EXPECT_EQ(refusal_of(decode_command_args(click, R"({"kind":1,"extend":"no"})")),
              wrapped("kind", "click", "invalid type: integer `1`, expected a string"));
    // The last of a repeated key counts; keys not declared are ignored.
    const auto tab =
        decode_command_args(*table.find("set_tab"), R"({"tab":1,"other":[{}],"tab":"plan"})");
    ASSERT_TRUE(tab.has_value());
    EXPECT_EQ(tab->text("tab"), "plan");
    // Escapes in keys and values are read as JSON reads them.
    EXPECT_EQ(decode_command_args(*table.find("set_tab"), R"({"t\u0061b":"a\"b"})")->text("tab"),
              "a\"b");
}

TEST(CommandArgs, APayloadThatIsNoJsonIsRawBytesAndJsonThatIsNoObjectHasNoKeys) {
    const CommandTable table = make_command_table();
    const CommandEntry& set_tab = *table.find("set_tab");
    // Each of these fails as JSON in its own way: nothing at all, an object left open, text after
    // the object, a number too great for a double, and a byte that is not UTF-8. They share one
    // refusal, which speaks of a bytes payload.
    for (const std::string args : {"", "{", R"({"tab":"plan"} x)", R"({"tab":1e400})", "\xff"}) {
        EXPECT_EQ(refusal_of(decode_command_args(set_tab, args)),
                  wrapped("tab", "set_tab",
                          "command set_tab expected a value for key tab but the IPC call used a "
                          "bytes payload"))
            << args;
    }
    // Valid JSON this time, so the refusal is the one for a missing key, as if an empty object had
    // been sent.
    for (const std::string args : {"[1]", "null", "3"}) {
        EXPECT_EQ(refusal_of(decode_command_args(set_tab, args)),
                  wrapped("tab", "set_tab", "command set_tab missing required key tab"));
    }
    // A command without named arguments takes whatever it is sent.
    for (const std::string args : {"", "x", "[1]", R"({"a":1})"})
        EXPECT_TRUE(decode_command_args(*table.find("send"), args).has_value());
}

TEST(CommandInvocation, RefusalsChangeNothingAndAnswersHaveTheirKind) {
    testing::LogSinceMark log;
    CommandApp app;
    // The command is looked up before its arguments are read: "nope" is refused as not found
    // although "not json" could not be decoded either.
    EXPECT_EQ(app.refusal("State"), "Command State not found");
    EXPECT_EQ(app.refusal("nope", "not json"), "Command nope not found");
    EXPECT_EQ(app.refusal("set_tab", R"({"tab":null})"),
              wrapped("tab", "set_tab", "invalid type: null, expected a string"));
    EXPECT_EQ(
        app.refusal("plan_select_day", R"({"number":1.5})"),
        wrapped("number", "plan_select_day", "invalid type: floating point `1.5`, expected usize"));
    EXPECT_EQ(app.refusal("plan_select_day", R"({"number":-1})"),
              wrapped("number", "plan_select_day", "invalid value: integer `-1`, expected usize"));
    // `shown` missing after `id` decoded: nothing of the work ran.
    EXPECT_EQ(app.refusal("set_place_category", R"({"id":3})"),
              wrapped("shown", "set_place_category",
                      "command set_place_category missing required key shown"));
    // Checked once after all the refusals above, on the same app.
    EXPECT_EQ(app.pushes(), 0);
    EXPECT_TRUE(app.model().settings.values.empty());
    // Refusals are the page's to log.
    EXPECT_EQ(log.text(), "");

    // "null" is the answer of a command that has nothing to tell; the undeclared key "tip" is
    // passed over.
    EXPECT_EQ(app.answer("set_tab", R"({"tab":"plan","tip":1})"), "null");
    EXPECT_EQ(app.model().tab, Tab::Plan);
    // The width is of the number type, which takes 500 and 500.5 alike; the model then holds the
    // later one.
    EXPECT_EQ(app.answer("set_panel_width", R"({"width":500})"), "null");
    EXPECT_EQ(app.answer("set_panel_width", R"({"width":500.5})"), "null");
    EXPECT_EQ(app.model().panel_width, 500.5);
    // The command declares no arguments, so text that is not JSON does not stop it.
    EXPECT_EQ(app.answer("dismiss_notice", "[garbage"), "null");
    EXPECT_EQ(app.answer("request_delete_marked"), "null");
    // This command answers with a value of its own; with no trip in the model there is no line to
    // drag, and it says false.
    EXPECT_EQ(app.answer("plan_drag_line", R"({"after":0,"lat":1,"lon":2})"), "false");
    EXPECT_EQ(app.answer("plan_settings"), "null");
    install_log_sinks();
    EXPECT_EQ(app.answer("log_from_window", R"({"text":"command x failed: no"})"), "null");
    EXPECT_NE(log.text().find("window: command x failed: no"), std::string::npos);
    // Without its work (no service handed over): refused, after its arguments decoded.
    EXPECT_EQ(app.refusal("state"), not_built_text("state"));
    // The missing key is what gets named, since the arguments are decoded before the command's
    // work is looked for.
    EXPECT_EQ(app.refusal("history_month", "{}"),
              wrapped("key", "history_month", "command history_month missing required key key"));
}

TEST(CommandInvocation, TheWorkOfStateAndSceneIsHandedOverAtStartUp) {
    // The services are filled before the app is made, because its constructor moves them into the
    // command table.
    CommandServices services;
    services.build_state = [](App&) {
        return core::JsonValue(core::JsonValue::Object{{"tab", "toSend"}});
    };
    services.build_scene = [](App&) { return core::JsonValue(nullptr); };
    CommandApp app(std::move(services));
    EXPECT_EQ(app.answer("state"), R"({"tab":"toSend"})");
    EXPECT_EQ(app.answer("scene"), "null");
    // A service that was not handed over is refused on its own; the two given ones work without
    // it.
    EXPECT_EQ(app.refusal("map_source"), not_built_text("map_source"));
}

TEST(CommandInvocation, TheTwoCommandsOnThreadsOfTheirOwnAnswerFromThere) {
    CommandServices services;
    services.diagnostics = [](App&) {
        DiagnosticsInputs inputs;
        inputs.version = "1.0";
        // An empty list given here keeps the processes of the test machine out of the answer.
        inputs.processes = [] { return std::vector<std::string>{}; };
        return inputs;
    };
    CommandApp app(std::move(services));
    // Several outstanding at once, each with its own answer.
    const auto first = app.window().invoke("place_search", R"({"query":"Wind"})");
    const auto second = app.window().invoke("log_text");
    const auto third = app.window().invoke("place_search", R"({"query":""})");
    // The app has no map tiles, so the search for "Wind" finds as little as the empty query, with
    // 0 of 0 tiles read.
    const std::string empty = R"({"places":[],"tilesRead":0,"tilesTotal":0})";
    EXPECT_EQ(first->wait()->text, empty);
    EXPECT_EQ(third->wait()->text, empty);
    const auto log = second->wait();
    // wait gives an optional, so it is tested before the answer is looked into.
    ASSERT_TRUE(log && log->answered);
    EXPECT_TRUE(log->text.starts_with(R"({"email":"help@tarnwick.app","header":")")) << log->text;
    // A bad argument is refused in the same words as for commands that do not run on a thread of
    // their own.
    EXPECT_EQ(app.refusal("place_search", R"({"query":5})"),
              wrapped("query", "place_search", "invalid type: integer `5`, expected a string"));
}

// A thread the system will not start does not end the program: it is logged and said in a notice,
// the page gets the answer of a failed search, and no busy text is left set.
TEST(CommandInvocation, AThreadThatCannotStartIsLoggedShownAndAnswered) {
    testing::LogSinceMark log;
    CommandApp app;
    // Throws what std::thread's constructor throws when the system has no thread to give: a
    // system_error with EAGAIN.
    app.app()->start_detached = [](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    };
    // answer, not refusal: the page must get a result of the usual shape, here one with no places.
    EXPECT_EQ(app.answer("place_search", R"({"query":"Wind"})"),
              R"({"places":[],"tilesRead":0,"tilesTotal":0})");
    EXPECT_EQ(app.answer("log_text"), R"({"email":"help@tarnwick.app","header":"","log":""})");
    const AppModel& model = app.model();
    // A busy text left behind would have no thread to clear it.
    EXPECT_FALSE(model.busy.has_value());
    ASSERT_TRUE(model.notice.has_value());
    EXPECT_TRUE(model.notice->is_error);
    // The model holds one notice at a time, so after both commands it is the one for the log,
    // while the failed search is looked for in the log text below.
    EXPECT_TRUE(model.notice->text.starts_with("Reading the log could not start: "))
        << model.notice->text;
    EXPECT_NE(log.text().find("ERROR Searching the map: failed to spawn thread"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("ERROR map: the search did not finish: "), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app

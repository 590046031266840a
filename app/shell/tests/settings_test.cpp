#include "app/shell/settings.hpp"

#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/shell/log.hpp"
#include "app/shell/tests/settings_folder.hpp"
#include "core/store_file.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;
using testing::names_in;
using testing::read_file;
using testing::write_file;

class Settings : public ::testing::Test, protected testing::SettingsFolder {
  protected:
    Settings() {
        detail::forget_log_path();
        set_log_path(temp / "log/Tarnwick.log");
        install_log_sinks();
    }

    std::string log() const { return read_file(temp / "log/Tarnwick.log"); }
    int times_in_log(std::string_view text) const {
        const std::string whole = log();
        int count = 0;
        for (auto at = whole.find(text); at != std::string::npos; at = whole.find(text, at + 1))
            ++count;
        return count;
    }
};

TEST_F(Settings, WrittenSortedASettingALineWithFloatNumbersAndReadBack) {
    SettingsStore store = read_settings_file(settings_path());
    EXPECT_TRUE(store.values.empty());
    EXPECT_FALSE(store.unreadable);

    store_setting_number_and_save(store, setting::spacing_km, 30);
    store_setting_sorted_list_and_save(store, setting::history_open, {"b", "a", "b"});
    store_setting_flag_and_save(store, setting::history_newest_first, true);
    store_setting_number_and_save(store, setting::panel_width, std::nan(""));
    JsonValue maps = JsonValue::object();
    maps.set("zeta", JsonValue(JsonValue::Array{JsonValue(std::int64_t{3})}));
    maps.set("alpha", JsonValue(JsonValue::Object{}));
    store_setting_value_and_save(store, setting::maps_needed_by_gps, maps);
    store_setting_text_and_save(store, setting::last_version_run, "0.2.38");

    EXPECT_EQ(read_file(settings_path()), R"({
  "historyNewestFirst": true,
  "historyOpen": [
    "a",
    "b",
    "b"
  ],
  "lastVersionRun": "0.2.38",
  "mapsNeededByGPS": {"alpha":{},"zeta":[3.0]},
  "panelWidth": null,
  "spacingKm": 30.0
})");
    EXPECT_EQ(names_in(settings_path().parent_path()), std::vector<std::string>{"settings.json"});

    const SettingsStore again = read_settings_file(settings_path());
    EXPECT_EQ(again.values.size(), store.values.size());
    EXPECT_EQ(*again.values.at("mapsNeededByGPS").find("zeta"),
              JsonValue(JsonValue::Array{JsonValue(3.0)}));
    EXPECT_EQ(again.values.at("spacingKm"), JsonValue(30.0));
    EXPECT_EQ(read_setting_text(again, "lastVersionRun"), "0.2.38");
    EXPECT_EQ(read_setting_text(again, "spacingKm"), std::nullopt);
    EXPECT_EQ(read_setting_text(again, "missing"), std::nullopt);
}

TEST_F(Settings, ReadSettingObjectKeepsOnlyTexts) {
    write_file(settings_path(),
               R"({"o": {"x": ["a", 3, "b"], "y": 5}, "n": 1, "mapUrl": "https://m"})");
    const SettingsStore store = read_settings_file(settings_path());
    EXPECT_EQ(read_setting_object(store, "o"),
              (std::map<std::string, std::vector<std::string>>{{"x", {"a", "b"}}, {"y", {}}}));
    EXPECT_TRUE(read_setting_object(store, "n").empty());
    EXPECT_TRUE(read_setting_object(store, "missing").empty());
}

// A file whose top is no object is copied aside, under a name of its own each time, and the first
// save writes a new one; a cut file keeps the settings before the cut, and the cut one as it stood.
TEST_F(Settings, AFileThatIsNoObjectIsSetAsideAndANewOneWritten) {
    const struct {
        const char* name;
        const char* text;
        const char* copy;
    } cases[] = {{"array", "[1, 2]", "settings.json.bad"},
                 {"not JSON", "hello", "settings.json.bad.2"},
                 {"array again", "[1, 2]", "settings.json.bad"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(settings_path(), c.text);
        SettingsStore store = read_settings_file(settings_path());
        EXPECT_TRUE(store.values.empty());
        EXPECT_FALSE(store.unreadable);
        EXPECT_EQ(read_file(temp / "roaming" / c.copy), c.text);
        EXPECT_NE(log().find(fmt::format("ERROR {} could not be read (", settings_path().string())),
                  std::string::npos);
        EXPECT_NE(log().find(fmt::format("); kept as {}; starting with no settings",
                                         (temp / "roaming" / c.copy).string())),
                  std::string::npos);

        store_setting_text_and_save(store, setting::last_version_run, "0.3");
        EXPECT_EQ(read_file(settings_path()), "{\n  \"lastVersionRun\": \"0.3\"\n}");
    }
    EXPECT_FALSE(fs::exists(temp / "roaming/settings.json.bad.3"));

    // A setting whose bytes do not parse (a lone surrogate, a Latin-1 byte) costs itself only:
    // the text is kept whole in a copy, and the save writes JSON, never those bytes.
    const struct {
        std::string text;
        std::string copy;
    } damaged[] = {
        {R"({"planMap": "a", "panelWidth": 4, "spacingKm": "\ud83d"})", "settings.json.bad.3"},
        {"{\n  \"panelWidth\": 4,\n  \"planMap\": \"Caf\xe9\",\n  \"spacingKm\": 2\n}",
         "settings.json.bad.4"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.text);
        write_file(settings_path(), c.text);
        SettingsStore store = read_settings_file(settings_path());
        EXPECT_EQ(store.values.size(), 2u);
        EXPECT_TRUE(store.kept.not_json);
        EXPECT_EQ(store.kept.unread, 1u);
        ASSERT_TRUE(store.kept.copy);
        EXPECT_EQ(store.kept.copy->copy, temp / "roaming" / c.copy);
        EXPECT_EQ(read_file(temp / "roaming" / c.copy), c.text);
        store_setting_text_and_save(store, setting::last_version_run, "0.3");
        const std::string saved = read_file(settings_path());
        EXPECT_TRUE(nlohmann::json::accept(saved)) << saved;
        EXPECT_EQ(saved.find('\xe9'), std::string::npos);
        EXPECT_EQ(read_settings_file(settings_path()).values.size(), 3u);
        EXPECT_EQ(read_file(temp / "roaming" / c.copy), c.text);
    }
}

// A full disk at the start: no copy of the text as read can be made, so no change is saved over
// the file, and each save tries the copy again; once it is made, the save writes.
TEST_F(Settings, NothingIsSavedOverTheFileBeforeItsTextIsKeptInACopy) {
    for (const char* text : {"[1, 2]", "{\n  \"panelWidth\": 404.0,\n  \"x\": tru\n}"}) {
        SCOPED_TRACE(text);
        fs::remove_all(temp / "roaming");
        write_file(settings_path(), text);
        const fs::path copy = temp / "roaming/settings.json.bad";
        core::detail::fail_atomic_writes_at(core::detail::AtomicWriteStep::Write);
        SettingsStore store = read_settings_file(settings_path());
        store_setting_text_and_save(store, setting::last_version_run, "0.3");
        core::detail::fail_atomic_writes_at(std::nullopt);
        EXPECT_FALSE(store.unreadable);
        EXPECT_EQ(read_file(settings_path()), text);
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_NE(
            log().find(fmt::format("ERROR settings: a change is not saved: {} held what could "
                                   "not be read, and no copy of it could be kept (",
                                   settings_path().string())),
            std::string::npos);

        store_setting_text_and_save(store, setting::last_version_run, "0.4");
        EXPECT_EQ(read_file(copy), text);
        const std::string saved = read_file(settings_path());
        EXPECT_TRUE(nlohmann::json::accept(saved)) << saved;
        EXPECT_NE(saved.find("\"lastVersionRun\": \"0.4\""), std::string::npos) << saved;
    }
}

// settings.json as earlier versions wrote it, a member a line, holding the program's own object
// settings: damage costs the setting it touches only, and the keys inside an object setting (the
// names of GPS units) never become settings, in that layout or on one line.
TEST_F(Settings, DamageCostsTheSettingItTouchesOnly) {
    const nlohmann::ordered_json file = {
        {"panelWidth", 500.0},
        {"historyFolder", "/home/a/Tracks"},
        {"mapsNeededByGPS", {{"Zumo XT", {"Alps"}}, {"planMap", {"x"}}}},
        {"units", "km"},
        {"planEnlarged", true},
        {"storagesByGPS", {{"Zumo XT", {{"s1", 1}}}}},
    };
    const std::string key_line = R"("historyFolder": "/home/a/Tracks",)";
    const std::string key_one_line = R"("historyFolder":"/home/a/Tracks",)";
    const std::string gps_line = R"("Zumo XT": )";
    const std::string gps_one_line = R"("Zumo XT":)";
    struct Case {
        std::string label;
        std::string text;
        std::string lost;  // the setting the damage touched
    };
    const std::string laid_out = file.dump(2);
    const std::string one_line = file.dump();
    const auto with = [](std::string text, std::string_view from, std::string_view to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const std::vector<Case> cases = {
        {"a stray comma after a setting", with(laid_out, key_line, key_line + ","), ""},
        {"a stray comma in an object setting", with(laid_out, gps_line, gps_line + ","),
         "mapsNeededByGPS"},
        {"a typed quote in an object setting's key",
         with(laid_out, R"("mapsNeededByGPS")", R"("mapsNeeded"ByGPS")"), "mapsNeededByGPS"},
        {"one line, a stray comma in an object setting",
         with(one_line, gps_one_line, gps_one_line + ","), "mapsNeededByGPS"},
        {"one line, a missing comma", with(one_line, key_one_line, R"("historyFolder":"x" )"),
         "historyFolder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + "\n" + c.text);
        ASSERT_FALSE(nlohmann::json::accept(c.text));
        const auto store = settings_from_json_text(c.text);
        ASSERT_TRUE(store.has_value());
        EXPECT_TRUE(store->kept.not_json);
        const auto saved = nlohmann::ordered_json::parse(settings_file_text(*store).value());
        for (const auto& [key, value] : file.items()) {
            // A key this version does not know, after the damage, stays in the copy only.
            if (key == c.lost || (key == "units" && !saved.contains(key))) continue;
            ASSERT_TRUE(saved.contains(key)) << key;
            EXPECT_EQ(saved[key], value) << key;
        }
        EXPECT_LE(saved.size(), file.size());
        EXPECT_FALSE(saved.contains("Zumo XT"));
    }
}

// A value of each kind as its setting's writer writes it.
JsonValue value_of_kind(SettingKind kind) {
    switch (kind) {
        case SettingKind::text:
        case SettingKind::text_or_null:
            return JsonValue("x");
        case SettingKind::number:
            return JsonValue(2.5);
        case SettingKind::flag:
            return JsonValue(true);
        case SettingKind::texts:
            return JsonValue(JsonValue::Array{JsonValue("a"), JsonValue("b")});
        case SettingKind::numbers:
            return JsonValue(JsonValue::Array{JsonValue(3.0)});
        case SettingKind::lists_of_texts: {
            JsonValue value = JsonValue::object();
            value.set("Zumo XT|Alps", JsonValue(JsonValue::Array{JsonValue("a")}));
            return value;
        }
        case SettingKind::counts_by_gps: {
            JsonValue storages = JsonValue::object();
            storages.set("Card", JsonValue(1.0));
            JsonValue value = JsonValue::object();
            value.set("Zumo XT", std::move(storages));
            return value;
        }
    }
    return {};
}

// Every setting the program writes is one the reader knows: written through the setters, then read
// back from a text damaged just before it, it reads as it was written; its kind is the table's.
TEST_F(Settings, EverySettingWrittenIsKnownToTheReaderWithItsKind) {
    for (const SettingKey& key : settings_keys) {
        const SettingName name =
            key.per_gps ? SettingName::of_gps(key, "Zumo XT") : SettingName(key);
        SCOPED_TRACE(name.text());
        EXPECT_TRUE(is_settings_key(name.text()));
        EXPECT_EQ(settings_key_kind(name.text()), key.kind);
        EXPECT_TRUE(is_of_setting_kind(value_of_kind(key.kind), key.kind));

        SettingsStore store = read_settings_file(settings_path());
        store_setting_value_and_save(store, name, value_of_kind(key.kind));
        // A member before it that lost its closing quote and its comma.
        std::string text = read_file(settings_path());
        ASSERT_TRUE(text.starts_with("{\n"));
        text.insert(2, "  \"laterSetting\": \"broken\n");
        const auto read = settings_from_json_text(text);
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(read->kept.not_json);
        const auto found = read->values.find(name.text());
        ASSERT_NE(found, read->values.end());
        EXPECT_EQ(found->second, store.values.at(name.text()));
        fs::remove(settings_path());
    }
    for (const std::string_view other : {"sendTo", "planmap", "Zumo XT", "units", ""})
        EXPECT_FALSE(is_settings_key(other)) << other;
}

TEST(SettingKinds, AValueIsOfItsSettingsKindOnlyInTheShapeItsWriterWrites) {
    const JsonValue null;
    const JsonValue text("x");
    const JsonValue number(std::int64_t{4});
    const JsonValue texts(JsonValue::Array{JsonValue("a")});
    const JsonValue mixed(JsonValue::Array{JsonValue("a"), JsonValue(1.0)});
    JsonValue lists = JsonValue::object();
    lists.set("Zumo", texts);
    JsonValue swallowed = lists;
    swallowed.set("historyFolder", text);
    // The storages of a GPS by its unit ID, each with its count; one whose count is an object (the
    // next GPS's storages, its brace lost before them), one whose count is no whole number.
    JsonValue counts = JsonValue::object();
    counts.set("Card", number);
    JsonValue storages = JsonValue::object();
    storages.set("Zumo", counts);
    JsonValue next_gps = counts;
    next_gps.set("Garmin A", JsonValue::object());
    JsonValue storages_swallowed = storages;
    storages_swallowed.set("Zumo", next_gps);
    JsonValue half = JsonValue::object();
    half.set("Card", JsonValue(0.5));
    JsonValue storages_halves = JsonValue::object();
    storages_halves.set("Zumo", half);
    struct Case {
        SettingKind kind;
        std::vector<const JsonValue*> fits;
        std::vector<const JsonValue*> does_not;
    };
    const std::vector<Case> cases = {
        {SettingKind::text, {&text}, {&null, &number, &texts}},
        {SettingKind::text_or_null, {&text, &null}, {&number, &lists}},
        {SettingKind::number, {&number, &null}, {&text, &texts}},
        {SettingKind::texts, {&texts}, {&mixed, &text, &lists}},
        {SettingKind::numbers, {}, {&texts, &mixed, &number}},
        {SettingKind::lists_of_texts, {&lists}, {&swallowed, &texts, &null}},
        {SettingKind::counts_by_gps,
         {&storages},
         {&storages_swallowed, &storages_halves, &lists, &counts, &texts}},
    };
    for (const Case& c : cases) {
        for (const JsonValue* value : c.fits)
            EXPECT_TRUE(is_of_setting_kind(*value, c.kind)) << static_cast<int>(c.kind);
        for (const JsonValue* value : c.does_not)
            EXPECT_FALSE(is_of_setting_kind(*value, c.kind)) << static_cast<int>(c.kind);
    }
}

// Damage inside an object setting, among GPS units named as settings are: the settings after it
// keep their values, and nothing found inside the object setting becomes a setting.
TEST_F(Settings, DamageInsideAnObjectSettingCostsThatSettingOnly) {
    const nlohmann::ordered_json file = {
        {"panelWidth", 500.0},
        {"storagesByGPS",
         {{"Garmin A", {{"s1", 2}}}, {"historyFolder", {{"s1", 1}}}, {"Zumo XT", {{"s2", 0}}}}},
        {"historyFolder", "/home/a/Tracks"},
        {"mapsNeededByGPS", {{"Zumo XT", {"Alps"}}, {"planMap", {"x"}}}},
        {"spacingKm", 5.0},
        {"mapsMissingAtImportByGPS", nlohmann::ordered_json::object()},
        {"importedFiles", {"a.gpx"}},
        {"hiddenPlaceCategories", {3.0}},
        {"laterSetting", true},
    };
    const std::string laid_out = file.dump(2);
    const std::string one_line = file.dump();
    const auto with = [](std::string text, std::string_view from, std::string_view to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const struct {
        const char* label;
        std::string text;
        const char* lost;
    } cases[] = {
        {"a GPS's close lost", with(laid_out, "\"s1\": 2\n    },", "\"s1\": 2\n    ,"),
         "storagesByGPS"},
        {"the object setting's close lost",
         with(laid_out, "\"s2\": 0\n    }\n  },", "\"s2\": 0\n    }\n  ,"), "storagesByGPS"},
        {"one line, the object setting's close lost", with(one_line, "\"s2\":0}},", "\"s2\":0},"),
         "storagesByGPS"},
        {"a bad escape in a GPS's name", with(laid_out, "\"Garmin A\"", "\"Garmin\\q A\""),
         "storagesByGPS"},
        {"the object setting's key cut", with(laid_out, "\"storagesByGPS\"", "\"storagesByGPS"),
         "storagesByGPS"},
        {"a brace typed in an object setting", with(laid_out, "\"planMap\": [", "{\"planMap\": ["),
         "mapsNeededByGPS"},
        {"one line, a brace typed in an object setting",
         with(one_line, "\"planMap\":[", "{\"planMap\":["), "mapsNeededByGPS"},
        {"an empty object setting's close lost",
         with(laid_out, "\"mapsMissingAtImportByGPS\": {}", "\"mapsMissingAtImportByGPS\": {"),
         "mapsMissingAtImportByGPS"},
        {"one line, an object setting's close turned", with(one_line, "[\"x\"]},", "[\"x\"]{,"),
         "mapsNeededByGPS"},
        {"a brace typed in an object setting, and the top object's close lost",
         with(laid_out, "\"planMap\": [", "{\"planMap\": [").substr(0, laid_out.size()),
         "mapsNeededByGPS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + "\n" + c.text);
        ASSERT_FALSE(nlohmann::json::accept(c.text));
        const auto store = settings_from_json_text(c.text);
        ASSERT_TRUE(store.has_value());
        EXPECT_TRUE(store->kept.not_json);
        const auto saved = nlohmann::ordered_json::parse(settings_file_text(*store).value());
        for (const auto& [key, value] : file.items()) {
            if (key == c.lost) continue;
            ASSERT_TRUE(saved.contains(key)) << key;
            // The settings are written with their objects' keys in order.
            EXPECT_EQ(nlohmann::json(saved[key]), nlohmann::json(value)) << key;
        }
        for (const auto& [key, value] : saved.items())
            EXPECT_TRUE(file.contains(key)) << "a setting made: " << key;
    }
}

// A setting read whole before the damage that follows it is held to its kind all the same: a
// GPS's storages whose brace was lost took the next GPS's in as a count, and the top object's
// close is lost after them.
TEST_F(Settings, ASettingReadBeforeTheDamageIsOfItsKindWithin) {
    const auto store = settings_from_json_text(
        "{\n\"historyView\": \"list\",\n\"storagesByGPS\": {\n\"Zumo\": {\n\"Card\": 0\n,\n"
        "\"Garmin A\": {}\n}\n}\n");
    ASSERT_TRUE(store.has_value());
    EXPECT_TRUE(store->kept.not_json);
    EXPECT_EQ(store->values.count("storagesByGPS"), 0u);
    EXPECT_EQ(store->values.at("historyView"), JsonValue("list"));
}

TEST_F(Settings, APeekReadsTheValuesAndLeavesABadFileAlone) {
    EXPECT_TRUE(peek_settings_file(settings_path())->values.empty());  // no file yet
    write_file(settings_path(), R"({"historyFolder": "/data/tracks", "panelWidth": 400.0})");
    const auto peeked = peek_settings_file(settings_path());
    ASSERT_TRUE(peeked);
    EXPECT_EQ(read_setting_text(*peeked, "historyFolder"), "/data/tracks");
    for (const char* text : {"[1]", "hello"}) {
        write_file(settings_path(), text);
        EXPECT_FALSE(peek_settings_file(settings_path()));
        EXPECT_EQ(read_file(settings_path()), text);
    }
    EXPECT_EQ(log(), "");
}

TEST_F(Settings, AFileThatCannotBeReadIsNeverWrittenOver) {
    // A folder in the file's place cannot be read as a file.
    write_file(settings_path() / "inside", "kept");
    SettingsStore store = read_settings_file(settings_path());
    EXPECT_TRUE(store.unreadable);
    EXPECT_EQ(times_in_log("ERROR settings: could not read"), 1);

    for (int change = 0; change < 5; ++change)
        store_setting_flag_and_save(store, setting::plan_enlarged, true);
    EXPECT_EQ(store.values.at("planEnlarged"), JsonValue(true));
    EXPECT_EQ(read_file(settings_path() / "inside"), "kept");
    EXPECT_EQ(names_in(settings_path().parent_path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(times_in_log(fmt::format("ERROR settings: a change is not saved: {} could not be "
                                       "read at start, and saving would write over it",
                                       settings_path().string())),
              3);
}

// Settings another program writes while Tarnwick runs: a setter reads them again first and makes
// its change to them; a removal saved after its change keeps their text in a copy first. Each is
// told once.
TEST_F(Settings, WhatAnotherProgramWritesIsReadAgainOrKeptBeforeItIsWrittenOver) {
    const fs::path path = settings_path();
    write_file(path, "{\n  \"panelWidth\": 404.0\n}");
    SettingsStore store = read_settings_file(path);
    store_setting_flag_and_save(store, setting::plan_enlarged, true);
    EXPECT_TRUE(store.seen.news.empty());

    write_file(path, "{\n  \"mapUrl\": \"theirs\",\n  \"panelWidth\": 500.0\n}");
    store_setting_flag_and_save(store, setting::plan_enlarged, false);
    EXPECT_EQ(read_file(path),
              "{\n  \"mapUrl\": \"theirs\",\n  \"panelWidth\": 500.0,\n  "
              "\"planEnlarged\": false\n}");
    ASSERT_EQ(store.seen.news.size(), 1u);
    EXPECT_EQ(store.seen.news[0],
              fmt::format("{} was changed by another program while Tarnwick was open; what it "
                          "holds now is read again, and your change is made to the settings it "
                          "holds.",
                          path.string()));

    const std::string theirs = "{\n  \"mapUrl\": \"later\"\n}";
    write_file(path, theirs);
    store.values.erase("mapUrl");
    save_settings_file(store);
    EXPECT_EQ(read_file(fs::path(path) += ".other"), theirs);
    ASSERT_EQ(store.seen.news.size(), 2u);
    EXPECT_TRUE(store.seen.news[1].contains(fmt::format("kept as {}.other", path.string())))
        << store.seen.news[1];
    EXPECT_FALSE(read_file(path).contains("mapUrl"));
}

TEST_F(Settings, AVanishedFolderIsMadeAgain) {
    SettingsStore store = read_settings_file(settings_path());
    store_setting_number_and_save(store, setting::panel_width, 404);
    fs::remove_all(temp / "roaming");
    store_setting_number_and_save(store, setting::panel_width, 500);
    EXPECT_EQ(read_file(settings_path()), "{\n  \"panelWidth\": 500.0\n}");
}

// Every step of the write fails in turn; the old file stays whole, no part file is left and the
// failure is logged.
TEST_F(Settings, AFailedWriteLeavesTheOldFileWhole) {
    const fs::path path = settings_path();
    SettingsStore store = read_settings_file(path);
    store_setting_number_and_save(store, setting::panel_width, 404);
    const std::string old = read_file(path);
    using core::detail::AtomicWriteStep;
    for (const AtomicWriteStep step : {AtomicWriteStep::Open, AtomicWriteStep::Write,
                                       AtomicWriteStep::Sync, AtomicWriteStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        core::detail::fail_atomic_writes_at(step);
        store_setting_number_and_save(store, setting::panel_width, 500);
        core::detail::fail_atomic_writes_at(std::nullopt);
        EXPECT_EQ(read_file(path), old);
        EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"settings.json"});
    }
    EXPECT_EQ(times_in_log(fmt::format("ERROR could not save {}: ", path.string())), 4);

    store_setting_number_and_save(store, setting::panel_width, 500);
    EXPECT_EQ(read_file(path), "{\n  \"panelWidth\": 500.0\n}");
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"settings.json"});

    // A save that fails is logged and the value stays in memory.
    SettingsStore blocked = read_settings_file(temp / "file/settings.json");
    write_file(temp / "file", "in the way");
    store_setting_flag_and_save(blocked, setting::plan_enlarged, false);
    EXPECT_EQ(blocked.values.at("planEnlarged"), JsonValue(false));
    EXPECT_NE(log().find(
                  fmt::format("ERROR could not save {}: ", (temp / "file/settings.json").string())),
              std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app

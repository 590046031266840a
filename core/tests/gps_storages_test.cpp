/*
 * Tests the memory of storages each GPS has shown: a count of misses in a row per storage name,
 * under the unit ID. Each call takes the old memory and the storages seen now and returns a new
 * memory, the missing names and a message, so a caller has to hand the returned memory to the next
 * call. The JSON form is checked for a round trip and for what it refuses.
 */
#include "core/gps_storages.hpp"

#include <gtest/gtest.h>

#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

using store_testing::log_texts;

const bool gps_storages_in_utc = store_testing::use_utc_and_keep_log();

const std::string unit = "3849912345";

TEST(GpsStorages, AMissingCardIsReportedThreeTimesThenForgotten) {
    const std::vector<std::string> both = {"Internal Storage", "Card"};
    const std::vector<std::string> internal = {"Internal Storage"};
    auto noted = note_missing_gps_storages({}, unit, both);
    EXPECT_TRUE(noted.missing.empty());
    EXPECT_FALSE(noted.message);
    EXPECT_EQ(noted.memory.at(unit),
              (std::map<std::string, std::uint32_t>{{"Card", 0}, {"Internal Storage", 0}}));

    // Misses count up from the stored 0. The first two leave Card in memory with the new count;
    // the third still gives a message but removes the entry.
    for (std::uint32_t miss = 1; miss <= 3; ++miss) {
        SCOPED_TRACE(miss);
        const StorageMemory before = noted.memory;
        noted = note_missing_gps_storages(before, unit, internal);
        EXPECT_EQ(noted.missing, std::vector<std::string>{"Card"});
        ASSERT_TRUE(noted.message);
        EXPECT_TRUE(noted.message->starts_with(
            "The GPS's Card is not showing over USB this time, so the routes and maps on it are "
            "not listed here"));
        EXPECT_TRUE(noted.message->ends_with("If you took it out, ignore this."));
        EXPECT_EQ(noted.memory.at(unit).contains("Card"), miss < 3);
        EXPECT_EQ(before.at(unit).at("Card"), miss - 1);  // the given memory is not changed
    }
    EXPECT_EQ(log_texts().back(),
              "GPS: Card shown before by this GPS (unit ID 3849912345) is not showing over USB "
              "this time");
    // The line about giving up is written before the general one, hence the second from the end.
    EXPECT_EQ(
        log_texts()[log_texts().size() - 2],
        "GPS: Card has not shown over USB at 3 connections in a row; it is not looked for any "
        "more (taken out?)");
    // With Card gone from memory, its absence is no longer a miss.
    noted = note_missing_gps_storages(noted.memory, unit, internal);
    EXPECT_FALSE(noted.message);

    // Back after one miss: the count starts again.
    auto back = note_missing_gps_storages({{unit, {{"Card", 1}}}}, unit, both);
    EXPECT_EQ(back.memory.at(unit).at("Card"), 0u);
}

TEST(GpsStorages, SeveralMissingAreJoinedAndNoStorageAtAllCountsEveryOne) {
    const StorageMemory memory = {{unit, {{"Card", 0}, {"Internal Storage", 0}}}};
    // An empty list still counts: both remembered storages are missing, and the wording turns to
    // the plural.
    const auto noted = note_missing_gps_storages(memory, unit, {});
    EXPECT_EQ(noted.missing, (std::vector<std::string>{"Card", "Internal Storage"}));
    EXPECT_TRUE(noted.message->starts_with("The GPS's Card and Internal Storage are not showing"));
    EXPECT_TRUE(noted.message->ends_with("If you took them out, ignore this."));
    EXPECT_NE(log_texts().back().find("Card, Internal Storage shown before"), std::string::npos);
    EXPECT_NE(log_texts().back().find(") are not showing"), std::string::npos);
}

TEST(GpsStorages, TheSettingsFormReadsBackAndRefusesWhatItCannotHold) {
    // The text is exact because keys are sorted as strings, so 2 comes before 3849912345, and a
    // unit without storages is kept as an empty object.
    const StorageMemory memory = {{unit, {{"Card", 1}, {"Internal Storage", 0}}}, {"2", {}}};
    const std::string text = storage_memory_to_json_text(memory);
    EXPECT_EQ(text, R"({"2":{},"3849912345":{"Card":1,"Internal Storage":0}})");
    EXPECT_EQ(storage_memory_from_json_text(text), memory);
    // One above the 32-bit limit, a negative count, lists where objects belong, and a cut-off
    // text: each gives no memory at all, not a partial one.
    for (const std::string bad : {R"({"u":{"c":4294967296}})", R"({"u":{"c":-1}})", R"({"u":[]})",
                                  "[]", R"({"u":{"c":1})"}) {
        EXPECT_FALSE(storage_memory_from_json_text(bad)) << bad;
    }
    EXPECT_EQ(storage_memory_from_json_text(R"({"u":{"c":4294967295}})")->at("u").at("c"),
              4294967295u);
}

}  // namespace
}  // namespace tarnwick::core

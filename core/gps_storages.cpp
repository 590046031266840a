/*
 * Compares the storages a GPS shows now with those remembered for its unit ID, and answers what is
 * missing, a message for the user and the updated memory. The other two functions read and write
 * that memory as JSON. The caller has to keep the returned memory and pass it in at the next
 * connection, since the count of misses lives nowhere else.
 */
#include "core/gps_storages.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"

namespace tarnwick::core {

namespace {

// A storage missing this many connections in a row is forgotten.
constexpr std::uint32_t misses_before_forgetting = 3;

}  // namespace

MissingStorages note_missing_gps_storages(const StorageMemory& memory, std::string_view unit_id,
                                          std::span<const std::string> shown) {
    // The counts are changed in a copy; the caller's `memory` stays as it was.
    MissingStorages result{{}, std::nullopt, memory};
    auto& storages = result.memory[std::string(unit_id)];
    std::vector<std::string> forget;
    for (auto& [name, count] : storages) {
        if (std::ranges::find(shown, name) != shown.end()) {
            count = 0;
            continue;
        }
        // Stops at the largest value, because a wrap to 0 would make a long-missing storage look
        // present.
        if (count < UINT32_MAX) ++count;
        result.missing.push_back(name);
        // A stored count of 2 becomes 3 here, so the storage is forgotten at this connection but
        // is still in `missing` and in the message.
        if (count >= misses_before_forgetting) {
            forget.push_back(name);
        }
    }
    // Erased after the loop, because erasing the current element would invalidate the iterator of
    // the range-for above.
    for (const auto& name : forget) {
        storages.erase(name);
        send_info_to_core_log_sink(fmt::format(
            "GPS: {} has not shown over USB at {} connections in a row; it is not looked for any "
            "more (taken out?)",
            name, misses_before_forgetting));
    }
    for (const auto& name : shown) {
        // Adds storages seen for the first time; a known one keeps its entry, already set to 0
        // above.
        storages.try_emplace(name, 0);
    }
    if (!result.missing.empty()) {
        const bool one = result.missing.size() == 1;
        send_info_to_core_log_sink(fmt::format(
            "GPS: {} shown before by this GPS (unit ID {}) {} not showing over USB this time",
            fmt::join(result.missing, ", "), unit_id, one ? "is" : "are"));
        const std::string_view it = one ? "it" : "them";
        result.message = fmt::format(
            "The GPS's {} {} not showing over USB this time, so the routes and maps on {} are not "
            "listed here, although the GPS may still use them. Switch the GPS off and on, then "
            "plug it in again. If you took {} out, ignore this.",
            fmt::join(result.missing, " and "), one ? "is" : "are", it, it);
    }
    return result;
}

std::expected<StorageMemory, JsonError> storage_memory_from_json_text(std::string_view text) {
    JsonReader reader(text);
    StorageMemory memory;
    std::string_view key;
    if (reader.begin_object()) {
        for (bool unit = reader.first_member(key); unit; unit = reader.next_member(key)) {
            // The unit's map is looked up before the inner loop reuses `key` for storage names. A
            // unit ID that comes twice adds to the same map.
            auto& storages = memory[std::string(key)];
            if (!reader.begin_object()) break;
            for (bool more = reader.first_member(key); more; more = reader.next_member(key)) {
                // The name is copied before the reader moves on to the number. If a name is
                // repeated, the last count wins.
                std::string name(key);
                std::uint32_t count = 0;
                if (!reader.read_u32(count)) break;
                storages[std::move(name)] = count;
            }
            if (reader.failed()) break;
        }
    }
    // The breaks above only leave the loops; failures are gathered here, so a half-read memory is
    // not returned.
    if (reader.failed() || !reader.finish()) {
        return std::unexpected(reader.take_error());
    }
    return memory;
}

std::string storage_memory_to_json_text(const StorageMemory& memory) {
    std::string text;
    JsonWriter writer(text, JsonLayout::Compact);
    writer.begin_object();
    for (const auto& [unit, storages] : memory) {
        writer.key(unit);
        writer.begin_object();
        for (const auto& [name, count] : storages) {
            writer.key(name);
            writer.unsigned_integer(count);
        }
        writer.end_object();
    }
    writer.end_object();
    return text;
}

}  // namespace tarnwick::core

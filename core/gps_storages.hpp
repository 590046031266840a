// Which storages each GPS has shown over USB, so that a memory card missing at a connection is
// reported, and forgotten after three connections in a row without it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarnwick::core {

// Unit ID → storage name → connections in a row the storage has been missing.
using StorageMemory = std::map<std::string, std::map<std::string, std::uint32_t>>;

struct MissingStorages {
    std::vector<std::string> missing;  // in name order
    std::optional<std::string> message;
    StorageMemory memory;
};

MissingStorages note_missing_gps_storages(const StorageMemory& memory, std::string_view unit_id,
                                          std::span<const std::string> shown);

// The settings form (`storagesByGPS`): an object of objects of whole numbers up to 4294967295.
std::expected<StorageMemory, JsonError> storage_memory_from_json_text(std::string_view text);
std::string storage_memory_to_json_text(const StorageMemory& memory);

}  // namespace tarnwick::core

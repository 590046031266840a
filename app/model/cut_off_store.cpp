/*
 * Turns the list of unfinished replacements into JSON text and back, and carries that text between
 * the model and its file. Reading goes item by item: each item's bytes become a JsonValue, which
 * then either builds a complete entry or is refused whole and set aside. Loading records in the
 * model's store the path, whether writing is allowed, and what could not be understood. Saving
 * relies on that record, so loading has to come first; with no path recorded, saving does nothing.
 */
#include "app/model/cut_off_store.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "core/store_file.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// Null both for an absent key and for a value that is not text. The pointer leads into the object,
// so it lasts only as long as the object does.
const std::string* text_of(const JsonValue& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    return value ? std::get_if<std::string>(&value->data) : nullptr;
}

// A parsed number may be held as unsigned, signed or floating point, so each form is tried in
// turn. Negative and fractional numbers give none, just as a missing key does.
std::optional<std::uint64_t> whole_number_of(const JsonValue& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (!value) return std::nullopt;
    if (const auto* number = std::get_if<std::uint64_t>(&value->data)) return *number;
    if (const auto* number = std::get_if<std::int64_t>(&value->data); number && *number >= 0) {
        return static_cast<std::uint64_t>(*number);
    }
    // The bound is 2 to the 64th, the first value that no longer fits; converting it or anything
    // larger would be undefined behaviour. NaN fails the comparisons too. So 3.0 gives 3, while
    // 3.5 and -1.0 give none.
    if (const auto* number = std::get_if<double>(&value->data); number && *number >= 0 &&
                                                                *number < 18446744073709551616.0 &&
                                                                std::trunc(*number) == *number) {
        return static_cast<std::uint64_t>(*number);
    }
    return std::nullopt;
}

std::optional<GpsIdentity> identity_from(const JsonValue& value) {
    if (!value.as_object()) return std::nullopt;
    const std::string* name = text_of(value, "name");
    const JsonValue* storages = value.find("storages");
    if (!name || !storages || !storages->as_array()) return std::nullopt;
    GpsIdentity identity{std::nullopt, *name, {}};
    // An absent unitId, or one holding the first alternative of the variant, leaves the identity
    // without a unit id. A unitId of another kind that is not text refuses the whole identity.
    if (const JsonValue* unit = value.find("unitId"); unit && unit->data.index() != 0) {
        const auto* text = std::get_if<std::string>(&unit->data);
        if (!text) return std::nullopt;
        identity.unit_id = *text;
    }
    // One storage with a missing or wrong field refuses the identity, rather than leaving a GPS
    // described by only some of its storages. An empty array is accepted.
    for (const JsonValue& storage : *storages->as_array()) {
        const std::string* id = text_of(storage, "id");
        const std::string* storage_name = text_of(storage, "name");
        const auto capacity = whole_number_of(storage, "capacityBytes");
        if (!id || !storage_name || !capacity) return std::nullopt;
        identity.storages.emplace_back(*id, *storage_name, *capacity);
    }
    return identity;
}

// All or nothing: a single element that is not text or not a plain file name refuses the list. An
// empty array is valid and gives an empty list, unlike in files_from.
std::optional<std::vector<std::string>> names_from(const JsonValue* value) {
    if (!value || !value->as_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const JsonValue& each : *value->as_array()) {
        const auto* name = std::get_if<std::string>(&each.data);
        if (!name || !core::is_plain_file_name(*name)) return std::nullopt;
        names.push_back(*name);
    }
    return names;
}

std::optional<std::vector<device::GpsFileEntry>> files_from(const JsonValue* value) {
    // An empty array is refused here, and with it the entry, so an entry that was read always has
    // at least one old file.
    if (!value || !value->as_array() || value->as_array()->empty()) return std::nullopt;
    std::vector<device::GpsFileEntry> files;
    for (const JsonValue& each : *value->as_array()) {
        const std::string* id = text_of(each, "id");
        const std::string* storage = text_of(each, "storage");
        const std::string* name = text_of(each, "name");
        const auto size = whole_number_of(each, "size");
        if (!id || !storage || !name || !size || !core::is_plain_file_name(*name)) {
            return std::nullopt;
        }
        // The last field is not stored in the file, so it comes back as false whatever it was when
        // the entry was saved.
        files.push_back({*id, *storage, *name, *size, false});
    }
    return files;
}

std::optional<CutOffReplacement> entry_from(const JsonValue& value) {
    if (!value.as_object()) return std::nullopt;
    const JsonValue* gps = value.find("gps");
    const std::string* route = text_of(value, "route");
    if (!gps || !route) return std::nullopt;
    auto identity = identity_from(*gps);
    auto new_files = names_from(value.find("newFiles"));
    auto old_files = files_from(value.find("oldFiles"));
    // All three parts must have been read before anything is moved into the result; there is no
    // partly filled entry.
    if (!identity || !new_files || !old_files) return std::nullopt;
    return CutOffReplacement{std::move(*identity), *route, std::move(*new_files),
                             std::move(*old_files)};
}

// The keys written here must stay the ones that identity_from, names_from and files_from look up.
// Otherwise the next start would put every saved entry among those not read.
JsonValue entry_to_json(const CutOffReplacement& entry) {
    JsonValue gps = JsonValue::object();
    // Left out when there is no unit id; identity_from reads the absence back as none.
    if (entry.gps.unit_id) gps.set("unitId", *entry.gps.unit_id);
    gps.set("name", entry.gps.name);
    JsonValue storages = JsonValue::array();
    for (const auto& [id, name, capacity] : entry.gps.storages) {
        JsonValue storage = JsonValue::object();
        storage.set("id", id);
        storage.set("name", name);
        storage.set("capacityBytes", capacity);
        storages.as_array()->push_back(std::move(storage));
    }
    gps.set("storages", std::move(storages));
    JsonValue new_files = JsonValue::array();
    for (const std::string& name : entry.new_files)
        new_files.as_array()->emplace_back(name);
    JsonValue old_files = JsonValue::array();
    for (const device::GpsFileEntry& file : entry.old_files) {
        JsonValue old = JsonValue::object();
        old.set("id", file.id);
        old.set("storage", file.storage);
        old.set("name", file.name);
        old.set("size", file.size);
        old_files.as_array()->push_back(std::move(old));
    }
    JsonValue out = JsonValue::object();
    out.set("gps", std::move(gps));
    out.set("route", entry.route);
    out.set("newFiles", std::move(new_files));
    out.set("oldFiles", std::move(old_files));
    return out;
}

}  // namespace

std::expected<CutOffReplacementsFile, core::JsonError> cut_off_replacements_from_json_text(
    std::string_view text) {
    CutOffReplacementsFile file;
    core::detail::ContainerItems items;
    // Called for one item of the top array at a time. It returns the offset just past the item, or
    // none with the error filled in.
    items.read = [&](core::TextPlace at, core::JsonError& error) -> std::optional<std::size_t> {
        // The item's end is found from the bytes before parsing, so the reader stays within this
        // item and a malformed one does not spoil those after it.
        const std::size_t end = core::item_end_by_bytes(text, at.offset);
        core::JsonReader reader(text, at, end);
        JsonValue value;
        // The value must also fill the item: a good value followed by something else before the
        // item's end is an error.
        if (!reader.read_value(value) || !reader.ends_item()) {
            error = reader.take_error();
            return std::nullopt;
        }
        auto entry = entry_from(value);
        if (!entry) {
            // Well-formed JSON of the wrong shape is treated like broken JSON, so its bytes are
            // kept as well.
            error = core::JsonError{"not an entry of what a send cut off left to finish"};
            return std::nullopt;
        }
        file.entries.push_back(std::move(*entry));
        return end;
    };
    if (core::detail::read_top_list(text, items, file.entries_not_read, file.kept)) return file;
    // The list reader gives up when the top is not an array. A fresh reader at the start of the
    // text then builds the error that says what was expected.
    core::JsonReader reader(text);
    reader.fail_invalid_type("an array");
    return std::unexpected(reader.take_error());
}

// Prints the entries that were understood, then puts the unread ones and the kept bytes back in,
// so loading and saving again loses neither.
std::string cut_off_replacements_to_json_text(
    std::span<const CutOffReplacement> entries,
    const std::vector<core::LeftOutElement>& entries_not_read, const core::KeptBytes& kept) {
    JsonValue all = JsonValue::array();
    for (const CutOffReplacement& entry : entries)
        all.as_array()->push_back(entry_to_json(entry));
    // Texts and whole numbers only: the text always builds.
    return core::detail::with_kept_items(print_json(all, core::JsonLayout::Indented).value_or("[]"),
                                         entries_not_read, kept, true);
}

void load_cut_off_replacements(AppModel& model, const std::filesystem::path& file) {
    // The store is set up before the first read, with writing allowed. The model's list is
    // assigned only at the very end, so each early return leaves it as it was.
    model.cut_off_store = CutOffStore{file, {}, true};
    auto bytes = core::read_file_bytes(file);
    if (!bytes) {
        // Writing stays allowed here, so the first save that has entries creates the file.
        if (bytes.error().not_found()) return;
        // Without this, the next save would replace contents that were never read.
        model.cut_off_store.may_write = false;
        log_error(fmt::format(
            "{}; it is left as it is, and what a send cut off leaves to finish is kept only "
            "until Tarnwick closes",
            bytes.error().text));
        return;
    }
    auto read = cut_off_replacements_from_json_text(*bytes);
    if (!read) {
        model.cut_off_store.may_write = false;
        log_error(fmt::format(
            "{} is not readable: {}; it is left as it is, and what a send cut off leaves to "
            "finish is kept only until Tarnwick closes",
            file.string(), read.error().text()));
        return;
    }
    // Single unread entries do not forbid writing, since each save writes them back from the
    // store.
    if (!read->entries_not_read.empty()) {
        log_error(fmt::format(
            "{}: {} of its entries could not be read; they are left out and kept in the file as "
            "they are",
            file.string(), read->entries_not_read.size()));
    }
    model.cut_off_replacements = std::move(read->entries);
    model.cut_off_store.entries_not_read = std::move(read->entries_not_read);
    model.cut_off_store.kept = std::move(read->kept);
}

void save_cut_off_replacements(const AppModel& model) {
    const CutOffStore& store = model.cut_off_store;
    if (store.file.empty() || !store.may_write) return;
    // With nothing to store, a file that does not exist is not created. One that does exist is
    // still rewritten, or entries already finished would come back at the next start.
    if (model.cut_off_replacements.empty() && store.entries_not_read.empty() &&
        store.kept.empty()) {
        // If the check itself fails, the save goes on and leaves the decision to the steps below.
        if (auto there = core::path_exists(store.file); there && !*there) return;
    }
    if (auto may = core::check_store_file_may_be_replaced(store.file); !may) {
        log_error(may.error().text);
        return;
    }
    const std::string text = cut_off_replacements_to_json_text(model.cut_off_replacements,
                                                               store.entries_not_read, store.kept);
    // A failure changes nothing in the model, so the save after the next change tries again with
    // the whole list.
    if (auto written = core::write_file_atomically(store.file, text); !written) {
        log_error(fmt::format("could not save what a send cut off leaves to finish: {}",
                              written.error().text));
    }
}

}  // namespace tarnwick::app

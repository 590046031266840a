#include "app/shell/settings.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "core/log.hpp"
#include "core/store_file.hpp"
#include "core/store_news.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

// The file holds every number as a 64-bit float, so 30 is written 30.0.
core::JsonValue with_float_numbers(core::JsonValue value) {
    if (const auto* number = std::get_if<std::int64_t>(&value.data)) {
        return core::JsonValue(static_cast<double>(*number));
    }
    if (const auto* number = std::get_if<std::uint64_t>(&value.data)) {
        return core::JsonValue(static_cast<double>(*number));
    }
    if (auto* elements = value.as_array()) {
        for (auto& element : *elements)
            element = with_float_numbers(std::move(element));
    } else if (auto* members = value.as_object()) {
        for (auto& member : *members)
            member.second = with_float_numbers(std::move(member.second));
    }
    return value;
}

void store_and_save(SettingsStore& store, const SettingName& name, core::JsonValue value) {
    read_settings_again_if_written_behind(store);
    auto found = store.values.find(name.text());
    if (found == store.values.end()) {
        store.values.emplace(name.text(), std::move(value));
    } else {
        found->second = std::move(value);
    }
    save_settings_file(store);
}

bool is_number(const core::JsonValue& value) {
    return std::holds_alternative<double>(value.data) ||
           std::holds_alternative<std::int64_t>(value.data) ||
           std::holds_alternative<std::uint64_t>(value.data);
}

bool is_list_of(const core::JsonValue& value, bool (*each)(const core::JsonValue&)) {
    const auto* elements = value.as_array();
    return elements && std::ranges::all_of(*elements, each);
}

bool is_text(const core::JsonValue& value) {
    return std::holds_alternative<std::string>(value.data);
}

bool is_texts(const core::JsonValue& value) {
    return is_list_of(value, is_text);
}

// An object whose every member's value is `each`.
bool is_object_of(const core::JsonValue& value, bool (*each)(const core::JsonValue&)) {
    const auto* members = value.as_object();
    return members &&
           std::ranges::all_of(*members, [&](const auto& member) { return each(member.second); });
}

// A count the storages of a GPS keep: a whole number of connections, up to 4294967295.
bool is_count(const core::JsonValue& value) {
    if (const auto* number = std::get_if<double>(&value.data)) {
        return *number >= 0 && *number <= 4294967295.0 && std::trunc(*number) == *number;
    }
    if (const auto* number = std::get_if<std::int64_t>(&value.data)) {
        return *number >= 0 && *number <= 4294967295;
    }
    if (const auto* number = std::get_if<std::uint64_t>(&value.data)) return *number <= 4294967295;
    return false;
}

// The file's values into the store, setting by setting: a setting that does not read is kept as
// it stood (core/store_json.hpp). Fails only when the text's top is no object.
std::expected<void, core::JsonError> read_settings_values(std::string_view text,
                                                          SettingsStore& store) {
    // The settings read as the text came whose values are not of their kind within.
    std::vector<std::string> odd_within;
    const auto read_setting = [&](std::string_view key, core::TextPlace value, std::size_t,
                                  core::JsonError& error) -> std::optional<std::size_t> {
        core::JsonReader reader(text, value, core::JsonReader::next_item);
        core::JsonValue setting;
        if (!reader.read_value(setting) || !reader.ends_item()) {
            error = reader.take_error();
            return std::nullopt;
        }
        // In a text that did not parse, the repair took the value by its outer kind only: one
        // that is not of its setting's kind within was made by the damage, and is left out (its
        // bytes are in the copy of the text).
        if (const std::optional<SettingKind> kind = settings_key_kind(key);
            kind && !is_of_setting_kind(setting, *kind)) {
            if (store.kept.repaired != nullptr) {
                ++store.kept.unread;
                return reader.offset();
            }
            // Read before the read met damage further on: left out once that is known.
            odd_within.emplace_back(key);
        }
        // A key given twice keeps its first value; the later one is kept as it stood.
        if (!store.values.try_emplace(std::string(key), std::move(setting)).second) {
            reader.fail_at(value.offset, fmt::format("the setting `{}` is given before", key));
            error = reader.take_error();
            return std::nullopt;
        }
        return reader.offset();
    };
    // The repair of a file that does not parse takes a value found after damage for a setting
    // only where it is of the setting's kind.
    core::JsonShape shape;
    shape.member = [](std::string_view key) -> std::optional<core::JsonShape::Member> {
        const std::optional<SettingKind> kind = settings_key_kind(key);
        if (!kind) return std::nullopt;
        using Kind = core::JsonValueKind;
        core::JsonShape::Member member;
        switch (*kind) {
            case SettingKind::text:
                member.kind = Kind::String;
                break;
            case SettingKind::text_or_null:
                member.kind = Kind::StringOrNull;
                break;
            case SettingKind::number:
                member.kind = Kind::Number;
                break;
            case SettingKind::flag:
                member.kind = Kind::Bool;
                break;
            case SettingKind::texts:
            case SettingKind::numbers:
                member.kind = Kind::Array;
                break;
            case SettingKind::lists_of_texts:
                member.kind = Kind::Object;
                member.named = Kind::Array;
                break;
            case SettingKind::counts_by_gps:
                member.kind = Kind::Object;
                member.named = Kind::Object;
                break;
        }
        return member;
    };
    const auto kept = [](SettingsStore& read) -> core::KeptBytes& { return read.kept; };
    if (core::read_parsing_once(store, kept, [&](SettingsStore&) {
            odd_within.clear();
            return core::detail::read_top_object(text, read_setting, store.kept, shape);
        })) {
        // The read as the text came went on in the repaired text where it met damage: what it
        // read before is held to the same kinds as what it read there.
        if (store.kept.not_json) {
            for (const std::string& key : odd_within) {
                if (store.values.erase(key) != 0) ++store.kept.unread;
            }
        }
        return {};
    }
    core::JsonReader reader(text);
    core::JsonValue value;
    if (!reader.read_map(value)) return std::unexpected(reader.error());
    return std::unexpected(core::JsonError{"no object of settings"});
}

}  // namespace

std::optional<SettingKind> settings_key_kind(std::string_view key) {
    for (const SettingKey& known : settings_keys) {
        if (known.per_gps ? key.starts_with(known.name) : key == known.name) return known.kind;
    }
    return std::nullopt;
}

// In a file that does not parse, reading goes on after damage only at one of these: an object of
// the settings holds keys of its own (the names of GPS units), which are no settings.
bool is_settings_key(std::string_view key) {
    return settings_key_kind(key).has_value();
}

bool is_of_setting_kind(const core::JsonValue& value, SettingKind kind) {
    const bool null = std::holds_alternative<std::nullptr_t>(value.data);
    switch (kind) {
        case SettingKind::text:
            return is_text(value);
        case SettingKind::text_or_null:
            return null || is_text(value);
        case SettingKind::number:
            return null || is_number(value);
        case SettingKind::flag:
            return std::holds_alternative<bool>(value.data);
        case SettingKind::texts:
            return is_texts(value);
        case SettingKind::numbers:
            return is_list_of(value, is_number);
        case SettingKind::lists_of_texts:
            return is_object_of(value, is_texts);
        case SettingKind::counts_by_gps:
            return is_object_of(value, [](const core::JsonValue& counts) {
                return is_object_of(counts, is_count);
            });
    }
    return false;
}

std::expected<SettingsStore, core::JsonError> settings_from_json_text(std::string_view text) {
    SettingsStore store;
    if (auto read = read_settings_values(text, store); !read) return std::unexpected(read.error());
    return store;
}

std::optional<SettingsStore> peek_settings_file(const fs::path& path) {
    SettingsStore store{path, {}, false};
    auto bytes = core::read_file_bytes(path);
    if (!bytes) {
        if (bytes.error().not_found()) return store;
        return std::nullopt;
    }
    if (!read_settings_values(*bytes, store)) return std::nullopt;
    return store;
}

SettingsStore read_settings_file(const fs::path& path) {
    SettingsStore store{path, {}, false};
    core::StoreFileStamp stamp;
    auto bytes = core::read_file_bytes(path, &stamp);
    if (!bytes) {
        if (bytes.error().not_found()) {
            store.seen.stamp = stamp;
            return store;
        }
        log_error(fmt::format(
            "settings: could not read {}: {}; starting with no settings, and this session's "
            "changes are not saved over it",
            path.string(), bytes.error().code.message()));
        store.unreadable = true;
        store.unreadable_why = bytes.error().code.message();
        return store;
    }
    store.seen.stamp = stamp;

    const auto read = read_settings_values(*bytes, store);
    if (read) {
        if (!store.kept.not_json) return store;
        // Bytes that do not parse are kept whole in a copy, never written back into the file; a
        // copy that cannot be made now is tried again at each save, which waits for it.
        if (core::keep_text_that_is_not_json(path, *bytes, store.kept, ".bad")) {
            log_error(fmt::format("{} is not JSON as it stands: {}; kept as {}", path.string(),
                                  core::not_json_outcome(store.kept),
                                  store.kept.copy->copy.string()));
        } else {
            log_error(
                fmt::format("{} is not JSON as it stands, and no copy of it could be kept "
                            "({}); changes are not saved over it until one can be",
                            path.string(), store.kept.copy->error));
        }
        return store;
    }

    // Copied aside rather than renamed, under a name of its own: an earlier copy is never
    // replaced. The first save writes over the file, once the copy is there.
    const core::SetAside aside = core::set_store_file_aside(path, ".bad", *bytes);
    const std::string kept =
        aside.error.empty()
            ? fmt::format("kept as {}", aside.copy.string())
            : fmt::format("could not keep it as {}: {}", (path.string() + ".bad"), aside.error);
    store.kept = {};
    store.set_aside = aside;
    log_error(fmt::format("{} could not be read ({}); {}; starting with no settings", path.string(),
                          read.error().text(), kept));
    return store;
}

std::expected<std::string, core::JsonError> settings_file_text(const SettingsStore& store) {
    core::JsonValue::Object members;
    members.reserve(store.values.size());
    for (const auto& [key, value] : store.values)
        members.emplace_back(key, value);
    auto text =
        core::print_json(core::order_json_keys(with_float_numbers(core::JsonValue(members))),
                         core::JsonLayout::ItemLines);
    if (!text) return text;
    return core::detail::with_kept_items(std::move(*text), {}, store.kept, true);
}

void read_settings_again_if_written_behind(SettingsStore& store) {
    if (store.unreadable || !core::written_behind(store.path, store.seen)) return;
    std::vector<std::string> news = std::move(store.seen.news);
    store = read_settings_file(store.path);
    news.push_back(
        store.unreadable
            ? fmt::format("{} was changed by another program while Tarnwick was open, and could "
                          "not be read again ({}), so Tarnwick goes on with its default "
                          "settings, and this session's changes are not saved over it.",
                          store.path.string(), store.unreadable_why)
            : core::read_again_news(store.path, "your change is made to the settings it holds"));
    store.seen.news = std::move(news);
}

void save_settings_file(SettingsStore& store) {
    if (store.unreadable) {
        core::log_damping_repeats(
            fmt::format("settings: a change is not saved: {} could not be read at start, and "
                        "saving would write over it",
                        store.path.string()));
        return;
    }
    if (auto kept = core::keep_before_writing({&store.set_aside, &store.kept.copy}); !kept) {
        core::log_damping_repeats(
            fmt::format("settings: a change is not saved: {}", kept.error().text));
        return;
    }
    auto text = settings_file_text(store);
    if (!text) {
        log_error(fmt::format("could not save {}: the settings would not turn into JSON: {}",
                              store.path.string(), text.error().text()));
        return;
    }
    // The folder may have gone since the start (a user tidying up); it is made again.
    std::error_code folder_error;
    if (store.path.has_parent_path())
        fs::create_directories(store.path.parent_path(), folder_error);
    if (folder_error) {
        log_error(
            fmt::format("could not save {}: {}", store.path.string(), folder_error.message()));
        return;
    }
    // A text another program wrote since (a removal's save is made after its change) is kept.
    if (auto kept =
            core::keep_what_another_program_wrote(store.path, store.seen, "Tarnwick's settings");
        !kept) {
        core::log_damping_repeats(
            fmt::format("settings: a change is not saved: {}", kept.error().text));
        return;
    }
    core::StoreFileStamp written_stamp;
    if (auto written = core::write_file_atomically(store.path, *text, &written_stamp); !written) {
        log_error(fmt::format("could not save {}: {}", store.path.string(),
                              written.error().code.message()));
    } else {
        store.seen.stamp = written_stamp;
    }
}

std::optional<std::string> read_setting_text(const SettingsStore& store, std::string_view key) {
    const auto found = store.values.find(key);
    if (found == store.values.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second.data)) return *text;
    return std::nullopt;
}

std::map<std::string, std::vector<std::string>> read_setting_object(const SettingsStore& store,
                                                                    std::string_view key) {
    std::map<std::string, std::vector<std::string>> result;
    const auto found = store.values.find(key);
    if (found == store.values.end()) return result;
    const auto* members = found->second.as_object();
    if (!members) return result;
    for (const auto& [name, value] : *members) {
        std::vector<std::string>& texts = result[name];
        if (const auto* elements = value.as_array()) {
            for (const auto& element : *elements) {
                if (const auto* text = std::get_if<std::string>(&element.data)) {
                    texts.push_back(*text);
                }
            }
        }
    }
    return result;
}

void store_setting_value_and_save(SettingsStore& store, const SettingName& name,
                                  core::JsonValue value) {
    store_and_save(store, name, std::move(value));
}

void store_setting_string_and_save(SettingsStore& store, const SettingName& name,
                                   std::string text) {
    store_and_save(store, name, core::JsonValue(std::move(text)));
}

void store_setting_text_and_save(SettingsStore& store, const SettingName& name,
                                 std::string_view text) {
    store_and_save(store, name, core::JsonValue(text));
}

void store_setting_flag_and_save(SettingsStore& store, const SettingName& name, bool flag) {
    store_and_save(store, name, core::JsonValue(flag));
}

void store_setting_number_and_save(SettingsStore& store, const SettingName& name, double number) {
    store_and_save(store, name,
                   std::isfinite(number) ? core::JsonValue(number) : core::JsonValue());
}

void store_setting_sorted_list_and_save(SettingsStore& store, const SettingName& name,
                                        std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    core::JsonValue::Array elements;
    elements.reserve(texts.size());
    for (auto& text : texts)
        elements.emplace_back(std::move(text));
    store_and_save(store, name, core::JsonValue(std::move(elements)));
}

}  // namespace tarnwick::app

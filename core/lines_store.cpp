#include "core/lines_store.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/route_names.hpp"
#include "core/store_news.hpp"
#include "core/text.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

std::expected<void, FileError> write_file_via_temp_name(const fs::path& target,
                                                        std::string_view bytes,
                                                        StoreFileStamp* written) {
    const fs::path folder = target.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        send_to_core_log_sink(
            fmt::format("lines: could not make the folder {}: {}; {} is not written",
                        folder.string(), error.message(), target.filename().string()));
        return std::unexpected(make_file_error(error, folder.string()));
    }
    auto done = write_file_atomically(target, bytes, written);
    if (!done) {
        // The error names the file that failed: the temporary one up to the rename, then the
        // target.
        send_to_core_log_sink(fmt::format("lines: could not write {}", done.error().text));
    }
    return done;
}

std::optional<std::string> read_lines_file(const LinesStore& store, std::string_view file_name,
                                           StoreFileStamp* stamp) {
    if (!is_plain_file_name(file_name)) {
        return std::nullopt;
    }
    const fs::path path = store.lines_folder / file_name;
    auto bytes = read_file_bytes(path, stamp);
    if (!bytes) {
        if (!bytes.error().not_found()) {
            log_damping_repeats(fmt::format("lines: could not read {}: {}", path.string(),
                                            bytes.error().code.message()));
        }
        return std::nullopt;
    }
    return std::move(*bytes);
}

std::expected<void, FileError> write_lines_file(const LinesStore& store, std::string_view file_name,
                                                std::string_view bytes, StoreFileStamp* written) {
    if (!is_plain_file_name(file_name)) {
        return std::unexpected(FileError{std::make_error_code(std::errc::invalid_argument),
                                         fmt::format("{} is no file name", file_name)});
    }
    return write_file_via_temp_name(store.lines_folder / file_name, bytes, written);
}

std::expected<FixCounts, JsonError> fix_counts_from_json_text(std::string_view text) {
    JsonReader reader(text);
    FixCounts counts;
    std::string_view key;
    if (!reader.begin_object()) {
        return std::unexpected(reader.take_error());
    }
    for (bool more = reader.first_member(key); more; more = reader.next_member(key)) {
        std::string name(key);
        std::int64_t count = 0;
        if (!reader.read_i64(count)) {
            break;
        }
        counts[std::move(name)] = count;
    }
    if (reader.failed() || !reader.finish()) {
        return std::unexpected(reader.take_error());
    }
    return counts;
}

std::expected<FixCounts, JsonError> fix_counts_leaving_out_from_json_text(std::string_view text,
                                                                          KeptBytes& kept) {
    FixCounts counts;
    const auto read_count = [&](std::string_view key, TextPlace value, std::size_t,
                                JsonError& error) -> std::optional<std::size_t> {
        JsonReader in(text, value, JsonReader::next_item);
        std::int64_t count = 0;
        if (in.read_i64(count) && in.ends_item() &&
            !counts.try_emplace(std::string(key), count).second) {
            in.fail_at(value.offset, fmt::format("the route `{}` is counted before", key));
        }
        if (in.failed()) {
            error = in.take_error();
            return std::nullopt;
        }
        return in.offset();
    };
    const auto kept_of = [&](FixCounts&) -> KeptBytes& { return kept; };
    if (read_parsing_once(counts, kept_of, [&](FixCounts&) {
            return detail::read_top_object(text, read_count, kept, {});
        })) {
        return counts;
    }
    auto whole = fix_counts_from_json_text(text);
    if (!whole) return std::unexpected(whole.error());
    return std::unexpected(JsonError{"no object of counts could be read"});
}

std::string fix_counts_to_json_text(const FixCounts& counts, const KeptBytes& kept) {
    return detail::with_kept_items(fix_counts_to_json_text(counts), {}, kept, true);
}

std::string fix_counts_to_json_text(const FixCounts& counts) {
    std::string text;
    JsonWriter writer(text, JsonLayout::ItemLines);
    writer.begin_object();
    for (const auto& [name, count] : counts) {
        writer.key(name);
        writer.integer(count);
    }
    writer.end_object();
    return text;
}

FixCounts read_fix_counts(const LinesStore& store, FixCountsLeftOut* left_out) {
    const fs::path& path = store.fix_counts_file;
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        if (!bytes.error().not_found()) {
            log_damping_repeats(
                fmt::format("lines: could not read {}: {}; the fix counts start again from none",
                            path.string(), bytes.error().code.message()));
        }
        return {};
    }
    KeptBytes kept;
    auto counts = fix_counts_leaving_out_from_json_text(*bytes, kept);
    if (!counts) {
        log_damping_repeats(
            fmt::format("lines: {} is not readable: {}; the fix counts start again from none",
                        path.string(), counts.error().text()));
        if (left_out) left_out->unreadable = counts.error().text();
        return {};
    }
    if (kept.not_json && keep_text_that_is_not_json(path, *bytes, kept)) {
        log_damping_repeats(fmt::format("lines: {} is not JSON as it stands: {}; kept as {}",
                                        path.string(), not_json_outcome(kept),
                                        kept.copy->copy.string()));
    }
    if (left_out) left_out->kept = std::move(kept);
    return std::move(*counts);
}

void write_fix_counts(const LinesStore& store, const FixCounts& counts) {
    if (auto may = check_store_file_may_be_replaced(store.fix_counts_file); !may) {
        log_damping_repeats(fmt::format("lines: {}", may.error().text));
        return;
    }
    // What the file holds that could not be read is written back as it stood.
    KeptBytes kept;
    if (auto bytes = read_file_bytes(store.fix_counts_file)) {
        // What does not read, or all of a text that holds no counts, is never written over
        // before it is kept.
        const bool read = fix_counts_leaving_out_from_json_text(*bytes, kept).has_value();
        if (!read) kept = {};
        if (auto may = keep_read_text_before_writing(store.fix_counts_file, *bytes,
                                                     read ? &kept : nullptr);
            !may) {
            log_damping_repeats(fmt::format("lines: {}", may.error().text));
            return;
        }
    }
    // Whole numbers only: the text always builds.
    (void)write_file_via_temp_name(store.fix_counts_file, fix_counts_to_json_text(counts, kept));
}

std::string line_file_stem(std::string_view route_name) {
    const std::string file = fmt::format("{}.gpx", clean_gpx_name(route_name, "Route"));
    return std::string(drop_last_graphemes(file, 4));
}

namespace {

// The room these names have always left: a line's file keeps its name across versions. The
// writer's temporary name shortens itself where a long name leaves it less.
constexpr std::size_t temporary_extra_bytes =
    std::string_view(".tmp-4194304").size() - std::string_view(".json").size();

}  // namespace

std::string stored_line_file_name(std::string_view route_name) {
    return fit_file_name("", line_file_stem(route_name), ".json", temporary_extra_bytes);
}

std::string strays_file_name(std::string_view route_name) {
    return fit_file_name("", line_file_stem(route_name), ".strays.json", temporary_extra_bytes);
}

std::vector<std::vector<double>> points_to_number_pairs(std::span<const Position> points) {
    std::vector<std::vector<double>> pairs;
    pairs.reserve(points.size());
    for (const Position& point : points) {
        pairs.push_back({point.lat, point.lon});
    }
    return pairs;
}

std::vector<Position> points_from_number_pairs(std::span<const std::vector<double>> pairs) {
    std::vector<Position> points;
    for (const auto& pair : pairs) {
        if (pair.size() == 2) {
            points.push_back({pair[0], pair[1]});
        }
    }
    return points;
}

}  // namespace tarnwick::core

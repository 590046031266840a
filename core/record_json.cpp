/*
 * Supplies the value readers and error texts that record readers are put together from, plus the
 * writer for date-times. A reader takes one value where the JsonReader stands, stores it through
 * `out` and returns false once the reader has failed, so calls can be chained and the error is
 * taken from the reader at the end. Range checks come after the number has parsed, and their
 * errors point back at the start of the value.
 */
#include "core/record_json.hpp"

#include <cmath>
#include <utility>

#include "core/distances.hpp"

namespace tarnwick::core::detail {

namespace {

// The offset is noted before the read, since afterwards the reader stands behind the number. The
// test is written as `<=` so that a NaN would be refused too.
bool read_degrees_within(JsonReader& reader, double& out, double limit, std::string_view what) {
    reader.peek();
    const std::size_t start = reader.offset();
    if (!reader.read_f64(out)) return false;
    if (std::fabs(out) <= limit) return true;
    return reader.fail_at(start, fmt::format("invalid value: floating point `{}`, expected {} "
                                             "from -{} to {}",
                                             out, what, limit, limit));
}

}  // namespace

bool fail_invalid_length(JsonReader& reader, std::size_t count, std::string_view expectation) {
    return reader.fail_at(reader.last_offset(),
                          fmt::format("invalid length {}, expected {}", count, expectation));
}

// Called with the reader on the first surplus element, hence the skip before the count. With 4
// fields and 6 elements, `count` comes in as 4 and the error names 6.
bool fail_too_many_elements(JsonReader& reader, std::size_t count, std::string_view expectation) {
    do {
        if (!reader.skip_value()) return false;
        ++count;
    } while (reader.next_element());
    if (reader.failed()) return false;
    return fail_invalid_length(reader, count, expectation);
}

// The number is tried on a copy, so a failed try leaves `reader` still in front of the value,
// without an error, and `skip_value` can pass it. Only a value that cannot be skipped fails.
bool read_version_leniently(JsonReader& reader, std::uint32_t& out) {
    JsonReader trial = reader;
    if (trial.read_u32(out)) {
        reader = std::move(trial);
        return true;
    }
    out = 0;
    return reader.skip_value();
}

bool read_text(JsonReader& reader, std::string& out) {
    return reader.read_string(out);
}

bool read_real(JsonReader& reader, double& out) {
    return reader.read_f64(out);
}

bool read_whole(JsonReader& reader, std::int64_t& out) {
    return reader.read_i64(out);
}

bool read_date_time(JsonReader& reader, UtcTime& out) {
    if (reader.peek() != JsonKind::String) {
        return reader.fail_invalid_type("an RFC 3339 date-time");
    }
    const std::size_t start = reader.offset();
    std::string_view text;
    if (!reader.read_string_view(text)) return false;
    auto parsed = parse_rfc3339_date_time(text);
    if (!parsed) return reader.fail_at(start, std::move(parsed.error()));
    out = *parsed;
    return true;
}

bool read_number_list(JsonReader& reader, std::vector<double>& out) {
    return read_list(reader, out, read_real);
}

bool read_latitude(JsonReader& reader, double& out) {
    return read_degrees_within(reader, out, 90, "a latitude");
}

bool read_longitude(JsonReader& reader, double& out) {
    return read_degrees_within(reader, out, 180, "a longitude");
}

// Lists of any length other than two pass unchecked; the caller has to judge them.
bool read_position_numbers(JsonReader& reader, std::vector<double>& out) {
    reader.peek();
    const std::size_t start = reader.offset();
    if (!read_number_list(reader, out)) return false;
    if (out.size() != 2 || is_stored_position(out[0], out[1])) return true;
    return fail_position_off_the_earth(reader, start, out[0], out[1]);
}

bool fail_position_off_the_earth(JsonReader& reader, std::size_t offset, double lat, double lon) {
    return reader.fail_at(offset, fmt::format("invalid value: the position `[{}, {}]`, expected "
                                              "a latitude from -90 to 90 and a longitude from "
                                              "-180 to 180",
                                              lat, lon));
}

void write_date_time(JsonWriter& writer, UtcTime time) {
    const auto characters = date_time_characters(time);
    writer.string({characters.data(), characters.size()});
}

}  // namespace tarnwick::core::detail

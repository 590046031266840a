// Writing JSON, compact or indented, whole or in pieces to a sink.
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

#include "core/json.hpp"
#include "core/json_detail.hpp"

namespace tarnwick::core {

using namespace detail;

// Appends JSON text to a caller's string, keeping commas, line breaks and indentation right from a
// stack of the containers still open. Values and keys pass through one step that writes the
// separator, so begin and end calls must pair up and, in an object, a key must come before its
// value. With a sink, text is handed over in pieces as it grows, and the caller has to flush once
// more at the end. The first failure, from the sink or from a number JSON cannot hold, is kept
// while writing goes on.
JsonWriter::JsonWriter(std::string& out, JsonLayout layout)
    : out_(out),
      indented_(layout == JsonLayout::Indented),
      item_lines_(layout == JsonLayout::ItemLines) {}

JsonWriter::JsonWriter(std::string& out, JsonLayout layout, JsonSink sink, std::size_t piece_bytes)
    : out_(out),
      indented_(layout == JsonLayout::Indented),
      item_lines_(layout == JsonLayout::ItemLines),
      sink_(std::move(sink)),
      piece_bytes_(piece_bytes) {
    // The quarter on top leaves room for what is appended between two checks of the size, as a
    // piece may run past its limit before it is flushed.
    out_.reserve(piece_bytes_ + piece_bytes_ / 4);
}

bool JsonWriter::flush() {
    if (!sink_ || out_.empty()) return !failed_;
    // After any failure, a non-finite number included, the sink is not called again; the text is
    // still cleared below, so memory stays bounded while the caller finishes.
    if (!failed_ && !sink_(out_)) {
        failed_ = true;
        error_.message = "the JSON text could not be written out";
    }
    out_.clear();
    return !failed_;
}

void JsonWriter::flush_when_full() {
    if (sink_ && out_.size() >= piece_bytes_) flush();
}

void JsonWriter::new_line() {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
}

bool JsonWriter::items_on_lines() const {
    if (indented_) return true;
    if (!item_lines_) return false;
    // With ItemLines, lines break inside the top container and inside a list directly in a top
    // object: {"a":[[1,2],[3,4]]} puts each pair on its own line but keeps its numbers together.
    return open_.size() == 1 || (open_.size() == 2 && open_ == "{[");
}

void JsonWriter::before_value() {
    // The key has already written the comma and line break for this member, so its value follows
    // the colon directly.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) {
        out_ += ',';
    } else {
        has_items_.back() = true;
    }
    if (items_on_lines()) new_line();
}

void JsonWriter::open_container(char open) {
    flush_when_full();
    before_value();
    out_ += open;
    has_items_.push_back(false);
    open_ += open;
}

void JsonWriter::close_container(char close) {
    const bool had_items = has_items_.back();
    // Asked before the pop, as the answer depends on the container being closed; the line break
    // comes after it, so that the bracket is indented like its parent. An empty container stays
    // "[]".
    const bool lines = items_on_lines();
    has_items_.pop_back();
    open_.pop_back();
    if (lines && had_items) new_line();
    out_ += close;
}

void JsonWriter::begin_object() {
    open_container('{');
}

void JsonWriter::end_object() {
    close_container('}');
}

void JsonWriter::begin_array() {
    open_container('[');
}

void JsonWriter::end_array() {
    close_container(']');
}

void JsonWriter::key(std::string_view key) {
    before_value();
    append_json_string(out_, key);
    out_ += items_on_lines() ? ": " : ":";
    after_key_ = true;
    last_key_ = key;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonWriter::integer(std::int64_t number) {
    before_value();
    std::array<char, 24> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out_.append(buffer.data(), result.ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t number) {
    before_value();
    std::array<char, 24> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out_.append(buffer.data(), result.ptr);
}

void JsonWriter::real(double number) {
    before_value();
    if (std::isfinite(number)) {
        append_json_real(out_, number);
        return;
    }
    // A null keeps the text parseable; the error names the key written last, and only if nothing
    // failed before.
    out_ += "null";
    if (failed_) return;
    failed_ = true;
    error_ = non_finite_number_error(last_key_, number);
}

void JsonWriter::real_pair(double first, double second) {
    // Indented layout needs a line per number, and a non-finite one needs the error handling of
    // real().
    if (indented_ || !std::isfinite(first) || !std::isfinite(second)) {
        begin_array();
        real(first);
        real(second);
        end_array();
        return;
    }
    flush_when_full();
    before_value();
    // Room for two reals of up to 32 characters each and three of punctuation.
    std::array<char, 72> buffer;
    char* end = buffer.data();
    *end++ = '[';
    end = put_json_real(end, first);
    *end++ = ',';
    end = put_json_real(end, second);
    *end++ = ']';
    out_.append(buffer.data(), end);
}

void JsonWriter::boolean(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
}

void JsonWriter::compact_text(std::string_view json) {
    flush_when_full();
    before_value();
    // Taken as one finished value and copied unchecked, so it must be valid JSON.
    out_.append(json);
}

void JsonWriter::raw_bytes(std::string_view bytes) {
    flush_when_full();
    // No comma is written and no state changes, so separators around these bytes are the caller's
    // concern.
    out_.append(bytes);
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::value(const JsonValue& value) {
    struct Visit {
        JsonWriter& writer;
        void operator()(std::nullptr_t) { writer.null(); }
        void operator()(bool flag) { writer.boolean(flag); }
        void operator()(std::int64_t number) { writer.integer(number); }
        void operator()(std::uint64_t number) { writer.unsigned_integer(number); }
        void operator()(double number) { writer.real(number); }
        void operator()(const std::string& text) { writer.string(text); }
        void operator()(const JsonValue::Array& elements) {
            // Positions are most of what the program writes: a pair of numbers goes in one step.
            if (elements.size() == 2) {
                // Only two doubles match; a pair holding an integer takes the general path below.
                const double* first = std::get_if<double>(&elements[0].data);
                const double* second = std::get_if<double>(&elements[1].data);
                if (first && second) {
                    writer.real_pair(*first, *second);
                    return;
                }
            }
            writer.begin_array();
            for (const auto& element : elements)
                writer.value(element);
            writer.end_array();
        }
        void operator()(const JsonValue::Object& members) {
            writer.begin_object();
            for (const auto& [key, member] : members) {
                writer.key(key);
                writer.value(member);
            }
            writer.end_object();
        }
    };
    std::visit(Visit{*this}, value.data);
}

}  // namespace tarnwick::core

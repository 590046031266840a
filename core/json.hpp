// JSON for the program's own files: a pull reader that the record readers walk value by value,
// a writer that prints straight to text, and a small value tree for records whose objects are
// printed with their keys in byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::core {

// Why reading or writing JSON stopped. Reading errors carry the line and column (1-based, the
// column counted in bytes) where reading stopped; writing errors carry none (line 0).
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // "{message} at line {line} column {column}", or the message alone when it has no place.
    std::string text() const;
    bool operator==(const JsonError&) const = default;
};

// A list element left out because it did not read as its record: its text with the blanks
// between tokens taken out, so that a save can write it back as it stood, and why it was left out.
// Two are the same element when their texts are: where it was read says nothing of it.
struct LeftOutElement {
    std::string text;
    JsonError error;
    bool operator==(const LeftOutElement& other) const { return text == other.text; }
};

enum class JsonLayout {
    Compact,   // no blanks and no line breaks
    Indented,  // one member or element a line, two spaces a level
    // A store's layout: each member or element of the top value, and each element of a list
    // that is a member of a top object, on a line of its own (two spaces a level), compact within.
    ItemLines,
};

// A JSON value held in memory. Objects keep their members in the order they were put in; `set`
// keeps them in byte order of their keys.
class JsonValue {
  public:
    using Array = std::vector<JsonValue>;
    using Member = std::pair<std::string, JsonValue>;
    using Object = std::vector<Member>;
    using Data = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                              std::string, Array, Object>;

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool flag) : data(flag) {}
    JsonValue(std::int64_t number) : data(number) {}
    JsonValue(std::uint64_t number) : data(number) {}
    JsonValue(double number) : data(number) {}
    JsonValue(std::string text) : data(std::move(text)) {}
    JsonValue(std::string_view text) : data(std::string(text)) {}
    JsonValue(const char* text) : data(std::string(text)) {}
    JsonValue(Array elements) : data(std::move(elements)) {}
    JsonValue(Object members) : data(std::move(members)) {}

    static JsonValue object() { return JsonValue(Object{}); }
    static JsonValue array() { return JsonValue(Array{}); }

    const Object* as_object() const { return std::get_if<Object>(&data); }
    Object* as_object() { return std::get_if<Object>(&data); }
    const Array* as_array() const { return std::get_if<Array>(&data); }
    Array* as_array() { return std::get_if<Array>(&data); }

    // Puts a member into an object, in byte order of the keys; a key already there takes the new
    // value. Does nothing on a value that is not an object.
    void set(std::string_view key, JsonValue value);
    // The value of the first member with that key, or null when there is none.
    const JsonValue* find(std::string_view key) const;

    bool operator==(const JsonValue&) const = default;

    Data data;
};

// The same value with every object, at every depth, holding its members sorted by the bytes of
// their keys (a key before a longer key that begins with it); arrays keep their order.
JsonValue order_json_keys(JsonValue value);

// Prints a value; fails on a number that is not finite, which JSON cannot hold.
std::expected<std::string, JsonError> print_json(const JsonValue& value, JsonLayout layout);

enum class JsonKind { Object, Array, String, Number, True, False, Null, End, Invalid };

// A place in a text with the line it stands on (1-based) and where that line starts, so that a
// reader starting there counts an error's line from it rather than from the text's start.
struct TextPlace {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t line_start = 0;
};

// Reads one JSON text from the front. Every reading call returns false once an error is met; the
// first error stays and is handed out by `error`. Nesting deeper than the depth limit is refused.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text, std::size_t depth_limit = 128);
    // One item of a larger text, read alone: from `start` to `item_end`, where only blanks may
    // follow the item's value (`ends_item`); with `next_item`, to the end of its value, where the
    // list it stands in reads on.
    static constexpr std::size_t next_item = static_cast<std::size_t>(-1);
    JsonReader(std::string_view text, TextPlace start, std::size_t item_end,
               std::size_t depth_limit = 128);
    // The reader keeps a view of the text: a temporary would be gone before the first read.
    template <typename Text>
    requires std::is_same_v<Text, std::string>
    explicit JsonReader(Text&& text, std::size_t depth_limit = 128) = delete;

    // The kind of the next value, after skipping blanks, tabs, line feeds and carriage returns.
    JsonKind peek();

    // Objects: begin_object takes the opening brace. first_member and next_member give the next
    // member's key (escapes decoded, valid until the next key is read) and take its colon; they
    // answer false at the closing brace (taken) or on an error.
    bool begin_object();
    bool first_member(std::string_view& key);
    bool next_member(std::string_view& key);
    // Where the key given last starts.
    std::size_t key_offset() const { return key_offset_; }

    // Arrays: begin_array takes the opening bracket; first_element and next_element answer
    // whether another element follows, false at the closing bracket (taken) or on an error.
    bool begin_array();
    bool first_element();
    bool next_element();

    // Typed values: a value of another kind is an invalid-type error naming the expectation.
    bool read_string(std::string& out);
    bool read_bool(bool& out);
    bool read_null();
    bool read_f64(double& out);
    // The same, telling whether the text read is exactly what JsonWriter::real writes for the
    // number. A false answer may also be a number written so that this check does not cover it.
    bool read_f64(double& out, bool& as_written);
    bool read_i64(std::int64_t& out);
    bool read_u64(std::uint64_t& out);
    bool read_u32(std::uint32_t& out);
    // A whole number from 0 to `max`, whose refusals name `expectation` (such as "usize" or "u8").
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expectation);

    // What the whole-number reads above take. The stores take a whole number in any form (`15.0`,
    // `1.5e1`, `4.8e2`), as other JSON writers write them; a command's argument is digits only,
    // and a number written with a fraction or an exponent is a floating point one there.
    enum class WholeNumbers { AnyForm, DigitsOnly };
    void take_whole_numbers(WholeNumbers form) { whole_numbers_ = form; }

    // A list of number pairs in the writer's own form, as a track's line is written:
    // `[[a,b],[c,d],...]` with no blank and each number one that read_f64 calls as written, read
    // in one tight pass into `numbers`, two a pair. Anything else answers false and leaves the
    // reader where it stood, with no error, for reading the list the general way; `numbers` then
    // holds anything.
    bool read_written_number_pairs(std::vector<double>& numbers);

    // A string as a view into the text, or into a buffer of the reader when it holds escapes;
    // valid until the next string or key is read.
    bool read_string_view(std::string_view& out);

    // Reads a value of any kind, checking it is well-formed (a number too large for a 64-bit float
    // is not), and forgets it.
    bool skip_value();
    // Reads a value of any kind into a tree.
    bool read_value(JsonValue& out);
    // An object of free keys into a tree; any other value is refused, expecting "a map".
    bool read_map(JsonValue& out);
    // After the top value: only blanks, tabs, line feeds and carriage returns may follow.
    bool finish();
    // After an item's value: only blanks until the item's end (with `next_item`, the value's end).
    bool ends_item();
    // Reading goes on at `offset`, past a value that was read by other means.
    void resume_at(std::size_t offset) { pos_ = offset; }

    // Errors: each sets the error (unless one is set already) and returns false.
    bool fail_invalid_type(std::string_view expectation);
    bool fail_at(std::size_t offset, std::string message);
    bool fail_at_end(std::string message);
    bool failed() const { return failed_; }
    const JsonError& error() const { return error_; }
    JsonError take_error() { return std::move(error_); }

    // Bytes read so far, and where the last byte read stands (the closing bracket just taken).
    std::size_t offset() const { return pos_; }
    std::size_t last_offset() const { return pos_ == 0 ? 0 : pos_ - 1; }

  private:
    struct NumberText {
        std::string_view text;
        bool integral = false;    // no fraction and no exponent
        bool scientific = false;  // an exponent
        bool negative = false;
        // The digits as a whole number and the power of ten that scales them, when both are
        // small enough for an exact conversion.
        bool exact = false;
        std::uint64_t mantissa = 0;
        int exponent = 0;
    };

    void skip_blanks();
    bool scan_string(std::string* out);
    bool scan_number(NumberText& number);
    bool scan_literal(std::string_view word);
    bool read_key(std::string_view& key);
    bool enter_container();
    // Whether an object's or array's next item follows; false at its close (which is consumed) or
    // on failure.
    bool at_first_item(char close, std::string_view end_message);
    bool at_next_item(char close, std::string_view end_message, std::string_view separator_message);
    bool scan_string_view(std::string& scratch, std::string_view& out);
    bool describe_value(std::string& what);
    bool number_as_f64(const NumberText& number, std::size_t start, double& out);
    bool read_integer(std::string_view expectation, bool is_signed, std::uint64_t max,
                      std::uint64_t& magnitude, bool& negative);

    std::string_view text_;
    std::size_t pos_ = 0;
    TextPlace base_{};
    std::size_t item_end_ = 0;
    std::size_t depth_ = 0;
    std::size_t depth_limit_;
    std::size_t key_offset_ = 0;
    WholeNumbers whole_numbers_ = WholeNumbers::AnyForm;
    std::string key_scratch_;
    std::string value_scratch_;
    bool failed_ = false;
    JsonError error_;
};

// Takes written text piece by piece (a file being written); false stops the writing.
using JsonSink = std::function<bool(std::string_view piece)>;

// Prints JSON straight to a text. A number that is not finite is not written: the writer keeps an
// error naming the last key and the caller refuses the whole text.
class JsonWriter {
  public:
    JsonWriter(std::string& out, JsonLayout layout);
    // Streams: `out` holds about one piece at a time, handed to the sink as it fills, so a large
    // file never stands whole in memory. `flush` hands over the rest at the end.
    JsonWriter(std::string& out, JsonLayout layout, JsonSink sink,
               std::size_t piece_bytes = 64 * 1024);
    bool flush();

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key text must stay alive until the next key is written.
    void key(std::string_view key);
    void string(std::string_view text);
    void integer(std::int64_t number);
    void unsigned_integer(std::uint64_t number);
    void real(double number);
    // A two-number array, such as a position; the common case is printed in one step.
    void real_pair(double first, double second);
    void boolean(bool flag);
    void null();
    void value(const JsonValue& value);
    // A value already written as compact JSON by another writer, placed as it stands (in an
    // indented text it stands on one line).
    void compact_text(std::string_view json);
    // Bytes put in as they stand, outside any value: a store's kept bytes after its top value.
    void raw_bytes(std::string_view bytes);

    bool failed() const { return failed_; }
    const JsonError& error() const { return error_; }

  private:
    void before_value();
    // Whether the values of the innermost open container stand one a line.
    bool items_on_lines() const;
    void open_container(char open);
    void close_container(char close);
    void new_line();
    void flush_when_full();

    std::string& out_;
    bool indented_;
    bool item_lines_;
    JsonSink sink_;
    std::size_t piece_bytes_ = 0;
    std::vector<bool> has_items_;
    std::string open_;  // the opening bracket of each open container
    bool after_key_ = false;
    std::string_view last_key_;
    bool failed_ = false;
    JsonError error_;
};

// The error for a number that is not finite, naming the key it stands under (when not empty).
JsonError non_finite_number_error(std::string_view key, double number);

// The shortest text that reads back to the same 64-bit float, keeping ".0" on a whole value
// (7.0, -0.0). Only for finite numbers.
void append_json_real(std::string& out, double number);

// Appends a JSON string: quotation mark and backslash escaped, control characters as \b, \t, \n,
// \f, \r or \u00xx, each sequence that is not UTF-8 as U+FFFD, everything else as it stands.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tarnwick::core

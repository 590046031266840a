// The repair of a store's JSON text that does not parse.
//
// One pass of a small repairing parser over the text's tokens gives a tree of the store's values
// with the bytes each stood in: the top value, its members (or elements), and the items of each
// of its lists of items. A node whose bytes hold no fault reads as JSON; one that holds a fault is
// damaged, and a store leaves a damaged item out (its bytes live in the copy of the text the store
// keeps), reading every other item from its bytes as from a valid text. A fault between the items
// of a list (a comma missing or too many, its closing bracket lost) costs no item.
//
// The tokens: brackets, commas, colons, strings and words (numbers and literals). A string ends at
// a quote followed, after blanks, by a comma, a colon, a bracket, another string or the text's end;
// at the last quote on its line; or at a quote after which a comma, colon or bracket stands before
// the next quote, where that quote opens a string (the byte after this string's close was
// damaged), but for a quote followed at once by one that what may follow a string follows, which
// ends the string instead. Any other quote was typed inside the string, as no JSON string holds
// one unescaped. A quote that follows closing brackets and then a comma or an opening bracket
// (`],"`, `},{"`) opens the next key or value: the string ran over the closes of what held it, and
// ends before them.
// A string also ends at a line break, which no string holds. A word followed by a quote and what
// may follow a string is a string whose opening quote was lost. A string holding bytes that are
// no UTF-8, a quote typed inside, a control byte or a bad escape does not read as JSON.
//
// The parser reads each list and object by the grammar; at a token the grammar does not allow, it
// repairs at the first of these places, looking at what the store's text is known to hold (the
// shape: the top object's keys, which of its members are lists of items, the keys of the items'
// records, the kind of each setting's value):
//   - an opening bracket followed by a comma where an item starts, a brace followed by a value,
//     a closing bracket followed by a value where a member's value starts, and a bracket where an
//     item of a list of strings starts, were typed too many and are passed over;
//   - a brace followed by a comma where a member's value starts is an empty object whose close
//     was lost (the comma is its parent's); after a member of an object in the top object, a brace
//     followed by a comma and a key the top object may still hold, with a value of its kind, is
//     that object's close, turned;
//   - a closing bracket of the other kind that an open bracket around matches closes every list
//     and object inside that one (their own closing brackets were lost); one that no bracket
//     around matches is this one's own, turned, where what follows may follow it;
//   - a closing bracket is taken only where what follows it may follow it: after the top value,
//     the text's end; in an object, a comma and a key or the object's close; in a list, a comma,
//     its close or the next element (past one closing bracket typed too many at the most). Where
//     damage follows it in an object with no list around, the first key after the damage decides,
//     and a list of items reads on where its own kind of close comes first (or, in a list of
//     records, a brace a comma, the list's close or the next record follows: a record's; in a
//     list of strings, whose items hold no bracket, no bracket there opens a list). A list of
//     points reads on where a comma and another point follow; a comma and a brace typed again
//     before a key the top object may still hold follow the list's own close. Else the close was
//     typed too many and is passed over;
//   - a key (a string and a colon) where a list expects an element: in a list of records, where it
//     is a key of the records (or no key the top object may still hold), the start of a record
//     whose opening brace was lost; else the list's closing bracket was lost, and the key is the
//     object's around it;
//   - a value where an object expects a key: the object's closing brace was lost, and the value is
//     the list's around it; with no list around, it is passed over (an opening bracket alone: what
//     it held reads on as the object's);
//   - in a record, a key of the top object that it may still hold and that is not one of the
//     record's: the record's closing brace was lost; in an object of named values (a setting
//     that holds a value by GPS), a key whose value is not of the named values' kind and is of its
//     setting's kind (or is no setting); in the object of a member the store does not know, a key
//     the top object may still hold with a value of its kind;
//   - in an item of a list of items that hold no list, an opening bracket: the item's close was
//     lost, and the next item starts (a brace followed by a number right after a point's opening
//     bracket was typed too many); so too, inside a record, after a string a line break cut, a
//     brace followed by a key of the records of the list of records around (the closes of what
//     stands inside the record were on the cut string's line);
//   - a list of items (or a list setting) whose opening bracket turned, a key of the top object
//     whose string ran on from a value whose closing quote was lost (the key is its last piece in
//     quotes), a brace typed again before a top member, and a record found after a list of records
//     closed too early (read on in that list, where the keys after its brace are a record's) are
//     repaired where the shape tells;
//   - a comma missing is put back; a comma, colon, word or value where none may stand is passed
//     over; the text's end closes every list and object still open.
// Where a key stands in both the records and the top object and the top object may still hold it,
// the keys after it decide: the first of them that is only one's, or a record's close (past damage,
// the first key or close outside the values there). A member of the top object that the store
// does not know, read after a fault that may have lost a bracket, is damaged where the top
// object's own close is then passed over, or something stands after it (it may be an item's,
// whose brackets the damage moved), or right after a piece passed over (which may be of its key).
// A fault inside one string or word that holds no opening bracket, a bracket typed too many
// before a value, and a comma lost before a key the top object takes lost none; the last fault
// before the close counts, and a close passed over after a member's value ends the item whose
// members it set free. What the bytes cannot
// tell: where an object's close was lost before members that may be its own (of its named values'
// kind; in the object of a member the store does not know, any but a key the top object may still
// hold with a value of its kind), they are read as its members, as a text cut after them reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core {

// The kind of a JSON value as a shape names it.
enum class JsonValueKind : std::uint8_t { Any, Object, Array, String, StringOrNull, Number, Bool };

// What a store's text is known to hold, for its repair.
struct JsonShape {
    // What one member of the top object holds.
    struct Member {
        // The kind of its value.
        JsonValueKind kind = JsonValueKind::Any;
        // A list of items, each of them read, or left out, on its own.
        bool items = false;
        // The keys of the items' records; unset: its items are no records.
        std::function<bool(std::string_view key)> record_key = {};
        // An object of named values, each of this kind (Any: it is not).
        JsonValueKind named = JsonValueKind::Any;
        // Its items hold no list or object (a point's two numbers): a bracket opening one at an
        // item's start was typed too many.
        bool flat = false;
        // Its items are strings: an opening bracket where one starts was typed too many.
        bool texts = false;
    };
    // The members of the top object the store knows; none where it knows none.
    std::function<std::optional<Member>(std::string_view key)> member = {};
    // A top list: the keys of its items' records (unset: no records), and what its element at
    // each place holds, where it is a list of items.
    std::function<bool(std::string_view key)> top_record_key = {};
    std::function<std::optional<Member>(std::size_t index)> element = {};
};

// One value of the repaired tree.
struct JsonNode {
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    // The value's bytes; in an object, `member` is where its key starts.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t member = 0;
    std::string key{};
    // No fault stands in its bytes: they read as JSON.
    bool whole = true;
    // A list or object (an object where `object`), and one whose items are nodes of their own.
    bool container = false;
    bool object = false;
    bool lists_items = false;
    // Its own closing bracket stands in the text (a list or object).
    bool closed = true;
    std::uint32_t first_child = none;
    std::uint32_t next = none;
};

struct RepairedJson {
    // The node of the top value; none where the text holds none.
    const JsonNode* top() const { return nodes.empty() ? nullptr : &nodes.front(); }
    const JsonNode& node(std::uint32_t index) const { return nodes[index]; }
    // The node of the list of items whose value starts at `offset`; none where there is none.
    const JsonNode* items_at(std::size_t offset) const;
    // Where the first fault stood; the text's end where there was none.
    std::size_t first_fault = std::numeric_limits<std::size_t>::max();
    // Pieces of the text the repair passed over that held more than punctuation.
    std::size_t passed_over = 0;
    // The tree's nodes, the top value's first; a node names its first child and next sibling.
    std::vector<JsonNode> nodes{};
};

// The text's tree, repaired where it does not parse (see the header); the text's start is past a
// byte-order mark.
RepairedJson repair_json(std::string_view text, std::size_t start, const JsonShape& shape);

}  // namespace tarnwick::core

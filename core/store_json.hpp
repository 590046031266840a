// How every store's JSON text is read: a list (or the members of an object) is cut into items by
// their bytes alone, each item is read on its own, and an item that does not read is kept as its
// bytes stood, so that one odd item never hides another, whatever is odd in it.
//
// The cut needs nothing of an item to read: strings are followed byte by byte whatever bytes they
// hold (a backslash takes the next byte with it), save a raw line break, which no string holds and
// so ends one left open; brackets are counted without a limit. An item that does not read ends at
// the first comma or closing bracket, in a string or not, where the list goes on (a comma after
// which an item reads, or a closing bracket after which the file goes on as it should): looked for
// within its bytes as they cut, or on to the end of the text when they leave a string or bracket
// open; failing that it ends where its bytes do. Where the list still does not close into the rest
// of the file, the odd items are looked at again the same way from the first; failing that the
// last runs to the end of the text. Where a list is laid out one item a line (its opening bracket
// ends its line), a closing bracket there ends it only as its writer puts it, alone at the start
// of a line indented as the opening bracket's line, while one stands so: an inner bracket at a
// line's end is followed by what may follow the close; and where an item should start, a closing
// bracket not so placed, with one so placed after it, is a stray byte of an odd item. The layout
// is only a hint for damaged bytes: a list whose items all read closes at its bracket wherever it
// stands, unless a close as written follows it.
//
// A closing bracket after which the file goes on is still no end of its list when the list's
// items go on after it: a fault that writes a bracket into an item, or copies the file's own
// structure there (`],"name":`), makes it a stray byte of that item, which runs to the comma
// before the next item that reads. They are looked for up to the end of the store's top value
// (its closing bracket with a line break or the text's end after it), never in the bytes kept
// after that end, which may hold odd items of other lists. Alike, an item that reads but runs on
// to the text's end past such a bracket of its own took its list's end for its own (the bytes
// that closed it were cut, and the rest of the file became its members): it is odd. Where an item
// should start, a closing bracket after which the file does not go on as it should (a key the
// store does not know after it) is a stray byte when an item reads after a comma before the next
// closing bracket after which it does; and past an odd item, a list inside the top object ends
// only before a member that reads whole. What stays ambiguous in the bytes themselves is a fault
// that writes the top value's own end, a line break after it, into an item of a list inside it:
// what follows is taken for the bytes kept after that end, as a save writes them.
//
// Writing back: an odd item whose bytes delimit themselves (each bracket closed by one of its own
// kind, each string by its quote, no comma between items, and no closing bracket with a line
// break after it, which the next read would take for the top value's end) is written in its list,
// after the items that read; one that does not (a cut file's last item) and anything odd beside the
// lists is written after the file's closing brace, where the next read finds it again, as it stood;
// a line break that ended a string the item left open stays with it. So a save never shrinks a
// file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarnwick::core {

// The first byte at or after `pos` that is no blank, tab, line feed or carriage return.
std::size_t skip_json_blanks(std::string_view text, std::size_t pos);

// Where an item that starts at `begin` ends by its bytes alone: at the first comma or closing
// bracket outside strings and outside the item's own brackets, or at the end of the text.
std::size_t item_end_by_bytes(std::string_view text, std::size_t begin);

// Whether bytes standing between two commas of a list are cut from it again as one item.
bool delimits_itself(std::string_view bytes);

// Whether bytes hold a closing bracket with a line break after it, as a store's top value ends:
// written inside a list, they would be taken for that end at the next read.
bool holds_an_end_as_written(std::string_view bytes);

// The lines of a text, counted forward as places are asked for.
class TextLines {
  public:
    explicit TextLines(std::string_view text) : text_(text) {}
    // Counted on from the place asked last, or from the last mark when `offset` lies before it.
    TextPlace place_of(std::size_t offset);
    void mark(std::size_t offset) { mark_ = place_of(offset); }

  private:
    std::string_view text_;
    TextPlace at_{};
    TextPlace mark_{};
};

// What a reader kept of a store's text that it could not read: the odd items of each list (in
// the list's own `LeftOutElement`s) and this, the bytes written back after the closing brace.
// Beside them, the members of the top object whose key a member read before them had, each as it
// stood: nothing odd and nothing shown, written back in the object after its other members, where
// the next read finds them given again.
struct KeptBytes {
    std::string after_close;
    std::vector<std::string> repeated{};

    void add(std::string_view bytes);
    bool empty() const { return after_close.empty() && repeated.empty(); }
    bool operator==(const KeptBytes&) const = default;
};

namespace detail {

struct ContainerItems {
    // Reads the item that stands at `at.offset`, whose bytes alone end at `item_end_by_bytes`
    // (blanks before that allowed). When it reads, the item is taken and the answer is where it
    // ends (there, or past a list the item holds, which finds its own end); `error` says why not.
    std::function<std::optional<std::size_t>(TextPlace at, JsonError& error)> read;
    // Whether the text after the container's closing bracket (from `after`) goes on as the file
    // should; `again` when that bracket was found by looking again, which asks for more.
    std::function<bool(std::size_t after, bool again)> goes_on;
    // Called with the start of each item read: the text before it is not looked at again.
    std::function<void(std::size_t)> passed = {};
    // When set, takes each odd item (its bytes from `begin` to `end`, and why it did not read) in
    // place of `left_out` and `kept`: for a list whose items are named by their index.
    std::function<void(std::size_t begin, std::size_t end, JsonError error)> odd = {};
    // When set, gives back the item `read` took last: one that took the container's end for its
    // own is odd.
    std::function<void()> take_back = {};
    // Whether items read after a closing bracket show that bracket taken wrongly. Not for a
    // store's top object: the odd items of its lists are kept after its close, and their bytes
    // may read as members.
    bool items_show_a_wrong_close = true;
};

struct ContainerRead {
    // Just past the closing bracket; where reading stopped when there was none.
    std::size_t end = 0;
    bool closed = false;
};

// The items of the object or array whose opening bracket is at `open`. Odd items that delimit
// themselves go to `left_out`, others to `kept` (to `left_out` too when there is none).
ContainerRead read_container(std::string_view text, std::size_t open, const ContainerItems& items,
                             std::vector<LeftOutElement>& left_out, KeptBytes* kept);

// After a list that is a member of a store's top object: the next member (a key of `keys`) or
// the object's end. Found again (past an odd item), the member must read whole and be followed by
// another or by the object's end, which must end the text.
bool goes_on_in_top_object(std::string_view text, std::size_t after, bool again,
                           std::span<const std::string_view> keys);
// After a store's top value: the end of the text or of its line (the kept bytes follow on lines of
// their own).
bool ends_the_text(std::string_view text, std::size_t after, bool again);

// A store's top object read member by member. `read_member` reads one member (the key decoded,
// the value standing at `value`, the member's bytes alone ending at `item_end_by_bytes` of its
// key) and gives where it ends, or none when it does not read; a member that does not read is
// kept in `kept`. One whose key a member read before it had, or, where the store's `keys` are
// given, one whose key is none of them, is not read: it is kept in `kept.repeated` (odd, after
// the closing brace, when its value does not read) unless it is a list given again, whose items
// join the first list's. `members_are_items` where the object holds no list read item by item, so
// that nothing but its own odd members is kept after its closing brace (see
// ContainerItems::items_show_a_wrong_close). False when the text's top is not an object.
using ReadMember = std::function<std::optional<std::size_t>(std::string_view key, TextPlace value,
                                                            std::size_t member, JsonError& error)>;
bool read_top_object(std::string_view text, const ReadMember& read_member, KeptBytes& kept,
                     std::span<const std::string_view> keys = {}, bool members_are_items = false);

// A store whose whole text is one list: its items read by `read` (see read_list_items) and what
// follows the list kept. False when the text's top is no list.
bool read_top_list(std::string_view text, const ContainerItems& items,
                   std::vector<LeftOutElement>& left_out, KeptBytes& kept);

// A list or object printed whole by the JSON printer, with the odd items (or the members given
// again) written back in it after the others, one a line when `indented`, and the kept bytes
// after it.
std::string with_kept_items(std::string printed, const std::vector<LeftOutElement>& left_out,
                            const KeptBytes& kept, bool indented);

// Writes the odd items that delimit themselves as items of the list being written.
void write_left_out_items(JsonWriter& writer, const std::vector<LeftOutElement>& left_out);
// The members given again, as the last members of the top object being written.
void write_repeated_members(JsonWriter& writer, const KeptBytes& kept);
// The kept bytes, after the top value's closing bracket.
void write_kept_bytes(JsonWriter& writer, const KeptBytes& kept);

}  // namespace detail

}  // namespace tarnwick::core

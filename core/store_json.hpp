// How every store's JSON text is read and written.
//
// A text that parses as JSON (in any layout, keys in any order, with a UTF-8 byte-order mark at
// its start or not) reads as any JSON reader reads it, and each item of its lists (or member of
// an object whose members are its items) is then checked alone against its kind: one that is odd
// in value (a value of the wrong kind, a key missing or given twice, a number out of range) stays
// in its list as the value it was, and is written back as it stood; one that reads but holds
// members its kind does not know is written back as it stood while unchanged (in the stores
// whose items are records: places, maps.json, the cut-off list, a trip's stops and legs). A member
// of the store's top object that the store does not know, or that is odd, is kept and written back
// in the object after the others. A key given more than once in the top object reads as JSON
// readers read it, the last; the members before it are left out, and the store keeps the text in
// a copy as it keeps one that does not parse. The grammar is the standard one (RFC 8259): strings
// in UTF-8 with no control character and no lone surrogate escaped, a number that a 64-bit float
// holds; nesting has no limit where a text is only checked to parse.
//
// A text that does not parse is repaired by its grammar, once, never by its lines
// (core/json_repair.hpp): the repair gives the tree of the store's values with the bytes each
// stood in, and each list is then read item by item from that tree as from a valid text: an item
// whose bytes hold no fault reads (or, odd, is kept as it stood); one that holds a fault is left
// out, and a fault between a list's items (a comma missing or too many, its closing bracket lost
// or turned) costs no item. So a fault costs the item it stands in, at most, in any layout; and
// nothing inside an item is read as an item of the store or a member of its top object. Of the
// top object's members: a key given more than once reads the last, but one given before the
// first fault stands against one after it (the damage may have set that one free of an item's
// bytes); a member the store does not know is left out where the repair found it may be of an
// item's bytes (core/json_repair.hpp); a member whose value is not of its key's kind, or whose
// bytes hold a fault, is left out, unless it is a list of items, which is read item by item. What
// the bytes cannot tell is stated: an item holding, in a member its kind does not know, a whole
// item of its own kind may give that item up; an item after one whose closing quote the damage
// took (or hid behind a backslash, or where a quote added opened a string) may be lost; where an
// object of named values lost its close before a setting whose value is of both kinds, that
// setting is read as one of the named values; and a byte changed in a key makes the member one
// the store does not know, kept as another version's would be.
// The read then says that the text did not parse and how many damaged pieces it left unread, and
// the store keeps the text as it was read, whole, in a numbered copy beside itself before it is
// written over: a save writes only JSON.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/json_repair.hpp"
#include "core/store_file.hpp"

namespace tarnwick::core {

// The first byte at or after `pos` that is no blank, tab, line feed or carriage return.
std::size_t skip_json_blanks(std::string_view text, std::size_t pos);

// A JSON value's text with the blanks between its tokens taken out, so that it stands on one line.
std::string compact_json_text(std::string_view json);

// Where a store's JSON text starts: past a UTF-8 byte-order mark.
std::size_t json_text_start(std::string_view text);

// Whether a store's text parses as JSON, as the read's parse step takes it: past a byte-order
// mark, one value of any nesting, then nothing but blanks.
bool parses_as_json(std::string_view text);

// The lines of a text, counted forward as places are asked for.
class TextLines {
  public:
    explicit TextLines(std::string_view text) : text_(text) {}
    // Counted on from the place asked last; from the text's start when `offset` lies before it.
    TextPlace place_of(std::size_t offset);

  private:
    std::string_view text_;
    TextPlace at_{};
};

namespace detail {
class TopRead;
}  // namespace detail

// What a read of a store's text kept that is not among its items, and what it found odd.
struct KeptBytes {
    // The members of the top object that were not read (a key the store does not know, one given
    // again, a value that is odd), each as it stood: written back in the object after the others.
    std::vector<std::string> repeated{};
    // The text did not parse as JSON (or gave a key of its top object twice): it was read as the
    // header says, and the store keeps a copy.
    bool not_json = false;
    // Damaged pieces of such a text that were not read (their bytes live in the copy only).
    std::size_t unread = 0;
    // Where the store kept such a text whole, as it was read, before it is written over (set by
    // the store, which knows the file): for the user to be told once, with its path.
    std::optional<SetAside> copy{};
    // Items that read but held members their record does not know (at any depth): each item's
    // text as the writer writes it compactly, its text as it stood and its place among the items
    // of its list that read. While an item is written as it was read, it is written as it stood,
    // so that nothing a valid item held is lost.
    struct AsStood {
        std::string written;
        std::string text;
        std::size_t place = 0;
    };
    std::vector<AsStood> as_stood{};
    // How the read goes, set by the top read and seen by the reads of the lists in the text: as
    // JSON (the text parses, checked first); with recovery (it does not, see the header; set
    // before the read where that is known, the text is repaired without a check); or, for a text
    // read as it comes and not checked first, stopping at the first byte that does not parse,
    // which says that the text did not parse (its caller then reads it again, see
    // read_parsing_once).
    enum class Mode { AsJson, Recover, StopAtDamage };
    Mode mode = Mode::AsJson;
    // A read that stopped at damage met a byte that does not parse (not only a key given again).
    bool damage_met = false;
    // While the store's text is read: its repaired tree where it did not parse, and its lines,
    // counted on by every list read in it (set by the top read, for the reads of its lists).
    const RepairedJson* repaired = nullptr;
    TextLines* lines = nullptr;
    // A read as it comes that goes on where it meets damage (read_parsing_once's first): the lists
    // in the text read on in its repaired tree from there, as a read of the text repaired at once
    // reads them (set by read_parsing_once; the top read's, for its lists).
    bool may_go_on = false;
    detail::TopRead* top_read = nullptr;

    bool empty() const { return repeated.empty(); }
    // The read left nothing of the text out: it parsed, so no damaged piece went unread. (What
    // is odd but parses is kept, and written back as it stood.)
    bool nothing_left_out() const { return !not_json && unread == 0; }
    // Two reads keep the same when they kept the same members and found the same damage.
    bool operator==(const KeptBytes& other) const {
        return repeated == other.repeated && not_json == other.not_json && unread == other.unread;
    }
};

// Whether a list stands at `at` of a store's text being read: one that opens there, or, in a
// text that did not parse, a list of items whose opening bracket the repair found turned or lost.
bool holds_list_at(std::string_view text, std::size_t at, const KeptBytes& kept);

// Writes the items of a store, each with the store's own writer, or, where `kept` holds it as it
// stood (KeptBytes::as_stood) and it is unchanged, as it stood. Each text kept is written once,
// for the item alike at its place where there is one: of two items alike, only one held it.
class ItemsAsStood {
  public:
    explicit ItemsAsStood(const KeptBytes& kept);

    // The item at `place` among those of its list.
    template <typename Write>
    void write(JsonWriter& writer, std::size_t place, const Write& write_item) {
        if (!kept_.as_stood.empty()) {
            std::string compact;
            JsonWriter scratch(compact, JsonLayout::Compact);
            write_item(scratch);
            if (const std::string* text = take(compact, place)) {
                writer.compact_text(*text);
                return;
            }
        }
        write_item(writer);
    }

  private:
    const std::string* take(std::string_view written, std::size_t place);

    const KeptBytes& kept_;
    std::vector<bool> used_;
    // The kept texts by what the writer writes for them: a save looks each item up once.
    std::unordered_multimap<std::string_view, std::size_t> by_written_;
};

// Reads a store's text into `store` with `read`, which keeps what it keeps in `kept_of(store)`,
// parsing a text that parses once: it is read as it comes, not checked first (Mode::StopAtDamage);
// where that read meets a byte that does not parse, it goes on in the text's repaired tree from
// there where what it read so far is what the repaired text's read reads (the mode is then
// Recover). Else, where it met damage (or a key given again), `store` and the kept bytes are set
// back to what they were and the text is read again, repaired at once (or, for a key given again
// only, checked first and read as JSON). `read` holds nothing of a read but in `store` and the
// kept bytes (or sets it back itself), as it runs again. It answers as the last read does.
template <typename Store, typename KeptOf, typename Read>
auto read_parsing_once(Store& store, const KeptOf& kept_of, const Read& read) {
    if (kept_of(store).mode != KeptBytes::Mode::AsJson) return read(store);
    Store fresh = store;
    KeptBytes fresh_kept = kept_of(store);
    kept_of(store).mode = KeptBytes::Mode::StopAtDamage;
    kept_of(store).may_go_on = true;
    auto answer = read(store);
    kept_of(store).may_go_on = false;
    if (!kept_of(store).not_json) {
        kept_of(store).mode = KeptBytes::Mode::AsJson;
        return answer;
    }
    if (kept_of(store).mode == KeptBytes::Mode::Recover) return answer;
    const bool damaged = kept_of(store).damage_met;
    store = std::move(fresh);
    kept_of(store) = std::move(fresh_kept);
    kept_of(store).mode = damaged ? KeptBytes::Mode::Recover : KeptBytes::Mode::AsJson;
    return read(store);
}

// Where `kept` says that the store's text did not parse: keeps the text as read, whole, in a
// numbered copy beside the store file (see set_store_file_aside: never over an earlier copy) and
// notes it in `kept.copy`. False when that was needed and no copy could be kept.
bool keep_text_that_is_not_json(const std::filesystem::path& path, std::string_view bytes,
                                KeptBytes& kept, std::string_view ending = ".unreadable");

namespace detail {

struct ContainerItems {
    // Reads the item that stands at `at.offset`. When it reads, the item is taken and the answer
    // is where it ends; `error` says why not.
    std::function<std::optional<std::size_t>(TextPlace at, JsonError& error)> read;
    // Called with the start of each item read: the text before it is not looked at again.
    std::function<void(std::size_t)> passed = {};
    // When set, takes each odd item (it parses, but does not read) in place of `left_out`.
    std::function<void(LeftOutElement odd)> odd = {};
    // When set, hears of each damaged item left unread, where it stood in the list.
    std::function<void()> unread = {};
    // An item that does not read leaves nothing behind (`read` only takes one that reads): where
    // the read as it comes meets damage in one, the list may read on in the repaired tree
    // (read_parsing_once).
    bool refused_leaves_nothing = false;
};

struct ContainerRead {
    // Just past the closing bracket; the text's end when there was none.
    std::size_t end = 0;
    bool closed = false;
};

// The items of the object or array whose opening bracket is at `open`. Odd items go to `left_out`
// (or to `items.odd`); a text that does not parse is told in `kept` (or in the top read's).
ContainerRead read_container(std::string_view text, TextPlace open, const ContainerItems& items,
                             std::vector<LeftOutElement>& left_out, KeptBytes* kept);

// A store's top object read member by member. `read_member` reads one member (the key decoded,
// the value standing at `value`, the member's bytes starting at `member`) and gives where it
// ends, or none when it does not read. A member whose key is given again after it is left out
// (see the header); one that does not read, and, where the store's `keys` are given, one whose
// key is none of them, is kept in `kept.repeated`. `shape` tells the repair of a text that does
// not parse what the store's text holds (where it names no members, `keys` are those the store
// knows). False when the text's top is not an object.
using ReadMember = std::function<std::optional<std::size_t>(std::string_view key, TextPlace value,
                                                            std::size_t member, JsonError& error)>;
bool read_top_object(std::string_view text, const ReadMember& read_member, KeptBytes& kept,
                     const JsonShape& shape, std::span<const std::string_view> keys = {});

// A store whose whole text is one list, its items read by `items.read`. False when the text's top
// is no list.
bool read_top_list(std::string_view text, const ContainerItems& items,
                   std::vector<LeftOutElement>& left_out, KeptBytes& kept,
                   const JsonShape& shape = {});

// A list or object printed whole by the JSON printer, with the odd items (or the kept members)
// written back in it after the others, one a line when `indented`.
std::string with_kept_items(std::string printed, const std::vector<LeftOutElement>& left_out,
                            const KeptBytes& kept, bool indented);

// Writes the odd items as items of the list being written.
void write_left_out_items(JsonWriter& writer, const std::vector<LeftOutElement>& left_out);
// The kept members, as the last members of the top object being written.
void write_repeated_members(JsonWriter& writer, const KeptBytes& kept);

}  // namespace detail

}  // namespace tarnwick::core

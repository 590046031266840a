/*
 * Turns the text of a JSON array into CutOffReplacement entries and back, and keeps such a list in
 * step with one file. Reading runs from the array down through read_entry to the small record
 * readers, which share the field tables below; write_entry puts out the same members.
 * CutOffStore::open fills a store from the file. Each change first reads the file again if another
 * program wrote it, then alters entries_, then calls save, which writes everything whole. Two
 * states decide what on_disk answers: not_kept_ blocks writing for good, while unsaved_ tells of
 * the last save alone.
 */
#include "core/cut_off_store.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/record_json.hpp"
#include "core/store_file.hpp"
#include "core/store_news.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

// In these tables the place of a field is the number its reader switches on: here name is 0,
// storages 1 and unitId 2. Moving a row without changing the reader would put values into the
// wrong members. The flag is false for a member that a record may lack.
constexpr std::array<FieldSpec, 3> identity_fields{
    {{"name", true}, {"storages", true}, {"unitId", false}}};
constexpr std::array<FieldSpec, 3> storage_fields{
    {{"capacityBytes", true}, {"id", true}, {"name", true}}};
constexpr std::array<FieldSpec, 4> file_fields{
    {{"id", true}, {"name", true}, {"size", true}, {"storage", true}}};
constexpr std::array<FieldSpec, 3> new_file_fields{
    {{"digest", true}, {"name", true}, {"size", true}}};
// The last is newer than the others: entries written before it lack it.
constexpr std::array<FieldSpec, 5> entry_fields{{{"gps", true},
                                                 {"newFiles", true},
                                                 {"oldFiles", true},
                                                 {"route", true},
                                                 {"newWritten", false}}};

// The lambda keeps a reference to the table, so the table must outlive it. The constants above do;
// a temporary array would not.
template <std::size_t N>
auto matcher(const std::array<FieldSpec, N>& fields) {
    return [&fields](std::string_view key) { return field_for_key(fields, key); };
}

// A name that is joined to a folder of the GPS: one plain component.
bool read_file_name(JsonReader& reader, std::string& out) {
    reader.peek();
    // Noted before the string is read, so that a name refused below is reported where it begins
    // and not where it ends.
    const std::size_t start = reader.offset();
    if (!reader.read_string(out)) return false;
    if (is_plain_file_name(out)) return true;
    return reader.fail_at(start, "not a plain file name");
}

// The tuple holds id, name, capacity, but the table puts capacityBytes first. So field 0 goes to
// the third element, field 1 to the first and field 2 to the second.
bool read_storage(JsonReader& reader, std::tuple<std::string, std::string, std::uint64_t>& out) {
    auto& [id, name, capacity] = out;
    return read_record(reader, "Storage", storage_fields, matcher(storage_fields),
                       [&](std::size_t field) {
                           if (field == 0) return reader.read_u64(capacity);
                           return reader.read_string(field == 1 ? id : name);
                       });
}

bool read_identity(JsonReader& reader, GpsIdentity& out) {
    return read_record(
        reader, "GpsIdentity", identity_fields, matcher(identity_fields), [&](std::size_t field) {
            switch (field) {
                case 0:
                    return reader.read_string(out.name);
                case 1:
                    return read_list(reader, out.storages, read_storage);
                default:
                    // unitId may be missing; unit_id then stays empty, and write_entry leaves the
                    // member out again.
                    return read_optional(reader, out.unit_id, [](JsonReader& in, std::string& id) {
                        return in.read_string(id);
                    });
            }
        });
}

// The name alone is held to be a plain file name, since it is joined to a folder; id and storage
// are taken as any string.
bool read_file(JsonReader& reader, CutOffFile& out) {
    return read_record(reader, "CutOffFile", file_fields, matcher(file_fields),
                       [&](std::size_t field) {
                           switch (field) {
                               case 0:
                                   return reader.read_string(out.id);
                               case 1:
                                   return read_file_name(reader, out.name);
                               case 2:
                                   return reader.read_u64(out.size);
                               default:
                                   return reader.read_string(out.storage);
                           }
                       });
}

bool read_new_file(JsonReader& reader, CutOffNewFile& out) {
    return read_record(reader, "CutOffNewFile", new_file_fields, matcher(new_file_fields),
                       [&](std::size_t field) {
                           switch (field) {
                               case 0:
                                   return reader.read_string(out.digest);
                               case 1:
                                   return read_file_name(reader, out.name);
                               default:
                                   return reader.read_u64(out.size);
                           }
                       });
}

// Reads one entry and then checks a rule that no single member can show: there must be at least
// one old file. The start is noted first, so that this error points at the whole entry.
bool read_entry(JsonReader& reader, CutOffReplacement& out) {
    reader.peek();
    const std::size_t start = reader.offset();
    const bool read = read_record(
        reader, "CutOffReplacement", entry_fields, matcher(entry_fields), [&](std::size_t field) {
            switch (field) {
                case 0:
                    return read_identity(reader, out.gps);
                case 1:
                    return read_list(reader, out.new_files, read_file_name);
                case 2:
                    return read_list(reader, out.old_files, read_file);
                case 3:
                    return reader.read_string(out.route);
                // Field 4, newWritten. An entry without that member never gets here, and its
                // new_written stays empty.
                default:
                    return read_list(reader, out.new_written, read_new_file);
            }
        });
    if (!read) return false;
    if (out.old_files.empty()) return reader.fail_at(start, "no old file to take off the GPS");
    return true;
}

// Must stay in step with the tables and readers above, since what it writes is read back through
// them. It serves both the saving of the list and note_item_as_stood, which is handed it when an
// entry is read.
void write_entry(JsonWriter& writer, const CutOffReplacement& entry) {
    writer.begin_object();
    writer.key("gps");
    writer.begin_object();
    writer.key("name");
    writer.string(entry.gps.name);
    writer.key("storages");
    writer.begin_array();
    for (const auto& [id, name, capacity] : entry.gps.storages) {
        writer.begin_object();
        writer.key("capacityBytes");
        writer.unsigned_integer(capacity);
        writer.key("id");
        writer.string(id);
        writer.key("name");
        writer.string(name);
        writer.end_object();
    }
    writer.end_array();
    if (entry.gps.unit_id) {
        writer.key("unitId");
        writer.string(*entry.gps.unit_id);
    }
    writer.end_object();
    writer.key("newFiles");
    writer.begin_array();
    for (const std::string& name : entry.new_files)
        writer.string(name);
    writer.end_array();
    writer.key("oldFiles");
    writer.begin_array();
    for (const CutOffFile& file : entry.old_files) {
        writer.begin_object();
        writer.key("id");
        writer.string(file.id);
        writer.key("name");
        writer.string(file.name);
        writer.key("size");
        writer.unsigned_integer(file.size);
        writer.key("storage");
        writer.string(file.storage);
        writer.end_object();
    }
    writer.end_array();
    writer.key("route");
    writer.string(entry.route);
    // Left out when empty, so that an entry read without this member is also written without it.
    if (!entry.new_written.empty()) {
        writer.key("newWritten");
        writer.begin_array();
        for (const CutOffNewFile& file : entry.new_written) {
            writer.begin_object();
            writer.key("digest");
            writer.string(file.digest);
            writer.key("name");
            writer.string(file.name);
            writer.key("size");
            writer.unsigned_integer(file.size);
            writer.end_object();
        }
        writer.end_array();
    }
    writer.end_object();
}

}  // namespace

// Starts from the FNV offset basis and, for each byte, first XORs and then multiplies by the FNV
// prime; the product wraps at 64 bits, as unsigned arithmetic does. The one byte "a" gives
// af63dc4c8601ec8c. Digests already in files are compared with new ones, so the steps must not
// change.
std::string cut_off_digest_of(std::string_view bytes) {
    std::uint64_t digest = 0xcbf29ce484222325u;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 would widen to a negative number and flip the
        // upper 56 bits as well; the cast keeps it at 0xE9.
        digest ^= static_cast<unsigned char>(c);
        digest *= 0x100000001b3u;
    }
    // Padded with zeros to 16 digits, so that equal digests are equal strings and the length is
    // fixed.
    return fmt::format("{:016x}", digest);
}

std::expected<CutOffReplacementsFile, JsonError> cut_off_replacements_from_json_text(
    std::string_view text) {
    CutOffReplacementsFile file;
    ContainerItems items;
    // Called for one item at a time with the place where it begins. It answers with the offset
    // behind the item, or with nothing and the error set, in which case the entry has not been
    // added to the list.
    items.read = [&](TextPlace at, JsonError& error) -> std::optional<std::size_t> {
        JsonReader in(text, at, JsonReader::next_item);
        CutOffReplacement entry{};
        // Taken before read_entry runs, because note_item_as_stood needs the count as it was
        // before this entry.
        const std::size_t skipped = unknown_members_skipped;
        if (!read_entry(in, entry) || !in.ends_item()) {
            error = in.take_error();
            return std::nullopt;
        }
        // Must come before the push_back: entries.size() is still the index this entry is about to
        // get, and the entry has not been moved from yet.
        note_item_as_stood(file.kept, skipped, text.substr(at.offset, in.offset() - at.offset),
                           entry, file.entries.size(), write_entry);
        file.entries.push_back(std::move(entry));
        return in.offset();
    };
    JsonShape shape;
    shape.top_record_key = record_keys(entry_fields);
    const auto kept = [](CutOffReplacementsFile& read) -> KeptBytes& { return read.kept; };
    if (read_parsing_once(file, kept, [&](CutOffReplacementsFile&) {
            return read_top_list(text, items, file.left_out, file.kept, shape);
        })) {
        return file;
    }
    // The text is no array, so a fresh reader at its beginning words the error.
    JsonReader reader(text);
    reader.fail_invalid_type("an array");
    return std::unexpected(reader.take_error());
}

std::string cut_off_replacements_to_json_text(std::span<const CutOffReplacement> entries,
                                              const std::vector<LeftOutElement>& left_out,
                                              const KeptBytes& kept) {
    std::string text;
    JsonWriter writer(text, JsonLayout::ItemLines);
    writer.begin_array();
    ItemsAsStood as_stood(kept);
    // The index handed over is the entry's place in the list, the same numbering that
    // note_item_as_stood was given at reading. The callback renders the entry anew for when its
    // kept text does not serve.
    for (std::size_t i = 0; i < entries.size(); ++i)
        as_stood.write(writer, i, [&](JsonWriter& out) { write_entry(out, entries[i]); });
    write_left_out_items(writer, left_out);
    writer.end_array();
    return text;
}

// There are three ways out. A missing file gives an empty store that may be saved later; a
// readable one gives its entries; any other failure sets not_kept_, and from then on save refuses
// to touch the file.
CutOffStore CutOffStore::open(std::filesystem::path file) {
    CutOffStore store;
    store.file_ = std::move(file);
    const std::string path = store.file_.string();
    StoreFileStamp stamp;
    auto bytes = read_file_bytes(store.file_, &stamp);
    // A missing file is noted too, so that written_behind has a state to compare with if another
    // program makes the file later. After any other read error seen_ stays as it was made.
    if (bytes || bytes.error().not_found()) store.seen_.stamp = stamp;
    if (!bytes) {
        if (bytes.error().not_found()) return store;
        store.not_kept_ = bytes.error().text;
    } else if (auto read = cut_off_replacements_from_json_text(*bytes); !read) {
        store.not_kept_ = fmt::format("{} is not readable: {}", path, read.error().text());
    } else {
        // A copy that cannot be made now is tried again at each save, which waits for it.
        if (!keep_text_that_is_not_json(store.file_, *bytes, read->kept)) {
            send_to_core_log_sink(fmt::format(
                "{} is not JSON as it stands, and no copy of it could be kept ({}); it is not "
                "written over until one can be",
                path, read->kept.copy->error));
        } else if (read->kept.not_json) {
            send_to_core_log_sink(fmt::format("{} is not JSON as it stands: {}; kept as {}", path,
                                              not_json_outcome(read->kept),
                                              read->kept.copy->copy.string()));
        }
        for (const LeftOutElement& entry : read->left_out) {
            // open runs again at each reading of a changed file, so the same unreadable entry can
            // come by many times.
            log_damping_repeats(
                fmt::format("an entry of {} is not readable: {}; it is left out and kept in the "
                            "file as it is",
                            path, entry.error.text()));
        }
        store.entries_ = std::move(read->entries);
        store.left_out_ = std::move(read->left_out);
        store.kept_ = std::move(read->kept);
        return store;
    }
    // Reached with not_kept_ set in every case: the missing file and the readable one have
    // returned above.
    send_to_core_log_sink(
        fmt::format("{}; it is left as it is, and what a send cut off leaves to finish is kept "
                    "only until Tarnwick closes",
                    *store.not_kept_));
    return store;
}

// Each change calls this before it looks at entries_, since the whole list may be replaced here;
// an iterator taken earlier would not survive it. Once not_kept_ is set it returns at once, so a
// store that gave up on its file does not go back to it.
void CutOffStore::read_again_if_written_behind() {
    if (not_kept_ || file_.empty() || !written_behind(file_, seen_)) return;
    // Taken out first, because both branches below replace seen_ whole; the last line puts the
    // news back with the new sentence added.
    std::vector<std::string> news = std::move(seen_.news);
    CutOffStore again = open(file_);
    if (again.not_kept_) {
        // The list in memory stays, kept only until Tarnwick closes.
        not_kept_ = std::move(again.not_kept_);
        seen_ = {};
        news.push_back(fmt::format(
            "{} was changed by another program while Tarnwick was open, and could not be read "
            "again: {}. It is left as it is, and what a send cut off leaves to finish is kept "
            "only until Tarnwick closes.",
            file_.string(), *not_kept_));
    } else {
        *this = std::move(again);
        news.push_back(read_again_news(
            file_, "what a send cut off leaves to finish is noted in what it holds"));
    }
    seen_.news = std::move(news);
}

// Equal entries are not merged: adding one twice leaves two, and remove then takes away the first.
std::expected<void, std::string> CutOffStore::add(CutOffReplacement entry) {
    read_again_if_written_behind();
    entries_.push_back(std::move(entry));
    return save();
}

std::expected<void, std::string> CutOffStore::remove(const CutOffReplacement& entry) {
    read_again_if_written_behind();
    const auto found = std::ranges::find(entries_, entry);
    // Nothing was changed, so nothing is written, and the answer is success even where the list is
    // not on disk.
    if (found == entries_.end()) return {};
    entries_.erase(found);
    return save();
}

std::expected<void, std::string> CutOffStore::replace(const CutOffReplacement& entry,
                                                      CutOffReplacement now) {
    read_again_if_written_behind();
    const auto found = std::ranges::find(entries_, entry);
    // If the entry is gone, as it may be after the file was read again, the new one is appended
    // instead of being lost.
    if (found == entries_.end()) return add(std::move(now));
    *found = std::move(now);
    return save();
}

// The lasting reasons come first: a file given up on, then no file at all, then the failure of the
// last save.
std::expected<void, std::string> CutOffStore::on_disk() const {
    if (not_kept_) return std::unexpected(*not_kept_);
    if (file_.empty()) return std::unexpected(std::string("there is no data folder to keep it in"));
    if (unsaved_) return std::unexpected(*unsaved_);
    return {};
}

std::expected<void, std::string> CutOffStore::save() {
    // Cleared first, so that afterwards it tells of this attempt and not of an earlier one.
    unsaved_.reset();
    // One of the two lasting reasons holds here, so on_disk answers with an error.
    if (not_kept_ || file_.empty()) return on_disk();
    // Nothing to keep and nothing kept: no file is made for it.
    if (entries_.empty() && left_out_.empty() && kept_.empty()) {
        // If it cannot be told whether the file exists, saving goes on. A file that does exist is
        // written with an empty array, so that finished entries leave it.
        if (auto there = path_exists(file_); there && !*there) return {};
    }
    std::string why;
    std::error_code error;
    StoreFileStamp stamp;
    // Each step of this chain runs only if those before it succeeded, and the write comes last.
    // Whatever must be checked or copied aside is thus done while the old file still stands. An
    // empty `why` at the end means the file was written.
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) {
        why = fmt::format("{}: {}", file_.parent_path().string(), error.message());
    } else if (auto may = check_store_file_may_be_replaced(file_); !may) {
        why = may.error().text;
    } else if (auto kept = keep_before_writing(kept_.copy); !kept) {
        why = kept.error().text;
    } else if (auto other = keep_what_another_program_wrote(file_, seen_,
                                                            "what Tarnwick keeps of sends cut off");
               !other) {
        why = other.error().text;
    } else if (auto written = write_file_atomically(
                   file_, cut_off_replacements_to_json_text(entries_, left_out_, kept_), &stamp);
               !written) {
        why = fmt::format("{} could not be written: {}", file_.string(),
                          written.error().code.message());
    } else {
        // The stamp of our own write; without it the next change would take this file for one
        // written by another program.
        seen_.stamp = stamp;
    }
    if (why.empty()) return {};
    send_to_core_log_sink(
        fmt::format("could not save what a send cut off leaves to finish: {}", why));
    // Copied before `why` is moved into the answer. The change itself stays in entries_, and
    // on_disk reports this reason until a save succeeds.
    unsaved_ = why;
    return std::unexpected(std::move(why));
}

}  // namespace tarnwick::core

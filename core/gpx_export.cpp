/*
 * Saves chosen items as GPX and words both the sheet and the outcome. save_gpx_files drives the
 * rest: it clears what cut-off saves left, then writes either one file, joining several items
 * first, or a file for each item, and finally logs the outcome and builds the text to show.
 * Content reaches its final name by way of a ".saving" sibling, and the clean-up recognises such
 * names again, so the functions that make them and the one that reads them must agree on the
 * shape. Joining copies slices of the source texts, so the decoded texts and their trees must live
 * until the joined text is complete.
 */
#include "core/gpx_export.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "core/gpx_editor.hpp"
#include "core/log.hpp"
#include "core/route_names.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

namespace {

// The wording that differs by kind, as fragments for longer sentences: they carry no capital
// letter and no full stop, because the callers put text before and after them.
struct KindTexts {
    std::string_view one;
    std::string_view many;
    std::string_view how_named;
    std::string_view untouched;
};

// Places leaves the switch by break and shares the final return, so a value outside the
// enumerators gets the places wording too, and the function returns on every path.
KindTexts texts_of(GpxSaveKind kind) {
    switch (kind) {
        case GpxSaveKind::Tracks:
            return {"track", "tracks", "each named after its track", "your tracks are untouched"};
        case GpxSaveKind::GpsFiles:
            return {"file from the GPS", "files from the GPS", "named as on the GPS",
                    "the GPS is untouched"};
        case GpxSaveKind::TripDays:
            return {"day of a trip", "days of a trip", "one route a day", "your trip is untouched"};
        case GpxSaveKind::Places:
            break;
    }
    return {"place", "places", "each named after its place", "your places are untouched"};
}

// Singular for exactly 1; a count of 0 takes the plural, as in "0 tracks".
std::string_view kind_word(GpxSaveKind kind, std::size_t count) {
    const KindTexts texts = texts_of(kind);
    return count == 1 ? texts.one : texts.many;
}

// A target given as a bare file name has an empty parent path. It is shown as "." so that a
// message never ends up with a blank where the folder belongs.
std::string folder_text_of(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

// The count is tested before one_file, so a single item reads the same whichever way is chosen.
// With 3 tracks, one_file gives "1 file with the 3 tracks in it", and otherwise "3 files, each
// named after its track". A kind outside the switch would leave title and note empty.
GpxSaveChoices describe_gpx_save_choices(GpxSaveKind kind, std::size_t count, bool one_file) {
    GpxSaveChoices choices;
    choices.each = kind == GpxSaveKind::TripDays ? "A FILE EACH DAY" : "A FILE EACH";
    const bool single = count == 1;
    switch (kind) {
        case GpxSaveKind::Tracks:
            choices.title =
                single ? "SAVE 1 TRACK AS GPX" : fmt::format("SAVE {} TRACKS AS GPX", count);
            choices.note = single     ? "1 file, named after its track"
                           : one_file ? fmt::format("1 file with the {} tracks in it", count)
                                      : fmt::format("{} files, each named after its track", count);
            break;
        case GpxSaveKind::GpsFiles:
            choices.title =
                single ? "SAVE 1 FILE AS GPX" : fmt::format("SAVE {} FILES AS GPX", count);
            choices.note =
                single ? "1 file, named as on the GPS. It stays on the GPS."
                : one_file
                    ? fmt::format("1 file with the {} files in it. They stay on the GPS.", count)
                    : fmt::format("{} files, named as on the GPS. They stay on the GPS.", count);
            break;
        case GpxSaveKind::TripDays:
            choices.title = "SAVE THIS TRIP AS GPX";
            choices.note =
                single ? "1 file, the day as a route, with its stops"
                : one_file
                    ? fmt::format("1 file with the {} days in it, a route each, with its stops",
                                  count)
                    : fmt::format("{} files, one route a day, with its stops", count);
            break;
        case GpxSaveKind::Places:
            choices.title =
                single ? "SAVE 1 PLACE AS GPX" : fmt::format("SAVE {} PLACES AS GPX", count);
            choices.note = single     ? "1 file, named after its place"
                           : one_file ? fmt::format("1 file with the {} places in it", count)
                                      : fmt::format("{} files, each named after its place", count);
            break;
    }
    return choices;
}

// The reason opens the sentence, so it should start with a capital or a file name. "There was
// nothing to save" for Tracks becomes "There was nothing to save. Nothing was saved, and your
// tracks are untouched."
std::string saving_failed_message(GpxSaveKind kind, std::string_view reason) {
    // A reason that is already a sentence keeps its own full stop.
    const std::string_view stop = reason.ends_with('.') ? "" : ".";
    return fmt::format("{}{} Nothing was saved, and {}.", reason, stop, texts_of(kind).untouched);
}

// One file is named outright. For several files the text gives the naming rule of the kind
// instead, as in "In Tours, each named after its track.", and first_file_name is not used.
GpxSavedTexts describe_gpx_saved(GpxSaveKind kind, std::size_t files_written, bool one_file,
                                 std::string_view folder_text, std::string_view first_file_name) {
    GpxSavedTexts saved;
    saved.title = files_written == 1 ? std::string("SAVED 1 GPX FILE")
                                     : fmt::format("SAVED {} GPX FILES", files_written);
    saved.text = files_written == 1 || one_file
                     ? fmt::format("In {}, as {}.", folder_text, shown_name(first_file_name))
                     : fmt::format("In {}, {}.", folder_text, texts_of(kind).how_named);
    return saved;
}

namespace {

// Windows takes these for devices whatever follows their first dot, so a file could never be
// made under them there.
bool is_reserved_device_name(std::string_view name) {
    // Only the part before the first dot counts, and without a dot find gives npos, which takes
    // the whole name. Trailing blanks go and ASCII letters are raised, so "con .tour" is compared
    // as "CON".
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    // COM and LPT count only with exactly one digit from 1 to 9 after them: "LPT1" matches, while
    // "COM10" is five characters long and "COMA" has no digit, so both pass as ordinary names.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

}  // namespace

// The order of steps matters: the old ending goes first, then the name is cleaned, cut to the
// room, and only then tested for being empty or a device's name, since each earlier step can
// produce what the later ones look for.
std::string gpx_file_name_from(std::string_view name) {
    constexpr std::string_view default_name = "GPX";
    constexpr std::string_view extension = ".gpx";
    if (name.ends_with(".gpx") || name.ends_with(".GPX")) name.remove_suffix(4);
    const std::string cleaned = clean_gpx_name(name, default_name);
    // Holds back 4 bytes for ".gpx" and 8 for what saving_sibling adds, so the temporary name fits
    // the limit as well as the final one.
    const std::size_t room = most_file_name_bytes - extension.size() - saving_sibling_extra_bytes;
    std::string stem(keep_first_graphemes_within_bytes(cleaned, room));
    // A first cluster longer than the room leaves nothing, which would make a hidden ".gpx".
    if (stem.empty()) stem = default_name;
    // Checked on what is kept: a cut can leave a device's name.
    if (is_reserved_device_name(stem)) {
        // The underscore takes one byte, so the stem is cut again to room - 1 to keep the total
        // within the limit. "NUL" becomes "_NUL", which no longer matches a device's name.
        stem = fmt::format("_{}", keep_first_graphemes_within_bytes(stem, room - 1));
    }
    return stem + std::string(extension);
}

// The temporary file lies in the target's own folder, so taking the final name is a rename inside
// one folder and not a copy between volumes. "tour.gpx" gives ".tour.gpx.saving".
std::filesystem::path saving_sibling(const std::filesystem::path& target) {
    // A name chosen in the dialog may leave no room for what the temporary name adds.
    const std::string name = target.filename().string();
    return target.parent_path() / fit_file_name(".", name, ".saving", 0);
}

namespace {

// One document while it is being joined. The tree is optional because it can be built only once
// the text has reached its final place: moving a short std::string moves its characters too, which
// would leave the tree pointing at the old ones.
struct ParsedContent {
    std::string text;
    std::optional<XmlTree> tree;
};

}  // namespace

// Failures come in a fixed order: an empty list, then a text that cannot be decoded, then bad XML,
// then a root that is not gpx. A decoding failure in the last document is therefore reported
// before bad XML in the first.
std::expected<std::string, GpxError> combine_gpx_texts(std::span<const std::string> contents) {
    if (contents.empty()) return std::unexpected(GpxError::NotGpx{});
    // Each tree points into its text: the list is sized once and never grows.
    std::vector<ParsedContent> documents(contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        auto decoded = decode_file_text(contents[i]);
        if (!decoded) return std::unexpected(GpxError::Text{std::move(decoded.error())});
        documents[i].text = std::move(decoded->text);
    }
    // Parses from the text stored in the list, not from the decoded temporary, which is gone by
    // now. Nothing may assign to a document's text from here on.
    for (auto& document : documents) {
        auto tree = parse_xml_text(std::string_view(document.text));
        if (!tree) return std::unexpected(GpxError::Xml{std::move(tree.error())});
        document.tree.emplace(std::move(*tree));
    }
    for (const auto& document : documents) {
        if (document.tree->root().local_name() != "gpx") return std::unexpected(GpxError::NotGpx{});
    }

    const XmlTree& first_tree = *documents.front().tree;
    const std::string_view first_source = first_tree.source();
    const XmlNode first_root = first_tree.root();
    const auto close = detail::find_start_tag_end(first_source, first_root.range().begin);
    if (!close) return std::unexpected(GpxError::NotGpx{});
    std::size_t opening_end = *close;
    // A root without content may be written as an empty element. Its slash is left out, so that
    // <gpx version="1.1"/> gives an opening that can hold children and be closed by the end tag
    // written below.
    if (opening_end > first_root.range().begin && first_source[opening_end - 1] == '/') {
        --opening_end;
    }
    // Kept without its ">" so that further namespace declarations can still be appended as
    // attributes; the ">" follows after the loop.
    std::string opening(
        first_source.substr(first_root.range().begin, opening_end - first_root.range().begin));

    // Prefixes the opening tag already has in scope. It grows as declarations are added, so a
    // prefix that two later documents share is written once.
    std::set<std::string, std::less<>> known;
    for (const XmlNamespace& space : first_root.namespaces_in_scope())
        known.emplace(space.prefix);
    for (std::size_t i = 1; i < documents.size(); ++i) {
        for (const XmlNamespace& space : documents[i].tree->root().namespaces_in_scope()) {
            // A second default namespace, or the same prefix twice, would repeat an attribute in
            // one start tag, which is not well-formed XML. The prefix xml is bound by the XML
            // standard itself and needs no declaration.
            if (space.prefix.empty() || space.prefix == "xml" || known.contains(space.prefix)) {
                continue;
            }
            // The URI comes from the tree and goes back between double quotes, so it is escaped
            // again: an "&" in it has to be written as "&amp;".
            fmt::format_to(std::back_inserter(opening), " xmlns:{}=\"{}\"", space.prefix,
                           detail::escape_gpx_attribute_value(space.uri));
            known.emplace(space.prefix);
        }
    }
    opening += '>';

    std::string body;
    // Elements that one entity reference writes all have its range: it is copied once.
    std::vector<std::set<std::pair<std::size_t, std::size_t>>> references(documents.size());
    // The GPX schema wants waypoints before routes and routes before tracks, so the kind is the
    // outer loop and the document the inner one. Two documents with a wpt and a trk each give wpt,
    // wpt, trk, trk. Other children of the roots, such as metadata, are not copied.
    for (const std::string_view word : {"wpt", "rte", "trk"}) {
        for (std::size_t i = 0; i < documents.size(); ++i) {
            for (const XmlNode child : documents[i].tree->root().children()) {
                if (!child.is_element() || child.local_name() != word) continue;
                const std::string_view text = child.source_text();
                // An element that an entity reference wrote has the reference as its source text,
                // which does not start with "<". If one reference stands for a wpt and a trk, it
                // is copied in the wpt pass, and its range, already in the set, skips it in the
                // trk pass. The sets are kept per document because equal offsets in two texts mean
                // different places.
                if (!text.starts_with('<') &&
                    !references[i].emplace(child.range().begin, child.range().end).second) {
                    continue;
                }
                body += "\n    ";
                body += text;
            }
        }
    }

    // The entities the copied elements use must stay declared.
    std::string doctype;
    // Noted apart from the subsets, because a document type declaration may have no internal
    // subset at all. The joined text is then parsed as a check although no declarations were
    // carried.
    bool any_doctype = false;
    for (const auto& document : documents) {
        any_doctype = any_doctype || document.tree->doctype().has_value();
        if (const auto subset = document.tree->internal_subset()) {
            doctype += '\n';
            doctype += document.tree->source().substr(subset->begin, subset->end - subset->begin);
        }
    }
    // Read from the source and not taken from local_name(), because the root may carry a prefix,
    // and the end tag must repeat the name exactly as the start tag writes it.
    const std::string_view root_name = tag_name_at(first_source, first_root.range().begin);
    if (!doctype.empty()) doctype = fmt::format("<!DOCTYPE {} [{}\n]>\n", root_name, doctype);

    std::string combined =
        fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n{}{}{}\n</{}>\n", doctype, opening,
                    body, root_name);
    // A reference to an entity declared outside the documents' own subsets cannot be carried.
    if (any_doctype) {
        // The parse serves only as a test and its tree is dropped. An entity left undeclared shows
        // up here as an error instead of in a file already written.
        if (auto check = parse_xml_text(std::string_view(combined)); !check) {
            return std::unexpected(GpxError::Xml{std::move(check.error())});
        }
    }
    return combined;
}

namespace {

// ".{name}.saving", and where something a clean-up left stands under that name,
// ".{name}.{number}.saving".
std::filesystem::path numbered_saving_sibling(const std::filesystem::path& target,
                                              std::uint64_t number) {
    // Number 1 is the plain sibling and numbering starts at 2: for "tour.gpx", 1 gives
    // ".tour.gpx.saving" and 3 gives ".tour.gpx.3.saving".
    if (number < 2) return saving_sibling(target);
    return target.parent_path() /
           fit_file_name(".", target.filename().string(), fmt::format(".{}.saving", number), 0);
}

// Bounds the tries when the temporary names are taken. saved_name_of_leftover accepts numbers of
// at most two digits, so a limit above 99 would make names the clean-up does not recognise.
constexpr std::uint64_t most_saving_siblings = 9;

}  // namespace

// Tries the temporary names in turn, and only a "file exists" answer moves on to the next. Any
// other failure ends the loop at once, since another name would not help. When all nine are taken,
// the last answer is the one reported.
std::expected<void, std::string> write_whole_gpx_file(const std::filesystem::path& target,
                                                      std::string_view content) {
    // A temporary name taken holds what the clean-up kept (another user's file, one the bin
    // refused, another program's): it is never written through or removed, the next one is used.
    std::expected<void, FileError> written;
    for (std::uint64_t number = 1; number <= most_saving_siblings; ++number) {
        written = write_file_atomically(target, content, numbered_saving_sibling(target, number));
        if (written || written.error().code != std::errc::file_exists) break;
    }
    if (!written) {
        return std::unexpected(fmt::format("{} could not be written in {}: {}",
                                           target.filename().string(), folder_text_of(target),
                                           written.error().code.message()));
    }
    return {};
}

namespace {

// The name a ".{name}.saving" or ".{name}.{number}.saving" was written for, when that is a GPX
// file's (".gpx" in any case): the shapes write_whole_gpx_file gives.
std::optional<std::string> saved_name_of_leftover(std::string_view name) {
    constexpr std::string_view ending = ".saving";
    // The name must be longer than the leading dot and ".saving" together, 8 characters, so that
    // the lengths below cannot wrap around and something is left between them.
    if (name.size() <= 1 + ending.size() || !name.starts_with('.') || !name.ends_with(ending))
        return std::nullopt;
    std::string_view saved = name.substr(1, name.size() - 1 - ending.size());
    // Takes off a number of one or two digits. ".tour.gpx.2.saving" is first cut to "tour.gpx.2"
    // and then to "tour.gpx". In ".tour.gpx.saving" the last part is "gpx", which is no number, so
    // nothing more is cut.
    if (const std::size_t dot = saved.rfind('.'); dot != std::string_view::npos) {
        const std::string_view number = saved.substr(dot + 1);
        if (!number.empty() && number.size() <= 2 &&
            std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
            saved = saved.substr(0, dot);
    }
    // Other programs may use the same ending, so ".notes.txt.saving" is left alone. A bare ".gpx"
    // is turned down as well, as it has no name before the extension.
    if (saved.size() <= 4 || ascii_lower(saved.substr(saved.size() - 4)) != ".gpx")
        return std::nullopt;
    return std::string(saved);
}

}  // namespace

PartFilesCleared clear_saving_leftovers(const std::filesystem::path& folder,
                                        const SendToRecycleBin& recycle,
                                        std::span<const std::string> being_saved) {
    std::error_code error;
    // The names are gathered before any is settled, because settling removes and renames files in
    // the folder being listed, and a listing need not show such changes consistently.
    std::vector<LeftoverFile> found;
    // A folder that cannot be opened gives an empty listing and no failure, so the save goes on.
    // An error part-way ends the listing, and what was found until then is still settled.
    for (std::filesystem::directory_iterator listing(folder, error);
         !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        const std::filesystem::path& path = listing->path();
        if (auto saved = saved_name_of_leftover(path.filename().string()))
            found.push_back({path, std::move(*saved)});
    }
    PartFilesCleared settled = settle_leftover_files(found, recycle, "saving as GPX", being_saved);
    // Only leftovers that were removed, given their name or sent to the bin count as cleared, and
    // nothing is logged when there were none.
    const std::size_t cleared = settled.removed + settled.kept + settled.binned;
    if (cleared > 0) {
        send_info_to_core_log_sink(
            fmt::format("saving as GPX: cleared {} {} that saves cut off left in {}", cleared,
                        cleared == 1 ? "file" : "files", folder.string()));
    }
    return settled;
}

std::expected<std::vector<std::filesystem::path>, GpxEachFailed> write_gpx_files_each(
    const std::filesystem::path& folder, std::span<const GpxSaveItem> items,
    const SendToRecycleBin& recycle) {
    std::vector<std::filesystem::path> written;
    // The paths this run has given out. Two items with the same name get different files even
    // where looking at the folder fails.
    std::set<std::filesystem::path> taken;
    // The files written before the failure are whole: they go where the gate sends a whole file
    // whose name is taken, never away.
    const auto failed = [&](const std::string& file_name, std::error_code error) {
        GpxEachFailed failure{fmt::format("{} could not be written in {}: {}", file_name,
                                          folder.string(), error.message()),
                              {},
                              {}};
        for (const auto& path : written) {
            auto binned = recycle ? recycle(path)
                                  : std::expected<void, std::string>(
                                        std::unexpect, std::string("there is no Recycle Bin"));
            if (binned) {
                failure.binned.push_back(path);
                continue;
            }
            send_to_core_log_sink(fmt::format(
                "saving as GPX: {} was written before the failure and stays: the Recycle Bin did "
                "not take it: {}",
                path.string(), binned.error()));
            failure.stayed.push_back(path);
        }
        return std::unexpected(std::move(failure));
    };
    for (const GpxSaveItem& item : items) {
        const std::string file_name = gpx_file_name_from(item.name);
        // A view into file_name without its 4 byte extension. Later names are built from this stem
        // and not from the previous try, so the third is "Tour 3.gpx" and not "Tour 2 3.gpx".
        const std::string_view stem = std::string_view(file_name).substr(
            0, file_name.size() - std::string_view(".gpx").size());
        std::filesystem::path path = folder / file_name;
        // The first try has no number, so counting starts at 2: "Tour.gpx", "Tour 2.gpx", "Tour
        // 3.gpx". The loop ends by a file written or by a failure other than a name being taken.
        for (std::uint64_t number = 2;; ++number) {
            // A look that fails leaves the answer to the rename itself.
            std::error_code look_failed;
            // symlink_status looks at a link itself, so a link whose target is gone still counts
            // as a taken name.
            const auto type = std::filesystem::symlink_status(path, look_failed).type();
            const bool present = taken.contains(path) ||
                                 (!look_failed && type != std::filesystem::file_type::not_found);
            if (!present) {
                // Whole under a temporary name first: a save cut off leaves no file that looks
                // finished. A temporary file there is another save's at work (or one cut off).
                auto done = write_file_atomically(path, item.content, saving_sibling(path),
                                                  ExistingFile::Keep);
                if (done) break;
                // Something appeared there since the look: take the next number.
                if (done.error().code != std::errc::file_exists) {
                    return failed(file_name, done.error().code);
                }
            }
            // The last argument keeps 8 bytes free, so that a numbered name also leaves room for
            // its own temporary sibling.
            path = folder / fit_file_name("", stem, fmt::format(" {}.gpx", number),
                                          saving_sibling_extra_bytes);
        }
        taken.insert(path);
        written.push_back(path);
    }
    return written;
}

namespace {

// What became of the files a failed file each wrote before the failure, as a sentence that
// follows the failure's own (with a blank before it); empty when none was written.
std::string files_written_before_failure(const GpxEachFailed& failed) {
    std::string text;
    const auto names = [](const std::vector<std::filesystem::path>& paths) {
        std::vector<std::string> shown;
        for (const auto& path : paths)
            shown.push_back(shown_name(path.filename().string()));
        return fmt::format("{}", fmt::join(shown, ", "));
    };
    // Both sentences can follow each other, since the bin may take some files and refuse others.
    // With two binned the text is " The files written before it are in the Recycle Bin: a.gpx,
    // b.gpx."
    if (!failed.binned.empty()) {
        text += fmt::format(" {} written before it {} in the Recycle Bin: {}.",
                            failed.binned.size() == 1 ? "The file" : "The files",
                            failed.binned.size() == 1 ? "is" : "are", names(failed.binned));
    }
    if (!failed.stayed.empty()) {
        text += fmt::format(" {} written before it {} saved and {} in the folder: {}.",
                            failed.stayed.size() == 1 ? "The file" : "The files",
                            failed.stayed.size() == 1 ? "was" : "were",
                            failed.stayed.size() == 1 ? "stays" : "stay", names(failed.stayed));
    }
    return text;
}

}  // namespace

// Settles where to write, clears leftovers, writes, then words the outcome. An empty list is
// turned down first, because the success text reads the first written path.
std::expected<SavedGpxFiles, std::string> save_gpx_files(GpxSaveKind kind,
                                                         std::span<const GpxSaveItem> items,
                                                         bool one_file,
                                                         const std::filesystem::path& target,
                                                         std::string_view folder_text,
                                                         const SendToRecycleBin& recycle) {
    if (items.empty())
        return std::unexpected(saving_failed_message(kind, "There was nothing to save"));

    // A folder chosen for a file each stays a folder when only one item is left to write.
    std::error_code look_failed;
    // With one item and no choice of one file, an existing folder as target means a file inside
    // it, and anything else is the file's own path. A look that fails counts as no folder.
    const bool whole =
        one_file || (items.size() == 1 && !std::filesystem::is_directory(target, look_failed));
    // The file the save writes over is never a name a leftover takes first.
    const std::vector<std::string> being_saved =
        whole ? std::vector<std::string>{target.filename().string()} : std::vector<std::string>{};
    // Done before writing, so that a leftover settled under its final name is already there when
    // the new files look for free names.
    const PartFilesCleared cleared =
        clear_saving_leftovers(whole ? target.parent_path() : target, recycle, being_saved);
    // What became of the whole files a save cut off left, after the outcome's own text.
    const auto with_cleared = [&](std::string text) {
        for (const LeftoverTold& told : cleared.told)
            text += fmt::format(" {}", told.text);
        return text;
    };
    // Starts as a success with an empty list. The one-file branch relies on this: the value turns
    // into an error only when joining fails, and the test before writing then skips the write.
    std::expected<std::vector<std::filesystem::path>, std::string> written;
    std::string earlier_files;
    bool some_stayed = false;
    if (whole) {
        std::string content;
        if (items.size() == 1) {
            content = items.front().content;
        } else {
            std::vector<std::string> contents;
            contents.reserve(items.size());
            for (const auto& item : items)
                contents.push_back(item.content);
            auto combined = combine_gpx_texts(contents);
            if (combined) {
                content = std::move(*combined);
            } else {
                written = std::unexpected(fmt::format("The files could not be put together: {}",
                                                      display_gpx_error(combined.error())));
            }
        }
        if (written) {
            if (auto done = write_whole_gpx_file(target, content); done) {
                written = std::vector<std::filesystem::path>{target};
            } else {
                written = std::unexpected(std::move(done.error()));
            }
        }
    } else if (auto each = write_gpx_files_each(target, items, recycle); each) {
        written = std::move(*each);
    } else {
        written = std::unexpected(std::move(each.error().reason));
        earlier_files = files_written_before_failure(each.error());
        some_stayed = !each.error().stayed.empty();
    }

    if (!written) {
        send_to_core_log_sink(fmt::format("saving as GPX: {} {} not saved: {}{}", items.size(),
                                          kind_word(kind, items.size()), written.error(),
                                          earlier_files));
        // "Nothing was saved" holds only when no earlier file stayed in the folder. If the earlier
        // files all went to the bin, the usual message is used and the sentence about them follows
        // it.
        if (!some_stayed) {
            return std::unexpected(
                with_cleared(saving_failed_message(kind, written.error()) + earlier_files));
        }
        // Files that stay were saved: the outcome says so, not that nothing was.
        return std::unexpected(with_cleared(fmt::format("{}.{}", written.error(), earlier_files)));
    }
    const std::size_t files = written->size();
    send_info_to_core_log_sink(fmt::format("saving as GPX: {} {} saved as {} {} in {}",
                                           items.size(), kind_word(kind, items.size()), files,
                                           files == 1 ? "file" : "files", folder_text));
    // The texts are made before the list of paths is moved into the result, because they read its
    // first name. The list has at least one path here, as there was at least one item and each
    // write that succeeded gave a path.
    const GpxSavedTexts texts =
        describe_gpx_saved(kind, files, whole, folder_text, written->front().filename().string());
    return SavedGpxFiles{std::move(*written), texts.title, with_cleared(texts.text)};
}

}  // namespace tarnwick::core

/*
 * Opens a GPX track as an editable list of points, moves, adds and deletes points with undo and
 * redo, describes the state for display, and writes the result as GPX text. Opening stores what
 * was read of each point in original_points, and the edited list refers to it by index, so that
 * vector must keep its order while the editor lives. The edited list is cut into shared chunks,
 * which lets each undo step hold a whole list cheaply. An edit checks its input, records a step
 * with the list as it stands, and only then changes the list. Writing compares each point with its
 * original to choose between the source text, a patched copy of it and a newly made element.
 */
#include "core/point_edit.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/date_time.hpp"
#include "core/distances.hpp"
#include "core/gpx_editor.hpp"
#include "core/text.hpp"
#include "core/track_edit.hpp"
#include "core/track_stats.hpp"

namespace tarnwick::core {

// ---- the list of edited points ----

namespace {

// Small enough that changing one point copies little, large enough that a copy of a 100 000-point
// list is a few hundred pointers.
constexpr std::size_t kChunkPoints = 512;

}  // namespace

// Cuts the points into runs of kChunkPoints, the last one shorter: 1200 points give chunks of 512,
// 512 and 176. An empty vector gives no chunk at all, a case insert treats apart.
EditPointList::EditPointList(std::vector<EditPoint> points) {
    for (std::size_t at = 0; at < points.size(); at += kChunkPoints) {
        const auto begin = points.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end = points.begin() +
                         static_cast<std::ptrdiff_t>(std::min(at + kChunkPoints, points.size()));
        chunks_.push_back(std::make_shared<const Chunk>(begin, end));
    }
    recount();
}

// Rebuilds the index of each chunk's first point and the total: chunks of 512, 512 and 176 give
// starts 0, 512 and 1024 and a size of 1200. It must run after any change to the number or size of
// the chunks, since locate searches these starts.
void EditPointList::recount() {
    starts_.clear();
    size_ = 0;
    for (const auto& chunk : chunks_) {
        starts_.push_back(size_);
        size_ += chunk->size();
    }
}

// Finds the first chunk that starts after the index and steps back one. With starts 0, 512 and
// 1024, index 600 stops at the third chunk, so the answer is chunk 1, offset 88. The index must be
// below size_: in an empty list the step back would wrap round.
std::pair<std::size_t, std::size_t> EditPointList::locate(std::size_t index) const {
    assert(index < size_);
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
    const auto chunk = static_cast<std::size_t>(after - starts_.begin()) - 1;
    return {chunk, index - starts_[chunk]};
}

EditPointList::Chunk& EditPointList::own_chunk(std::size_t chunk) {
    // Other lists may share the chunk: this one takes a copy of its own before changing it.
    auto copy = std::make_shared<Chunk>(*chunks_[chunk]);
    // The reference is taken before the move leaves copy null. It is the way to write to the
    // points, as chunks_ holds them as const, and it stays good when chunks_ itself grows, because
    // the chunk lives on the heap.
    Chunk& owned = *copy;
    chunks_[chunk] = std::move(copy);
    return owned;
}

const EditPoint& EditPointList::operator[](std::size_t index) const {
    const auto [chunk, offset] = locate(index);
    return (*chunks_[chunk])[offset];
}

// Replaces one point in place. No chunk changes size, so the starts still hold and recount is not
// needed.
void EditPointList::set(std::size_t index, EditPoint point) {
    const auto [chunk, offset] = locate(index);
    own_chunk(chunk)[offset] = std::move(point);
}

// Puts the point before the one at index; an index equal to size_ appends it.
void EditPointList::insert(std::size_t index, EditPoint point) {
    assert(index <= size_);
    // With no chunks there is nothing to locate or copy, so the first chunk is made here.
    if (chunks_.empty()) {
        chunks_.push_back(std::make_shared<const Chunk>(Chunk{std::move(point)}));
        recount();
        return;
    }
    // locate does not accept an index equal to size_, so an append is given as the end of the last
    // chunk.
    auto [chunk, offset] =
        index == size_ ? std::pair{chunks_.size() - 1, chunks_.back()->size()} : locate(index);
    Chunk& owned = own_chunk(chunk);
    owned.insert(owned.begin() + static_cast<std::ptrdiff_t>(offset), std::move(point));
    // A chunk that reaches 1024 points is split into two of 512, which keeps later copies small.
    // The upper half has to be copied out before resize drops it.
    if (owned.size() >= 2 * kChunkPoints) {
        auto upper = std::make_shared<const Chunk>(owned.begin() + kChunkPoints, owned.end());
        owned.resize(kChunkPoints);
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(upper));
    }
    recount();
}

// Removes first to last, both included. Chunks outside the run stay shared, those inside it go,
// and those it cuts are rebuilt. With chunks of 512, 512 and 176, erasing 500 to 1100 keeps 500
// points of the first, none of the second and 99 of the third.
void EditPointList::erase(std::size_t first, std::size_t last) {
    assert(first <= last && last < size_);
    std::vector<std::shared_ptr<const Chunk>> kept;
    kept.reserve(chunks_.size());
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const std::size_t begin = starts_[c];
        const std::size_t end = begin + chunks_[c]->size();
        // end is one past the chunk's last point while last is itself erased, hence the two
        // different comparisons.
        if (end <= first || begin > last) {
            kept.push_back(chunks_[c]);
            continue;
        }
        Chunk rest;
        for (std::size_t i = begin; i < end; ++i)
            if (i < first || i > last) rest.push_back((*chunks_[c])[i - begin]);
        // An emptied chunk is not kept: insert takes an empty chunks_ as the sign of an empty
        // list.
        if (!rest.empty()) kept.push_back(std::make_shared<const Chunk>(std::move(rest)));
    }
    chunks_ = std::move(kept);
    recount();
}

std::vector<EditPoint> EditPointList::to_vector() const {
    std::vector<EditPoint> points;
    points.reserve(size_);
    for_each([&](const EditPoint& point) { points.push_back(point); });
    return points;
}

bool EditPointList::operator==(const EditPointList& other) const {
    if (size_ != other.size_) return false;
    // This compares pointers, so lists that still share all their chunks are found equal without
    // looking at a point. The same points may also be cut differently after inserts and erases, so
    // a mismatch here proves nothing and the points themselves are compared.
    if (chunks_ == other.chunks_) return true;
    return to_vector() == other.to_vector();
}

// ---- opening ----

namespace {

std::optional<double> read_height(XmlNode trkpt) {
    const auto text = child_element_text(trkpt, "ele");
    if (!text) return std::nullopt;
    return parse_bounded_number(*text, std::numeric_limits<double>::infinity());
}

// Seconds since 1970 with the fraction kept, so 1500 ms becomes 1.5. A missing or unreadable time
// leaves the point without one; it does not stop the track from opening.
std::optional<double> read_time_seconds(XmlNode trkpt) {
    const auto text = child_element_text(trkpt, "time");
    if (!text) return std::nullopt;
    const auto time = parse_gpx_time(*text);
    if (!time) return std::nullopt;
    return static_cast<double>(milliseconds_since_1970(*time)) / 1000.0;
}

}  // namespace

// Point edits and track edits share one rule for which children of the trk are kept, so a change
// to that rule alters what both write.
bool keep_trk_child_on_rewrite(XmlNode child) {
    return keep_trk_child_on_track_edit(child);
}

// Gives an Xml error when the bytes do not decode or parse, and NotGpx when the root is not gpx or
// holds no trk. A trk without points is no error: the editor then has an empty list.
std::expected<PointEditor, GpxError> open_track_for_point_edit(
    std::span<const std::uint8_t> bytes) {
    auto decoded = decode_file_text(bytes);
    if (!decoded) return std::unexpected(GpxError::Xml{std::move(decoded.error())});
    // This view borrows from decoded, which must stay in place while the text and offsets into it
    // are in use.
    const std::string_view text = decoded->text;
    auto tree = parse_xml_text(text);
    if (!tree) return std::unexpected(GpxError::Xml{std::move(tree.error())});
    const XmlNode root = tree->root();
    if (root.local_name() != "gpx") return std::unexpected(GpxError::NotGpx{});
    const auto trk = find_child_element(root, "trk");
    if (!trk) return std::unexpected(GpxError::NotGpx{});

    PointEditor editor;
    editor.prologue = detail::gpx_text_prologue(*tree);
    editor.gpx_start_tag = root_start_tag(text, root, true);
    // The end tag takes the name as the source spells it, so a root written with a prefix, such as
    // g:gpx, is closed with the same prefix.
    editor.gpx_end_tag = fmt::format("</{}>", tag_name_at(text, root.range().begin));
    editor.trk_tag = std::string(tag_name_at(text, trk->range().begin));
    // Used when the track has no segment. Otherwise the loop overwrites it, and the last segment's
    // spelling is the one written for all of them.
    editor.trkseg_tag = "trkseg";
    editor.kept_trk_children = child_source_texts(text, *trk, keep_trk_child_on_rewrite);
    editor.name = child_element_text(*trk, "name").value_or(std::string());

    std::vector<EditPoint> points;
    std::vector<Position> line;
    for (const XmlNode segment : trk->children()) {
        if (!segment.is_element() || segment.local_name() != "trkseg") continue;
        editor.trkseg_tag = std::string(tag_name_at(text, segment.range().begin));
        for (const XmlNode trkpt : segment.children()) {
            const auto position = trkpt_lat_lon(trkpt);
            // A child without a usable position gets no entry in either list, so it is absent from
            // the written track too.
            if (!position) continue;
            OriginalPoint point;
            point.height = read_height(trkpt);
            point.time = read_time_seconds(trkpt);
            // Copied, because the tree and the decoded text end with this function while the
            // editor lives on.
            point.source_text = std::string(trkpt.source_text());
            point.lat = position->lat;
            point.lon = position->lon;
            point.segment = editor.segment_count;
            // The index is the size of original_points before this point is added to it, so this
            // must come before the push_back on original_points.
            points.push_back(
                {EditPoint::Original{editor.original_points.size(), point.lat, point.lon}});
            line.push_back(*position);
            editor.original_points.push_back(std::move(point));
        }
        // Segments without points are counted as well, so a point's segment number is its
        // segment's place in the source track.
        ++editor.segment_count;
    }
    editor.edit_points = EditPointList(std::move(points));
    // line does not mark where segments end, so a gap between two segments counts as part of the
    // length, as it does in point_editor_rows.
    editor.original_length_km = line_length_km(line);
    return editor;
}

// ---- editing ----

namespace {

// One shape for original and added points, so that callers need not ask which kind they hold.
struct PointFacts {
    Position position;
    std::optional<double> height;
    std::optional<double> time;
    std::size_t segment = 0;
};

// For an original point the position comes from the edited list, where a move is stored, while
// height, time and segment come from the source point.
PointFacts facts_of(const PointEditor& editor, const EditPoint& point) {
    if (const auto* original = std::get_if<EditPoint::Original>(&point.value)) {
        const OriginalPoint& source = editor.original_points[original->index];
        return {{original->lat, original->lon}, source.height, source.time, source.segment};
    }
    const auto& made = std::get<EditPoint::New>(point.value);
    return {{made.lat, made.lon}, made.height, made.time, made.segment};
}

Position position_of(const EditPoint& point) {
    return std::visit([](const auto& p) { return Position{p.lat, p.lon}; }, point.value);
}

// Halves first, so that two huge values do not add up past the largest number.
std::optional<double> mean_of(std::optional<double> a, std::optional<double> b) {
    if (a && b) return *a / 2 + *b / 2;
    // A value known on one side only is taken as it is; with neither, the result is empty.
    return a ? a : b;
}

}  // namespace

// Must be called before the list is changed, since the step keeps the list to go back to. Redo
// steps are dropped because they lead on from a state that the new edit replaces.
void push_point_edit_step(PointEditor& editor, std::string label, std::string detail) {
    editor.undo_steps.push_back({editor.edit_points, std::move(label), std::move(detail)});
    editor.redo_steps.clear();
}

// Returns false without recording a step when the index is out of range, the position is not one
// that can be stored, or the move is too short. Indices count from 0, and the labels shown count
// from 1.
bool move_edited_point(PointEditor& editor, std::size_t index, double lat, double lon) {
    if (index >= editor.edit_points.size() || !is_stored_position(lat, lon)) return false;
    EditPoint point = editor.edit_points[index];
    const Position from = position_of(point);
    // Measured from where the point is now, not from its place in the source track.
    const double metres = haversine_km(from.lat, from.lon, lat, lon) * 1000;
    if (metres < MOVE_MIN_METRES) return false;
    push_point_edit_step(
        editor,
        fmt::format("Moved point {}", format_grouped_integer(static_cast<std::int64_t>(index) + 1)),
        fmt::format("{} m", grouped_whole(metres)));
    // Both kinds of point carry lat and lon, so one lambda serves them. An original stays an
    // original with new coordinates, and the difference from its source is what marks it as moved
    // later on.
    std::visit(
        [&](auto& p) {
            p.lat = lat;
            p.lon = lon;
        },
        point.value);
    editor.edit_points.set(index, std::move(point));
    return true;
}

bool add_point_after(PointEditor& editor, std::size_t index, double lat, double lon) {
    // index is tested by itself first because index + 1 would wrap to 0 for the largest value. The
    // second test refuses the last point, which has no neighbour after it to take a mean with.
    if (index >= editor.edit_points.size() || index + 1 >= editor.edit_points.size() ||
        !is_stored_position(lat, lon)) {
        return false;
    }
    const PointFacts p = facts_of(editor, editor.edit_points[index]);
    const PointFacts q = facts_of(editor, editor.edit_points[index + 1]);
    EditPoint::New made;
    // The means ignore where between its neighbours the new point lies: heights of 100 and 110
    // give 105 even right beside one of them.
    made.height = mean_of(p.height, q.height);
    made.time = mean_of(p.time, q.time);
    made.lat = lat;
    made.lon = lon;
    // Between two segments, the new point ends the earlier one.
    made.segment = p.segment;
    push_point_edit_step(editor,
                         fmt::format("Added a point after {}",
                                     format_grouped_integer(static_cast<std::int64_t>(index) + 1)),
                         "");
    editor.edit_points.insert(index + 1, {made});
    return true;
}

// The ends may come in either order and both are deleted. At least two points must remain.
bool delete_chosen_points(PointEditor& editor, std::size_t first, std::size_t last,
                          const TimeZone& zone) {
    const std::size_t lo = std::min(first, last);
    const std::size_t hi = std::max(first, last);
    const std::size_t count = editor.edit_points.size();
    // The range test comes first so that the subtraction cannot wrap. Of 10 points, deleting 2 to
    // 9 leaves two and is allowed, while 1 to 9 leaves one and is refused.
    if (hi >= count || count - (hi - lo + 1) < 2) return false;
    const std::string label =
        first == last ? fmt::format("Deleted point {}",
                                    format_grouped_integer(static_cast<std::int64_t>(lo) + 1))
                      : fmt::format("Deleted {} points",
                                    format_grouped_integer(static_cast<std::int64_t>(hi - lo + 1)));
    // The clock span has to be read before erase, while lo and hi still point at the chosen run.
    push_point_edit_step(editor, label, run_clock_span(editor, lo, hi, zone));
    editor.edit_points.erase(lo, hi);
    return true;
}

namespace {

// Swaps the step's list with the current one and puts the step on the other stack. After an edit
// from A to B the undo step holds A; undoing shows A and leaves B in the redo step, under the same
// label and detail.
bool move_step(PointEditor& editor, std::vector<EditStep>& from, std::vector<EditStep>& to) {
    if (from.empty()) return false;
    EditStep step = std::move(from.back());
    from.pop_back();
    std::swap(step.points, editor.edit_points);
    to.push_back(std::move(step));
    return true;
}

}  // namespace

bool undo_point_edit(PointEditor& editor) {
    return move_step(editor, editor.undo_steps, editor.redo_steps);
}

bool redo_point_edit(PointEditor& editor) {
    return move_step(editor, editor.redo_steps, editor.undo_steps);
}

// ---- describing ----

std::string run_clock_span(const PointEditor& editor, std::size_t first, std::size_t last,
                           const TimeZone& zone) {
    // An index past the end or a point without a clock label gives nothing.
    const auto label_at = [&](std::size_t index) -> std::optional<std::string> {
        if (index >= editor.edit_points.size()) return std::nullopt;
        return point_clock_label(facts_of(editor, editor.edit_points[index]).time, zone);
    };
    const auto lo = label_at(first);
    // The first point decides: without its label the span is empty, even if the last point has
    // one. When the last has none, or the same label, the first stands alone.
    if (!lo) return {};
    const auto hi = label_at(last);
    if (!hi || *hi == *lo) return *lo;
    return fmt::format("{}–{}", *lo, *hi);
}

std::pair<std::string, std::string> describe_edited_point(const PointEditor& editor,
                                                          std::size_t index, const TimeZone& zone) {
    if (index >= editor.edit_points.size()) return {};
    const PointFacts facts = facts_of(editor, editor.edit_points[index]);
    // Only the parts that are known are added, so no separator is left hanging when the time or
    // height is missing.
    std::vector<std::string> parts;
    if (auto label = point_clock_label(facts.time, zone)) parts.push_back(std::move(*label));
    if (facts.height) parts.push_back(fmt::format("{} m", grouped_whole(*facts.height)));
    parts.push_back("drag to move it");
    return {fmt::format("POINT {}", format_grouped_integer(static_cast<std::int64_t>(index) + 1)),
            fmt::format("{}", fmt::join(parts, " · "))};
}

std::pair<std::string, std::string> describe_chosen_point_run(const PointEditor& editor,
                                                              std::size_t first, std::size_t last,
                                                              const TimeZone& zone) {
    const std::size_t count = editor.edit_points.size();
    if (count == 0) return {};
    // Ends past the list are pulled back, not refused: with 10 points, ends of 12 and 4 give 4 to
    // 9, and two ends past the list give the last point alone.
    const std::size_t hi = std::min(std::max(first, last), count - 1);
    const std::size_t lo = std::min(std::min(first, last), hi);
    double metres = 0;
    // Adds the legs between neighbours inside the run, so a single point measures 0 m.
    for (std::size_t i = lo + 1; i <= hi; ++i) {
        const Position a = position_of(editor.edit_points[i - 1]);
        const Position b = position_of(editor.edit_points[i]);
        metres += haversine_km(a.lat, a.lon, b.lat, b.lon) * 1000;
    }
    const std::string title =
        lo == hi ? std::string("1 POINT CHOSEN")
                 : fmt::format("{} POINTS CHOSEN",
                               format_grouped_integer(static_cast<std::int64_t>(hi - lo + 1)));
    const std::string length = metres >= 1000
                                   ? fmt::format("{} km of line", one_decimal(metres / 1000))
                                   : fmt::format("{} m of line", grouped_whole(metres));
    const std::string span = run_clock_span(editor, lo, hi, zone);
    return {title, span.empty() ? length : fmt::format("{} · {}", span, length)};
}

// edited may be a part of a longer list: first_position is added to the positions in changed,
// while distances start from 0 at the part's first point. originals must still be the full vector,
// since the points index into it.
PointEditorRows point_editor_rows(const EditPointList& edited,
                                  std::span<const OriginalPoint> originals,
                                  std::size_t first_position) {
    PointEditorRows out;
    out.rows.reserve(edited.size());
    HaversineWalk walk;
    double distance = 0;
    std::size_t index = 0;
    edited.for_each([&](const EditPoint& point) {
        const Position here = position_of(point);
        distance += walk.step(here.lat, here.lon);
        std::optional<double> time;
        bool changed = true;
        if (const auto* original = std::get_if<EditPoint::Original>(&point.value)) {
            const OriginalPoint& source = originals[original->index];
            time = source.time;
            // Exact comparison works because an unmoved point holds a copy of the same numbers. A
            // point put back exactly on its old place counts as unchanged again.
            changed = original->lat != source.lat || original->lon != source.lon;
        } else {
            time = std::get<EditPoint::New>(point.value).time;
        }
        if (changed) out.changed.push_back(first_position + index);
        out.rows.push_back({time, here.lat, here.lon, distance});
        ++index;
    });
    out.total_km = distance;
    return out;
}

// When rows are not wanted, the walk over all points is skipped, and points, changed and length_km
// keep the view's defaults.
PointEditorView describe_point_editor(const PointEditor& editor, PointEditorRowsWanted wanted) {
    PointEditorView view;
    if (wanted == PointEditorRowsWanted::yes) {
        PointEditorRows rows = point_editor_rows(editor.edit_points, editor.original_points, 0);
        view.points = std::move(rows.rows);
        view.changed = std::move(rows.changed);
        view.length_km = rows.total_km;
    }
    for (const EditStep& step : editor.undo_steps)
        view.changes.emplace_back(step.label, step.detail);
    view.band_title = "EDITING POINTS";
    view.count_text = fmt::format(
        "{} POINTS", format_grouped_integer(static_cast<std::int64_t>(editor.edit_points.size())));
    view.note =
        editor.undo_steps.empty()
            ? "Editing. Nothing is saved until you press SAVE AS A NEW TRACK, and the original is "
              "never changed."
            : fmt::format(
                  "Was {} km and {} points. Nothing is saved until you press SAVE AS A NEW TRACK.",
                  one_decimal(editor.original_length_km),
                  format_grouped_integer(static_cast<std::int64_t>(editor.original_points.size())));
    view.can_undo = !editor.undo_steps.empty();
    view.can_redo = !editor.redo_steps.empty();
    return view;
}

// ---- writing ----

namespace {

std::string seven_decimals(double number) {
    return fmt::format("{:.7f}", number);
}

// Height and time are written only where the point has them.
std::string new_point_text(const EditPoint::New& point) {
    std::string text = fmt::format("<trkpt lat=\"{}\" lon=\"{}\">", seven_decimals(point.lat),
                                   seven_decimals(point.lon));
    if (point.height) text += fmt::format("<ele>{}</ele>", one_decimal(*point.height));
    if (point.time) {
        // A time that does not convert to milliseconds is left out, and the point is still
        // written.
        if (const auto ms = rounded_milliseconds(*point.time)) {
            text += fmt::format("<time>{}</time>",
                                format_date_time_utc(UtcTime(std::chrono::milliseconds(*ms))));
        }
    }
    return text + "</trkpt>";
}

}  // namespace

// Returns a copy with the named attribute's value replaced, keeping the quotes and all other text:
// lat='1.5' set to 3 becomes lat='3.0000000'. When the attribute is not found or the tag cannot be
// followed, the element comes back unchanged, which write_edited_track_gpx tests for.
std::string replace_attribute_value(std::string_view element, std::string_view name,
                                    double number) {
    // Attributes are read token by token inside the start tag, so that a value holding the name
    // (or an attribute such as xlat) is never taken for it.
    std::size_t at = element.find('<');
    if (at == std::string_view::npos) return std::string(element);
    ++at;
    while (at < element.size() && !is_xml_space(element[at]) && element[at] != '>' &&
           element[at] != '/')
        ++at;
    while (at < element.size()) {
        while (at < element.size() && is_xml_space(element[at]))
            ++at;
        // The search stops where the start tag ends, so attributes of child elements are not
        // touched.
        if (at >= element.size() || element[at] == '>' || element[at] == '/') break;
        const std::size_t name_begin = at;
        while (at < element.size() && !is_xml_space(element[at]) && element[at] != '=' &&
               element[at] != '>')
            ++at;
        const std::string_view attribute = element.substr(name_begin, at - name_begin);
        while (at < element.size() && is_xml_space(element[at]))
            ++at;
        if (at >= element.size() || element[at] != '=') break;
        ++at;
        while (at < element.size() && is_xml_space(element[at]))
            ++at;
        if (at >= element.size() || (element[at] != '"' && element[at] != '\'')) break;
        // The value ends at the same kind of quote that opened it, so it may contain the other
        // kind.
        const char quote = element[at];
        const std::size_t value_begin = at + 1;
        const std::size_t value_end = element.find(quote, value_begin);
        if (value_end == std::string_view::npos) break;
        if (attribute == name) {
            return fmt::format("{}{}{}", element.substr(0, value_begin), seven_decimals(number),
                               element.substr(value_end));
        }
        at = value_end + 1;
    }
    return std::string(element);
}

// The name written is the one passed in; editor.name is not used here.
std::string write_edited_track_gpx(const PointEditor& editor, std::string_view name) {
    // At least one segment, so that segments.size() - 1 below cannot wrap.
    std::vector<std::vector<std::string>> segments(std::max<std::size_t>(editor.segment_count, 1));
    editor.edit_points.for_each([&](const EditPoint& point) {
        std::string text;
        std::size_t segment = 0;
        if (const auto* original = std::get_if<EditPoint::Original>(&point.value)) {
            const OriginalPoint& source = editor.original_points[original->index];
            segment = source.segment;
            // An unmoved point passes on its source text whole, with whatever else it contained. A
            // moved one has just its two coordinates replaced in that text.
            if (original->lat == source.lat && original->lon == source.lon) {
                text = source.source_text;
            } else {
                text = replace_attribute_value(
                    replace_attribute_value(source.source_text, "lat", original->lat), "lon",
                    original->lon);
                // An element an entity wrote has the reference as its text, with no attribute to
                // change: it is written anew so that the move is not lost.
                if (text == source.source_text) {
                    // Written this way, the point keeps its height and time but no other content.
                    text = new_point_text(
                        {source.height, source.time, original->lat, original->lon, source.segment});
                }
            }
        } else {
            const auto& made = std::get<EditPoint::New>(point.value);
            segment = made.segment;
            text = new_point_text(made);
        }
        // Points keep the order of the edited list within their segment. A segment that lost all
        // its points stays in the list as an empty one.
        segments[std::min(segment, segments.size() - 1)].push_back(std::move(text));
    });

    TrackSource source;
    source.prologue = editor.prologue;
    source.root_open = editor.gpx_start_tag;
    source.root_close = editor.gpx_end_tag;
    source.trk_tag = editor.trk_tag;
    source.trkseg_tag = editor.trkseg_tag;
    source.trk_extras = editor.kept_trk_children;
    return write_track_gpx(source, name, segments);
}

}  // namespace tarnwick::core

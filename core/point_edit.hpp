// EDIT POINTS: single points of a recorded track moved, added and deleted with undo and redo, and
// the result written as a new GPX text in which every untouched point is its source text, byte for
// byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/gpx_read.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::core {

inline constexpr double MOVE_MIN_METRES = 0.5;

struct OriginalPoint {
    std::optional<double> height;
    // Seconds since 1970 UTC, whole milliseconds.
    std::optional<double> time;
    // The trkpt element from its start tag to its end tag, as in the file.
    std::string source_text;
    double lat = 0;
    double lon = 0;
    std::size_t segment = 0;
    bool operator==(const OriginalPoint&) const = default;
};

// A point of the file, by its index among the original points, where it stands now.
struct EditPointOriginal {
    std::size_t index = 0;
    double lat = 0;
    double lon = 0;
    bool operator==(const EditPointOriginal&) const = default;
};

// A point made in the editor.
struct EditPointNew {
    std::optional<double> height;
    std::optional<double> time;
    double lat = 0;
    double lon = 0;
    std::size_t segment = 0;
    bool operator==(const EditPointNew&) const = default;
};

struct EditPoint {
    using Original = EditPointOriginal;
    using New = EditPointNew;
    std::variant<Original, New> value;
    bool operator==(const EditPoint&) const = default;
};

// The edited points as a list of value semantics whose copies share their unchanged stretches:
// every undo step holds a whole list, and a copy costs a pointer per stretch, not per point.
class EditPointList {
  public:
    EditPointList() = default;
    explicit EditPointList(std::vector<EditPoint> points);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const EditPoint& operator[](std::size_t index) const;

    void set(std::size_t index, EditPoint point);
    // Before `index`; index == size() appends.
    void insert(std::size_t index, EditPoint point);
    // Removes first … last, both included.
    void erase(std::size_t first, std::size_t last);

    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (const auto& chunk : chunks_)
            for (const EditPoint& point : *chunk)
                visit(point);
    }

    std::vector<EditPoint> to_vector() const;
    bool operator==(const EditPointList& other) const;

  private:
    using Chunk = std::vector<EditPoint>;
    // The chunk holding index, and the index within it.
    std::pair<std::size_t, std::size_t> locate(std::size_t index) const;
    Chunk& own_chunk(std::size_t chunk);
    void recount();

    std::vector<std::shared_ptr<const Chunk>> chunks_;
    // starts_[c]: the index of chunk c's first point.
    std::vector<std::size_t> starts_;
    std::size_t size_ = 0;
};

struct EditStep {
    EditPointList points;
    std::string label;
    std::string detail;
    bool operator==(const EditStep&) const = default;
};

struct PointEditor {
    std::string name;
    // The source's XML declaration replaced by a UTF-8 one, with its document type declaration,
    // so that entities the kept texts use stay declared.
    std::string prologue;
    std::string gpx_start_tag;
    std::string gpx_end_tag;
    std::string trk_tag;
    std::string trkseg_tag;
    std::vector<std::string> kept_trk_children;
    std::vector<OriginalPoint> original_points;
    EditPointList edit_points;
    std::vector<EditStep> undo_steps;
    std::vector<EditStep> redo_steps;
    std::size_t segment_count = 0;
    double original_length_km = 0;
};

struct PointEditorRow {
    std::optional<double> time_seconds;
    double lat = 0;
    double lon = 0;
    double distance_km = 0;
    bool operator==(const PointEditorRow&) const = default;
};

struct PointEditorView {
    std::vector<PointEditorRow> points;
    std::vector<std::size_t> changed;
    // Label and detail of every undo step, oldest first.
    std::vector<std::pair<std::string, std::string>> changes;
    std::string band_title;
    std::string count_text;
    std::string note;
    double length_km = 0;
    bool can_undo = false;
    bool can_redo = false;
};

std::expected<PointEditor, GpxError> open_track_for_point_edit(std::span<const std::uint8_t> bytes);

// Each refuses (false, nothing changed) a position that is not a number or lies off the globe.
bool move_edited_point(PointEditor& editor, std::size_t index, double lat, double lon);
bool add_point_after(PointEditor& editor, std::size_t index, double lat, double lon);
// The undo step's detail names the run's clock times in the zone given.
bool delete_chosen_points(PointEditor& editor, std::size_t first, std::size_t last,
                          const TimeZone& zone = TimeZone::local());
bool undo_point_edit(PointEditor& editor);
bool redo_point_edit(PointEditor& editor);
void push_point_edit_step(PointEditor& editor, std::string label, std::string detail);

// False for a name or trkseg element, true for every other node.
bool keep_trk_child_on_rewrite(XmlNode child);

std::pair<std::string, std::string> describe_edited_point(const PointEditor& editor,
                                                          std::size_t index,
                                                          const TimeZone& zone = TimeZone::local());
std::pair<std::string, std::string> describe_chosen_point_run(
    const PointEditor& editor, std::size_t first, std::size_t last,
    const TimeZone& zone = TimeZone::local());
// The rows (and the length, worked out along them) cost a great-circle distance a point; a view
// that reads only the steps and texts leaves them out: `points` and `changed` stay empty and
// `length_km` 0.
enum class PointEditorRowsWanted : std::uint8_t { yes, no };
PointEditorView describe_point_editor(const PointEditor& editor,
                                      PointEditorRowsWanted rows = PointEditorRowsWanted::yes);

std::string run_clock_span(const PointEditor& editor, std::size_t first, std::size_t last,
                           const TimeZone& zone = TimeZone::local());

struct PointEditorRows {
    std::vector<PointEditorRow> rows;
    // first_position + the index of every new or moved point.
    std::vector<std::size_t> changed;
    double total_km = 0;
};

PointEditorRows point_editor_rows(const EditPointList& edited,
                                  std::span<const OriginalPoint> originals,
                                  std::size_t first_position);

// ---- writing the edited track ----

std::string write_edited_track_gpx(const PointEditor& editor, std::string_view name);

// The element's start tag with the value of the attribute `name` (quoted either way, blanks
// allowed around its "=") replaced by the number written "{:.7}"; unchanged when the start tag has
// no such attribute.
std::string replace_attribute_value(std::string_view element, std::string_view name, double number);

}  // namespace tarnwick::core

#include "app/panel/state_push.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/panel/notice_timer.hpp"
#include "app/panel/panel_state.hpp"
#include "app/planner/place_search.hpp"
#include "app/views/graph_band.hpp"
#include "core/log.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// The digest a long list of rows goes by: of its compact text, as hex.
std::string rows_digest(std::string_view rows_text) {
    return fmt::format("{:016x}", std::hash<std::string_view>{}(rows_text));
}

std::uint64_t text_hash(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

// The key of a long list's digest: the lists that thousands of items make long.
std::optional<std::string_view> long_list_digest_key(const JsonValue::Member& member) {
    const JsonValue::Array* list = member.second.as_array();
    if (!list || list->size() < rows_sent_once) return std::nullopt;
    if (member.first == "rows") return "rowsDigest";
    if (member.first == "swatches") return "swatchesDigest";
    return std::nullopt;
}

bool is_digest_key(std::string_view key) {
    return key == "rowsDigest" || key == "swatchesDigest";
}

void write_in_key_order(core::JsonWriter& writer, const JsonValue& value, RowsSent* rows_sent,
                        std::string& place);

void write_in_key_order(core::JsonWriter& writer, const JsonValue& value) {
    std::string no_place;
    write_in_key_order(writer, value, nullptr, no_place);
}

// Calls `each` with the members of an object in byte order of their keys, those with equal keys
// in the order they were put in.
template <typename Each>
void for_each_in_key_order(const JsonValue::Object& members, const Each& each) {
    if (std::ranges::is_sorted(members, {}, &JsonValue::Member::first)) {
        for (const JsonValue::Member& member : members)
            each(member);
        return;
    }
    std::vector<const JsonValue::Member*> order;
    order.reserve(members.size());
    for (const JsonValue::Member& member : members)
        order.push_back(&member);
    std::ranges::stable_sort(order, {}, &JsonValue::Member::first);
    for (const JsonValue::Member* member : order)
        each(*member);
}

struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A long list written whole, with what is kept of it once sent and where each row's text and
// each of its members' texts stand in the whole.
struct WrittenList {
    std::string text;
    std::vector<TextSpan> rows;
    std::vector<std::vector<TextSpan>> members;
    std::shared_ptr<HeldRows> held;

    std::string_view span(TextSpan span) const {
        return std::string_view(text).substr(span.begin, span.end - span.begin);
    }
};

// The list as the page gets it whole. Its rows are kept by id only when each has an id of its
// own, for only then does a row's id tell which row of the list before it is.
WrittenList write_list(const JsonValue::Array& list, std::string place) {
    WrittenList written;
    written.held = std::make_shared<HeldRows>();
    HeldRows& held = *written.held;
    held.place = std::move(place);
    bool keyed = true;
    core::JsonWriter writer(written.text, core::JsonLayout::Compact);
    writer.begin_array();
    std::string row_text;
    std::string shape;
    for (const JsonValue& element : list) {
        const JsonValue::Object* members = element.as_object();
        const JsonValue* id = members ? element.find("id") : nullptr;
        const std::string* id_text = id ? std::get_if<std::string>(&id->data) : nullptr;
        if (!id_text) keyed = false;
        if (!keyed) {
            write_in_key_order(writer, element);
            continue;
        }
        row_text.clear();
        shape.clear();
        HeldRows::Row row;
        row.id = *id_text;
        std::vector<TextSpan> spans;
        core::JsonWriter row_writer(row_text, core::JsonLayout::Compact);
        row_writer.begin_object();
        for_each_in_key_order(*members, [&](const JsonValue::Member& member) {
            // Past the comma before every member but the first, in the compact layout.
            const std::size_t begin = row_text.size() + (spans.empty() ? 0 : 1);
            row_writer.key(member.first);
            write_in_key_order(row_writer, member.second);
            spans.push_back({begin, row_text.size()});
            shape += member.first;
            shape += '\0';
        });
        row_writer.end_object();
        writer.compact_text(row_text);
        const std::size_t row_begin = written.text.size() - row_text.size();
        row.whole = text_hash(row_text);
        row.shape = text_hash(shape);
        row.members.reserve(spans.size());
        for (TextSpan& span : spans) {
            row.members.push_back(
                text_hash(std::string_view(row_text).substr(span.begin, span.end - span.begin)));
            span.begin += row_begin;
            span.end += row_begin;
        }
        written.rows.push_back({row_begin, written.text.size()});
        written.members.push_back(std::move(spans));
        if (!held.by_id.try_emplace(row.id, held.rows.size()).second) keyed = false;
        held.rows.push_back(std::move(row));
    }
    writer.end_array();
    if (!keyed) {
        held.rows.clear();
        held.by_id.clear();
        written.rows.clear();
        written.members.clear();
    }
    return written;
}

// The list of a state sent to patch from: the one that stood in the same place, else one that
// holds the new list's first row.
const RowsSent::Held::value_type* patch_base(const RowsSent::Held& held, const HeldRows& list) {
    if (list.rows.empty()) return nullptr;
    for (const auto& one : held) {
        if (one.second->place == list.place && !one.second->rows.empty()) return &one;
    }
    for (const auto& one : held) {
        if (one.second->by_id.contains(list.rows.front().id)) return &one;
    }
    return nullptr;
}

// The patch that makes the written list from the held one, or none when it would be longer
// than the budget.
std::optional<std::string> rows_patch(const WrittenList& written, const HeldRows& base,
                                      std::string_view base_digest, std::size_t budget) {
    const std::vector<HeldRows::Row>& rows = written.held->rows;
    std::size_t size = 0;
    std::vector<std::size_t> whole;
    struct Change {
        std::string set;
        std::vector<std::size_t> at;
    };
    std::vector<Change> changes;
    std::unordered_map<std::string, std::size_t> change_of;
    std::string set;
    for (std::size_t place = 0; place < rows.size() && size <= budget; ++place) {
        const HeldRows::Row& row = rows[place];
        const auto found = base.by_id.find(row.id);
        const HeldRows::Row* was = found == base.by_id.end() ? nullptr : &base.rows[found->second];
        if (was && was->whole == row.whole) continue;
        if (!was || was->shape != row.shape || was->members.size() != row.members.size()) {
            whole.push_back(place);
            size += written.rows[place].end - written.rows[place].begin;
            continue;
        }
        set = "{";
        for (std::size_t member = 0; member < row.members.size(); ++member) {
            if (row.members[member] == was->members[member]) continue;
            if (set.size() > 1) set += ',';
            set += written.span(written.members[place][member]);
        }
        set += '}';
        const auto [change, added] = change_of.try_emplace(set, changes.size());
        if (added) {
            size += set.size();
            changes.push_back({set, {}});
        }
        std::vector<std::size_t>& at = changes[change->second].at;
        if (!at.empty() && at.back() == place) {
            at.back() = place + 1;
        } else {
            at.push_back(place);
            at.push_back(place + 1);
            size += 2 * 6;
        }
    }
    const bool same_order =
        std::ranges::equal(rows, base.rows, {}, &HeldRows::Row::id, &HeldRows::Row::id);
    if (!same_order) {
        for (const HeldRows::Row& row : rows)
            size += row.id.size() + 3;
    }
    if (size > budget) return std::nullopt;

    std::string text;
    core::JsonWriter writer(text, core::JsonLayout::Compact);
    writer.begin_object();
    writer.key("base");
    writer.string(base_digest);
    writer.key("changes");
    writer.begin_array();
    for (const Change& change : changes) {
        writer.begin_object();
        writer.key("at");
        writer.begin_array();
        for (const std::size_t place : change.at)
            writer.unsigned_integer(place);
        writer.end_array();
        writer.key("set");
        writer.compact_text(change.set);
        writer.end_object();
    }
    writer.end_array();
    if (!same_order) {
        writer.key("order");
        writer.begin_array();
        for (const HeldRows::Row& row : rows)
            writer.string(row.id);
        writer.end_array();
    }
    writer.key("rows");
    writer.begin_array();
    for (const std::size_t place : whole)
        writer.compact_text(written.span(written.rows[place]));
    writer.end_array();
    writer.end_object();
    return text;
}

// A long list with its digest after it. The digest alone when the page was sent the same list
// in the state before, else the list, or patches when they are much shorter; and patches of
// the lists of the states before that which had another, while they are short, for the page
// may have drawn one of those last.
void write_long_list(core::JsonWriter& writer, const JsonValue::Member& member,
                     std::string_view digest_key, RowsSent& rows_sent, const std::string& place) {
    WrittenList written = write_list(*member.second.as_array(), place + '/' + member.first);
    std::string digest = rows_digest(written.text);
    const auto holds = [&digest](const RowsSent::Held& held) { return held.contains(digest); };
    const bool held_last = !rows_sent.held.empty() && holds(rows_sent.held.front());
    std::vector<std::string> patches;
    std::vector<std::string_view> bases;
    for (const RowsSent::Held& held : rows_sent.held) {
        if (holds(held)) continue;
        const auto* base = patch_base(held, *written.held);
        if (!base || std::ranges::find(bases, base->first) != bases.end()) continue;
        bases.push_back(base->first);
        const bool first = !held_last && patches.empty();
        const std::size_t budget = written.text.size() / (first ? 2 : 8);
        if (auto patch = rows_patch(written, *base->second, base->first, budget))
            patches.push_back(std::move(*patch));
    }
    if (!held_last && patches.empty()) {
        writer.key(member.first);
        writer.compact_text(written.text);
    }
    writer.key(digest_key);
    writer.string(digest);
    if (!patches.empty()) {
        writer.key(digest_key == "rowsDigest" ? "rowsPatch" : "swatchesPatch");
        writer.begin_array();
        for (const std::string& patch : patches)
            writer.compact_text(patch);
        writer.end_array();
    }
    rows_sent.sent.insert_or_assign(std::move(digest), std::move(written.held));
}

// Objects in byte order of their keys at every depth, without moving the tree: nearly all its
// objects were built in order already. With `rows_sent`, long lists of rows go as above, each
// known by its place in the state.
void write_in_key_order(core::JsonWriter& writer, const JsonValue& value, RowsSent* rows_sent,
                        std::string& place) {
    if (const JsonValue::Object* members = value.as_object()) {
        writer.begin_object();
        for_each_in_key_order(*members, [&](const JsonValue::Member& member) {
            if (rows_sent) {
                if (const auto digest_key = long_list_digest_key(member)) {
                    write_long_list(writer, member, *digest_key, *rows_sent, place);
                    return;
                }
            }
            writer.key(member.first);
            const std::size_t length = place.size();
            if (rows_sent) (place += '/') += member.first;
            write_in_key_order(writer, member.second, rows_sent, place);
            place.resize(length);
        });
        writer.end_object();
    } else if (const JsonValue::Array* elements = value.as_array()) {
        writer.begin_array();
        std::size_t index = 0;
        for (const JsonValue& element : *elements) {
            const std::size_t length = place.size();
            if (rows_sent) fmt::format_to(std::back_inserter(place), "/{}", index++);
            write_in_key_order(writer, element, rows_sent, place);
            place.resize(length);
        }
        writer.end_array();
    } else {
        // A number that is not finite is written as null; the writer's complaint about it is
        // not wanted here.
        writer.value(value);
    }
}

// Every long list of rows gets its digest beside it.
void mark_long_row_lists(JsonValue& value) {
    if (JsonValue::Object* members = value.as_object()) {
        std::vector<std::pair<std::string_view, std::string>> digests;
        for (JsonValue::Member& member : *members) {
            if (const auto digest_key = long_list_digest_key(member)) {
                digests.emplace_back(*digest_key,
                                     rows_digest(write_list(*member.second.as_array(), {}).text));
            } else if (!is_digest_key(member.first)) {
                mark_long_row_lists(member.second);
            }
        }
        for (auto& [key, digest] : digests)
            value.set(key, std::move(digest));
    } else if (JsonValue::Array* elements = value.as_array()) {
        for (JsonValue& element : *elements)
            mark_long_row_lists(element);
    }
}

}  // namespace

NumberedState build_numbered_state(App& app) {
    const std::shared_ptr<const roads::DrawingMap> drawn = get_drawing_map_of_plan(app);
    NumberedState built;
    {
        ModelLock lock(app.model_lock);
        refresh_graph_series(app.model, drawn.get());
        // The Lines folder's files are read behind the model, by whatever needs a route's line;
        // what they left out reaches the page with the next state.
        tell_lines_left_out(app.model);
        // So are the stores' files another program wrote.
        tell_stores_written_behind(app.model);
        built.number = app.window.states_built.fetch_add(1) + 1;
        built.state = build_panel_state(app.model);
    }
    JsonValue update;
    {
        std::lock_guard lock(app.update.status_lock);
        update = app.update.status;
    }
    built.state.set("update", std::move(update));
    built.state.set("stateNumber", built.number);
    return built;
}

JsonValue build_state(App& app) {
    JsonValue state = build_numbered_state(app).state;
    mark_long_row_lists(state);
    return state;
}

std::string state_json_text(const JsonValue& state, RowsSent* rows_sent) {
    // A state is about as long as the one before it: one buffer, rather than a score of
    // doublings that each copy all that was written.
    static std::atomic<std::size_t> last_length{0};
    std::string text;
    text.reserve(last_length.load(std::memory_order_relaxed) / 8 * 9 + 1024);
    core::JsonWriter writer(text, core::JsonLayout::Compact);
    std::string place;
    write_in_key_order(writer, state, rows_sent, place);
    last_length.store(text.size(), std::memory_order_relaxed);
    return text;
}

StatePusher::StatePusher(std::shared_ptr<StateWindow> window) : window_(std::move(window)) {}

void StatePusher::push(App& app) {
    assert(!app.model_lock.held_by_this_thread());
    NumberedState built = build_numbered_state(app);
    std::lock_guard lock(emit_lock_);
    if (built.number < last_sent_) return;
    last_sent_ = built.number;
    // Written under the emit lock: which rows the page holds is known only once the state before
    // has gone.
    RowsSent rows_sent{std::move(rows_held_), {}};
    const std::string text = state_json_text(built.state, &rows_sent);
    if (auto sent = window_->emit("state", text); !sent) {
        core::log_damping_repeats(
            fmt::format("window: could not send the state to the window: {}", sent.error()));
        rows_held_.clear();
        return;
    }
    rows_held_ = std::move(rows_sent.held);
    rows_held_.insert(rows_held_.begin(), std::move(rows_sent.sent));
    if (rows_held_.size() > states_patched_from) rows_held_.resize(states_patched_from);
}

void push_state_to_window(App& app, StatePusher& pusher) {
    pusher.push(app);
}

void connect_views_to_window(const std::shared_ptr<App>& app, std::shared_ptr<StateWindow> window) {
    auto pusher = std::make_shared<StatePusher>(std::move(window));
    auto timer = std::make_shared<NoticeTimer>();
    const std::weak_ptr<App> weak = app;
    app->window.push_state = [weak, pusher] {
        if (const std::shared_ptr<App> shared = weak.lock()) push_state_to_window(*shared, *pusher);
    };
    app->window.schedule_notice_dismissal = [weak, timer] {
        if (const std::shared_ptr<App> shared = weak.lock())
            schedule_notice_dismissal(shared, timer);
    };
}

}  // namespace tarnwick::app

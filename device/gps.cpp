/*
 * Shared ground of the device layer: it words a GpsError as a sentence, reads and writes bytes in
 * memory, tests and compares file names, and passes log lines on to one sink. Failures travel as
 * values in GpsResult. The capped read hands a bounded writer to the device's own
 * `read_file_into`, so it is the writer's refusal that ends a copy that grows too long. Names are
 * compared in two ways, by ASCII folding and by Unicode lower case, and the two can disagree
 * outside A-Z. The log slot is state shared by the whole process.
 */
#include "device/gps.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/text.hpp"
#include "roads/log.hpp"

namespace tarnwick::device {
using detail::read_file_at_most;

std::string display_gps_error(const GpsError& error) {
    switch (error.kind) {
        case GpsErrorKind::NotConnected:
            return "The GPS is not connected.";
        case GpsErrorKind::InUseBy:
            return fmt::format("{} is using the GPS. Quit it and try again.", error.detail);
        case GpsErrorKind::NoGpxFolder:
            return "The GPS has no GPX folder.";
        case GpsErrorKind::BelongsToGps:
            return fmt::format("{} belongs to the GPS and cannot be changed from here.",
                               error.detail);
        case GpsErrorKind::NotEnoughSpace:
            return "The GPS does not have enough free space.";
        // Leaves the switch so that `detail`, here the whole message, is returned as it stands.
        // Without a default label a compiler can warn when a new kind is not handled.
        case GpsErrorKind::Other:
            break;
    }
    return error.detail;
}

GpsError gps_error_from_io(std::error_code error) {
    return GpsError::other(error.message());
}

GpsResult<void> MemoryWriter::write_all(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
}

// Gives from the front of `bytes_` and shortens that view; `whole_` stays as it was, which is what
// `rewind` goes back to. With 10 bytes and a buffer of 8 the calls give 8, 2 and then 0. An empty
// buffer also gives 0, which looks like the end.
GpsResult<std::size_t> MemoryReader::read_some(std::span<std::uint8_t> buffer) {
    const std::size_t count = std::min(buffer.size(), bytes_.size());
    // An empty span may have a null pointer, which memcpy does not allow even for a count of 0.
    if (count > 0) std::memcpy(buffer.data(), bytes_.data(), count);
    bytes_ = bytes_.subspan(count);
    return count;
}

namespace {

// Keeps a reference to the caller's buffer and a view of the name, so both must outlive it. The
// buffer must not start out longer than the limit.
class BoundedMemoryWriter final : public ByteWriter {
  public:
    BoundedMemoryWriter(FileBytes& bytes, std::uint64_t most_bytes, std::string_view name)
        : bytes_(bytes), most_bytes_(most_bytes), name_(name) {}
    GpsResult<void> write_all(std::span<const std::uint8_t> bytes) override {
        // Compared with the room left, so no sum can overflow, and the buffer never passes the
        // limit, so the subtraction cannot wrap. With a limit of 100 and 90 held, 10 more bytes
        // are taken and 11 are refused whole.
        if (bytes.size() > most_bytes_ - bytes_.size()) {
            return std::unexpected(GpsError::other(fmt::format(
                "{} grew past {} while it was read", name_, core::format_byte_size(most_bytes_))));
        }
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return {};
    }
    GpsResult<void> flush() override { return {}; }

  private:
    FileBytes& bytes_;
    std::uint64_t most_bytes_;
    std::string_view name_;
};

}  // namespace

GpsResult<FileBytes> detail::read_file_at_most(GpsDevice& device, const GpsFileEntry& file,
                                               std::uint64_t most_bytes) {
    FileBytes bytes;
    // The listed size is just a hint for the first allocation, capped so that a wrong one cannot
    // reserve more than the limit. A file longer than listed is still read while it stays within
    // the limit.
    bytes.reserve(static_cast<std::size_t>(std::min(file.size, most_bytes)));
    BoundedMemoryWriter writer(bytes, most_bytes, file.name);
    auto copied = device.read_file_into(file, writer, {});
    if (!copied) return std::unexpected(copied.error());
    return bytes;
}

std::string_view display_gps_layout(GpsLayout layout) {
    switch (layout) {
        case GpsLayout::CarGps:
            return "GPX and Map at the top (car GPS)";
        case GpsLayout::Handheld:
            return "everything under Garmin (handheld GPS)";
        case GpsLayout::Watch:
            return "GARMIN/NewFiles, Courses and Activity (a watch)";
    }
    return {};
}

std::string get_gps_name(const OpenedGps& gps) {
    return gps.device->device_name();
}

std::vector<GpsStorage> clone_gps_storages(const OpenedGps& gps) {
    return gps.storages;
}

std::string storage_suffix(const OpenedGps& gps, std::string_view storage_id) {
    if (gps.storages.size() <= 1) return {};
    for (const GpsStorage& storage : gps.storages) {
        if (storage.info.id == storage_id) return fmt::format(" on the {}", storage.info.name);
    }
    return {};
}

namespace {

bool ends_with_lower_case(std::string_view name, std::string_view lower_extension) {
    // Lowers the name alone: the extension must come in lower case already, or nothing matches.
    return core::unicode_lower_case(name).ends_with(lower_extension);
}

}  // namespace

GpsResult<std::vector<GpsFileEntry>> list_files_with_extension(GpsDevice& device,
                                                               const GpsFileEntry& folder,
                                                               std::string_view extension) {
    auto listed = device.list_folder(folder);
    if (!listed) return std::unexpected(listed.error());
    const std::string lower_extension = core::unicode_lower_case(extension);
    std::vector<GpsFileEntry> files;
    for (GpsFileEntry& entry : *listed) {
        if (!entry.is_folder && ends_with_lower_case(entry.name, lower_extension)) {
            files.push_back(std::move(entry));
        }
    }
    // Stable, so names that compare as equal keep the order the device listed them in.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return core::compare_names_naturally(a.name, b.name) == std::strong_ordering::less;
    });
    return files;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The bytes of a UTF-8 character outside ASCII lie outside A-Z, so they pass unchanged and "É"
    // does not equal "é".
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::optional<GpsFileEntry> EntryCursor::next_entry_named(std::string_view name) {
    while (position_ < entries_.size()) {
        // The position moves on before the test, so the next call starts behind a match and finds
        // a second entry of the same name.
        const GpsFileEntry& entry = entries_[position_++];
        if (equal_ignoring_ascii_case(entry.name, name)) return entry;
    }
    return std::nullopt;
}

bool is_current_gpx_entry(const GpsFileEntry& entry) {
    return core::unicode_lower_case(entry.name) == "current.gpx";
}

bool is_gps_own_map_name(std::string_view name) {
    const std::string lower = core::unicode_lower_case(name);
    // "GMAPBMAP.IMG" counts as the GPS's own, "gmapsupp.img" does not.
    return lower.starts_with("gmap") && !lower.starts_with("gmapsupp") && lower.ends_with(".img");
}

bool is_gps_own_map_entry(const GpsFileEntry& entry) {
    return is_gps_own_map_name(entry.name);
}

namespace {

// Made at its first use, so a line logged while other static objects are still being built finds a
// finished slot.
roads::LogSinkSlot& device_sink_slot() {
    static roads::LogSinkSlot slot;
    return slot;
}

}  // namespace

void install_device_log_sink(LogSink sink) {
    device_sink_slot().install(std::move(sink));
}

void log_device_error(std::string_view text) {
    device_sink_slot().write(true, text);
}

void log_device_info(std::string_view text) {
    device_sink_slot().write(false, text);
}

bool LastLogText::replace_if_different(std::string_view text) {
    // Compare and replace happen under one lock: when two threads bring the same new text, one of
    // them gets true and the line is logged once.
    std::lock_guard lock(mutex_);
    if (text_ == text) return false;
    try {
        text_.assign(text);
    } catch (...) {
        // A slot that could not take the text keeps the old one; the line is not logged.
        return false;
    }
    return true;
}

}  // namespace tarnwick::device

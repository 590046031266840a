/*
 * Finds a Garmin GPS among the portable devices Windows lists, opens it over MTP and carries out
 * the folder and file work on it. Listed entries are turned into text, filtered by garmin_reason
 * and drive_path_kind, and opened by open_mtp_gps into an MtpDevice, whose methods mostly hand on
 * to the free functions below. A new file is first written under a part name and then renamed; a
 * device that refuses the rename is marked, and later writes use the final name at once. Writes
 * and deletes also keep a running free-space adjustment per storage, which the free-space check
 * adds to the figure from opening. Static slots hold back log lines that would repeat the last
 * one.
 */
#include "device/wpd.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/xml.hpp"
#include "device/detail.hpp"
#include "device/drive.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::device {
using detail::failure_text;
using detail::join;
using detail::most_reserved_bytes;
using detail::mtp_gps_candidates;

namespace {

std::string in_quotes(std::string_view text) {
    return fmt::format("\"{}\"", text);
}

std::string trimmed(std::string_view text) {
    return std::string(core::trim_white_space(text));
}

// Where the first byte that is not UTF-8 stands; none for valid text.
std::optional<std::size_t> first_invalid_byte(std::string_view bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t start = position;
        // The decoder gives U+FFFD for bad bytes and also for a real U+FFFD in the text, so the
        // bytes themselves decide: EF BF BD is valid, anything else is the error. For "a" followed
        // by EF BF BD and FF the result is 4.
        if (core::next_code_point(bytes, position) == U'\uFFFD' &&
            bytes.substr(start, position - start) != "\xEF\xBF\xBD")
            return start;
    }
    return std::nullopt;
}

// Reports the fraction copied at most once per whole percent, as the file copies do.
class PercentProgress {
  public:
    // Only a reference to the callback is kept, so it must outlive this object; both transfer
    // functions hold the object no longer than their own call.
    PercentProgress(const ProgressCallback& callback, std::uint64_t size)
        : callback_(callback), size_(size) {}

    void report(std::uint64_t total) {
        if (!callback_) return;
        // With a size of 300, totals of 100 and 101 both give 33 and 102 gives 34, so the middle
        // one is not reported. The product is taken in 128 bits because total * 100 could overflow
        // 64, and the cap at 100 covers a transfer that brings more bytes than announced.
        const std::uint64_t percent =
            size_ == 0 ? 100
                       : static_cast<std::uint64_t>(std::min<unsigned __int128>(
                             static_cast<unsigned __int128>(total) * 100 / size_, 100));
        // The value is empty before the first report, so 0 percent is told once as well.
        if (last_ == percent) return;
        last_ = percent;
        callback_(static_cast<double>(percent) / 100.0);
    }

  private:
    const ProgressCallback& callback_;
    std::uint64_t size_;
    std::optional<std::uint64_t> last_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared steps

std::string wpd_error_text(std::string_view context, const platform::SystemError& failure) {
    return failure_text(context, failure);
}

GpsError wpd_error(std::string_view context, const platform::SystemError& failure) {
    return GpsError::other(wpd_error_text(context, failure));
}

// Unlike utf8_lossy this gives the exact bytes or nothing, so an ID that comes back non-empty is
// never an altered one. Callers must expect the empty string and choose a fallback where they need
// a name.
std::string wpd_string_text(std::string_view bytes) {
    static LastLogText slot;
    const auto bad = first_invalid_byte(bytes);
    if (!bad) return std::string(bytes);
    const auto why = fmt::format("byte {} of {} is not UTF-8", *bad, bytes.size());
    // The slot is shared by all callers and holds the reason, not the string. The offset counts
    // from zero: a bad fifth byte in a string of 12 gives "byte 4 of 12".
    if (replace_if_different(slot, why))
        log_device_error(fmt::format(
            "Windows Portable Devices gave a name or ID that is not text ({}); taken as empty",
            why));
    return {};
}

GpsError folder_error(std::string_view name, const platform::SystemError& failure) {
    return wpd_error(fmt::format("Could not make the folder {} on the GPS", name), failure);
}

GpsError write_error(std::string_view name, const platform::SystemError& failure) {
    return wpd_error(fmt::format("Could not write {} to the GPS", name), failure);
}

GpsError finish_write_error(std::string_view name, const platform::SystemError& failure) {
    return wpd_error(fmt::format("Could not finish writing {}", name), failure);
}

// Told when the bytes are already on the GPS but the new object's ID is not known, so no entry can
// be returned for it.
GpsError refind_error(std::string_view name, const platform::SystemError& failure) {
    return wpd_error(fmt::format("Wrote {} but could not find it again", name), failure);
}

// ---------------------------------------------------------------------------------------------
// Finding and opening

std::optional<std::string> garmin_reason(const PortableDeviceEntry& entry) {
    // Lowered first because the patterns below are in lower case: a path with "VID_091E" matches
    // only this way. The path is tried before the maker's name, and the text returned is written
    // to follow the word "because" in the log.
    const auto path = core::unicode_lower_case(entry.path);
    if (path.find("vid_091e") != std::string::npos)
        return "Garmin's USB vendor ID 091E is in its device path";
    if (path.find("ven_garmin") != std::string::npos) return "Garmin's name is in its device path";
    if (core::unicode_lower_case(entry.manufacturer).find("garmin") != std::string::npos)
        return "its maker is Garmin";
    return std::nullopt;
}

std::vector<PortableDeviceEntry> detail::mtp_gps_candidates(
    const std::vector<PortableDeviceEntry>& entries) {
    std::vector<PortableDeviceEntry> candidates;
    // The order of the list is kept, and choose_mtp_gps relies on it when it takes the first
    // device that suits.
    for (const auto& entry : entries)
        if (garmin_reason(entry) && !drive_path_kind(entry.path)) candidates.push_back(entry);
    return candidates;
}

std::expected<std::vector<PortableDeviceEntry>, GpsError> list_portable_devices(
    platform::MtpSystem& system) {
    // Failures and findings share this slot, so a failure after a good listing is logged, and so
    // is the same good listing once it comes back.
    static LastLogText findings_slot;
    auto listed = system.list_devices();
    if (!listed) {
        auto error = wpd_error("Could not list devices", listed.error());
        if (replace_if_different(findings_slot, "failed: " + error.detail))
            log_device_error(
                fmt::format("Windows could not list portable devices: {}", error.detail));
        return std::unexpected(std::move(error));
    }

    std::vector<PortableDeviceEntry> entries;
    // The path is later handed to open_device and must be exact or empty. The other three are for
    // display and for matching the maker, so damaged characters in them may be replaced.
    for (const auto& info : *listed)
        entries.push_back({wpd_string_text(info.path), core::utf8_lossy(info.friendly_name),
                           core::utf8_lossy(info.manufacturer),
                           core::utf8_lossy(info.description)});

    std::vector<std::string> lines;
    std::string key;
    std::size_t others = 0;
    for (const auto& entry : entries) {
        const auto reason = garmin_reason(entry);
        if (!reason) {
            ++others;
            continue;
        }
        // The key holds what is logged about each Garmin, while other devices count only by their
        // number: swapping one of them for another logs nothing new.
        key += fmt::format("{}\n{}\n{}\n{}\n", entry.path, entry.friendly_name, entry.manufacturer,
                           entry.description);
        // A Garmin that is a drive is only described here. It stays in the returned entries, and
        // mtp_gps_candidates leaves it out later.
        if (const auto drive = drive_path_kind(entry.path))
            lines.push_back(fmt::format(
                "Garmin drive listed by Windows Portable Devices: {} by {} ({}), because {}; {}, "
                "so "
                "it is used through its drive letter, not through Windows Portable Devices; id {}",
                in_quotes(entry.friendly_name), in_quotes(entry.manufacturer), entry.description,
                *reason, *drive, entry.path));
        else
            lines.push_back(fmt::format(
                "Garmin found: {} by {} ({}), because {}; id {}", in_quotes(entry.friendly_name),
                in_quotes(entry.manufacturer), entry.description, *reason, entry.path));
    }
    if (lines.empty()) lines.push_back("no Garmin among the portable devices Windows lists");
    if (others > 0)
        lines.push_back(fmt::format("{} other portable device{} (not a Garmin) left alone", others,
                                    others == 1 ? "" : "s"));
    key += fmt::format("{} others", others);
    if (replace_if_different(findings_slot, key))
        for (const auto& line : lines)
            log_device_info(line);
    return entries;
}

// Opens the entry, reads its description and its storages, and builds the MtpDevice from them. A
// device that will not describe itself is still used under its listed name; one that names the USB
// drive protocol, will not list its storages or has none is an error.
GpsResult<std::unique_ptr<MtpDevice>> open_mtp_gps(platform::MtpSystem& system,
                                                   const PortableDeviceEntry& entry) {
    static LastLogText notes_slot;
    auto connection = system.open_device(entry.path);
    if (!connection)
        return std::unexpected(
            wpd_error("The GPS is connected but would not open. Another app may be using it",
                      connection.error()));

    const auto who = in_quotes(entry.friendly_name);
    // This is the fallback name: it stays when the properties cannot be read, or when the model is
    // missing, blank or not UTF-8.
    std::string name = entry.friendly_name;
    MtpIdentity identity{
        {"Windows device",
         fmt::format("{} by {} ({})", who, in_quotes(entry.manufacturer), entry.description)},
        {"device path", entry.path}};
    struct Note {
        bool is_error;
        std::string text;
    };
    std::vector<Note> notes;

    const auto properties = (*connection)->device_properties();
    if (!properties) {
        const auto failure = wpd_error_text("Could not read the GPS", properties.error());
        notes.push_back({false, fmt::format("{} would not give its model ({}); calling it by the "
                                            "name Windows lists",
                                            who, failure)});
        notes.push_back({false, fmt::format("{} would not describe itself (name, maker, firmware, "
                                            "protocol): {}",
                                            who, failure)});
    } else {
        if (properties->model) {
            auto model = trimmed(wpd_string_text(*properties->model));
            if (!model.empty()) name = std::move(model);
        }
        // The table holds pointers into `properties`, which lives until the function returns, so
        // nothing is copied until a value proves to be usable text.
        const std::pair<const char*, const std::optional<std::string>*> described[] = {
            {"friendly name", &properties->friendly_name},
            {"manufacturer", &properties->manufacturer},
            {"model", &properties->model},
            {"firmware", &properties->firmware},
            {"serial number", &properties->serial_number},
            {"protocol", &properties->protocol},
        };
        for (const auto& [key, value] : described) {
            // A property the device did not give is left out, and so is one that is blank after
            // trimming; the identity holds no empty values from this table.
            if (!*value) continue;
            auto text = trimmed(wpd_string_text(**value));
            if (!text.empty()) identity.emplace_back(key, std::move(text));
        }
    }

    // No protocol is found when the properties could not be read or did not name one; the device
    // is then taken as MTP and opening goes on.
    const auto protocol = std::find_if(identity.begin(), identity.end(),
                                       [](const auto& pair) { return pair.first == "protocol"; });
    if (protocol != identity.end()) {
        // Three characters are enough, so whatever follows the protocol's name does not matter:
        // "msc" and "MSC: x" both match. A shorter text is taken whole and cannot match.
        std::string upper = protocol->second.substr(0, 3);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (upper == "MSC") {
            log_device_info(
                fmt::format("{} says its protocol is {}: a USB drive, so it is not used "
                            "through Windows Portable Devices",
                            who, protocol->second));
            return std::unexpected(GpsError::other(std::string(usb_drive_not_mtp_text)));
        }
    }

    const auto listed = (*connection)->list_storages();
    if (!listed) return std::unexpected(wpd_error("Could not read the GPS", listed.error()));
    std::vector<StorageInfo> storages;
    for (const auto& storage : *listed) {
        const auto id = wpd_string_text(storage.id);
        if (!storage.free_bytes)
            notes.push_back({false, fmt::format("{}: a storage ({}) did not say its free space; "
                                                "taken as none",
                                                who, id)});
        if (!storage.capacity_bytes)
            notes.push_back(
                {false, fmt::format("{}: a storage ({}) did not say its capacity", who, id)});
        const auto description = wpd_string_text(storage.description);
        // The missing figure becomes 0 here, and the later free-space check asks the device again
        // before it relies on that.
        const std::uint64_t free_bytes = storage.free_bytes.value_or(0);
        const std::uint64_t capacity = storage.capacity_bytes.value_or(0);
        // Each storage adds a pair under the same key, so the identity is a list in which keys can
        // repeat, not a map.
        identity.emplace_back("storage", fmt::format("{}: {} free of {}", in_quotes(description),
                                                     core::format_byte_size(free_bytes),
                                                     core::format_byte_size(capacity)));
        auto storage_name = trimmed(description);
        // The number is the storage's place in the list, named ones included: if the first has a
        // name and the second has none, the second is "storage 2".
        if (storage_name.empty()) storage_name = fmt::format("storage {}", storages.size() + 1);
        storages.push_back({id, std::move(storage_name), free_bytes, capacity});
    }

    std::vector<std::string> note_texts;
    for (const auto& note : notes)
        note_texts.push_back(note.text);
    // The path is part of the key, so the same notes about another device are logged again.
    // Opening without notes also changes the slot, and a note that returns afterwards is told
    // anew.
    if (replace_if_different(notes_slot, fmt::format("{}|{}", entry.path, join(note_texts, "|")))) {
        for (const auto& note : notes) {
            if (note.is_error)
                log_device_error(note.text);
            else
                log_device_info(note.text);
        }
    }
    // Checked after the notes are logged, so what the device said of itself is on record even when
    // opening fails here.
    if (storages.empty())
        return std::unexpected(GpsError::other("The GPS did not report any storage."));
    return std::make_unique<MtpDevice>(std::move(*connection), std::move(name), std::move(identity),
                                       std::move(storages));
}

// With one candidate it is opened and returned as it is, with or without a GPX folder. With
// several, each is opened in turn until one has a GPX folder; failing that, the first that opened
// is used, and only if none opened is the first error returned.
GpsResult<std::unique_ptr<GpsDevice>> choose_mtp_gps(
    platform::MtpSystem& system, const std::vector<PortableDeviceEntry>& entries) {
    static LastLogText choice_slot;
    const auto candidates = mtp_gps_candidates(entries);
    if (candidates.empty()) return std::unexpected(GpsError::not_connected());
    if (candidates.size() == 1) {
        auto opened = open_mtp_gps(system, candidates.front());
        if (!opened) return std::unexpected(opened.error());
        return std::unique_ptr<GpsDevice>(std::move(*opened));
    }

    std::vector<std::string> notes;
    std::optional<GpsError> first_error;
    std::unique_ptr<GpsDevice> first_without_gpx;
    for (const auto& candidate : candidates) {
        auto opened = open_mtp_gps(system, candidate);
        if (!opened) {
            // The notes gather why each earlier candidate was passed over, for the log line. If A
            // does not open, B has no GPX folder and C has one, C is used and the line names A
            // with its error and B.
            notes.push_back(fmt::format("{} ({})", in_quotes(candidate.friendly_name),
                                        display_gps_error(opened.error())));
            if (!first_error) first_error = opened.error();
            continue;
        }
        if (has_gpx_folder(**opened)) {
            if (replace_if_different(choice_slot, candidate.path))
                log_device_info(fmt::format(
                    "{} Garmin devices are connected; using {}, the first with a GPX folder; not "
                    "{}",
                    candidates.size(), in_quotes(candidate.friendly_name), join(notes, ", ")));
            // Candidates after this one are never opened, and an earlier one kept in
            // first_without_gpx is closed by its destructor on return.
            return std::unique_ptr<GpsDevice>(std::move(*opened));
        }
        notes.push_back(fmt::format("{} (no GPX folder)", in_quotes(candidate.friendly_name)));
        // Only the first is kept. A later device without a GPX folder is still owned by `opened`
        // and is closed when this round of the loop ends.
        if (!first_without_gpx) first_without_gpx = std::move(*opened);
    }
    const auto joined = join(notes, ", ");
    if (replace_if_different(choice_slot, "none of " + joined))
        log_device_info(fmt::format("{} Garmin devices are connected and none has a GPX folder: {}",
                                    candidates.size(), joined));
    if (first_without_gpx) return first_without_gpx;
    // The error is set here: there are at least two candidates, and with no device kept each of
    // them failed to open.
    return std::unexpected(*first_error);
}

// ---------------------------------------------------------------------------------------------
// The opened device

MtpDevice::MtpDevice(std::unique_ptr<platform::MtpConnection> connection, std::string name,
                     MtpIdentity identity, std::vector<StorageInfo> storages)
    : storages_(std::move(storages)),
      name_(std::move(name)),
      identity_(std::move(identity)),
      connection_(std::move(connection)) {}

MtpDevice::~MtpDevice() {
    close_mtp_device(*this);
}

// The destructor ends here and has no way to return an error, so a failed close is only logged.
void close_mtp_device(MtpDevice& device) {
    if (!device.connection_) return;
    if (auto closed = device.connection_->close(); !closed)
        log_device_info(wpd_error_text(
            fmt::format("could not close the connection to {}; Windows lets go of it when the "
                        "app quits",
                        device.name_),
            closed.error()));
}

std::string MtpDevice::device_name() const {
    return name_;
}

// This is the list as read at opening. Its free bytes do not follow later writes and deletes;
// free_space gives the current figure.
std::vector<StorageInfo> MtpDevice::list_storages() {
    return storages_;
}

// No parent means the top level of the storage; list_folder passes the folder's ID instead.
GpsResult<std::vector<GpsFileEntry>> MtpDevice::list_storage_top(std::string_view storage) {
    return list_objects(*connection_, std::nullopt, std::string(storage));
}

GpsResult<std::vector<GpsFileEntry>> MtpDevice::list_folder(const GpsFileEntry& folder) {
    return list_objects(*connection_, folder.id, folder.storage);
}

GpsResult<GpsFileEntry> MtpDevice::make_folder(std::string_view storage,
                                               const std::optional<GpsFileEntry>& parent,
                                               std::string_view name) {
    return make_mtp_folder(*this, storage, parent, name);
}

GpsResult<std::uint64_t> MtpDevice::read_file_into(const GpsFileEntry& file, ByteWriter& writer,
                                                   const ProgressCallback& progress) {
    return read_mtp_file(*this, file, writer, progress);
}

GpsResult<GpsFileEntry> MtpDevice::write_file(const GpsFileEntry& folder, std::string_view name,
                                              ByteReader& source, std::uint64_t size,
                                              const ProgressCallback& progress) {
    return write_mtp_file(*this, folder, name, source, size, progress);
}

GpsResult<void> MtpDevice::delete_file(const GpsFileEntry& file) {
    return delete_mtp_file(*this, file);
}

// Gives 0 both for a full storage and for one whose free space is not known; free_space_if_known
// tells the two apart where it can.
std::uint64_t MtpDevice::free_space(std::string_view storage) {
    return mtp_free_space(*this, storage);
}

std::optional<std::uint64_t> MtpDevice::free_space_if_known(std::string_view storage) {
    return mtp_free_space_if_known(*this, storage);
}

MtpIdentity MtpDevice::identity_properties() const {
    return identity_;
}

// Constant, because open_mtp_gps turns away a device that names the USB drive protocol before an
// MtpDevice is made.
bool MtpDevice::is_usb_drive() const {
    return false;
}

// An empty optional means that the file was not replaced this way and the old one still stands, so
// the caller has to write it by other means. An error inside the optional is a real failure.
std::optional<GpsResult<FileWrittenOver>> MtpDevice::replace_file(
    const GpsFileEntry& folder, const GpsFileEntry& old_file, std::string_view name,
    ByteReader& source, std::uint64_t size, const ProgressCallback& progress) {
    return replace_mtp_file(*this, folder, old_file, name, source, size, progress);
}

GpsResult<FileBytes> MtpDevice::read_whole_file(const GpsFileEntry& file) {
    FileBytes bytes;
    // The size is what the device claims, so the reservation is capped; a larger file still fits,
    // as the buffer grows while it is written.
    bytes.reserve(static_cast<std::size_t>(std::min(file.size, most_reserved_bytes)));
    MemoryWriter writer(bytes);
    auto copied = read_mtp_file(*this, file, writer, {});
    if (!copied) return std::unexpected(copied.error());
    return bytes;
}

// Writes pass a negative count and deletes a positive one. The sum is kept for as long as the
// device is open and is never reset here.
void MtpDevice::adjust_free_space(std::string_view storage, std::int64_t bytes) {
    auto found = freeSpaceAdjustments_.find(storage);
    if (found == freeSpaceAdjustments_.end())
        found = freeSpaceAdjustments_.emplace(std::string(storage), 0).first;
    std::int64_t sum = 0;
    // On overflow the sum holds the wrapped value and must be replaced. Overflow needs two numbers
    // of the same sign, so the sign of `bytes` alone tells which limit was passed.
    if (__builtin_add_overflow(found->second, bytes, &sum))
        sum = bytes < 0 ? std::numeric_limits<std::int64_t>::min()
                        : std::numeric_limits<std::int64_t>::max();
    found->second = sum;
}

std::int64_t MtpDevice::free_space_adjustment(std::string_view storage) const {
    const auto found = freeSpaceAdjustments_.find(storage);
    return found == freeSpaceAdjustments_.end() ? 0 : found->second;
}

// ---------------------------------------------------------------------------------------------
// Storage operations

GpsFileEntry object_entry(std::string_view storage, const platform::MtpObject& object) {
    static LastLogText no_name_slot;
    std::string name;
    // A missing name and one that is not UTF-8 both give an entry with an empty name. The object
    // stays in the list, since its ID is what later calls use.
    if (object.name) {
        name = wpd_string_text(*object.name);
    } else if (replace_if_different(no_name_slot, object.id)) {
        log_device_info(fmt::format(
            "an object on the GPS ({}) has no name; it is listed without one", object.id));
    }
    return {object.id, std::string(storage), std::move(name), object.size, object.is_folder};
}

GpsResult<std::vector<GpsFileEntry>> list_objects(platform::MtpConnection& connection,
                                                  const std::optional<std::string>& parent,
                                                  const std::string& storage) {
    auto listed = connection.list_objects(storage, parent);
    if (!listed)
        return std::unexpected(wpd_error("Could not list a folder on the GPS", listed.error()));
    std::vector<GpsFileEntry> entries;
    entries.reserve(listed->size());
    for (const auto& object : *listed)
        entries.push_back(object_entry(storage, object));
    return entries;
}

GpsResult<GpsFileEntry> make_mtp_folder(MtpDevice& device, std::string_view storage,
                                        const std::optional<GpsFileEntry>& parent,
                                        std::string_view name) {
    const std::string storage_id(storage);
    const std::string folder_name(name);
    auto made = device.connection().create_folder(
        storage_id, parent ? std::optional(parent->id) : std::nullopt, folder_name);
    if (!made) return std::unexpected(folder_error(name, made.error()));
    // The entry is put together from the request and the new ID, without a second look at the GPS.
    return GpsFileEntry{*made, storage_id, folder_name, 0, true};
}

namespace {

// The cap at the largest signed value also makes the result safe to negate, which
// create_mtp_object does.
std::int64_t signed_size(std::uint64_t size) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
}

// Makes the object `object_name` from the source; failures are told under the file's own name.
// The result is the new object's ID, its size already counted off the free space.
GpsResult<std::string> create_mtp_object(MtpDevice& device, const GpsFileEntry& folder,
                                         std::string_view name, const std::string& object_name,
                                         ByteReader& source, std::uint64_t size,
                                         const ProgressCallback& progress) {
    PercentProgress percent(progress, size);
    // The connection's error type carries only text, so the source's own error is kept here and
    // returned unchanged at the `caller` stage.
    std::optional<GpsError> source_error;
    std::uint64_t given = 0;
    const platform::MtpSource pull =
        [&](std::span<std::byte> buffer) -> std::expected<std::size_t, platform::SystemError> {
        auto got = source.read_some(
            std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
        if (!got) {
            source_error = got.error();
            return std::unexpected(platform::SystemError{"the file to send could not be read",
                                                         display_gps_error(got.error()), 0});
        }
        // The count is held to the buffer's size, so a reader that claims more cannot make the
        // connection send bytes beyond it.
        const std::size_t count = std::min(*got, buffer.size());
        given += count;
        // A count of zero marks the end of the source and is not reported, so an empty file gives
        // no progress at all.
        if (count > 0) percent.report(given);
        return count;
    };

    auto made =
        device.connection().create_object(folder.storage, folder.id, object_name, size, pull);
    if (!made) {
        const auto& failure = made.error().error;
        // The stage says how far the transfer came and so which message fits. In the stages up to
        // `finish` no space is counted off; only `find` means that the whole object was written.
        switch (made.error().stage) {
            case platform::MtpTransferStage::start:
                return std::unexpected(write_error(name, failure));
            case platform::MtpTransferStage::transfer:
                // The cast makes a negative code print as eight hex digits: -1 appears as
                // 0xFFFFFFFF.
                return std::unexpected(
                    GpsError::other(fmt::format("writing to the GPS failed (0x{:08X})",
                                                static_cast<std::uint32_t>(failure.code))));
            case platform::MtpTransferStage::caller:
                if (source_error) return std::unexpected(*source_error);
                // With no error from the source, it ended before the announced size, for example
                // after 300 of 500 bytes.
                return std::unexpected(GpsError::other(fmt::format(
                    "only {} of {} bytes of {} came to be written", given, size, name)));
            case platform::MtpTransferStage::finish:
                return std::unexpected(finish_write_error(name, failure));
            case platform::MtpTransferStage::find:
                // The object takes up its space even though its ID is not known, so the size is
                // counted as it is after a success.
                device.adjust_free_space(folder.storage, -signed_size(size));
                return std::unexpected(refind_error(name, failure));
        }
    }
    device.adjust_free_space(folder.storage, -signed_size(size));
    return std::move(*made);
}

// Gives the whole object written under its part name the file's own name: true when done. A
// device that refuses has the object deleted again and is written to under final names from then
// on: false. An object that could neither be renamed nor deleted (the GPS is most likely gone)
// is an error; it is removed with the other part files when the GPS is next read.
GpsResult<bool> give_final_name(MtpDevice& device, const GpsFileEntry& folder,
                                const std::string& object, std::string_view part_name,
                                const std::string& name, std::uint64_t size) {
    auto renamed = device.connection().rename_object(object, name);
    if (renamed) return true;
    // If the delete fails too, the part file is still on the GPS: its size stays counted off, and
    // the rename's error is the one told.
    if (auto deleted = device.connection().delete_object(object); !deleted)
        return std::unexpected(finish_write_error(name, renamed.error()));
    // Takes back what create_mtp_object counted: a file of 4,000 bytes moved the sum by -4,000,
    // and this brings it back to where it was.
    device.adjust_free_space(folder.storage, signed_size(size));
    // From here on write_mtp_file skips the part name, and replace_mtp_file declines before it
    // sends anything.
    device.note_renames_refused();
    log_device_error(fmt::format(
        "{}; files are written to it under their own names while it stays connected, so a write "
        "cut off leaves a part-written file under its name",
        wpd_error_text(
            fmt::format("the GPS would not rename {}/{} to {}", folder.name, part_name, name),
            renamed.error())));
    return false;
}

}  // namespace

GpsResult<GpsFileEntry> write_mtp_file(MtpDevice& device, const GpsFileEntry& folder,
                                       std::string_view name, ByteReader& source,
                                       std::uint64_t size, const ProgressCallback& progress) {
    // At least one byte must be left over: with 1,000 bytes free a file of 999 is written and one
    // of 1,000 is refused. Free space that is not known counts as 0, so then no file is written at
    // all.
    if (size >= mtp_free_space(device, folder.storage))
        return std::unexpected(GpsError::not_enough_space());

    const std::string file_name(name);
    if (!device.renames_refused()) {
        const std::string part_name = part_file_name(name);
        // The object gets the part name, while `name` is passed along so that errors speak of the
        // file the user knows.
        auto made = create_mtp_object(device, folder, name, part_name, source, size, progress);
        if (!made) return std::unexpected(made.error());
        auto named = give_final_name(device, folder, *made, part_name, file_name, size);
        if (!named) return std::unexpected(named.error());
        if (*named) return GpsFileEntry{std::move(*made), folder.storage, file_name, size, false};
        // The first attempt used up the source, so it must go back to its start before the same
        // bytes can be sent again under the final name.
        if (!source.rewind())
            return std::unexpected(GpsError::other(fmt::format(
                "{} could not be read a second time to write it under its own name", name)));
    }
    // Reached when renames were refused earlier or just now. In the second case the progress
    // starts over, since this call makes its own PercentProgress.
    auto made = create_mtp_object(device, folder, name, file_name, source, size, progress);
    if (!made) return std::unexpected(made.error());
    return GpsFileEntry{std::move(*made), folder.storage, file_name, size, false};
}

// Writes the new file beside the old one and deletes the old one only once the new one has its
// final name, so a write that fails leaves the old file in place.
std::optional<GpsResult<FileWrittenOver>> replace_mtp_file(MtpDevice& device,
                                                           const GpsFileEntry& folder,
                                                           const GpsFileEntry& old_file,
                                                           std::string_view name,
                                                           ByteReader& source, std::uint64_t size,
                                                           const ProgressCallback& progress) {
    using Replaced = GpsResult<FileWrittenOver>;
    if (device.renames_refused()) return std::nullopt;
    const auto free = mtp_free_space_if_known(device, folder.storage);
    // Both files exist at once for a while, so the new one must fit beside the old: with 500 bytes
    // free, replacing a 600-byte file with another of 600 is declined, though deleting first would
    // make room.
    if (!free || size >= *free) return std::nullopt;

    const std::string file_name(name);
    const std::string part_name = part_file_name(name);
    auto made = create_mtp_object(device, folder, name, part_name, source, size, progress);
    if (!made) return Replaced(std::unexpected(made.error()));
    auto named = give_final_name(device, folder, *made, part_name, file_name, size);
    if (!named) return Replaced(std::unexpected(named.error()));
    // The part object is gone and the old file untouched, but the source has been read and, unlike
    // in write_mtp_file, is not rewound here; a caller that writes again must do that first.
    if (!*named) return std::nullopt;

    GpsFileEntry entry{std::move(*made), folder.storage, file_name, size, false};
    auto removed = delete_mtp_file(device, old_file);
    // Under different names the two files do not clash, so the new one counts as written however
    // the delete went, and its outcome is passed on.
    if (old_file.name != file_name) return FileWrittenOver{std::move(entry), std::move(removed)};
    if (removed) return FileWrittenOver{std::move(entry), std::nullopt};
    // MTP lets two files share a name, but the GPS should not hold two versions of one: the
    // new one goes again, and the old one stays as it was.
    if (delete_mtp_file(device, entry)) return Replaced(std::unexpected(removed.error()));
    // Neither file could be deleted, so both stand under one name; the new entry is returned
    // together with the failed delete.
    return FileWrittenOver{std::move(entry), std::move(removed)};
}

GpsResult<std::uint64_t> read_mtp_file(MtpDevice& device, const GpsFileEntry& entry,
                                       ByteWriter& writer, const ProgressCallback& progress) {
    PercentProgress percent(progress, entry.size);
    // As in create_mtp_object, keeps the writer's own error, because the connection passes back
    // only its text.
    std::optional<GpsError> writer_error;
    std::uint64_t total = 0;
    const platform::MtpSink sink =
        [&](std::span<const std::byte> piece) -> std::expected<void, platform::SystemError> {
        auto written = writer.write_all(
            std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
        if (!written) {
            writer_error = written.error();
            return std::unexpected(platform::SystemError{"the copy could not be written",
                                                         display_gps_error(written.error()), 0});
        }
        total += piece.size();
        if (!piece.empty()) percent.report(total);
        return {};
    };

    auto read = device.connection().read_object(entry.id, sink);
    if (!read) {
        const auto& failure = read.error().error;
        switch (read.error().stage) {
            case platform::MtpTransferStage::transfer:
                return std::unexpected(
                    GpsError::other(wpd_error_text("reading from the GPS failed", failure)));
            case platform::MtpTransferStage::caller:
                // The copy's own error is returned as it is, so a full disk, say, is not told as a
                // fault of the GPS.
                if (writer_error) return std::unexpected(*writer_error);
                break;
            default:
                break;
        }
        return std::unexpected(wpd_error("Could not read a file from the GPS", failure));
    }
    // A writer may hold bytes back until the flush, so the read counts as done only when that
    // succeeds too.
    if (auto flushed = writer.flush(); !flushed) return std::unexpected(flushed.error());
    // This is the number of bytes handed to the writer, which need not equal the size in the
    // entry.
    return total;
}

GpsResult<void> delete_mtp_file(MtpDevice& device, const GpsFileEntry& entry) {
    // A folder is refused before the connection is asked, so this function never deletes one.
    if (entry.is_folder)
        return std::unexpected(GpsError::other(fmt::format("{} is a folder.", entry.name)));
    auto deleted = device.connection().delete_object(entry.id);
    if (!deleted)
        return std::unexpected(
            wpd_error(fmt::format("Could not delete {} on the GPS", entry.name), deleted.error()));
    // The size comes from the entry, so the sum is only as exact as what the device listed for the
    // file.
    device.adjust_free_space(entry.storage, signed_size(entry.size));
    return {};
}

std::uint64_t mtp_free_space(MtpDevice& device, std::string_view storage) {
    return mtp_free_space_if_known(device, storage).value_or(0);
}

// Works out two figures, one counted from the opening and one asked from the device now, and
// returns the larger. With 10,000 free at opening, 4,000 written and 1,000 deleted the count is
// 7,000; an answer of 6,000 gives 7,000 and an answer of 9,000 gives 9,000.
std::optional<std::uint64_t> mtp_free_space_if_known(MtpDevice& device, std::string_view storage) {
    // Stays 0 for a storage that was not listed at opening, so the count then rests on the
    // adjustments alone.
    std::uint64_t opened_free = 0;
    for (const auto& info : device.storages())
        if (info.id == storage) {
            opened_free = info.free_bytes;
            break;
        }
    // Both terms can be near the signed 64-bit limit, so they are added in 128 bits; the clamp
    // then turns a negative sum, from more written than was said to be free, into 0.
    const __int128 sum = static_cast<__int128>(std::min<std::uint64_t>(
                             opened_free, std::numeric_limits<std::int64_t>::max())) +
                         device.free_space_adjustment(storage);
    const std::uint64_t counted = static_cast<std::uint64_t>(
        std::clamp<__int128>(sum, 0, std::numeric_limits<std::int64_t>::max()));

    std::string failure;
    // The device is asked at each call, so every write that checks its space costs one more
    // exchange with the GPS.
    const auto listed = device.connection().list_storages();
    if (!listed) {
        failure = wpd_error_text("Could not read the GPS", listed.error());
    } else {
        const auto found =
            std::find_if(listed->begin(), listed->end(),
                         [&](const platform::MtpStorage& each) { return each.id == storage; });
        if (found != listed->end() && found->free_bytes)
            return std::max(*found->free_bytes, counted);
        // Also the reason given when the storage is no longer in the device's list.
        failure = "the GPS did not say its free space";
    }
    log_device_info(fmt::format(
        "could not ask the GPS its free space now ({}); counting from what it said when opened: {}",
        failure, core::format_byte_size(counted)));
    // Nothing said now and nothing counted: 0 here is not knowing, not a full GPS.
    if (counted == 0) return std::nullopt;
    return counted;
}

}  // namespace tarnwick::device

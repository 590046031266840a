/*
 * Wraps a device so that one chosen step fails, and checks afterwards which files survived.
 * Operations go through take_step, which counts and records them and decides whether this one
 * fails; it is then refused before the inner device sees it or, where the operation allows, broken
 * off after part of its effect. GpsUnderTest builds a GPS from temporary folders with the wrapper
 * around it and keeps a pointer for arming the fault. The functions at the end compare file
 * contents before and after.
 */
#include "step_faults.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "device/folder.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::device::testing {
namespace fs = std::filesystem;

namespace {

std::string_view step_name(DeviceStep step) {
    switch (step) {
        case DeviceStep::ListTop:
            return "list top";
        case DeviceStep::ListFolder:
            return "list";
        case DeviceStep::MakeFolder:
            return "make folder";
        case DeviceStep::Read:
            return "read";
        case DeviceStep::Write:
            return "write";
        case DeviceStep::Replace:
            return "replace";
        case DeviceStep::Delete:
            return "delete";
    }
    return "?";
}

// Passes on the first `limit` bytes, then fails.
class CutOffWriter final : public ByteWriter {
  public:
    CutOffWriter(ByteWriter& inner, std::uint64_t limit, GpsError failure)
        : inner_(inner), limit_(limit), failure_(std::move(failure)) {}

    GpsResult<void> write_all(std::span<const std::uint8_t> bytes) override {
        // written_ never passes limit_, so this cannot wrap. Filling the limit exactly still
        // succeeds; with a limit of 5 and two writes of 4 bytes, the second passes on 1 byte and
        // then fails.
        const std::uint64_t room = limit_ - written_;
        if (bytes.size() <= room) {
            written_ += bytes.size();
            return inner_.write_all(bytes);
        }
        if (room > 0) {
            if (auto passed = inner_.write_all(bytes.first(room)); !passed) return passed;
            written_ += room;
        }
        return std::unexpected(failure_);
    }
    GpsResult<void> flush() override { return inner_.flush(); }

  private:
    ByteWriter& inner_;
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
    GpsError failure_;
};

// Gives the first `limit` bytes, then fails.
class CutOffReader final : public ByteReader {
  public:
    CutOffReader(ByteReader& inner, std::uint64_t limit, GpsError failure)
        : inner_(inner), limit_(limit), failure_(std::move(failure)) {}

    GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
        const std::uint64_t room = limit_ - given_;
        // The failure comes on the read after the limit, not with the last bytes: at a limit of 5
        // and a buffer of 4, full reads give 4, then 1, then the failure.
        if (room == 0) return std::unexpected(failure_);
        auto count = inner_.read_some(buffer.first(std::min<std::uint64_t>(buffer.size(), room)));
        if (count) given_ += *count;
        return count;
    }

  private:
    ByteReader& inner_;
    std::uint64_t limit_;
    std::uint64_t given_ = 0;
    GpsError failure_;
};

// Does something once, as the first bytes are asked for.
class ActingReader final : public ByteReader {
  public:
    ActingReader(ByteReader& inner, std::function<void()> act)
        : inner_(inner), act_(std::move(act)) {}

    GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
        // Emptying act_ before running it makes sure that later reads do not run it again.
        if (auto act = std::exchange(act_, {})) act();
        return inner_.read_some(buffer);
    }

  private:
    ByteReader& inner_;
    std::function<void()> act_;
};

std::string relative_text(const fs::path& path, const fs::path& top) {
    return path.lexically_relative(top).generic_string();
}

}  // namespace

// Restarts the counts, so step 1 is the first call after arming. Actions waiting in before_call_
// and while_replacing_ are left in place.
void FailingStepDevice::fail_at_step(std::size_t step, Failure how) {
    step_count_ = 0;
    calls_.clear();
    steps_.clear();
    failed_ = false;
    failing_step_ = step;
    failing_operation_.reset();
    how_ = how;
}

void FailingStepDevice::fail_call(DeviceStep operation, std::size_t call, Failure how) {
    fail_at_step(call, how);
    // Has to follow fail_at_step, which clears it; the number armed there then counts calls of
    // this operation alone.
    failing_operation_ = operation;
    how_ = how;
}

GpsError FailingStepDevice::injected() const {
    return GpsError::other(fmt::format("the GPS stopped answering at step {}", step_count_));
}

std::optional<Failure> FailingStepDevice::take_step(DeviceStep operation, std::string_view what) {
    ++step_count_;
    const std::size_t call = ++calls_[operation];
    steps_.push_back(fmt::format("{} {}", step_name(operation), what));
    // The action runs once, before the call reaches the inner device, even when this call is about
    // to fail.
    if (before_call_.act && before_call_.operation == operation && before_call_.call == call) {
        std::exchange(before_call_.act, nullptr)();
    }
    // One fault per arming: later calls go through, so the code under test can clean up after the
    // failure.
    if (failed_ || !failing_step_) return std::nullopt;
    // After list, read, write, write, fail_at_step(3) hits the first write, while
    // fail_call(DeviceStep::Write, 2) hits the second, which is step 4. Both counts start at 1, so
    // 0 never hits.
    const bool hit = failing_operation_
                         ? (*failing_operation_ == operation && call == *failing_step_)
                         : step_count_ == *failing_step_;
    if (!hit) return std::nullopt;
    failed_ = true;
    steps_.back() += how_ == Failure::Refused ? " (refused)" : " (fails midway)";
    return how_;
}

GpsResult<std::vector<GpsFileEntry>> FailingStepDevice::list_storage_top(std::string_view storage) {
    if (take_step(DeviceStep::ListTop, storage)) return std::unexpected(injected());
    return inner_->list_storage_top(storage);
}

GpsResult<std::vector<GpsFileEntry>> FailingStepDevice::list_folder(const GpsFileEntry& folder) {
    if (take_step(DeviceStep::ListFolder, folder.id)) return std::unexpected(injected());
    return inner_->list_folder(folder);
}

GpsResult<GpsFileEntry> FailingStepDevice::make_folder(std::string_view storage,
                                                       const std::optional<GpsFileEntry>& parent,
                                                       std::string_view name) {
    const auto failure = take_step(DeviceStep::MakeFolder, name);
    if (failure == Failure::Refused) return std::unexpected(injected());
    auto made = inner_->make_folder(storage, parent, name);
    // Midway here means that the inner device has been asked to make the folder, but the caller is
    // told it failed, as if only the answer were lost.
    if (failure) return std::unexpected(injected());
    return made;
}

GpsResult<std::uint64_t> FailingStepDevice::read_file_into(const GpsFileEntry& file,
                                                           ByteWriter& writer,
                                                           const ProgressCallback& progress) {
    const auto failure = take_step(DeviceStep::Read, file.id);
    if (failure == Failure::Refused) return std::unexpected(injected());
    if (!failure) return inner_->read_file_into(file, writer, progress);
    CutOffWriter cut(writer, file.size / 2, injected());
    auto copied = inner_->read_file_into(file, cut, progress);
    // An empty file never runs into the cut, since no byte crosses a limit of 0; the step must
    // fail all the same.
    if (copied) return std::unexpected(injected());
    return copied;
}

GpsResult<FileBytes> FailingStepDevice::read_whole_file(const GpsFileEntry& file) {
    // Shares its call count with read_file_into, so a fail_call number for Read runs over both.
    if (take_step(DeviceStep::Read, file.id)) return std::unexpected(injected());
    return inner_->read_whole_file(file);
}

GpsResult<GpsFileEntry> FailingStepDevice::write_file(const GpsFileEntry& folder,
                                                      std::string_view name, ByteReader& source,
                                                      std::uint64_t size,
                                                      const ProgressCallback& progress) {
    const auto failure = take_step(DeviceStep::Write, fmt::format("{}/{}", folder.id, name));
    if (failure == Failure::Refused) return std::unexpected(injected());
    if (!failure) return inner_->write_file(folder, name, source, size, progress);
    if (can_replace_) {
        // The inner device sees its source fail halfway and deals with the remains itself. An
        // empty file may need no read at all, hence the check for success below.
        CutOffReader cut(source, size / 2, injected());
        auto written = inner_->write_file(folder, name, cut, size, progress);
        if (written) return std::unexpected(injected());
        return written;
    }
    // Over MTP the object is made as the bytes come: half of them stay behind under the name.
    FileBytes half;
    MemoryWriter keep(half);
    CutOffReader cut(source, size / 2, injected());
    std::vector<std::uint8_t> buffer(4096);
    // Ends at the cut or at the source's end. For a size of 10000 the limit is 5000, so full reads
    // give 4096 and then 904 bytes before the failure.
    for (;;) {
        auto count = cut.read_some(buffer);
        if (!count || *count == 0) break;
        (void)keep.write_all(std::span(buffer).first(*count));
    }
    // Written with its own size, not the announced one, so that to the inner device it is a
    // complete file.
    MemoryReader left(half);
    (void)inner_->write_file(folder, name, left, half.size(), {});
    return std::unexpected(injected());
}

std::optional<GpsResult<FileWrittenOver>> FailingStepDevice::replace_file(
    const GpsFileEntry& folder, const GpsFileEntry& old_file, std::string_view name,
    ByteReader& source, std::uint64_t size, const ProgressCallback& progress) {
    // Returns before take_step, so an unsupported replacement uses up no step.
    if (!can_replace_) return std::nullopt;
    const auto failure = take_step(DeviceStep::Replace, fmt::format("{} by {}", old_file.id, name));
    if (failure == Failure::Refused) {
        return GpsResult<FileWrittenOver>(std::unexpected(injected()));
    }
    // Taken out here, so the action serves one replacement; a refused one has already returned and
    // leaves it waiting. The cut reader wraps this one, so the action runs before the failure,
    // provided the limit is above 0.
    ActingReader acting(source, std::exchange(while_replacing_, {}));
    if (!failure) return inner_->replace_file(folder, old_file, name, acting, size, progress);
    CutOffReader cut(acting, size / 2, injected());
    auto replaced = inner_->replace_file(folder, old_file, name, cut, size, progress);
    // An empty optional is passed on as it is, and so is the inner device's own error; only a
    // success is turned into the failure.
    if (replaced && *replaced) return GpsResult<FileWrittenOver>(std::unexpected(injected()));
    return replaced;
}

GpsResult<void> FailingStepDevice::delete_file(const GpsFileEntry& file) {
    const auto failure = take_step(DeviceStep::Delete, file.id);
    if (failure == Failure::Refused) return std::unexpected(injected());
    auto deleted = inner_->delete_file(file);
    // If the inner delete worked, the file is gone although the caller hears of a failure.
    if (failure) return std::unexpected(injected());
    return deleted;
}

GpsUnderTest::GpsUnderTest()
    : top_(temp_ / "gps"), card_(temp_ / "card"), backups_(temp_ / "Backups") {
    fs::create_directories(top_);
}

OpenedGps GpsUnderTest::open(bool can_replace, bool with_card, std::uint64_t start_bytes) {
    std::vector<StorageFolder> storages{{"Internal Storage", top_}};
    if (with_card) {
        fs::create_directories(card_);
        storages.push_back({"SD Card", card_});
    }
    FolderConnector connector(std::move(storages), false);
    connector.start_bytes = start_bytes;
    auto opened = connector.open_gps();
    // Throws so that a broken set-up stops the test instead of passing for the failure under test.
    if (!opened) throw std::runtime_error(display_gps_error(opened.error()));
    auto device = std::make_unique<FailingStepDevice>(std::move(*opened), can_replace);
    // A borrowed pointer: ownership moves on in the next line, so faults_ is valid only while that
    // device lives. Device calls made by the analysis already count as steps, until the next
    // arming restarts the counts.
    faults_ = device.get();
    auto gps = analyse_gps_storages(std::move(device), backups_);
    if (!gps) throw std::runtime_error(display_gps_error(gps.error()));
    return std::move(*gps);
}

namespace {

// Turns Garmin/GPX/a.gpx into the folder Garmin\GPX and the name a.gpx, in the internal storage
// only. A file must already exist, as file_size throws otherwise; a folder is not looked up.
GpsFileEntry entry_for(const fs::path& top, std::string_view relative_path, bool is_folder) {
    const fs::path relative(relative_path);
    std::string folder;
    for (const auto& part : relative.parent_path()) {
        if (!folder.empty()) folder += '\\';
        folder += part.string();
    }
    const std::uint64_t size = is_folder ? 0 : fs::file_size(top / relative);
    return make_file_entry("Internal Storage", folder, relative.filename().string(), size,
                           is_folder);
}

}  // namespace

GpsFileEntry GpsUnderTest::file(std::string_view relative_path) const {
    return entry_for(top_, relative_path, false);
}

GpsFileEntry GpsUnderTest::folder(std::string_view relative_path) const {
    return entry_for(top_, relative_path, true);
}

// Maps each regular file's path below top to its contents. Empty folders leave no trace, and a top
// that does not exist gives an empty map.
std::map<std::string, std::string> files_under(const fs::path& top) {
    std::map<std::string, std::string> files;
    if (!fs::exists(top)) return files;
    for (const auto& item : fs::recursive_directory_iterator(top)) {
        if (item.is_regular_file()) files[relative_text(item.path(), top)] = read_file(item.path());
    }
    return files;
}

std::vector<std::string> part_files_under(const fs::path& top) {
    std::vector<std::string> parts;
    for (const auto& [path, bytes] : files_under(top)) {
        if (path.ends_with(".tarnwick-part")) parts.push_back(path);
    }
    return parts;
}

// An original is lost when its path no longer holds its bytes and no backup holds them under any
// name. If a.gpx held A and now holds B, a backup with A saves it.
std::vector<std::string> lost_originals(const std::map<std::string, std::string>& originals,
                                        const fs::path& gps_top, const fs::path& backups) {
    const auto on_gps = files_under(gps_top);
    std::set<std::string> backed_up;
    for (const auto& [path, bytes] : files_under(backups))
        backed_up.insert(bytes);
    std::vector<std::string> lost;
    for (const auto& [path, bytes] : originals) {
        const auto there = on_gps.find(path);
        if ((there == on_gps.end() || there->second != bytes) && !backed_up.contains(bytes)) {
            lost.push_back(path);
        }
    }
    return lost;
}

std::vector<std::string> backups_not_whole(const std::map<std::string, std::string>& originals,
                                           const fs::path& backups) {
    std::set<std::string> whole;
    for (const auto& [path, bytes] : originals)
        whole.insert(bytes);
    std::vector<std::string> cut;
    // Contents decide, not names: a backup holding AB of an original ABCD is reported, and so is
    // one that matches no listed original for another reason.
    for (const auto& [path, bytes] : files_under(backups)) {
        if (!whole.contains(bytes)) cut.push_back(path);
    }
    return cut;
}

}  // namespace tarnwick::device::testing

/*
 * Plays MTP devices in memory: the system lists and opens shared device objects, and a connection
 * carries out its calls directly on the device's storages and objects. Calls that need the device
 * first check that the connection is open and the device plugged in, then that the IDs given
 * exist, and then look at the injected faults, so a bad ID is reported ahead of a fault.
 * Connections to one device share its state without a lock; the system's mutex guards just its own
 * list, error and counter.
 */
#include "platform/fake_mtp.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace tarnwick::platform {

namespace {

SystemError unknown(std::string_view what, std::string_view id) {
    return {fmt::format("there is no {} {} on the device", what, id), "", 1};
}

SystemError unplugged() {
    return {"the device is not plugged in", "", 5};
}

}  // namespace

FakeMtpDevice::FakeMtpDevice(MtpDeviceInfo info) : info(std::move(info)) {}

// One counter serves storages and objects alike: a storage added first and a folder after it get
// s1 and o2. A number is not used again after a delete.
std::string FakeMtpDevice::next_id(char prefix) {
    return fmt::format("{}{}", prefix, ++last_id_);
}

std::string FakeMtpDevice::add_storage(std::string description,
                                       std::optional<std::uint64_t> free_bytes,
                                       std::optional<std::uint64_t> capacity_bytes) {
    auto id = next_id('s');
    storages.push_back({{id, std::move(description), free_bytes, capacity_bytes}, std::nullopt});
    return id;
}

// Neither ID is checked here; create_folder runs check_place before it calls this, while a test
// that calls it directly must pass IDs that exist.
std::string FakeMtpDevice::add_folder(const std::string& storage,
                                      const std::optional<std::string>& parent, std::string name) {
    auto id = next_id('o');
    objects.push_back({id, storage, parent, std::move(name), true, {}});
    return id;
}

// free_bytes is left alone, so the figure given to add_storage has to allow for this file already:
// with 100 free, adding 10 bytes here leaves 100, and deleting the file through a connection makes
// it 110.
std::string FakeMtpDevice::add_file(const std::string& storage,
                                    const std::optional<std::string>& parent,
                                    std::optional<std::string> name, std::string_view content) {
    auto id = next_id('o');
    const auto* bytes = reinterpret_cast<const std::byte*>(content.data());
    objects.push_back(
        {id, storage, parent, std::move(name), false, {bytes, bytes + content.size()}});
    return id;
}

// The pointer leads into objects, so adding or erasing an object can leave it dangling; use it
// before changing the list.
const FakeMtpFile* FakeMtpDevice::find(const std::string& id) const {
    const auto found = std::find_if(objects.begin(), objects.end(),
                                    [&](const FakeMtpFile& object) { return object.id == id; });
    return found == objects.end() ? nullptr : &*found;
}

// An object without a name matches no name, not even an empty one. The pointers lead into objects,
// as those of find do.
std::vector<const FakeMtpFile*> FakeMtpDevice::named(const std::string& storage,
                                                     const std::optional<std::string>& parent,
                                                     const std::string& name) const {
    std::vector<const FakeMtpFile*> found;
    for (const auto& object : objects)
        if (object.storage == storage && object.parent == parent && object.name == name)
            found.push_back(&object);
    return found;
}

FakeMtpStorage* FakeMtpDevice::find_storage(const std::string& id) {
    for (auto& storage : storages)
        if (storage.storage.id == id) return &storage;
    return nullptr;
}

// Holds a share of the device, so the device outlives the system that opened it for as long as the
// connection exists. The constructor and the first close keep open_connections balanced.
class FakeMtpConnection final : public MtpConnection {
  public:
    explicit FakeMtpConnection(std::shared_ptr<FakeMtpDevice> device) : device_(std::move(device)) {
        ++device_->open_connections;
        ++device_->opens;
    }
    // Dropping a connection closes it. A destructor cannot return the close error, so it is
    // discarded; after an earlier close this does nothing.
    ~FakeMtpConnection() override { (void)close(); }

    std::expected<MtpDeviceProperties, SystemError> device_properties() override {
        if (auto usable = check(); !usable) return std::unexpected(usable.error());
        if (device_->faults.device_properties)
            return std::unexpected(*device_->faults.device_properties);
        return device_->properties;
    }

    std::expected<std::vector<MtpStorage>, SystemError> list_storages() override {
        if (auto usable = check(); !usable) return std::unexpected(usable.error());
        if (device_->faults.list_storages) return std::unexpected(*device_->faults.list_storages);
        std::vector<MtpStorage> storages;
        for (const auto& storage : device_->storages) {
            storages.push_back(storage.storage);
            // Only the copy handed out is changed. The device's own count stays as it is and still
            // decides whether a write fits.
            if (storage.reported_free) storages.back().free_bytes = storage.reported_free;
        }
        return storages;
    }

    std::expected<std::vector<MtpObject>, SystemError> list_objects(
        const std::string& storage, const std::optional<std::string>& parent) override {
        if (auto usable = check(); !usable) return std::unexpected(usable.error());
        if (auto known = check_place(storage, parent); !known)
            return std::unexpected(known.error());
        if (device_->faults.list_objects) return std::unexpected(*device_->faults.list_objects);
        std::vector<MtpObject> listed;
        // Parents are compared as they are, so only direct children are listed, and no parent
        // matches only the objects at the storage's top.
        for (const auto& object : device_->objects)
            if (object.storage == storage && object.parent == parent)
                listed.push_back({object.id, object.name,
                                  object.is_folder ? 0 : object.content.size(), object.is_folder});
        return listed;
    }

    std::expected<std::string, SystemError> create_folder(const std::string& storage,
                                                          const std::optional<std::string>& parent,
                                                          const std::string& name) override {
        if (auto usable = check(); !usable) return std::unexpected(usable.error());
        if (auto known = check_place(storage, parent); !known)
            return std::unexpected(known.error());
        if (device_->faults.create) return std::unexpected(*device_->faults.create);
        return device_->add_folder(storage, parent, name);
    }

    // Hands over at most read_piece bytes at a time, which must be above zero for the loop to
    // advance. For 100 bytes in pieces of 40 the sink gets 40, 40 and 20; with fail_after_bytes at
    // 50 it gets 40 and 10, then the read fails. An empty file returns 0 without calling the sink.
    std::expected<std::uint64_t, MtpTransferError> read_object(const std::string& object,
                                                               const MtpSink& sink) override {
        const auto fail = [](MtpTransferStage stage, SystemError error) {
            return std::unexpected(MtpTransferError{stage, std::move(error)});
        };
        if (auto usable = check(); !usable) return fail(MtpTransferStage::start, usable.error());
        const auto* file = device_->find(object);
        if (!file) return fail(MtpTransferStage::start, unknown("object", object));
        if (file->is_folder)
            return fail(MtpTransferStage::start,
                        {fmt::format("{} is a folder and has no content", object), "", 2});
        // A copy: the sink may be code that changes the device.
        const auto content = file->content;
        const auto limit = device_->faults.fail_after_bytes;
        std::uint64_t sent = 0;
        while (sent < content.size()) {
            auto piece = std::min<std::uint64_t>(device_->read_piece, content.size() - sent);
            if (limit && sent + piece > *limit) piece = *limit - sent;
            // With a limit of 0 the piece is empty, so the sink is not called and the failure
            // below follows at once.
            if (piece > 0) {
                auto taken = sink(std::span(content).subspan(sent, piece));
                if (!taken) return fail(MtpTransferStage::caller, std::move(taken.error()));
                sent += piece;
            }
            if (limit && sent >= *limit)
                return fail(MtpTransferStage::transfer,
                            {fmt::format("could not read {}", object),
                             fmt::format("the device stopped after {} bytes", sent), 3});
        }
        return sent;
    }

    // Collects the data in content and adds the object once all of it has come, so an error from
    // the source, or a transfer or finish fault, leaves no object and no change in free space. A
    // pulled cable is the exception. For a size of 0 the source is never called and the limits on
    // bytes play no part.
    std::expected<std::string, MtpTransferError> create_object(
        const std::string& storage, const std::optional<std::string>& parent,
        const std::string& name, std::uint64_t size, const MtpSource& source) override {
        const auto fail = [](MtpTransferStage stage, SystemError error) {
            return std::unexpected(MtpTransferError{stage, std::move(error)});
        };
        if (auto usable = check(); !usable) return fail(MtpTransferStage::start, usable.error());
        if (auto known = check_place(storage, parent); !known)
            return fail(MtpTransferStage::start, known.error());
        const auto& faults = device_->faults;
        if (faults.create) return fail(MtpTransferStage::start, *faults.create);
        // check_place has just found this storage, so place is not null. It points into storages,
        // so the source must not add a storage during the write.
        auto* place = device_->find_storage(storage);
        // A storage without a free figure takes a file of any size, and a file exactly as large as
        // the free space fits.
        if (place->storage.free_bytes && size > *place->storage.free_bytes)
            return fail(MtpTransferStage::start,
                        {fmt::format("could not write {}", name), "the storage is full", 6});

        std::vector<std::byte> content;
        std::byte buffer[4096];
        // This reference is not const because the countdown is stored on the device and carries
        // over to later writes. Set to 5000, it lets a write of 3000 bytes through and cuts the
        // next one of 3000 after 2000.
        auto& pull = device_->faults.pull_cable_after_bytes;
        while (content.size() < size) {
            // With a limit of 5000, a size of 10000 and a source that fills the buffer, 4096 and
            // 904 bytes are taken before this fails. A file no larger than the limit leaves the
            // loop first and is kept.
            if (faults.fail_after_bytes && content.size() >= *faults.fail_after_bytes)
                return fail(MtpTransferStage::transfer,
                            {fmt::format("could not write {}", name),
                             fmt::format("the device stopped after {} bytes", content.size()), 3});
            if (pull && *pull == 0) {
                // The device had the object announced before the data came, so it keeps what
                // came, and nothing can take it away any more.
                if (place->storage.free_bytes) *place->storage.free_bytes -= content.size();
                // This moves content away, so the free space is charged before it, while the size
                // is still known.
                device_->objects.push_back(
                    {device_->next_id('o'), storage, parent, name, false, std::move(content)});
                device_->plugged_in = false;
                // With the fault cleared, a test that sets plugged_in again gets a device that
                // takes writes as before.
                pull.reset();
                return fail(MtpTransferStage::transfer, unplugged());
            }
            // Neither limit is used up at this point and data is still due, so room ends up at
            // least 1. A source that returns 0 has therefore run out of data, not been offered an
            // empty buffer.
            auto room = std::min<std::uint64_t>(sizeof buffer, size - content.size());
            if (faults.fail_after_bytes)
                room = std::min<std::uint64_t>(room, *faults.fail_after_bytes - content.size());
            if (pull) room = std::min(room, *pull);
            auto got = source(std::span(buffer, room));
            if (!got) return fail(MtpTransferStage::caller, std::move(got.error()));
            if (*got == 0)
                return fail(MtpTransferStage::caller,
                            {fmt::format("the data for {} ended after {} of {} bytes", name,
                                         content.size(), size),
                             "", 0});
            // A source that reports more than it was offered is held to room, which keeps the copy
            // inside buffer and content within size and the limits.
            const auto taken = std::min<std::size_t>(*got, room);
            content.insert(content.end(), buffer, buffer + taken);
            if (pull) *pull -= taken;
        }
        // Checked before the object is added and the space charged, so the refused file leaves no
        // trace.
        if (faults.finish) return fail(MtpTransferStage::finish, *faults.finish);

        auto id = device_->next_id('o');
        device_->objects.push_back({id, storage, parent, name, false, std::move(content)});
        if (place->storage.free_bytes) *place->storage.free_bytes -= size;
        if (faults.lose_written_id)
            return fail(MtpTransferStage::find,
                        {fmt::format("wrote {} but the device gave no ID for it", name), "", 0});
        return id;
    }

    std::expected<void, SystemError> delete_object(const std::string& object) override {
        if (auto usable = check(); !usable) return std::unexpected(usable.error());
        const auto* file = device_->find(object);
        if (!file) return std::unexpected(unknown("object", object));
        if (device_->faults.delete_object) return std::unexpected(*device_->faults.delete_object);
        // read_only holds object IDs, not names, so a renamed object stays protected.
        if (std::ranges::find(device_->faults.read_only, object) != device_->faults.read_only.end())
            return std::unexpected(SystemError{fmt::format("could not delete {}", object),
                                               "the object is read-only", 0x200D});
        // A folder must be emptied first. Looking at direct children is enough, since anything
        // deeper has a parent that is itself such a child or lies below one.
        const bool has_children =
            std::any_of(device_->objects.begin(), device_->objects.end(),
                        [&](const FakeMtpFile& child) { return child.parent == object; });
        if (has_children)
            return std::unexpected(SystemError{fmt::format("could not delete {}", object),
                                               "the folder is not empty", 4});
        // The space is given back before the erase because file points into objects. A folder has
        // no content, so it adds 0.
        if (auto* place = device_->find_storage(file->storage); place && place->storage.free_bytes)
            *place->storage.free_bytes += file->content.size();
        std::erase_if(device_->objects, [&](const FakeMtpFile& each) { return each.id == object; });
        return {};
    }

    // Only the name changes: the ID, place and content stay, and a name already used in the folder
    // is accepted. Refused renames are not counted.
    std::expected<void, SystemError> rename_object(const std::string& object,
                                                   const std::string& name) override {
        if (auto usable = check(); !usable) return std::unexpected(usable.error());
        auto found = std::find_if(device_->objects.begin(), device_->objects.end(),
                                  [&](const FakeMtpFile& each) { return each.id == object; });
        if (found == device_->objects.end()) return std::unexpected(unknown("object", object));
        if (device_->faults.rename) return std::unexpected(*device_->faults.rename);
        found->name = name;
        ++device_->renames;
        return {};
    }

    // The connection is marked closed before the fault is looked at, so a close that reports an
    // error has still closed it, and a second call succeeds without lowering the count again. It
    // works on an unplugged device too.
    std::expected<void, SystemError> close() override {
        if (closed_) return {};
        closed_ = true;
        --device_->open_connections;
        if (device_->faults.close) return std::unexpected(*device_->faults.close);
        return {};
    }

  private:
    std::expected<void, SystemError> check() const {
        if (closed_) return std::unexpected(SystemError{"the connection is closed", "", 5});
        if (!device_->plugged_in) return std::unexpected(unplugged());
        return {};
    }

    // No parent means the storage's top. A parent that is a file, or a folder on another storage,
    // is reported as an unknown folder.
    std::expected<void, SystemError> check_place(const std::string& storage,
                                                 const std::optional<std::string>& parent) const {
        if (!device_->find_storage(storage)) return std::unexpected(unknown("storage", storage));
        if (parent) {
            const auto* folder = device_->find(*parent);
            if (!folder || !folder->is_folder || folder->storage != storage)
                return std::unexpected(unknown("folder", *parent));
        }
        return {};
    }

    std::shared_ptr<FakeMtpDevice> device_;
    bool closed_ = false;
};

// The caller gets the same object the system lists, so changes a test makes to it show in
// connections already open.
std::shared_ptr<FakeMtpDevice> FakeMtpSystem::add_device(MtpDeviceInfo info) {
    auto device = std::make_shared<FakeMtpDevice>(std::move(info));
    std::lock_guard guard(lock_);
    devices_.push_back(device);
    return device;
}

void FakeMtpSystem::fail_listing(std::optional<SystemError> error) {
    std::lock_guard guard(lock_);
    list_error_ = std::move(error);
}

int FakeMtpSystem::list_calls() const {
    std::lock_guard guard(lock_);
    return list_calls_;
}

// A failed listing is counted as well. Unplugged devices are left out but kept in devices_, so
// they are listed again once plugged_in is set.
std::expected<std::vector<MtpDeviceInfo>, SystemError> FakeMtpSystem::list_devices() {
    std::lock_guard guard(lock_);
    ++list_calls_;
    if (list_error_) return std::unexpected(*list_error_);
    std::vector<MtpDeviceInfo> listed;
    for (const auto& device : devices_)
        if (device->plugged_in) listed.push_back(device->info);
    return listed;
}

// Unplugged devices are passed over even when the path matches, so a later device with the same
// path can be opened in their place. When the open fault is set no connection is made, and opens
// does not rise.
std::expected<std::unique_ptr<MtpConnection>, SystemError> FakeMtpSystem::open_device(
    std::string_view path) {
    std::lock_guard guard(lock_);
    for (const auto& device : devices_) {
        if (device->info.path != path || !device->plugged_in) continue;
        if (device->faults.open) return std::unexpected(*device->faults.open);
        return std::make_unique<FakeMtpConnection>(device);
    }
    return std::unexpected(
        SystemError{fmt::format("could not open {}", path), "it is no longer plugged in", 5});
}

}  // namespace tarnwick::platform

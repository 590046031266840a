/*
 * Lists, opens and talks to MTP devices through libmtp. Listing and opening both detect the
 * plugged-in devices afresh under one process-wide lock, and opening picks the device whose path,
 * built from its USB position and IDs, equals the one asked for. The connection then owns libmtp's
 * handle until it is closed. Its methods turn text IDs back into numbers, clear the device's error
 * stack before the main libmtp call, and build a failure's text from what that call left there.
 * File contents pass through C callbacks that reach the caller's sink or source by a state
 * pointer. The connection's methods take no lock, so calls on one connection must not overlap.
 */
#include "platform/mtp.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <libmtp.h>

namespace tarnwick::platform {

namespace {

// libmtp keeps one USB context for the process; listing and opening go one at a time.
std::mutex& libmtp_lock() {
    // A function's static is made on first use, and C++ makes that safe between threads.
    // list_devices and open_device hold this lock from detection to their return; a connection's
    // own calls do not take it.
    static std::mutex lock;
    return lock;
}

// Stands in when libmtp gives a number but no text: detect has nothing else to show, and errors()
// falls back on it when the stack held no words.
const char* error_number_text(LIBMTP_error_number_t number) {
    switch (number) {
        case LIBMTP_ERROR_NONE:
            return "";
        case LIBMTP_ERROR_GENERAL:
            return "general error";
        case LIBMTP_ERROR_PTP_LAYER:
            return "the device's protocol layer failed";
        case LIBMTP_ERROR_USB_LAYER:
            return "USB failed";
        case LIBMTP_ERROR_MEMORY_ALLOCATION:
            return "out of memory";
        case LIBMTP_ERROR_NO_DEVICE_ATTACHED:
            return "no device is attached";
        case LIBMTP_ERROR_STORAGE_FULL:
            return "the storage is full";
        case LIBMTP_ERROR_CONNECTING:
            return "could not connect to the device";
        case LIBMTP_ERROR_CANCELLED:
            return "cancelled";
    }
    // Reached by a number outside the enumerators, which can happen because errors() casts a plain
    // int. With no default in the switch, a compiler can warn when an enumerator is not handled.
    return "unknown error";
}

// Eight padded hexadecimal digits after a letter give each ID a fixed width of nine characters,
// which parse_id relies on. Storage 65537 becomes "s00010001" and object 42 becomes "o0000002A".
std::string storage_id(std::uint32_t id) {
    return fmt::format("s{:08X}", id);
}
std::string object_id(std::uint32_t id) {
    return fmt::format("o{:08X}", id);
}

// Undoes storage_id and object_id. The prefix keeps an object's ID from being taken for a
// storage's, and the reverse: "o0000002A" gives 42 with prefix 'o' and none with 's'.
std::optional<std::uint32_t> parse_id(char prefix, std::string_view text) {
    // The size test comes first because front() on an empty string is undefined. Eight digits
    // after the prefix also cannot overflow 32 bits.
    if (text.size() != 9 || text.front() != prefix) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
    // from_chars stops quietly at the first character that is no hexadecimal digit, so the end
    // must be compared too: "s0001000G" parses seven digits and is refused here.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

SystemError bad_id(std::string_view id) {
    return {fmt::format("{} is not an ID of this device", id), "", LIBMTP_ERROR_GENERAL};
}

// For strings that libmtp allocates and leaves to the caller to free: the text is copied, then the
// original released. Null means the device gave no answer and becomes none.
std::optional<std::string> take_text(char* text) {
    if (!text) return std::nullopt;
    std::string copy(text);
    std::free(text);
    return copy;
}

// Owns the array that libmtp allocates with malloc during detection. Copying is deleted because
// two owners would free the same list twice; freeing the initial null does nothing.
struct RawDevices {
    LIBMTP_raw_device_t* list = nullptr;
    int count = 0;
    RawDevices() = default;
    RawDevices(const RawDevices&) = delete;
    RawDevices& operator=(const RawDevices&) = delete;
    ~RawDevices() { std::free(list); }
};

// The path is rebuilt and compared as a whole in open_device, so listing and opening must share
// this one format. Bus 1, device 7, vendor 0x1234 and product 0xAB give
// "usb:1:7#vid_1234&pid_00ab".
std::string device_path(const LIBMTP_raw_device_t& raw) {
    return fmt::format("usb:{}:{}#vid_{:04x}&pid_{:04x}", raw.bus_location, raw.devnum,
                       raw.device_entry.vendor_id, raw.device_entry.product_id);
}

// Called with the lock held.
std::expected<void, SystemError> detect(RawDevices& devices) {
    // LIBMTP_Init has to run before other libmtp calls, and once is enough for the process.
    // Connections exist only after a detection, so they need no such step.
    static std::once_flag started;
    std::call_once(started, [] { LIBMTP_Init(); });
    const auto result = LIBMTP_Detect_Raw_Devices(&devices.list, &devices.count);
    if (result == LIBMTP_ERROR_NONE) return {};
    // libmtp reports an empty bus as an error; here it is a success with no devices, so
    // list_devices returns an empty list and open_device goes on to its own "no longer plugged in"
    // answer.
    if (result == LIBMTP_ERROR_NO_DEVICE_ATTACHED) {
        devices.count = 0;
        return {};
    }
    return std::unexpected(
        SystemError{"could not list the MTP devices", error_number_text(result), result});
}

// Sole owner of the libmtp handle. A null device_ means closed, and the public methods other than
// close() test for it before they touch libmtp; path_ is kept for the text of that refusal.
class LibmtpConnection final : public MtpConnection {
  public:
    LibmtpConnection(LIBMTP_mtpdevice_t* device, std::string path)
        : device_(device), path_(std::move(path)) {}
    // close() does nothing on a handle already released, so closing by hand and then destroying
    // the object releases the device once.
    ~LibmtpConnection() override { (void)close(); }

    std::expected<MtpDeviceProperties, SystemError> device_properties() override {
        if (!device_) return std::unexpected(closed());
        MtpDeviceProperties properties;
        // A property the device will not give comes back null and stays none, without failing the
        // whole call.
        properties.model = take_text(LIBMTP_Get_Modelname(device_));
        properties.friendly_name = take_text(LIBMTP_Get_Friendlyname(device_));
        properties.manufacturer = take_text(LIBMTP_Get_Manufacturername(device_));
        properties.firmware = take_text(LIBMTP_Get_Deviceversion(device_));
        properties.serial_number = take_text(LIBMTP_Get_Serialnumber(device_));
        properties.protocol = "MTP";
        // Refused properties may have left entries on the stack; they are not failures of this
        // call, so they are dropped.
        LIBMTP_Clear_Errorstack(device_);
        return properties;
    }

    std::expected<std::vector<MtpStorage>, SystemError> list_storages() override {
        if (!device_) return std::unexpected(closed());
        LIBMTP_Clear_Errorstack(device_);
        // This call refreshes the list hanging from the device handle, and leaving it unsorted
        // keeps the device's own order.
        const int result = LIBMTP_Get_Storage(device_, LIBMTP_STORAGE_SORTBY_NOTSORTED);
        if (result < 0) return std::unexpected(errors("could not list the storages"));
        // 1: the device gave the storages' IDs but not their sizes.
        const bool sizes_known = result == 0;
        std::vector<MtpStorage> storages;
        // The list still belongs to the handle, so its strings are copied and nothing is freed
        // here.
        for (auto* storage = device_->storage; storage; storage = storage->next) {
            MtpStorage entry;
            entry.id = storage_id(storage->id);
            if (storage->StorageDescription) entry.description = storage->StorageDescription;
            // Without sizes the two fields stay none, so a caller can tell "not known" from a full
            // storage with 0 bytes free.
            if (sizes_known) {
                entry.free_bytes = storage->FreeSpaceInBytes;
                entry.capacity_bytes = storage->MaxCapacity;
            }
            storages.push_back(std::move(entry));
        }
        return storages;
    }

    std::expected<std::vector<MtpObject>, SystemError> list_objects(
        const std::string& storage, const std::optional<std::string>& parent) override {
        if (!device_) return std::unexpected(closed());
        const auto storage_number = parse_id('s', storage);
        if (!storage_number) return std::unexpected(bad_id(storage));
        // Listing marks the storage's top with this constant, while create_folder and
        // create_object pass 0 as the parent for it. The values are not interchangeable.
        std::uint32_t parent_number = LIBMTP_FILES_AND_FOLDERS_ROOT;
        if (parent) {
            const auto number = parse_id('o', *parent);
            if (!number) return std::unexpected(bad_id(*parent));
            parent_number = *number;
        }
        LIBMTP_Clear_Errorstack(device_);
        auto* files = LIBMTP_Get_Files_And_Folders(device_, *storage_number, parent_number);
        std::vector<MtpObject> objects;
        while (files) {
            // The link is read before the entry is destroyed below, since the caller of this
            // libmtp function owns the list and frees it one entry at a time.
            auto* next = files->next;
            MtpObject object;
            object.id = object_id(files->item_id);
            if (files->filename) object.name = files->filename;
            object.is_folder = files->filetype == LIBMTP_FILETYPE_FOLDER;
            object.size = object.is_folder ? 0 : files->filesize;
            objects.push_back(std::move(object));
            LIBMTP_destroy_file_t(files);
            files = next;
        }
        // An empty answer is either an empty folder or a failure; only the error stack tells.
        if (objects.empty() && LIBMTP_Get_Errorstack(device_))
            return std::unexpected(errors("could not list a folder"));
        return objects;
    }

    std::expected<std::string, SystemError> create_folder(const std::string& storage,
                                                          const std::optional<std::string>& parent,
                                                          const std::string& name) override {
        if (!device_) return std::unexpected(closed());
        const auto storage_number = parse_id('s', storage);
        if (!storage_number) return std::unexpected(bad_id(storage));
        std::uint32_t parent_number = 0;
        if (parent) {
            const auto number = parse_id('o', *parent);
            if (!number) return std::unexpected(bad_id(*parent));
            parent_number = *number;
        }
        LIBMTP_Clear_Errorstack(device_);
        // libmtp takes the name as a writable char pointer and may change it, so it gets a copy
        // and the caller's string stays as it was, also for the error text.
        std::string writable = name;
        const auto id =
            LIBMTP_Create_Folder(device_, writable.data(), parent_number, *storage_number);
        // libmtp returns the new folder's ID, with 0 standing for failure.
        if (id == 0)
            return std::unexpected(errors(fmt::format("could not make the folder {}", name)));
        return object_id(id);
    }

    std::expected<std::uint64_t, MtpTransferError> read_object(const std::string& object,
                                                               const MtpSink& sink) override {
        if (!device_) return std::unexpected(MtpTransferError{MtpTransferStage::start, closed()});
        const auto number = parse_id('o', object);
        if (!number)
            return std::unexpected(MtpTransferError{MtpTransferStage::start, bad_id(object)});
        // State shared with the callback below. That callback must capture nothing to convert to
        // the C function pointer libmtp expects, so the sink, the count and a sink's error travel
        // through a pointer to this struct.
        struct Reading {
            const MtpSink* sink;
            std::uint64_t count = 0;
            std::optional<SystemError> caller_error;
        } reading{&sink, 0, std::nullopt};
        const auto put = [](void*, void* state, std::uint32_t length, unsigned char* data,
                            std::uint32_t* taken) -> std::uint16_t {
            auto& self = *static_cast<Reading*>(state);
            auto done = (*self.sink)(
                std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), length));
            if (!done) {
                // libmtp passes on only a return code, so the sink's own error is parked here and
                // picked up after the transfer has stopped.
                self.caller_error = std::move(done.error());
                return LIBMTP_HANDLER_RETURN_ERROR;
            }
            // Counted after the sink has accepted the piece. The total is the method's result, and
            // on failure it tells a read that never began from one cut off part-way.
            self.count += length;
            *taken = length;
            return LIBMTP_HANDLER_RETURN_OK;
        };
        LIBMTP_Clear_Errorstack(device_);
        if (LIBMTP_Get_File_To_Handler(device_, *number, put, &reading, nullptr, nullptr) != 0) {
            // Checked before the device's stack: when the sink stopped the read, libmtp's failure
            // is merely the consequence, and the caller should get the sink's error.
            if (reading.caller_error)
                return std::unexpected(
                    MtpTransferError{MtpTransferStage::caller, std::move(*reading.caller_error)});
            const auto stage =
                reading.count == 0 ? MtpTransferStage::start : MtpTransferStage::transfer;
            return std::unexpected(
                MtpTransferError{stage, errors(fmt::format("could not read {}", object))});
        }
        return reading.count;
    }

    std::expected<std::string, MtpTransferError> create_object(
        const std::string& storage, const std::optional<std::string>& parent,
        const std::string& name, std::uint64_t size, const MtpSource& source) override {
        const auto refuse = [](SystemError error) {
            return std::unexpected(MtpTransferError{MtpTransferStage::start, std::move(error)});
        };
        if (!device_) return refuse(closed());
        const auto storage_number = parse_id('s', storage);
        if (!storage_number) return refuse(bad_id(storage));
        std::uint32_t parent_number = 0;
        if (parent) {
            const auto number = parse_id('o', *parent);
            if (!number) return refuse(bad_id(*parent));
            parent_number = *number;
        }

        struct Sending {
            const MtpSource* source;
            std::uint64_t size;
            std::uint64_t sent = 0;
            std::string name;
            std::optional<SystemError> caller_error;
        } sending{&source, size, 0, name, std::nullopt};
        const auto get = [](void*, void* state, std::uint32_t wanted, unsigned char* data,
                            std::uint32_t* given) -> std::uint16_t {
            auto& self = *static_cast<Sending*>(state);
            // Never asks the source for more than the declared size. With size 10, 8 bytes sent
            // and 4 wanted, room is 2; once everything is sent it is 0 and the source is not
            // called. The minimum is taken in 64 bits so that sizes beyond 4 GiB are not cut, and
            // it fits 32 bits because wanted does.
            const auto room =
                static_cast<std::size_t>(std::min<std::uint64_t>(wanted, self.size - self.sent));
            std::size_t filled = 0;
            // A source may give less than the buffer holds, so it is asked again until the piece
            // is full.
            while (filled < room) {
                auto got = (*self.source)(std::span<std::byte>(
                    reinterpret_cast<std::byte*>(data) + filled, room - filled));
                if (!got) {
                    self.caller_error = std::move(got.error());
                    return LIBMTP_HANDLER_RETURN_ERROR;
                }
                // Room is left here, so an end now means fewer bytes than promised. sent covers
                // earlier pieces and filled the current one: 8 and 1 of 10 read "ended after 9 of
                // 10 bytes".
                if (*got == 0) {
                    self.caller_error =
                        SystemError{fmt::format("the data for {} ended after {} of {} bytes",
                                                self.name, self.sent + filled, self.size),
                                    "", 0};
                    return LIBMTP_HANDLER_RETURN_ERROR;
                }
                // Limits a source that claims more than its buffer held, so that filled cannot
                // pass room and room - filled cannot wrap around.
                filled += std::min(*got, room - filled);
            }
            self.sent += filled;
            *given = static_cast<std::uint32_t>(filled);
            return LIBMTP_HANDLER_RETURN_OK;
        };

        LIBMTP_file_t* file = LIBMTP_new_file_t();
        // Destroying the record frees its name with free(), so the name must come from malloc, as
        // strdup's copy does.
        file->filename = strdup(name.c_str());
        file->filesize = size;
        file->filetype = LIBMTP_FILETYPE_UNKNOWN;
        file->parent_id = parent_number;
        file->storage_id = *storage_number;
        LIBMTP_Clear_Errorstack(device_);
        const int result =
            LIBMTP_Send_File_From_Handler(device_, get, &sending, file, nullptr, nullptr);
        // libmtp writes the new object's ID into the record, so it must be read before the record
        // is destroyed. It is kept for failures too, where a value other than 0 means the device
        // had already made the object.
        const std::uint32_t made = file->item_id;
        LIBMTP_destroy_file_t(file);
        if (result == 0) {
            if (made == 0)
                return std::unexpected(MtpTransferError{
                    MtpTransferStage::find,
                    {fmt::format("wrote {} but the device gave no ID for it", name), "", 0}});
            return object_id(made);
        }

        // Taken before the clean-up below, which uses the same error stack and then clears it;
        // later, the reason for the failed write would be gone.
        auto failure = errors(fmt::format("could not write {}", name));
        // The device announces the object before the data; a cut-off transfer must not leave it.
        if (made != 0) {
            LIBMTP_Delete_Object(device_, made);
            LIBMTP_Clear_Errorstack(device_);
        }
        if (sending.caller_error)
            return std::unexpected(
                MtpTransferError{MtpTransferStage::caller, std::move(*sending.caller_error)});
        // With size 1000: no ID means the device refused at the start, an ID with 400 bytes sent
        // means the transfer broke, and an ID with all 1000 sent means the device failed at the
        // end. An empty file that got an ID counts as the last case, since 0 is not below 0.
        const auto stage = made == 0             ? MtpTransferStage::start
                           : sending.sent < size ? MtpTransferStage::transfer
                                                 : MtpTransferStage::finish;
        return std::unexpected(MtpTransferError{stage, std::move(failure)});
    }

    std::expected<void, SystemError> delete_object(const std::string& object) override {
        if (!device_) return std::unexpected(closed());
        const auto number = parse_id('o', object);
        if (!number) return std::unexpected(bad_id(object));
        LIBMTP_Clear_Errorstack(device_);
        if (LIBMTP_Delete_Object(device_, *number) != 0)
            return std::unexpected(errors(fmt::format("could not delete {}", object)));
        return {};
    }

    std::expected<void, SystemError> rename_object(const std::string& object,
                                                   const std::string& name) override {
        if (!device_) return std::unexpected(closed());
        const auto number = parse_id('o', object);
        if (!number) return std::unexpected(bad_id(object));
        LIBMTP_Clear_Errorstack(device_);
        // The file's record carries its format, which decides whether the device lets the name
        // be set.
        LIBMTP_file_t* file = LIBMTP_Get_Filemetadata(device_, *number);
        if (!file)
            return std::unexpected(errors(fmt::format("could not rename {} to {}", object, name)));
        const int result = LIBMTP_Set_File_Name(device_, file, name.c_str());
        // Freed before the result is looked at, so both outcomes release it; errors() reads the
        // device's stack and does not need the record.
        LIBMTP_destroy_file_t(file);
        if (result != 0)
            return std::unexpected(errors(fmt::format("could not rename {} to {}", object, name)));
        return {};
    }

    std::expected<void, SystemError> close() override {
        if (device_) LIBMTP_Release_Device(device_);
        // Marks the connection closed, which makes later calls refuse and a second close harmless.
        device_ = nullptr;
        return {};
    }

  private:
    SystemError closed() const {
        return {fmt::format("the connection to {} is closed", path_), "", LIBMTP_ERROR_GENERAL};
    }

    // The device's error stack, which the call just made filled, as one error.
    SystemError errors(std::string context) {
        // Starts as a general error, which stays when the stack is empty; the message then becomes
        // "general error".
        SystemError error{std::move(context), "", LIBMTP_ERROR_GENERAL};
        // Joins the entries' texts with "; " after trimming line ends and spaces: "first \n" and
        // "second" become "first; second". The code is that of the last entry, even if that entry
        // has no text.
        for (auto* entry = LIBMTP_Get_Errorstack(device_); entry; entry = entry->next) {
            std::string_view text = entry->error_text ? entry->error_text : "";
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.remove_suffix(1);
            if (!text.empty()) {
                if (!error.message.empty()) error.message += "; ";
                error.message += text;
            }
            error.code = entry->errornumber;
        }
        // Empties the stack once it is copied, so a second call to errors() would not find the
        // same entries. The text fallback below needs only the code.
        LIBMTP_Clear_Errorstack(device_);
        if (error.message.empty())
            error.message = error_number_text(static_cast<LIBMTP_error_number_t>(error.code));
        return error;
    }

    LIBMTP_mtpdevice_t* device_;
    std::string path_;
};

}  // namespace

LibmtpSystem::LibmtpSystem() = default;

std::expected<std::vector<MtpDeviceInfo>, SystemError> LibmtpSystem::list_devices() {
    std::lock_guard guard(libmtp_lock());
    RawDevices raw;
    if (auto detected = detect(raw); !detected) return std::unexpected(detected.error());
    std::vector<MtpDeviceInfo> devices;
    // Filled from what detection returned, without opening a device. The product and vendor names
    // may be null and then stay empty.
    for (int i = 0; i < raw.count; ++i) {
        const auto& device = raw.list[i];
        MtpDeviceInfo info;
        info.path = device_path(device);
        if (device.device_entry.product) info.friendly_name = device.device_entry.product;
        if (device.device_entry.vendor) info.manufacturer = device.device_entry.vendor;
        info.description =
            fmt::format("MTP device on USB bus {}, device {}", device.bus_location, device.devnum);
        info.vendor_id = device.device_entry.vendor_id;
        info.product_id = device.device_entry.product_id;
        devices.push_back(std::move(info));
    }
    return devices;
}

std::expected<std::unique_ptr<MtpConnection>, SystemError> LibmtpSystem::open_device(
    std::string_view path) {
    std::lock_guard guard(libmtp_lock());
    RawDevices raw;
    if (auto detected = detect(raw); !detected) return std::unexpected(detected.error());
    for (int i = 0; i < raw.count; ++i) {
        // Matched against a fresh detection, so a path from an earlier listing fails if the device
        // has left or come back under another device number.
        if (device_path(raw.list[i]) != path) continue;
        // Opening uncached skips reading the device's whole object tree up front; list_objects
        // asks for one folder at a time instead.
        auto* device = LIBMTP_Open_Raw_Device_Uncached(&raw.list[i]);
        if (!device)
            return std::unexpected(SystemError{fmt::format("could not open {}", path),
                                               "the device did not answer, or another program "
                                               "holds it",
                                               LIBMTP_ERROR_CONNECTING});
        // Drops whatever opening left on the stack, so the connection starts with an empty one.
        LIBMTP_Clear_Errorstack(device);
        return std::make_unique<LibmtpConnection>(device, std::string(path));
    }
    return std::unexpected(SystemError{fmt::format("could not open {}", path),
                                       "it is no longer plugged in",
                                       LIBMTP_ERROR_NO_DEVICE_ATTACHED});
}

}  // namespace tarnwick::platform

/*
 * Unmounts the file systems on a set of disks and then powers off their drives, by calling udisks
 * over D-Bus. An ejection opens its own bus connection, takes one snapshot of udisks' objects,
 * finds each requested disk in it, unmounts, and powers off last; the later steps work from that
 * snapshot and do not ask again. Failures up to and including unmounting end the ejection with an
 * error, while a drive that cannot be powered off only adds a note. GLib errors pass through one
 * translation into EjectError, and a busy volume leads to a scan of /proc for the programs holding
 * it.
 */
#include "platform/eject.hpp"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/sysmacros.h>

namespace tarnwick::platform {
using detail::classify_udisks_error;
using detail::programs_using;

namespace fs = std::filesystem;

namespace {

// The name the calls are addressed to. The interface names below serve twice: as keys when reading
// the snapshot, and some of them as the interface a method is called on.
constexpr const char* udisks_name = "org.freedesktop.UDisks2";
constexpr const char* block_interface = "org.freedesktop.UDisks2.Block";
constexpr const char* filesystem_interface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* partition_interface = "org.freedesktop.UDisks2.Partition";
constexpr const char* drive_interface = "org.freedesktop.UDisks2.Drive";

// The deleters let unique_ptr own GLib's objects. unique_ptr does not run a deleter on a null
// pointer, so none of them has to test for it.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Cancellable = std::unique_ptr<GCancellable, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Text = std::unique_ptr<gchar, GFree>;

// Cancels a GIO operation that has not ended in time.
class Deadline {
  public:
    // Starts a thread that sleeps until the destructor sets done_ or the limit passes. The
    // cancellable is only borrowed, so it must outlive this object: declare it first, as connect
    // does.
    Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
        : thread_([this, cancellable, limit] {
              std::unique_lock guard(lock_);
              // The predicate copes with spurious wake-ups and with a destructor that ran before
              // the wait began. wait_for yields false only if done_ is still unset when the limit
              // is over. expired_ is set under the lock before cancelling, so whoever sees the
              // operation cancelled by this thread also reads expired() as true.
              if (!ended_.wait_for(guard, limit, [this] { return done_; })) {
                  expired_ = true;
                  g_cancellable_cancel(cancellable);
              }
          }) {}

    ~Deadline() {
        {
            // Setting done_ under the lock keeps the notification from falling between the
            // thread's test of the predicate and its going to sleep, which would make the join
            // last for the whole limit.
            std::lock_guard guard(lock_);
            done_ = true;
        }
        ended_.notify_one();
        // After the join the thread can no longer touch the members or the cancellable, so both
        // may be destroyed.
        thread_.join();
    }

    bool expired() {
        std::lock_guard guard(lock_);
        return expired_;
    }

  private:
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    bool expired_ = false;
    // Must stay the last member: members are initialised in order of declaration, and the thread
    // uses the lock, the condition and both flags as soon as it starts.
    std::thread thread_;
};

// Translates a GLib error, which must not be null and stays the caller's. An error sent by the
// other side carries a D-Bus name, which decides the problem; a local one, such as a call timeout,
// has none and is classified as failed.
EjectError error_from(std::string context, GError* error) {
    EjectError result;
    result.error.context = std::move(context);
    result.error.code = error->code;
    if (g_dbus_error_is_remote_error(error)) {
        Text name(g_dbus_error_get_remote_error(error));
        result.error_name = name ? name.get() : "";
        // Stripping removes the "GDBus.Error:<name>: " prefix in place, so it is done on a copy
        // and the caller's error keeps its text.
        Error stripped(g_error_copy(error));
        g_dbus_error_strip_remote_error(stripped.get());
        result.error.message = stripped->message;
    } else {
        result.error.message = error->message;
    }
    result.problem = classify_udisks_error(result.error_name);
    return result;
}

// Gives the first line without trailing blanks or line ends. A file that cannot be opened gives an
// empty string, as when a process ends during the scan.
std::string trimmed_file(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The value must be a byte string: the callers look it up with that type.
std::string bytestring(GVariant* value) {
    assert(g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING));
    gsize length = 0;
    // The bytes belong to the variant and are copied into the string, so the result may outlive
    // it. For example, the nine bytes of "/dev/sdb" and its NUL become eight characters.
    const auto* bytes =
        static_cast<const char*>(g_variant_get_fixed_array(value, &length, sizeof(guchar)));
    std::string text(bytes, length);
    // udisks ends its byte strings with a NUL.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// What the ejection needs of one udisks block object. A property udisks does not give keeps its
// default, so table stays empty for anything but a partition, and mount_points stays empty without
// a mounted file system.
struct Block {
    std::string object;
    guint64 number = 0;
    // The object path of the drive, the key into UdisksObjects::drives.
    std::string drive;
    std::string device;
    std::string table;  // the whole disk's object, for a partition
    std::vector<std::string> mount_points;
};

struct Drive {
    bool can_power_off = false;
    std::string sibling_id;
};

struct UdisksObjects {
    std::vector<Block> blocks;
    std::map<std::string, Drive> drives;
};

// Copies the needed properties out of the GetManagedObjects reply, so the result does not depend
// on the variant's lifetime. The reply must have the type unpacked here; call has GIO check that.
UdisksObjects read_objects(GVariant* reply) {
    UdisksObjects found;
    GVariantIter* objects = nullptr;
    g_variant_get(reply, "(a{oa{sa{sv}}})", &objects);
    const gchar* path = nullptr;
    GVariant* raw_interfaces = nullptr;
    // The "&o" path is borrowed from the reply, but "@" hands over a new reference to the
    // interfaces on every round, which is why it goes straight into a Variant.
    while (g_variant_iter_next(objects, "{&o@a{sa{sv}}}", &path, &raw_interfaces)) {
        Variant interfaces(raw_interfaces);
        const auto lookup = [&](const char* name) {
            return Variant(g_variant_lookup_value(interfaces.get(), name, G_VARIANT_TYPE_VARDICT));
        };
        if (const auto block = lookup(block_interface)) {
            Block entry;
            entry.object = path;
            g_variant_lookup(block.get(), "DeviceNumber", "t", &entry.number);
            const gchar* drive = nullptr;
            if (g_variant_lookup(block.get(), "Drive", "&o", &drive)) entry.drive = drive;
            if (Variant device{
                    g_variant_lookup_value(block.get(), "Device", G_VARIANT_TYPE_BYTESTRING)})
                entry.device = bytestring(device.get());
            if (const auto partition = lookup(partition_interface)) {
                const gchar* table = nullptr;
                if (g_variant_lookup(partition.get(), "Table", "&o", &table)) entry.table = table;
            }
            if (const auto filesystem = lookup(filesystem_interface)) {
                if (Variant points{g_variant_lookup_value(filesystem.get(), "MountPoints",
                                                          G_VARIANT_TYPE("aay"))}) {
                    const gsize count = g_variant_n_children(points.get());
                    for (gsize i = 0; i < count; ++i) {
                        Variant point(g_variant_get_child_value(points.get(), i));
                        entry.mount_points.push_back(bytestring(point.get()));
                    }
                }
            }
            found.blocks.push_back(std::move(entry));
        }
        if (const auto drive = lookup(drive_interface)) {
            Drive entry;
            // GLib writes a gboolean, which is an int; passing the address of the bool member
            // would let it write past that member.
            gboolean can_power_off = FALSE;
            g_variant_lookup(drive.get(), "CanPowerOff", "b", &can_power_off);
            entry.can_power_off = can_power_off;
            const gchar* sibling = nullptr;
            if (g_variant_lookup(drive.get(), "SiblingId", "&s", &sibling))
                entry.sibling_id = sibling;
            found.drives.emplace(path, std::move(entry));
        }
    }
    g_variant_iter_free(objects);
    return found;
}

// Opens a connection within connect_timeout, one limit shared by finding the address and
// connecting to it. A bus_address in the options replaces the system bus.
std::expected<Connection, EjectError> connect(const UdisksEjector::Options& options) {
    Cancellable cancellable(g_cancellable_new());
    Deadline deadline(cancellable.get(), options.connect_timeout);
    GError* raw = nullptr;
    Text address;
    if (options.bus_address) {
        address.reset(g_strdup(options.bus_address->c_str()));
    } else {
        address.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable.get(), &raw));
    }
    Connection bus;
    // Skipped when the address lookup failed, so raw still holds that first error and is not
    // passed on to a second GLib call already set.
    if (address) {
        bus.reset(g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable.get(), &raw));
    }
    if (bus) return bus;
    Error error(raw);
    auto failure = error_from("could not connect to the system bus", error.get());
    // After the limit GIO only reports that the operation was cancelled; this turns it into a
    // timeout the user can understand.
    if (deadline.expired()) {
        failure.error.message =
            fmt::format("it did not answer within {} ms", options.connect_timeout.count());
        failure.error.code = G_IO_ERROR_TIMED_OUT;
    }
    return std::unexpected(std::move(failure));
}

// Calls a udisks method and waits for the answer. A floating arguments variant is consumed by the
// call, so each call needs a new one. A null reply type accepts any answer. Since interactive
// authorization is allowed, the timeout also has to cover the time a user takes to answer a
// password prompt.
std::expected<Variant, EjectError> call(GDBusConnection* bus, const std::string& object,
                                        const char* interface, const char* method,
                                        GVariant* arguments, const GVariantType* reply,
                                        std::chrono::milliseconds timeout,
                                        const std::string& context) {
    GError* raw = nullptr;
    Variant result(g_dbus_connection_call_sync(bus, udisks_name, object.c_str(), interface, method,
                                               arguments, reply,
                                               G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION,
                                               static_cast<gint>(timeout.count()), nullptr, &raw));
    if (result) return result;
    Error error(raw);
    return std::unexpected(error_from(context, error.get()));
}

GVariant* no_options() {
    // A null in place of the builder makes an empty a{sv} dictionary.
    return g_variant_new("(a{sv})", nullptr);
}

}  // namespace

EjectProblem detail::classify_udisks_error(std::string_view name) {
    if (name == "org.freedesktop.UDisks2.Error.DeviceBusy") return EjectProblem::busy;
    // The prefix also takes in the longer names NotAuthorizedCanObtain and NotAuthorizedDismissed.
    if (name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized") ||
        name == "org.freedesktop.DBus.Error.AccessDenied" ||
        name == "org.freedesktop.DBus.Error.AuthFailed" ||
        name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        return EjectProblem::not_authorized;
    if (name == "org.freedesktop.UDisks2.Error.NotFound" ||
        name == "org.freedesktop.DBus.Error.UnknownObject")
        return EjectProblem::not_found;
    return EjectProblem::failed;
}

// Looks at each process's working folder and open descriptors and gives the names of those inside
// one of the folders, sorted and without duplicates. Processes whose links cannot be read, usually
// those of other users, are passed over, so an empty result does not prove that nothing holds the
// volume.
std::vector<std::string> detail::programs_using(const fs::path& root,
                                                std::span<const std::string> folders) {
    const auto is_inside = [&](const std::string& target) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            // Without this test an empty folder would match every absolute path, as each starts
            // with it and has '/' at index 0.
            if (folder.empty()) return false;
            if (folder == "/") return true;
            // The '/' test keeps the match on whole path components: for "/media/anna/GPS", 15
            // characters long, "/media/anna/GPS2/x" has '2' at index 15 and is rejected. The root
            // folder needs its own case above because its slash is already part of it.
            return target == folder || (target.starts_with(folder) && target[folder.size()] == '/');
        });
    };
    std::set<std::string> names;
    std::error_code error;
    // The error_code forms keep processes that end during the scan from raising exceptions; an
    // error here ends the scan with the names found so far.
    for (fs::directory_iterator it(root / "proc", error), end; !error && it != end;
         it.increment(error)) {
        const auto pid = it->path().filename().string();
        if (pid.empty() ||
            !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        bool holds = false;
        std::error_code link_error;
        const auto cwd = fs::read_symlink(it->path() / "cwd", link_error);
        if (!link_error && is_inside(cwd.string())) holds = true;
        std::error_code fd_error;
        for (fs::directory_iterator fd(it->path() / "fd", fd_error), fd_end;
             !holds && !fd_error && fd != fd_end; fd.increment(fd_error)) {
            std::error_code target_error;
            const auto target = fs::read_symlink(fd->path(), target_error);
            if (!target_error && is_inside(target.string())) holds = true;
        }
        if (!holds) continue;
        auto name = trimmed_file(it->path() / "comm");
        if (!name.empty()) names.insert(std::move(name));
    }
    return {names.begin(), names.end()};
}

UdisksEjector::UdisksEjector() : UdisksEjector(Options{}) {}

UdisksEjector::UdisksEjector(Options options) : options_(std::move(options)) {}

std::expected<EjectOutcome, EjectError> UdisksEjector::eject_disks(
    std::span<const DeviceNumber> disks) {
    auto bus = connect(options_);
    if (!bus) return std::unexpected(bus.error());

    auto reply = call(bus->get(), "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                      "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"),
                      options_.call_timeout, "could not ask udisks for the disks");
    if (!reply) return std::unexpected(reply.error());
    const auto objects = read_objects(reply->get());

    // Points into objects.blocks, which is const and so never reallocates. The unmount loop also
    // relies on these addresses to recognise the whole disk itself.
    std::vector<const Block*> wholes;
    for (const auto& disk : disks) {
        // Packs the pair into the single number udisks reports: 8:16 becomes 8 * 256 + 16 = 2064.
        const auto number = makedev(disk.major, disk.minor);
        const auto found = std::find_if(objects.blocks.begin(), objects.blocks.end(),
                                        [&](const Block& block) { return block.number == number; });
        // All disks are looked up before the first unmount, so an unknown one ends the ejection
        // with nothing changed.
        if (found == objects.blocks.end()) {
            EjectError missing;
            missing.problem = EjectProblem::not_found;
            missing.error = {fmt::format("could not find disk {}", to_string(disk)),
                             "udisks does not know it", G_IO_ERROR_NOT_FOUND};
            return std::unexpected(std::move(missing));
        }
        wholes.push_back(&*found);
    }

    EjectOutcome outcome;
    for (const auto* whole : wholes) {
        for (const auto& block : objects.blocks) {
            // Takes the disk itself, for a file system written straight onto it without
            // partitions, and the partitions whose table is that disk.
            if (&block != whole && block.table != whole->object) continue;
            if (block.mount_points.empty()) continue;
            const auto unmounted = call(bus->get(), block.object, filesystem_interface, "Unmount",
                                        no_options(), nullptr, options_.unmount_timeout,
                                        fmt::format("could not unmount {}", block.device));
            if (!unmounted) {
                auto failure = unmounted.error();
                // The scan of /proc is worth its cost only for a busy volume. The return comes
                // before any power-off; volumes unmounted earlier in the loop stay unmounted.
                if (failure.problem == EjectProblem::busy)
                    failure.programs = programs_using(options_.root, block.mount_points);
                return std::unexpected(std::move(failure));
            }
            outcome.unmounted.insert(outcome.unmounted.end(), block.mount_points.begin(),
                                     block.mount_points.end());
        }
    }

    // Starts true and is cleared by any drive that is unknown, does not allow it or fails. The
    // loop goes on after each of these, so the other drives still get their turn.
    outcome.powered_off = true;
    std::set<std::string> done;
    for (const auto* whole : wholes) {
        const auto drive = objects.drives.find(whole->drive);
        if (drive == objects.drives.end()) {
            outcome.powered_off = false;
            outcome.notes.push_back({fmt::format("{} cannot be powered off", whole->device),
                                     "udisks knows no drive for it", 0});
            continue;
        }
        // Disks behind one USB device share a sibling ID; powering off one powers off all.
        const auto key = drive->second.sibling_id.empty() ? drive->first : drive->second.sibling_id;
        // The key is recorded before the attempt, so a group is tried once even if that fails. Two
        // disks with the same sibling ID, say a unit's memory and its card, lead to one PowerOff.
        // A drive without such an ID goes by its own object path.
        if (!done.insert(key).second) continue;
        if (!drive->second.can_power_off) {
            outcome.powered_off = false;
            outcome.notes.push_back({fmt::format("{} cannot be powered off", whole->device),
                                     "its drive does not allow it", 0});
            continue;
        }
        const auto powered =
            call(bus->get(), drive->first, drive_interface, "PowerOff", no_options(), nullptr,
                 options_.call_timeout, fmt::format("could not power off {}", whole->device));
        // Not an error for the caller, as the volumes are already unmounted by now; only the
        // reason is kept, as a note.
        if (!powered) {
            outcome.powered_off = false;
            outcome.notes.push_back(powered.error().error);
        }
    }
    return outcome;
}

}  // namespace tarnwick::platform

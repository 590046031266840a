/*
 * Tests how UdisksEjector unmounts disks and powers them off, without touching the computer's own
 * udisks. FakeUdisks serves a small D-Bus peer from a thread of its own: a test fills its tables,
 * start() returns the address, the ejector connects to it, and calls() then tells what was asked
 * and in which order. The tables must be complete before start(), since the server thread reads
 * them without a lock. Other tests cover the error names, the search for programs in a proc
 * folder, a bus that is absent or silent, and FakeEjector.
 */
#include "platform/eject.hpp"

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/fake_eject.hpp"

namespace tarnwick::platform {
using detail::classify_udisks_error;
using detail::programs_using;
namespace {

namespace fs = std::filesystem;

// The process ID keeps test programs running side by side apart, and whatever an earlier run left
// under the same name is removed first. Within one process each test needs its own name, or it
// would wipe another's folder.
fs::path test_folder(std::string_view what) {
    const auto folder =
        fs::temp_directory_path() / fmt::format("tarnwick-eject-{}-{}", what, ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(UdisksErrors, MapToTheProblemsTheDeviceCodeTellsApart) {
    // Three NotAuthorized names and the bus's own AccessDenied fall together, as do the two ways
    // of saying that an object does not exist. Names with no kind of their own, such as
    // ServiceUnknown, count as failed.
    const std::vector<std::pair<std::string, EjectProblem>> cases = {
        {"org.freedesktop.UDisks2.Error.DeviceBusy", EjectProblem::busy},
        {"org.freedesktop.UDisks2.Error.NotAuthorized", EjectProblem::not_authorized},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", EjectProblem::not_authorized},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", EjectProblem::not_authorized},
        {"org.freedesktop.DBus.Error.AccessDenied", EjectProblem::not_authorized},
        {"org.freedesktop.UDisks2.Error.NotFound", EjectProblem::not_found},
        {"org.freedesktop.DBus.Error.UnknownObject", EjectProblem::not_found},
        {"org.freedesktop.UDisks2.Error.Failed", EjectProblem::failed},
        {"org.freedesktop.DBus.Error.ServiceUnknown", EjectProblem::failed},
        {"", EjectProblem::failed},
    };
    for (const auto& [name, problem] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(classify_udisks_error(name), problem);
    }
}

TEST(ProgramsUsing, NamesEachProgramWithAFileOrItsFolderOnTheDiskOnce) {
    const auto root = test_folder("proc");
    // Makes a process folder with its comm file and an empty fd folder, and returns it so that
    // links can be added. The stream is a temporary, so the file is closed and complete before the
    // next statement.
    const auto process = [&](const std::string& pid, const std::string& comm) {
        fs::create_directories(root / "proc" / pid / "fd");
        std::ofstream(root / "proc" / pid / "comm") << comm << "\n";
        return root / "proc" / pid;
    };
    auto editor = process("120", "gedit");
    fs::create_symlink("/dev/pts/1", editor / "fd/0");
    // The targets need not exist, since a symbolic link is only text. gedit holds two files on the
    // disk and must still be named once.
    fs::create_symlink("/media/anna/GARMIN/Garmin/GPX/Current.gpx", editor / "fd/7");
    fs::create_symlink("/media/anna/GARMIN/Garmin/GPX/Old.gpx", editor / "fd/8");
    auto shell = process("300", "bash");
    // A working folder on the disk counts as use, even with no file open there.
    fs::create_symlink("/media/anna/GARMIN", shell / "cwd");
    auto card = process("301", "nautilus");
    fs::create_symlink("/media/anna/Card Media/Garmin", card / "fd/3");
    // A folder whose name begins like the disk's is another folder.
    auto other = process("400", "vlc");
    // A bare comparison of beginnings would accept this path, because "/media/anna/GARMIN2" starts
    // with "/media/anna/GARMIN".
    fs::create_symlink("/media/anna/GARMIN2/film.mp4", other / "fd/3");
    fs::create_symlink("/home/anna", other / "cwd");
    // "self" is not a process number. Its link does point into the disk, so tarnwick would turn up
    // in the result if the folder were read.
    process("self", "tarnwick");
    fs::create_symlink("/media/anna/GARMIN/x", root / "proc/self/fd/3");

    const std::vector<std::string> folders = {"/media/anna/GARMIN", "/media/anna/Card Media"};
    // The names come sorted, not in the order of process IDs: bash is 300 and gedit 120.
    EXPECT_EQ(programs_using(root, folders),
              (std::vector<std::string>{"bash", "gedit", "nautilus"}));
    const std::vector<std::string> unused = {"/media/anna/STICK"};
    EXPECT_TRUE(programs_using(root, unused).empty());
    fs::remove_all(root);
}

TEST(UdisksEjector, FailsCleanlyWithoutABus) {
    UdisksEjector::Options options;
    options.bus_address = "unix:path=/nonexistent-tarnwick/bus";
    const DeviceNumber disks[] = {{8, 16}};
    // No socket exists at that path, so the connection itself fails. No D-Bus service has replied,
    // which is why error_name is expected to be empty.
    const auto result = UdisksEjector(options).eject_disks(disks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().problem, EjectProblem::failed);
    EXPECT_EQ(result.error().error.context, "could not connect to the system bus");
    EXPECT_FALSE(result.error().error.message.empty());
    EXPECT_TRUE(result.error().error_name.empty());
}

TEST(UdisksEjector, GivesUpOnABusThatNeverAnswers) {
    const auto folder = test_folder("silent-bus");
    const auto socket_path = folder / "bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts out zeroed and the copy stops one byte short of the field, so the path
    // always ends in a NUL.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connections wait in the backlog and are never accepted, so the handshake gets no answer.
    ASSERT_EQ(::listen(listener, 4), 0);

    UdisksEjector::Options options;
    options.bus_address = "unix:path=" + socket_path.string();
    // A short limit keeps the test quick. The same 200 must appear in the message expected below.
    options.connect_timeout = std::chrono::milliseconds(200);
    const DeviceNumber disks[] = {{8, 16}};
    // The listener has to stay open until this returns: with it closed, connecting would be
    // refused at once and the time limit would never be reached.
    const auto result = UdisksEjector(options).eject_disks(disks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().problem, EjectProblem::failed);
    EXPECT_EQ(result.error().error.message, "it did not answer within 200 ms");
    EXPECT_EQ(result.error().error.code, G_IO_ERROR_TIMED_OUT);
    ::close(listener);
    fs::remove_all(folder);
}

// udisks as a peer on a socket of its own: it answers GetManagedObjects from its tables, Unmount
// and PowerOff from its failures, and records every Unmount and PowerOff.
class FakeUdisks {
  public:
    // What the fake publishes about one block device. table is the object of the disk that a
    // partition lies on; when it is empty, the Partition interface is left out.
    struct Block {
        std::string object;
        DeviceNumber number;
        std::string drive;
        std::string device;
        std::string table;
        // An empty list differs from none: it still publishes the Filesystem interface, with
        // nothing mounted.
        std::optional<std::vector<std::string>> mount_points;  // none: no file system
    };
    // Drives with the same sibling_id belong to one physical device, as the GPS and its card do in
    // the fixture.
    struct Drive {
        std::string object;
        bool can_power_off = true;
        std::string sibling_id;
    };

    // Fill these, and failures, before start(): the server thread reads them without taking the
    // lock.
    std::vector<Block> blocks;
    std::vector<Drive> drives;
    // "Method object" to the D-Bus error name and message it answers with.
    std::map<std::string, std::pair<std::string, std::string>> failures;

    // Only stores the address; nothing listens until start().
    explicit FakeUdisks(const fs::path& socket) : listen_("unix:path=" + socket.string()) {}

    ~FakeUdisks() {
        // If start() was never called there is no thread to join, and loop_ is still null.
        if (!thread_.joinable()) return;
        g_main_loop_quit(loop_);
        thread_.join();
    }

    // Call once the tables are filled; the result is the address to connect to.
    std::string start() {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock guard(lock_);
        // Waits until the server thread has published its address. The condition also covers a
        // notification sent before the wait begins and wake-ups without cause.
        started_.wait(guard, [this] { return !address_.empty(); });
        return address_;
    }

    std::vector<std::string> calls() {
        // Returns a copy made under the lock, as the server thread may be appending at the same
        // time.
        std::lock_guard guard(lock_);
        return calls_;
    }

  private:
    // The order matters: on_connection picks the interfaces by position, 0 for the bus, 1 for
    // ObjectManager, 2 for Filesystem and 3 for Drive. Hello is there because a client that treats
    // its peer as a message bus sends it first.
    static constexpr const char* interfaces_xml =
        "<node>"
        "<interface name='org.freedesktop.DBus'>"
        "<method name='Hello'><arg type='s' direction='out'/></method></interface>"
        "<interface name='org.freedesktop.DBus.ObjectManager'>"
        "<method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method>"
        "</interface>"
        "<interface name='org.freedesktop.UDisks2.Filesystem'>"
        "<method name='Unmount'><arg type='a{sv}' direction='in'/></method></interface>"
        "<interface name='org.freedesktop.UDisks2.Drive'>"
        "<method name='PowerOff'><arg type='a{sv}' direction='in'/></method></interface>"
        "</node>";

    // Body of the server thread. It sets up a main context, publishes the address, runs the loop
    // until the destructor quits it, and then releases what it made.
    void serve() {
        GMainContext* context = g_main_context_new();
        // Must come before the server is created. GDBus delivers a server's signals in the context
        // that was the thread's default at that time, and this is what brings on_connection and
        // on_call to this thread.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        nodes_ = g_dbus_node_info_new_for_xml(interfaces_xml, nullptr);
        gchar* guid = g_dbus_generate_guid();
        GDBusServer* server = g_dbus_server_new_sync(listen_.c_str(), G_DBUS_SERVER_FLAGS_NONE,
                                                     guid, nullptr, nullptr, nullptr);
        g_free(guid);
        // Connected before the server starts, so that no connection can arrive without a handler.
        g_signal_connect(server, "new-connection", G_CALLBACK(on_connection), this);
        g_dbus_server_start(server);
        {
            // start() waits for this value, so it is set only after the server has been started.
            std::lock_guard guard(lock_);
            address_ = g_dbus_server_get_client_address(server);
        }
        started_.notify_one();
        g_main_loop_run(loop_);
        g_dbus_server_stop(server);
        for (auto* connection : connections_)
            g_object_unref(connection);
        g_object_unref(server);
        g_dbus_node_info_unref(nodes_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs for each new client. GDBus handles no message of the connection before this handler
    // returns, so the objects registered here are in place for the first call.
    static gboolean on_connection(GDBusServer*, GDBusConnection* connection, gpointer self) {
        auto& udisks = *static_cast<FakeUdisks*>(self);
        // The reference keeps the connection open after the handler returns; serve() gives it back
        // once the loop has ended.
        udisks.connections_.push_back(G_DBUS_CONNECTION(g_object_ref(connection)));
        static const GDBusInterfaceVTable table{on_call, nullptr, nullptr, {}};
        const auto serve_at = [&](const std::string& object, int interface) {
            g_dbus_connection_register_object(connection, object.c_str(),
                                              udisks.nodes_->interfaces[interface], &table, self,
                                              nullptr, nullptr);
        };
        serve_at("/org/freedesktop/DBus", 0);
        serve_at("/org/freedesktop/UDisks2", 1);
        // A block without a file system gets no Unmount method, so the fake would answer such a
        // call with a D-Bus error.
        for (const auto& block : udisks.blocks)
            if (block.mount_points) serve_at(block.object, 2);
        for (const auto& drive : udisks.drives)
            serve_at(drive.object, 3);
        // TRUE claims the connection for this handler.
        return TRUE;
    }

    // Answers the calls to all registered objects. Hello and GetManagedObjects return early and
    // are not recorded, so calls() holds only Unmount and PowerOff.
    static void on_call(GDBusConnection*, const gchar*, const gchar* object, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer self) {
        auto& udisks = *static_cast<FakeUdisks*>(self);
        const std::string name = method;
        // Gives the client the unique name that a real bus would assign.
        if (name == "Hello")
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", ":1.1"));
        if (name == "GetManagedObjects")
            return g_dbus_method_invocation_return_value(invocation, udisks.managed_objects());
        // The same text is the key into failures and the entry in calls(): the method, a blank,
        // and the object path.
        const auto call = fmt::format("{} {}", name, object);
        {
            // Recorded before the failure is looked up, so a refused call shows in calls() too.
            std::lock_guard guard(udisks.lock_);
            udisks.calls_.push_back(call);
        }
        const auto failure = udisks.failures.find(call);
        if (failure != udisks.failures.end())
            return g_dbus_method_invocation_return_dbus_error(
                invocation, failure->second.first.c_str(), failure->second.second.c_str());
        // Unmount and PowerOff return nothing, and a null value stands for that empty answer.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Builds the answer from the inside out: properties go into an interface, interfaces into an
    // object, and objects into the whole.
    GVariant* managed_objects() const {
        GVariantBuilder objects;
        g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
        // Ending the builder uses it up, which is why every block and drive starts one of its own.
        const auto add = [&](const std::string& object, GVariantBuilder& interfaces) {
            g_variant_builder_add(&objects, "{o@a{sa{sv}}}", object.c_str(),
                                  g_variant_builder_end(&interfaces));
        };
        for (const auto& block : blocks) {
            GVariantBuilder interfaces, properties;
            g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            // Major and minor are packed into one number as in a dev_t: 8:16 becomes 8 * 256 + 16
            // = 2064.
            g_variant_builder_add(
                &properties, "{sv}", "DeviceNumber",
                g_variant_new_uint64(makedev(block.number.major, block.number.minor)));
            g_variant_builder_add(&properties, "{sv}", "Drive",
                                  g_variant_new_object_path(block.drive.c_str()));
            // udisks gives paths as byte strings that end in a NUL, not as D-Bus strings, because
            // a file name need not be valid UTF-8.
            g_variant_builder_add(&properties, "{sv}", "Device",
                                  g_variant_new_bytestring(block.device.c_str()));
            g_variant_builder_add(&interfaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Block",
                                  g_variant_builder_end(&properties));
            if (!block.table.empty()) {
                // The builder was emptied when the Block properties were ended, so it has to be
                // initialised again before it is reused.
                g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&properties, "{sv}", "Table",
                                      g_variant_new_object_path(block.table.c_str()));
                g_variant_builder_add(&interfaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Partition",
                                      g_variant_builder_end(&properties));
            }
            if (block.mount_points) {
                // Mount points form an array of byte strings, since one file system can be mounted
                // in several places.
                GVariantBuilder points;
                g_variant_builder_init(&points, G_VARIANT_TYPE("aay"));
                for (const auto& point : *block.mount_points)
                    g_variant_builder_add_value(&points, g_variant_new_bytestring(point.c_str()));
                g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&properties, "{sv}", "MountPoints",
                                      g_variant_builder_end(&points));
                g_variant_builder_add(&interfaces, "{s@a{sv}}",
                                      "org.freedesktop.UDisks2.Filesystem",
                                      g_variant_builder_end(&properties));
            }
            add(block.object, interfaces);
        }
        for (const auto& drive : drives) {
            GVariantBuilder interfaces, properties;
            g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "CanPowerOff",
                                  g_variant_new_boolean(drive.can_power_off));
            g_variant_builder_add(&properties, "{sv}", "SiblingId",
                                  g_variant_new_string(drive.sibling_id.c_str()));
            g_variant_builder_add(&interfaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Drive",
                                  g_variant_builder_end(&properties));
            add(drive.object, interfaces);
        }
        // A D-Bus answer is a tuple even for one value. The "@" puts the finished variant in as it
        // is.
        return g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&objects));
    }

    std::string listen_;
    GMainLoop* loop_ = nullptr;
    GDBusNodeInfo* nodes_ = nullptr;
    // Touched only by the server thread, so it needs no lock.
    std::vector<GDBusConnection*> connections_;
    std::thread thread_;
    // Guards address_ and calls_, which the test's thread and the server thread share.
    std::mutex lock_;
    std::condition_variable started_;
    std::string address_;
    std::vector<std::string> calls_;
};

constexpr const char* block_path = "/org/freedesktop/UDisks2/block_devices/";
constexpr const char* drive_path = "/org/freedesktop/UDisks2/drives/";

// A car GPS on sdb (no partition table) with its card on sdc1, both behind one USB device, and a
// USB stick that has nothing to do with it; gedit holds the GPS's live track log open.
class UdisksEjectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // One folder serves as the ejector's root, with its proc tree, and as the place of the
        // fake's socket. Process 77 has a file open below the GPS's mount point, which the busy
        // test relies on.
        folder = test_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder / "proc/77/fd");
        std::ofstream(folder / "proc/77/comm") << "gedit\n";
        fs::create_symlink("/media/anna/GARMIN/Garmin/GPX/Current.gpx", folder / "proc/77/fd/3");

        udisks.emplace(folder / "bus");
        // sdb carries its file system directly. The card's file system is on sdc1, whose Drive is
        // "/", the path udisks uses for none, so only its table entry ties it to sdc and through
        // that to the card's drive.
        udisks->blocks = {
            {std::string(block_path) + "sdb",
             {8, 16},
             std::string(drive_path) + "Garmin_GPS",
             "/dev/sdb",
             "",
             std::vector<std::string>{"/media/anna/GARMIN"}},
            {std::string(block_path) + "sdc",
             {8, 32},
             std::string(drive_path) + "Garmin_Card",
             "/dev/sdc",
             "",
             std::nullopt},
            {std::string(block_path) + "sdc1",
             {8, 33},
             "/",
             "/dev/sdc1",
             std::string(block_path) + "sdc",
             std::vector<std::string>{"/media/anna/Card Media"}},
            {std::string(block_path) + "sde1",
             {8, 65},
             std::string(drive_path) + "Stick",
             "/dev/sde1",
             std::string(block_path) + "sde",
             std::vector<std::string>{"/media/anna/STICK"}},
        };
        // The GPS and the card have the same sibling ID, which marks them as parts of one USB
        // device.
        udisks->drives = {{std::string(drive_path) + "Garmin_GPS", true, "/sys/devices/usb1/1-2"},
                          {std::string(drive_path) + "Garmin_Card", true, "/sys/devices/usb1/1-2"},
                          {std::string(drive_path) + "Stick", true, ""}};
    }

    void TearDown() override {
        // The server thread has to end before the folder that holds its socket is removed.
        udisks.reset();
        fs::remove_all(folder);
    }

    // Starts the fake, so a test must set its failures beforehand and may call this only once: a
    // second start() would assign over a running std::thread, which ends the program.
    std::expected<EjectOutcome, EjectError> eject(std::vector<DeviceNumber> disks) {
        UdisksEjector::Options options;
        options.bus_address = udisks->start();
        options.root = folder;
        return UdisksEjector(options).eject_disks(disks);
    }

    fs::path folder;
    std::optional<FakeUdisks> udisks;
};

TEST_F(UdisksEjectorTest, UnmountsEveryFileSystemOfTheDisksThenPowersTheirDeviceOffOnce) {
    // The card is named by its disk, 8:32, yet the file system to unmount is on partition 8:33.
    const auto result = eject({{8, 16}, {8, 32}});
    ASSERT_TRUE(result) << describe_system_error(result.error().error);
    EXPECT_EQ(result->unmounted,
              (std::vector<std::string>{"/media/anna/GARMIN", "/media/anna/Card Media"}));
    EXPECT_TRUE(result->powered_off);
    EXPECT_TRUE(result->notes.empty());
    // Both file systems are unmounted before the power goes. One PowerOff is enough for the two
    // drives because they share a device, and the stick is left alone.
    EXPECT_EQ(udisks->calls(), (std::vector<std::string>{
                                   std::string("Unmount ") + block_path + "sdb",
                                   std::string("Unmount ") + block_path + "sdc1",
                                   std::string("PowerOff ") + drive_path + "Garmin_GPS",
                               }));
}

TEST_F(UdisksEjectorTest, ABusyDiskNamesTheProgramsHoldingItAndIsNotPoweredOff) {
    // The key must match what on_call puts together, or the fake would answer with success.
    udisks->failures[std::string("Unmount ") + block_path + "sdb"] = {
        "org.freedesktop.UDisks2.Error.DeviceBusy", "Error unmounting /dev/sdb: target is busy"};
    const auto result = eject({{8, 16}, {8, 32}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().problem, EjectProblem::busy);
    EXPECT_EQ(result.error().error_name, "org.freedesktop.UDisks2.Error.DeviceBusy");
    EXPECT_EQ(result.error().error.context, "could not unmount /dev/sdb");
    EXPECT_EQ(result.error().error.message, "Error unmounting /dev/sdb: target is busy");
    // Found through the link of process 77 in the fixture's proc folder.
    EXPECT_EQ(result.error().programs, std::vector<std::string>{"gedit"});
    // The first refusal ends the work: the card's file system is not tried and no PowerOff is
    // sent.
    EXPECT_EQ(udisks->calls(),
              std::vector<std::string>{std::string("Unmount ") + block_path + "sdb"});
}

TEST_F(UdisksEjectorTest, APowerOffRefusedLeavesTheDiskUnmountedWithANote) {
    udisks->failures[std::string("PowerOff ") + drive_path + "Garmin_GPS"] = {
        "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized to power off"};
    const auto result = eject({{8, 16}});
    // Once the file systems are unmounted, a refused PowerOff no longer makes the whole call fail.
    // The reason goes into the notes and powered_off stays false.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->unmounted, std::vector<std::string>{"/media/anna/GARMIN"});
    EXPECT_FALSE(result->powered_off);
    ASSERT_EQ(result->notes.size(), 1u);
    EXPECT_EQ(result->notes[0].context, "could not power off /dev/sdb");
    EXPECT_EQ(result->notes[0].message, "Not authorized to power off");
}

TEST_F(UdisksEjectorTest, ADiskUdisksDoesNotKnowIsNotFoundAndNothingIsDone) {
    // The first disk is known and the second is not. That calls() stays empty shows that all disks
    // are looked up before the first Unmount.
    const auto result = eject({{8, 16}, {8, 80}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().problem, EjectProblem::not_found);
    EXPECT_EQ(result.error().error.context, "could not find disk 8:80");
    EXPECT_TRUE(udisks->calls().empty());
}

TEST(FakeEjector, AnswersFromItsScriptThenSucceeds) {
    FakeEjector ejector;
    EjectError busy;
    busy.problem = EjectProblem::busy;
    busy.programs = {"gedit"};
    // A scripted answer is used up by one call. The next call finds the script empty and succeeds.
    ejector.script(std::unexpected(busy));
    const DeviceNumber gps_and_card[] = {{8, 16}, {8, 32}};
    EXPECT_EQ(ejector.eject_disks(gps_and_card), std::unexpected(busy));
    const auto second = ejector.eject_disks(gps_and_card);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->powered_off);
    // The scripted failure is recorded as well, with the disks it was asked to eject.
    EXPECT_EQ(ejector.calls().size(), 2u);
    EXPECT_EQ(ejector.calls()[0], (std::vector<DeviceNumber>{{8, 16}, {8, 32}}));
}

}  // namespace
}  // namespace tarnwick::platform

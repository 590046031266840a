#include "platform/eject.hpp"

#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/fake_eject.hpp"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

fs::path test_folder(std::string_view what) {
    const auto folder =
        fs::temp_directory_path() / fmt::format("tarnwick-eject-{}-{}", what, ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(UdisksErrors, MapToTheProblemsTheDeviceCodeTellsApart) {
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
    for (const auto& [name, problem] : cases)
        EXPECT_EQ(classify_udisks_error(name), problem) << name;
}

TEST(ProgramsUsing, NamesEachProgramWithAFileOrItsFolderOnTheDiskOnce) {
    const auto root = test_folder("proc");
    const auto process = [&](const std::string& pid, const std::string& comm) {
        fs::create_directories(root / "proc" / pid / "fd");
        std::ofstream(root / "proc" / pid / "comm") << comm << "\n";
        return root / "proc" / pid;
    };
    auto editor = process("120", "gedit");
    fs::create_symlink("/dev/pts/1", editor / "fd/0");
    fs::create_symlink("/media/anna/GARMIN/Garmin/GPX/Current.gpx", editor / "fd/7");
    fs::create_symlink("/media/anna/GARMIN/Garmin/GPX/Old.gpx", editor / "fd/8");
    auto shell = process("300", "bash");
    fs::create_symlink("/media/anna/GARMIN", shell / "cwd");
    auto card = process("301", "nautilus");
    fs::create_symlink("/media/anna/Card Media/Garmin", card / "fd/3");
    // A folder whose name begins like the disk's is another folder.
    auto other = process("400", "vlc");
    fs::create_symlink("/media/anna/GARMIN2/film.mp4", other / "fd/3");
    fs::create_symlink("/home/anna", other / "cwd");
    process("self", "tarnwick");
    fs::create_symlink("/media/anna/GARMIN/x", root / "proc/self/fd/3");

    const std::vector<std::string> folders = {"/media/anna/GARMIN", "/media/anna/Card Media"};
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
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connections wait in the backlog and are never accepted, so the handshake gets no answer.
    ASSERT_EQ(::listen(listener, 4), 0);

    UdisksEjector::Options options;
    options.bus_address = "unix:path=" + socket_path.string();
    options.connect_timeout = std::chrono::milliseconds(200);
    const DeviceNumber disks[] = {{8, 16}};
    const auto result = UdisksEjector(options).eject_disks(disks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().problem, EjectProblem::failed);
    EXPECT_EQ(result.error().error.message, "it did not answer within 200 ms");
    EXPECT_EQ(result.error().error.code, G_IO_ERROR_TIMED_OUT);
    ::close(listener);
    fs::remove_all(folder);
}

TEST(FakeEjector, AnswersFromItsScriptThenSucceeds) {
    FakeEjector ejector;
    EjectError busy;
    busy.problem = EjectProblem::busy;
    busy.programs = {"gedit"};
    ejector.script(std::unexpected(busy));
    const DeviceNumber gps_and_card[] = {{8, 16}, {8, 32}};
    EXPECT_EQ(ejector.eject_disks(gps_and_card), std::unexpected(busy));
    const auto second = ejector.eject_disks(gps_and_card);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->powered_off);
    EXPECT_EQ(ejector.calls().size(), 2u);
    EXPECT_EQ(ejector.calls()[0], (std::vector<DeviceNumber>{{8, 16}, {8, 32}}));
}

}  // namespace
}  // namespace tarnwick::platform

/*
 * Checks the in-memory MTP device that stands in for hardware, and makes one pass over the libmtp
 * backend. The fixture adds one device to a fake system and opens a connection to it. A test then
 * acts through the connection, and uses the shared device pointer to set faults and to see what is
 * left on the device. A failed transfer carries the stage at which it broke off.
 */
#include "platform/mtp.hpp"

#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fake_mtp.hpp"

namespace tarnwick::platform {
namespace {

std::string text_of(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A source over a text that counts how much was asked of it.
struct TextSource {
    std::string text;
    std::size_t given = 0;

    // The function keeps a pointer to this object, which must therefore stay in place until the
    // transfer is over. It hands out the text in order and gives 0 once nothing is left, which
    // marks the end of the data.
    MtpSource source() {
        return [this](std::span<std::byte> buffer) -> std::expected<std::size_t, SystemError> {
            const auto count = std::min(buffer.size(), text.size() - given);
            std::memcpy(buffer.data(), text.data() + given, count);
            given += count;
            return count;
        };
    }
};

// An edge with an internal storage holding Garmin/GPX, one of whose files has no name.
class FakeMtpTest : public ::testing::Test {
  protected:
    // Each test starts with 1000 bytes free; the files added here do not lower that figure. The
    // path to open must match the one the device was added with. If opening fails, the test body
    // is skipped.
    void SetUp() override {
        device = system.add_device({"usb:3:12#vid_091e&pid_4b54", "Edge 530", "Garmin",
                                    "MTP device on USB bus 3, device 12", 0x091E, 0x4B54});
        device->properties.model = "Edge 530";
        internal = device->add_storage("Internal Storage", 1000, 8000);
        garmin = device->add_folder(internal, std::nullopt, "Garmin");
        gpx = device->add_folder(internal, garmin, "GPX");
        current = device->add_file(internal, gpx, "Current.gpx", "<gpx>now</gpx>");
        nameless = device->add_file(internal, gpx, std::nullopt, "?");
        auto opened = system.open_device("usb:3:12#vid_091e&pid_4b54");
        ASSERT_TRUE(opened);
        connection = std::move(*opened);
    }

    std::expected<std::string, MtpTransferError> write(const std::string& name,
                                                       const std::string& text) {
        TextSource source{text};
        return connection->create_object(internal, gpx, name, text.size(), source.source());
    }

    FakeMtpSystem system;
    std::shared_ptr<FakeMtpDevice> device;
    std::string internal, garmin, gpx, current, nameless;
    // Declared last and so destroyed first, while the system and the device still exist.
    std::unique_ptr<MtpConnection> connection;
};

TEST_F(FakeMtpTest, ListsStoragesFoldersAndFilesInTheDevicesOrder) {
    EXPECT_EQ(system.list_devices()->at(0).friendly_name, "Edge 530");
    EXPECT_EQ(connection->device_properties()->model, "Edge 530");
    EXPECT_EQ(connection->list_storages(),
              (std::vector<MtpStorage>{{internal, "Internal Storage", 1000, 8000}}));
    EXPECT_EQ(connection->list_objects(internal, std::nullopt),
              (std::vector<MtpObject>{{garmin, "Garmin", 0, true}}));
    EXPECT_EQ(connection->list_objects(internal, gpx),
              (std::vector<MtpObject>{{current, "Current.gpx", 14, false},
                                      {nameless, std::nullopt, 1, false}}));
    EXPECT_FALSE(connection->list_objects(internal, current)) << "a file is no folder";
    EXPECT_FALSE(connection->list_objects("s99", std::nullopt));
}

TEST_F(FakeMtpTest, ReadsAFileInPiecesAndStopsWhenTheSinkFails) {
    // The 14 bytes come as 4, 4, 4 and 2: the last piece is whatever is left over.
    device->read_piece = 4;
    std::vector<std::string> pieces;
    const auto read = connection->read_object(
        current, [&](std::span<const std::byte> piece) -> std::expected<void, SystemError> {
            pieces.emplace_back(reinterpret_cast<const char*>(piece.data()), piece.size());
            return {};
        });
    EXPECT_EQ(read, 14u);
    EXPECT_EQ(pieces, (std::vector<std::string>{"<gpx", ">now", "</gp", "x>"}));

    const SystemError full{"could not write the backup", "No space left on device", 28};
    // The sink's error must come back unchanged under the caller stage, so that a full disk on
    // this side is not taken for a device fault.
    const auto refused = connection->read_object(
        current, [&](std::span<const std::byte>) -> std::expected<void, SystemError> {
            return std::unexpected(full);
        });
    EXPECT_EQ(refused, std::unexpected(MtpTransferError{MtpTransferStage::caller, full}));
    // A folder has no content to read, so this must end at the start stage, before the empty sink
    // is needed.
    EXPECT_EQ(connection->read_object(gpx, {}).error().stage, MtpTransferStage::start);
}

TEST_F(FakeMtpTest, WritesExactlyTheSizeCountsFreeSpaceAndAllowsASecondFileOfTheSameName) {
    TextSource source{"<gpx>route</gpx> and more"};
    // The source holds 25 bytes but 16 are announced; the given count shows that not one byte more
    // was asked for.
    const auto made = connection->create_object(internal, gpx, "Current.gpx", 16, source.source());
    ASSERT_TRUE(made);
    EXPECT_EQ(source.given, 16u);
    EXPECT_EQ(text_of(device->find(*made)->content), "<gpx>route</gpx>");
    EXPECT_EQ(device->named(internal, gpx, "Current.gpx").size(), 2u);
    // 1000 - 16 = 984; deleting the 14-byte file below brings it to 998.
    EXPECT_EQ(connection->list_storages()->at(0).free_bytes, 984u);

    ASSERT_TRUE(connection->delete_object(current));
    EXPECT_EQ(device->find(current), nullptr);
    EXPECT_EQ(connection->list_storages()->at(0).free_bytes, 998u);

    // A device that keeps reporting an old figure.
    device->storages[0].reported_free = 1000;
    EXPECT_EQ(connection->list_storages()->at(0).free_bytes, 1000u);

    // 999 bytes would fit the reported 1000 but not the 998 really free, so the refusal has to
    // rest on the true figure.
    EXPECT_FALSE(write("big.img", std::string(999, 'x'))) << "more than the storage holds";
    EXPECT_FALSE(connection->delete_object(garmin)) << "a folder that is not empty";
    EXPECT_FALSE(connection->delete_object(current)) << "already deleted";
}

// Each case sets one fault and writes the same 16 bytes. Up to the finish stage a failed write
// leaves no file and the free space as it was. At the find stage the file is there and just its ID
// is unknown, so a plain retry would make a second copy.
TEST_F(FakeMtpTest, InjectedWriteFaultsLeaveTheDeviceAsTheirStageSays) {
    const SystemError refusal{"could not write Route.gpx", "Access denied", 0x200F};
    struct Case {
        const char* name;
        void (*inject)(FakeMtpFaults&, const SystemError&);
        MtpTransferStage stage;
        bool file_left;
    };
    const Case cases[] = {
        {"refused", [](FakeMtpFaults& f, const SystemError& e) { f.create = e; },
         MtpTransferStage::start, false},
        {"cut off", [](FakeMtpFaults& f, const SystemError&) { f.fail_after_bytes = 5; },
         MtpTransferStage::transfer, false},
        {"not kept", [](FakeMtpFaults& f, const SystemError& e) { f.finish = e; },
         MtpTransferStage::finish, false},
        {"no ID", [](FakeMtpFaults& f, const SystemError&) { f.lose_written_id = true; },
         MtpTransferStage::find, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->faults = {};
        c.inject(device->faults, refusal);
        // Read anew each round, because erasing the file straight from objects below does not give
        // its bytes back.
        const auto before = device->storages[0].storage.free_bytes;
        const auto result = write("Route.gpx", "<gpx>route</gpx>");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().stage, c.stage);
        EXPECT_EQ(device->named(internal, gpx, "Route.gpx").size(), c.file_left ? 1u : 0u);
        EXPECT_EQ(device->storages[0].storage.free_bytes, c.file_left ? *before - 16 : *before);
        if (c.file_left)
            std::erase_if(device->objects,
                          [](const FakeMtpFile& f) { return f.name == "Route.gpx"; });
    }
}

TEST_F(FakeMtpTest, RenamesAndACablePulledMidWrite) {
    ASSERT_TRUE(connection->rename_object(current, "Old.gpx"));
    EXPECT_EQ(device->find(current)->name, "Old.gpx");
    EXPECT_FALSE(connection->rename_object("o99", "New.gpx"));
    device->faults.rename = SystemError{"could not rename", "not supported", 0x2005};
    EXPECT_EQ(connection->rename_object(current, "New.gpx"),
              std::unexpected(*device->faults.rename));
    EXPECT_EQ(device->find(current)->name, "Old.gpx");
    // The unknown ID and the injected fault do not count, only the rename that worked.
    EXPECT_EQ(device->renames, 1);

    // The count runs over every write.
    device->faults.pull_cable_after_bytes = 20;
    // 20 bytes cover the 16 of the first file and leave 4 for the second. Unlike the faults that
    // end in the transfer stage above, a pulled cable leaves the partial file behind, and its 4
    // bytes stay taken.
    ASSERT_TRUE(write("First.gpx", "<gpx>first</gpx>"));
    const auto cut = write("Second.gpx", "<gpx>second</gpx>");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().stage, MtpTransferStage::transfer);
    ASSERT_EQ(device->named(internal, gpx, "Second.gpx").size(), 1u);
    EXPECT_EQ(text_of(device->named(internal, gpx, "Second.gpx")[0]->content), "<gpx");
    EXPECT_EQ(device->storages[0].storage.free_bytes, 1000u - 16 - 4);
    EXPECT_FALSE(device->plugged_in);
    EXPECT_FALSE(device->faults.pull_cable_after_bytes);
    EXPECT_FALSE(connection->list_storages());
}

TEST_F(FakeMtpTest, ASourceThatFailsOrEndsEarlyIsTheCallersFault) {
    const SystemError broken{"could not read /home/anna/route.gpx", "Input/output error", 5};
    const auto failed = connection->create_object(
        internal, gpx, "Route.gpx", 10,
        [&](std::span<std::byte>) -> std::expected<std::size_t, SystemError> {
            return std::unexpected(broken);
        });
    EXPECT_EQ(failed, std::unexpected(MtpTransferError{MtpTransferStage::caller, broken}));

    // The text has 6 bytes where 10 were announced. The source then gives 0, which is reported as
    // an early end with both figures, and the part already sent must not stay as a file.
    TextSource short_source{"<gpx/>"};
    const auto short_write =
        connection->create_object(internal, gpx, "Route.gpx", 10, short_source.source());
    ASSERT_FALSE(short_write);
    EXPECT_EQ(short_write.error().stage, MtpTransferStage::caller);
    EXPECT_EQ(short_write.error().error.context,
              "the data for Route.gpx ended after 6 of 10 bytes");
    EXPECT_TRUE(device->named(internal, gpx, "Route.gpx").empty());
}

TEST_F(FakeMtpTest, ReadAndDeleteFaults) {
    // With pieces of 4 the fault falls inside the second one. The sink still gets the 6 bytes
    // before it, so a caller is left with partial data when a read fails.
    device->faults.fail_after_bytes = 6;
    device->read_piece = 4;
    std::string got;
    const auto read = connection->read_object(
        current, [&](std::span<const std::byte> piece) -> std::expected<void, SystemError> {
            got.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return {};
        });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().stage, MtpTransferStage::transfer);
    EXPECT_EQ(got, "<gpx>n");

    device->faults.delete_object = SystemError{"could not delete", "Partial deletion", 0x2012};
    EXPECT_EQ(connection->delete_object(current), std::unexpected(*device->faults.delete_object));
    EXPECT_NE(device->find(current), nullptr);
}

TEST_F(FakeMtpTest, OpeningClosingAndUnplugging) {
    EXPECT_EQ(device->open_connections, 1);
    // A close that reports an error still ends the connection: the count drops to 0, and
    // destroying the object afterwards must not lower it again.
    device->faults.close = SystemError{"could not close", "", 1};
    EXPECT_FALSE(connection->close());
    EXPECT_EQ(device->open_connections, 0);
    EXPECT_FALSE(connection->list_storages()) << "closed";
    connection.reset();
    EXPECT_EQ(device->open_connections, 0);

    auto again = system.open_device(device->info.path);
    ASSERT_TRUE(again);
    // Unplugging also makes calls fail on a connection opened before; destroying that connection
    // must still bring the count back to 0.
    device->plugged_in = false;
    EXPECT_FALSE((*again)->list_storages());
    EXPECT_TRUE(system.list_devices()->empty());
    EXPECT_FALSE(system.open_device(device->info.path));
    again->reset();
    EXPECT_EQ(device->open_connections, 0);
    // One opening in SetUp and one above; the attempt while unplugged is not counted.
    EXPECT_EQ(device->opens, 2);

    device->plugged_in = true;
    device->faults.open = SystemError{"could not open", "the device is busy", 0x2019};
    EXPECT_EQ(system.open_device(device->info.path), std::unexpected(*device->faults.open));
    system.fail_listing(SystemError{"could not list the MTP devices", "USB failed", 3});
    EXPECT_FALSE(system.list_devices());
    // The listing that failed counts as well as the one while unplugged; open_device adds none.
    EXPECT_EQ(system.list_calls(), 2);
}

TEST(LibmtpSystem, ListsCleanlyAndOpensNoDeviceThatIsNotThere) {
    LibmtpSystem system;
    const auto listed = system.list_devices();
    // Where libusb cannot start it must say so, not crash or hang; a machine without an MTP
    // device lists none, and one with a phone plugged in lists it with its USB IDs.
    if (listed) {
        for (const auto& device : *listed) {
            // The path must carry both IDs as four lower-case hex digits, padded with zeros:
            // 0x091E becomes vid_091e.
            EXPECT_NE(device.path.find(fmt::format("vid_{:04x}&pid_{:04x}", device.vendor_id,
                                                   device.product_id)),
                      std::string::npos);
        }
    } else {
        EXPECT_EQ(listed.error().context, "could not list the MTP devices");
        EXPECT_NE(listed.error().code, 0);
    }
    const auto opened = system.open_device("usb:250:1#vid_091e&pid_4b54");
    ASSERT_FALSE(opened);
    // If listing failed, opening may fail for the same reason, so the exact text is checked only
    // when listing worked.
    if (listed) {
        EXPECT_EQ(opened.error().context, "could not open usb:250:1#vid_091e&pid_4b54");
        EXPECT_EQ(opened.error().message, "it is no longer plugged in");
    }
}

}  // namespace
}  // namespace tarnwick::platform

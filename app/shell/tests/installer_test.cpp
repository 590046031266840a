/*
 * Tests the update from signature check to running installer. The first group signs small texts
 * with a key pair of its own and checks which ones verify and what is logged about the rest. The
 * second downloads from a local HTTPS server and runs a shell script as the installer, with the
 * app's shell, its sleep and its thread start replaced by recorders in the fixture. Tests call
 * run_in_place_update directly for the whole download, or install_update for the checks made on a
 * click, where the thread body is stored and not run.
 */
#include "app/shell/installer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/log.hpp"
#include "app/shell/tests/https_test_server.hpp"
#include "app/shell/tests/recording_opener.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

// A view only: the text must outlive the span. A literal's terminating NUL is not part of it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // The length macro counts the NUL that sodium writes: a signature of 64 bytes needs 88
    // characters and the NUL, so 89, and pop_back leaves 88.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

// A key pair of the test's own, signing as the release process would.
struct TestSigner {
    TestSigner() {
        // sodium_init returns 1 when the library is already initialised, which is fine for a
        // second signer; only a negative value is a failure.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(public_key.data(), secret_key.data());
    }
    std::string public_text() const { return base64(public_key); }
    // Signs the text that binds version, architecture and installer digest together, not the
    // installer itself. That is why a signature for one version fails for another. The length
    // output is null because a detached signature has a fixed size.
    std::string sign(std::string_view version, std::string_view architecture,
                     std::string_view installer) const {
        const std::string text = installer_signed_text(version, architecture, bytes_of(installer));
        std::array<std::uint8_t, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                             secret_key.data());
        return base64(signature);
    }

    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
};

// Each test gets a new fixture, so it has its own key pair and starts with its own log file.
class Signatures : public ::testing::Test {
  protected:
    Signatures() {
        detail::forget_log_path();
        set_log_path(temp / "Tarnwick.log");
        install_log_sinks();
    }
    bool logged(std::string_view text) const {
        return read_file(temp / "Tarnwick.log").find(text) != std::string::npos;
    }

    TempFolder temp;
    TestSigner signer;
};

TEST_F(Signatures, SignedTextNamesTagVersionArchitectureAndDigest) {
    // The tag is part of what is signed, so changing it would make existing signatures fail.
    EXPECT_EQ(signing_tag.size(), 29u);
    // The last line is the SHA-256 of "abc" in small hex letters, with no newline after it. A
    // change to this layout also breaks signatures made earlier.
    EXPECT_EQ(installer_signed_text("0.3.0", "x64", bytes_of("abc")),
              "tarnwick-windows-installer-v1\n0.3.0\nx64\n"
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Signatures, OnlyTheSignedInstallerOfThatVersionPasses) {
    const std::string installer = "MZ the installer";
    const std::string signature = signer.sign("0.3.0", "x64", installer);
    const std::string key = signer.public_text();
    EXPECT_TRUE(verify_installer_signature("0.3.0", "x64", bytes_of(installer), signature, key));
    // White space around the signature is ignored, as when its text was read from a file with line
    // ends.
    EXPECT_TRUE(verify_installer_signature("0.3.0", "x64", bytes_of(installer),
                                           " \n" + signature + "\r\n ", key));

    std::string flipped_installer = installer;
    // Flips the lowest bit of one byte: the "t" of "the" becomes "u", with the length unchanged.
    flipped_installer[3] ^= 1;
    std::string flipped_signature = signature;
    // The replacement is still a base64 letter and always differs from the old one, so decoding
    // succeeds and the refusal comes from the signature check itself.
    flipped_signature[10] = flipped_signature[10] == 'A' ? 'B' : 'A';
    // One byte short of a signature and of a key, to reach the length checks.
    std::array<std::uint8_t, 63> short_signature{};
    std::array<std::uint8_t, 31> short_key{};
    std::array<std::uint8_t, 32> not_a_point{};
    // The right length for a key, but not a valid curve point, so it gets past the length check
    // and is refused for its content.
    not_a_point.fill(0xFF);
    const struct {
        const char* name;
        std::string version;
        std::string architecture;
        std::string installer;
        std::string signature;
        std::string key;
        std::string why;
    } refusals[] = {
        {"a changed byte", "0.3.0", "x64", flipped_installer, signature, key,
         "the signature does not match this installer"},
        {"a changed signature", "0.3.0", "x64", installer, flipped_signature, key,
         "the signature does not match this installer"},
        {"another version", "0.3.1", "x64", installer, signature, key,
         "the signature does not match this installer"},
        {"another architecture", "0.3.0", "arm64", installer, signature, key,
         "the signature does not match this installer"},
        {"63 bytes", "0.3.0", "x64", installer, base64(short_signature), key,
         "the signature is not a signature: 63 bytes, not 64"},
        {"not base64", "0.3.0", "x64", installer, "@@@@", key,
         "the signature is not base64: invalid base64 text"},
        {"the release key", "0.3.0", "x64", installer, signature, std::string(release_public_key),
         "the signature does not match this installer"},
        {"a short key", "0.3.0", "x64", installer, signature, base64(short_key),
         "the public key is 31 bytes, not 32"},
        {"not a key", "0.3.0", "x64", installer, signature, base64(not_a_point),
         "the public key is not a key: not a point of the curve"},
        {"a key not in base64", "0.3.0", "x64", installer, signature, "!",
         "the public key is not base64: invalid base64 text"},
    };
    // A refusal is a plain false for the caller; the reason is found only in the log, with the
    // version and architecture it was checked for.
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        EXPECT_FALSE(verify_installer_signature(refusal.version, refusal.architecture,
                                                bytes_of(refusal.installer), refusal.signature,
                                                refusal.key));
        EXPECT_TRUE(logged(fmt::format("  release signature: {} {}: {}\n", refusal.version,
                                       refusal.architecture, refusal.why)));
    }
}

// Claims it can start installers, so the update goes through download and signature check and
// fails only at the last step.
class FailingStarter final : public platform::InstallerStarter {
  public:
    bool can_start_installers() const override { return true; }
    std::expected<void, std::string> start_installer(int, std::span<const std::string>) override {
        return std::unexpected("Exec format error");
    }
};

// The whole path against a real HTTPS server, with an installer that is a script of this
// system: it writes its arguments into a pipe the test reads.
class InPlace : public ::testing::Test {
  protected:
    // temp is declared before server, so it exists when the server's folder is named and outlives
    // the server.
    InPlace() : server(temp / "server") {
        detail::forget_log_path();
        set_log_path(temp / "log/Tarnwick.log");
        install_log_sinks();
        fs::create_directories(temp / "tmp");
        EXPECT_EQ(::mkfifo((temp / "ran").c_str(), 0600), 0);
        // Both ends stay open here, so the installer's write never waits and a read waits only
        // for its line.
        ran_reader = ::open((temp / "ran").c_str(), O_RDONLY | O_NONBLOCK);
        // Opening a FIFO for writing waits for a reader, so the reader must be opened first, and
        // with O_NONBLOCK, because opening it for reading would otherwise wait for a writer.
        ran_writer = ::open((temp / "ran").c_str(), O_WRONLY);
        // echo joins the arguments with spaces and ends them with a newline, which marks the end
        // of the line for installer_arguments().
        installer = fmt::format("#!/bin/sh\necho \"$@\" > '{}'\n", (temp / "ran").string());
        write_file(server.site() / "download/Tarnwick-setup.exe", installer);

        update.slots = &slots;
        update.shell.push_state = [this] { ++pushes; };
        update.shell.show_notice = [this](std::string_view text) { notices.emplace_back(text); };
        update.shell.busy_text = [this] { return busy; };
        update.shell.quit = [this] { ++quits; };
        update.shell.opener = opener;
        // The update gets the signer's public key instead of the release key, and the server's
        // certificate to trust; without these neither the connection nor the signature would pass.
        update.download = {temp / "tmp",         "0.2.38",
                           signer.public_text(), std::chrono::milliseconds(8000),
                           209'715'200,          server.ca_file()};
        update.installers = std::make_shared<platform::ProgramInstallerStarter>();
        // Stands in for waiting, so no time passes. Each call counts as one look at the busy job,
        // and the job ends when busy_looks reaches 0. A test that sets busy must therefore set
        // busy_looks to 1 or more; from 0 it would count down past zero and the job would not end.
        update.sleep = [this](std::chrono::seconds) {
            EXPECT_EQ(*slots.status.find("updating"), JsonValue("DOWNLOADING\u2026"));
            if (--busy_looks == 0) busy.reset();
        };
        // Keeps the body without running it, so an update begun by install_update stays under way
        // for the rest of the test.
        update.start_thread = [this](std::function<void()> body) {
            started.push_back(std::move(body));
        };
    }

    ~InPlace() override {
        ::close(ran_reader);
        ::close(ran_writer);
    }

    // The line the installer wrote, waiting at most ten seconds for it.
    std::string installer_arguments() const {
        std::string line;
        pollfd wanted{ran_reader, POLLIN, 0};
        // Reads byte by byte to stop right after the newline. If nothing comes, poll returns 0 and
        // the partial or empty line goes back, so the comparison fails instead of hanging.
        while (!line.ends_with('\n') && ::poll(&wanted, 1, 10'000) == 1) {
            char c = 0;
            if (::read(ran_reader, &c, 1) == 1) line += c;
        }
        return line;
    }

    // Signs the fixture's installer text, not the file on the server. A test can change the served
    // file and still get the signature of the original.
    NewerVersion served_entry() const {
        return {"0.3.0", std::nullopt, server.url("/download/Tarnwick-setup.exe"),
                signer.sign("0.3.0", "x64", installer), true};
    }
    std::string log() const { return read_file(temp / "log/Tarnwick.log"); }
    // The fixture creates temp/tmp, so the iterator has a folder to open even when no update has
    // run.
    std::vector<fs::path> update_folders() const {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(temp / "tmp"))
            folders.push_back(entry.path());
        return folders;
    }

    TempFolder temp;
    testing::HttpsTestServer server;
    TestSigner signer;
    int ran_reader = -1;
    int ran_writer = -1;
    std::string installer;
    UpdateSlots slots;
    InPlaceUpdate update;
    std::shared_ptr<testing::RecordingOpener> opener = std::make_shared<testing::RecordingOpener>();
    std::optional<std::string> busy;
    int busy_looks = 0;
    int pushes = 0;
    int quits = 0;
    std::vector<std::string> notices;
    std::vector<std::function<void()>> started;
};

TEST_F(InPlace, AVerifiedInstallerRunsFromAPrivateFolderOnceNoJobIsBusy) {
    // Two looks: the first sleep leaves busy set, the second clears it, and only then may the
    // installer run.
    busy = "Sending to the GPS";
    busy_looks = 2;
    slots.status = JsonValue::object();
    slots.status.set("updating", JsonValue("DOWNLOADING\u2026"));
    run_in_place_update(update, served_entry());

    EXPECT_EQ(installer_arguments(), "/P /UPDATE /R\n");
    // Both looks were used up, so the update did wait for the job.
    EXPECT_EQ(busy_looks, 0);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(*slots.status.find("updating"), JsonValue("INSTALLING\u2026"));

    const std::vector<fs::path> folders = update_folders();
    // The folder stays after success because the installer is running from it; failed updates
    // leave none behind.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(folders[0].filename().string().starts_with("Tarnwick-update-"));
    struct stat folder_status {};
    ASSERT_EQ(::stat(folders[0].c_str(), &folder_status), 0);
    // The mask keeps the permission bits only: the owner has full access, group and others none.
    EXPECT_EQ(folder_status.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(folders[0] / "Tarnwick-setup.exe"), installer);
    EXPECT_NE(log().find(fmt::format("  running {} to install 0.3.0; quitting\n",
                                     (folders[0] / "Tarnwick-setup.exe").string())),
              std::string::npos);
}

TEST_F(InPlace, AFlippedByteOrSignatureFallsBackToTheDownloadPage) {
    NewerVersion bad_signature = served_entry();
    // A genuine signature by the right key, but over the installer plus one space, so only the
    // digest differs.
    bad_signature.signature = signer.sign("0.3.0", "x64", installer + " ");
    NewerVersion no_signature = served_entry();
    no_signature.signature.reset();
    NewerVersion missing = served_entry();
    missing.url = server.url("/download/none.exe");
    const struct {
        const char* name;
        NewerVersion entry;
        std::string why;
    } failures[] = {
        {"signature of other bytes", bad_signature,
         fmt::format("the download ({} bytes) is not signed by Tarnwick's release key for 0.3.0 "
                     "x64",
                     installer.size())},
        {"no signature", no_signature, "version.json has no signature for it"},
        {"not there", missing, server.url("/download/none.exe") + ": HTTP status 404"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        run_in_place_update(update, failure.entry);
        EXPECT_NE(log().find(fmt::format("  ERROR could not update in place: {}\n", failure.why)),
                  std::string::npos);
        // A null entry means no update is under way, so UPDATE can be clicked again.
        EXPECT_EQ(*slots.status.find("updating"), JsonValue());
    }
    // A changed byte in the served installer fails the same way.
    std::string changed = installer;
    // Replaces the script's last newline with a space, so the size stays the same and only the
    // content differs.
    changed.back() = ' ';
    write_file(server.site() / "download/Tarnwick-setup.exe", changed);
    run_in_place_update(update, served_entry());
    EXPECT_NE(log().find("is not signed by Tarnwick's release key for 0.3.0 x64"),
              std::string::npos);

    // The folders of the failed downloads are gone too.
    EXPECT_TRUE(update_folders().empty());
    EXPECT_EQ(quits, 0);
    // Three failures from the table and the changed file make four, each with one page opened and
    // one notice shown. The app has not quit, since nothing replaces it.
    EXPECT_EQ(opener->opened, std::vector<std::string>(4, "https://tarnwick.app"));
    EXPECT_EQ(notices.size(), 4u);
}

TEST_F(InPlace, AnInstallerThatDoesNotStartFallsBackToo) {
    update.installers = std::make_shared<FailingStarter>();
    run_in_place_update(update, served_entry());
    // Looked for in two pieces because the path between them contains the update folder, whose
    // full name the test does not know.
    EXPECT_NE(log().find("  ERROR could not run "), std::string::npos);
    EXPECT_NE(log().find("Tarnwick-setup.exe: Exec format error\n"), std::string::npos);
    EXPECT_EQ(*slots.status.find("updating"), JsonValue());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://tarnwick.app"});
}

TEST_F(InPlace, TheCommandChecksStartsOnceAndRefusesASecondClick) {
    install_update(update);
    EXPECT_NE(log().find("  UPDATE was clicked, but no newer version is known now; nothing done\n"),
              std::string::npos);

    // The signature here is a mere filler: the stored thread body is not run, so nothing is
    // downloaded or verified.
    NewerVersion on_site{"0.3.0", std::nullopt, "https://tarnwick.app/download/Tarnwick-setup.exe",
                         "c2ln", true};
    slots.newer = on_site;
    busy = "Sending to the GPS";
    // A click during a GPS job is refused with a notice, whereas run_in_place_update, once
    // started, waits for the job to end.
    install_update(update);
    EXPECT_EQ(notices, std::vector<std::string>{
                           "Busy with the GPS (Sending to the GPS). Update when that is done."});
    busy.reset();

    // The first click marks the status as updating and stores one thread body; the second sees
    // that mark and does nothing but log.
    install_update(update);
    install_update(update);
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(*slots.status.find("updating"), JsonValue("DOWNLOADING\u2026"));
    EXPECT_NE(
        log().find("  updating to 0.3.0 from https://tarnwick.app/download/Tarnwick-setup.exe\n"),
        std::string::npos);
    EXPECT_NE(log().find("  UPDATE was clicked while an update is under way; nothing done\n"),
              std::string::npos);

    // This system's own starter cannot run installers: the download page opens instead.
    slots.status = JsonValue();
    // Clearing the status first matters: with the mark still set, the click would be refused as a
    // second one before the starter was asked.
    update.installers = platform::system_installer_starter();
    install_update(update);
    // Still the one body from the earlier click. The page opened is the entry's own address with
    // the running version, 0.2.38, added as a query.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(opener->opened, std::vector<std::string>{
                                  "https://tarnwick.app/download/Tarnwick-setup.exe?from=0.2.38"});
}

// An exception keeps its own message; a thrown value that is not a std::exception, here the number
// 7, has none and gets a fixed text.
TEST(InstallerGuard, AFailureInsideTheDownloadBecomesTheJobsFailure) {
    EXPECT_EQ(describe_http_panic(std::make_exception_ptr(std::runtime_error("tls"))), "tls");
    EXPECT_EQ(describe_http_panic(std::make_exception_ptr(7)), "a panic in the HTTP stack");
}

}  // namespace
}  // namespace tarnwick::app

/*
 * Runs a Python HTTPS server as a child process for as long as the object lives. The constructor
 * makes the folders and two unrelated certificates, starts the script and waits on a pipe for its
 * port, so url() is usable as soon as construction succeeds. The destructor stops the child and
 * collects it.
 */
#include "app/shell/tests/https_test_server.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::app::testing {
namespace {

namespace fs = std::filesystem;

// std::system gives the command's exit status, or -1 if no child could be made, so anything but 0
// is a failure.
void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void make_certificate(const fs::path& certificate, const fs::path& key) {
    run_or_throw(fmt::format(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '{}' -out '{}' 2>/dev/null",
        key.string(), certificate.string()));
}

}  // namespace

HttpsTestServer::HttpsTestServer(const fs::path& folder)
    : folder_(folder), ca_file_(folder / "server.pem"), other_ca_file_(folder / "other.pem") {
    // Must come first: it also creates the folder into which openssl writes.
    fs::create_directories(site());
    make_certificate(ca_file_, folder / "server.key");
    make_certificate(other_ca_file_, folder / "other.key");

    int output[2];
    if (::pipe(output) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    const std::string script =
        fmt::format("{}/app/shell/tests/peer/https_server.py", TARNWICK_SOURCE_DIR);
    const std::string certificate = ca_file_.string();
    const std::string key = (folder / "server.key").string();
    const std::string served = site().string();
    const char* arguments[] = {"python3",   script.c_str(), certificate.c_str(),
                               key.c_str(), served.c_str(), nullptr};
    // posix_spawnp returns an error number instead of setting errno, and looks python3 up in PATH.
    const int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr,
                                       const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    // The parent's copy of the write end is closed by now; otherwise a script that died early
    // would leave the read below waiting forever instead of seeing end of file.
    if (spawned != 0) throw std::runtime_error("python3 did not start");
    // Blocks until the server listens and says on which port.
    FILE* lines = ::fdopen(output[0], "r");
    if (!lines || std::fscanf(lines, "port %d", &port_) != 1) {
        throw std::runtime_error("the HTTPS test server did not start");
    }
    // Also closes output[0], which fdopen took over.
    std::fclose(lines);
}

HttpsTestServer::~HttpsTestServer() {
    // pid_ starts at -1, and kill(-1) would signal every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// The path must begin with a slash, since nothing is put between it and the port.
std::string HttpsTestServer::url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", port_, path);
}

// Reads the file last-request in the served folder; the result is empty if that file does not
// exist.
std::string HttpsTestServer::last_request() const {
    std::ifstream file(site() / "last-request");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace tarnwick::app::testing

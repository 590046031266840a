// A real HTTPS server on 127.0.0.1 with a certificate made for the test, serving the files of a
// folder (see peer/https_server.py for its special paths).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tarnwick::app::testing {

class HttpsTestServer {
  public:
    // Makes the certificates in `folder` and serves `folder/site`.
    explicit HttpsTestServer(const std::filesystem::path& folder);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::string url(std::string_view path) const;
    // The certificate that signs the server's own: trust it and the server is believed.
    const std::filesystem::path& ca_file() const { return ca_file_; }
    // A certificate of another authority: the server's does not verify against it.
    const std::filesystem::path& other_ca_file() const { return other_ca_file_; }
    std::filesystem::path site() const { return folder_ / "site"; }
    // "{path}\n{User-Agent}\n" of the last request.
    std::string last_request() const;

  private:
    std::filesystem::path folder_;
    std::filesystem::path ca_file_;
    std::filesystem::path other_ca_file_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tarnwick::app::testing

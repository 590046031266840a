/*
 * Opens URLs and paths with GIO's default handlers, and asks the file manager over the session bus
 * to show a file. A path first becomes a URI, after which open_path goes the same way as open_url.
 * GLib errors end in take_error_text, which turns them into the caller's string.
 */
#include "platform/shell_opener.hpp"

#include <gio/gio.h>

namespace tarnwick::platform {
namespace {

// Frees the error, so the caller must not use it afterwards.
std::string take_error_text(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

std::string uri_of_path(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return text;
}

class GioShellOpener final : public ShellOpener {
  public:
    std::expected<void, std::string> open_url(std::string_view url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
            return std::unexpected(take_error_text(error));
        }
        return {};
    }

    std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
        return open_url(uri_of_path(path));
    }

    std::expected<void, std::string> reveal_file(const std::filesystem::path& path) override {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) return std::unexpected(take_error_text(error));
        const std::string uri = uri_of_path(path);
        const gchar* uris[] = {uri.c_str(), nullptr};
        // Blocks the calling thread for up to 5000 ms. The call consumes the floating parameters,
        // so only the connection and the reply are left to release.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_object_unref(bus);
        if (!reply) return std::unexpected(take_error_text(error));
        g_variant_unref(reply);
        return {};
    }
};

}  // namespace

std::shared_ptr<ShellOpener> gio_shell_opener() {
    return std::make_shared<GioShellOpener>();
}

}  // namespace tarnwick::platform

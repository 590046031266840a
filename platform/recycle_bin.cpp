/*
 * Hands one path to GIO's trash call and turns a refusal into a SystemError.
 */
#include "platform/recycle_bin.hpp"

#include <memory>
#include <string>

#include <gio/gio.h>

namespace tarnwick::platform {

std::expected<void, SystemError> move_path_to_recycle_bin(const std::filesystem::path& path) {
    const std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                                 &g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) {
        return {};
    }
    // The GError's text and code are copied here, before it is freed below; without a GError the
    // message is empty and the code 0.
    SystemError failure{"could not move " + path.string() + " to the Trash",
                        error != nullptr ? error->message : "", error != nullptr ? error->code : 0};
    if (error != nullptr) {
        g_error_free(error);
    }
    return std::unexpected(std::move(failure));
}

}  // namespace tarnwick::platform

// Whether two paths reach one folder, or one file. A folder can be reached by many paths (a
// symbolic link, a bind mount, a FUSE view of it such as bindfs, sshfs or a portal path, a share
// mounted twice), and a FUSE view gives other device numbers, sometimes other inode numbers too.
// So the question is put to the folders themselves: what shows in one, shows in the other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

enum class FolderMatch {
    same,     // one folder
    other,    // two folders
    unknown,  // neither folder took a marker, and the file system's ids did not show them one
};

// Two paths name the same folder when a marker of a unique name made in one shows in the other.
// The marker is made in the first folder, or in the second where the first takes no file, and
// removed at once. Where neither takes one, one folder by the file system's device and inode or by
// the resolved paths is `same`; anything else cannot be told apart from a view and is `unknown`.
FolderMatch same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `copy` may go without taking `kept` along: `kept` opens, the two are not one file by
// their device and inode, nor one name (ignoring case) in folders `same_folder` does not tell
// apart, and `kept` still opens while `copy`'s name is gone (moved aside for the look and given
// back at once). A `copy` that is no plain file, is held locked, cannot be moved aside, or given
// its name back (logged), is never surely another file.
bool surely_another_file(const std::filesystem::path& copy, const std::filesystem::path& kept);

// What a look leaves in a folder only when it is cut off in its instant (a crash): its marker, an
// empty file ".tarnwick-same-folder-{pid}-{16 hex digits}", or the folder
// ".tarnwick-aside-{pid}-{16 hex digits}" a copy was moved into under its own name, so that the
// name to give back stands whole, whatever its length or bytes. Each is held locked while the
// look lasts. The start-up clean-ups give such a copy its name back and remove an empty marker
// (core/store_file.hpp).
enum class LookLeft { marker, aside };
struct LookLeftName {
    LookLeft what;
    long writer;  // the process that looked
};
// Of exactly that shape, or none.
std::optional<LookLeftName> look_left_name(std::string_view name);

namespace detail {
// A name of that shape no file has yet, for a look of this process.
std::string new_look_name(LookLeft what);
}  // namespace detail

}  // namespace tarnwick::core

/*
 * Lays out files on disk that resemble the remains of an interrupted write, and judges what a
 * clean-up made of them. A test picks a row from the table, builds a LookalikeFiles from it, runs
 * the clean-up with one of the two bins, then compares outcome() with the row's expected() and
 * asks damage() for side effects. The constructor records what the target held, so the clean-up
 * has to run after construction and before either question. The bins note paths in a vector the
 * test owns, and outcome() searches it to tell a binned file from a removed one.
 */
#include "core/tests/leftover_lookalikes.hpp"

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core::leftover_testing {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::write_file;

std::string describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::Removed:
            return "removed";
        case Outcome::Binned:
            return "binned";
        case Outcome::TookName:
            return "took its name";
        case Outcome::Kept:
            return "kept";
    }
    return "?";
}

Texts gpx_texts() {
    const std::string whole = store_testing::recorded_gpx({});
    // Half of the recording starts like a GPX but never closes its root element, while the KML is
    // complete XML, so it counts as another format and not as a cut file.
    return {whole, whole.substr(0, whole.size() / 2),
            "<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
            "<name>Ride</name></Document></kml>\n"};
}

Texts json_texts() {
    // The name mixes a raw accented letter, an escaped surrogate pair and a "]" inside the string,
    // so a reader that counts brackets without minding strings would misjudge where the list ends.
    // The half ends after the latitude, with the place, the list and the outer object all still
    // open.
    const std::string whole =
        "{\n  \"places\": [\n    {\n      \"created\": \"2024-05-01T10:31:00Z\",\n      \"id\": "
        "\"a\",\n      \"lat\": 1.0,\n      \"lon\": 2.0,\n      \"name\": \"Caf\u00e9 "
        "\\ud83c\\udfd4 ]\",\n"
        "      \"symbol\": \"camp\"\n    }\n  ],\n  \"version\": 1\n}";
    // The foreign text opens with "[" as a JSON array would, yet does not parse as JSON.
    return {whole, whole.substr(0, whole.size() / 2), "[General]\nname = a note of the user's\n"};
}

Outcome Lookalike::expected(Where place) const {
    switch (place) {
        case Where::StoreFolder:
            return store;
        case Where::DataFolder:
            return data;
        case Where::OnTheGps:
            return gps;
        case Where::BeingSaved:
            return saving;
    }
    return Outcome::Kept;
}

const std::vector<Lookalike>& lookalikes() {
    using enum Outcome;
    // Static, because LookalikeFiles keeps a reference to its row. The outcomes stand in the order
    // store folder, data folder, GPS, save: a whole file whose name an older file has takes the
    // name in a store folder, is binned in a data folder, stays on the GPS and is binned by a
    // save.
    static const std::vector<Lookalike> rows = {
        // The GPS has no bin, and a write told as failed is not finished there. A save never
        // lets a leftover take the name it writes.
        {"whole, its name free", Shape::WholeNameFree, TookName, TookName, Kept, Binned},
        // A store written after the one that has its name: a write cut off before its rename.
        {"whole, an older file has its name", Shape::WholeOlderHasName, TookName, Binned, Kept,
         Binned},
        {"whole, a newer file has its name", Shape::WholeNewerHasName, Binned, Binned, Kept,
         Binned},
        {"whole, the bin refuses it", Shape::WholeBinRefuses, Kept, Kept, Kept, Kept},
        {"cut", Shape::Cut, Removed, Removed, Removed, Removed},
        {"empty", Shape::Empty, Removed, Removed, Removed, Removed},
        // The GPS has no users and no locks.
        {"another user's", Shape::AnotherUsers, Kept, Kept, Removed, Kept},
        {"another program's", Shape::AnotherPrograms, Kept, Kept, Kept, Kept},
        {"another format (a KML)", Shape::AnotherFormat, Kept, Kept, Kept, Kept},
        {"locked by a writer", Shape::Locked, Kept, Kept, Removed, Kept},
        {"a link to a cut file", Shape::Link, Kept, Kept, Kept, Kept},
        {"a folder", Shape::Folder, Kept, Kept, Kept, Kept},
        {"a FIFO", Shape::Fifo, Kept, Kept, Kept, Kept},
    };
    return rows;
}

namespace {

// Sets only the modification time; UTIME_OMIT leaves the access time as it is. The hour its
// callers pass keeps the order of two files clear even where a file system stores coarse times.
void set_modified(const fs::path& path, std::chrono::seconds ago) {
    const auto when = std::chrono::system_clock::now() - ago;
    const auto since = when.time_since_epoch();
    const timespec times[2] = {
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count(), .tv_nsec = 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Sits one folder above the leftover, so a clean-up listing the leftover's own folder does not
// meet it as a further file: for "t/Lines/x" it is "t/victim of x".
fs::path victim_of(const fs::path& leftover) {
    return leftover.parent_path().parent_path() / ("victim of " + leftover.filename().string());
}

}  // namespace

LookalikeFiles::LookalikeFiles(const Lookalike& row, fs::path leftover, fs::path target,
                               Texts texts)
    : row_(row),
      leftover_(std::move(leftover)),
      target_(std::move(target)),
      texts_(std::move(texts)) {
    using std::chrono::hours;
    switch (row_.shape) {
        case Shape::WholeNameFree:
            write_file(leftover_, texts_.whole);
            break;
        case Shape::WholeOlderHasName:
            write_file(target_, "the older one");
            write_file(leftover_, texts_.whole);
            // Set after both writes, since writing the file again would make it new.
            set_modified(target_, hours(1));
            break;
        // Both rows have the same files; only the bin differs, which the test learns from
        // bin_refuses().
        case Shape::WholeNewerHasName:
        case Shape::WholeBinRefuses:
            write_file(target_, "the newer one");
            write_file(leftover_, texts_.whole);
            set_modified(leftover_, hours(1));
            break;
        case Shape::Cut:
            write_file(leftover_, texts_.cut);
            break;
        case Shape::Empty:
            write_file(leftover_, "");
            break;
        case Shape::AnotherUsers:
            // Cut contents would be removed if the file were ours, so only its owner can keep it.
            // Giving a file away needs privileges, and without them made() turns false.
            write_file(leftover_, texts_.cut);
            made_ = ::chown(leftover_.c_str(), 4242, 4242) == 0;
            break;
        case Shape::AnotherPrograms:
            write_file(leftover_, "a note of the user's, named like ours");
            break;
        case Shape::AnotherFormat:
            write_file(leftover_, texts_.foreign);
            break;
        case Shape::Locked:
            write_file(leftover_, texts_.cut);
            // A flock belongs to the open file description, so even a clean-up in this same
            // process, opening the file anew, finds it locked. O_CLOEXEC keeps programs started
            // meanwhile from inheriting the lock.
            held_ = ::open(leftover_.c_str(), O_RDONLY | O_CLOEXEC);
            made_ = held_ >= 0 && ::flock(held_, LOCK_EX) == 0;
            break;
        case Shape::Link:
            write_file(victim_of(leftover_), texts_.cut);
            fs::create_symlink(victim_of(leftover_), leftover_);
            break;
        case Shape::Folder:
            fs::create_directories(leftover_);
            write_file(leftover_ / "inside", texts_.cut);
            break;
        case Shape::Fifo:
            // Opening a FIFO to read blocks until a writer comes, so a clean-up that opens before
            // checking the type would hang here.
            made_ = ::mkfifo(leftover_.c_str(), 0600) == 0;
            break;
    }
    // Comes after the switch, because some rows write the target there. It stays empty when
    // nothing has the name.
    if (fs::exists(target_)) target_before_ = read_file(target_);
}

LookalikeFiles::~LookalikeFiles() {
    if (held_ >= 0) ::close(held_);
    std::error_code ignored;
    // Only the link row makes this file; for the others removing it does nothing, and the error
    // code keeps the destructor from throwing.
    fs::remove(victim_of(leftover_), ignored);
}

bool LookalikeFiles::bin_refuses() const {
    return row_.shape == Shape::WholeBinRefuses;
}

Outcome LookalikeFiles::outcome(const std::vector<fs::path>& binned) const {
    std::error_code error;
    // Asks about the link itself, not what it leads to. Whatever still stands at the path counts
    // as kept, and damage() checks whether its contents survived.
    const fs::file_type type = fs::symlink_status(leftover_, error).type();
    if (type == fs::file_type::symlink || type == fs::file_type::directory ||
        type == fs::file_type::fifo)
        return Outcome::Kept;
    if (type == fs::file_type::regular) return Outcome::Kept;
    if (std::ranges::find(binned, leftover_) != binned.end()) return Outcome::Binned;
    // The last condition makes sure the name was taken during the clean-up: "the older one" before
    // and the whole text now means it was.
    if (fs::exists(target_) && read_file(target_) == texts_.whole && target_before_ != texts_.whole)
        return Outcome::TookName;
    return Outcome::Removed;
}

std::string LookalikeFiles::damage(bool saved_over) const {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(leftover_, error).type();
    if (type == fs::file_type::regular && row_.shape != Shape::Link) {
        // Kept means kept as it was.
        const std::string now = read_file(leftover_);
        // The texts the rows write into a leftover, the empty one included; anything else means
        // that the clean-up wrote to it.
        const bool as_made = now == texts_.whole || now == texts_.cut || now.empty() ||
                             now == texts_.foreign ||
                             now == "a note of the user's, named like ours";
        if (!as_made) return "the file was written to";
    }
    if (row_.shape == Shape::Link && read_file(victim_of(leftover_)) != texts_.cut)
        return "the file the link leads to changed";
    if (row_.shape == Shape::Folder && read_file(leftover_ / "inside") != texts_.cut)
        return "the folder's file changed";
    // A target now holding the whole text is the one change allowed without `saved_over`;
    // otherwise it must read as it did before.
    const bool took = fs::exists(target_) && read_file(target_) == texts_.whole;
    if (!took && !saved_over && !target_before_.empty() &&
        (!fs::exists(target_) || read_file(target_) != target_before_))
        return "the file that had the name changed";
    return {};
}

Recycle recording_bin(fs::path bin, std::vector<fs::path>& taken) {
    return
        [bin = std::move(bin), &taken](const fs::path& path) -> std::expected<void, std::string> {
            fs::create_directories(bin);
            // Named by the count so far ("0", then "1"), so equal file names from different
            // folders do not collide and each name is the path's index in `taken`. That vector
            // must outlive the returned function.
            fs::rename(path, bin / std::to_string(taken.size()));
            taken.push_back(path);
            return {};
        };
}

Recycle refusing_bin(std::vector<fs::path>& asked) {
    return [&asked](const fs::path& path) -> std::expected<void, std::string> {
        // Notes the request and leaves the file alone, so a test can tell a bin that refused from
        // one never asked.
        asked.push_back(path);
        return std::unexpected("the bin is not there on this file system");
    };
}

}  // namespace tarnwick::core::leftover_testing

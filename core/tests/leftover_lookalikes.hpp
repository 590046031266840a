// One table of files that look like what a write cut off leaves, built from the parts of the rule
// every clean-up asks (core/leftover_gate.hpp): whether it is ours (another user's, another
// program's, locked, a link, a folder), what it holds (whole, cut, empty, another format) and what
// has the name it was written for (nothing, an older file, a newer one). Each clean-up's test runs
// every row through it and checks what became of the file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::core::leftover_testing {

enum class Outcome {
    Removed,   // gone, and not in the bin
    Binned,    // in the Recycle Bin
    TookName,  // now the file it was written for
    Kept,      // as it was
};

std::string describe(Outcome outcome);

// The contents of one kind of file: whole, cut off, and whole in another format.
struct Texts {
    std::string whole;
    std::string cut;
    std::string foreign;
};
Texts gpx_texts();   // a recorded track; a KML
Texts json_texts();  // a store; another program's settings text

// Which clean-up runs the row: a store's folder, a folder of the user's data, the GPS (no users,
// locks or bin there), a folder SAVE AS GPX writes the file's own name in.
enum class Where { StoreFolder, DataFolder, OnTheGps, BeingSaved };

enum class Shape {
    WholeNameFree,
    WholeOlderHasName,
    WholeNewerHasName,
    WholeBinRefuses,
    Cut,
    Empty,
    AnotherUsers,
    AnotherPrograms,
    AnotherFormat,
    Locked,
    Link,
    Folder,
    Fifo,
};

struct Lookalike {
    std::string label;
    Shape shape;
    Outcome store;
    Outcome data;
    Outcome gps;
    Outcome saving;
    Outcome expected(Where place) const;
};

const std::vector<Lookalike>& lookalikes();

// Makes a row's file at `leftover` (and what has the `target` name), and afterwards tells what
// became of it. Holds the lock of the locked row while it lives.
class LookalikeFiles {
  public:
    LookalikeFiles(const Lookalike& row, std::filesystem::path leftover,
                   std::filesystem::path target, Texts texts);
    ~LookalikeFiles();
    LookalikeFiles(const LookalikeFiles&) = delete;
    LookalikeFiles& operator=(const LookalikeFiles&) = delete;

    // False where this machine cannot make the row (another user's file, not running as root).
    bool made() const { return made_; }
    // Whether the row needs a bin that refuses.
    bool bin_refuses() const;
    // What became of the file, given the paths the bin took.
    Outcome outcome(const std::vector<std::filesystem::path>& binned) const;
    // What the clean-up must not have changed besides the file, or empty; `saved_over`: the
    // file that has the name is the user's to write over (a save chose it).
    std::string damage(bool saved_over = false) const;

  private:
    const Lookalike& row_;
    std::filesystem::path leftover_;
    std::filesystem::path target_;
    Texts texts_;
    std::string target_before_;
    bool made_ = true;
    int held_ = -1;
};

// A Recycle Bin for tests: each path it takes is moved into `bin` and noted; or one that refuses.
using Recycle = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
Recycle recording_bin(std::filesystem::path bin, std::vector<std::filesystem::path>& taken);
Recycle refusing_bin(std::vector<std::filesystem::path>& asked);

}  // namespace tarnwick::core::leftover_testing

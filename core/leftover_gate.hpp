// The one rule every clean-up of files left by writes cut off asks: a file is removed only when it
// is ours and holds nothing whole; anything else goes to the Recycle Bin, takes the name it was
// written for, or stays.
//
// Ours: of the exact name our writer makes, a plain file (no link, no folder) of this user, that no
// writer holds locked and no running process of ours is writing. Whole: it reads to the end as what
// its name says (a store's text parses as JSON and its reader leaves nothing of it out, a GPX
// document closes on its root, a FIT file is as long as its header says). Cut: it begins as what
// our writer writes and stops before the end. Every clean-up (the data folders and the history
// folder at start-up, a folder SAVE AS GPX writes to, the part files on the GPS) gathers the facts
// of each file it looks at and does what `judge_leftover` answers.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace tarnwick::core {

// What a file holds, as far as its bytes tell.
enum class LeftoverContent {
    Empty,  // no byte, or only blanks
    Cut,    // the start of what our writer writes, stopping before its end
    Whole,  // reads to its end as what its name says
    Other,  // something else: another program's file, a KML under a GPX name
};

// What the program writes under the name the file was written for.
enum class LeftoverKind {
    Store,  // a JSON store: settings.json, places.json, history.json, a trip...
    Data,   // the user's data: a GPX track or file, a FIT course, an aside copy of a store
    Copy,   // a copy of a file the program keeps elsewhere (a map sent to the GPS)
    Aside,  // a file of the user's a look moved aside for an instant (core/same_file.hpp)
};

struct LeftoverFacts {
    LeftoverKind kind = LeftoverKind::Data;
    bool our_shape = false;   // exactly the name our writer makes for some file of that place
    bool plain_file = false;  // not a link, a folder or a device
    bool this_users = false;
    bool in_use = false;  // a writer holds it locked, or a running process of ours writes it
    LeftoverContent content = LeftoverContent::Other;
    bool name_taken = false;        // a file has the name it was written for
    bool newer_than_taken = false;  // written after the file that has its name
};

enum class LeftoverAction {
    Keep,         // stays as it is
    Remove,       // holds nothing whole: deleted
    Bin,          // whole: to the Recycle Bin (and stays where the bin refuses it)
    TakeItsName,  // whole: becomes the file it was written for
};

// A file that is not ours stays. One that is ours and holds nothing whole (empty or cut, or a copy
// of what the program keeps elsewhere) is removed. A whole one takes the name it was written for
// when that is free, and a whole store also when it was written after the store that has the name
// (a write cut off between its sync and its rename); otherwise it goes to the Recycle Bin. What is
// ours but cannot be told for ours by its bytes stays. A file moved aside is the user's whatever
// it holds: it is never removed, and is whole to this rule. A look's marker is ours by its shape
// alone and holds nothing of a name: it goes when empty.
LeftoverAction judge_leftover(const LeftoverFacts& facts);

// The kind of what is written under a name: ".json" a store, ".img" a map copied to the GPS,
// anything else the user's data.
LeftoverKind leftover_kind_of(std::string_view target_name);

// A store's own reader, asked by a clean-up of the store's folder: whether a text written under the
// name, one that parses as JSON, reads as that store with nothing left out (no item or member odd);
// none where it has no reader for the name.
using StoreTextReader =
    std::function<std::optional<bool>(std::string_view target_name, std::string_view text)>;

// What the bytes hold, read as what is written under the name (by its extension, any case: ".json",
// ".gpx", ".fit"); of any other name only an empty file is told, the rest is Other. A store's text
// that is not empty and not cut is whole exactly when it parses as JSON (a byte-order mark and any
// layout allowed) and the store's own reader, where one is given for the name, reads all of it: a
// text the reader had to recover (bytes after its close, a damaged item) is Other.
LeftoverContent leftover_content_of(std::string_view target_name, std::string_view bytes,
                                    const StoreTextReader& read_store = {});

}  // namespace tarnwick::core

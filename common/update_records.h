#pragma once
// Records of a database update file: "op,mtype,pform,name,version,sig", with
// op "+" (add), "=" (change the detection name) or "-" (remove).
#include <string>
#include <string_view>

namespace common {

class MalwareDatabase;

struct UpdateRecord {
    std::string op, mtype, pform, name, version, sig;
};

// Each of the first five fields ends at the next comma (empty, taking nothing,
// when no comma is left); sig is the rest, commas included. Nothing is trimmed.
UpdateRecord SplitUpdateLine(std::string_view line);

enum class UpdateResult { Added, Changed, Removed, Ignored };

// Applies one record through the key lookup and stores it at once. "+" adds
// only a new sig longer than 10 characters; "=" and "-" need an existing
// record; any other op is ignored.
UpdateResult ApplyUpdateRecord(MalwareDatabase& database, const UpdateRecord& record);

}  // namespace common

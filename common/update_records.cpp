/*
 * Parses update-file lines and applies them to the malware database. SplitUpdateLine cuts the
 * fields. ApplyUpdateRecord looks the sig up with find, then appends, edits or removes through the
 * info table and posts at once.
 */
#include "common/update_records.h"

#include "common/malware_db.h"

namespace common {
namespace {

constexpr std::size_t kMinimumSigLength = 11;

std::string takeField(std::string_view& rest) {
    const auto comma = rest.find(',');
    // Without a comma, the field is empty and rest is left untouched. For example, "+,a" gives op
    // "+", four empty fields and sig "a".
    if (comma == std::string_view::npos) return {};
    std::string field(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
    return field;
}

// Sets the detection name fields and stores the pending record; a failed
// store leaves the table browsing.
void storeDetectionName(platform::Table& table, const UpdateRecord& record) {
    try {
        table.setField("mtype", record.mtype);
        table.setField("pform", record.pform);
        table.setField("name", record.name);
        table.setField("version", record.version);
        table.post();
    } catch (...) {
        // cancel ends the pending append or edit so the table is not left half-written, and the
        // exception is then passed on.
        table.cancel();
        throw;
    }
}

}  // namespace

UpdateRecord SplitUpdateLine(std::string_view line) {
    UpdateRecord record;
    for (std::string* field : {&record.op, &record.mtype, &record.pform, &record.name, &record.version})
        *field = takeField(line);
    record.sig = std::string(line);
    return record;
}

UpdateResult ApplyUpdateRecord(MalwareDatabase& database, const UpdateRecord& record) {
    if (record.op != "+" && record.op != "=" && record.op != "-") return UpdateResult::Ignored;
    const bool found = database.find(record.sig).has_value();
    platform::Table& table = database.infoTable();
    if (record.op == "+") {
        // A duplicate sig is ignored, and so is one shorter than 11 characters: a 10-character sig
        // is never added.
        if (found || record.sig.size() < kMinimumSigLength) return UpdateResult::Ignored;
        table.append();
        table.setField("sig", record.sig);
        storeDetectionName(table, record);
        return UpdateResult::Added;
    }
    if (!found) return UpdateResult::Ignored;
    if (record.op == "=") {
        table.edit();
        storeDetectionName(table, record);
        return UpdateResult::Changed;
    }
    table.remove();
    return UpdateResult::Removed;
}

}  // namespace common

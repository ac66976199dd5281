#pragma once
// The saved report: one line "object: verdict" per report row, in list order.
#include <string>
#include <vector>

namespace scanner {

struct ReportRow {
    std::string object;
    std::string verdict;
};

// The chosen name with ".txt" appended when it has no "." after its last "/".
std::string ReportFileName(const std::string& chosen);
// Each row as "%s: %s" followed by CR LF; no rows give the empty text.
std::string ReportText(const std::vector<ReportRow>& rows);
// Writes the report under ReportFileName(chosen), replacing an existing file
// without a question, and returns that name; throws naming the file when it
// cannot be written.
std::string SaveReport(const std::string& chosen, const std::vector<ReportRow>& rows);

}  // namespace scanner

/*
 * Builds and saves the text report: ReportFileName settles the path, ReportText joins one line per
 * row, and SaveReport writes that text there.
 */
#include "scanner/core/report_file.h"

#include "common/text_file.h"

namespace scanner {

// Only a dot after the last slash counts: "out.d/report" gets ".txt", while "report.log" is kept.
std::string ReportFileName(const std::string& chosen) {
    const auto slash = chosen.rfind('/');
    const auto dot = chosen.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension ? chosen : chosen + ".txt";
}

std::string ReportText(const std::vector<ReportRow>& rows) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const auto& row : rows) lines.push_back(row.object + ": " + row.verdict);
    return common::JoinCrLf(lines);
}

std::string SaveReport(const std::string& chosen, const std::vector<ReportRow>& rows) {
    const std::string path = ReportFileName(chosen);
    common::WriteTextFile(path, ReportText(rows));
    return path;
}

}  // namespace scanner

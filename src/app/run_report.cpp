/*
 * Builds each closing line as one finished string and passes it to write_standard_error in a
 * single call. The print functions return its status, so the caller can still change how the
 * program ends.
 */
#include "app/run_report.h"

namespace tavelorn {

std::string format_summary_line(const RunSummary& summary) {
    // The JSON is joined by hand without escaping, so kRendererName must stay free of quotes,
    // backslashes and control characters.
    std::string line = "{\"renderer\":\"";
    line += kRendererName;
    line += "\",\"threads\":" + std::to_string(summary.threads);
    line += ",\"width\":" + std::to_string(summary.width);
    line += ",\"height\":" + std::to_string(summary.height);
    line += ",\"duration_ms\":" + std::to_string(summary.duration_ms);
    line += "}\n";
    return line;
}

std::string format_error_line(std::string_view message) {
    // No space is added: "--output is required" becomes "tavelorn_raytracer_error:--output is
    // required".
    std::string line(kErrorPrefix);
    line += message;
    line += '\n';
    return line;
}

std::string format_internal_failure_report(std::string_view message) {
    std::string report = "tavelorn-raytracer: internal failure: ";
    report += message;
    report += '\n';
    return report;
}

StandardErrorStatus print_summary(const RunSummary& summary) {
    return write_standard_error(format_summary_line(summary));
}

StandardErrorStatus print_error(std::string_view message) {
    return write_standard_error(format_error_line(message));
}

StandardErrorStatus print_internal_failure(std::string_view message) {
    return write_standard_error(format_internal_failure_report(message));
}

}  // namespace tavelorn

#include "tools/host/validator/ValidateReport.h"

#include "tools/host/outputs/HtmlReport.h"
#include "tools/host/outputs/OutputFile.h"

#include <cstdio>

namespace {

/// Whether `name` is a contract check, made of what every render found.
bool IsContract(const std::string &name) {
    for (const CheckInfo &check : ValidatorChecks())
        if (check.contract && name == check.name)
            return true;
    return false;
}

/// Appends a trace as the page's script reads it: the output, the window, the two renders'
/// names and samples, and the marks as the render page has them (notes [sample, 0 off or
/// 1 on, channel, key, velocity], pin updates [sample, 2, pin, value]).
void AppendTrace(std::string &page, const CheckTrace &t) {
    page += "{output: " + std::to_string(t.output) + ", label: " + JsString(t.label) +
            ", pin: " + JsString(t.output_name) + ", begin: " + std::to_string(t.begin) +
            ", at: " + std::to_string(t.at) + ", names: [" + JsString(t.reference_name) + "," +
            JsString(t.candidate_name) + "], a: ";
    AppendJsNumbers(page, t.reference.data(), t.reference.size());
    page += ", b: ";
    AppendJsNumbers(page, t.candidate.data(), t.candidate.size());
    page += ", marks: [";
    for (size_t i = 0; i < t.marks.size(); ++i) {
        const TraceMark &m = t.marks[i];
        page += (i ? ",[" : "[") + std::to_string(m.sample) + "," + std::to_string(m.kind) + ",";
        if (m.kind == 2)
            page += JsString(m.pin) + "," + JsString(m.value) + "]";
        else
            page += std::to_string(m.channel) + "," + std::to_string(m.key) + "," +
                    std::to_string(m.velocity) + "]";
    }
    page += "]}";
}

} // namespace

bool WriteValidateReport(OutputFile &file, const std::string &library, uint64_t seed, int level,
                         const std::vector<CheckResult> &results, const std::string &summary,
                         std::string &error) {
    std::string page =
        ReportPageHead() +
        "<script>\nconst R = {kind: \"validate\", meta: {library: " + JsString(library) +
        ", seed: " + std::to_string(seed) + ", level: " + std::to_string(level) +
        ", summary: " + JsString(summary) + ", rate: 44100, checks: [\n";
    for (size_t i = 0; i < results.size(); ++i) {
        const CheckResult &r = results[i];
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
        page += std::string(i ? ",\n" : "") + "{name: " + JsString(r.name) +
                ", description: " + JsString(r.description) + ", verdict: " + JsString(r.verdict) +
                ", seconds: " + seconds + ", detail: " + JsString(r.detail) +
                ", reproduce: " + JsString(r.reproduce) +
                ", contract: " + (IsContract(r.name) ? "true" : "false") + ", leads: " +
                (r.verdict == "failed" && (r.name == "guards" || r.name == "honesty") ? "true"
                                                                                      : "false") +
                ", trace: ";
        if (r.trace)
            AppendTrace(page, *r.trace);
        else
            page += "null";
        page += "}";
    }
    page += "]}};\ndocument.title = 'module-host validate ' + R.meta.library;\n</script>\n" +
            ReportPageTail();
    file.Write(page.data(), page.size());
    return file.Commit(error);
}

#include "tools/host/validator/ValidateReport.h"

#include "tools/host/outputs/HtmlReport.h"
#include "tools/host/outputs/OutputFile.h"

#include <cstdio>

bool WriteValidateReport(const std::string &path, const std::string &library, uint64_t seed,
                         int level, const std::vector<CheckResult> &results,
                         const std::string &summary, std::string &error) {
    OutputFile file(path);
    if (!file.Open(error))
        return false;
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
                ", reproduce: " + JsString(r.reproduce) + ", leads: " +
                (r.verdict == "failed" && (r.name == "guards" || r.name == "honesty") ? "true"
                                                                                      : "false") +
                ", trace: ";
        if (!r.trace) {
            page += "null}";
            continue;
        }
        const CheckTrace &t = *r.trace;
        page += "{output: " + std::to_string(t.output) + ", label: " + JsString(t.label) +
                ", begin: " + std::to_string(t.begin) + ", at: " + std::to_string(t.at) +
                ", names: [" + JsString(t.reference_name) + "," + JsString(t.candidate_name) +
                "], a: ";
        AppendJsNumbers(page, t.reference.data(), t.reference.size());
        page += ", b: ";
        AppendJsNumbers(page, t.candidate.data(), t.candidate.size());
        page += "}}";
    }
    page += "]}};\ndocument.title = 'module-host validate ' + R.meta.library;\n</script>\n" +
            ReportPageTail();
    file.Write(page.data(), page.size());
    return file.Commit(error);
}

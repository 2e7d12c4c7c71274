#include "tools/host/validator/ValidateReport.h"

#include "tools/host/outputs/HtmlReport.h"
#include "tools/host/outputs/OutputFile.h"
#include "tools/host/validator/ResultJson.h"

bool WriteValidateReport(OutputFile &file, const std::string &library, uint64_t seed, int level,
                         const std::vector<CheckResult> &results, const std::string &summary,
                         std::string &error) {
    // The run's document as --json prints it, with every check and its trace, and what the page
    // shows besides: the library, the summary line and the rate the traces were rendered at.
    Json meta = RunJson(seed, level, results, true);
    meta.Set("library", Json::String(library))
        .Set("summary", Json::String(summary))
        .Set("rate", Json::Integer(44100));
    const std::string page = ReportPageHead() + "<script>\nconst R = {kind: \"validate\", meta: " +
                             JsonForScript(meta.Write()) +
                             "};\ndocument.title = 'module-host validate ' + R.meta.library;\n"
                             "</script>\n" +
                             ReportPageTail();
    file.Write(page.data(), page.size());
    return file.Commit(error);
}

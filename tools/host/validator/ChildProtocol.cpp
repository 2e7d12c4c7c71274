// The wire between a parent validate and the child that runs one check: the child prints its
// verdict, the contract findings of its renders and any trace as tab-separated lines on the
// result channel of ChildProcess.h; the parent reads them back and judges how the child ended.
#include "tools/host/validator/Validator.h"

#include "tools/host/validator/Battery.h"
#include "tools/host/validator/Checks.h"
#include "tools/host/validator/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

using namespace validator;

namespace {

// What a child prints for its one check: tab-separated lines, with tabs, line breaks and
// backslashes escaped in the texts.
const char kResultTag[] = "@check";
const char kFindingTag[] = "@found";
const char kTraceTag[] = "@trace";
const char kMarkTag[] = "@mark"; // an event in the window of the trace sent before it

std::string FloatBits(const std::vector<float> &values) {
    std::string out;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        char hex[12];
        std::snprintf(hex, sizeof hex, "%s%08x", out.empty() ? "" : ",", bits);
        out += hex;
    }
    return out;
}

std::vector<float> BitsFloat(const std::string &text) {
    std::vector<float> out;
    for (size_t start = 0; start < text.size();) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const auto bits = static_cast<uint32_t>(
            std::strtoul(text.substr(start, comma - start).c_str(), nullptr, 16));
        float v;
        std::memcpy(&v, &bits, sizeof v);
        out.push_back(v);
        start = comma + 1;
    }
    return out;
}

std::string EscapeField(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string UnescapeField(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

/// What the child printed, for a message: its last lines, up to kShownOutput bytes, joined with
/// " / ", or nothing when it printed nothing.
std::string PrintedTail(const ChildResult &child) {
    constexpr size_t kShownOutput = 1024;
    std::string text = child.output;
    bool cut = child.output_bytes > text.size();
    if (text.size() > kShownOutput) {
        size_t from = text.size() - kShownOutput;
        const size_t line_start = text.find('\n', from);
        if (line_start != std::string::npos && line_start + 1 < text.size())
            from = line_start + 1;
        // Not in the middle of a UTF-8 sequence.
        while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0u) == 0x80u)
            ++from;
        text.erase(0, from);
        cut = true;
    }
    std::string lines;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines += (lines.empty() ? "" : " / ") + line;
    }
    if (lines.empty())
        return "";
    return (cut ? "; the last it printed (of " + std::to_string(child.output_bytes) + " bytes): ..."
                : "; it printed: ") +
           lines;
}

std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

/// Reads the whole lines the child sent into `result` and `found`; true when the result line,
/// the last the child sends, is among them (a child cut off while sending gave none).
bool ReadAnswer(const std::string &results, CheckResult &result, Findings &found) {
    bool answered = false;
    for (size_t begin = 0, end; (end = results.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
        const std::vector<std::string> fields = SplitTabs(results.substr(begin, end - begin));
        if (fields[0] == kResultTag && fields.size() == 4) {
            result.verdict = fields[1];
            result.detail = UnescapeField(fields[3]);
            answered = true;
        } else if (fields[0] == kTraceTag && fields.size() == 10) {
            auto trace = std::make_shared<CheckTrace>();
            trace->output = static_cast<size_t>(std::strtoull(fields[1].c_str(), nullptr, 10));
            trace->begin = std::strtoull(fields[2].c_str(), nullptr, 10);
            trace->at = std::strtoull(fields[3].c_str(), nullptr, 10);
            trace->reference = BitsFloat(fields[4]);
            trace->candidate = BitsFloat(fields[5]);
            trace->label = UnescapeField(fields[6]);
            trace->output_name = UnescapeField(fields[7]);
            trace->reference_name = UnescapeField(fields[8]);
            trace->candidate_name = UnescapeField(fields[9]);
            result.trace = trace;
        } else if (fields[0] == kMarkTag && fields.size() == 8 && result.trace) {
            TraceMark m;
            m.sample = std::strtoull(fields[1].c_str(), nullptr, 10);
            m.kind = std::atoi(fields[2].c_str());
            m.channel = static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 10));
            m.key = static_cast<uint32_t>(std::strtoul(fields[4].c_str(), nullptr, 10));
            m.velocity = static_cast<uint32_t>(std::strtoul(fields[5].c_str(), nullptr, 10));
            m.pin = UnescapeField(fields[6]);
            m.value = UnescapeField(fields[7]);
            result.trace->marks.push_back(m);
        } else if (fields[0] == kFindingTag && fields.size() == 3) {
            for (size_t i = 0; i < kContracts; ++i)
                if (fields[1] == ContractChecks()[i].name)
                    found.Note(static_cast<Contract>(i), UnescapeField(fields[2]), result.name);
        }
    }
    return answered;
}

/// Fails `result` for a child that could not run, sent too much, ended before answering, or
/// answered but then did not end cleanly; leaves the child's own verdict otherwise.
void JudgeEnding(const ChildResult &child, bool answered, CheckResult &result) {
    const std::string said = PrintedTail(child);
    if (!child.ran) {
        result.detail = "the check could not be run: " + child.how;
    } else if (child.results_overflowed) {
        result.verdict = "failed";
        result.detail = "the check's process sent more than " + std::to_string(kChildResultLimit) +
                        " bytes of results: " + child.how + said;
    } else if (!answered) {
        result.verdict = "failed";
        result.detail = "the module's process ended before the check did: " + child.how + said;
    } else if (!child.finished || child.exit_code != 0) {
        // The check ran to its end; the module failed after it (closing, unloading, exit).
        result.detail = "the check " + result.verdict + (result.detail.empty() ? "" : " (") +
                        result.detail + (result.detail.empty() ? "" : ")") +
                        ", but then the module's process did not end cleanly: " + child.how + said;
        result.verdict = "failed";
    }
}

} // namespace

int RunCheckAsChild(SeMainEntry entry, const ValidateOptions &options, const std::string &name) {
    // Taken before the module runs, which may start processes of its own.
    const bool have_channel = ClaimParentChannel();
    Battery battery(entry, options);
    const CheckResult result = battery.RunOne(name);
    const Findings &found = battery.Found();
    std::string text;
    char line[160];
    for (size_t i = 0; i < kContracts; ++i)
        if (!found.first[i].empty())
            text += std::string(kFindingTag) + "\t" + ContractChecks()[i].name + "\t" +
                    EscapeField(found.first[i]) + "\n";
    if (result.trace) {
        std::snprintf(line, sizeof line, "%s\t%zu\t%llu\t%llu\t", kTraceTag, result.trace->output,
                      static_cast<unsigned long long>(result.trace->begin),
                      static_cast<unsigned long long>(result.trace->at));
        const CheckTrace &t = *result.trace;
        text += line + FloatBits(t.reference) + "\t" + FloatBits(t.candidate) + "\t" +
                EscapeField(t.label) + "\t" + EscapeField(t.output_name) + "\t" +
                EscapeField(t.reference_name) + "\t" + EscapeField(t.candidate_name) + "\n";
        for (const TraceMark &m : t.marks) {
            std::snprintf(line, sizeof line, "%s\t%llu\t%d\t%u\t%u\t%u\t", kMarkTag,
                          static_cast<unsigned long long>(m.sample), m.kind, m.channel, m.key,
                          m.velocity);
            text += line + EscapeField(m.pin) + "\t" + EscapeField(m.value) + "\n";
        }
    }
    std::snprintf(line, sizeof line, "%s\t%s\t%.6f\t", kResultTag, result.verdict.c_str(),
                  result.seconds);
    text += line + EscapeField(result.detail) + "\n"; // last: the line that says it is all there
    if (have_channel) {
        // Standard output is the module's here: what became of it (closed, full) is no error of
        // the check's, and its buffered text is sent now, before any fault at exit.
        std::fflush(stdout);
        std::clearerr(stdout);
        return SendToParent(text) ? 0 : 1;
    }
    // Run by hand, not by a parent validate: the same lines for a person to read.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

unsigned DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency(); // 0 when it cannot tell
    return cores > 0 ? cores : 1;
}

std::vector<CheckResult> ValidateIsolated(const std::vector<std::string> &childCommand,
                                          const ValidateOptions &options, double timeLimit,
                                          unsigned jobs) {
    std::vector<const CheckEntry *> chosen;
    for (const CheckEntry &check : CheckTable())
        if (RunsCheck(options, check.name))
            chosen.push_back(&check);
    // Each check's result and findings in a slot of its own, filled by whichever worker takes
    // it, and joined in table order: the first finding of each kind is the one a run of one
    // check at a time keeps.
    std::vector<CheckResult> results(chosen.size());
    std::vector<Findings> found(chosen.size());
    std::vector<char> reported(chosen.size(), 0); // whether its findings arrived whole
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next++) < chosen.size();) {
            const CheckEntry &check = *chosen[i];
            std::vector<std::string> command = childCommand;
            command.push_back(check.name);
            const auto started = std::chrono::steady_clock::now();
            const ChildResult child = RunChild(command, timeLimit);
            CheckResult &result = results[i];
            result.name = check.name;
            result.description = check.description;
            result.verdict = "failed";
            result.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const bool answered = ReadAnswer(child.results, result, found[i]);
            JudgeEnding(child, answered, result);
            reported[i] = answered && !child.results_overflowed;
        }
    };
    std::vector<std::thread> workers;
    for (size_t w = 1; w < std::min<size_t>(std::max(jobs, 1u), chosen.size()); ++w) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            break; // no more threads to be had: the ones running take every check
        }
    }
    work();
    for (std::thread &worker : workers)
        worker.join();
    Findings all;
    for (const Findings &f : found)
        for (size_t k = 0; k < kContracts; ++k)
            if (!f.first[k].empty())
                all.Note(static_cast<Contract>(k), f.first[k], f.seen_in[k]);
    std::vector<std::string> unreported;
    for (size_t i = 0; i < chosen.size(); ++i)
        if (!reported[i])
            unreported.push_back(chosen[i]->name);
    AddContractResults(all, results, unreported);
    return results;
}

// The wire between a parent validate and the child that runs one check: the child sends its
// result, with any trace, and the contract findings of its renders as one JSON document in the
// form of ResultJson.h on the result channel of ChildProcess.h; the parent reads it back and
// judges how the child ended.
#include "tools/host/validator/Validator.h"

#include "tools/host/validator/CheckContext.h"
#include "tools/host/validator/Checks.h"
#include "tools/host/validator/ChildProcess.h"
#include "tools/host/validator/ResultJson.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

using namespace validator;

namespace {

// What a child sends for its one check, on one line: {"result": its result as
// CheckResultJson writes it, with the trace, "found": {contract check name: the first finding of
// that kind in its renders, ...}, "block_calls": {"counted": whether this build counts, then
// each count of BlockCallCounts by its name}, "renders": how many renders reported their
// findings}. A document cut short (a child that ended while
// sending) does not parse, and counts as no answer.
const char kResultKey[] = "result";
const char kFoundKey[] = "found";
const char kBlockCallsKey[] = "block_calls";
const char kRendersKey[] = "renders";

// The counts of BlockCallCounts by name, in the one order both sides use.
const std::pair<const char *, uint64_t BlockCallCounts::*> kCounts[] = {
    {"blocks_with_events", &BlockCallCounts::blocks_with_events},
    {"events", &BlockCallCounts::events},
    {"allocations_with_events", &BlockCallCounts::allocations_with_events},
    {"locks_with_events", &BlockCallCounts::locks_with_events},
    {"blocks_without_events", &BlockCallCounts::blocks_without_events},
    {"allocations_without_events", &BlockCallCounts::allocations_without_events},
    {"locks_without_events", &BlockCallCounts::locks_without_events},
};

Json BlockCallsJson(const BlockCallCounts &counts) {
    Json json = Json::Object();
    json.Set("counted", Json::Boolean(counts.counted));
    for (const auto &[name, member] : kCounts)
        json.Set(name, Json::Integer(counts.*member));
    return json;
}

/// Reads a count a child wrote with Json::Integer; false where `json` is missing or no whole
/// number of at most 19 digits.
bool ReadCount(const Json *json, uint64_t &count) {
    if (json == nullptr || !json->Is(Json::Kind::Number) || json->Text().empty() ||
        json->Text().find_first_not_of("0123456789") != std::string::npos ||
        json->Text().size() > 19)
        return false;
    count = std::stoull(json->Text());
    return true;
}

/// Reads what BlockCallsJson wrote; false where a member is missing or no whole number.
bool ReadBlockCalls(const Json &json, BlockCallCounts &counts) {
    const Json *counted = json.Member("counted");
    if (counted == nullptr || !counted->Is(Json::Kind::Bool))
        return false;
    BlockCallCounts read;
    read.counted = counted->BoolValue();
    for (const auto &[name, member] : kCounts)
        if (!ReadCount(json.Member(name), read.*member))
            return false;
    counts = read;
    return true;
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

/// Reads what the child sent into `result` and `found`; true when it is a whole answer (a child
/// cut off while sending gave none).
bool ReadAnswer(const std::string &results, CheckResult &result, Findings &found) {
    Json answer;
    const Json *sent = nullptr, *findings = nullptr, *block_calls = nullptr;
    if (!Json::Parse(results, answer) || (sent = answer.Member(kResultKey)) == nullptr ||
        (findings = answer.Member(kFoundKey)) == nullptr ||
        (block_calls = answer.Member(kBlockCallsKey)) == nullptr ||
        !ReadCount(answer.Member(kRendersKey), found.renders) ||
        !ReadBlockCalls(*block_calls, found.block_calls) || !ReadCheckVerdict(*sent, result))
        return false;
    for (size_t i = 0; i < kContracts; ++i)
        if (const Json *finding = findings->Member(ContractChecks()[i].name))
            found.Note(static_cast<Contract>(i), finding->Text(), result.name);
    return true;
}

/// Fails `result` for a child that could not run, sent too much, ended before answering, or
/// answered but then did not end cleanly; leaves the child's own verdict otherwise.
void JudgeEnding(const ChildResult &child, bool answered, CheckResult &result) {
    const std::string said = PrintedTail(child);
    if (!child.ran) {
        result.verdict = Verdict::Fail("the check could not be run: " + child.how);
    } else if (child.results_overflowed) {
        result.verdict = Verdict::Fail("the check's process sent more than " +
                                       std::to_string(kChildResultLimit) +
                                       " bytes of results: " + child.how + said);
    } else if (!answered) {
        result.verdict =
            Verdict::Fail("the module's process ended before the check did: " + child.how + said);
    } else if (!child.finished || child.exit_code != 0) {
        // The check ran to its end; the module failed after it (closing, unloading, exit).
        const std::string &detail = result.verdict.Detail();
        result.verdict = Verdict::Fail(
            std::string("the check ") + result.verdict.Word() + (detail.empty() ? "" : " (") +
            detail + (detail.empty() ? "" : ")") +
            ", but then the module's process did not end cleanly: " + child.how + said);
    }
}

} // namespace

int RunCheckAsChild(SeMainEntry entry, const ValidateOptions &options, const std::string &name) {
    // Taken before the module runs, which may start processes of its own.
    const bool have_channel = ClaimParentChannel();
    CheckContext context(entry, options);
    const CheckResult result = context.RunOne(name);
    const Findings &found = context.Found();
    Json findings = Json::Object();
    for (size_t i = 0; i < kContracts; ++i)
        if (!found.first[i].empty())
            findings.Set(ContractChecks()[i].name, Json::String(found.first[i]));
    Json answer = Json::Object();
    answer.Set(kResultKey, CheckResultJson(result, true))
        .Set(kFoundKey, findings)
        .Set(kBlockCallsKey, BlockCallsJson(found.block_calls))
        .Set(kRendersKey, Json::Integer(found.renders));
    const std::string text = answer.Write() + "\n";
    if (have_channel) {
        // Standard output is the module's here: what became of it (closed, full) is no error of
        // the check's, and its buffered text is sent now, before any fault at exit.
        std::fflush(stdout);
        std::clearerr(stdout);
        return SendToParent(text) ? 0 : 1;
    }
    // Run by hand, not by a parent validate: the same document, for a person to read.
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
            result.verdict = Verdict();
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
    for (size_t i = 0; i < chosen.size(); ++i) {
        for (size_t k = 0; k < kContracts; ++k)
            if (!found[i].first[k].empty())
                all.Note(static_cast<Contract>(k), found[i].first[k], found[i].seen_in[k]);
        if (reported[i]) {
            all.block_calls += found[i].block_calls;
            all.renders += found[i].renders;
        }
    }
    std::vector<std::string> unreported;
    for (size_t i = 0; i < chosen.size(); ++i)
        if (!reported[i])
            unreported.push_back(chosen[i]->name);
    AddContractResults(all, results, unreported, options.strict);
    return results;
}

/*
 * Turns check results, their traces and a run's totals into Json values, and reads a verdict and
 * its trace back from the same form. Writing runs from RunJson through CheckResultJson and
 * TraceJson down to marks and samples; ReadCheckVerdict goes the other way through ReadTrace. The
 * two directions share no table of keys, so a key, or the position of an entry in an array, has to
 * change in the writer and the reader together.
 */
#include "tools/host/validator/ResultJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

/// A sample: its 9 significant digits (enough to read the same float back), or where it is not
/// finite the word JavaScript reads it from, as a string (JSON has no such number).
Json SampleJson(float value) {
    if (std::isnan(value))
        return Json::String("NaN");
    if (std::isinf(value))
        return Json::String(value > 0 ? "Infinity" : "-Infinity");
    // The longest text "%.9g" gives for a finite float is 15 characters, as in -1.17549435e-38, so
    // it fits with its terminator. 0.1f becomes 0.100000001, which reads back as the same float.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return Json::Number(text);
}

bool ReadSample(const Json &json, float &value) {
    if (json.Is(Json::Kind::Number)) {
        // Parsed straight to float: going through double would round twice.
        value = std::strtof(json.Text().c_str(), nullptr);
        return true;
    }
    // Only a string holding one of the three words passes; a number sent as a string, such as
    // "1.5", is refused.
    const std::string &word = json.Text();
    if (!json.Is(Json::Kind::String) ||
        (word != "NaN" && word != "Infinity" && word != "-Infinity"))
        return false;
    value = word == "NaN" ? NAN : word == "Infinity" ? INFINITY : -INFINITY;
    return true;
}

Json SamplesJson(const std::vector<float> &values) {
    Json array = Json::Array();
    for (float v : values)
        array.Push(SampleJson(v));
    return array;
}

// A null `json` stands for an absent member and fails like a wrong kind. After a failure `values`
// may be resized and partly filled, so the caller has to drop it, as ReadTrace does.
bool ReadSamples(const Json *json, std::vector<float> &values) {
    if (json == nullptr || !json->Is(Json::Kind::Array))
        return false;
    values.resize(json->Items().size());
    for (size_t i = 0; i < values.size(); ++i)
        if (!ReadSample(json->Items()[i], values[i]))
            return false;
    return true;
}

/// A mark as the page draws it, as the render page's marks are: a note [sample, 0 off or 1 on,
/// channel, key, velocity], a pin update [sample, 2, pin, value].
Json MarkJson(const TraceMark &m) {
    // The kind in the second entry decides the length ReadMark expects: four entries for a pin
    // update, five for a note.
    Json mark = Json::Array();
    mark.Push(Json::Integer(m.sample)).Push(Json::Number(std::to_string(m.kind)));
    if (m.kind == 2)
        return mark.Push(Json::String(m.pin)).Push(Json::String(m.value));
    return mark.Push(Json::Integer(m.channel))
        .Push(Json::Integer(m.key))
        .Push(Json::Integer(m.velocity));
}

// Reads the digits themselves and not a double, so a sample position above 2^53 keeps its exact
// value. Anything but a number gives 0 rather than an error, and reading stops at the first
// character that is no digit.
uint64_t Whole(const Json &json) {
    return json.Is(Json::Kind::Number) ? std::strtoull(json.Text().c_str(), nullptr, 10) : 0;
}

bool ReadMark(const Json &json, TraceMark &m) {
    const std::vector<Json> &f = json.Items();
    // Four is the shorter of the two lengths, so f[0] to f[3] exist before the kind is known.
    if (!json.Is(Json::Kind::Array) || f.size() < 4)
        return false;
    m.sample = Whole(f[0]);
    m.kind = static_cast<int>(Whole(f[1]));
    if (m.kind == 2) {
        m.pin = f[2].Text();
        m.value = f[3].Text();
        return true;
    }
    // Every kind other than 2 is read as a note, which needs the fifth entry for its velocity.
    if (f.size() != 5)
        return false;
    m.channel = static_cast<uint32_t>(Whole(f[2]));
    m.key = static_cast<uint32_t>(Whole(f[3]));
    m.velocity = static_cast<uint32_t>(Whole(f[4]));
    return true;
}

Json TraceJson(const CheckTrace &t) {
    Json names = Json::Array();
    names.Push(Json::String(t.reference_name)).Push(Json::String(t.candidate_name));
    Json marks = Json::Array();
    for (const TraceMark &m : t.marks)
        marks.Push(MarkJson(m));
    Json trace = Json::Object();
    // "a" is the reference and "b" the candidate, the same order as in "names".
    trace.Set("output", Json::Integer(t.output))
        .Set("label", Json::String(t.label))
        .Set("pin", Json::String(t.output_name))
        .Set("begin", Json::Integer(t.begin))
        .Set("at", Json::Integer(t.at))
        .Set("names", names)
        .Set("a", SamplesJson(t.reference))
        .Set("b", SamplesJson(t.candidate))
        .Set("marks", marks);
    return trace;
}

// Gives null when a key is absent or a sample or mark can't be read; a trace is never returned in
// part.
std::shared_ptr<CheckTrace> ReadTrace(const Json &json) {
    auto t = std::make_shared<CheckTrace>();
    const Json *names = json.Member("names"), *marks = json.Member("marks");
    // These keys are tested first because their members are dereferenced below without another
    // check.
    for (const char *key : {"output", "label", "pin", "begin", "at"})
        if (json.Member(key) == nullptr)
            return nullptr;
    if (names == nullptr || names->Items().size() != 2 || marks == nullptr ||
        !ReadSamples(json.Member("a"), t->reference) ||
        !ReadSamples(json.Member("b"), t->candidate))
        return nullptr;
    t->output = static_cast<size_t>(Whole(*json.Member("output")));
    t->label = json.Member("label")->Text();
    t->output_name = json.Member("pin")->Text();
    t->begin = Whole(*json.Member("begin"));
    t->at = Whole(*json.Member("at"));
    t->reference_name = names->Items()[0].Text();
    t->candidate_name = names->Items()[1].Text();
    for (const Json &item : marks->Items()) {
        TraceMark m;
        if (!ReadMark(item, m))
            return nullptr;
        t->marks.push_back(m);
    }
    return t;
}

} // namespace

Json CheckResultJson(const CheckResult &r, bool with_trace) {
    char seconds[32];
    // Fixed to milliseconds: 0.12345 is written as 0.123.
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    Json json = Json::Object();
    json.Set("check", Json::String(r.name))
        .Set("description", Json::String(r.description))
        .Set("verdict", Json::String(r.verdict.Word()))
        .Set("passed", Json::Boolean(r.verdict.Passed()))
        .Set("breaks_contract", Json::Boolean(BreaksContract(r)))
        .Set("seconds", Json::Number(seconds))
        .Set("detail", Json::String(r.verdict.Detail()));
    if (!r.reproduce.empty())
        json.Set("reproduce", Json::String(r.reproduce));
    // With traces asked for, a check that has none still gets the key, as null, which
    // ReadCheckVerdict accepts.
    if (with_trace)
        json.Set("trace", r.trace ? TraceJson(*r.trace) : Json());
    return json;
}

// The verdict comes from its word alone; "passed" and "breaks_contract" are not consulted. An
// absent or null trace leaves `result` with none, while a malformed one rejects the whole object.
bool ReadCheckVerdict(const Json &json, CheckResult &result) {
    const Json *word = json.Member("verdict"), *detail = json.Member("detail");
    const Json *trace = json.Member("trace");
    Verdict verdict;
    if (word == nullptr || detail == nullptr || !detail->Is(Json::Kind::String) ||
        !Verdict::FromWord(word->Text(), detail->Text(), verdict))
        return false;
    std::shared_ptr<CheckTrace> read;
    if (trace != nullptr && !trace->Is(Json::Kind::Null) && !(read = ReadTrace(*trace)))
        return false;
    // Assigned only after everything has been read, which keeps `result` untouched on failure.
    result.verdict = verdict;
    result.trace = read;
    return true;
}

// A verdict has exactly one kind, so the four counts add up to the number of results.
VerdictCounts::VerdictCounts(const std::vector<CheckResult> &results) {
    for (const CheckResult &r : results) {
        passed += r.verdict.Passed() ? 1 : 0;
        failed += r.verdict.Failed() ? 1 : 0;
        skipped += r.verdict.Skipped() ? 1 : 0;
        not_judged += r.verdict.NotJudged() ? 1 : 0;
    }
}

// Passed and failed show even at zero: "3 passed, 0 failed, 1 skipped".
std::string VerdictCounts::Summary() const {
    std::string summary = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
    if (skipped > 0)
        summary += ", " + std::to_string(skipped) + " skipped";
    if (not_judged > 0)
        summary += ", " + std::to_string(not_judged) + " not judged";
    return summary;
}

Json RunJson(uint64_t seed, int level, const std::vector<CheckResult> &results, bool with_traces,
             bool (*shown)(const CheckResult &)) {
    // Counted before `shown` filters, so the totals can exceed the length of "checks". A null
    // `shown` lets every result through.
    const VerdictCounts counts(results);
    Json checks = Json::Array();
    for (const CheckResult &r : results)
        if (shown == nullptr || shown(r))
            checks.Push(CheckResultJson(r, with_traces));
    Json run = Json::Object();
    run.Set("seed", Json::Integer(seed))
        .Set("level", Json::Number(std::to_string(level)))
        .Set("passed", Json::Integer(counts.passed))
        .Set("failed", Json::Integer(counts.failed))
        .Set("skipped", Json::Integer(counts.skipped))
        .Set("not_judged", Json::Integer(counts.not_judged))
        .Set("checks", checks);
    return run;
}

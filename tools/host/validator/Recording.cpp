// A recording as text, read back, and two recordings compared. The text is line by line so that
// a change to a module shows in a diff as the takes and outputs it changed:
//   module-host recording 1
//   seed 1
//   module NAME | ID
//   output LABEL                  (one line per output, in pin order)
//   answer WHAT = N               (one line per answer a host reads)
//   take K | SETUP IN WORDS
//   hashes O H H ...              (per output: 16 hex digits per chunk of samples)
//   held O B-E B-E ...            (per output: the stretches held Static)
//   sleeps B-E ...
//   end                           (the last line: a file cut short is no recording)
#include "tools/host/validator/Recording.h"

#include "se_sdk/host/Numbers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace validator {

namespace {

// ReadRecording wants this line exactly, so a change to the text format that old readers would
// misread needs another number here.
constexpr const char *kFirstLine = "module-host recording 1";
// After a difference that a change to the module made on purpose would make.
constexpr const char *kAgain = "; if the module was changed on purpose, record it again with "
                               "--record";

// For messages: the words with commas between them, or "none" for an empty list.
std::string Joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words)
        text += (text.empty() ? "" : ", ") + w;
    return text.empty() ? "none" : text;
}

// Reads by way of a signed integer, so a minus sign cannot wrap round to a huge number and nothing
// above 2^63 - 1 comes out. `value` is untouched on failure.
bool ParseUnsigned(const std::string &text, uint64_t &value) {
    int64_t read = 0;
    if (!ParseDecimalInteger(text, read) || read < 0)
        return false;
    value = static_cast<uint64_t>(read);
    return true;
}

// Each stretch brings its own leading space, so no stretches add nothing to the line: 0 to 64 and
// 128 to 192 give " 0-64 128-192".
std::string SpansText(const std::vector<Span> &spans) {
    std::string text;
    for (const Span &s : spans)
        text += " " + std::to_string(s.begin) + "-" + std::to_string(s.end);
    return text;
}

// Past the end of the list it gives "none" rather than failing, which lets CompareTake walk two
// lists of different lengths side by side and use the same words in its message.
std::string SpanWords(const std::vector<Span> &spans, size_t i) {
    if (i >= spans.size())
        return "none";
    return std::to_string(spans[i].begin) + " to " + std::to_string(spans[i].end);
}

/// The rest of a line after `word` and a space, when the line starts so.
bool After(const std::string &line, const std::string &word, std::string &rest) {
    // The space is part of the match, so a word that merely begins with `word` does not count, and
    // neither does `word` alone on the line.
    if (line.compare(0, word.size() + 1, word + " ") != 0)
        return false;
    rest = line.substr(word.size() + 1);
    return true;
}

// Reads to the end of the line; no stretches at all is valid. On failure the stretches read so far
// stay in `spans`, which does no harm as the whole reading is then given up.
bool ReadSpans(std::istringstream &in, std::vector<Span> &spans) {
    std::string word;
    while (in >> word) {
        // Splits at the first dash, so "10--5" leaves "-5" as the end, which ParseUnsigned
        // refuses. `end` is the sample after the stretch, and may equal `begin`.
        const size_t dash = word.find('-');
        uint64_t begin = 0, end = 0;
        if (dash == std::string::npos || !ParseUnsigned(word.substr(0, dash), begin) ||
            !ParseUnsigned(word.substr(dash + 1), end) || end < begin)
            return false;
        spans.push_back({begin, end});
    }
    return true;
}

bool ReadHashes(std::istringstream &in, std::vector<uint64_t> &hashes) {
    std::string word;
    while (in >> word) {
        // Checked before the conversion because std::stoull throws on bad text and also accepts
        // signs and prefixes. Sixteen hex digits always fit 64 bits. Only lower case passes, as
        // RecordingText writes it.
        if (word.size() != 16 || word.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        hashes.push_back(std::stoull(word, nullptr, 16));
    }
    return true;
}

/// The output index that starts `rest`, within the recording's outputs.
bool OutputIndex(std::istringstream &in, const Recording &r, size_t &o) {
    std::string word;
    uint64_t index = 0;
    // The index is taken off the stream, so the caller reads the hashes or stretches on from the
    // same stream.
    if (!(in >> word) || !ParseUnsigned(word, index) || index >= r.outputs.size())
        return false;
    o = static_cast<size_t>(index);
    return true;
}

/// One line of a take: its hashes, held stretches or sleeps.
bool ReadTakeLine(const std::string &line, Recording &r) {
    // There must be a take already; ReadLine sees to that before it calls.
    RecordedTake &take = r.takes.back();
    std::string rest;
    size_t o = 0;
    if (After(line, "hashes", rest)) {
        std::istringstream in(rest);
        // The order of the tests matters: `o` is only valid once OutputIndex has passed. The
        // take's lists were sized to the outputs when its line was read, so `o` is then in range.
        // An output that already has hashes is refused rather than added to.
        return OutputIndex(in, r, o) && take.hashes[o].empty() && ReadHashes(in, take.hashes[o]);
    }
    if (After(line, "held", rest)) {
        std::istringstream in(rest);
        return OutputIndex(in, r, o) && take.held[o].empty() && ReadSpans(in, take.held[o]);
    }
    // RecordingText writes the bare word when the module never slept, which After does not match
    // for want of the space; `rest` is then empty and reads as no stretches.
    if (line == "sleeps" || After(line, "sleeps", rest)) {
        std::istringstream in(rest);
        return ReadSpans(in, take.sleeps);
    }
    return false;
}

// Sorts a line by its first word. The lines about the module as a whole must all come before the
// first take: each stores its value and then returns whether there are no takes yet, and a false
// return ends the reading.
bool ReadLine(const std::string &line, Recording &r) {
    std::string rest;
    if (After(line, "seed", rest))
        return r.takes.empty() && ParseUnsigned(rest, r.seed);
    if (After(line, "module", rest)) {
        r.module = rest;
        return r.takes.empty();
    }
    if (After(line, "output", rest)) {
        r.outputs.push_back(rest);
        // No output may follow a take, because each take's lists are sized by the number of
        // outputs at its start.
        return r.takes.empty();
    }
    if (After(line, "answer", rest)) {
        // The last " = " is the separator, so the question itself may contain one: "a = b = 3" is
        // the question "a = b" with the answer 3. An answer may be negative.
        const size_t equals = rest.rfind(" = ");
        int64_t value = 0;
        if (equals == std::string::npos || !ParseDecimalInteger(rest.substr(equals + 3), value))
            return false;
        r.answers.push_back({rest.substr(0, equals), value});
        return r.takes.empty();
    }
    if (After(line, "take", rest)) {
        // Takes must be numbered from 0 without gaps or repeats: the first has to start with "0 |
        // ", the second with "1 | ". A take removed from the middle is noticed here.
        const std::string number = std::to_string(r.takes.size()) + " | ";
        if (rest.compare(0, number.size(), number) != 0)
            return false;
        // One empty list of hashes and of held stretches per output, for ReadTakeLine to fill by
        // index.
        r.takes.push_back({rest.substr(number.size()),
                           std::vector<std::vector<uint64_t>>(r.outputs.size()),
                           std::vector<std::vector<Span>>(r.outputs.size()),
                           {}});
        return true;
    }
    // Whatever is left must belong to a take, and the first test keeps ReadTakeLine from asking
    // for the last of none.
    return !r.takes.empty() && ReadTakeLine(line, r);
}

/// Whether every take holds a hash of every chunk of every output and its stretches lie within
/// the take: else `error` names the first take and output that do not (an edited file).
bool Whole(const Recording &r, std::string &error) {
    // Rounded up, so a shorter last chunk counts: 10 samples in chunks of 4 would be (10 + 3) / 4
    // = 3 chunks.
    const uint64_t chunks = (Recording::kLength + Recording::kChunk - 1) / Recording::kChunk;
    for (size_t k = 0; k < r.takes.size(); ++k) {
        const RecordedTake &take = r.takes[k];
        const std::string where = "take " + std::to_string(k) + " ";
        for (size_t o = 0; o < r.outputs.size(); ++o) {
            // An output whose hashes line is absent is caught here as holding 0. An absent held or
            // sleeps line is not an error and reads as no stretches.
            if (take.hashes[o].size() != chunks) {
                error = where + "holds " + std::to_string(take.hashes[o].size()) + " hashes of " +
                        r.outputs[o] + ", where a take has " + std::to_string(chunks) +
                        " (was the file edited?)";
                return false;
            }
            for (const Span &s : take.held[o])
                if (s.end > Recording::kLength) {
                    error = where + "holds " + r.outputs[o] + " past the take's end";
                    return false;
                }
        }
        for (const Span &s : take.sleeps)
            if (s.end > Recording::kLength) {
                error = where + "sleeps past the take's end";
                return false;
            }
    }
    return true;
}

/// The first take of `now` whose host view, held stretches or sleeps differ from `recorded`'s.
Verdict CompareTake(const Recording &recorded, const Recording &now, size_t k) {
    // Both recordings must have take `k` and the same outputs, which CompareRecordings checks
    // first. Hashes come before stretches and sleeps, so a take that differs in several ways is
    // reported by its samples.
    const RecordedTake &a = recorded.takes[k];
    const RecordedTake &b = now.takes[k];
    const std::string take = "take " + std::to_string(k) + " (" + a.setup + "): ";
    // Runs while either list has a chunk left, so a missing hash is a difference too; the bounds
    // are tested before the hashes are read. The message names the first and last sample of the
    // chunk: with chunks of 4 in 10 samples, chunk 2 is samples 8 to 9.
    for (size_t o = 0; o < a.hashes.size(); ++o)
        for (size_t c = 0; c < a.hashes[o].size() || c < b.hashes[o].size(); ++c)
            if (c >= a.hashes[o].size() || c >= b.hashes[o].size() ||
                a.hashes[o][c] != b.hashes[o][c])
                return Verdict::Fail(
                    take + now.outputs[o] + " differs from the recording in samples " +
                    std::to_string(c * Recording::kChunk) + " to " +
                    std::to_string(std::min((c + 1) * Recording::kChunk, Recording::kLength) - 1) +
                    kAgain);
    // Comparing the words is as exact as comparing the numbers, and a stretch that only one side
    // has differs from the other's "none".
    for (size_t o = 0; o < a.held.size(); ++o)
        for (size_t i = 0; i < a.held[o].size() || i < b.held[o].size(); ++i)
            if (SpanWords(a.held[o], i) != SpanWords(b.held[o], i))
                return Verdict::Fail(take + now.outputs[o] +
                                     " is held Static over other stretches than recorded: " +
                                     "recorded " + SpanWords(a.held[o], i) + " where they part, " +
                                     "now " + SpanWords(b.held[o], i) + kAgain);
    for (size_t i = 0; i < a.sleeps.size() || i < b.sleeps.size(); ++i)
        if (SpanWords(a.sleeps, i) != SpanWords(b.sleeps, i))
            return Verdict::Fail(take + "the module sleeps over other stretches than recorded: " +
                                 "recorded " + SpanWords(a.sleeps, i) + " where they part, now " +
                                 SpanWords(b.sleeps, i) + kAgain);
    return Verdict::Pass();
}

} // namespace

// The inverse of ReadRecording, which relies on this order: module lines before takes, "end" last.
// Names, labels and setups go in as they stand, so none may contain a line break.
std::string RecordingText(const Recording &r) {
    std::string text = std::string(kFirstLine) + "\nseed " + std::to_string(r.seed) + "\nmodule " +
                       r.module + "\n";
    for (const std::string &label : r.outputs)
        text += "output " + label + "\n";
    for (const auto &answer : r.answers)
        text += "answer " + answer.first + " = " + std::to_string(answer.second) + "\n";
    for (size_t k = 0; k < r.takes.size(); ++k) {
        const RecordedTake &take = r.takes[k];
        text += "take " + std::to_string(k) + " | " + take.setup + "\n";
        for (size_t o = 0; o < take.hashes.size(); ++o) {
            text += "hashes " + std::to_string(o);
            for (uint64_t h : take.hashes[o]) {
                // Room for the space, 16 digits and the terminating null, 18 in all.
                char hex[20];
                // Padded with zeros because ReadHashes insists on 16 digits: 255 is written as
                // 00000000000000ff.
                std::snprintf(hex, sizeof hex, " %016" PRIx64, h);
                text += hex;
            }
            text += "\n";
        }
        for (size_t o = 0; o < take.held.size(); ++o)
            text += "held " + std::to_string(o) + SpansText(take.held[o]) + "\n";
        // Written for every take, even with no sleeps to list.
        text += "sleeps" + SpansText(take.sleeps) + "\n";
    }
    return text + "end\n";
}

bool ReadRecording(const std::string &text, Recording &r, std::string &error) {
    // Starts afresh, so nothing `r` held before mixes in. After a failure it may be partly filled
    // and should not be used.
    r = Recording();
    std::istringstream in(text);
    std::string line;
    // A carriage return before the line break is dropped, here and below, so a file saved with
    // CRLF line ends reads the same. An empty text leaves `line` empty and fails the next test.
    if (std::getline(in, line) && !line.empty() && line.back() == '\r')
        line.pop_back();
    if (line != kFirstLine) {
        error = "not a recording: its first line is not \"" + std::string(kFirstLine) + "\"";
        return false;
    }
    bool ended = false;
    // Counts from 2, as the first line has been read, so that the error gives the line as an
    // editor shows it.
    for (int number = 2; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!ended && line == "end") {
            ended = true;
            continue;
        }
        // Nothing may follow "end", not even a blank line or a second "end". The line break after
        // it is fine, since std::getline sees no further line there.
        if (ended || !ReadLine(line, r)) {
            // The quoted line is cut to 60 characters, in case the file is not text of this kind
            // at all.
            error = "line " + std::to_string(number) +
                    " is not part of a recording: " + line.substr(0, 60);
            return false;
        }
    }
    if (!ended) {
        error = "the recording is cut short: it does not end with the line \"end\"";
        return false;
    }
    // Left until the end, since a take's hashes can only be counted once all its lines are in.
    return Whole(r, error);
}

// Goes from the general to the particular and stops at the first difference: module, outputs,
// answers, number of takes, their setups, then what they hold. Each step lets the next index both
// sides alike, so the order must stay. The seeds are not compared themselves; a seed that changes
// a setup shows in its words.
Verdict CompareRecordings(const Recording &recorded, const Recording &now) {
    const std::string again = kAgain;
    if (recorded.module != now.module)
        return Verdict::Fail("the recording is of the module " + recorded.module + ", not of " +
                             now.module + ": is it the right file?");
    // The order counts as well as the labels, because takes refer to outputs by index.
    if (recorded.outputs != now.outputs)
        return Verdict::Fail("the recording's outputs are " + Joined(recorded.outputs) +
                             ", the module's " + Joined(now.outputs) + again);
    for (size_t i = 0; i < recorded.answers.size() || i < now.answers.size(); ++i) {
        if (i < recorded.answers.size() && i < now.answers.size() &&
            recorded.answers[i] == now.answers[i])
            continue;
        // Another question, or one side running out, means the lists do not match up, so no single
        // answer can be blamed. Past this test both sides have the same question and only the
        // value differs.
        if (i >= recorded.answers.size() || i >= now.answers.size() ||
            recorded.answers[i].first != now.answers[i].first)
            return Verdict::Fail("the recording's answers are not this validator's" + again);
        return Verdict::Fail("the answer to " + now.answers[i].first + " is " +
                             std::to_string(now.answers[i].second) + ", recorded " +
                             std::to_string(recorded.answers[i].second) + again);
    }
    if (recorded.takes.size() != now.takes.size())
        return Verdict::Fail("the recording holds " + std::to_string(recorded.takes.size()) +
                             " takes, this validator makes " + std::to_string(now.takes.size()) +
                             again);
    // Every setup is compared before the contents of any take: hashes from different setups would
    // differ without telling anything about the module.
    for (size_t k = 0; k < now.takes.size(); ++k)
        if (recorded.takes[k].setup != now.takes[k].setup)
            return Verdict::Fail("take " + std::to_string(k) + " of the recording is \"" +
                                 recorded.takes[k].setup + "\", this validator's is \"" +
                                 now.takes[k].setup + "\" (another seed or version)" + again);
    for (size_t k = 0; k < now.takes.size(); ++k) {
        const Verdict verdict = CompareTake(recorded, now, k);
        if (!verdict.Passed())
            return verdict;
    }
    return Verdict::Pass();
}

bool LoadRecording(const std::string &path, Recording &recording, std::string &error) {
    struct stat info {};
    const bool exists = stat(path.c_str(), &info) == 0;
    // Saved at once, as the calls below may overwrite errno. It is used only where stat failed.
    const int stat_errno = errno;
    // On some platforms a directory opens as a stream and fails only when read, which would
    // otherwise be reported as an empty file.
    if (exists && S_ISDIR(info.st_mode)) {
        error = "cannot read the recording " + path + ": it is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Inserting a stream buffer that yields no characters sets the fail bit on `text`, so an empty
    // file ends up here while `in` itself is still good. That is how the message tells an empty
    // file from one that did not open.
    if (!in || !(text << in.rdbuf())) {
        error = "cannot read the recording " + path + ": " +
                (!exists ? std::strerror(stat_errno)
                 : in    ? "it is empty"
                         : "it cannot be opened");
        return false;
    }
    if (!ReadRecording(text.str(), recording, error)) {
        // ReadRecording knows only the text, so the path is put in front of its message here.
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace validator

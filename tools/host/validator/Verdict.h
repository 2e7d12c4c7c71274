// A check's verdict: passed, failed, skipped or not judged, with the words that go with it (a
// failure's detail, the reason for a skip, a note beside a pass). Every check gives one, and so
// does every comparison of two renders; the text, --json and the page show its Word().
#pragma once

#include <string>
#include <utility>

class Verdict {
  public:
    enum class Kind { Passed, Failed, Skipped, NotJudged };

    /// A check that ran to its end without a fault; `note`, if any, shows beside it.
    static Verdict Pass(std::string note = "") { return {Kind::Passed, std::move(note)}; }
    static Verdict Fail(std::string detail) { return {Kind::Failed, std::move(detail)}; }
    static Verdict Skip(std::string reason) { return {Kind::Skipped, std::move(reason)}; }
    /// A contract check that found nothing where some check's renders never reported theirs.
    static Verdict NotJudged(std::string why) { return {Kind::NotJudged, std::move(why)}; }

    /// Failed, "the check gave no verdict": what a check that never gives one ends with.
    Verdict() = default;

    Kind kind() const { return m_kind; }
    bool Passed() const { return m_kind == Kind::Passed; }
    bool Failed() const { return m_kind == Kind::Failed; }
    bool Skipped() const { return m_kind == Kind::Skipped; }
    bool NotJudged() const { return m_kind == Kind::NotJudged; }
    const std::string &Detail() const { return m_detail; }

    /// The same verdict with `context` before the detail of a failure ("block size 17: ..."); a
    /// verdict that is no failure as it is.
    Verdict Within(const std::string &context) const {
        return Failed() ? Fail(context + m_detail) : *this;
    }

    /// The verdict under --strict: a pass with a note fails, the note its detail; any other
    /// verdict as it is.
    Verdict Strict() const {
        return Passed() && !m_detail.empty() ? Fail(kStrictFailure + m_detail) : *this;
    }
    /// What a note failed by --strict starts with: the description before it may call it a
    /// note.
    static constexpr const char *kStrictFailure = "a note, failed under --strict: ";

    /// As the text, --json and the page write it: "passed", "failed", "skipped", "not judged".
    const char *Word() const {
        switch (m_kind) {
        case Kind::Passed:
            return "passed";
        case Kind::Skipped:
            return "skipped";
        case Kind::NotJudged:
            return "not judged";
        case Kind::Failed:
            break;
        }
        return "failed";
    }
    /// The verdict Word() names, with `detail`; false for a word that names none.
    static bool FromWord(const std::string &word, std::string detail, Verdict &out) {
        for (Kind kind : {Kind::Passed, Kind::Failed, Kind::Skipped, Kind::NotJudged})
            if (word == Verdict(kind, "").Word()) {
                out = Verdict(kind, std::move(detail));
                return true;
            }
        return false;
    }

  private:
    Verdict(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind = Kind::Failed;
    std::string m_detail = "the check gave no verdict";
};

// The ground every check stands on: one module's entry, the base setup most checks render (and the
// same rendered sample by sample), the verdict being given, and the contract findings that every
// render adds to. A check is a function of a CheckContext (Checks.h); it answers through Pass, Fail
// or Skip.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/Renderer.h"
#include "tools/host/validator/BlockCallCount.h"
#include "tools/host/validator/Comparison.h"
#include "tools/host/validator/Random.h"
#include "tools/host/validator/Validator.h"
#include "tools/host/validator/Verdict.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace validator {

/// The contract findings of every render: the first of each kind, in the order of
/// ContractChecks(); kRealtime is made of the counts of every block call, not of a first
/// finding.
enum Contract : size_t { kGuards, kHonesty, kFinite, kCreation, kWritten, kRealtime, kContracts };
struct Findings {
    std::array<std::string, kContracts> first;
    std::array<std::string, kContracts> seen_in; // the check whose render found each first
    /// What every block call of the renders did that a real-time thread must not, summed.
    BlockCallCounts block_calls{true};
    /// Renders whose findings were kept: the contract checks judge nothing where there are none.
    uint64_t renders = 0;
    /// Keeps `detail`, found by check `by`, unless a finding of that kind came before.
    void Note(Contract kind, const std::string &detail, const std::string &by) {
        if (first[kind].empty() && !detail.empty()) {
            first[kind] = detail;
            seen_in[kind] = by;
        }
    }
};

/// Candidates of a comparison, each with the words that name it in a failure.
using Candidates = std::vector<std::pair<std::string, Setup>>;

class CheckContext {
  public:
    CheckContext(SeMainEntry entry, const ValidateOptions &options);

    /// Runs the named check in this process; the contract findings collect in Found().
    CheckResult RunOne(const std::string &name);
    const Findings &Found() const { return m_found; }

    // What a check reads.
    SeMainEntry Entry() const { return m_entry; }
    int Level() const { return m_options.level; }
    /// Samples in the base setup of most checks: by level, 60000, 200000 or 1000000.
    uint64_t Length() const { return m_length; }
    /// The check's own generator, seeded from the seed and the check's name.
    Random &RandomNumbers() { return m_random; }
    /// The values every render starts from (--set) and the pin updates they are.
    const std::vector<PinSetting> &Sets() const { return m_options.sets; }
    const std::vector<TimelineEvent> &Start() const { return m_options.start; }
    /// The recording file --expect names, or empty.
    const std::string &Expect() const { return m_options.expect; }
    /// The module's pins and the instance they came from (created, never opened); after Probe.
    const std::vector<HostPin> &Pins() const { return m_pins; }
    HostedModule &ProbeInstance() { return m_probe; }
    /// The base setup of most checks, and the same with blocks of 1 sample; after Prepare.
    const Setup &Base() const { return m_base; }
    const Setup &BySample() const { return m_by_sample; }

    /// The module's pins, from a first instance; false (with the check failed) if none.
    bool Probe();
    /// The base setup of most checks, and the same rendered sample by sample; false (with the
    /// check failed) if it cannot be rendered.
    bool Prepare();
    /// The base setup prepared and the module's Stream inputs; none (with the check skipped, or
    /// failed if the base setup does not render) when there is nothing to feed.
    std::vector<const HostPin *> PreparedStreamInputs();

    // The verdict: the last given stands.
    void Give(Verdict verdict) { m_verdict = std::move(verdict); }
    void Pass(const std::string &note = "") { Give(Verdict::Pass(note)); }
    void Fail(const std::string &detail) { Give(Verdict::Fail(detail)); }
    void Skip(const std::string &reason) { Give(Verdict::Skip(reason)); }
    bool Passed() const { return m_verdict.Passed(); }

    /// A render of `setup`, starting from the --set values, or null with the failure kept
    /// among the findings.
    std::unique_ptr<Render> Open(const Setup &setup, std::string &error,
                                 const std::function<void(HostedModule &)> &before_open = nullptr);
    /// Keeps the contract findings of a finished render: what every render must pass.
    void KeepFindings(Render &render);
    /// Keeps a finding that a check saw itself.
    void Note(Contract kind, const std::string &detail) { m_found.Note(kind, detail, m_check); }
    /// Renders `reference` and `candidate` in step: passed when they agree bit for bit, else
    /// failed with how they differ or why one did not render. A difference keeps the check's
    /// trace, its renders named `names`, or by their setups (NamesOf) where not given.
    Verdict Compare(const Setup &reference, const Setup &candidate, const Names &names = {});
    /// Runs two started renders to their end in step: the verdict of comparing them, with the
    /// trace of a difference; keeps the contract findings of both.
    Verdict CompareRenders(Render &reference, Render &candidate, const Names &names);
    /// Keeps the trace of two renders that differ at `where`, unless the check has one.
    void Trace(Render &reference, Render &candidate, const Difference &where, const Names &names);
    /// Renders `reference` and then each of `candidates` against it: failed naming the first
    /// that differs, with `what` before its name.
    Verdict CompareEach(const Setup &reference, const Candidates &candidates,
                        const std::string &what);
    /// The candidates most checks compare with block size 1: other block sizes and offsets, a
    /// random partition, and blocks of 1024 with sleep honoured.
    Candidates Partitioned(const Setup &reference);

  private:
    SeMainEntry m_entry;
    ValidateOptions m_options;
    uint64_t m_length;
    Random m_random{1};  // each check's own, seeded from the seed and the check's name
    std::string m_check; // the check running, for the findings
    Verdict m_verdict;
    std::shared_ptr<CheckTrace> m_trace; // of the check's first failed comparison
    Findings m_found;
    std::vector<HostPin> m_pins;
    HostedModule m_probe;
    bool m_probed = false;
    Setup m_base, m_by_sample;
    bool m_prepared = false;
};

} // namespace validator

"""The run's table, its survivors and its JSON report, and the checks of the equivalents list."""

import json
import os
import sys

import operators


def check_equivalent_ids(made, equivalents):
    """Every id in the list must name a mutant made now: a stale id hides nothing, but it
    means the list no longer describes the source."""
    known = {m.mutant_id for _, m in made}
    stale = sorted(set(equivalents) - known)
    for mutant_id in stale:
        print("equivalents list: %s names no mutant" % mutant_id)
    print("equivalents list: %d entries, %d name no mutant" % (len(equivalents), len(stale)))
    return 1 if stale else 0


def classify(result, equivalents):
    if not result.compiled:
        return "not compiled"
    if result.killed:
        return "killed"
    return "equivalent" if result.mutant.mutant_id in equivalents else "survived"


COLUMNS = ("module", "operator", "made", "killed", "by recording", "equivalent", "survived")


def table(results, equivalents):
    """Rows (module, operator, made, killed, of those killed by the recording alone,
    equivalent, survived), a total row last."""
    counts = {}
    for r in results:
        kind = classify(r, equivalents)
        if kind == "not compiled":
            continue
        row = counts.setdefault((r.subject, r.mutant.operator), [0, 0, 0, 0, 0])
        row[0] += 1
        row[{"killed": 1, "equivalent": 3, "survived": 4}[kind]] += 1
        row[2] += 1 if kind == "killed" and r.recording_only() else 0
    order = {name: i for i, name in enumerate(operators.OPERATOR_NAMES)}
    modules = []
    for r in results:
        if r.subject not in modules:
            modules.append(r.subject)
    rows = [(mod, op) + tuple(c) for (mod, op), c in
            sorted(counts.items(), key=lambda kv: (modules.index(kv[0][0]), order[kv[0][1]]))]
    total = [sum(row[i] for row in rows) for i in range(2, 7)]
    return rows, total


def print_table(rows, total):
    header = COLUMNS
    widths = [max(len(str(x[i])) for x in rows + [header]) for i in range(7)]
    line = lambda x: "  ".join(str(v).ljust(w) if i < 2 else str(v).rjust(w)
                               for i, (v, w) in enumerate(zip(x, widths)))
    print(line(header))
    for row in rows:
        print(line(row))
    print(line(("all", "") + tuple(total)))


def entry(r, equivalents):
    return {"id": r.mutant.mutant_id, "module": r.subject, "operator": r.mutant.operator,
            "file": r.mutant.path, "line": r.mutant.line, "before": r.mutant.before,
            "after": r.mutant.after, "outcome": classify(r, equivalents),
            "validate": [{"module": t, "exit": c} for t, c in r.verdicts],
            "failed_checks": r.failed_checks, "by_recording_alone": r.recording_only(),
            "equivalent_reason": equivalents.get(r.mutant.mutant_id)}


def finish(args, results, equivalents):
    rows, total = table(results, equivalents)
    print_table(rows, total)
    survivors = [r for r in results if classify(r, equivalents) == "survived"]
    if survivors:
        print("\nsurvivors:")
        for r in survivors:
            print("%s (line %d)\n    - %s\n    + %s" % (r.mutant.mutant_id, r.mutant.line,
                                                       r.mutant.before, r.mutant.after))
    wrong = [r for r in results if r.killed and r.mutant.mutant_id in equivalents]
    for r in wrong:
        print("equivalents list: %s is listed as equivalent, but the validator kills it (%s)"
              % (r.mutant.mutant_id, ", ".join("%s exit %s" % v for v in r.verdicts)),
              file=sys.stderr)
    not_compiled = sum(1 for r in results if not r.compiled)
    built = sum(r.built for r in results)
    print("\n%d not compiled (not counted); %d libraries built now, the rest from the cache"
          % (not_compiled, built))
    for r in results:
        if not r.compiled:
            print("not compiled: %s (line %d)" % (r.mutant.mutant_id, r.mutant.line))
    made, killed, by_recording, equivalent, survived = total
    document = {"made": made, "killed": killed, "killed_by_recording_alone": by_recording,
                "equivalent": equivalent, "survived": survived, "not_compiled": not_compiled,
                "built_now": built,
                "table": [dict(zip([c.replace(" ", "_") for c in COLUMNS], row)) for row in rows],
                "mutants": [entry(r, equivalents) for r in results]}
    os.makedirs(os.path.dirname(os.path.abspath(args.report)), exist_ok=True)
    tmp = args.report + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=1)
        f.write("\n")
    os.replace(tmp, args.report)
    print("report: %s" % args.report)
    judged = made - equivalent
    rate = lambda k: 100.0 * k / max(judged, 1)
    if any(r.recorded for r in results):
        print("without the recording: %d killed of %d (%.1f%%); with it: %d (%.1f%%)" % (
            killed - by_recording, judged, rate(killed - by_recording), killed, rate(killed)))
    else:
        print("no recording given: %d killed of %d (%.1f%%)" % (killed, judged, rate(killed)))
    print("mutants: %d made, %d killed, %d equivalent, %d survived" % (made, killed, equivalent,
                                                                        survived))
    return 1 if wrong else 0

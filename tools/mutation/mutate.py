"""The mutation run: makes every mutant of the kit (or of an author's module), builds each,
validates each with module-host, and tells how many the validator kills.

    mutate.py [--module FILE.cpp [--include DIR]... [--expect RECORDING]] [--select NAME[,NAME]] [--limit N]
              [--id ID]... [-j N] [--host PATH] [--cache DIR] [--report FILE.json]
              [--time-limit SECONDS] [--equivalents FILE] [--check-equivalents] [--list]

Exit 0 done; 1 the equivalents list is wrong (an entry killed, or naming no mutant), or a
module fails validate unmutated;
2 bad command line; 3 a file named that cannot be read or written.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import kit  # noqa: E402
import operators  # noqa: E402
import report  # noqa: E402
import runner  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))


def parse(argv):
    p = argparse.ArgumentParser(prog="scripts/mutate.sh",
                                description="How many mutants of a module the validator kills.")
    p.add_argument("--module", help="an author's single-file module (it uses SE_MODULE_MAIN)")
    p.add_argument("--include", action="append", default=[], help="an include folder it needs")
    p.add_argument("--expect", default="",
                   help="the author's recording of the module (module-host validate --record)")
    p.add_argument("--select", help="only these kit parts: quenvar, gain, lfo, template, framework")
    p.add_argument("--operator", help="only these operators (comma-separated)")
    p.add_argument("--limit", type=int, help="only the first N mutants, in the order made")
    p.add_argument("--id", action="append", default=[], help="only this mutant (repeatable)")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    p.add_argument("--host", default=os.path.join(ROOT, "build/release/bin/module-host"))
    p.add_argument("--cache", default=os.path.join(ROOT, "build/mutation/cache"))
    p.add_argument("--report", default=os.path.join(ROOT, "build/mutation/report.json"))
    p.add_argument("--time-limit", type=float, default=120.0, help="seconds per validate run")
    p.add_argument("--equivalents", default=os.path.join(HERE, "equivalent.txt"))
    p.add_argument("--check-equivalents", action="store_true",
                   help="only check that every id in the equivalents list names a mutant")
    p.add_argument("--list", action="store_true", help="list the mutants made, build nothing")
    args = p.parse_args(argv)
    if args.jobs < 1 or (args.limit is not None and args.limit < 1) or args.time_limit <= 0:
        p.error("-j, --limit and --time-limit must be positive")
    if (args.include or args.expect) and not args.module:
        p.error("--include and --expect go with --module")
    if args.operator:
        unknown = set(args.operator.split(",")) - set(operators.OPERATOR_NAMES)
        if unknown:
            p.error("unknown operator %s; the operators: %s" %
                    (", ".join(sorted(unknown)), ", ".join(operators.OPERATOR_NAMES)))
    return args


def subjects(args):
    if args.module:
        if not os.path.isfile(args.module):
            raise runner.InputError("cannot read the module source %s" % args.module)
        for d in args.include:
            if not os.path.isdir(d):
                raise runner.InputError("no include folder %s" % d)
        if args.expect:
            runner.check_recording(args.expect)
        return [kit.author_subject(args.module, args.include, args.expect)]
    chosen = kit.KIT
    if args.select:
        names = args.select.split(",")
        unknown = set(names) - {s.name for s in kit.KIT}
        if unknown:
            raise runner.UsageError("unknown kit part %s; the parts: %s" % (
                ", ".join(sorted(unknown)), ", ".join(s.name for s in kit.KIT)))
        chosen = [s for s in kit.KIT if s.name in names]
    return chosen


def make_mutants(subject_list):
    made = []
    for subject in subject_list:
        sources = []
        for path in subject.files:
            full = path if os.path.isabs(path) else os.path.join(ROOT, path)
            with open(full, encoding="utf-8") as f:
                sources.append(operators.Source(subject.name, path, f.read()))
        for m in operators.mutate_module(subject.name, sources):
            made.append((subject, m))
    return made


def choose(args, made):
    if args.operator:
        ops = set(args.operator.split(","))
        made = [x for x in made if x[1].operator in ops]
    if args.id:
        known = {m.mutant_id for _, m in made}
        missing = [i for i in args.id if i not in known]
        if missing:
            raise runner.UsageError("no mutant with the id %s" % ", ".join(missing))
        made = [x for x in made if x[1].mutant_id in args.id]
    if args.limit is not None:
        made = made[:args.limit]
    return made


def main(argv):
    try:
        args = parse(argv)
    except SystemExit as e:
        return 2 if e.code else 0
    try:
        all_made = make_mutants(subjects(args))
        equivalents = runner.read_equivalents(args.equivalents)
        if args.check_equivalents:
            return report.check_equivalent_ids(all_made, equivalents)
        made = choose(args, all_made)
        if args.list:
            for _, m in made:
                print("%s\n    - %s\n    + %s" % (m.mutant_id, m.before, m.after))
            print("%d mutants" % len(made))
            return 0
        results = runner.run(args, ROOT, made, equivalents)
        return report.finish(args, results, equivalents)
    except runner.UsageError as e:
        print("mutate: %s" % e, file=sys.stderr)
        return 2
    except runner.BaselineError as e:
        print("mutate: %s" % e, file=sys.stderr)
        return 1
    except (runner.InputError, OSError) as e:
        print("mutate: %s" % e, file=sys.stderr)
        return 3


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

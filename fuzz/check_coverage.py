"""Fails when a fuzz target's code under test carries no coverage counters.

libFuzzer is guided only by code built with coverage instrumentation. The target replays its
corpus once and prints the functions it covered; every named source file must appear there.

usage: check_coverage.py TARGET CORPUS SOURCE...
"""
import subprocess
import sys


def main():
    target, corpus, *sources = sys.argv[1:]
    run = subprocess.run([target, "-runs=0", "-print_coverage=1", corpus],
                         capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        print(run.stderr[-4000:])
        print(f"{target} exited with {run.returncode}")
        return 1
    covered = {}
    for line in run.stderr.splitlines():
        if line.startswith("COVERED_FUNC:") or line.startswith("UNCOVERED_FUNC:"):
            location = line.rsplit(" ", 1)[-1]
            path = location.rsplit(":", 1)[0]
            covered.setdefault(path, 0)
            if line.startswith("COVERED_FUNC:"):
                covered[path] += 1
        elif "INITED" in line or "inline 8-bit counters" in line:
            print(line)
    failed = 0
    for source in sources:
        hits = sum(count for path, count in covered.items() if path.endswith("/" + source))
        print(f"{source}: {hits} functions covered")
        if hits == 0:
            print(f"  no coverage counters reached in {source}: it was built without "
                  "-fsanitize=fuzzer-no-link, or the corpus never reaches it")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

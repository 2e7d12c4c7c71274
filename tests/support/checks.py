"""The verdicts of a test script: one line per check ("ok" or "FAILED" with what was seen), and
at the end the line 'N passed, M failed' and an exit status of 1 when any failed."""
import sys

_counts = {"passed": 0, "failed": 0}


def check(name, condition, detail=""):
    if condition:
        _counts["passed"] += 1
        print(f"ok      {name}")
    else:
        _counts["failed"] += 1
        print(f"FAILED  {name}: {detail}")


def finish():
    print(f"{_counts['passed']} passed, {_counts['failed']} failed")
    sys.exit(1 if _counts["failed"] else 0)


def split_emulator(argv):
    """(the arguments, the emulator): the words after `--` run the program under test (wine for
    a Windows build), the words before it are the test's own."""
    if "--" not in argv:
        return list(argv), []
    at = argv.index("--")
    return list(argv[:at]), list(argv[at + 1:])

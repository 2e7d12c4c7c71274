"""Builds the mutants in a process pool and validates each library that compiled."""

import json
import os
import subprocess
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field

from build import Builder


class UsageError(Exception):
    """A bad command line: exit 2."""


class InputError(Exception):
    """A file that cannot be read: exit 3."""


class BaselineError(Exception):
    """The unmutated module fails validate: no count would mean anything. Exit 1."""


class Unmutated:
    """The sources as they are, built and validated before any mutant."""
    files = {}


@dataclass
class Result:
    mutant: object
    subject: str
    compiled: bool
    killed: bool = False
    built: int = 0  # libraries built by this run (0 when all came from the cache)
    verdicts: list = field(default_factory=list)  # (target, exit code or "timeout"), in order
    failed_checks: list = field(default_factory=list)  # names of the checks that failed, all targets
    recorded: bool = False  # validated against a recording
    message: str = ""

    def recording_only(self):
        """Killed, and by the check `recorded` alone: no check of the contract saw the fault."""
        return self.killed and set(self.failed_checks) == {"recorded"} and all(
            c in (0, 1) for _, c in self.verdicts)


def read_equivalents(path):
    """{id: reason} from lines `ID | reason`; `#` starts a comment line."""
    entries = {}
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise InputError("cannot read the equivalents list %s: %s" % (path, e.strerror))
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        mutant_id, sep, reason = line.partition(" | ")
        if not sep or not reason.strip():
            raise InputError("%s:%d: expected `ID | reason`" % (path, number))
        entries[mutant_id.strip()] = reason.strip()
    return entries


def check_recording(path):
    """An InputError (exit 3) unless `path` is a file that starts as a recording does."""
    try:
        with open(path, "rb") as f:
            first = f.readline().rstrip(b"\r\n")
    except OSError as e:
        raise InputError("cannot read the recording %s: %s" % (path, e.strerror))
    if first != b"module-host recording 1":
        raise InputError("%s is not a recording (module-host validate LIB --record FILE makes one)"
                         % path)


def recording_path(root, target):
    """The target's recording as a path, or "" when it has none."""
    if not target.recording:
        return ""
    return target.recording if os.path.isabs(target.recording) else os.path.join(
        root, target.recording)


def validate_command(host, lib, time_limit, recording):
    cmd = [host, "validate", lib, "--level", "1", "--seed", "1", "--jobs", "1", "--json",
           "--time-limit", "%gs" % max(1.0, time_limit / 2)]
    return cmd + (["--expect", recording] if recording else [])


def validate(host, lib, time_limit, recording=""):
    """(exit code of `module-host validate LIB --level 1 --seed 1 [--expect RECORDING]` or
    "timeout", the names of the checks that failed or were not judged)."""
    try:
        run = subprocess.run(validate_command(host, lib, time_limit, recording),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, timeout=time_limit)
    except subprocess.TimeoutExpired:
        return "timeout", []
    try:
        checks = json.loads(run.stdout.decode("utf-8", "replace"))["checks"]
        failed = [c["check"] for c in checks if c["verdict"] in ("failed", "not judged")]
    except (ValueError, KeyError, TypeError):
        failed = []  # no document: validate itself ended early (a module that cannot load)
    return run.returncode, failed


def one(job):
    """Builds the mutant into each target and validates them in order until one fails."""
    root, cache, host, time_limit, subject, mutant = job
    builder = Builder(root, cache)
    libs = []
    built = 0
    for target in subject.targets:
        lib, fresh, message = builder.build(mutant, target)
        built += 1 if fresh else 0
        if lib is None:
            return Result(mutant, subject.name, False, built=built, message=message[-2000:])
        libs.append((target.name, lib))
    result = Result(mutant, subject.name, True, built=built,
                    recorded=any(t.recording for t in subject.targets))
    for target, (name, lib) in zip(subject.targets, libs):
        code, failed = validate(host, lib, time_limit, recording_path(root, target))
        result.verdicts.append((name, code))
        result.failed_checks += [c for c in failed if c not in result.failed_checks]
        result.killed |= code != 0
        # A kill by the recording alone goes on to the other targets: a check of the contract
        # may see the fault in one of them.
        if code != 0 and not result.recording_only():
            break
    return result


def baseline(args, root, subjects):
    """Builds and validates every target as it is; a failure there makes every count void."""
    builder = Builder(root, args.cache)
    seen = set()
    for target in (t for s in subjects for t in s.targets):
        if target.name in seen:
            continue
        seen.add(target.name)
        recording = recording_path(root, target)
        if recording:
            check_recording(recording)
        lib, _, message = builder.build(Unmutated(), target)
        if lib is None:
            raise BaselineError("%s does not compile unmutated:\n%s" % (target.name,
                                                                         message[-2000:]))
        code, failed = validate(args.host, lib, args.time_limit, recording)
        if code != 0:
            raise BaselineError(
                "%s fails validate unmutated (exit %s, %s), so no kill would mean anything; "
                "see why: %s" % (target.name, code, ", ".join(failed) or "no result",
                                 " ".join(c for c in validate_command(
                                     args.host, lib, args.time_limit, recording) if c != "--json")))


def run(args, root, made, equivalents):
    if not os.access(args.host, os.X_OK):
        raise InputError("no module-host at %s; build it: cmake --preset release && "
                         "cmake --build --preset release --target module-host -j 4" % args.host)
    os.makedirs(args.cache, exist_ok=True)
    baseline(args, root, list({id(s): s for s, _ in made}.values()))
    jobs = [(root, args.cache, args.host, args.time_limit, subject, m) for subject, m in made]
    # Each validate runs its checks one after another (--jobs 1): the pool is the parallelism.
    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        return list(pool.map(one, jobs, chunksize=1))

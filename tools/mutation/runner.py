"""Builds the mutants in a process pool and validates each library that compiled."""

import os
import subprocess
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field

from build import Builder


class UsageError(Exception):
    """A bad command line: exit 2."""


class InputError(Exception):
    """A file that cannot be read: exit 3."""


@dataclass
class Result:
    mutant: object
    subject: str
    compiled: bool
    killed: bool = False
    built: int = 0  # libraries built by this run (0 when all came from the cache)
    verdicts: list = field(default_factory=list)  # (target, exit code or "timeout"), in order
    message: str = ""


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


def validate(host, lib, time_limit):
    """The exit code of `module-host validate LIB --level 1 --seed 1`, or "timeout"."""
    cmd = [host, "validate", lib, "--level", "1", "--seed", "1", "--jobs", "1",
           "--time-limit", "%gs" % max(1.0, time_limit / 2)]
    try:
        run = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, timeout=time_limit)
    except subprocess.TimeoutExpired:
        return "timeout"
    return run.returncode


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
    result = Result(mutant, subject.name, True, built=built)
    for name, lib in libs:
        code = validate(host, lib, time_limit)
        result.verdicts.append((name, code))
        if code != 0:
            result.killed = True
            break
    return result


def run(args, root, made, equivalents):
    if not os.access(args.host, os.X_OK):
        raise InputError("no module-host at %s; build it: cmake --preset release && "
                         "cmake --build --preset release --target module-host -j 4" % args.host)
    os.makedirs(args.cache, exist_ok=True)
    jobs = [(root, args.cache, args.host, args.time_limit, subject, m) for subject, m in made]
    # Each validate runs its checks one after another (--jobs 1): the pool is the parallelism.
    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        return list(pool.map(one, jobs, chunksize=1))

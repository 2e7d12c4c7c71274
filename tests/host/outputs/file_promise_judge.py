"""The checker of the file-promise test: what may differ between the trees before and after a
case, by the runs' exit codes. A violation is a (kind, detail); the test counts them by kind.

`reference(command)` gives the same command run alone in a clean copy: (exit code,
{option: sha256 hex of the output, or standard output's bytes}).
"""
import copy
import hashlib
import os
import re
import signal

from file_promise_sandbox import AS_ROOT, NOBODY, describe, final_path

DOCUMENTED = {0, 2, 3, 4}


def may_write(entry, uid, gid, bits):
    """Whether the user uid:gid has all of `bits` (of 0o7 each) on a snapshot entry."""
    mode = entry[1]
    if uid == 0:
        return bits & 0o1 == 0 or mode & 0o111 != 0  # root: every bit but x needs no grant
    shift = 6 if entry[2] == uid else 3 if entry[3] == gid else 0
    return (mode >> shift) & bits == bits


def judge(case, before, after, results, reference, timeout, windows):
    """The violations of a case: a list of (kind, detail). `timeout`, the seconds a run may take;
    `windows`, a host that sees only the read-only attribute of a mode."""
    found = []
    uid, gid = (NOBODY, NOBODY) if case.user == "unprivileged" and AS_ROOT else \
        (os.getuid(), os.getgid())
    allowed = exits_and_refusals(case, before, results, uid, gid, timeout, found)
    # What the first run would have put in place had it finished: SIGKILL cannot be held off
    # between the renames of two outputs, so after it each output is the old one or this.
    done = {}
    if case.signum == signal.SIGKILL and results[0].rc == -signal.SIGKILL:
        finished = [copy.copy(r) for r in results]
        finished[0].rc = 0
        done = exits_and_refusals(case, before, finished[:1], uid, gid, timeout, [])
    path_changes(case, before, after, results, allowed, uid, reference, windows, found, done)
    fifo_outputs(case, before, results, reference, found)
    return found


def exits_and_refusals(case, before, results, uid, gid, timeout, found):
    """Each run's exit code, and for a run that exits 0 each output it must have refused.
    Returns the outputs the runs that exited 0 may change: final path -> [(command, option)]."""
    allowed = {}
    for command, result in zip(case.commands, results):
        died_by_signal = case.signum is not None and result.rc == -case.signum
        if result.hung:
            found.append(("hang", f"{command!r} still running after {timeout} s"))
        elif result.rc not in DOCUMENTED and not died_by_signal:
            found.append(("undocumented exit code",
                          f"exit {result.rc}: {command!r}: {result.stderr[-300:]!r}"))
        if result.rc != 0:
            continue
        finals = {}
        for option, path in command.outputs.items():
            if path in ("-", "/dev/null"):
                continue
            final = final_path(before, path)
            allowed.setdefault(final, []).append((command, option))
            entry, folder = before.get(final), before.get(os.path.dirname(final) or ".")
            refuse = None
            if entry is not None and entry[0] == "link":
                refuse = "a loop of links"
            elif entry is not None and entry[0] == "dir":
                refuse = "a folder"
            elif entry is not None and entry[0] == "file" and entry[1] & 0o222 == 0:
                refuse = f"read-only (mode {entry[1]:03o})"
            elif entry is not None and entry[0] == "file" and not may_write(entry, uid, gid, 2):
                refuse = f"not writable by uid {uid} ({describe(entry)})"
            elif (entry is None or entry[0] == "file") and folder is not None and \
                    not may_write(folder, uid, gid, 3):
                refuse = f"in a folder uid {uid} cannot write ({describe(folder)})"
            identity = entry[4] if entry is not None and entry[0] == "file" else None
            for source in command.inputs:
                source_entry = before.get(final_path(before, source))
                if final_path(before, source) == final or \
                        (identity and source_entry and source_entry[4] == identity):
                    refuse = f"the input {source}"
            twin = finals.get(identity or final)
            if twin:
                refuse = f"the same file as {twin}"
            finals[identity or final] = f"{option} {path}"
            if refuse:
                found.append(("exit 0 where it must refuse",
                              f"{option} {path} is {refuse}: {command!r}"))
    return allowed


def path_changes(case, before, after, results, allowed, uid, reference, windows, found, done):
    """Every path: unchanged unless an exit-0 run names it, or, after SIGKILL, it is an output
    the killed run had put in place whole (`done`: its outputs had it finished)."""
    new_mode = 0o666 & ~case.umask
    killed = case.signum == signal.SIGKILL and results[0].rc == -signal.SIGKILL
    targets = {os.path.split(final_path(before, path))
               for path in case.commands[0].outputs.values()}
    for path in sorted(set(before) | set(after)):
        old_entry, new_entry = before.get(path), after.get(path)
        if path in allowed and old_entry is not None and old_entry[0] == "fifo":
            if new_entry != old_entry:
                found.append(("output's kind or mode changed", f"{path}: FIFO "
                              f"{describe(old_entry)}, now {describe(new_entry)}"))
            continue
        if path in allowed and (old_entry is None or old_entry[0] == "file"):
            found += output_changes(path, old_entry, new_entry, allowed[path],
                                    old_entry[1] if old_entry else new_mode, uid, reference,
                                    windows)
            continue
        if old_entry == new_entry:
            continue
        if killed and old_entry is None and new_entry[0] == "file":
            folder, name = os.path.split(path)
            if any(f == folder and re.fullmatch(re.escape("." + t) + r"\.[A-Za-z0-9]{6}\.part",
                                                name) for f, t in targets):
                continue  # SIGKILL cannot be caught: its temporary may stay
        if path in done and (old_entry is None or old_entry[0] == "file") and not output_changes(
                path, old_entry, new_entry, done[path], old_entry[1] if old_entry else new_mode,
                uid, reference, windows):
            continue  # killed between two renames: this output is in place, whole
        failed_names = {final_path(before, p) for c, r in zip(case.commands, results)
                        if r.rc != 0 for p in c.outputs.values()}
        kind = ("temporary left behind" if old_entry is None and path.endswith(".part")
                else "failed run changed the tree"
                if path in failed_names or all(r.rc != 0 for r in results)
                else "exit 0 changed a path it does not name")
        found.append((kind, f"{path}: was {describe(old_entry)}, now {describe(new_entry)}"))


def output_changes(path, old_entry, new_entry, writers, mode, uid, reference, windows):
    """The violations at a regular file (or nothing before) that `writers`, the (command, option)
    of runs that exited 0, name: equal to a run alone, with `mode` and the old owner kept."""
    found = []
    expected = []
    for command, option in writers:
        rc, contents = reference(command)
        if rc != 0:
            found.append(("exit 0 where the run alone fails",
                          f"{command!r}: alone it exits {rc}"))
        expected.append(contents.get(option))
    if new_entry is None or new_entry[0] != "file":
        found.append(("output's kind or mode changed",
                      f"{path}: {describe(old_entry)}, now {describe(new_entry)}"))
        return found
    if new_entry[5] not in expected:
        found.append(("output not equal to the run alone",
                      f"{path}: {describe(new_entry)}, the run alone wrote "
                      f"{[e and e[:10] for e in expected]}"))
    # A Windows program sees only the read-only attribute of a mode.
    if (new_entry[1] != mode) if not windows else \
            (new_entry[1] & 0o222 == 0) != (mode & 0o222 == 0):
        found.append(("mode not kept", f"{path}: mode {new_entry[1]:03o}, expected "
                      f"{mode:03o} ({'old file' if old_entry else 'new, umask'})"))
    if old_entry and (uid == 0 or old_entry[2] == uid) and \
            new_entry[2:4] != old_entry[2:4] and not windows:
        found.append(("owner not kept", f"{path}: {new_entry[2]}:{new_entry[3]}, "
                      f"was {old_entry[2]}:{old_entry[3]}"))
    return found


def fifo_outputs(case, before, results, reference, found):
    """A FIFO named as an output of one run that exits 0 carries what the run alone writes."""
    if case.mode != "two" and results[0].rc == 0:
        for option, path in case.commands[0].outputs.items():
            final = final_path(before, path)
            if final in results[0].fifo:
                rc, contents = reference(case.commands[0])
                if hashlib.sha256(results[0].fifo[final]).hexdigest() != contents.get(option):
                    found.append(("output not equal to the run alone",
                                  f"FIFO {path}: {len(results[0].fifo[final])} bytes read"))
            if path == "-" and reference(case.commands[0])[1].get(option) != results[0].stdout:
                found.append(("output not equal to the run alone", "standard output"))

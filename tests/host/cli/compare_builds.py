#!/usr/bin/python3
"""Renders every example through the native module and through Module.dll under wine and
requires bit-identical WAV files and byte-identical HTML reports. With --lfo, renders Lfo
instead, every shape at several frequencies, rates and block sizes and at rest, and requires
bit-identical WAV files and identical request logs.

Usage: compare_builds.py [--lfo] NATIVE_HOST NATIVE_MODULE WINDOWS_HOST MODULE_DLL EXAMPLES WORK
                         EMULATOR...
Exits 77 (skipped) when the native build is missing. Last line: 'N passed, N failed'.
"""
import filecmp
import os
import subprocess
import sys

lfo = sys.argv[1:2] == ["--lfo"]
args = sys.argv[2:] if lfo else sys.argv[1:]
native_host, native_module, windows_host, dll, examples, work = args[:6]
emulator = args[6:]
if not (os.path.exists(native_host) and os.path.exists(native_module)):
    print(f"skipped: no native build at {native_module}; build the native preset first")
    sys.exit(77)
os.makedirs(work, exist_ok=True)
passed = failed = 0


def renders():
    """(name, input or None, options, report kinds) of each render to compare."""
    if lfo:
        for shape in range(4):
            for options in (["--set", "Frequency=97.3", "--set", "Amplitude=0.8", "--tail", "1"],
                            ["--set", "Frequency=3.3", "--sample-rate", "48000", "--block-size",
                             "17", "--tail", "2"],
                            ["--set", "Frequency=0", "--tail", "0.5"],
                            ["--set", "Amplitude=0", "--tail", "0.5"]):
                yield f"lfo-shape{shape}", None, ["--set", f"Shape={shape}"] + options, "log"
        return
    for name in sorted(os.listdir(examples)):
        if name.endswith(".mid") or name.endswith(".txt"):
            for options in ([], ["--block-size", "17", "--set", "Channel=1"]):
                yield name, os.path.join(examples, name), options, "html"


for number, (name, source, options, report) in enumerate(renders()):
    outputs = []
    for side, command in (("native", [native_host, "render", native_module]),
                          ("windows", emulator + [windows_host, "render", dll])):
        out = os.path.join(work, f"{name}.{number}.{side}.wav")
        page = os.path.join(work, f"{name}.{number}.{side}.{report}")
        result = subprocess.run(command + ([source] if source else []) +
                                ["-o", out, f"--{report}", page] + options,
                                capture_output=True, text=True)
        if result.returncode != 0:
            print(f"FAILED  {name} {options} ({side}): {result.stderr.strip()}")
        outputs.append((out, page))
    report_name = "HTML report" if report == "html" else "request log"
    for kind, pair in (("WAV", [o[0] for o in outputs]), (report_name, [o[1] for o in outputs])):
        same = all(os.path.exists(o) for o in pair) and filecmp.cmp(*pair, shallow=False)
        print(("ok      " if same else "FAILED  ") + f"{name} {' '.join(options)}: {kind} "
              + ("identical" if same else "differs between the two builds"))
        passed += same
        failed += not same
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)

#!/usr/bin/python3
"""Renders every example through the native module and through Module.dll under wine and
requires bit-identical WAV files and byte-identical HTML reports.

Usage: compare_builds.py NATIVE_HOST NATIVE_MODULE WINDOWS_HOST MODULE_DLL EXAMPLES WORK EMULATOR...
Exits 77 (skipped) when the native build is missing. Last line: 'N passed, N failed'.
"""
import filecmp
import os
import subprocess
import sys

native_host, native_module, windows_host, dll, examples, work = sys.argv[1:7]
emulator = sys.argv[7:]
if not (os.path.exists(native_host) and os.path.exists(native_module)):
    print(f"skipped: no native build at {native_host}; build the native preset first")
    sys.exit(77)
os.makedirs(work, exist_ok=True)
passed = failed = 0
for name in sorted(os.listdir(examples)):
    if not (name.endswith(".mid") or name.endswith(".txt")):
        continue
    source = os.path.join(examples, name)
    for options in ([], ["--block-size", "17", "--set", "Channel=1"]):
        outputs = []
        for side, command in (("native", [native_host, "render", native_module]),
                              ("windows", emulator + [windows_host, "render", dll])):
            out = os.path.join(work, f"{name}.{len(options)}.{side}.wav")
            page = os.path.join(work, f"{name}.{len(options)}.{side}.html")
            result = subprocess.run(command + [source, "-o", out, "--html", page] + options,
                                    capture_output=True, text=True)
            if result.returncode != 0:
                print(f"FAILED  {name} {options} ({side}): {result.stderr.strip()}")
            outputs.append((out, page))
        for kind, pair in (("WAV", [o[0] for o in outputs]), ("HTML report", [o[1] for o in outputs])):
            same = all(os.path.exists(o) for o in pair) and filecmp.cmp(*pair, shallow=False)
            print(("ok      " if same else "FAILED  ") + f"{name} {' '.join(options)}: {kind} "
                  + ("identical" if same else "differs between the two builds"))
            passed += same
            failed += not same
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)

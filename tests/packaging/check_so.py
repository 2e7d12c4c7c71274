#!/usr/bin/python3
"""Reads a module's shared object back with binutils' readelf and checks that the only symbol
it defines for the dynamic linker is `main`, a function.

Usage: check_so.py NAME.so     Exit 0 when the check passes.
"""
import subprocess
import sys


def defined_dynamic_symbols(path):
    out = subprocess.run(["readelf", "--wide", "--dyn-syms", path], check=True,
                         capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        # Num: Value Size Type Bind Vis Ndx Name
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":") or not fields[0][:-1].isdigit():
            continue
        kind, bind, ndx, name = fields[3], fields[4], fields[6], fields[7]
        if ndx != "UND" and bind in ("GLOBAL", "WEAK") and name:
            symbols.append((name.split("@")[0], kind))
    return symbols


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: check_so.py NAME.so")
    symbols = defined_dynamic_symbols(sys.argv[1])
    good = symbols == [("main", "FUNC")]
    print(("ok    " if good else "FAIL  ") + f"exports exactly the function main (found {symbols})")
    sys.exit(0 if good else 1)

#!/usr/bin/python3
"""Builds the release ZIP with cpack and checks what it holds.

Usage: check_package.py CMAKE BINARY_DIR
"""
import glob
import os
import subprocess
import sys
import zipfile

cmake, binary = sys.argv[1:3]
cpack = os.path.join(os.path.dirname(cmake), "cpack")
result = subprocess.run([cpack, "-G", "ZIP", "--config", "CPackConfig.cmake"], cwd=binary,
                        capture_output=True, text=True)
if result.returncode != 0:
    sys.exit("cpack failed:\n" + result.stdout + result.stderr)
packages = glob.glob(os.path.join(binary, "Quenvar-*-win32.zip"))
if len(packages) != 1:
    sys.exit(f"expected one Quenvar ZIP in {binary}, found {packages}")
names = sorted(n for n in zipfile.ZipFile(packages[0]).namelist() if not n.endswith("/"))
expected = ["LICENSE", "Module.dll", "images/chord-staggered.svg", "images/report-zoomed.png",
            "user-guide.md"]
print(f"{packages[0]}: {names}")
sys.exit(0 if names == expected else f"expected {expected}")

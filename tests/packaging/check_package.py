#!/usr/bin/python3
"""Builds the release ZIP with cpack and checks what it holds: the user guide, its images, the
licence, and every module se_add_module made: Module.dll at the top, as its users have it, every
other module in a folder of its own name (Gain/Gain.dll), and nothing else.

Usage: check_package.py CMAKE BINARY_DIR MODULE.dll...   (every module's library file name)
"""
import glob
import os
import subprocess
import sys
import zipfile

cmake, binary = sys.argv[1:3]
modules = sys.argv[3:]
if "Module.dll" not in modules:
    sys.exit("usage: check_package.py CMAKE BINARY_DIR MODULE.dll... (Module.dll among them)")
cpack = os.path.join(os.path.dirname(cmake), "cpack")
result = subprocess.run([cpack, "-G", "ZIP", "--config", "CPackConfig.cmake"], cwd=binary,
                        capture_output=True, text=True)
if result.returncode != 0:
    sys.exit("cpack failed:\n" + result.stdout + result.stderr)
packages = glob.glob(os.path.join(binary, "Quenvar-*-win32.zip"))
if len(packages) != 1:
    sys.exit(f"expected one Quenvar ZIP in {binary}, found {packages}")
names = sorted(n for n in zipfile.ZipFile(packages[0]).namelist() if not n.endswith("/"))
expected = ["LICENSE", "images/chord-staggered.svg", "images/report-zoomed.png", "user-guide.md"]
expected += [name if name == "Module.dll" else f"{os.path.splitext(name)[0]}/{name}"
             for name in modules]
expected.sort()
print(f"{packages[0]}: {names}")
sys.exit(0 if names == expected else f"expected {expected}")

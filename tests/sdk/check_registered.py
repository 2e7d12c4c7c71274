#!/usr/bin/python3
"""Fails when a test that a module declares in its own CMakeLists.txt is not registered with
ctest: the project's CMake once dropped such tests without a word (testing was enabled after the
modules' folders were read).

Usage: check_registered.py CTEST BUILD_DIR TEST_NAME...
"""
import re
import subprocess
import sys

ctest, build, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
if not wanted:
    sys.exit("usage: check_registered.py CTEST BUILD_DIR TEST_NAME...")
listing = subprocess.run([ctest, "-N", "--test-dir", build], capture_output=True, text=True)
if listing.returncode != 0:
    sys.exit(f"{ctest} -N failed:\n{listing.stdout}{listing.stderr}")
registered = set(re.findall(r"^\s*Test\s+#\d+: (\S+)$", listing.stdout, re.M))
missing = [name for name in wanted if name not in registered]
for name in wanted:
    print(("registered  " if name in registered else "MISSING     ") + name)
sys.exit(f"not registered with ctest: {', '.join(missing)}" if missing else 0)

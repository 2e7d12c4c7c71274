"""Builds one mutant into a module library as se_add_module does on Linux, cached by what goes
into it: the compile flags, every mutated file's text and the unchanged sources' texts."""

import hashlib
import os
import shutil
import subprocess
import tempfile

from kit import SDK_SOURCES

# The release preset's flags for a module (CMAKE_BUILD_TYPE Release, C++17, PIC), the module
# options of cmake/SeModule.cmake (hidden visibility, the float options, the export map) and
# no warnings: a mutant that only warns (an empty if, an unused value) is still a library a
# host loads.
CXXFLAGS = ["-std=c++17", "-O3", "-DNDEBUG", "-fPIC", "-fvisibility=hidden",
            "-ffp-contract=off", "-fno-fast-math", "-w"]
COMPILER = "g++"
# Part of every cache key: raised when the way a mutant is laid out or built changes.
LAYOUT_VERSION = "2"


def _read(path):
    with open(path, "rb") as f:
        return f.read()


class Builder:
    """Builds into `cache_dir`: KEY.so for a mutant that compiled, KEY.fail (the compiler's
    message) for one that did not; either is reused by a later run."""

    def __init__(self, root, cache_dir):
        self.root = root
        self.cache_dir = cache_dir
        os.makedirs(cache_dir, exist_ok=True)
        self.map = os.path.join(root, "cmake", "se_module_exports.map")
        self._base = {}

    def _abs(self, rel):
        return rel if os.path.isabs(rel) else os.path.join(self.root, rel)

    def base_digest(self, target):
        """Every unchanged input of the target: its sources, the SDK's, the headers beside them."""
        if target.name not in self._base:
            h = hashlib.sha256("\0".join(CXXFLAGS + [COMPILER, LAYOUT_VERSION]).encode())
            h.update(_read(self.map))
            files = set(target.sources) | set(sdk_files(self.root))
            for d in {os.path.dirname(self._abs(s)) for s in target.sources} | set(target.includes):
                files |= {os.path.join(d, f) for f in os.listdir(d) if f.endswith((".h", ".cpp"))}
            for f in sorted(self._abs(f) for f in files):
                h.update(f.encode() + b"\0" + _read(f))
            self._base[target.name] = h.hexdigest()
        return self._base[target.name]

    def key(self, mutant, target):
        h = hashlib.sha256(self.base_digest(target).encode())
        for path in sorted(mutant.files):
            h.update(path.encode() + b"\0" + mutant.files[path].encode())
        return h.hexdigest()[:24]

    def build(self, mutant, target):
        """(path of the library or None, whether it was built now, the compiler's message)."""
        key = self.key(mutant, target)
        lib = os.path.join(self.cache_dir, key + ".so")
        fail = os.path.join(self.cache_dir, key + ".fail")
        if os.path.exists(lib):
            return lib, False, ""
        if os.path.exists(fail):
            with open(fail, encoding="utf-8", errors="replace") as f:
                return None, False, f.read()
        work = tempfile.mkdtemp(prefix="mutant-", dir=self.cache_dir)
        try:
            sources = self._lay_out(work, mutant, target)
            cmd = [COMPILER] + CXXFLAGS + ["-I" + work, "-I" + self.root]
            cmd += ["-I" + d for d in target.includes]
            cmd += ["-shared", "-Wl,--version-script=" + self.map, "-o", lib + ".tmp"] + sources
            run = subprocess.run(cmd, capture_output=True, text=True, cwd=work)
            if run.returncode != 0:
                with open(fail, "w", encoding="utf-8") as f:
                    f.write(run.stderr[-4000:])
                return None, True, run.stderr
            os.replace(lib + ".tmp", lib)
            return lib, True, ""
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def _lay_out(self, work, mutant, target):
        """The mutated files under `work` at their paths, with copies of the files beside them,
        so that `-I work` ahead of the tree finds the mutated header and its siblings together."""
        placed = {}
        for path in mutant.files:
            rel = os.path.basename(path) if os.path.isabs(path) else path
            placed[path] = os.path.join(work, rel)
        for path, dest in placed.items():  # the siblings first, then the mutated files
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            src_dir = os.path.dirname(self._abs(path))
            for f in os.listdir(src_dir):
                full = os.path.join(src_dir, f)
                if os.path.isfile(full) and f.endswith((".h", ".hpp", ".inc")):
                    shutil.copyfile(full, os.path.join(os.path.dirname(dest), f))
        for path, dest in placed.items():
            with open(dest, "w", encoding="utf-8") as f:
                f.write(mutant.files[path])
        return [placed.get(s, self._abs(s)) for s in target.sources + SDK_SOURCES]


def sdk_files(root):
    """The framework's files at the top of se_sdk/, which every module's build reads."""
    sdk = os.path.join(root, "se_sdk")
    return [os.path.join(sdk, f) for f in sorted(os.listdir(sdk)) if f.endswith((".h", ".cpp"))]


#!/usr/bin/python3
"""Reads a module DLL back with pefile and checks its packaging: an i386 DLL exporting exactly
`main`, its export directory naming the file itself (Module.dll, Gain.dll), data directory
entry 7 pointing at "SE_MODULE\\0" (size 10), a valid checksum, and imports from system DLLs
only.

Usage: check_dll.py NAME.dll     Exit 0 when every check passes.
"""
import os
import sys

import pefile

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def check(path):
    pe = pefile.PE(path)
    failures = []

    def expect(condition, what):
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            failures.append(what)

    expect(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
           "machine is i386")
    expect(pe.is_dll(), "image is a DLL")
    exports = [(s.name, s.forwarder) for s in pe.DIRECTORY_ENTRY_EXPORT.symbols]
    expect(exports == [(b"main", None)], f"exports exactly main by name (found {exports})")
    name = pe.get_string_at_rva(pe.DIRECTORY_ENTRY_EXPORT.struct.Name)
    own = os.path.basename(path).encode()
    expect(name == own, f"export directory names {own.decode()} (found {name})")

    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[7]
    expect(entry.Size == 10, f"data directory entry 7 has size 10 (found {entry.Size})")
    text = pe.get_data(entry.VirtualAddress, 10) if entry.VirtualAddress else b""
    expect(text == b"SE_MODULE\0", f"data directory entry 7 points at SE_MODULE (found {text})")

    expect(pe.OPTIONAL_HEADER.CheckSum != 0 and pe.verify_checksum(), "PE checksum is valid")

    imports = sorted(i.dll.decode().lower() for i in pe.DIRECTORY_ENTRY_IMPORT)
    foreign = [dll for dll in imports if dll not in SYSTEM_DLLS]
    expect(not foreign, f"imports only system DLLs (found {imports})")
    return not failures


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: check_dll.py NAME.dll")
    sys.exit(0 if check(sys.argv[1]) else 1)

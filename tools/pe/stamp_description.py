#!/usr/bin/python3
"""Post-link step for Module.dll: points entry 7 of the optional header's data directory at the
library's description text and recomputes the PE checksum. The GNU linker cannot set that entry.

The text is the 10 bytes "SE_MODULE\\0" in the image's own section ".sedesc".

Usage: stamp_description.py DLL
"""
import sys

import pefile

DESCRIPTION = b"SE_MODULE\0"
DESCRIPTION_SECTION = b".sedesc"
DESCRIPTION_ENTRY = 7


def stamp(path):
    pe = pefile.PE(path)
    sections = [s for s in pe.sections if s.Name.rstrip(b"\0") == DESCRIPTION_SECTION]
    if len(sections) != 1:
        raise SystemExit(f"{path}: expected one section {DESCRIPTION_SECTION.decode()}, "
                         f"found {len(sections)}")
    section = sections[0]
    if section.get_data()[:len(DESCRIPTION)] != DESCRIPTION:
        raise SystemExit(f"{path}: section {DESCRIPTION_SECTION.decode()} does not start with "
                         f"the description text")
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[DESCRIPTION_ENTRY]
    entry.VirtualAddress = section.VirtualAddress
    entry.Size = len(DESCRIPTION)
    stamped = pefile.PE(data=bytes(pe.write()))
    pe.close()
    # The checksum covers the stamped entry, so it is computed on the stamped image.
    stamped.OPTIONAL_HEADER.CheckSum = stamped.generate_checksum()
    data = stamped.write()
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: stamp_description.py DLL")
    stamp(sys.argv[1])

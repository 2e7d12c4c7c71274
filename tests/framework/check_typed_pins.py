#!/usr/bin/python3
"""DeclarePin (se_sdk/SeHelpers.h) compiles only for a variable of the type the framework stores
the pin's datatype into: each case below is a small module source compiled on its own with the
build's compiler, and must compile, or fail with the helper's own message (not some other
error), as the table says.

Usage: check_typed_pins.py CXX SOURCE_DIR WORK_DIR [FLAG...]
Prints one line per case and a last line 'N passed, N failed'.
"""
import os
import subprocess
import sys

cxx, source, work = sys.argv[1:4]
flags = sys.argv[4:]
os.makedirs(work, exist_ok=True)

TYPE_MESSAGE = "the variable's type is not the one the framework stores this datatype into"
NULL_MESSAGE = "this datatype stores nothing"
BIND_MESSAGE = "the framework stores this datatype into a variable"

# (what, datatype, variable declaration or None for nullptr, hint or None, expected message or
# None when it must compile)
CASES = [
    ("Float on float", "Float", "float v;", None, None),
    ("Float on float, with a hint", "Float", "float v;", '"range:0,1"', None),
    ("Float on double", "Float", "double v;", None, TYPE_MESSAGE),
    ("Float on int32_t", "Float", "int32_t v;", '"range:0,1"', TYPE_MESSAGE),
    ("Choice on int16_t", "Choice", "int16_t v;", '"range:0,3"', None),
    ("Choice on int32_t", "Choice", "int32_t v;", None, TYPE_MESSAGE),
    ("Choice on uint16_t", "Choice", "uint16_t v;", None, TYPE_MESSAGE),
    ("Bool on uint8_t", "Bool", "uint8_t v;", None, None),
    ("Bool on int", "Bool", "int v;", None, TYPE_MESSAGE),
    ("Stream on float*", "Stream", "float *v;", None, None),
    ("Stream on float", "Stream", "float v;", None, TYPE_MESSAGE),
    ("Stream on double*", "Stream", "double *v;", None, TYPE_MESSAGE),
    ("Midi with no variable", "Midi", None, None, None),
    ("Midi with no variable, with a hint", "Midi", None, '""', None),
    ("Midi on a variable", "Midi", "int32_t v;", None, NULL_MESSAGE),
    ("Float with no variable", "Float", None, None, BIND_MESSAGE),
    ("Choice with no variable, with a hint", "Choice", None, '"range:0,3"', BIND_MESSAGE),
]

passed = failed = 0
for number, (what, datatype, variable, hint, message) in enumerate(CASES):
    binding = "&v" if variable else "nullptr"
    extra = f", {hint}" if hint else ""
    text = (
        '#include "se_sdk/SeHelpers.h"\n'
        "struct Probe {\n"
        f"    {variable or ''}\n"
        "    bool Declare(SePinProperties *p) {\n"
        f"        return DeclarePin<PinDataType::{datatype}>(p, {binding}, SePinDirection::Input,\n"
        f'                                                  "Pin", "0"{extra});\n'
        "    }\n"
        "};\n"
        "bool Use(SePinProperties *p) { Probe probe; return probe.Declare(p); }\n")
    path = os.path.join(work, f"case{number}.cpp")
    with open(path, "w") as out:
        out.write(text)
    result = subprocess.run([cxx, "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                             "-I", source, *flags, path], capture_output=True, text=True)
    errors = result.stdout + result.stderr
    if message is None:
        ok = result.returncode == 0
        detail = f"does not compile:\n{errors}"
    else:
        ok = result.returncode != 0 and message in errors
        detail = ("compiles" if result.returncode == 0 else
                  f"fails without the message '{message}':\n{errors}")
    print(("ok      " if ok else "FAILED  ") + what + ("" if ok else f": {detail}"))
    passed += ok
    failed += not ok
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)

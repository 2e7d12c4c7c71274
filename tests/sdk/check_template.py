#!/usr/bin/python3
"""The module template as an author takes it away: the SDK of this build installed into a
temporary prefix, templates/module/ copied into a temporary folder outside the tree, then built
in both forms (FORM package: find_package(SeSdk) from the prefix; FORM subdirectory: this
repository added with SE_SDK_SOURCE), each tested with its own ctest (the fixture's test and
the validator) and rendered with module-host, whose output must hold the Level it was set to.

Usage: check_template.py CMAKE BUILD_DIR SOURCE_DIR FORM [FORM] [--windows WINE_PREFIX]
                         [--install-script PRESET]
  --windows   build with the MinGW toolchain file (the prefix's, or the checkout's) and run the
              test, module-host and the validator under wine with WINE_PREFIX.
  --install-script  install with scripts/install-sdk.sh of build/PRESET (BUILD_DIR), after
              checking that it refuses a bad PREFIX; else with cmake --install --component sdk.
Prints one line per step; exits 1 at the first that fails, with its output.
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time

args = sys.argv[1:]


def option(name):
    if name not in args:
        return None
    at = args.index(name)
    value = args[at + 1]
    del args[at:at + 2]
    return value


windows_prefix = option("--windows")
script_preset = option("--install-script")
cmake, build, source, forms = args[0], args[1], args[2], args[3:]
ctest = os.path.join(os.path.dirname(cmake), "ctest")
windows = windows_prefix is not None
ext = ".dll" if windows else ".so"
emulator = [os.path.join(source, "cmake", "wine-run.sh"), windows_prefix] if windows else []
for form in forms:
    if form not in ("package", "subdirectory"):
        sys.exit(f"unknown form {form!r}: package or subdirectory")


def step(what, command, cwd=None, env=None):
    started = time.monotonic()
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True, errors="replace",
                            env=env)
    took = time.monotonic() - started
    if result.returncode != 0:
        print(f"FAIL  {what} ({took:.1f} s): exit {result.returncode}\n  $ {' '.join(command)}")
        print(result.stdout[-6000:] + result.stderr[-6000:])
        sys.exit(1)
    print(f"ok    {what} ({took:.1f} s)")
    return result.stdout


def install_sdk(prefix):
    """scripts/install-sdk.sh: a bad PREFIX refused before anything is built, then the SDK of
    build/PRESET installed into `prefix`."""
    script = os.path.join(source, "scripts", "install-sdk.sh")
    env = dict(os.environ, SE_SDK_PRESETS=script_preset)
    a_file = os.path.join(work, "a-file")
    open(a_file, "w").close()
    for what, given, text in (("no PREFIX", [], "expected one argument, PREFIX; got 0"),
                              ("two arguments", [prefix, prefix], "got 2"),
                              ("an empty PREFIX", [""], "PREFIX is empty"),
                              ("an option", ["--prefix"], "'--prefix' is not a PREFIX"),
                              ("a file", [a_file], "exists and is not a folder"),
                              ("the checkout", [source], "is the checkout")):
        result = subprocess.run(["sh", script] + given, capture_output=True, text=True, env=env)
        if (result.returncode != 2 or text not in result.stderr
                or "usage: scripts/install-sdk.sh PREFIX" not in result.stderr):
            sys.exit(f"FAIL  install-sdk.sh with {what}: exit {result.returncode}, "
                     f"stderr {result.stderr!r}")
    print("ok    install-sdk.sh refuses a missing or bad PREFIX (exit 2, with its usage)")
    said = step(f"install-sdk.sh of {script_preset} into {prefix}", ["sh", script, prefix],
                env=env)
    if "the SDK is in " + os.path.realpath(prefix) not in said:
        sys.exit(f"FAIL  install-sdk.sh did not say what it installed:\n{said}")


def check_prefix(prefix):
    """The prefix holds the SDK's host and package, and none of this repository's modules."""
    exe = ".exe" if windows else ""
    for needed in (os.path.join("bin", "module-host" + exe),
                   os.path.join("lib", "cmake", "SeSdk", "SeSdkConfig.cmake")):
        if not os.path.isfile(os.path.join(prefix, needed)):
            sys.exit(f"FAIL  the SDK's prefix lacks {needed}")
    kit = []
    for root, folders, names in os.walk(prefix):
        for name in folders + names:
            if (name.split(".")[0] in ("Gain", "Lfo", "Module", "Quenvar", "se-modules", "images")
                    or name.endswith(".lv2") or name in ("user-guide.md", "LICENSE")):
                kit.append(os.path.relpath(os.path.join(root, name), prefix))
    if kit:
        sys.exit(f"FAIL  the SDK's prefix holds the kit's own modules and files: {kit}")
    print("ok    the prefix holds module-host and the package, and no module of the kit")


work = tempfile.mkdtemp(prefix="se-template-")
try:
    prefix = os.path.join(work, "sdk")
    # The SDK alone, as the guide offers it: a part the package needs and the component
    # leaves out fails the template's configure.
    if script_preset:
        install_sdk(prefix)
    else:
        step("install the SDK into " + prefix,
             [cmake, "--install", build, "--prefix", prefix, "--component", "sdk"])
    check_prefix(prefix)
    # The package's text names neither this checkout nor the project's own build variables.
    for folder in ("include", os.path.join("lib", "cmake")):
        for root, _, names in os.walk(os.path.join(prefix, folder)):
            for name in names:
                text = open(os.path.join(root, name), errors="replace").read()
                for word in (os.path.realpath(source), "QUENVAR_"):
                    if word in text:
                        sys.exit(f"FAIL  the installed {os.path.join(root, name)} names {word}")
    print("ok    the installed package names neither the checkout nor QUENVAR_ variables")
    project = os.path.join(work, "MyModule")
    shutil.copytree(os.path.join(source, "templates", "module"), project)
    for form in forms:
        binary = os.path.join(project, "build-" + form)
        configure = [cmake, "-S", project, "-B", binary, "-DCMAKE_BUILD_TYPE=Release"]
        if form == "package":
            configure.append("-DCMAKE_PREFIX_PATH=" + prefix)
            toolchain = os.path.join(prefix, "lib", "cmake", "SeSdk", "mingw-i686-posix.cmake")
        else:
            configure.append("-DSE_SDK_SOURCE=" + source)
            toolchain = os.path.join(source, "cmake", "mingw-i686-posix.cmake")
        if windows:
            configure += ["-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DSE_WINE_PREFIX=" + windows_prefix]
        step(f"{form}: configure", configure)
        step(f"{form}: build", [cmake, "--build", binary, "-j4"])
        if not windows:
            # On Linux the module is an LV2 plug-in too: its bundle, valid, found by lilv.
            bundle = os.path.join(binary, "lv2", "MyModule.lv2")
            files = [os.path.join(bundle, f) for f in ("MyModule.so", "manifest.ttl", "MyModule.ttl")]
            missing = [f for f in files if not os.path.isfile(f)]
            if missing:
                sys.exit(f"FAIL  {form}: the LV2 bundle lacks {', '.join(missing)}")
            step(f"{form}: lv2_validate the bundle MyModule.lv2", ["lv2_validate"] + files[1:])
            listed = step(f"{form}: lv2ls in the bundle's folder", ["lv2ls"],
                          env=dict(os.environ, LV2_PATH=os.path.join(binary, "lv2"))).split()
            if listed != ["urn:se-module:my-company%20MyModule"]:
                sys.exit(f"FAIL  {form}: lv2ls lists {listed}, expected the one plug-in")
        step(f"{form}: ctest (fixture test, validator)",
             [ctest, "--test-dir", binary, "--output-on-failure", "-j2"])
        # module-host of the form: the prefix's, or the one built beside the module.
        host = (os.path.join(prefix, "bin") if form == "package" else os.path.join(binary, "bin"))
        host = os.path.join(host, "module-host" + (".exe" if windows else ""))
        step(f"{form}: render with Level=0.25",
             emulator + [host, "render", "MyModule" + ext, "--set", "Level=0.25", "-o", "out.wav",
                         "--csv", "out.csv"], cwd=binary)
        with open(os.path.join(binary, "out.csv"), newline="") as table:
            rows = list(csv.DictReader(table))
        levels = {row["Out"] for row in rows}
        if not rows or levels != {"0.25"}:
            sys.exit(f"FAIL  {form}: Out of the render holds {sorted(levels)[:5]}, expected 0.25")
        print(f"ok    {form}: Out holds 0.25 over all {len(rows)} samples")
finally:
    shutil.rmtree(work, ignore_errors=True)
print("the template builds, tests, validates and renders in every form")

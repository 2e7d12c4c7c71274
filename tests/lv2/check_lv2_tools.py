#!/usr/bin/python3
"""The LV2 bundles under tools nobody here wrote: lv2_validate passes every generated .ttl,
lv2ls (LV2_PATH=BUNDLES) lists each plug-in, and lv2info shows each one's ports as the module's
own pin table (module-host info --json) says they must be: index, type, symbol, name, default,
range and properties. The expected ports are worked out here from the pins, apart from the
generator's code. Each check is also run on broken copies of a bundle (a port with a wrong
range, ports with swapped indices, a missing symbol) and must fail on each.

The generator itself: a Stream pin it is asked to make a CV port becomes lv2:CVPort (and still
passes lv2_validate), and what an author can get wrong (a --cv pin that is no Stream pin, a
library that is no plug-in of the adapter's) stops it with a message and writes no file.

Usage: check_lv2_tools.py MODULE_HOST GENERATOR BUNDLES LIBRARY=BUNDLE_NAME...
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

LV2 = "http://lv2plug.in/ns/lv2core#"
ATOM = "http://lv2plug.in/ns/ext/atom#"
host, generator, bundles, pairs = (sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3]),
                                   sys.argv[4:])


def run(command, env=None):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", env=env)


def lv2_env(path):
    env = dict(os.environ)
    env["LV2_PATH"] = os.path.abspath(path)  # lilv takes no relative folder
    return env


def uri_of(module_id):
    safe = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~")
    return "urn:se-module:" + "".join(
        chr(b) if chr(b) in safe else f"%{b:02X}" for b in module_id.encode())


def symbol_of(name, index, taken):
    symbol = re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_") or f"pin_{index}"
    if symbol[0].isdigit():
        symbol = "_" + symbol
    if symbol in taken:
        symbol += f"_{index}"
    taken.add(symbol)
    return symbol


def expected_ports(pins):
    """The ports the pin table asks for, in pin order, as lv2info prints them."""
    ports, taken = [], set()
    for pin in pins:
        kind, inp = pin["datatype"], pin["direction"] == "input"
        port = {"name": pin["name"], "properties": set()}
        if kind == "Stream":
            port["types"] = {LV2 + "AudioPort", LV2 + ("InputPort" if inp else "OutputPort")}
        elif kind == "Midi" and inp:
            port["types"] = {ATOM + "AtomPort", LV2 + "InputPort"}
        elif kind in ("Float", "Choice", "Bool") and inp:
            port["types"] = {LV2 + "ControlPort", LV2 + "InputPort"}
            port["default"] = float(pin["default"] or 0)
            found = re.fullmatch(r"range:([^,]+),(.+)", pin["hint"])
            if kind == "Bool":
                port["range"] = (0.0, 1.0)
                port["properties"] = {LV2 + "toggled"}
            elif found:
                port["range"] = (float(found.group(1)), float(found.group(2)))
            if kind == "Choice":
                port["properties"] = {LV2 + "integer"}
        else:
            continue  # no LV2 counterpart: left out
        port["symbol"] = symbol_of(pin["name"], pin["index"], taken)
        port["index"] = len(ports)
        ports.append(port)
    return ports


def shown_ports(text):
    """The ports lv2info prints: 'Port N:' and its indented fields."""
    ports, port, field = [], None, None
    for line in text.splitlines():
        head = re.fullmatch(r"\tPort (\d+):", line)
        if head:
            port = {"index": int(head.group(1)), "types": set(), "properties": set()}
            ports.append(port)
            continue
        if port is None or not line.startswith("\t\t"):
            continue
        found = re.fullmatch(r"\t\t(\w[\w ]*):\s+(.*)", line)
        if found:
            field, value = found.group(1), found.group(2).strip()
        else:
            value = line.strip()
        if field == "Type":
            port["types"].add(value)
        elif field == "Properties":
            port["properties"].add(value)
        elif field in ("Symbol", "Name"):
            port[field.lower()] = value
        elif field in ("Minimum", "Maximum", "Default"):
            port[field.lower()] = float(value)
    for port in ports:
        if "minimum" in port or "maximum" in port:
            port["range"] = (port.pop("minimum", None), port.pop("maximum", None))
    return ports


def compare_ports(expected, shown):
    """What differs between the expected and the shown ports, or empty."""
    if len(expected) != len(shown):
        return f"{len(shown)} ports shown, {len(expected)} expected"
    for want, got in zip(expected, shown):
        for key in ("index", "symbol", "name", "types", "properties", "default", "range"):
            a, b = want.get(key), got.get(key)
            close = (isinstance(a, float) and isinstance(b, float) and abs(a - b) <= 1e-6 * max(1, abs(a)))
            if a != b and not close and not (isinstance(a, tuple) and isinstance(b, tuple) and all(
                    x is not None and y is not None and abs(x - y) <= 1e-6 * max(1, abs(x))
                    for x, y in zip(a, b))):
                return f"port {want['index']} ({want['symbol']}): {key} is {b!r}, expected {a!r}"
    return ""


def validate(bundle):
    ttls = sorted(os.path.join(bundle, f) for f in os.listdir(bundle) if f.endswith(".ttl"))
    result = run(["lv2_validate"] + ttls)
    return result.returncode == 0, (result.stdout + result.stderr)[-3000:]


def ports_problem(path, uri, pins):
    result = run(["lv2info", uri], env=lv2_env(path))
    if result.returncode != 0:
        return f"lv2info exit {result.returncode}: {result.stderr.strip()[-500:]}"
    return compare_ports(expected_ports(pins), shown_ports(result.stdout))


def listed(path):
    result = run(["lv2ls"], env=lv2_env(path))
    return set(result.stdout.split()) if result.returncode == 0 else set()


modules = []
for pair in pairs:
    library, name = pair.split("=", 1)
    info = json.loads(run([host, "info", library, "--json"]).stdout)
    modules.append((name, uri_of(info["id"]), info["pins"]))

for name, uri, pins in modules:
    ok, output = validate(os.path.join(bundles, name + ".lv2"))
    check(f"lv2_validate passes {name}.lv2", ok, output)
shown = listed(bundles)
for name, uri, pins in modules:
    check(f"lv2ls lists {name} as {uri}", uri in shown, f"lv2ls lists {sorted(shown)}")
    problem = ports_problem(bundles, uri, pins)
    check(f"lv2info shows the ports of {name} as its pins declare", not problem, problem)

# The checks must fail on broken bundles: Lfo's (ranged Float and Choice pins) edited.
name, uri, pins = next(m for m in modules if m[0] == "Lfo")
work = tempfile.mkdtemp(prefix="se-lv2-broken-")
try:
    broken = {
        "nothing (the unedited copy passes)": ("", ""),
        "a port with a wrong range": (r"lv2:maximum 100\.0", "lv2:maximum 10.0"),
        "two ports with swapped indices": (r"lv2:index 0 ;(.*?)lv2:index 1 ;",
                                           r"lv2:index 1 ;\1lv2:index 0 ;"),
        "a port without its symbol": (r'lv2:symbol "shape" ;', ""),
    }
    for fault, (pattern, replacement) in broken.items():
        path = os.path.join(work, fault.replace(" ", "-"))
        shutil.copytree(os.path.join(bundles, name + ".lv2"), os.path.join(path, name + ".lv2"))
        ttl = os.path.join(path, name + ".lv2", name + ".ttl")
        text = open(ttl).read()
        edited = re.sub(pattern, replacement, text, count=1, flags=re.S)
        assert (edited != text) == bool(pattern), f"the edit for {fault} changed nothing"
        open(ttl, "w").write(edited)
        ok, output = validate(os.path.join(path, name + ".lv2"))
        problem = ports_problem(path, uri, pins) if uri in listed(path) else "not listed"
        if not pattern:
            check("a copy of the bundle passes", ok and not problem, problem or output)
        else:
            check(f"the checks catch {fault}", not ok or problem,
                  "lv2_validate and lv2info pass it")
    # Gain's Control as a CV port, generated into a copy of its bundle.
    name, uri, pins = next(m for m in modules if m[0] == "Gain")
    cv = os.path.join(work, "cv", "Gain.lv2")
    shutil.copytree(os.path.join(bundles, "Gain.lv2"), cv)
    plugin = os.path.join(cv, "Gain.so")
    made = run([generator, plugin, cv, "Gain", "--cv", "Control"])
    ok, output = validate(cv)
    check("se-lv2-ttl --cv Control makes a valid bundle", made.returncode == 0 and ok,
          made.stderr + output)
    want = expected_ports(pins)
    want[1]["types"] = {LV2 + "CVPort", LV2 + "InputPort"}
    shown_cv = shown_ports(run(["lv2info", uri], env=lv2_env(os.path.dirname(cv))).stdout)
    problem = compare_ports(want, shown_cv)
    check("lv2info shows Control as a CV port and the rest as before", not problem, problem)
    # Mistakes: each a message naming what is wrong, exit 1, and the bundle left as it was.
    before = {f: open(os.path.join(cv, f), "rb").read() for f in ("manifest.ttl", "Gain.ttl")}
    mistakes = [
        ("a --cv pin that is not a Stream pin", [plugin, cv, "Gain", "--cv", "Gain"],
         "no Stream pin of that name"),
        ("a module library, not a plug-in", [pairs[0].split("=")[0], cv, "Gain"],
         "exports no lv2_descriptor"),
        ("a file that is no library", [os.path.join(cv, "Gain.ttl"), cv, "Gain"], "cannot load"),
        ("a bundle folder that does not exist", [plugin, os.path.join(work, "none"), "Gain"],
         "cannot write"),
    ]
    for what, args, message in mistakes:
        result = run([generator] + args)
        check(f"se-lv2-ttl refuses {what}", result.returncode == 1 and message in result.stderr,
              f"exit {result.returncode}, {result.stderr.strip()!r}")
    after = {f: open(os.path.join(cv, f), "rb").read() for f in before}
    check("a refused generation leaves the bundle's files as they were", after == before)
finally:
    shutil.rmtree(work, ignore_errors=True)
finish()

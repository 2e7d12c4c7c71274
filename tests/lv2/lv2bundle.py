"""An LV2 bundle as the outside tests read it: the plug-in's URI and ports from its Turtle files,
parsed by Debian's sordi (not by this project's generator), and tampered copies of a bundle for
showing that a test catches a broken port declaration.

A bundle is read as N-Triples: sordi resolves every relative IRI against the file's own location,
and N-Triples is also valid Turtle, so a tampered copy is written back in that form."""
import os
import re
import shutil
import subprocess
import sys

LV2 = "http://lv2plug.in/ns/lv2core#"
RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
SEE_ALSO = "http://www.w3.org/2000/01/rdf-schema#seeAlso"
XSD = "http://www.w3.org/2001/XMLSchema#"

_TERM = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@[A-Za-z-]+)?)'
_TRIPLE = re.compile(rf"^{_TERM}\s+{_TERM}\s+{_TERM}\s*\.\s*$")


def read_triples(path):
    """The triples of a Turtle file as (subject, predicate, object) strings in N-Triples form."""
    base = "file://" + os.path.abspath(path)
    done = subprocess.run(["sordi", "-o", "ntriples", base, base], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"sordi cannot read {path}:\n{done.stderr}")
    triples = []
    for line in done.stdout.splitlines():
        if line.strip():
            match = _TRIPLE.match(line)
            if not match:
                raise SystemExit(f"{path}: unexpected N-Triples line from sordi: {line}")
            triples.append(match.groups())
    return triples


def iri(term):
    return term[1:-1] if term.startswith("<") else None


def literal(term):
    """The lexical form of a literal term, without its datatype."""
    return re.match(r'^"((?:[^"\\]|\\.)*)"', term).group(1)


class Bundle:
    """The one plug-in of a bundle: its URI, its description file and its ports by index."""

    def __init__(self, folder):
        self.folder = folder
        manifest = read_triples(os.path.join(folder, "manifest.ttl"))
        plugins = [s for s, p, o in manifest if iri(p) == RDF_TYPE and iri(o) == LV2 + "Plugin"]
        if len(plugins) != 1:
            raise SystemExit(f"{folder}/manifest.ttl declares {len(plugins)} plug-ins, not one")
        self.uri = iri(plugins[0])
        seen = [iri(o) for s, p, o in manifest if s == plugins[0] and iri(p) == SEE_ALSO]
        files = [u[len("file://"):] for u in seen if u and u.startswith("file://")]
        if len(files) != 1:
            raise SystemExit(f"{folder}/manifest.ttl names {len(files)} description files, not one")
        self.description = files[0]
        self.triples = read_triples(self.description)
        self.ports = self._ports()

    def _ports(self):
        nodes = [o for s, p, o in self.triples if iri(s) == self.uri and iri(p) == LV2 + "port"]
        ports = {}
        for node in nodes:
            props = {}
            for s, p, o in self.triples:
                if s == node:
                    props.setdefault(iri(p), []).append(o)
            port = {
                "node": node,
                "index": int(literal(props[LV2 + "index"][0])),
                "symbol": literal(props[LV2 + "symbol"][0]),
                "name": literal(props[LV2 + "name"][0]),
                "types": {iri(o) for o in props.get(RDF_TYPE, [])},
            }
            for key in ("default", "minimum", "maximum"):
                if LV2 + key in props:
                    port[key] = float(literal(props[LV2 + key][0]))
            ports[port["index"]] = port
        return ports

    def port(self, name):
        """The port whose lv2:name is NAME (a pin name of the module)."""
        found = [p for p in self.ports.values() if p["name"] == name]
        if len(found) != 1:
            names = ", ".join(p["name"] for p in self.ports.values())
            raise SystemExit(f"{self.uri}: no single port named {name!r} (ports: {names})")
        return found[0]

    def ports_of(self, kind, direction):
        """The ports of lv2:KIND (AudioPort, ControlPort, ...) and lv2:DIRECTION (InputPort...),
        by index."""
        return [self.ports[i] for i in sorted(self.ports)
                if LV2 + direction in self.ports[i]["types"] and
                any(t and t.endswith(kind) for t in self.ports[i]["types"])]


def _number(value):
    return f'"{value!r}"^^<{XSD}decimal>' if isinstance(value, float) else \
        f'"{value}"^^<{XSD}integer>'


def tampered_copy(bundle, where, edits):
    """A copy of BUNDLE's folder in WHERE (made afresh) whose description has EDITS applied:
    a list of (port name, property, value), each replacing that port's lv2:PROPERTY (index,
    default, minimum, maximum) by VALUE. Returns the copy's parent folder, for LV2_PATH."""
    parent = os.path.abspath(where)
    shutil.rmtree(parent, ignore_errors=True)
    os.makedirs(parent)
    copy = os.path.join(parent, os.path.basename(os.path.normpath(bundle.folder)))
    shutil.copytree(bundle.folder, copy)
    old_base = "file://" + os.path.abspath(bundle.folder)
    new_base = "file://" + copy
    replace = {}
    for name, prop, value in edits:
        replace[(bundle.port(name)["node"], LV2 + prop)] = _number(value)
    lines = []
    for s, p, o in bundle.triples:
        o = replace.get((s, iri(p)), o)
        lines.append(" ".join(t.replace(old_base, new_base, 1) for t in (s, p, o)) + " .")
    described = os.path.join(copy, os.path.relpath(bundle.description, bundle.folder))
    with open(described, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    return parent


def tool_missing(tools):
    """The first (command, Debian package) of TOOLS that is not on PATH, or None."""
    for command, package in tools:
        if shutil.which(command) is None:
            return command, package
    return None


def skip_without(tools):
    """Exits 77 (skipped), naming the Debian package, when a command of TOOLS is not on PATH."""
    missing = tool_missing(tools)
    if missing:
        print(f"skipped: {missing[0]} is missing; install the Debian package {missing[1]}")
        sys.exit(77)

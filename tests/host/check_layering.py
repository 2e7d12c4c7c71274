"""Fails when an #include runs upward between the host's layers or closes a circle.

The host's folders are layered by job, each using only those below it:
    cli -> validator -> outputs -> hosting -> readers -> text -> se_sdk/host -> se_sdk
The SDK's host library (se_sdk/host) and the LV2 adapter (se_sdk/lv2) stand on the module half
(se_sdk) and never reach into tools/; the LV2 adapter may use the host library, and the module
half uses neither. A file may include files of its own folder and of any folder below; an include
of a folder above is an error, and so is any circle among the files themselves. Includes of
files outside these folders (the standard library, LV2's headers) are not judged. Only the
project's own spelling is read: #include "..." resolved against the project root, then the
including file's folder.

usage: check_layering.py PROJECT_ROOT
"""
import os
import re
import sys

ORDER = ["se_sdk", "se_sdk/host", "text", "readers", "hosting", "outputs", "validator",
         "cli"]  # bottom first
# Beside the host's chain: what each of these may use besides its own folder.
SIDE = {"se_sdk/lv2": {"se_sdk", "se_sdk/host"}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room(path):
    """The layer a path lies in: a folder under tools/host or of the SDK, or None."""
    parts = path.split("/")
    if len(parts) >= 4 and parts[:2] == ["tools", "host"]:
        return parts[2]
    if parts[0] == "se_sdk":
        return "se_sdk" if len(parts) == 2 else "se_sdk/" + parts[1]
    return None


def allowed(here, there):
    """Whether a file of layer `here` may include one of layer `there`."""
    if here == there:
        return True
    if here in SIDE:
        return there in SIDE[here]
    if there in SIDE:
        return False
    return ORDER.index(there) < ORDER.index(here)


def main():
    root = os.path.abspath(sys.argv[1])
    files = []
    for top in (os.path.join(root, "tools", "host"), os.path.join(root, "se_sdk")):
        for folder, _, names in os.walk(top):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    files.append(os.path.relpath(os.path.join(folder, name),
                                                 root).replace(os.sep, "/"))
    errors = []
    graph = {}
    for path in sorted(files):
        here = room(path)
        if here not in ORDER and here not in SIDE:
            errors.append(f"{path}: in no known folder (known: {', '.join(ORDER + list(SIDE))})")
            continue
        with open(os.path.join(root, path), encoding="utf-8") as source:
            text = source.read()
        graph[path] = []
        for line, name in ((text.count("\n", 0, m.start()) + 1, m.group(1))
                           for m in INCLUDE.finditer(text)):
            local = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
            target = name if os.path.exists(os.path.join(root, name)) else local
            if not os.path.exists(os.path.join(root, target)):
                errors.append(f"{path}:{line}: includes \"{name}\", which is not in the project")
                continue
            there = room(target)
            if there is None:
                continue  # outside the layers
            graph[path].append(target)
            if there not in ORDER and there not in SIDE:
                errors.append(f"{path}:{line}: includes {target}, in no known folder")
            elif not allowed(here, there):
                errors.append(f"{path}:{line}: includes {target}: {here}/ may not use {there}/ "
                              f"({' -> '.join(reversed(ORDER))}; se_sdk/lv2 -> se_sdk/host)")
    # A circle among the files: a depth-first walk that meets a file still on its path.
    state = {}
    for start in sorted(graph):
        stack = [(start, iter(graph[start]))]
        path = [start]
        state[start] = state.get(start, 0) or 1
        if state[start] == 2:
            continue
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = 2
                stack.pop()
                path.pop()
            elif state.get(child, 0) == 1:
                circle = path[path.index(child):] + [child]
                errors.append("a circle of includes: " + " -> ".join(circle))
            elif state.get(child, 0) == 0:
                state[child] = 1
                stack.append((child, iter(graph.get(child, []))))
                path.append(child)
    for error in errors:
        print(error)
    print(f"{len(files)} files in tools/host and se_sdk, {sum(map(len, graph.values()))} includes between "
          f"them: {len(errors)} errors")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

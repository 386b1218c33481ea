#!/usr/bin/env python3
"""Fails when a source file includes a header of a module it may not depend on.

The modules are the folders of src/. Each may include its own headers and those of the modules
listed for it below; util and config sit at the bottom and include no other module. A folder that
is not listed fails too, so that a new module states its place.
"""
import pathlib
import re
import sys

ALLOWED = {
    "util": set(),
    "config": set(),
    "color": {"util"},
    "web": {"util"},
    "multipart": {"web", "util"},
    "cli": {"config", "web", "util"},
    "http": {"web", "util"},
    "server": {"http", "web", "util"},
    "handler": {"config", "http", "multipart", "web", "util"},
    "middlewares": {"http", "color", "web", "util"},
    "startup": {"cli", "config", "server", "http", "handler", "middlewares", "color", "web", "util"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def main() -> int:
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    faults = []
    counts = {}
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.parent == src or path.suffix not in (".hpp", ".cpp", ".inc"):
            continue
        module = path.relative_to(src).parts[0]
        if module not in ALLOWED:
            faults.append(f"{path.relative_to(src.parent)}: module {module!r} has no entry in the table")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target == module:
                continue
            counts[(module, target)] = counts.get((module, target), 0) + 1
            if target not in ALLOWED[module]:
                faults.append(f"{path.relative_to(src.parent)}: {module} may not include {target}/")
    for module in ALLOWED:
        used = sorted(t for (m, t) in counts if m == module)
        print(f"{module:<12} includes {', '.join(used) if used else 'no other module'}")
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"{len(faults)} include(s) across the layers" if faults else "layers hold")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

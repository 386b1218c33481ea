#!/usr/bin/env python3
"""Fails when a source file includes a header of a module it may not depend on, or when code
outside src/platform/ asks which operating system it is built for.

The modules are the folders of src/. Each may include its own headers and those of the modules
listed for it below; platform sits at the bottom and includes no other module, util and config
just above it. A folder that is not listed fails too, so that a new module states its place.

The differences between operating systems are kept in src/platform/, one function for each:
the names of systems and of their Linux-only features may appear nowhere else in src/.
"""
import pathlib
import re
import sys

ALLOWED = {
    "platform": set(),
    "util": {"platform"},
    "config": set(),
    "color": {"util"},
    "web": {"util"},
    "multipart": {"web", "util"},
    "cli": {"config", "web", "util"},
    "http": {"web", "util"},
    "server": {"http", "web", "util", "platform"},
    "handler": {"config", "http", "multipart", "web", "util", "platform"},
    "middlewares": {"http", "color", "web", "util"},
    "startup": {"cli", "config", "server", "http", "handler", "middlewares", "color", "web", "util",
                "platform"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)
PLATFORM_MODULE = "platform"
SYSTEM_NAMES = re.compile(r"__linux__|__APPLE__|__FreeBSD__|O_TMPFILE|SIOCOUTQ|MSG_MORE")


def main() -> int:
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    faults = []
    counts = {}
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in (".hpp", ".cpp", ".inc"):
            continue
        text = path.read_text(encoding="utf-8")
        module = path.relative_to(src).parts[0] if path.parent != src else None
        if module != PLATFORM_MODULE:
            for number, line in enumerate(text.splitlines(), 1):
                for name in SYSTEM_NAMES.findall(line):
                    faults.append(f"{path.relative_to(src.parent)}:{number}: {name} outside "
                                  f"src/{PLATFORM_MODULE}/")
        if module is None:  # the program's entry point, above every module
            continue
        if module not in ALLOWED:
            faults.append(f"{path.relative_to(src.parent)}: module {module!r} has no entry in the table")
            continue
        for target in INCLUDE.findall(text):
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
    print(f"{len(faults)} fault(s) across the layers" if faults else "layers hold")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

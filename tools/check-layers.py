#!/usr/bin/python3
"""The layering of the tree: which folder may include which.

Every quoted #include "folder/..." in a layer's sources is checked against the
folders that layer may reach. platform/ reaches nothing above it; job/ and
settings/ reach platform/ only (and themselves); status/ reaches those; the programs' folders reach
the layers beneath them. bench/, fuzz/ and tests/ sit on top and are not
checked. Prints one line per upward include and exits 1 when there is one.

Usage: check-layers.py [SOURCE_ROOT]
"""
import pathlib
import re
import sys

# Layer -> the folders its sources may include.
ALLOWED = {
    "platform": {"platform"},
    "job": {"platform", "job"},
    "settings": {"platform", "settings"},
    "servicectl": {"platform", "servicectl"},
    "status": {"platform", "job", "settings", "status"},
    "service": {"platform", "job", "settings", "status", "service"},
    "desktop": {"platform", "job", "settings", "servicectl", "desktop"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".rc", ".in"}


def violations(root):
    """Yields 'path:line: layer includes "folder/..."' for every upward include."""
    root = pathlib.Path(root)
    for layer, allowed in ALLOWED.items():
        for path in sorted((root / layer).rglob("*")):
            if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
                continue
            relative = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                folder = match.group(1)
                if folder in allowed:
                    continue
                if not (root / folder).is_dir():
                    continue  # not a folder of the tree (a system header path)
                yield f'{relative}:{number}: {layer}/ includes "{folder}/..."'


def main(argv):
    root = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = list(violations(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) run up the layers", file=sys.stderr)
        return 1
    print("layers hold: no include runs up the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

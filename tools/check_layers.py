#!/usr/bin/env python3
"""Checks that the source folders are layers whose includes point one way.

Every project include ("folder/File.h") is an arrow from the including
file's folder to the included file's folder. LAYERS lists the folders from
the bottom up: a folder may include itself and the folders listed before
it, never one listed after it. The script also looks for cycles in the
folder graph, so that a wrong order in LAYERS cannot hide two folders that
include each other.

Usage: tools/check_layers.py [--graph] [--root DIR]
  --graph  also print every arrow with the number of includes behind it.
  --root   check the git tree at DIR instead of this one (for the checker's test).
Exits 1 on an upward arrow, a cycle or a folder missing from LAYERS.
"""

import collections
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
if "--root" in sys.argv[1:]:
    ROOT = pathlib.Path(sys.argv[sys.argv.index("--root") + 1]).resolve()

# Bottom first. A folder not named here inherits nothing: add it.
LAYERS = [
    "common",         # logger, configuration, files, child processes
    "job",            # the job model: arguments, options, PPD, media tables
    "render",         # the Ghostscript child that turns PDF/PostScript into pages
    "image",          # page images and their transforms, N-up, poster, booklet
    "color",          # colour conversion and screening into bands
    "printer",        # the driver and the PJL/QVPDL writers
    "filter",         # the filter's main
    "tools/raster",   # CUPS raster writer
    "tools/decoder",  # print stream decoder
    "tools",          # the command-line tools' mains
    # The printer application (runs the filter as a program), room by room.
    "printerapp/driver",     # PPD and IPP both ways, job options, filter and tool runs
    "printerapp/labels",     # people's words for the settings
    "printerapp/documents",  # documents made into what the filter or printer takes
    "printerapp/server",     # the driver PAPPL calls, the system, guards, PAPPL mends
    "printerapp",            # main
    "fuzz",
    "bench",
    "tests/support",
    "tests/unit",
    # The printer application's pieces without a server, room by room.
    "tests/printerapp/driver",
    "tests/printerapp/documents",
    "tests/printerapp/server",
    "tests/e2e",
]
RANK = {folder: rank for rank, folder in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}


def tracked_sources():
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard"], cwd=ROOT,
                            check=True, capture_output=True, text=True).stdout.split()
    return [p for p in listed if pathlib.PurePosixPath(p).suffix in SOURCE_SUFFIXES
            and (ROOT / p).is_file()]


def folder_graph(sources):
    """Maps (from_folder, to_folder) to the includes behind the arrow."""
    arrows = collections.defaultdict(list)
    for source in sources:
        from_folder = str(pathlib.PurePosixPath(source).parent)
        text = (ROOT / source).read_text(errors="replace")
        for included in INCLUDE.findall(text):
            if not (ROOT / included).is_file():
                continue  # a header beside the file or from a library
            to_folder = str(pathlib.PurePosixPath(included).parent)
            if to_folder != from_folder:
                arrows[(from_folder, to_folder)].append(f"{source} -> {included}")
    return arrows


def find_cycle(arrows):
    successors = collections.defaultdict(set)
    for from_folder, to_folder in arrows:
        successors[from_folder].add(to_folder)
    state = {}  # folder -> "open" while on the path, "done" afterwards

    def visit(folder, path):
        state[folder] = "open"
        for nxt in sorted(successors[folder]):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt, path + [nxt])
                if cycle:
                    return cycle
        state[folder] = "done"
        return None

    for folder in sorted(successors):
        if folder not in state:
            cycle = visit(folder, [folder])
            if cycle:
                return cycle
    return None


def main():
    arrows = folder_graph(tracked_sources())
    folders = {f for arrow in arrows for f in arrow}
    problems = []
    for folder in sorted(folders - RANK.keys()):
        problems.append(f"folder {folder} is not in LAYERS of tools/check_layers.py")
    for (from_folder, to_folder), includes in sorted(arrows.items()):
        if from_folder in RANK and to_folder in RANK and RANK[to_folder] > RANK[from_folder]:
            problems.append(f"upward include {from_folder} -> {to_folder}: " + includes[0])
    cycle = find_cycle(arrows)
    if cycle:
        problems.append("folders include each other: " + " -> ".join(cycle))
    if "--graph" in sys.argv[1:]:
        for (from_folder, to_folder), includes in sorted(arrows.items()):
            print(f"{from_folder} -> {to_folder} ({len(includes)})")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(f"layers: {len(arrows)} folder arrows, all downward, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())

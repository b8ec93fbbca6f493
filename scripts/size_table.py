#!/usr/bin/env python3
"""size_table.py MAP [EXE]: bytes of the module by subsystem, from the GNU ld
map file the module's link writes (build-win/zovsfx.map).

Every input section the linker placed in an output section that is stored in
the file (.text, .data, .rdata, .rsrc, .idata, ...; not .bss, not debug
sections) is charged to the subsystem its object comes from: the src/ folder
of our layers (archive, unpack, codec, extract, app, ui, script, module,
util, platform), the resources (the compiled .rc), libstdc++, libgcc, the C
runtime (mingw's start-up objects, libmingw32, libmingwex, libmsvcrt), the
import stubs of the system DLLs, the base relocations, and what the linker
itself adds (alignment fill, list terminators). With EXE
the last row is the rest of the file: PE headers and the padding of each
section to the file alignment.
"""
import os
import re
import sys

LAYERS = ["archive", "unpack", "codec", "extract", "app", "ui", "script", "module", "util", "platform"]
# Output sections that take no room in the file.
NOT_IN_FILE = re.compile(r"^\.(bss|tbss)|^\.debug|^\.stab|^\.comment|^/")
SYSTEM_LIBS = re.compile(r"lib(kernel32|user32|advapi32|comctl32|comdlg32|shell32|ole32|oleaut32|gdi32|uuid|"
                         r"shlwapi|version|msimg32|uxtheme)\.a")


def subsystem(origin):
    """The table row an input file belongs to."""
    if not origin or re.match(r"(BYTE|SHORT|LONG|QUAD) ", origin):
        return "linker"
    if origin == "dll stuff":  # the base relocations ld makes
        return "relocations"
    m = re.search(r"zov_(\w+?)\.dir/", origin) or re.search(r"libzov_(\w+?)\.a\(", origin)
    if m and m.group(1) in LAYERS:
        return m.group(1)
    if re.search(r"\.rc\.(obj|res)\)?$", origin):
        return "resources"
    # Objects linked through CMake's objects.a (as with a compiler launcher
    # such as ccache): the folder is gone, so the module's own program.
    if re.search(r"zovsfx\.dir/objects\.a\(", origin):
        return "module"
    m = re.search(r"/src/(\w+)/", origin)
    if m and m.group(1) in LAYERS:
        return m.group(1)
    if "libstdc++" in origin or "libsupc++" in origin:
        return "libstdc++"
    if "libgcc" in origin:
        return "libgcc"
    if SYSTEM_LIBS.search(origin):
        return "imports"
    if re.search(r"(crt\w*\.o|libmingw\w*\.a|libmsvcrt\w*\.a|libmoldname\.a|libucrt\w*\.a)", origin):
        return "CRT"
    return "other: " + os.path.basename(origin)


def parse(map_path):
    sizes = {}
    lines = open(map_path, encoding="utf-8", errors="replace").read().splitlines()
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        sys.exit(f"{map_path}: no memory map in it")
    output = None
    pending = None  # an input section name whose address and size are on the next line
    for line in lines[start + 1:]:
        m = re.match(r"^(\.\S+|/\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
        if m or re.match(r"^(\.\S+|/\S+)\s*$", line):
            output = (m.group(1) if m else line.strip())
            pending = None
            continue
        if output is None or NOT_IN_FILE.search(output):
            continue
        m = re.match(r"^ (\S+)\s*$", line)
        if m and not m.group(1).startswith("*"):
            pending = m.group(1)
            continue
        m = re.match(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*(.*)$", line)
        if m:
            name = m.group(1) or pending
            pending = None
            if name is None or name.startswith("*(") or name == "*fill*":
                # Alignment fill between input sections: charged to the linker.
                if name == "*fill*":
                    sizes["linker"] = sizes.get("linker", 0) + int(m.group(3), 16)
                continue
            size = int(m.group(3), 16)
            if size:
                row = subsystem(m.group(4).strip())
                sizes[row] = sizes.get(row, 0) + size
            continue
        m = re.match(r"^ \*fill\*\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
        if m:
            sizes["linker"] = sizes.get("linker", 0) + int(m.group(2), 16)
    return sizes


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    sizes = parse(sys.argv[1])
    total = sum(sizes.values())
    order = LAYERS + ["resources", "libstdc++", "libgcc", "CRT", "imports", "relocations", "linker"]
    rows = [(k, sizes[k]) for k in order if k in sizes] + sorted((k, v) for k, v in sizes.items() if k not in order)
    if len(sys.argv) == 3:
        file_size = os.path.getsize(sys.argv[2])
        rows.append(("headers, padding", file_size - total))
        total = file_size
    print(f"| {'subsystem':<18} | {'bytes':>8} | {'share':>6} |")
    print(f"|{'-' * 20}|{'-' * 9}:|{'-' * 7}:|")
    for name, size in rows:
        print(f"| {name:<18} | {size:>8,} | {100.0 * size / total:5.1f}% |")
    print(f"| {'total':<18} | {total:>8,} | {100.0:5.1f}% |")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks release files: each module given is stripped (no debug sections,
no symbol table), and each one given with --debug names in its
.gnu_debuglink the debug file the build made, with that file's CRC, so a
debugger finds the module's debug info there.

    check_stripped.py [--tools PREFIX] [--debug DEBUG-FILE MODULE]... [MODULE]...

PREFIX is that of the binutils for the files (i686-w64-mingw32- for
Windows DLLs). Prints each module's size.
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import zlib


def sections(tools: str, module: pathlib.Path) -> list:
    dump = subprocess.run([f"{tools}objdump", "-h", str(module)], check=True,
                          capture_output=True, text=True).stdout
    names = []
    for line in dump.splitlines():
        fields = line.split()
        if len(fields) > 2 and fields[0].isdigit():
            names.append(fields[1])
    return names


def debuglink(tools: str, module: pathlib.Path):
    """The file name and the CRC that the module's .gnu_debuglink holds."""
    with tempfile.TemporaryDirectory() as scratch:
        out = pathlib.Path(scratch) / "link"
        subprocess.run([f"{tools}objcopy", "--dump-section",
                        f".gnu_debuglink={out}", str(module), str(pathlib.Path(scratch) / "copy")],
                       check=True, capture_output=True)
        data = out.read_bytes()
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", default="")
    parser.add_argument("--debug", nargs=2, action="append", default=[],
                        metavar=("DEBUG_FILE", "MODULE"))
    parser.add_argument("modules", nargs="*")
    arguments = parser.parse_args()
    failures = []
    checked = [(None, pathlib.Path(m)) for m in arguments.modules]
    checked += [(pathlib.Path(d), pathlib.Path(m)) for d, m in arguments.debug]
    for debug_file, module in checked:
        names = sections(arguments.tools, module)
        unstripped = [n for n in names if n.startswith((".debug", ".zdebug"))]
        if unstripped or ".symtab" in names:
            failures.append(f"{module}: not stripped ({', '.join(unstripped + ['.symtab'] * ('.symtab' in names))})")
        if debug_file is not None:
            if ".gnu_debuglink" not in names:
                failures.append(f"{module}: no .gnu_debuglink")
            else:
                name, crc = debuglink(arguments.tools, module)
                wanted = zlib.crc32(debug_file.read_bytes())
                if name != debug_file.name or crc != wanted:
                    failures.append(f"{module}: its debuglink names {name} (CRC {crc:08x}),"
                                    f" not {debug_file.name} (CRC {wanted:08x})")
        print(f"{module.name}: {module.stat().st_size:,} bytes, stripped"
              + (f", debug info in {debug_file.name}" if debug_file else ""))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

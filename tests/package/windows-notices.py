#!/usr/bin/env python3
"""The notice of every third-party file of the Windows program names the
licence of the Debian package the file came from, and carries that package's
copyright file.

A file that an installed Debian package ships under the same name (byte for
byte, for data; a DLL is stripped on the way) came from that package, whatever
its notice says; any other file names the source package it was built from.
The licence of an entry, an SPDX expression, must be one that the package's
copyright file gives; the sources list names each package's source.

Usage: windows-notices.py DIST (the unpacked program folder with NOTICE.txt)
Prints one line per fault and exits 1 when there is any.
"""
import filecmp
import os
import re
import subprocess
import sys

# How Debian's copyright files write the licences that the notice names.
DEBIAN_SPELLING = {
    "MIT": r"^License:.*\b(expat|MIT)\b",
    "BSD-3-Clause": r"^License:.*\bBSD-3-clause",
    "LGPL-3.0-only": r"^License:.*\bLGPL-3(?![.+\d])",
    "LGPL-2.1-or-later": r"^License:.*\bLGPL-2\.1\+",
    "GPL-3.0-only WITH Qt-GPL-exception-1.0": r"^License:.*\bGPL-3 with Qt-1\.0 exception",
    "GPL-3.0-or-later WITH GCC-exception-3.1": r"GCC RUNTIME LIBRARY EXCEPTION(.|\n)*Version 3\.1",
}

ENTRY = re.compile(
    r"^(?P<file>\S+): (?P<what>[^,]+), (?P<licence>[^(;]+?)(?: \([^)]*\))?; "
    r"(?:from Debian's package (?P<package>\S+)|built from Debian's source package (?P<source>\S+))"
    r" (?P<version>\S+) \((?P<copyright>licenses/[^)]+\.txt)\)$"
)


def dpkg(*args):
    result = subprocess.run(["dpkg-query", *args], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else ""


def shipping_packages(dist, name):
    """Installed packages with a file of this name (and these bytes, unless a program)."""
    result = subprocess.run(["dpkg", "-S", "*/" + os.path.basename(name)], capture_output=True,
                            text=True)
    found = set()
    for line in result.stdout.splitlines():
        packages, path = line.split(": ", 1)
        if os.path.basename(path) != os.path.basename(name) or not os.path.isfile(path):
            continue
        if not name.endswith((".dll", ".exe")) and not filecmp.cmp(path, os.path.join(dist, name),
                                                                    shallow=False):
            continue
        found.update(p.split(":")[0] for p in packages.split(", "))
    return found


def binaries_of(source):
    rows = dpkg("-W", "-f=${Package} ${source:Package}\n").splitlines()
    return [row.split()[0] for row in rows if row.split()[1:] == [source]]


def text_of(path):
    """The text with LF line ends and none after its last line."""
    with open(path, "rb") as f:
        return f.read().replace(b"\r\n", b"\n").rstrip(b"\n")


def main(dist):
    with open(os.path.join(dist, "NOTICE.txt"), "rb") as f:
        notice = f.read().decode().replace("\r\n", "\n")
    entries = {}
    for line in notice.splitlines():
        head = line.split(": ", 1)[0]
        if os.path.isfile(os.path.join(dist, head)):
            entries[head] = line
    faults = []
    checked = 0
    for name in sorted(entries):
        if name == "quillomat.exe":
            continue  # ours: MIT, checked with LICENSE
        line = entries[name]
        entry = ENTRY.match(line)
        licence = entry.group("licence") if entry else line.split(", ", 1)[-1].split(" (")[0]
        shipped_by = shipping_packages(dist, name)
        named = entry and (entry.group("package") or entry.group("source"))
        if shipped_by:
            candidates = sorted(shipped_by)
            if entry and entry.group("package") not in shipped_by:
                faults.append(f"{name} comes from Debian's {'/'.join(candidates)}, "
                              f"its notice names {named}")
        elif entry and entry.group("source"):
            candidates = binaries_of(entry.group("source"))
        else:
            candidates = []
            faults.append(f"{name}: its notice names no Debian package it was built from: {line}")
        # The licence the package's copyright file gives.
        for package in candidates:
            copyright_file = f"/usr/share/doc/{package}/copyright"
            if not os.path.isfile(copyright_file):
                continue
            with open(copyright_file, encoding="utf-8", errors="replace") as f:
                copyright = f.read()
            for part in re.split(r" AND | OR ", licence.strip()):
                spelling = DEBIAN_SPELLING.get(part)
                if spelling is None:
                    faults.append(f"{name}: unknown licence '{part}' (how does Debian write it?)")
                elif not re.search(spelling, copyright, re.MULTILINE | re.IGNORECASE):
                    faults.append(f"{name}: its notice says {licence}, the copyright of Debian's "
                                  f"{package} does not")
            if entry and text_of(os.path.join(dist, entry.group("copyright"))) != text_of(
                    copyright_file):
                faults.append(f"{name}: {entry.group('copyright')} is not the copyright file of "
                              f"Debian's {package}")
            # Its source is listed.
            source = dpkg("-W", "-f=${source:Package}/${source:Version}", package)
            if source and f"https://sources.debian.org/src/{source}/" not in notice:
                faults.append(f"{name}: the sources list has no {source}")
            break
        else:
            if candidates:
                faults.append(f"{name}: no copyright file of {', '.join(candidates)} installed")
        checked += 1
    for fault in faults:
        print(fault)
    print(f"windows-notices: {checked} third-party files, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

#!/usr/bin/env bash
# The Windows zip, as scripts/package-windows makes it: every program file
# (.exe, .dll, .qm) has its line in NOTICE.txt, which names the licence of the
# Debian package the file came from, every licence text that a line names is
# there with CRLF line ends, the project's own licence is LICENSE, libqrencode
# comes as a DLL that the program loads (replaceable, as the LGPL asks), the
# programs are stripped of their symbols but keep ASLR, the exe's version
# block names its copyright, and the program's icon has a PNG-compressed
# 256-pixel image.
# Usage: windows-zip-test.sh WINDOWS_BUILD_DIR OBJDUMP
set -euo pipefail
build=$1
objdump=$2
zip=$(ls "$build"/quillomat-*-windows-x86_64.zip 2>/dev/null | head -n 1)
ico="$build/app/quillomat.ico"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/tests/support/testlib.sh"
testlib_init windows-zip
need unzip
[ -n "$zip" ] || fail "no zip in $build: scripts/package-windows makes it"

unzip -q "$zip" -d "$work"
dist="$work/quillomat"
notice="$dist/NOTICE.txt"
[ -f "$notice" ] || fail "no NOTICE.txt"
tr -d '\r' <"$notice" >"$work/notice"

tr -d '\r' <"$dist/licenses/MIT.txt" | cmp -s "$root/LICENSE" - || fail "licenses/MIT.txt is not the project's LICENSE"
binaries=$(cd "$dist" && find . -type f \( -name '*.exe' -o -name '*.dll' -o -name '*.qm' \) | sed 's|^\./||' | sort)
[ -n "$binaries" ] || fail "the zip holds no program files"
for file in $binaries; do
  grep -qF "$file: " "$work/notice" || fail "NOTICE.txt has no entry for $file"
done
echo "windows-zip: NOTICE.txt names all $(echo "$binaries" | wc -l) program files"

named=$(grep -o 'licenses/[A-Za-z0-9._-]*\.txt' "$work/notice" | sort -u)
for text in $named; do
  [ -s "$dist/$text" ] || fail "$text is named in NOTICE.txt but not in the zip"
done
for text in "$dist"/licenses/*; do
  grep -qF "licenses/$(basename "$text")" "$work/notice" || fail "NOTICE.txt names no licenses/$(basename "$text")"
done
# The licences each third-party component is under, by file.
for want in "Qt6Core.dll:LGPL-3.0.txt" "libqrencode.dll:LGPL-2.1.txt" "libstdc++-6.dll:GCC.txt" \
  "libgcc_s_seh-1.dll:GCC.txt" "libwinpthread-1.dll:mingw-w64.txt" "quillomat.exe:MIT.txt"; do
  grep -F "${want%%:*}: " "$work/notice" | grep -qF "licenses/${want##*:}" ||
    fail "the entry of ${want%%:*} does not name licenses/${want##*:}"
done
echo "windows-zip: $(echo "$named" | wc -w) licence texts, each named"

# Notepad before Windows 10 1809 shows a text with LF line ends as one line.
for text in "$dist/NOTICE.txt" "$dist"/licenses/*; do
  if grep -qv $'\r$' "$text"; then
    fail "${text#"$dist/"} has LF line ends, not CRLF"
  fi
done
echo "windows-zip: the notice and the licence texts have CRLF line ends"

python3 "$root/tests/package/windows-notices.py" "$dist" || fail "notices that do not match their Debian packages"

imports=$("$objdump" -p "$dist/quillomat.exe" | sed -n 's/^\s*DLL Name: //p')
grep -qx libqrencode.dll <<<"$imports" ||
  fail "quillomat.exe does not load libqrencode.dll (linked statically?)"
echo "windows-zip: libqrencode is a DLL of its own"

# Stripped of every symbol table (nothing at run time reads them), yet still
# relocatable: ASLR with high-entropy addresses, and no execution of data.
# shellcheck disable=SC2046
(cd "$dist" && python3 - $(find . -name '*.exe' -o -name '*.dll')) <<'EOF' || fail "a program file is not as shipped programs must be"
import struct, sys
faults = 0
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    symbols = struct.unpack_from("<I", data, pe + 16)[0]  # NumberOfSymbols
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional = pe + 24
    flags = struct.unpack_from("<H", data, optional + 70)[0]
    names = [data[optional + struct.unpack_from("<H", data, pe + 20)[0] + 40 * i:][:8].rstrip(b"\0")
             for i in range(sections)]
    if symbols:
        print(f"{name}: a symbol table of {symbols} entries")
        faults += 1
    if (flags & 0x160) != 0x160 or b".reloc" not in names:
        print(f"{name}: no ASLR, high-entropy addresses or NX (flags {flags:#x}, sections {names})")
        faults += 1
# The version block of the exe: Explorer's Properties name its copyright.
exe = open("quillomat.exe", "rb").read()
key = "LegalCopyright\0".encode("utf-16-le")
at = exe.find(key)
value = exe[at + len(key):at + len(key) + 200].decode("utf-16-le", "replace") if at >= 0 else ""
if "Quillomat developers" not in value:
    print("quillomat.exe: no LegalCopyright naming the Quillomat developers in its version block")
    faults += 1
sys.exit(1 if faults else 0)
EOF
echo "windows-zip: stripped programs with ASLR, and the exe's version block names its copyright"

python3 - "$ico" <<'EOF' || fail "the icon has no PNG-compressed 256-pixel image"
import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<H", data, 4)[0]
for i in range(count):
    width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    if width == 0 and height == 0 and data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n":
        sys.exit(0)
sys.exit(1)
EOF
echo "windows-zip: the icon has a 256-pixel PNG image"

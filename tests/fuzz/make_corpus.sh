#!/usr/bin/env bash
# Writes the generated seeds of the fuzz targets (run by hand; the seeds are
# kept in the repository beside crafted inputs and the findings kept as
# regression inputs). Needs python3, Info-ZIP zip and a C++ compiler.
set -euo pipefail
cd "$(dirname "$0")"
pe=../data/pe
mkdir -p corpus/{zip,pe,signer,update_record,ini,registry,monitor_log,shortcut,quarantine}

python3 - <<'PY'
import struct, zipfile, io
def write(name, data):
    open("corpus/" + name, "wb").write(data)
def archive(members, **kw):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", **kw) as z:
        for name, data, method in members:
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), data, compress_type=method)
    return buffer.getvalue()
write("zip/empty.zip", archive([]))
write("zip/stored.zip", archive([("a.txt", b"hello", zipfile.ZIP_STORED), ("dir/", b"", zipfile.ZIP_STORED)]))
write("zip/deflated.zip", archive([("b.bin", bytes(range(256)) * 4, zipfile.ZIP_DEFLATED),
                                   ("\u00e4\u00f6.txt", b"umlaut", zipfile.ZIP_DEFLATED)]))
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as z:
    with z.open(zipfile.ZipInfo("big.txt", date_time=(2024, 1, 1, 0, 0, 0)), "w", force_zip64=True) as member:
        member.write(b"zip64 " * 20)
write("zip/zip64.zip", buffer.getvalue())
write("zip/sfx.exe", b"MZ" + b"\0" * 126 + archive([("c.txt", b"behind a program", zipfile.ZIP_DEFLATED)]))

# The PKCS #7 blobs of the signed fixtures: data directory 4 (a file offset)
# leads to WIN_CERTIFICATE records.
import glob, os
for path in sorted(glob.glob("../data/pe/pe64_signed*.exe")):
    data = open(path, "rb").read()
    nt = struct.unpack_from("<I", data, 60)[0]
    directories = nt + 24 + 112
    offset, size = struct.unpack_from("<II", data, directories + 8 * 4)
    length = struct.unpack_from("<I", data, offset)[0]
    write("signer/" + os.path.basename(path)[:-4] + ".p7", data[offset + 8:offset + length])
PY
work=$(mktemp -d)
printf 'secret' > "$work/member.txt" && touch -d 2024-01-01T00:00:00 "$work/member.txt"
(cd "$work" && zip -q -P password encrypted.zip member.txt)
mv "$work/encrypted.zip" corpus/zip/ && rm -rf "$work"
cp corpus/zip/{encrypted.zip,stored.zip,empty.zip} corpus/quarantine/
# The crafted archives of the reader's tests, all but the large one.
find ../data/zip -name '*.zip' -size -8k -exec cp {} corpus/zip/ \;

cp $pe/pe32_oddcase.exe $pe/pe64_plain.exe $pe/pe64_version.exe $pe/pe64_two_tables.exe $pe/pe64_signed_org.exe corpus/pe/
cp $pe/signer.p7 corpus/signer/

printf '+,Trojan,Win32,Agent,a,0123456789abcdef0123456789abcdef' > corpus/update_record/add
printf '=,Worm,Linux,Name,b,d41d8cd98f00b204e9800998ecf8427e,extra' > corpus/update_record/change
printf -- '-,,,,,' > corpus/update_record/remove
printf 'no commas at all' > corpus/update_record/short

printf '[main]\r\nlanguage=English\r\nts=$7FFFFFFF\r\nsounds=0x1\r\nlevel=-12\r\n\r\n[English]\r\n1=Start\r\n' > corpus/ini/settings.ini
printf '; comment\n[a]\nkey = value with spaces \nkey=second\n[b\nx=1\n=empty key\n[]\ny\n' > corpus/ini/odd.ini

printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Example]\r\n"Name"="text with \\\\ and \\" escaped"\r\n"Count"=dword:0000002a\r\n"Path"=hex(2):25,00,00,00\r\n@="default"\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager]\r\n"PendingFileRenameOperations"=hex(7):5c,00,3f,00,3f,00,5c,00,2f,00,78,00,00,00,00,00,00,00\r\n' > corpus/registry/hive.reg
printf 'Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\\\A\\\\\\\\B]\n"x"=hex:01,02\n"y"=dword:zz\n"unterminated\n' > corpus/registry/odd.reg

printf '[12.12.2026 21:30:00]Suspicious process>/opt/x/run.exe\r\n[12.12.2026 21:31:00]a>>b>c>d\r\n' > corpus/monitor_log/two.log
printf 'no entry\n[]\r[only time]\n[t]>>>\n' > corpus/monitor_log/odd.log

work=$(mktemp -d)
printf '#include "tests/support/shell_link.h"\n#include <iostream>\nint main(int, char** argv) { std::cout << testing_support::ShellLinkBytes(argv[1]); }\n' > "$work/mklnk.cpp"
c++ -std=c++20 -I../.. "$work/mklnk.cpp" -o "$work/mklnk"
"$work/mklnk" 'C:\Program Files\App\app.exe' > corpus/shortcut/drive.lnk
"$work/mklnk" 'Z:\usr\bin\tool' > corpus/shortcut/wine_root.lnk
rm -rf "$work"
printf '[Desktop Entry]\nType=Application\nName=App\nExec="/opt/my app/run" --flag %%%%u\n' > corpus/shortcut/app.desktop
printf '[Other]\nExec=/bin/false\n[Desktop Entry]\nExec = sh -c "echo \\"$HOME\\""\\s\n' > corpus/shortcut/quoted.desktop

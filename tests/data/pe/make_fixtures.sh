#!/usr/bin/env bash
# Regenerates the PE fixtures of this folder with real third-party tools:
# mingw-w64 gcc and windres, openssl (a throwaway self-signed certificate)
# and osslsigncode. Only needed when the fixtures change; the outputs are
# committed.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/entry.c" <<'EOF'
void start(void) { for (;;) {} }
EOF

# Version resources: standard keys; keys in odd case with a non-ASCII value;
# two string tables of which only the second has a CompanyName.
cat >"$work/standard.rc" <<'EOF'
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 1,2,3,4
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Norvask Test Works"
      VALUE "FileDescription", "Fixture program"
      VALUE "FileVersion", "1.2.3.4"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
EOF
cat >"$work/oddcase.rc" <<'EOF'
#pragma code_page(65001)
1 VERSIONINFO
FILEVERSION 1,0,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040704B0"
    BEGIN
      VALUE "FILEDESCRIPTION", "Prüfprogramm\0trailing"
      VALUE "companyname", "Norvask Prüfwerk"
    END
  END
END
EOF
cat >"$work/two_tables.rc" <<'EOF'
1 VERSIONINFO
FILEVERSION 1,0,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription", "First table"
    END
    BLOCK "040704B0"
    BEGIN
      VALUE "CompanyName", "Second table"
      VALUE "FileDescription", "Second table"
    END
  END
END
EOF

build() {  # build <compiler> <windres> <entry symbol> <output> [rc file]
    local objects=("$work/entry.c")
    if [ $# -ge 5 ]; then
        "$2" "$5" -O coff -o "$work/$4.res"
        objects+=("$work/$4.res")
    fi
    "$1" -Os -s -nostdlib -Wl,-e,"$3" -Wl,--no-insert-timestamp -o "$4" "${objects[@]}"
}
build x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres start pe64_plain.exe
build x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres start pe64_version.exe "$work/standard.rc"
build x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres start pe64_two_tables.exe "$work/two_tables.rc"
build i686-w64-mingw32-gcc i686-w64-mingw32-windres _start pe32_oddcase.exe "$work/oddcase.rc"

# Throwaway signing certificates: one with a common name, one with only an
# organization (the display name falls back to it), one with an empty
# subject (no display name at all).
certificate() {  # certificate <name> <subject>
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "$2" \
        -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}
certificate cn "/CN=Norvask Test Signer/O=Norvask Test Works"
certificate org "/O=Norvask Signing Org/C=DE"
certificate noname "/"

sign() {  # sign <certificate> <input> <output>
    rm -f "$3"
    osslsigncode sign -certs "$work/$1.pem" -key "$work/$1.key" -h sha256 -n "Fixture" \
        -in "$2" -out "$3" >/dev/null
}
sign cn pe64_version.exe pe64_signed.exe
sign org pe64_plain.exe pe64_signed_org.exe
sign noname pe64_plain.exe pe64_signed_noname.exe
# Changed after signing: one byte of the DOS stub's message, which the
# signature's digest covers.
cp pe64_signed.exe pe64_signed_changed.exe
printf 'X' | dd of=pe64_signed_changed.exe bs=1 seek=80 conv=notrunc status=none

# The bare PKCS #7 signature, for test images that carry it.
rm -f signer.p7
osslsigncode extract-signature -in pe64_signed.exe -out signer.p7 >/dev/null

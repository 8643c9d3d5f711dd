#!/bin/sh
# Signed builds: scripts/sign.sh (what make setup runs with SIGN_PFX) signs
# copies of VelmSetup.exe and VelmUninstall.exe with a throwaway self-signed
# certificate made here; osslsigncode verifies the signatures against that
# certificate (and refuses the unsigned programs and a signed one changed
# afterwards), and the signed setup program still installs silently under
# Wine, its payload inside the signed image.
#   signing_test.sh <VelmSetup.exe> <VelmUninstall.exe>
set -u
setup=$1
uninstaller=$2
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/velm-signing.XXXXXX)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

. "$here/tests/test_env.sh"
enter_test_env windows

# The throwaway certificate, its key in a PKCS#12 file.
make_test_certificate "$work" || fail "making the test certificate"
verify() { signature_verifies "$work" "$1"; }

mkdir -p "$work/out"
cp "$setup" "$work/out/VelmSetup.exe"
cp "$uninstaller" "$work/out/VelmUninstall.exe"
for f in VelmSetup.exe VelmUninstall.exe; do
    verify "$work/out/$f" && fail "unsigned $f verifies"
done
SIGN_PFX="$work/velm.pfx" SIGN_PASSWORD_FILE="$work/password" "$here/scripts/sign.sh" \
    "$work/out/VelmSetup.exe" "$work/out/VelmUninstall.exe" >"$work/sign.log" 2>&1 ||
    fail "sign.sh: $(cat "$work/sign.log")"
for f in VelmSetup.exe VelmUninstall.exe; do
    verify "$work/out/$f" || fail "signed $f does not verify: $(cat "$work/verify.log")"
    grep -q 'Velm Test Signing' "$work/verify.log" || fail "$f: the signer is not named"
done
[ "$(ls "$work/out")" = "VelmSetup.exe
VelmUninstall.exe" ] || fail "sign.sh left files behind: $(ls "$work/out")"

# A wrong password signs nothing and leaves the program as it was.
cp "$uninstaller" "$work/out/plain.exe"
echo wrong >"$work/wrong"
SIGN_PFX="$work/velm.pfx" SIGN_PASSWORD_FILE="$work/wrong" "$here/scripts/sign.sh" "$work/out/plain.exe" \
    >/dev/null 2>&1 && fail "sign.sh took a wrong password"
cmp -s "$uninstaller" "$work/out/plain.exe" || fail "a failed signing changed the program"

# A byte changed after signing breaks the signature.
cp "$work/out/VelmUninstall.exe" "$work/out/tampered.exe"
printf 'X' | dd of="$work/out/tampered.exe" bs=1 seek=1024 conv=notrunc 2>/dev/null
verify "$work/out/tampered.exe" && fail "a changed signed program verifies"

# The signed setup program installs; the signed uninstaller runs.
"$here/scripts/wine-run.sh" "$work/out/VelmSetup.exe" --install 'C:\Games\Signed' --silent --no-shortcuts \
    --no-uninst >"$work/stdout" 2>"$work/stderr"
rc=$?
/usr/lib/wine/wineserver -w >/dev/null 2>&1
[ "$rc" = 0 ] || fail "signed install: exit $rc ($(cat "$work/stderr"))"
[ "$(cat "$work/stdout")" = '[VelmSetup] Installed Velm v0.2.17 Pre-Alpha (Build 27) to C:\Games\Signed' ] ||
    fail "signed install stdout: '$(cat "$work/stdout")'"
[ -f "$drive_c/Games/Signed/velm.exe" ] || fail "signed install wrote no velm.exe"
cp "$work/out/VelmUninstall.exe" "$drive_c/Games/Signed/"
"$here/scripts/wine-run.sh" "$drive_c/Games/Signed/VelmUninstall.exe" --silent >"$work/stdout" 2>"$work/stderr"
rc=$?
/usr/lib/wine/wineserver -w >/dev/null 2>&1
[ "$rc" = 1 ] && grep -qF 'Nothing to remove: no VelmInstallInfo.txt in C:\Games\Signed' "$work/stderr" ||
    fail "signed uninstaller: exit $rc ($(cat "$work/stderr"))"
[ -f "$drive_c/Games/Signed/velm.exe" ] || fail "the uninstaller without a list removed files"
rm -rf "$drive_c/Games/Signed"

[ "$failures" = 0 ] && echo "signing: ok"
exit "$failures"

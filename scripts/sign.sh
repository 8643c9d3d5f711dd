#!/bin/sh
# scripts/sign.sh <program.exe>...
# Signs each Windows program in place with Authenticode (osslsigncode,
# SHA-256), with the certificate and key of the PKCS#12 file SIGN_PFX. The
# password is read from the file SIGN_PASSWORD_FILE (-readpass), so it never
# appears on a command line. SIGN_TIMESTAMP_URL, when set, names an RFC 3161
# time-stamping server; without it the signature carries no time stamp.
# Sign last: a signature covers the whole image, resources included.
set -eu
: "${SIGN_PFX:?SIGN_PFX names the .pfx file}" "${SIGN_PASSWORD_FILE:?SIGN_PASSWORD_FILE names the password file}"
for f in "$SIGN_PFX" "$SIGN_PASSWORD_FILE"; do
    [ -f "$f" ] || { echo "sign: $f does not exist" >&2; exit 1; }
done
for program in "$@"; do
    signed="$program.signed"
    rm -f "$signed"
    set -- -pkcs12 "$SIGN_PFX" -readpass "$SIGN_PASSWORD_FILE" -h sha256 -n "Velm"
    [ -z "${SIGN_TIMESTAMP_URL:-}" ] || set -- "$@" -ts "$SIGN_TIMESTAMP_URL"
    if ! osslsigncode sign "$@" -in "$program" -out "$signed" >"$signed.log" 2>&1; then
        cat "$signed.log" >&2
        rm -f "$signed" "$signed.log"
        echo "sign: could not sign $program" >&2
        exit 1
    fi
    rm -f "$signed.log"
    mv "$signed" "$program"
done

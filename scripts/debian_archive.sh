# Sourced by deps.sh and .ci/run: the address of the Debian archive this
# machine's apt already uses, so that no script names one itself.
debian_uri() {
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    if [ -z "$uri" ]; then
        uri=$(awk '$1 == "deb" && $0 ~ /bookworm/ {for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) {print $i; exit}}' \
            /etc/apt/sources.list 2>/dev/null || true)
    fi
    [ -n "$uri" ] || { echo "no Debian archive entry found in the apt sources" >&2; return 1; }
    echo "$uri"
}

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

# Debian 12's update suites this machine's apt takes binary packages from
# (bookworm-updates, bookworm-security), one "address suite" line each, read
# from its own entries; nothing when it has none.
debian_update_suites() {
    {
        awk -v RS= '{
            types = ""; uri = ""; suites = ""
            n = split($0, lines, "\n")
            for (i = 1; i <= n; i++) {
                if (lines[i] ~ /^Types:/) types = " " substr(lines[i], 7) " "
                if (lines[i] ~ /^URIs:/ && uri == "") { split(substr(lines[i], 6), u, " "); uri = u[1] }
                if (lines[i] ~ /^Suites:/) suites = substr(lines[i], 8)
            }
            if (types !~ /[ \t]deb[ \t]/ || uri == "") next
            m = split(suites, s, " ")
            for (i = 1; i <= m; i++)
                if (s[i] == "bookworm-updates" || s[i] == "bookworm-security") print uri, s[i]
        }' /etc/apt/sources.list.d/debian.sources
        awk '$1 == "deb" {
            for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) break
            if ($(i + 1) == "bookworm-updates" || $(i + 1) == "bookworm-security") print $i, $(i + 1)
        }' /etc/apt/sources.list
    } 2>/dev/null | sort -u
}

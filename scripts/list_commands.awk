# Prints the words that a shell script runs as commands, one "word file:line"
# a line: the first word of each simple command, and the command that a
# wrapper (env, timeout, xvfb-run, on_xvfb.sh ...) runs. Comments and here-
# documents are skipped. It reads like a person skimming the script, not like
# a shell: check_commands.sh pairs it with the table in commands.txt, and a
# word it takes wrongly for a command is a line in that table's "not a
# command" list, never a missed program.
#   awk -f list_commands.awk script.sh...

# Masks quoted text, and drops comments, so that separators inside strings
# split nothing. The quote state carries over lines, as an awk program or a
# message can span many; "$(...)" stays, also inside double quotes, as it
# runs a command. st is a stack of open quotes and substitutions.
function mask(s,    i, c, out, prev, top) {
    out = ""
    prev = " "
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        top = substr(st, length(st), 1)
        if (top == "'") {
            if (c == "'") st = substr(st, 1, length(st) - 1)
            out = out "_"
        } else if (top == "\"") {
            if (c == "\\") { out = out "__"; i++ }
            else if (c == "\"") { st = substr(st, 1, length(st) - 1); out = out "_" }
            else if (substr(s, i, 2) == "$(" && substr(s, i, 3) != "$((") { st = st "$"; out = out "$("; i++ }
            else out = out "_"
        } else {
            if (c == "#" && prev ~ /[ \t;(|&]/) break
            if (c == "\\") { out = out "__"; i++; prev = "_"; continue }
            if (c == "'" || c == "\"") { st = st c; out = out "_" }
            else if (substr(s, i, 3) == "$((") { st = st "("; out = out "_"; i += 2 }
            else if (c == "(" && top != "") { st = st "("; out = out (top == "(" ? "_" : c) }
            else if (c == ")" && top != "") {
                st = substr(st, 1, length(st) - 1)
                out = out (top == "(" ? "_" : c)
            } else out = out (top == "(" ? "_" : c)
        }
        prev = c
    }
    return out
}

function emit(word) {
    sub(/^[({!]+/, "", word)
    gsub(/[;)}]+$/, "", word)
    if (word == "" || word ~ /^[-$_0-9"'`=<>&|\\.]/) return
    if (word ~ /[=)*,]/) return
    if (word ~ /^\/(usr\/)?s?bin\//) sub(/^.*\//, "", word)
    else if (word ~ /\// && word !~ /^\/usr\/lib\//) return
    print word, FILENAME ":" FNR
}

function first_words(seg,    n, w, i, word) {
    n = split(seg, w, /[ \t]+/)
    i = 1
    while (i <= n && w[i] == "") i++
    # Assignments before a command, and the shell's own words that precede one.
    while (i <= n && (w[i] ~ /^[A-Za-z_][A-Za-z0-9_]*=/ || w[i] ~ /^(then|do|else|elif|if|while|until|!|exec|command|\)|\{|\(|\(\()$/)) i++
    if (i > n) return
    word = w[i]
    emit(word)
    sub(/^\/(usr\/)?bin\//, "", word)
    # Wrappers that run the command after their own options.
    if (word ~ /^(env|time|timeout|xvfb-run|nice|nohup|setsid|sudo|as_root|on_xvfb\.sh|wine|strace|flock|unshare|chroot|ionice|taskset)$/) {
        i++
        while (i <= n && (w[i] == "-u" || w[i] == "-f" || w[i] == "-o")) i += 2
        while (i <= n && (w[i] ~ /^-/ || w[i] ~ /^[A-Za-z_][A-Za-z0-9_]*=/ || w[i] ~ /^[0-9.]+[smhd]?$/)) i++
        if (i <= n) {
            if (w[i] ~ /\$\{?VELM_ON_XVFB|on_xvfb\.sh/) i++
            if (i <= n) emit(w[i])
        }
    }
}

FNR == 1 { heredoc = ""; joined = ""; st = "" }
{
    line = $0
    if (heredoc != "") {
        t = line
        sub(/^\t+/, "", t)
        if (t == heredoc) heredoc = ""
        next
    }
    if (line ~ /\\$/) { joined = joined substr(line, 1, length(line) - 1) " "; next }
    line = joined line
    joined = ""
    line = mask(line)
    if (match(line, /<<-?[ \t]*['"]?[A-Za-z_]+['"]?/)) {
        heredoc = substr(line, RSTART, RLENGTH)
        sub(/^<<-?[ \t]*['"]?/, "", heredoc)
        sub(/['"]$/, "", heredoc)
    }
    # A case label, "pattern | pattern)", is not a command.
    p = index(line, ")")
    if (p > 0) {
        label = substr(line, 1, p - 1)
        gsub(/[ \t]*[|][ \t]*/, "|", label)
        sub(/^[ \t]*[(]?/, "", label)
        if (label ~ /^[^ \t()]+$/) line = substr(line, p + 1)
    }
    # Command starts: line start, after ; | || && $( ` ( and the shell's words.
    gsub(/\$\(|`|;;|\|\||&&|[;|&]/, "\n", line)
    gsub(/\(/, "\n", line)
    n = split(line, seg, "\n")
    for (k = 1; k <= n; k++) {
        s = seg[k]
        if (s ~ /^[ \t]*\(\(/) continue
        # A function's definition, "name() {", is not a call.
        if (s ~ /^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*$/ && seg[k + 1] ~ /^\)/) continue
        first_words(s)
    }
}

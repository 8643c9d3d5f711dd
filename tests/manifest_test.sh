#!/bin/sh
# The manifests built into the programs: per-monitor DPI awareness
# (PerMonitorV2) and the supported Windows versions, 7 to 11, so that Windows
# runs neither program in a compatibility mode. The manifest is stored as it
# is written, so its lines are found in the program's bytes.
#   manifest_test.sh VelmSetup.exe VelmUninstall.exe
set -u
failures=0
for program in "$@"; do
    for text in '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>' \
        '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>' \
        '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
        '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
        grep -qF "$text" "$program" || {
            echo "FAIL: $(basename "$program") lacks $text" >&2
            failures=$((failures + 1))
        }
    done
done
[ "$failures" = 0 ] || exit 1
echo "manifests: all checks passed"

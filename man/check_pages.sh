#!/bin/sh
# Checks man pages: groff with every warning on must stay silent, and man must render each page.
# Exits 77 (a skipped test) when groff or man is not installed.
# Usage: sh man/check_pages.sh PAGE...
set -u

for tool in groff man; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (Debian: groff, man-db); the man pages were not checked"
    exit 77
  fi
done

status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: groff -man -ww -z warns:"
    echo "$warnings"
    status=1
  fi
  # MANWIDTH keeps the rendering independent of the terminal; man writes its own complaints to
  # standard error.
  rendered=$(MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page" 2>"${TMPDIR:-/tmp}/man_check.$$")
  complaints=$(cat "${TMPDIR:-/tmp}/man_check.$$")
  rm -f "${TMPDIR:-/tmp}/man_check.$$"
  if [ -z "$rendered" ] || [ -n "$complaints" ]; then
    echo "$page: man -l did not render it cleanly:"
    echo "$complaints"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "checked: $*"
exit "$status"

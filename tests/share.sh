#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs share K of N of a Qt Test program's test functions: those whose place in
# the program's own list (-functions), counted from 0, leaves K when divided by
# N. The N shares together run every function once, whatever is added later.
# Usage: tests/share.sh PROGRAM K N
set -eu
program=$1 share=$2 shares=$3
functions=$("$program" -functions | sed -n 's/()$//p' | awk -v k="$share" -v n="$shares" '(NR - 1) % n == k')
if [ -z "$functions" ]; then
    echo "share $share of $shares of $program has no test functions" >&2
    exit 1
fi
# shellcheck disable=SC2086 # one argument per function name
exec "$program" $functions

#!/bin/sh
# The mutation run: how many mutants of the kit's modules (or of your own module) the validator
# kills. Builds module-host from the release preset first if it is missing. Options: see
# docs/validator.md#mutation-run, or scripts/mutate.sh --help.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
host="$root/build/release/bin/module-host"
case " $* " in
*" --host "* | *" --help "* | *" -h "* | *" --list "* | *" --check-equivalents "*) ;;
*)
    if [ ! -x "$host" ]; then
        echo "mutate: building module-host (release preset) first" >&2
        (cd "$root" && cmake --preset release >/dev/null &&
            cmake --build --preset release --target module-host -j 4 >/dev/null)
    fi
    ;;
esac
exec /usr/bin/python3 "$root/tools/mutation/mutate.py" "$@"

#!/bin/sh
# Lints the examples twice with the same vidozud-lint: with the plug-in built
# beside it, and with another build of the plug-in (the Windows one) started
# through a launcher (VIDOZUD_PLUGIN_LAUNCHER, e.g. an emulator). The reports
# and exit statuses must be the same, in every output format.
#   same_report_through_launcher.sh LINT PLUGIN OTHER_PLUGIN LAUNCHER EXAMPLES
set -u
lint=$1 plugin=$2 other=$3 launcher=$4 examples=$5
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$examples" || exit 1
failed=0
for format in default json checkstyle; do
  "$lint" --no-color --format "$format" --plugin "$plugin" . >"$out/native.$format" 2>"$out/native.err"
  native=$?
  VIDOZUD_PLUGIN_LAUNCHER="$launcher" "$lint" --no-color --format "$format" --plugin "$other" . \
    >"$out/other.$format" 2>"$out/other.err"
  other_status=$?
  if [ "$native" != "$other_status" ]; then
    echo "--format $format: exit status $native with the native plug-in, $other_status through the launcher"
    cat "$out/other.err"
    failed=1
  fi
  if ! diff -u "$out/native.$format" "$out/other.$format"; then
    echo "--format $format: the reports differ"
    failed=1
  fi
  [ -s "$out/native.$format" ] || { echo "--format $format: no report"; failed=1; }
done
[ $failed = 0 ] && echo "same reports and exit statuses ($native) with $other through: $launcher"
exit $failed

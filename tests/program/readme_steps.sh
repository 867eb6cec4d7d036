#!/usr/bin/env bash
# Runs the getting-started steps of README.md and examples/README.md verbatim, as a new administrator would: in a
# fresh home folder, with the build installed into a fresh prefix by the README's own command.
#   readme_steps.sh SOURCE-DIR BUILD-DIR
# The steps are the indented lines between "<!-- steps: NAME -->" and "<!-- end of steps -->". Each must exit
# with 0, or with the status its comment names ("# exits with 1: ...").
set -uo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
work=$(mktemp -d /tmp/qorvena-readme.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME" "$work/repository"
unset QORVENA_HOME QORVENA_REGISTRY
# The README is read in the repository's folder, whose build folder is "build".
ln -s "$build_dir" "$work/repository/build"
cd "$work/repository"

steps() {  # the steps of one block, without their indentation
  sed -n "/<!-- steps: $2 -->/,/<!-- end of steps -->/p" "$1" | grep '^    ' | sed 's/^    //'
}

failed=0
ran=0
last_output=
run_block() {
  local file=$1 name=$2 line expected status
  local block
  block=$(steps "$file" "$name")
  [ -n "$block" ] || { echo "no steps '$name' in $file"; failed=1; return; }
  while IFS= read -r line; do
    expected=0
    if [[ $line =~ \#\ exits\ with\ ([0-9]+) ]]; then expected=${BASH_REMATCH[1]}; fi
    echo "\$ $line"
    # In this shell, so that cd and export carry over to the next step as they do for a reader.
    eval "$line" >"$work/output" 2>&1 </dev/null
    status=$?
    last_output=$(cat "$work/output")
    printf '%s\n' "$last_output" | sed 's/^/    /'
    ran=$((ran + 1))
    if [ "$status" != "$expected" ]; then
      echo "FAILED: exit status $status, the README says $expected"
      failed=1
    fi
  done <<<"$block"
}

run_block "$source_dir/README.md" getting-started
run_block "$source_dir/examples/README.md" by-hand
# The by-hand steps end with the rows of the released documents.
if ! grep -q "TBHB: 4 rows" <<<"$last_output"; then
  echo "FAILED: the last step does not show the four released invoices"
  failed=1
fi
echo "$ran steps, $([ $failed = 0 ] && echo ok || echo FAILED)"
exit $failed

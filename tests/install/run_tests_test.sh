#!/usr/bin/env bash
# `make test`'s runner (scripts/run-tests) over a stand-in make whose stages take a moment, one
# of which may fail: every stage runs once and in order, a failing build or test stage ends the
# run with its status and names it, and nothing of the build lane is left running.
#   run_tests_test.sh SOURCE_DIR
set -uo pipefail
source_dir=${1:?usage: run_tests_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The stand-in: logs each stage it is asked for, fails the one named in FAIL_STAGE.
cat >"$work/make" <<'MAKE'
#!/usr/bin/env bash
stage=${@: -1}
echo "$stage" >>"$STAGES_LOG"
[ "$stage" = "$FAIL_STAGE" ] && { echo "stand-in: $stage broke"; exit 3; }
case "$stage" in *build | windows) sleep 2 ;; *) sleep 0.2 ;; esac
MAKE
chmod +x "$work/make"

all="build native-test sanitize-build sanitize-test fuzz-build fuzz-test windows windows-test tsan-build tsan-test"

# failing stage | exit status | stages that must not have run
cases=(
    "|0|"
    "fuzz-build|3|fuzz-test windows windows-test tsan-build tsan-test"
    "sanitize-test|3|fuzz-test windows-test tsan-test"
)
for row in "${cases[@]}"; do
    IFS='|' read -r failing status never <<<"$row"
    log=$work/stages-${failing:-none}
    : >"$log"
    # Into a file, not a pipe: a pipe would wait for a build lane left running.
    SKIP_DEPS=1 STAGES_LOG=$log FAIL_STAGE=$failing \
        "$source_dir/scripts/run-tests" "$work/make" >"$work/out" 2>&1
    got=$?
    out=$(cat "$work/out")
    [ "$got" -eq "$status" ] || fail "${failing:-no failure}: exit $got, not $status: $out"
    sleep 0.5
    ! pgrep -f "$work/make" >/dev/null || fail "${failing:-no failure}: the build lane was left running"
    if [ -z "$failing" ]; then
        for stage in $all; do
            [ "$(grep -cx "$stage" "$log")" -eq 1 ] || fail "$stage did not run exactly once"
            grep -Eq "^  $stage +[0-9]+ min" <<<"$out" || fail "$stage missing from the time table"
        done
        grep -q "(stopped" <<<"$out" && fail "a passing run says it stopped"
        # Each test stage after the builds it needs.
        order=$(tr '\n' ' ' <"$log")
        for pair in "build native-test" "sanitize-build sanitize-test" "fuzz-build fuzz-test" \
            "windows windows-test" "tsan-build tsan-test"; do
            set -- $pair
            [[ "$order" == *"$1 "*"$2 "* ]] || fail "$2 ran before $1 was built: $order"
        done
    else
        grep -q "(stopped: $failing failed)" <<<"$out" || fail "$failing: not named: $out"
        grep -q "stand-in: $failing broke" <<<"$out" || fail "$failing: its output was not shown"
        for stage in $never; do
            ! grep -qx "$stage" "$log" || fail "$failing: $stage ran after the failure"
        done
    fi
done
echo "run-tests: passes, and stops at a failing build and at a failing test"

# Counted checks for the shell tests (sourced; bash).
#
#   check WHAT COMMAND...  runs COMMAND; counts a pass, or reports WHAT as a
#                          failure; returns COMMAND's status, so checks chain
#                          with && and stop at the first one that fails
#   check_fail WHAT        reports and counts a failure that no single command
#                          shows (a window that never came, ...)
#   check_case NAME        names the case the next checks belong to; failures
#                          read "FAIL NAME: WHAT"
#   check_ok               prints "ok   NAME" for a case that got through
#   check_summary LABEL    prints "LABEL: P passed, F failed"; status 0 only
#                          when something passed and nothing failed
#
# A test may define check_on_fail, which every failure calls after it is
# reported (to take a screenshot, say); CHECK_CASE holds the case's name.

CHECK_PASSED=0
CHECK_FAILED=0
CHECK_CASE=

check() {
  local what=$1
  shift
  if "$@"; then
    CHECK_PASSED=$((CHECK_PASSED + 1))
    return 0
  fi
  check_fail "$what"
  return 1
}

check_fail() {
  CHECK_FAILED=$((CHECK_FAILED + 1))
  if [ -n "$CHECK_CASE" ]; then echo "FAIL $CHECK_CASE: $*"; else echo "FAIL: $*"; fi
  if declare -F check_on_fail >/dev/null; then check_on_fail "$*"; fi
  return 0
}

check_case() { CHECK_CASE=$1; }

check_ok() { echo "ok   $CHECK_CASE"; }

check_summary() {
  echo "$1: $CHECK_PASSED passed, $CHECK_FAILED failed"
  [ "$CHECK_FAILED" = 0 ] && [ "$CHECK_PASSED" -gt 0 ]
}

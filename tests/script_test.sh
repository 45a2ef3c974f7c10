# Shared by the tests written as shell scripts (source it): a temporary folder `dir` removed on
# exit, `fail` to count a failure with its reason, and `finish` to report in ctest's manner and
# set the exit status.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

finish() {
    if [ $failures -eq 0 ]; then
        echo "1 passed, 0 failed"
    else
        echo "0 passed, 1 failed"
        exit 1
    fi
}

#!/bin/sh
# One test's entry in ctest: shows the result that its shard wrote
# (cmake/gtestShards.py) and ends as the test did.
f=$1
if [ ! -f "$f" ]; then
    echo "*** no result: the shard that runs this test wrote none"
    exit 1
fi
read -r status ms < "$f"
tail -n +2 "$f"
case $status in
    PASSED|SKIPPED) exit 0 ;;
esac
exit 1

#!/usr/bin/env bash
# Fails when a file of app/ includes a folder of app/ listed after its own: each folder builds on
# the ones before it only. The doubles in app/test_support are for tests, which may include them.
set -euo pipefail
cd "$(dirname "$0")/.."
order=(shell model jobs outbox sync gps_jobs planner views history changes places panel commands main)
rank() {
    local i
    for i in "${!order[@]}"; do
        if [[ ${order[$i]} == "$1" ]]; then
            echo "$i"
            return
        fi
    done
    echo -1
}
status=0
while IFS= read -r -d '' file; do
    folder=${file#app/}
    folder=${folder%%/*}
    [[ $folder == test_support ]] && continue
    own=$(rank "$folder")
    if ((own < 0)); then
        echo "$file: app/$folder is not in the folder order of $0"
        status=1
        continue
    fi
    while IFS= read -r line; do
        included=${line#*\"app/}
        included=${included%%/*}
        if [[ $included == test_support ]]; then
            [[ $file == */tests/* ]] && continue
            echo "$file: only tests include app/test_support"
            status=1
            continue
        fi
        if (($(rank "$included") > own)); then
            echo "$file: includes app/$included, which comes after app/$folder"
            status=1
        fi
    done < <(grep -o '^#include "app/[^"]*"' "$file" || true)
done < <(git ls-files -z --cached --others --exclude-standard -- 'app/*.cpp' 'app/*.hpp')
exit $status

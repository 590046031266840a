#!/usr/bin/env bash
# Fails when a file of app/ includes a folder of app/ listed after its own: each folder builds on
# the ones before it only. The doubles in app/test_support are for tests, which may include them.
set -euo pipefail
cd "$(dirname "$0")/.."
order=(shell model jobs outbox sync gps_jobs planner views history changes places panel commands main)
declare -A rank
for i in "${!order[@]}"; do
    rank[${order[$i]}]=$i
done
status=0
files=()
while IFS= read -r -d '' file; do
    folder=${file#app/}
    folder=${folder%%/*}
    [[ $folder == test_support ]] && continue
    if [[ -z ${rank[$folder]+set} ]]; then
        echo "$file: app/$folder is not in the folder order of $0"
        status=1
        continue
    fi
    files+=("$file")
done < <(git ls-files -z --cached --others --exclude-standard -- 'app/*.cpp' 'app/*.hpp')
# One grep over all the files: a process for each file or include took most of a minute.
if ((${#files[@]} > 0)); then
    while IFS= read -r line; do
        file=${line%%:*}
        folder=${file#app/}
        folder=${folder%%/*}
        included=${line#*\"app/}
        included=${included%%/*}
        if [[ $included == test_support ]]; then
            [[ $file == */tests/* ]] && continue
            echo "$file: only tests include app/test_support"
            status=1
            continue
        fi
        if ((${rank[$included]:--1} > ${rank[$folder]})); then
            echo "$file: includes app/$included, which comes after app/$folder"
            status=1
        fi
    done < <(grep -H -o '^#include "app/[^"]*"' "${files[@]}" || true)
fi
exit $status

#!/usr/bin/env python3
"""Start-up: the real program under Xvfb on a plugged-in folder GPS, from the process starting
to its first state reaching the page, with a history of 5 000 tracks of 600 points in its data
folder, beside the same start with an empty data folder. Five starts each, the median against
the target of 1.5 s; the time until that state is drawn is reported beside it.

The process's start is the kernel's (/proc/<pid>/stat, in clock ticks since boot); the state's
arrival and its drawing are the page's marks "first state" and "first state drawn", on the
page's clock (its time origin plus the mark), both turned into wall-clock time. The program is
started by WebKitWebDriver; it opens its window and page as it does for a user, and the driver
takes that window over.

Usage (inside `dbus-run-session`):
    startup_bench.py <program open to the driver> <the program> <build folder of the benchmarks>
"""

import os
import time

from bench_driving import (check, figure, full_or_smoke, invoke, prepare_data, run_program_test,
                           the_program, until)

RUNS = full_or_smoke(5, 1)
TARGET_MS = 1500
TICKS = os.sysconf('SC_CLK_TCK')


def started_wall_clock(pid):
    """When the process started, in seconds of wall-clock time (to a clock tick)."""
    with open(f'/proc/{pid}/stat') as stat:
        ticks = int(stat.read().rsplit(')', 1)[1].split()[19])
    since_start = time.clock_gettime(time.CLOCK_BOOTTIME) - ticks / TICKS
    return time.time() - since_start


def one_start(tracks):
    seen = {}

    def exercise(program):
        pid = the_program(program)
        check(pid is not None, 'the program runs', pid)
        marks = until(program, '''performance.getEntriesByName('first state drawn').length
            && [performance.timeOrigin,
                performance.getEntriesByName('first state')[0].startTime,
                performance.getEntriesByName('first state drawn')[0].startTime,
                document.querySelectorAll('#list .row, #list .fold').length]''')
        check(marks is not None, 'the page marks its first state and its drawing', marks)
        if pid is None or marks is None:
            return
        origin, came, drawn, shown = marks
        started = started_wall_clock(pid)
        seen['total'] = (origin + came) / 1000 - started
        seen['drawn'] = (origin + drawn) / 1000 - started
        seen['page'] = came / 1000
        seen['shown'] = shown
        if tracks:
            state = invoke(program, 'state')
            check(state['history'].get('sections'), 'the history is read',
                  list(state['history']))

    run_program_test(exercise, prepare=lambda folders: prepare_data(
        folders, tracks=tracks, settings={}, gps=True))
    return seen


def main():
    results = {}
    history = full_or_smoke(5000, 20)
    for label, tracks in (('empty data folder', None), (f'history of {history} tracks', history)):
        runs = [one_start(tracks) for _ in range(RUNS)]
        results[label] = [run for run in runs if 'total' in run]
    print()
    print(f'start-up to the first state in the page (cores {sorted(os.sched_getaffinity(0))})')
    for label, runs in results.items():
        figure(f'  {label}', [run['total'] * 1000 for run in runs], TARGET_MS)
        figure('    of which the page, from its load', [run['page'] * 1000 for run in runs])
        figure('    and that state drawn', [run['drawn'] * 1000 for run in runs])


main()

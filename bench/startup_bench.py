#!/usr/bin/env python3
"""Start-up: the real program under Xvfb on a plugged-in folder GPS, from the process starting
to its first state reaching the page, with histories of 1 000, 5 000 and 20 000 generated walks of
600 points in its data folder, beside the same start with an empty data folder. Five starts each;
the medians side by side with the program's peak memory and history.json's size, beside their
targets: the first state under 2.5 s with 20 000 tracks (1.5 s with 5 000), and the peak memory
above the empty start's no more than 1.5 times history.json's size. The history's load alone
(`history_load_once`, a fresh process each) is timed on the 5 000 and 20 000-track histories: the
larger may take at most 4.2 times the smaller's time, as the history is four times as large.

The process's start is the kernel's (/proc/<pid>/stat, in clock ticks since boot); the state's
arrival and its drawing are the page's marks "first state" and "first state drawn", on the
page's clock (its time origin plus the mark), both turned into wall-clock time. The peak memory is
the program's own (VmHWM), read once the first state is drawn; the web process is apart. The
program is started by WebKitWebDriver; it opens its window and page as it does for a user, and the
driver takes that window over.

Usage (inside `dbus-run-session`):
    startup_bench.py <program open to the driver> <the program> <build folder of the benchmarks>
"""

import os
import statistics
import subprocess
import time

from bench_driving import (DRAWING, OUT, cached_history, check, figure, full_or_smoke, invoke,
                           run_bench, the_program, until)

RUNS = full_or_smoke(5, 1)
SIZES = full_or_smoke((1000, 5000, 20000), (20, 40, 80))
# The first state in the page, by the history's size.
TARGET_MS = {5000: 1500, 20000: 2500}
# The program's peak memory above the empty start's, as a share of history.json's size.
MEMORY_SHARE = 1.5
# history_load_once at 20 000 tracks against its time at 5 000.
LOAD_GROWTH = 4.2
TICKS = os.sysconf('SC_CLK_TCK')
MIB = 1 << 20


def started_wall_clock(pid):
    """When the process started, in seconds of wall-clock time (to a clock tick)."""
    with open(f'/proc/{pid}/stat') as stat:
        ticks = int(stat.read().rsplit(')', 1)[1].split()[19])
    since_start = time.clock_gettime(time.CLOCK_BOOTTIME) - ticks / TICKS
    return time.time() - since_start


def peak_bytes(pid):
    """The process's peak resident memory so far."""
    with open(f'/proc/{pid}/status') as status:
        for line in status:
            if line.startswith('VmHWM:'):
                return int(line.split()[1]) * 1024
    return 0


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
        seen['peak'] = peak_bytes(pid)
        started = started_wall_clock(pid)
        seen['total'] = (origin + came) / 1000 - started
        seen['drawn'] = (origin + drawn) / 1000 - started
        seen['page'] = came / 1000
        seen['shown'] = shown
        if tracks:
            state = invoke(program, 'state')
            check(state['history'].get('sections'), 'the history is read',
                  list(state['history']))

    run_bench(exercise, tracks=tracks, settings={}, gps=True)
    return seen


def load_seconds(tracks):
    """history_load_once's own time for the cached history, the median of fresh processes."""
    folder = cached_history(tracks)
    times = []
    for _ in range(RUNS):
        ran = subprocess.run([os.path.join(OUT, 'history_load_once'), folder],
                             capture_output=True, text=True, check=False)
        if ran.returncode == 0:
            times.append(float(ran.stdout.split()[0]))
    return statistics.median(times) if times else None


def index_bytes(tracks):
    return os.path.getsize(os.path.join(cached_history(tracks), 'history.json'))


def median_of(runs, key):
    values = [run[key] for run in runs if key in run]
    return statistics.median(values) if values else None


def main():
    results = {None: [one_start(None) for _ in range(RUNS)]}
    for tracks in SIZES:
        results[tracks] = [one_start(tracks) for _ in range(RUNS)]
    print()
    print(f'start-up to the first state in the page (cores {sorted(os.sched_getaffinity(0))}, '
          f'the window drawn {DRAWING})')
    for tracks, runs in results.items():
        runs = [run for run in runs if 'total' in run]
        label = f'history of {tracks:,} tracks'.replace(',', ' ') if tracks else 'empty data folder'
        figure(f'  {label}', [run['total'] * 1000 for run in runs], TARGET_MS.get(tracks))
        figure('    of which the page, from its load', [run['page'] * 1000 for run in runs])
        figure('    and that state drawn', [run['drawn'] * 1000 for run in runs])

    empty_peak = median_of(results[None], 'peak')
    loads = {tracks: load_seconds(tracks) for tracks in (SIZES[1], SIZES[-1])}
    print()
    print('side by side          ' + ''.join(f'{tracks:>12,}'.replace(',', ' ') for tracks in SIZES))
    rows = {
        'first state (ms)': [median_of(results[t], 'total') for t in SIZES],
        'peak memory (MiB)': [median_of(results[t], 'peak') for t in SIZES],
        'history.json (MiB)': [index_bytes(t) for t in SIZES],
    }
    for what, values in rows.items():
        cells = []
        for value in values:
            if value is None:
                cells.append(f'{"-":>12}')
            elif what.startswith('first'):
                cells.append(f'{value * 1000:12.0f}')
            else:
                cells.append(f'{value / MIB:12.1f}')
        print(f'{what:<22}' + ''.join(cells))
    if empty_peak is not None:
        print(f'{"":<22}empty start peak {empty_peak / MIB:.1f} MiB')
        for tracks in SIZES:
            peak = median_of(results[tracks], 'peak')
            if peak is None:
                continue
            above = peak - empty_peak
            allowed = MEMORY_SHARE * index_bytes(tracks)
            verdict = 'met' if above <= allowed else 'MISSED'
            print(f'  peak memory above the empty start, {tracks:>6} tracks '
                  f'{above / MIB:8.1f} MiB (target at most {allowed / MIB:.1f} MiB: {verdict})')
    small, large = loads[SIZES[1]], loads[SIZES[-1]]
    if small and large:
        growth = large / small
        verdict = 'met' if growth <= LOAD_GROWTH else 'MISSED'
        print(f'  history_load_once: {small:.3f} s at {SIZES[1]}, {large:.3f} s at {SIZES[-1]}: '
              f'{growth:.2f} times (target at most {LOAD_GROWTH}: {verdict})')
    else:
        print('  history_load_once: no figure')


main()

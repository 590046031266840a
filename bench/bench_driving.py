"""What the benchmarks that drive the real program share: the journeys' program driving, a
generated history cached in the build folder and linked into a run's data folder, a plugged-in
folder GPS, the web process's memory, and figures printed beside their targets.

A benchmark script imports this module and is run inside `dbus-run-session` as
    <script> <program open to the driver> <the program> <build folder of the benchmarks>
with the history writer (`write_history`) in that build folder.

A smoke run (TARNWICK_BENCH_SMOKE set and not "0", as the CI runs them) shows only that every
benchmark still runs: each bench takes its history sizes and its rounds through `full_or_smoke`,
and its figures mean nothing.
"""

import json
import math
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'main',
                                'tests'))
# program_driving reads the same three arguments.
from program_driving import (AUTOMATED, DEVICE_XML, OUT, check, pids_of,  # noqa: E402,F401
                             run_program_test)

SMOKE = os.environ.get('TARNWICK_BENCH_SMOKE', '0') not in ('', '0')


def full_or_smoke(full, small):
    """The full size (tracks in a history, rounds, seconds), or in a smoke run the small one."""
    return small if SMOKE else full


def cached_history(tracks):
    """A history of `tracks` generated walks of 600 points, written once by the history store's
    own writer into the build folder and kept there for later runs."""
    folder = os.path.join(OUT, f'bench-history-{tracks}')
    made = os.path.join(folder, '.complete')
    if not os.path.exists(made):
        subprocess.run([os.path.join(OUT, 'write_history'), folder, str(tracks)], check=True)
        open(made, 'w').close()
    return folder


def prepare_data(folders, tracks=None, settings=None, gps=False):
    """The roaming data folder with the cached history as its own Tracks folder (hard links: the
    program replaces what it writes, so the cache stays as it was), settings.json, and the GPS
    plugged in when asked."""
    roaming = os.path.join(folders['config'], 'Tarnwick')
    os.makedirs(roaming)
    if tracks is not None:
        source = cached_history(tracks)
        target = os.path.join(roaming, 'Tracks')
        os.makedirs(target)
        for name in os.listdir(source):
            if name != '.complete':
                os.link(os.path.join(source, name), os.path.join(target, name))
    if settings is not None:
        with open(os.path.join(roaming, 'settings.json'), 'w') as file:
            json.dump(settings, file)
    if gps:
        os.makedirs(os.path.join(folders['gps'], 'Garmin', 'GPX'))
        with open(os.path.join(folders['gps'], 'Garmin', 'GarminDevice.xml'), 'w') as file:
            file.write(DEVICE_XML)


def the_program(program):
    """The process id of the program driven (one runs on each folder GPS)."""
    pids = pids_of(AUTOMATED, program.folders['gps'])
    return pids[0] if len(pids) == 1 else None


def web_processes(pid):
    """The WebKitWebProcess children of the program, with their resident memory in bytes."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/status') as file:
                fields = dict(line.split(':', 1) for line in file if ':' in line)
        except OSError:
            continue
        if fields.get('Name', '').strip() == 'WebKitWebProces' and \
                int(fields.get('PPid', '0')) == pid:
            found.append((int(entry), int(fields['VmRSS'].split()[0]) * 1024))
    return found


def until(program, expression, seconds=20):
    return program.until(expression, seconds)


def invoke(program, name, args=None):
    return program.run(f'window.__TARNWICK__.invoke({json.dumps(name)}, '
                       f'{json.dumps(args or {})}).then(done, (error) => done({{error}}));')


def percentile(values, share):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(len(ordered) * share) - 1)]


def figure(what, values, target=None, unit='ms', use='median'):
    """One line: the median (or the 95th percentile, or the largest) of the values, with their
    spread, beside the target when there is one."""
    if not values:
        print(f'{what:<52} no figure' + (f' (target under {target} {unit}: MISSED)'
                                          if target is not None else ''))
        return
    if use == 'max':
        value = max(values)
    else:
        value = statistics.median(values) if use == 'median' else percentile(values, 0.95)
    verdict = ''
    if target is not None:
        verdict = f'; target under {target}: {"met" if value < target else "MISSED"}'
    print(f'{what:<52} {value:9.1f} {unit:<3} ({use} of {len(values)}, '
          f'{min(values):.1f} to {max(values):.1f}{verdict})')

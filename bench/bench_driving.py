"""What the benchmarks that drive the real program share: the journeys' program driving, the
window drawn as a user's is, a generated history cached in the build folder and linked into a
run's data folder, a plugged-in folder GPS, the web process's memory, the CPU of both processes,
and figures printed beside their targets.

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


# The window is drawn as a user's is on this screen, whose OpenGL the processor draws: without
# compositing. WEBKIT_FORCE_COMPOSITING_MODE=1 measures the other side, its memory as a user's
# process has it (not kept as the tests' composited windows keep their heap: see
# driving_environment).
COMPOSITED = os.environ.get('WEBKIT_FORCE_COMPOSITING_MODE') == '1'
if COMPOSITED:
    os.environ.setdefault('GLIBC_TUNABLES', '')
DRAWING = 'composited (forced)' if COMPOSITED else "as a user's: without compositing"


def run_bench(exercise, **data):
    """Runs exercise(program) on the program drawn as above, its data folders made by
    prepare_data(folders, **data)."""
    run_program_test(exercise, prepare=lambda folders: prepare_data(folders, **data),
                     composited=COMPOSITED)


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


def cpu_seconds(pid):
    """The process's user and system time so far."""
    with open(f'/proc/{pid}/stat') as file:
        fields = file.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


class Spent:
    """The CPU the web process and the window's own process (the program) spend from its making
    to each `took()`: without compositing the window's process takes a share of every frame."""

    def __init__(self, program):
        found = web_processes(the_program(program))
        check(len(found) == 1, 'one web process', found)
        self.pids = (found[0][0], the_program(program))
        self.before = [cpu_seconds(pid) for pid in self.pids]

    def took(self):
        return [cpu_seconds(pid) - then for pid, then in zip(self.pids, self.before)]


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

#!/usr/bin/env python3
"""HISTORY through the real program: tracks recorded on a handheld kept when it is plugged in,
every view, a month chosen and framed on the map, the TABLE sorted and saved as CSV through the
save dialog, a TRIM with its handle dragged on the map and saved, and EDIT POINTS with a point
dragged on the map, undone, redone and saved. The files written are read back.

Usage (inside `dbus-run-session`):
    journey_history_test.py <program open to the driver> <the program> <folder for the shots>
"""

import csv
import json
import os
import re
import subprocess

from program_driving import DEVICE_XML, check, run_program_test, wait_for

PALETTE = ['#e8501a', '#e6b021', '#2d9695', '#b0393b', '#5c7dd3']
# name, first point, day, number of points: points 30 s and about 400 m apart, zig-zagging.
TRACKS = {'Ridge.gpx': ('Ridge walk', (46.50, 8.00), '2024-05-04', 20),
          'Lake.gpx': ('Lake loop', (46.52, 8.02), '2024-05-11', 14),
          'Old.gpx': ('Old road', (46.45, 7.95), '2023-09-02', 10)}
RIDGE = '2024-05-04T08:00:00Z@46.500,8.000'


def track_points(start, count):
    lat, lon = start
    return [(round(lat + (i % 2) * 0.0015, 6), round(lon + i * 0.005, 6)) for i in range(count)]


def recorded_gpx(name, start, day, count):
    points = ''.join(
        f'<trkpt lat="{lat}" lon="{lon}"><ele>{600 + i * 3}</ele>'
        f'<time>{day}T08:{i // 2:02d}:{(i % 2) * 30:02d}Z</time></trkpt>'
        for i, (lat, lon) in enumerate(track_points(start, count)))
    return ('<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="GPSMAP 67" '
            'xmlns="http://www.topografix.com/GPX/1/1">'
            f'<trk><name>{name}</name><trkseg>{points}</trkseg></trk></gpx>')


def track_of(text):
    """The track a row's text names by its start."""
    for day, name in (('Sat 4 May', 'Ridge'), ('Sat 11 May', 'Lake'), ('Sat 2 Sep', 'Old')):
        if day in text:
            return name
    return text


def gpx_points(path):
    with open(path, encoding='utf-8') as file:
        text = file.read()
    return [(float(a), float(b)) for a, b in
            re.findall(r'<trkpt lat="([-0-9.]+)" lon="([-0-9.]+)"', text)]


class Journey:
    def __init__(self, program):
        self.program = program
        self.driver = program.driver
        self.tracks = os.path.join(program.folders['config'], 'Tarnwick', 'Tracks')

    def until(self, expression):
        """Waits in the page until the expression is truthy and gives its value (null if the
        wait's limit came first)."""
        return self.program.until(expression)

    def answer_until(self, command, predicate):
        """Asks the program with the command until the script predicate holds for its answer, and
        gives the last answer."""
        ask = f'window.__TARNWICK__.invoke({json.dumps(command)})'
        return self.driver.wait(f'''
            const holds = (answer) => {{ try {{ return ({predicate})(answer); }}
                                         catch (error) {{ return false; }} }};
            const look = () => {ask}.then((answer) =>
              holds(answer) ? done(answer) : setTimeout(look, 50));
            look();''', f'{ask}.then(done);', predicate)

    def state(self):
        return self.program.run("window.__TARNWICK__.invoke('state').then(done);")

    def scene(self):
        return self.program.run("window.__TARNWICK__.invoke('scene').then(done);")

    def click(self, finder):
        """Clicks, as the user would, the element the script expression finds."""
        found = self.program.run(f'''
            const element = {finder};
            // The driver scrolls the window, not the panel's list, to what it clicks.
            element?.scrollIntoView({{ block: 'nearest' }});
            if (element) element.setAttribute('data-journey', 'next');
            done(Boolean(element));''')
        if not found:
            return False
        element = self.driver.s('POST', '/element', {'using': 'css selector',
                                                     'value': '[data-journey="next"]'})
        self.program.run('''document.querySelector('[data-journey="next"]')
                              ?.removeAttribute('data-journey'); done(null);''')
        self.driver.s('POST', f'/element/{next(iter(element.values()))}/click', {})
        return True

    def button(self, text, within='#panel'):
        return self.click(f'''[...document.querySelectorAll('{within} button')]
                               .find((b) => b.textContent.trim() === {json.dumps(text)})''')

    def change_ridge(self, change):
        """Chooses the ridge walk alone by its row and presses the footer's button of a change."""
        self.click(f'''document.querySelector('#list .row[data-id="{RIDGE}"]')''')
        self.until(f'''document.querySelector('#list .row[data-id="{RIDGE}"]')
                         ?.classList.contains('selected')''')
        return self.button(change)

    def screen(self, lon, lat):
        return self.program.run(f'''
            const p = MapView.map.project([{lon}, {lat}]);
            const box = MapView.map.getCanvasContainer().getBoundingClientRect();
            done([box.left + p.x, box.top + p.y]);''')

    def still(self):
        self.until('!MapView.map.isMoving() && MapView.map.loaded()')

    def shot(self, name):
        """A screenshot once the map has drawn what it was given."""
        self.program.run('''const map = MapView.map; map.once('idle', () => done(null));
                            map.triggerRepaint();''')
        return self.program.shot(name)

    def command(self, name, args=None):
        return self.program.run(
            f"window.__TARNWICK__.invoke({json.dumps(name)}, {json.dumps(args or {})})"
            ".then(done);")


def plug_in_handheld(program):
    os.makedirs(os.path.join(program.folders['config'], 'Tarnwick', 'Tracks'), exist_ok=True)
    made = os.path.join(program.folders['tmp'], 'handheld')
    archive = os.path.join(made, 'Garmin', 'GPX', 'Archive')
    os.makedirs(archive)
    with open(os.path.join(made, 'Garmin', 'GarminDevice.xml'), 'w') as file:
        file.write(DEVICE_XML)
    for name, (title, start, day, count) in TRACKS.items():
        with open(os.path.join(archive, name), 'w') as file:
            file.write(recorded_gpx(title, start, day, count))
    # Whole at once: the watcher sees the GPS with every file on it.
    os.rename(made, program.folders['gps'])


def save_dialog(journey, title, path):
    """Answers the program's save dialog: the path typed into its name field, then Return."""
    env = dict(journey.program.env)
    found = subprocess.run(['xdotool', 'search', '--sync', '--name', title], env=env,
                           capture_output=True, text=True, timeout=15)
    window = found.stdout.split()[0] if found.stdout.split() else None
    if window is None:
        return False
    for command in (['windowfocus', '--sync', window], ['key', '--window', window, 'ctrl+a'],
                    ['type', '--window', window, '--delay', '10', path],
                    ['key', '--window', window, 'Return']):
        subprocess.run(['xdotool', *command], env=env, check=True, timeout=15)
    return True


def history_views(journey):
    program = journey.program
    check(journey.click('''document.querySelector('#tabs .tab[data-tab="history"]')'''),
          'the HISTORY tab is there')
    folds = journey.until('''document.querySelectorAll('#list .row').length === 2
                             && [...document.querySelectorAll('#list .fold .fold-title')]
                                  .map((t) => t.textContent)''')
    check(folds == ['2024', 'May', '2023'],
          'BY DATE: the newest month open with its two tracks, the year before closed', folds)
    journey.shot('history-by-date')

    # Choosing a month: its tracks on the map in the palette's colours, framed, and named.
    check(journey.click('''[...document.querySelectorAll('#list .fold.month')]
                             .find((f) => f.textContent.startsWith('▾May'))
                             ?.querySelector('button')'''), 'the month has its SHOW button')
    colours = journey.until('''MapView.map.getSource('gpx-lines')
        && MapView.map.getStyle().sources['gpx-lines'].data.features.length === 2
        && MapView.map.getStyle().sources['gpx-lines'].data.features
             .map((f) => f.properties.color)''')
    check(colours == PALETTE[:2], 'the month draws its two tracks in the palette', colours)
    journey.still()
    inside = program.run('''
        requestAnimationFrame(() => {
        const map = MapView.map;
        const box = map.getContainer().getBoundingClientRect();
        const panel = document.getElementById('panel').getBoundingClientRect();
        const lines = map.getStyle().sources['gpx-lines'].data.features;
        const xs = lines.flatMap((f) => f.geometry.coordinates.map((c) => map.project(c).x));
        const ys = lines.flatMap((f) => f.geometry.coordinates.map((c) => map.project(c).y));
        done([Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys),
              panel.right - box.left, box.width, box.height]); });''')
    west, east, north, south, room, width, height = inside
    check(west > room + 30 and east < width - 30 and north > 30 and south < height - 30,
          'the map frames both tracks in the room beside the panel', inside)
    caption = journey.until('''!document.getElementById('caption').classList.contains('hidden')
                               && document.getElementById('caption').textContent''')
    check(caption and '\u2068Sat 4 May\u2069 · 7.9 km' in caption
          and '\u2068Sat 11 May\u2069 · 5.4 km' in caption,
          'the caption names the chosen tracks', caption)
    swatches = program.value('''[...document.querySelectorAll('#caption .swatch-item')].map(
        (item) => [item.textContent, getComputedStyle(item.firstChild).backgroundColor])''')
    check(swatches == [['\u2068Sat 11 May\u2069 · 5.4 km', 'rgb(232, 80, 26)'],
                       ['\u2068Sat 4 May\u2069 · 7.9 km', 'rgb(230, 176, 33)']],
          "the caption's swatches match the lines' colours", swatches)
    journey.shot('history-month')

    for view, shot in (('GROUPS', 'groups'), ('LIST', 'list'), ('TABLE', 'table')):
        journey.button(view)
        active = journey.until(f'''[...document.querySelectorAll('#list .segmented button')]
            .find((b) => b.textContent === {json.dumps(view)})?.classList.contains('active')''')
        check(active, f'the {view} view shows', active)
        journey.shot(f'history-{shot}')


def table_sorted_and_saved(journey):
    program = journey.program
    table = journey.until('''document.querySelectorAll('table.track-table tbody tr').length === 3
                             && document.getElementById('panel').classList.contains('wide')''')
    check(table, 'the TABLE lists the three tracks in a wide panel', table)
    columns = journey.state()['history']['table']['columns']
    length = next(column for column in columns if column['key'] == 'length')
    journey.click(f'''[...document.querySelectorAll('table.track-table th button')]
                        .find((b) => b.textContent.startsWith({json.dumps(length['title'])}))''')
    order = journey.until(f'''document.querySelector('th.sorted button')?.textContent
        .startsWith({json.dumps(length['title'])}) && [...document
          .querySelectorAll('table.track-table tbody tr')].map((r) => r.textContent)''')
    names = [track_of(row) for row in order or []]
    sorted_state = journey.state()['history']['table']['columns']
    ascending = next(c['ascending'] for c in sorted_state if c['key'] == 'length')
    wanted = ['Old', 'Lake', 'Ridge'] if ascending else ['Ridge', 'Lake', 'Old']
    check(names == wanted, 'the TABLE is sorted by length', [names, ascending])
    journey.shot('history-table-sorted')

    saved = os.path.join(program.folders['tmp'], 'table.csv')
    csv_title = journey.state()['history']['table']['csv']['title']
    journey.button(csv_title)
    check(save_dialog(journey, 'Save the table as a CSV file', saved),
          'the save dialog opens for the table')
    check(wait_for(lambda: os.path.exists(saved)), 'the CSV file is written', saved)
    if os.path.exists(saved):
        with open(saved, newline='', encoding='utf-8-sig') as file:
            lines = list(csv.reader(file))
        in_file = [track_of(','.join(line)) for line in lines[1:]]
        chosen = [name for name in wanted if name != 'Old']
        check(lines[0][:2] == ['Name', 'Points'] and in_file == chosen,
              'the CSV holds a head line and the chosen tracks in the TABLE order', lines)
    journey.button('LIST')
    journey.until('''!document.getElementById('panel').classList.contains('wide')''')


def trim_on_the_map(journey):
    program = journey.program
    check(journey.change_ridge('TRIM'), 'the footer offers TRIM for one chosen track')
    handles = journey.until('''document.querySelectorAll('.edit-handle').length === 2''')
    check(handles, 'TRIM puts START and END handles on the map', handles)
    journey.still()
    points = track_points(TRACKS['Ridge.gpx'][1], TRACKS['Ridge.gpx'][3])
    start = program.run('''
        const box = [...document.querySelectorAll('.edit-handle')]
          .find((m) => m.textContent.startsWith('START')).querySelector('.marker-ring')
          .getBoundingClientRect();
        done([box.x + box.width / 2, box.y + box.height / 2]);''')
    target = journey.screen(points[5][1], points[5][0])
    journey.driver.drag(start, target, parts=10)
    scene = journey.answer_until('scene', f'''(s) => s.tags.find((t) => t.handle === 'start')
                                              .coord[0] === {points[5][1]}''')
    tag = next((t for t in scene['tags'] or [] if t.get('handle') == 'start'), None)
    check(tag and abs(tag['coord'][0] - points[5][1]) < 1e-6,
          'START follows the handle dragged to the sixth point', tag)
    journey.shot('history-trim')
    before = set(os.listdir(journey.tracks))
    journey.command('change_save')
    check(wait_for(lambda: 'changing tracks: trim saved as 1 new track' in program.log()),
          'the trim is saved as a new track', program.log()[-600:])
    added = sorted(set(os.listdir(journey.tracks)) - before)
    saved = [gpx_points(os.path.join(journey.tracks, name)) for name in added
             if name.endswith('.gpx')]
    check(len(saved) == 1 and saved[0] == points[5:],
          'the trimmed GPX starts at the sixth point and keeps the rest', saved)


def edit_points_on_the_map(journey):
    program = journey.program
    check(journey.change_ridge('EDIT POINTS'),
          'the footer offers EDIT POINTS for one chosen track')
    shown = journey.until('''MapView.map.getSource('edit-points')
        && MapView.map.getStyle().sources['edit-points'].data.features.length''')
    check(shown == TRACKS['Ridge.gpx'][3], 'every point of the track shows on the map', shown)
    journey.still()
    points = track_points(TRACKS['Ridge.gpx'][1], TRACKS['Ridge.gpx'][3])
    journey.shot('history-edit-points-open')
    x, y = journey.screen(points[8][1], points[8][0])
    # Where the point is let go, on the map as it stands for the drag: a later scene may frame the
    # map anew.
    let_go = program.run(f'''
        const box = MapView.map.getCanvasContainer().getBoundingClientRect();
        done(MapView.map.unproject([{x} - box.left, {y + 60} - box.top]).toArray());''')
    journey.driver.pointer(('move', x, y))
    journey.driver.drag((x, y), (x, y + 60), parts=8)
    changes = journey.answer_until('state', '(s) => s.points?.changeCount === 1').get('points')
    changes = changes or {}
    check(changes.get('canUndo') and changes.get('changeCount') == 1,
          'dragging a point on the map moves it: one change to undo', changes)
    journey.shot('history-edit-points')
    journey.command('points_do', {'what': 'undo'})
    undone = journey.state().get('points') or {}
    journey.command('points_do', {'what': 'redo'})
    redone = journey.state().get('points') or {}
    check(undone.get('canRedo') and not undone.get('canUndo') and redone.get('canUndo'),
          'undo takes the move back and redo brings it again', [undone, redone])
    before = set(os.listdir(journey.tracks))
    journey.command('points_do', {'what': 'save'})
    check(wait_for(lambda: 'editing points: saved as' in program.log()),
          'the edited track is saved', program.log()[-600:])
    added = [name for name in sorted(set(os.listdir(journey.tracks)) - before)
             if name.endswith('.gpx')]
    saved = gpx_points(os.path.join(journey.tracks, added[0])) if len(added) == 1 else []
    check(len(saved) == len(points) and saved[:8] == points[:8] and saved[9:] == points[9:]
          and abs(saved[8][0] - let_go[1]) < 1e-4 and abs(saved[8][1] - let_go[0]) < 1e-4,
          'the saved track has the ninth point where it was let go, the others as they were',
          [saved[8:9], let_go])
    journey.shot('history-edit-points-saved')


def exercise(program):
    plug_in_handheld(program)
    check(wait_for(lambda: 'history: kept 3 new tracks from the Folder GPS' in program.log()),
          'plugging the handheld in keeps its three recorded tracks', program.log()[-800:])
    journey = Journey(program)
    journey.until('window.MapView?.map?.isStyleLoaded()')
    history_views(journey)
    table_sorted_and_saved(journey)
    trim_on_the_map(journey)
    edit_points_on_the_map(journey)
    failures = [line for line in program.log().splitlines() if 'window: ' in line]
    check(failures == [], 'the page logged no failure', failures)


if __name__ == '__main__':
    run_program_test(exercise)

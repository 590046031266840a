#!/usr/bin/env python3
"""The page in the real program's window, timed on the page's own clock (performance.now()
inside the page, read back through WebDriver afterwards):

- drawing a state of HISTORY in LIST with 5 000 rows, the state text as the program wrote it
  handed to the page as the program hands it (the bridge's delivery: parsing, drawing, and the
  layout it causes): target under 100 ms (median);
- a click on a row of a small history to the end of drawing the state that answers it (click,
  command, state pushed, drawn and its frame painted), 60 clicks: target under 50 ms at the 95th
  percentile;
- a scene of 100 chosen tracks of 600 points handed to the map view to the first frame drawn
  with every line in it: target under 200 ms (median); fetching that scene reported beside it,
  and the floor under it: a frame of the map there without the scene, and the same lines handed
  to a bare map of the window's size (no base map, nothing else) to its first frame with them;
- the web process's memory after each;
- the page's process CPU over 10 s with a GPS connected (the connection picture's pulses running)
  and a chosen track on the map, the window otherwise idle: target under 5 % of a core.

Usage (inside `dbus-run-session`):
    page_bench.py <program open to the driver> <the program> <build folder of the benchmarks>
"""

import json
import os
import time

from bench_driving import (check, figure, full_or_smoke, invoke, prepare_data, run_program_test,
                           the_program, until, web_processes)

# The long history; a smoke run's still holds the two scenes of 100 tracks.
LARGE = full_or_smoke(5000, 200)
DRAWS = full_or_smoke(12, 1)
FETCHES = full_or_smoke(4, 1)
CLICKS = full_or_smoke(60, 2)
SCENES = full_or_smoke(6, 1)
FRAMES = full_or_smoke(8, 1)
IDLE_SECONDS = full_or_smoke(10, 1)
figures = []
memory = []
shares = []


def open_history_list(program, rows):
    """HISTORY in LIST with its rows; a long list makes the rows out of sight when scrolled to:
    the last one shows at the bottom."""
    invoke(program, 'set_tab', {'tab': 'history'})
    shown = until(program, "document.querySelectorAll('#list .row').length > 0")
    listed = history_rows(program)
    check(shown and len(listed) == rows, f'HISTORY in LIST shows {rows} rows', len(listed))
    last = listed[-1]['id']
    at_end = until(program, f'''(() => {{
        const list = document.getElementById('list');
        list.scrollTop = list.scrollHeight;
        return [...list.querySelectorAll('.row')].at(-1)?.dataset.id === {json.dumps(last)};
      }})()''')
    check(at_end, 'scrolled to the bottom, the list shows its last row', at_end)
    program.run("document.getElementById('list').scrollTop = 0; done(null);")


def history_rows(program):
    state = invoke(program, 'state')
    return [row for section in state['history']['sections'] for row in section.get('rows', [])]


def note_memory(program, after):
    pid = the_program(program)
    found = web_processes(pid) if pid else []
    check(len(found) == 1, 'one web process', found)
    memory.extend((after, rss) for _, rss in found)


def draw_list(program):
    """The state the program pushes, delivered again and again through the bridge."""
    seen = program.run(f'''
        const bridge = window.__TARNWICK__;
        bridge.invoke('state').then((state) => {{
          const text = JSON.stringify(state);
          const times = [];
          const frames = [];
          const once = () => {{
            const start = performance.now();
            bridge.deliver('state', text);
            void document.body.offsetHeight;
            times.push(performance.now() - start);
            requestAnimationFrame(() => setTimeout(() => {{
              frames.push(performance.now() - start);
              if (times.length < {DRAWS}) once();
              else done({{ times, frames, bytes: text.length,
                          rows: document.querySelectorAll('#list .row').length }});
            }}, 0));
          }};
          once();
        }});''')
    check(seen['rows'] > 0, 'every draw shows the rows', seen['rows'])
    figures.append((f'draw a LIST state of 5 000 rows ({seen["bytes"] / 1e6:.1f} MB)',
                    seen['times'], 100, 'median'))
    figures.append(('  the same to the next frame', seen['frames'], None, 'median'))


def fetch_state(program):
    """The state fetched as the page fetches it after a reload: the whole LIST of 5 000 rows."""
    seen = program.run(f'''
        const times = [];
        let bytes = 0;
        const once = () => {{
          const start = performance.now();
          window.__TARNWICK__.invoke('state').then((state) => {{
            times.push(performance.now() - start);
            bytes = JSON.stringify(state).length;
            if (times.length < {FETCHES}) once();
            else done({{ times, bytes }});
          }});
        }};
        once();''')
    figures.append((f'  fetching that state (program and bridge, {seen["bytes"] / 1e6:.1f} MB)',
                    seen['times'], None, 'median'))


def choose(program, rows, first, last):
    invoke(program, 'click', {'kind': rows[first]['kind'], 'id': rows[first]['id'],
                              'extend': False, 'range': False})
    invoke(program, 'click', {'kind': rows[last]['kind'], 'id': rows[last]['id'],
                              'extend': False, 'range': True})
    chosen = sum(row['selected'] for row in history_rows(program))
    check(chosen == last - first + 1, f'{last - first + 1} tracks chosen', chosen)


def fetch_scene(program):
    """The scene of what is chosen, fetched as the page fetches it and kept in the page."""
    return program.run('''
        const start = performance.now();
        window.__TARNWICK__.invoke('scene').then((scene) => {
          const took = performance.now() - start;
          (window.benchScenes ??= []).push(scene);
          done([took, scene.lines.length, scene.lines.reduce((n, l) => n + l.coords.length, 0)]);
        });''')


def draw_scenes(program, rows):
    fetches = []
    for first in (0, 100):
        choose(program, rows, first, first + 99)
        took, lines, points = fetch_scene(program)
        check(lines == 100 and points >= 100 * 600, 'the scene holds 100 lines of 600 points',
              (lines, points))
        fetches.append(took)
    # Each scene in turn, once the map is still: from handing it over to the end of the first
    # frame drawn with the lines' source loaded with it.
    times = []
    for i in range(SCENES):
        program.run("MapView.map.once('idle', () => done(null)); MapView.map.triggerRepaint();")
        times.append(first_frame_with(program, 'MapView.map', 'gpx-lines',
                                      f'MapView.setScene(window.benchScenes[{i % 2}]);'))
    drawn = program.value('''MapView.map.querySourceFeatures('gpx-lines').length > 0''')
    check(drawn, 'the lines are drawn', drawn)
    figures.append(('draw a scene of 100 tracks of 600 points', times, 200, 'median'))
    figures.append(('  fetching that scene (program and bridge)', fetches, None, 'median'))
    # What the base map alone costs a frame where the scene was framed.
    program.run("MapView.setScene({}); MapView.map.once('idle', () => done(null));")
    figures.append(('  one frame of the map there with no scene',
                    frames_of(program, 'MapView.map'), None, 'median'))
    bare_map_floor(program)


def first_frame_with(program, map_expression, source, action):
    """From the action to the end of the first frame drawn with the source loaded with what
    the action gave it."""
    return program.run(f'''
        const map = {map_expression};
        let loaded = false;
        const data = (event) => {{ if (event.sourceId === '{source}') loaded = true; }};
        const frame = () => {{
          if (!loaded || !map.isSourceLoaded('{source}')) return;
          map.off('render', frame);
          map.off('sourcedata', data);
          done(performance.now() - start);
        }};
        map.on('sourcedata', data);
        map.on('render', frame);
        const start = performance.now();
        {action}''')


def frames_of(program, map_expression):
    """Frames drawn again with nothing changed, from asking to the frame's end."""
    return program.run(f'''
        const map = {map_expression};
        const times = [];
        const once = () => {{
          const start = performance.now();
          map.once('render', () => {{
            times.push(performance.now() - start);
            if (times.length < {FRAMES}) setTimeout(once, 30);
            else done(times);
          }});
          map.triggerRepaint();
        }};
        map.once('idle', once);
        map.triggerRepaint();''')


def bare_map_floor(program):
    """The floor under the scene's figure: a bare map of the window's size, no base map, at the
    same camera, drawing the same lines from a source of the same options, with a casing and
    the line as the page draws them, and nothing else."""
    ready = program.run('''
        const holder = document.createElement('div');
        holder.id = 'bench-bare-map';
        holder.style.cssText = 'position: fixed; inset: 0; z-index: 100000';
        document.body.append(holder);
        const real = MapView.map;
        const map = new maplibregl.Map({
          container: holder,
          style: { version: 8, sources: {}, layers: [] },
          center: real.getCenter(),
          zoom: real.getZoom(),
          attributionControl: false,
        });
        window.benchBareMap = map;
        map.once('load', () => {
          window.benchBareData = (i) => ({
            type: 'FeatureCollection',
            features: window.benchScenes[i].lines.map((line) => ({
              type: 'Feature',
              properties: { color: line.color, width: line.width ?? 3 },
              geometry: { type: 'LineString', coordinates: line.coords },
            })),
          });
          // The source's options as the page gives them.
          const { data, ...options } = real.getStyle().sources['gpx-lines'];
          map.addSource('lines', { ...options, data: window.benchBareData(0) });
          const round = { 'line-cap': 'round', 'line-join': 'round' };
          map.addLayer({ id: 'casing', type: 'line', source: 'lines', layout: round,
            paint: { 'line-color': '#f1e7d2', 'line-width': ['+', ['get', 'width'], 3],
                     'line-opacity': 0.9 } });
          map.addLayer({ id: 'lines', type: 'line', source: 'lines', layout: round,
            paint: { 'line-color': ['get', 'color'], 'line-width': ['get', 'width'] } });
          map.once('idle', () => done(map.isSourceLoaded('lines')));
        });''')
    check(ready, 'the bare map draws the lines', ready)
    floor = frames_of(program, 'window.benchBareMap')
    times = []
    for i in range(SCENES):
        program.run("benchBareMap.once('idle', () => done(null)); benchBareMap.triggerRepaint();")
        times.append(first_frame_with(
            program, 'window.benchBareMap', 'lines',
            f"benchBareMap.getSource('lines').setData(benchBareData({(i + 1) % 2}));"))
    program.run('''
        window.benchBareMap.remove();
        document.getElementById('bench-bare-map').remove();
        done(null);''')
    figures.append(('  floor: the same lines on a bare map, no base map', times, None, 'median'))
    figures.append(('  floor: one frame of that bare map', floor, None, 'median'))


def large(program):
    open_history_list(program, LARGE)
    draw_list(program)
    fetch_state(program)
    draw_scenes(program, history_rows(program))
    note_memory(program, 'LIST of 5 000 rows and the scenes')


def click_rows(program, count, still):
    """Clicks the first two rows in turn, each once the last click's state is drawn and, when
    still, once the map has drawn the scene it brought; gives each click's time to its state
    drawn."""
    program.run('''
        window.benchClicks = [];
        done(null);''')
    driver = program.driver
    for i in range(count):
        if still:
            program.run("MapView.map.once('idle', () => done(null)); MapView.map.triggerRepaint();")
        found = driver.s('POST', '/elements', {'using': 'css selector', 'value': '#list .row'})
        row = next(iter(found[i % 2].values()))
        driver.s('POST', f'/element/{row}/click', {})
        until(program, f'window.benchClicks.length === {i + 1} && window.benchClicks[{i}].drawn')
    seen = program.value('window.benchClicks.map((c) => c.drawn === null ? null : c.drawn - c.at)')
    times = [time for time in seen if time is not None]
    check(len(times) == count, 'every click drew its state', seen)
    return times


def clicks(program):
    open_history_list(program, 20)
    program.run('''
        window.addEventListener('click', () => {
          window.benchClicks.push({ at: performance.now(), drawn: null });
        }, true);
        window.__TARNWICK__.listen('state', () => {
          const click = window.benchClicks.at(-1);
          if (!click || click.drawn !== null || click.painting) return;
          click.painting = true;
          // The first callback comes before the frame with the new state is painted, the second
          // once it has been: the time is what the user sees.
          requestAnimationFrame(() => requestAnimationFrame(() => {
            click.drawn = performance.now();
          }));
        });
        done(null);''')
    figures.append((f'a click on a row to its state drawn ({CLICKS} clicks)',
                    click_rows(program, CLICKS, True), 50, 'p95'))
    figures.append((f'  the same, clicked while the map still moves ({CLICKS // 2} clicks)',
                    click_rows(program, CLICKS // 2, False), None, 'p95'))
    note_memory(program, 'the clicks on a small history')


def cpu_seconds(pid):
    """The process's user and system time so far."""
    with open(f'/proc/{pid}/stat') as file:
        fields = file.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def connected_idle(program):
    """A GPS connected and one chosen track on the map, then nothing done: the web process's CPU
    while only the connection picture's pulses move, and the map's frames drawn meanwhile."""
    live = until(program, "document.querySelector('#connection .pulse')", 30)
    check(live, 'the GPS is connected and its pulse runs', live)
    choose(program, history_rows(program), 0, 0)
    drawn = until(program, """MapView.map.getSource('gpx-lines')
        && MapView.map.querySourceFeatures('gpx-lines').length > 0 && MapView.map.loaded()
        && !MapView.map.isMoving()""")
    check(drawn, 'the chosen track is on the map', drawn)
    found = web_processes(the_program(program))
    check(len(found) == 1, 'one web process', found)
    # The map's last frames and the caption card settle first.
    time.sleep(full_or_smoke(2, 0.5))
    program.run('''window.benchRenders = 0;
        MapView.map.on('render', () => { window.benchRenders += 1; });
        done(null);''')
    before = cpu_seconds(found[0][0])
    time.sleep(IDLE_SECONDS)
    used = cpu_seconds(found[0][0]) - before
    shares.append((f'the page with a GPS connected, a track on the map ({IDLE_SECONDS} s)',
                   [100 * used / IDLE_SECONDS], 5, '%'))
    shares.append(('  frames of the map drawn meanwhile', [program.value('window.benchRenders')],
                   None, ''))


def main():
    run_program_test(large, prepare=lambda folders: prepare_data(
        folders, tracks=LARGE, settings={'historyView': 'list'}))
    run_program_test(clicks, prepare=lambda folders: prepare_data(
        folders, tracks=20, settings={'historyView': 'list'}))
    run_program_test(connected_idle, prepare=lambda folders: prepare_data(
        folders, tracks=20, settings={'historyView': 'list'}, gps=True))
    print()
    print(f'the page, on its own clock (cores {sorted(os.sched_getaffinity(0))})')
    for what, values, target, use in figures:
        figure(what, values, target, use=use)
    for after, rss in memory:
        print(f'{"web process resident memory after " + after:<52} {rss / 2**20:9.1f} MiB')
    for what, values, target, unit in shares:
        figure(what, values, target, unit=unit)


if __name__ == "__main__":
    main()

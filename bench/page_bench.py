#!/usr/bin/env python3
"""The page in the real program's window, timed on the page's own clock (performance.now()
inside the page, read back through WebDriver afterwards). The window is drawn as a user's is on
this screen, whose OpenGL the processor draws: without compositing (WEBKIT_FORCE_COMPOSITING_MODE=1
measures the other side); the CPU of both processes, the web process and the window's own, is
reported for the scenes, the clicks, the TABLE, SELECT ALL and the map's flight.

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
- HISTORY → TABLE on 5 000 tracks of real files, a row clicked again and again while the figures
  thread reads the tracks: the longest click to its state drawn and the page's longest busy
  stretch (the longest a click waits), both under 100 ms; every figure in (a state drawn with the
  figures of every track) within 10 s; the web process's CPU till then under 5 s; then the TABLE
  drawn afresh from another tab (the first draw's own cost, median of 12): target under 100 ms;
- the page's process CPU over 10 s with a GPS connected (the connection picture's pulses running)
  and a chosen track on the map, the window otherwise idle: target under 5 % of a core (median of
  3), the window's own process beside it; in turns with it the same page told its window is
  hidden (the pulses still), and the map's frames drawn meanwhile; then the map flown out and
  back, the time between its frames and both processes' CPU for each (how the window is drawn
  trades one against the other). `BENCH_PART=connected_idle` runs this part alone;
- on a history of 20 000 walks of 600 points in LIST: SELECT ALL, DESELECT ALL and SELECT ALL
  again, each from the click to its state drawn (answered) and to the map's first frame with the
  scene it brought (drawn): target under 2 s; then clicks on rows, each to its state drawn:
  target under 100 ms; the peak resident memory of the program and of the web process during each
  step, sampled every 0.1 s: targets under 1 GiB and 1.5 GiB.
  `BENCH_PART=select_all` runs this part alone, on BENCH_SELECT_TRACKS tracks (20 000 unless
  set); `BENCH_PART=table` the TABLE alone, on BENCH_TABLE_TRACKS tracks (5 000 unless set),
  clicked unless BENCH_TABLE_CLICKS=0;
- a long day with the window open: the folder GPS plugged out and in BENCH_LONG_CYCLES times (120
  unless set), a cycle every BENCH_LONG_PERIOD seconds (5), a track on the map, the page read
  through the driver only every 25 cycles (the plug's coming and going is read from the program's
  log): the lowest resident memory of the web process and of the program at the start and at the
  end, their growth a cycle (in each half too: a collector that runs late levels off, a leak does
  not), the page's own counts (elements, the map's layers, sources, images and listeners, the
  page's listeners by kind, waiting timers and animation frames) first against last, and the
  elements the page made a cycle. `BENCH_PART=long_day` runs this part alone. The floor under the
  collector: JSC_useGenerationalGC=0 JSC_collectContinuously=1 JSC_collectContinuouslyPeriodMS=2000
  in the run's environment (it reaches the web process) collects the page's whole heap every 2 s.

Usage (inside `dbus-run-session`):
    page_bench.py <program open to the driver> <the program> <build folder of the benchmarks>
"""

import json
import os
import statistics
import threading
import time

from bench_driving import (DRAWING, Spent, check, figure, full_or_smoke, invoke, run_bench,
                           the_program, until, web_processes)

# The long history; a smoke run's still holds the two scenes of 100 tracks.
LARGE = full_or_smoke(5000, 200)
TABLE_TRACKS = int(os.environ.get('BENCH_TABLE_TRACKS', LARGE))
# BENCH_TABLE_CLICKS=0: the TABLE's figures read with no click, the page's own cost alone (each
# answered click also draws a track on the map).
TABLE_CLICKS = os.environ.get('BENCH_TABLE_CLICKS', '1') != '0'
DRAWS = full_or_smoke(12, 1)
FETCHES = full_or_smoke(4, 1)
CLICKS = full_or_smoke(60, 2)
SCENES = full_or_smoke(6, 1)
FRAMES = full_or_smoke(8, 1)
IDLE_SECONDS = full_or_smoke(10, 1)
IDLE_ROUNDS = full_or_smoke(3, 1)
# Legs of the map's flight after the idle rounds, a second each, out and back.
FLIGHT_LEGS = full_or_smoke(6, 2)
# The longest the TABLE's figures are waited for: a page that draws every push whole takes minutes.
TABLE_WAIT_SECONDS = 300
figures = []
memory = []
shares = []
# (what, the web process's CPU and the window's process's, each in seconds, for how many).
spent = []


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
    seen = delivered_again(program)
    check(seen['rows'] > 0, 'every draw shows the rows', seen['rows'])
    figures.append((f'draw a LIST state of 5 000 rows ({seen["bytes"] / 1e6:.1f} MB)',
                    seen['times'], 100, 'median'))
    figures.append(('  the same to the next frame', seen['frames'], None, 'median'))


def delivered_again(program, away=None):
    """The state as the program answers `state`, handed to the page through the bridge again and
    again, each time numbered as the newest (the page draws no state older than the one it
    drew): from handing it over to the state drawn and laid out, and to the next frame. With
    `away` (script making a state of `state`), that state is handed over before each, untimed."""
    before = ''
    if away is not None:
        before = f"bridge.deliver('state', JSON.stringify({{ ...{away}, stateNumber: ++number }}));"
    return program.run(f'''
        const bridge = window.__TARNWICK__;
        bridge.invoke('state').then((state) => {{
          let number = state.stateNumber + 1e6;
          const times = [];
          const frames = [];
          const once = () => {{
            {before}
            requestAnimationFrame(() => setTimeout(() => {{
              const text = JSON.stringify({{ ...state, stateNumber: ++number }});
              const start = performance.now();
              bridge.deliver('state', text);
              void document.body.offsetHeight;
              times.push(performance.now() - start);
              requestAnimationFrame(() => setTimeout(() => {{
                frames.push(performance.now() - start);
                if (times.length < {DRAWS}) setTimeout(once, 100);
                else done({{ times, frames, bytes: text.length,
                            rows: document.querySelectorAll('#list .row').length }});
              }}, 0));
            }}, 0));
          }};
          once();
        }});''')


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
    cpu = [0, 0]
    for i in range(SCENES):
        program.run("MapView.map.once('idle', () => done(null)); MapView.map.triggerRepaint();")
        scene = Spent(program)
        times.append(first_frame_with(program, 'MapView.map', 'gpx-lines',
                                      f'MapView.setScene(window.benchScenes[{i % 2}]);'))
        cpu = [a + b for a, b in zip(cpu, scene.took())]
    spent.append(('a scene of 100 tracks to its first frame', *cpu, SCENES))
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


def history_table(program):
    """HISTORY → TABLE on TABLE_TRACKS (5 000) tracks of real track files, from the click on TABLE
    until a state with every track's figures is drawn, a row of the table clicked meanwhile, each
    once the last click's state is drawn: the page's own clock times the clicks (from the click to
    the drawn state that chose its row) and its longest busy stretch (the longest gap of a 5 ms
    timer)."""
    invoke(program, 'set_tab', {'tab': 'history'})
    listed = until(program, "document.querySelectorAll('#list .row').length > 0", 60)
    check(listed, 'HISTORY shows its LIST', listed)
    found = web_processes(the_program(program))
    check(len(found) == 1, 'one web process', found)
    program.driver.s('POST', '/timeouts', {'script': TABLE_WAIT_SECONDS * 1000})
    program.run('''
        const bench = window.benchTable = { start: performance.now(), rowsAt: null, allAt: null,
          longest: 0, states: 0, clicks: [], last: null, stretches: [], arrivals: [] };
        let tick = performance.now();
        const probe = () => {
          const now = performance.now();
          if (bench.allAt === null) bench.longest = Math.max(bench.longest, now - tick);
          if (now - tick > 100) {
            bench.stretches.push([Math.round(tick - bench.start), Math.round(now - tick)]);
          }
          tick = now;
          if (bench.allAt === null) setTimeout(probe, 5);
        };
        probe();
        // Drawn by the page's own listener, which was added first.
        window.__TARNWICK__.listen('state', ({ payload }) => {
          const rows = payload.history?.table?.rows;
          if (!rows) return;
          void document.body.offsetHeight;
          const now = performance.now();
          bench.states += 1;
          bench.arrivals.push(Math.round(now - bench.start));
          bench.last = rows;
          bench.rowsAt ??= now;
          // The walks have heights: ASCENT shows once a track's file is read.
          if (bench.allAt === null && rows.every((row) => row.cells[7] !== '\u2013')) {
            bench.allAt = now;
          }
          const click = bench.clicks.at(-1);
          if (click && click.drawn === null &&
              rows.some((row) => row.id === click.id && row.selected)) click.drawn = now;
        });
        window.addEventListener('click', (event) => {
          const line = event.target.closest?.('table.track-table tbody tr');
          if (!line || !bench.last) return;
          const id = bench.last[[...line.parentNode.children].indexOf(line)]?.id;
          bench.clicks.push({ at: performance.now(), id, drawn: null });
        }, true);
        const table = [...document.querySelectorAll('.totals .segmented button')]
          .find((button) => button.textContent === 'TABLE');
        table.click();
        done(null);''')
    table = Spent(program)
    deadline = time.monotonic() + TABLE_WAIT_SECONDS
    driver = program.driver
    shown = wait_in_page(program, 'window.benchTable.rowsAt !== null', deadline)
    check(shown, 'the TABLE shows its rows', shown)
    clicked = 0
    while time.monotonic() < deadline:
        try:
            if program.value('window.benchTable.allAt !== null'):
                break
            if not TABLE_CLICKS:
                time.sleep(0.2)
                continue
            # The name cells of the first two rows, in turn.
            names = driver.s('POST', '/elements', {
                'using': 'css selector', 'value': 'table.track-table tbody tr td:nth-child(2)'})
            name = next(iter(names[clicked % 2].values()))
            driver.s('POST', f'/element/{name}/click', {})
            clicked += 1
        except TimeoutError:
            continue
        except RuntimeError as error:
            # The rows were drawn again between finding one and clicking it.
            if 'stale element' not in str(error) and 'not interactable' not in str(error):
                raise
            continue
        wait_in_page(program, '''(() => {
            const click = window.benchTable.clicks.at(-1);
            return click && click.drawn !== null; })()''', deadline)
        time.sleep(0.2)
    used, used_by_window = table.took()
    wait_in_page(program, 'true', time.monotonic() + TABLE_WAIT_SECONDS)
    seen = program.value('''(() => {
        const bench = window.benchTable;
        return { rows: bench.rowsAt - bench.start,
                 all: bench.allAt === null ? null : bench.allAt - bench.start,
                 longest: bench.longest, states: bench.states, stretches: bench.stretches,
                 arrivals: bench.arrivals,
                 clicks: bench.clicks.map((c) => c.drawn === null ? null : c.drawn - c.at) };
      })()''')
    print(f'TABLE of {TABLE_TRACKS} tracks, as seen:', seen)
    check(seen['all'] is not None, f'every figure is in within {TABLE_WAIT_SECONDS} s', seen)
    # A click the page did not take before every figure was in has no figure: it waited longer.
    clicks = [took for took in seen['clicks'] if took is not None]
    figures.append((f'TABLE of {TABLE_TRACKS} tracks: its rows shown', [seen['rows']], None,
                    'median'))
    # 20 000 tracks are read in 30 s, four times as many as 5 000 in 10.
    figures.append(('  every figure in', [seen['all'] / 1000] if seen['all'] is not None else [],
                    10 if TABLE_TRACKS <= 5000 else 30, 'median', 's'))
    if TABLE_CLICKS:
        figures.append((f'  a click to its state drawn ({len(clicks)} of {clicked} clicks)',
                        clicks, 100, 'max'))
    figures.append(('  the page\'s longest busy stretch meanwhile', [seen['longest']], 100,
                    'max'))
    figures.append((f'  web process CPU till then ({seen["states"]} states drawn)', [used], 5,
                    'median', 's'))
    spent.append((f'the TABLE of {TABLE_TRACKS} tracks till every figure is in', used,
                  used_by_window, 1))
    switch_to_table(program)
    note_memory(program, f'the TABLE of {TABLE_TRACKS} tracks')


def switch_to_table(program):
    """The TABLE drawn afresh from another tab again and again, its figures all read: the state
    text as the program answers it handed to the page through the bridge, to the state drawn and
    laid out, and to the next frame."""
    seen = delivered_again(program, away="{ ...state, tab: 'toSend' }")
    figures.append((f'  the TABLE drawn afresh from another tab ({seen["bytes"] / 1e6:.1f} MB)',
                    seen['times'], 100, 'median'))
    figures.append(('    the same to the next frame', seen['frames'], None, 'median'))


def wait_in_page(program, expression, deadline):
    """Waits until the expression holds in the page, or the deadline; a page too busy to answer
    the driver in time is asked again."""
    while time.monotonic() < deadline:
        try:
            if until(program, expression, max(1, min(20, deadline - time.monotonic()))):
                return True
        except TimeoutError:
            pass
    return False


def click_rows(program, count, still, rows=20):
    """Clicks the first two rows in turn, each once the last click's state is drawn and, when
    still, once the map has drawn the scene it brought; gives each click's time to its state
    drawn."""
    program.run('''
        window.benchClicks = [];
        done(null);''')
    driver = program.driver
    clicking = Spent(program)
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
    spent.append((f'a click on a row of {rows}, ' + ('its state and its scene drawn' if still
                                                      else 'its state drawn'),
                  *clicking.took(), count))
    return times


def time_clicks(program):
    """From here on, each click in the page and the state drawn after it are timed."""
    program.run('''
        window.benchClicks = [];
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


def clicks(program):
    open_history_list(program, 20)
    time_clicks(program)
    figures.append((f'a click on a row to its state drawn ({CLICKS} clicks)',
                    click_rows(program, CLICKS, True), 50, 'p95'))
    figures.append((f'  the same, clicked while the map still moves ({CLICKS // 2} clicks)',
                    click_rows(program, CLICKS // 2, False), None, 'p95'))
    note_memory(program, 'the clicks on a small history')


def connected_idle(program):
    """A GPS connected and one chosen track on the map, then nothing done: the CPU of the web
    process and of the window's own process while only the connection picture's pulses move, and
    the map's frames drawn meanwhile. In
    turns with the same page told its window is hidden, where the pulses stand still: the floor
    under the figure, and what a minimised window costs."""
    live = until(program, "Boolean(document.querySelector('#connection .pulse'))", 30)
    check(live, 'the GPS is connected and its pulse runs', live)
    choose(program, history_rows(program), 0, 0)
    drawn = until(program, """MapView.map.getSource('gpx-lines')
        && MapView.map.querySourceFeatures('gpx-lines').length > 0 && MapView.map.loaded()
        && !MapView.map.isMoving()""")
    check(drawn, 'the chosen track is on the map', drawn)
    # The map's last frames and the caption card settle first.
    time.sleep(full_or_smoke(2, 0.5))
    program.run('''window.benchRenders = 0;
        MapView.map.on('render', () => { window.benchRenders += 1; });
        done(null);''')
    shown, window_shown = [], []
    hidden, window_hidden = [], []
    renders = []
    for _ in range(IDLE_ROUNDS):
        for hide, web_shares, window_shares in ((False, shown, window_shown),
                                                (True, hidden, window_hidden)):
            show_window(program, not hide)
            time.sleep(0.5)
            idle = Spent(program)
            renders_before = program.value('window.benchRenders')
            time.sleep(IDLE_SECONDS)
            web, window = idle.took()
            web_shares.append(100 * web / IDLE_SECONDS)
            window_shares.append(100 * window / IDLE_SECONDS)
            renders.append(program.value('window.benchRenders') - renders_before)
    show_window(program, True)
    shares.append((f'the page with a GPS connected, a track on the map ({IDLE_SECONDS} s)',
                   shown, 5, '%'))
    shares.append(("  the window's own process meanwhile", window_shown, None, '%'))
    shares.append(('  the same page, the window hidden (the pulses still)', hidden, None, '%'))
    shares.append(("  the window's own process meanwhile", window_hidden, None, '%'))
    shares.append(('  frames of the map drawn meanwhile, in all', [sum(renders)], 1, ''))
    # Drawing the window without compositing makes the idle page cheap and the map's frames dear,
    # so the map's frames are measured beside the idle page.
    # Without compositing, the window's process takes a share of each frame too.
    time.sleep(0.5)
    flight = Spent(program)
    gaps = program.run(FLIGHT % FLIGHT_LEGS)
    web, window = flight.took()
    check(len(gaps) >= FLIGHT_LEGS, 'the map draws frames while it flies', len(gaps))
    frames = len(gaps) + 1
    shares.append((f'  a frame of the map while it flies ({frames} frames, gap)', gaps, None, 'ms'))
    spent.append(('a frame of the map while it flies', web, window, frames))


# The map eased out and back, a second a leg, with the page's time between its frames.
FLIGHT = '''
    const map = MapView.map;
    const start = map.getCenter();
    const zoom = map.getZoom();
    const gaps = [];
    let last = null;
    const frame = () => {
      const now = performance.now();
      if (last !== null) gaps.push(now - last);
      last = now;
    };
    map.on('render', frame);
    let leg = 0;
    const fly = () => {
      if (leg === %d) {
        map.off('render', frame);
        done(gaps);
        return;
      }
      leg += 1;
      const out = leg %% 2 === 1;
      map.once('moveend', fly);
      map.easeTo({ center: [start.lng + (out ? 0.05 : 0), start.lat], zoom: zoom + (out ? 0.5 : 0),
                   duration: 1000 });
    };
    fly();'''


def show_window(program, shown):
    """The page told its window is shown or hidden, as the webview tells it when the window is
    minimised; a window under Xvfb is never hidden."""
    program.run(f'''
        if ({json.dumps(shown)}) delete document.hidden;
        else Object.defineProperty(document, 'hidden', {{ configurable: true, get: () => true }});
        document.dispatchEvent(new Event('visibilitychange'));
        done(null);''')


BIG_HISTORY = int(os.environ.get('BENCH_SELECT_TRACKS', full_or_smoke(20000, 300)))
PRESS_CLICKS = full_or_smoke(10, 2)
peaks = []


def resident(pid):
    try:
        with open(f'/proc/{pid}/status') as file:
            for line in file:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


class Peaks(threading.Thread):
    """The greatest resident memory of the program and of its web process in each step, sampled
    every 0.1 s; the step is whatever was named last."""

    def __init__(self, program_pid, web_pid):
        super().__init__(daemon=True)
        self.pids = (program_pid, web_pid)
        self.step = None
        self.seen = {}
        self.running = True

    def run(self):
        while self.running:
            sizes = [resident(pid) for pid in self.pids]
            if self.step is not None:
                old = self.seen.get(self.step, (0, 0))
                self.seen[self.step] = tuple(max(a, b) for a, b in zip(old, sizes))
            time.sleep(0.1)

    def name(self, step):
        self.seen.setdefault(step, tuple(resident(pid) for pid in self.pids))
        self.step = step


PRESS = '''
    const mark = { at: null, answered: null, scene: null, drawn: null };
    window.benchPress = mark;
    window.addEventListener('click', () => { if (mark.at === null) mark.at = performance.now(); },
                            { capture: true, once: true });
    const stop = window.__TARNWICK__.listen('state', () => {
      if (mark.at === null || mark.answered !== null) return;
      void document.body.offsetHeight;
      mark.answered = performance.now();
      stop();
    });
    const view = window.MapView;
    const set = view.setScene;
    view.setScene = (scene) => {
      view.setScene = set;
      mark.scene = performance.now();
      mark.lines = scene.lines.length;
      mark.points = scene.lines.reduce((n, l) => n + l.coords.length, 0);
      const map = view.map;
      let loaded = false;
      const data = (event) => { if (event.sourceId === 'gpx-lines') loaded = true; };
      const frame = () => {
        if (!loaded || !map.isSourceLoaded('gpx-lines')) return;
        map.off('render', frame);
        map.off('sourcedata', data);
        mark.drawn = performance.now();
      };
      map.on('sourcedata', data);
      map.on('render', frame);
      set(scene);
    };
    const button = [...document.querySelectorAll('#list button')]
      .find((one) => one.textContent.trim() === %s);
    if (button) button.id = 'bench-press';
    done(Boolean(button));'''


def long_until(program, expression, seconds):
    """`until` past the driver's 30 s for one script, in turns of 20 s."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            seen = until(program, expression, 20)
        except TimeoutError:
            # The page did not run the script for a minute: it is still busy.
            print(f'  the page did not answer the driver for a minute ({expression[:40]}…)')
            seen = None
        if seen or time.monotonic() > deadline:
            return seen


def press_totals_button(program, title, lines):
    """Clicks the totals' button of that title for real; gives the page's times from the click to
    the state drawn that answers it and to the map's first frame drawn with the scene it brought,
    which holds that many lines."""
    pressed = program.run(PRESS % json.dumps(title))
    check(pressed, f'the button {title} is there', pressed)
    found = program.driver.s('POST', '/element', {'using': 'css selector', 'value': '#bench-press'})
    pressing = Spent(program)
    program.driver.s('POST', f'/element/{next(iter(found.values()))}/click', {})
    seen = long_until(program, 'window.benchPress.drawn !== null && window.benchPress', 600)
    # Both processes' CPU from the click to a moment after the map's frame (the driver's next
    # look): the frame's own share included.
    spent.append((f'{title} on {BIG_HISTORY} tracks to its lines drawn', *pressing.took(), 1))
    check(seen and seen['lines'] == lines, f'{title} draws {lines} lines on the map', seen)
    if not seen:
        return None, None
    print(f'  {title}: {seen["lines"]} lines of {seen["points"]} points in all on the map; '
          f'state drawn after {seen["answered"] - seen["at"]:.0f} ms, scene handed to the map '
          f'after {seen["scene"] - seen["at"]:.0f} ms, drawn after {seen["drawn"] - seen["at"]:.0f} ms',
          flush=True)
    return seen['answered'] - seen['at'], seen['drawn'] - seen['at']


def select_all(program):
    """SELECT ALL, DESELECT ALL and SELECT ALL again on the big history, then clicks on rows,
    with the memory of both processes through each step."""
    open_history_list(program, BIG_HISTORY)
    pid = the_program(program)
    found = web_processes(pid)
    check(len(found) == 1, 'one web process', found)
    sampler = Peaks(pid, found[0][0])
    sampler.name(f'start-up, LIST of {BIG_HISTORY} rows')
    sampler.start()
    still = 'MapView.map.loaded() && !MapView.map.isMoving() && MapView.map.areTilesLoaded()'
    for step, title, lines in (('SELECT ALL', 'SELECT ALL', BIG_HISTORY),
                               ('DESELECT ALL', 'DESELECT ALL', 0),
                               ('SELECT ALL again', 'SELECT ALL', BIG_HISTORY)):
        long_until(program, still, 120)
        print(f'  peaks so far: {sampler.seen}', flush=True)
        sampler.name(step)
        answered, drawn = press_totals_button(program, title, lines)
        if answered is None:
            continue
        figures.append((f'{step} on {BIG_HISTORY} tracks: answered', [answered], 2000, 'median'))
        figures.append(('  and drawn on the map', [drawn], 2000, 'median'))
    sampler.name('clicks on rows after SELECT ALL')
    time_clicks(program)
    figures.append((f'a click on a row of {BIG_HISTORY} to its state drawn ({PRESS_CLICKS})',
                    click_rows(program, PRESS_CLICKS, False, BIG_HISTORY), 100, 'p95'))
    time.sleep(0.5)
    sampler.running = False
    sampler.join()
    for step, (program_bytes, web_bytes) in sampler.seen.items():
        peaks.append((step, program_bytes, web_bytes))


# A long day with the window open: the folder GPS plugged out and in, a cycle every
# LONG_PERIOD seconds, LONG_CYCLES times.
LONG_CYCLES = int(os.environ.get('BENCH_LONG_CYCLES', full_or_smoke(120, 2)))
LONG_PERIOD = float(os.environ.get('BENCH_LONG_PERIOD', full_or_smoke(5, 2)))
# The page's counts are read every so many cycles.
COUNT_EVERY = 25
# The page's own counts in each cycle, from the moment they are first counted: what a page keeps
# for each connection shows here as a count that grows with the cycles.
PAGE_COUNTS = """(() => {
    const map = window.MapView.map;
    const style = map.getStyle();
    const listening = (table) => Object.values(table ?? {}).reduce((n, list) => n + list.length, 0);
    const kept = window.benchKept;
    return {
      elements: document.getElementsByTagName('*').length,
      layers: style.layers.length,
      sources: Object.keys(style.sources).length,
      images: map.listImages().length,
      markers: document.querySelectorAll('.maplibregl-marker').length,
      'map listeners': listening(map._listeners) + listening(map._oneTimeListeners),
      ...kept.listeners(),
      'timers waiting': kept.timers.size,
      'frames asked': kept.frames.size,
      'elements made': kept.made,
    };
  })()"""
# From here on the page's listeners, timers and animation frames are counted as they come and go:
# the listeners by kind, on what is still in the page (an element dropped from the page takes its
# own with it); and the elements the page makes, which its process lets go of only when its
# collector runs, however soon they leave the page.
COUNT_KEPT = """
    const kept = window.benchKept = {
      targets: new Set(), timers: new Set(), frames: new Set(), made: 0 };
    for (const [owner, name] of [[Document.prototype, 'createElement'],
                                 [Document.prototype, 'createElementNS'],
                                 [Node.prototype, 'cloneNode']]) {
      const make = owner[name];
      owner[name] = function (...args) {
        kept.made += 1;
        return make.apply(this, args);
      };
    }
    const target = EventTarget.prototype;
    const add = target.addEventListener;
    const remove = target.removeEventListener;
    const listening = new WeakMap();
    target.addEventListener = function (type, listener, options) {
      const once = typeof options === 'object' && options?.once;
      if (listener && !once) {
        if (!listening.has(this)) {
          listening.set(this, new Map());
          kept.targets.add(new WeakRef(this));
        }
        const types = listening.get(this);
        if (!types.has(type)) types.set(type, new Set());
        types.get(type).add(listener);
      }
      return add.call(this, type, listener, options);
    };
    target.removeEventListener = function (type, listener, options) {
      listening.get(this)?.get(type)?.delete(listener);
      return remove.call(this, type, listener, options);
    };
    kept.listeners = () => {
      const kinds = {};
      for (const held of kept.targets) {
        const one = held.deref();
        if (!one) {
          kept.targets.delete(held);
          continue;
        }
        if (one instanceof Node && !one.isConnected) continue;
        const name = one instanceof Node ? one.nodeName.toLowerCase() : one.constructor.name;
        for (const [type, listeners] of listening.get(one)) {
          if (listeners.size) kinds[`${name} ${type}`] = (kinds[`${name} ${type}`] ?? 0) + listeners.size;
        }
      }
      return kinds;
    };
    const timer = window.setTimeout;
    const clear = window.clearTimeout;
    window.setTimeout = (run, ...rest) => {
      const id = timer((...args) => { kept.timers.delete(id); run(...args); }, ...rest);
      kept.timers.add(id);
      return id;
    };
    window.clearTimeout = (id) => { kept.timers.delete(id); clear(id); };
    const frame = window.requestAnimationFrame;
    const cancel = window.cancelAnimationFrame;
    window.requestAnimationFrame = (run) => {
      const id = frame((now) => { kept.frames.delete(id); run(now); });
      kept.frames.add(id);
      return id;
    };
    window.cancelAnimationFrame = (id) => { kept.frames.delete(id); cancel(id); };
    done(null);"""


def connection_mood(program):
    return program.value("document.getElementById('connection-dot')?.className ?? ''")


def log_lines(program, line):
    """How many times the program's log holds the line: what the program saw, read without a
    word to the page."""
    try:
        return program.log().count(line)
    except OSError:
        return 0


def log_until(program, line, count, seconds=60):
    """Waits until the log holds the line `count` times; whether it came in time."""
    end = time.monotonic() + seconds
    while log_lines(program, line) < count:
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


GONE = 'the GPS is no longer connected'
CAME = 'a GPS is connected; reading it'


def long_day(program):
    """The folder GPS plugged out and in again and again, a track on the map, the window shown
    and otherwise idle, as a user leaves it open through a day: the lowest resident memory of the
    web process and of the program in each cycle, and the page's own counts. Between the reads of
    the page (at the start, every COUNT_EVERY cycles and at the end) nothing is said to the page:
    each plug's coming and going is read from the program's log, so the driver's own scripts
    make no garbage in the page that a user's window would not. A page that keeps something for
    each connection (listeners, the map's sources or layers, elements, timers) grows by it every
    cycle; the web process's memory grows with it."""
    live = until(program, "Boolean(document.querySelector('#connection .pulse'))", 30)
    check(live, 'the GPS is connected and its pulse runs', live)
    choose(program, history_rows(program), 0, 0)
    program.run(COUNT_KEPT)
    pid = the_program(program)
    found = web_processes(pid)
    check(len(found) == 1, 'one web process', found)
    web = found[0][0]
    gps = program.folders['gps']
    away = gps + '.away'
    lows = []
    counts = [(0, program.value(PAGE_COUNTS))]
    gone_before = log_lines(program, GONE)
    came_before = log_lines(program, CAME)
    started = time.monotonic()
    for cycle in range(LONG_CYCLES):
        begun = time.monotonic()
        os.rename(gps, away)
        gone = log_until(program, GONE, gone_before + cycle + 1)
        os.rename(away, gps)
        back = log_until(program, CAME, came_before + cycle + 1)
        check(gone and back, f'cycle {cycle + 1}: the GPS goes and comes back', (gone, back))
        low = [resident(web), resident(pid)]
        while time.monotonic() < begun + LONG_PERIOD:
            time.sleep(0.2)
            low = [min(was, resident(one)) for was, one in zip(low, (web, pid))]
        lows.append(low)
        if cycle == LONG_CYCLES - 1 or (cycle + 1) % COUNT_EVERY == 0:
            live = until(program, "Boolean(document.querySelector('#connection .pulse'))", 60)
            check(live, f'cycle {cycle + 1}: the page shows the GPS connected', live)
            counts.append((cycle + 1, program.value(PAGE_COUNTS)))
            since = lows[-min(COUNT_EVERY, len(lows)):]
            print(f'  cycle {cycle + 1}: lowest of the last {len(since)} cycles: web process '
                  f'{min(one[0] for one in since) / 2**20:.1f} MiB, program '
                  f'{min(one[1] for one in since) / 2**20:.1f} MiB; page {counts[-1][1]}',
                  flush=True)
    minutes = (time.monotonic() - started) / 60
    long_days.append((LONG_CYCLES, minutes, lows, counts))


long_days = []


def growth(lows, which):
    """MiB a cycle: the slope of the least squares line through each cycle's low point, the first
    tenth of the cycles (the caches filling) left out."""
    points = [(cycle, low[which] / 2**20) for cycle, low in enumerate(lows)][len(lows) // 10:]
    if len(points) < 2:
        return 0.0
    mean_x = statistics.fmean(x for x, _ in points)
    mean_y = statistics.fmean(y for _, y in points)
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread


def report_long_day():
    for cycles, minutes, lows, counts in long_days:
        print(f'a long day: the GPS plugged out and in {cycles} times in {minutes:.0f} min, the '
              f'page read every {COUNT_EVERY} cycles')
        # A collector that runs late shows as growth in the first half that stops in the second;
        # a leak grows in both.
        half = len(lows) // 2
        ends = max(1, min(COUNT_EVERY, half))
        for which, name in ((0, 'web process'), (1, 'program')):
            first = min(low[which] for low in lows[:ends]) / 2**20
            last = min(low[which] for low in lows[-ends:]) / 2**20
            print(f'  {name + f" low point, first and last {ends} cycles":<50} {first:7.1f} to '
                  f'{last:7.1f} MiB, growth {growth(lows, which) * 1024:+.0f} KiB a cycle (first '
                  f'half {growth(lows[:half], which) * 1024:+.0f}, second half '
                  f'{growth(lows[half:], which) * 1024:+.0f})')
        if len(counts) > 1:
            (first_cycle, first), (last_cycle, last) = counts[0], counts[-1]
            made = 'elements made'
            print(f'  {"elements the page made a cycle":<50} '
                  f'{(last[made] - first[made]) / (last_cycle - first_cycle):7.1f}')
            grew = {name: (first.get(name, 0), last.get(name, 0)) for name in {**first, **last}
                    if name != made and first.get(name, 0) != last.get(name, 0)}
            print(f'  {"page counts that changed, first to last read":<50} {grew or "none"}')


# Each part: what it runs and on what data. BENCH_PART names one to run alone.
PARTS = {
    'large': (large, {'tracks': LARGE, 'settings': {'historyView': 'list'}}),
    'table': (history_table, {'tracks': TABLE_TRACKS, 'settings': {'historyView': 'list'}}),
    'clicks': (clicks, {'tracks': 20, 'settings': {'historyView': 'list'}}),
    'connected_idle': (connected_idle, {'tracks': 20, 'settings': {'historyView': 'list'},
                                        'gps': True}),
    'select_all': (select_all, {'tracks': BIG_HISTORY, 'settings': {'historyView': 'list'}}),
    'long_day': (long_day, {'tracks': 20, 'settings': {'historyView': 'list'}, 'gps': True}),
}


def main():
    chosen = os.environ.get('BENCH_PART')
    for name, (exercise, data) in PARTS.items():
        if chosen in (None, '', name):
            run_bench(exercise, **data)
    report()


def report():
    print()
    print(f'the page, on its own clock (cores {sorted(os.sched_getaffinity(0))}, the window drawn '
          f'{DRAWING})')
    for what, values, target, use, *unit in figures:
        figure(what, values, target, use=use, unit=unit[0] if unit else 'ms')
    for after, rss in memory:
        print(f'{"web process resident memory after " + after:<52} {rss / 2**20:9.1f} MiB')
    for what, values, target, unit in shares:
        figure(what, values, target, unit=unit)
    for step, program_bytes, web_bytes in peaks:
        verdict = 'met' if program_bytes < 2**30 and web_bytes < 1.5 * 2**30 else 'MISSED'
        print(f'{"peak resident memory, " + step:<52} program {program_bytes / 2**20:7.1f} MiB, '
              f'web process {web_bytes / 2**20:7.1f} MiB (targets under 1024 and 1536: {verdict})')
    for what, web, window, count in spent:
        print(f'{"CPU, " + what:<52} web process {1000 * web / count:8.1f} ms, window\'s process '
              f'{1000 * window / count:8.1f} ms' + (f' (each of {count})' if count > 1 else ''))
    report_long_day()


if __name__ == "__main__":
    main()

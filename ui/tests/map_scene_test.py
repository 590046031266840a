#!/usr/bin/env python3
"""The map's scene and the pointer on it: hand-written scenes handed to the map view, the layers
and markers they make, the framing, and every click and drag driven with real pointer actions on
the map, read back as the commands the page sent.

Run inside `dbus-run-session`. Usage:
    map_scene_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import base_state, check, run_page_test

SIGNAL, PAPER, INK = '#e8501a', '#f1e7d2', '#201d19'
SHIFT = '\ue008'

# A track along the equator east of Africa: at the framed zoom its points lie far apart.
TRACK = [[30 + i * 0.02, -1 + (i % 2) * 0.004] for i in range(11)]


def empty_scene(**keys):
    scene = {'lines': [], 'pins': [], 'bounds': None, 'fit': None, 'tags': None, 'edit': None,
             'drag': None, 'places': [], 'placesOpen': None, 'placesEditable': False}
    scene.update(keys)
    return scene


def set_scene(page, scene, drawn=True):
    """Hands the scene to the map view and waits until the map has drawn it whole: still, and its
    lines cut into the tiles of the zoom it shows (until then it draws the tiles of another zoom
    in their place, a pixel or so off, or none). Not `drawn`: only until the map stands still,
    for a look at where it stands."""
    wait = ("MapView.map.once('idle', () => requestAnimationFrame(() => done(null)));"
            "MapView.map.triggerRepaint();") if drawn else (
            "const still = () => requestAnimationFrame(() => done(null));"
            "if (MapView.map.isMoving()) MapView.map.once('moveend', still); else still();")
    page.run(f'MapView.setScene({json.dumps(scene)});' + wait)


def screen(page, lon, lat):
    """The window point of a position."""
    return page.run(f'''
        const p = MapView.map.project([{lon}, {lat}]);
        const box = MapView.map.getCanvasContainer().getBoundingClientRect();
        done([Math.round(box.left + p.x), Math.round(box.top + p.y)]);''')


def pointer(page, *steps, keys=None):
    page.driver.pointer(*steps, keys=keys)


def drag(page, start, end, release=True):
    page.driver.drag(start, end, release=release)


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    page.feed(base_state('scene'))
    page.calls()

    # Lines and pins: the defaults filled in, the layers in their order over the base.
    set_scene(page, empty_scene(
        lines=[{'coords': TRACK, 'color': '#2d9695', 'kind': 'planned', 'width': 4},
               {'coords': [[30, -1.05], [30.2, -1.05]], 'kind': 'reference'},
               {'coords': [[30, -0.95], [30.2, -0.95]]}],
        pins=[{'coord': [30, -1], 'color': INK, 'label': 'Start camp', 'kind': 'via'},
              {'coord': [30.1, -1]}],
        bounds=[30, -1.05, 30.2, -0.95]))
    page.shot('map-scene-lines')
    # The map still draws: the pixel under a planned line's middle is not the ground.
    drawn = page.run('''
        const map = MapView.map;
        map.once('render', () => {
          const gl = map.painter.context.gl;
          const p = map.project([30.1, -0.95]);
          const ratio = window.devicePixelRatio;
          const pixel = new Uint8Array(4);
          gl.readPixels(Math.round(p.x * ratio), Math.round(gl.drawingBufferHeight - p.y * ratio),
                        1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
          done([...pixel]);
        });
        map.triggerRepaint();''')
    check(drawn[:3] == [232, 80, 26], 'the lines are drawn, dashed ones too', drawn)
    seen = page.run('''
        const map = MapView.map;
        const style = map.getStyle();
        const ids = style.layers.map((layer) => layer.id);
        done({
          own: ids.filter((id) => id.startsWith('gpx-')),
          last: ids.slice(-4),
          lines: style.sources['gpx-lines'].data.features.map((f) => f.properties),
          pins: style.sources['gpx-pins'].data.features.map((f) => f.properties),
          casing: ['gpx-lines-dashed-casing', 'gpx-lines-casing'].map((id) => [
                   map.getPaintProperty(id, 'line-color'), map.getPaintProperty(id, 'line-width'),
                   map.getPaintProperty(id, 'line-opacity'), map.getFilter(id)]),
          dashes: [map.getFilter('gpx-lines'), map.getFilter('gpx-lines-dashed'),
                   map.getPaintProperty('gpx-lines', 'line-dasharray') ?? null,
                   map.getPaintProperty('gpx-lines-dashed', 'line-dasharray')],
          radius: map.getPaintProperty('gpx-pins', 'circle-radius'),
          stroke: [map.getPaintProperty('gpx-pins', 'circle-stroke-color'),
                   map.getPaintProperty('gpx-pins', 'circle-stroke-width')],
          glyphs: Boolean(map.getGlyphs()),
        });''')
    # The dots over the labels: no label covers a dot. The places' names over the lines and
    # under the pins' labels, which are placed first.
    wanted = ['gpx-lines-dashed-casing', 'gpx-lines-casing', 'gpx-lines-dashed', 'gpx-lines'] + (
        ['gpx-place-names', 'gpx-pin-labels'] if seen['glyphs'] else []) + ['gpx-pins']
    check(seen['own'] == wanted and seen['last'] == wanted[-4:],
          'the scene draws its layers, in order, on top of the base', seen)
    check(seen['lines'] == [{'color': '#2d9695', 'kind': 'planned', 'width': 4},
                            {'color': SIGNAL, 'kind': 'reference', 'width': 3},
                            {'color': SIGNAL, 'kind': 'planned', 'width': 3}]
          and seen['pins'] == [{'color': INK, 'label': 'Start camp', 'kind': 'via'},
                               {'color': SIGNAL, 'label': '', 'kind': 'shaping'}],
          'lines and pins take their colours and kinds, with the defaults for what is missing',
          seen)
    planned = ['==', ['get', 'kind'], 'planned']
    check(seen['casing'] == [[PAPER, ['+', ['get', 'width'], 3], 0.9, ['!', planned]],
                             [PAPER, ['+', ['get', 'width'], 3], 0.9, planned]]
          and seen['dashes'] == [['==', ['get', 'kind'], 'planned'],
                                 ['!', ['==', ['get', 'kind'], 'planned']], None, [2, 1.5]]
          and seen['radius'] == ['case', ['==', ['get', 'kind'], 'via'], 6, 3.5]
          and seen['stroke'] == [PAPER, 1.5],
          'paper casing, planned lines solid and the rest dashed, via pins large', seen)

    # Framing: into the room right of the panel, and again only when `fit` changes.
    def framed():
        return page.run('''
            const map = MapView.map;
            const west = map.project([30, -1]).x;
            done({ west, east: map.project([30.2, -1]).x, zoom: map.getZoom(),
                   centre: map.getCenter().toArray() });''')
    first = framed()
    check(first['west'] >= 404 + 60 - 2 and first['east'] <= 1300 - 60 + 2
          and first['zoom'] <= 13.0001,
          'the bounds are framed beside the panel with 60 px to spare', first)
    away = 'MapView.map.jumpTo({ center: [10, 10], zoom: 3 }); done(null);'
    cases = [  # (fit before, fit now, framed again)
        (7, 7, False), (7, 8, True), (7, '7', True), ('points:a', 'points:a', False),
        (None, None, True)]
    for before, now, again in cases:
        base = empty_scene(lines=[{'coords': TRACK}], bounds=[30, -1.05, 30.2, -0.95])
        # The map frames a scene as it takes it, so whether it frames it shows at once: the
        # flight it starts need not be waited for (a jump away ends it).
        page.run(f'MapView.setScene({json.dumps(dict(base, fit=before))}); done(null);')
        page.run(away)
        moved = page.run(f'''MapView.setScene({json.dumps(dict(base, fit=now))});
            done(MapView.map.isMoving() || MapView.map.getCenter().toArray() + '' !== '10,10');''')
        check(moved == again, f'fit {before!r} then {now!r}: framed again {again}', moved)
    page.run(away)
    set_scene(page, empty_scene(lines=[{'coords': TRACK}]), drawn=False)
    check(framed()['centre'] == [10, 10], 'a scene without bounds is never framed', None)
    page.run('MapView.refit(); done(null);')
    page.run('''const wait = () => MapView.map.isMoving() ? setTimeout(wait, 20) : done(null);
                wait();''')
    check(framed()['centre'] == [10, 10], 'refit without bounds leaves the view', None)

    # A trim: two handles and a fixed tag; START dragged while scenes come back.
    trim = empty_scene(
        lines=[{'coords': TRACK}], bounds=[30, -1.05, 30.2, -0.95], fit='change:t1',
        tags=[{'coord': TRACK[2], 'title': 'START', 'text': '2.2 km', 'handle': 'start'},
              {'coord': TRACK[8], 'title': 'END', 'text': '17 km', 'handle': 'end'},
              {'coord': TRACK[5], 'title': 'BREAK', 'text': ''}])
    set_scene(page, trim)
    marks = page.run('''done([...document.querySelectorAll('.edit-handle, .edit-tag')].map(
        (m) => [m.classList[0], m.title, m.textContent]));''')
    check(sorted(marks) == sorted([['edit-handle', 'Drag along the track', 'START2.2 km'],
                                   ['edit-handle', 'Drag along the track', 'END17 km'],
                                   ['edit-tag', '', 'BREAK']]),
          'handles carry their tag and tooltip; a fixed tag its title', marks)
    start = screen(page, *TRACK[2])
    end = screen(page, *TRACK[4])
    page.calls()
    drag(page, start, end, release=False)
    moved_trim = json.loads(json.dumps(trim))
    moved_trim['tags'][0]['coord'] = TRACK[3]
    moved_trim['tags'][0]['text'] = '4.1 km'
    moved_trim['tags'][1]['coord'] = TRACK[9]
    set_scene(page, moved_trim)
    under = page.run('''
        const [start, end] = ['start', 'end'].map((word) => [...document
          .querySelectorAll('.edit-handle')].find((m) => m.textContent.startsWith(
            word.toUpperCase())).getBoundingClientRect());
        done({ start: [start.x + start.width / 2, start.y + start.height / 2],
               end: [end.x + end.width / 2, end.y + end.height / 2],
               text: document.querySelector('.edit-handle').textContent });''')
    pointer(page, ('up',))
    moves = page.sent('change_move', 2)
    end_now = screen(page, *TRACK[9])
    check(abs(under['start'][0] - end[0]) <= 2 and abs(under['end'][0] - end_now[0]) <= 2,
          'the dragged handle stays under the pointer; the other follows the scene', under)
    check(len(moves) >= 2 and all(m['which'] == 'start' for m in moves)
          and abs(moves[-1]['lon'] - TRACK[4][0]) < 0.002,
          'START sends change_move at each move and where it is let go', moves)

    # EDIT POINTS: choose (3 px), extend with Shift, move (4 px), add on the line.
    points = empty_scene(lines=[{'coords': TRACK}], bounds=[30, -1.05, 30.2, -0.95],
                         fit='points:t1', edit={
                             'points': TRACK, 'changed': [7], 'chosen': None,
                             'words': [[f'POINT {i + 1}', f'{i} km'] for i in range(11)],
                             'chosenTitle': ''})
    set_scene(page, points)
    page.calls()
    x, y = screen(page, *TRACK[4])
    cases = [  # (offset, shift, command, arguments)
        (3, False, 'points_choose', {'index': 4, 'extend': False}),
        (0, True, 'points_choose', {'index': 4, 'extend': True}),
        (4, False, 'points_move', {'index': 4})]
    for offset, shift, command, args in cases:
        keys = (lambda n: [{'type': 'keyDown', 'value': SHIFT}] + [{'type': 'pause'}] * (n - 2)
                + [{'type': 'keyUp', 'value': SHIFT}, {'type': 'pause'}]) if shift else None
        pointer(page, ('move', x, y), ('down',), ('move', x + offset, y), ('up',), keys=keys)
        got = [call for call in page.calls(1, of=command)
               if call['command'].startswith('points_')]
        check(len(got) == 1 and got[0]['command'] == command
              and {k: got[0]['args'][k] for k in args} == args,
              f'a press on a point let go {offset} px away (Shift {shift}) sends {command}', got)
    moved = got[0]['args']
    let_go = page.run(f'done(MapView.map.unproject([{x + 4}, {y}]).toArray());')
    check(abs(moved['lon'] - let_go[0]) < 1e-4 and abs(moved['lat'] - let_go[1]) < 1e-4,
          'a moved point is sent where it was let go', [moved, let_go])
    a, b = screen(page, *TRACK[5]), screen(page, *TRACK[6])
    middle = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
    pointer(page, ('move', *middle))
    # The hover is worked out on the map's own pointer events: wait for its tag.
    tag = page.until("document.querySelector('.edit-point-tag')?.textContent")
    pointer(page, ('down',), ('up',))
    adds = page.sent('points_add', 1)
    check(tag == 'CLICK TO ADD A POINT HERE' and len(adds) == 1 and adds[0]['after'] == 5
          and TRACK[5][0] < adds[0]['lon'] < TRACK[6][0],
          'a click on the line between two points adds one after the first', [tag, adds])
    pointer(page, ('move', *screen(page, *TRACK[3])))
    # The hover is worked out on the map's own pointer events: wait for its tag.
    tag = page.until("document.querySelector('.edit-point-tag')?.textContent")
    check(tag == 'POINT 43 km', 'hovering a point shows its words', tag)
    # A double click on a point chooses it twice: its presses are the point's, not the map's.
    zoom = page.value('MapView.map.getZoom()')
    pointer(page, ('move', *screen(page, *TRACK[4])), ('down',), ('up',), ('down',), ('up',))
    chosen = page.sent('points_choose', 2)
    still = page.value('[MapView.map.getZoom(), MapView.map.isMoving()]')
    check(len(chosen) == 2 and still == [zoom, False],
          'a double click on a point leaves the map where it is', [chosen, zoom, still])
    # The map moving under a pointer that stands still: what is under it is worked out again,
    # so the tag goes and a click there adds nothing.
    a, b = screen(page, *TRACK[5]), screen(page, *TRACK[6])
    pointer(page, ('move', (a[0] + b[0]) / 2, (a[1] + b[1]) / 2))
    page.until("document.querySelector('.edit-point-tag')?.textContent")
    page.run("MapView.map.once('moveend', () => done(null));"
             'MapView.map.panBy([0, 40], { duration: 0 });')
    tag = page.value("document.querySelector('.edit-point-tag')?.textContent ?? null")
    pointer(page, ('down',), ('up',))
    page.round_trip()
    adds = page.sent('points_add')
    check(tag is None and adds == [],
          'the map moved from under the pointer: no tag, and a click adds no point', [tag, adds])

    # Thinning: 10,000 points at a low zoom; the ends, the changed and the chosen ends stay.
    many = [[30 + i * 0.00002, -1] for i in range(10000)]
    pointer(page, ('move', 700, 760))
    page.run('''
        window.everySeen = [];
        const every = MapView.onPoints.every;
        MapView.onPoints.every = (n) => { window.everySeen.push(n); every(n); };
        done(null);''')
    set_scene(page, empty_scene(bounds=[29, -2, 31, 0], fit='points:long', edit={
        'points': many, 'changed': [5000], 'chosen': [100, 200], 'words': [],
        'chosenTitle': '101 POINTS'}))
    thinned = page.run('''
        const features = MapView.map.getStyle().sources['edit-points'].data.features;
        done({ count: features.length, every: window.everySeen.at(-1),
               kinds: Object.fromEntries(features.filter((f) => [0, 100, 150, 200, 5000, 9999]
                 .includes(f.properties.index)).map((f) => [f.properties.index, f.properties.kind])),
               tag: document.querySelector('.edit-point-tag')?.textContent ?? null });''')
    check(thinned['count'] < 200 and thinned['every'] == round(10000 / thinned['count'])
          and thinned['kinds'] == {'0': 'plain', '100': 'chosen', '200': 'chosen',
                                   '5000': 'changed', '9999': 'plain'}
          and thinned['tag'] == '101 POINTS',
          'a long track shows points 12 px apart, its ends, changed and chosen ends kept',
          thinned)

    # The day's line: the handle near the line, none near a stop; a drag sends plan_drag_line.
    day = [[31 + i * 0.02, -1] for i in range(11)]
    plan = empty_scene(lines=[{'coords': day, 'width': 4}], bounds=[31, -1.05, 31.2, -0.95],
                       fit=3, drag=[{'after': 0, 'line': day[:6], 'from': day[0], 'to': day[5]},
                                    {'after': 1, 'line': day[5:], 'from': day[5], 'to': day[10]}])
    set_scene(page, plan)
    handle = 'done(document.querySelector(".line-handle")?.textContent ?? null);'
    near_stop = screen(page, *day[5])
    pointer(page, ('move', near_stop[0] + 10, near_stop[1]))
    at_stop = page.run(handle)
    spot = screen(page, 31.15, -1)
    pointer(page, ('move', spot[0], spot[1] + 5))
    on_line = page.run(handle)
    check(at_stop is None and on_line == 'DRAG THE LINEto send it along another road',
          'the line handle shows on the line but not within 14 px of a stop', [at_stop, on_line])
    page.run('''
        window.lineSeen = [];
        const onLine = MapView.onLine;
        MapView.onLine = (...args) => { window.lineSeen.push(args[0]); onLine(...args); };
        window.armed = [];
        const later = window.setTimeout;
        window.setTimeout = (fn, ms, ...rest) => {
          if (ms === 6000) window.armed.push(fn);
          return later(fn, ms, ...rest);
        };
        done(null);''')
    page.calls()
    drag(page, (spot[0], spot[1] + 5), (spot[0], spot[1] + 60), release=False)
    during = page.run('''done({ tag: document.querySelector('.line-handle')?.textContent,
        ghost: ['line-ghost', 'line-straight'].map((id) => Boolean(MapView.map.getLayer(id))),
        straight: MapView.map.getPaintProperty('line-straight', 'line-color') });''')
    pointer(page, ('up',))
    drops = page.sent('plan_drag_line', 1)
    after = page.run('''done({ seen: window.lineSeen, armed: window.armed.length,
        handle: Boolean(document.querySelector('.line-handle')),
        ghost: Boolean(MapView.map.getLayer('line-ghost')) });''')
    check(during['tag'] == 'LET GO ON A ROADthe day will go through here'
          and during['ghost'] == [True, True] and during['straight'] == SIGNAL,
          'while the line is dragged the ghost and the straight line show', during)
    check(len(drops) == 1 and drops[0]['after'] == 1 and drops[0]['lat'] < -1.0001
          and after['seen'] == ['moving', 'drop'] and not after['handle'] and not after['ghost'],
          'letting the line go sends plan_drag_line with the piece and the spot', [drops, after])
    check(after['armed'] == 1, 'no road there: the strip is set to go after 6 seconds', after)
    page.run('window.armed.forEach((fn) => fn()); done(null);')

    pointer(page, ('move', spot[0], spot[1] + 5))
    drag(page, (spot[0], spot[1] + 5), (spot[0], spot[1] + 60), release=False)
    page.key('\ue00c')
    pointer(page, ('up',))
    check(page.sent('plan_drag_line', 0) == [] and page.value('window.lineSeen.slice(2)')
          == ['moving', 'none'], 'a line drag let go after Escape asks nothing', None)

    # Places: glyphs, the open one, editable only while PLACES is open.
    places = [{'id': 'p1', 'coord': [31.05, -0.98], 'symbol': 'camp', 'name': 'Lake <b>camp</b>'},
              {'id': 'p2', 'coord': [31.15, -0.98], 'symbol': 'volcano', 'name': 'Crater'}]
    set_scene(page, empty_scene(places=places, placesOpen='p1', bounds=[31, -1.05, 31.2, -0.95],
                                fit=4))
    marks = page.run('''done([...document.querySelectorAll('.place-mark')].map((m) =>
        [m.classList.contains('open'), m.firstChild.querySelector('svg').dataset.symbol,
         m.title, m.querySelector('b') !== null]));''')
    names = page.run('''done(MapView.map.querySourceFeatures('gpx-place-names').map(
        (feature) => [feature.properties.open, feature.properties.name]));''')
    check(sorted(marks) == [[False, 'flag', '\u2068Crater\u2069', False],
                            [True, 'camp', '\u2068Lake <b>camp</b>\u2069', False]]
          and sorted(map(list, set(map(tuple, names)))) == [[False, 'Crater'],
                                                            [True, 'Lake <b>camp</b>']],
          'places show their symbol (the flag for an unknown kind), and the map draws their '
          'names as text, the open one marked', {'marks': marks, 'names': names})
    where = '''const box = document.querySelectorAll('.place-mark')[1]
        .getBoundingClientRect(); done([box.x + 10, box.y + box.height / 2]);'''
    mark = page.run(where)
    page.calls()
    pointer(page, ('move', *mark), ('down',), ('up',))
    drag(page, mark, (mark[0] + 40, mark[1] + 30))
    check(page.calls() == [], 'with PLACES closed a place is neither opened nor moved', None)
    set_scene(page, empty_scene(places=places, placesOpen='p1', placesEditable=True,
                                bounds=[31, -1.05, 31.2, -0.95], fit=4))
    mark = page.run(where)
    pointer(page, ('move', *mark), ('down',), ('up',))
    # The name follows the symbol while it is dragged.
    drag(page, mark, (mark[0] + 40, mark[1] + 30), release=False)
    follows = page.run('''const map = MapView.map;
        map.once('idle', () => done(map.querySourceFeatures('gpx-place-names')
          .filter((feature) => feature.properties.id === 'p2')
          .map((feature) => feature.geometry.coordinates)));
        map.triggerRepaint();''')
    pointer(page, ('up',))
    got = page.calls(2)
    check(follows and all(lat < -0.981 and lon > 31.151 for lon, lat in follows),
          "a dragged place's name goes with its symbol", follows)
    check([call['command'] for call in got] == ['places_do', 'places_do']
          and got[0]['args'] == {'what': 'open', 'id': 'p2'}
          and got[1]['args']['what'] == 'move' and got[1]['args']['id'] == 'p2'
          and got[1]['args']['lat'] < -0.98,
          'an editable place opens on a click and moves when dragged, not reaching the map', got)
    # The map draws the name right of the symbol, where nothing else stands: a click on it is
    # the place's too.
    set_scene(page, empty_scene(places=places, placesOpen='p1', placesEditable=True,
                                bounds=[31, -1.05, 31.2, -0.95], fit=5))
    mark = page.run('''const box = document.querySelectorAll('.place-mark')[0]
        .getBoundingClientRect(); const at = [box.right + 30, box.y + box.height / 2];
        const [name] = MapView.map.queryRenderedFeatures(at, { layers: ['gpx-place-names'] });
        done([...at, name?.properties.id ?? null]);''')
    page.calls()
    pointer(page, ('move', *mark[:2]), ('down',), ('up',))
    got = page.calls(1)
    check(mark[2] == 'p1' and [call['command'] for call in got] == ['places_do']
          and got[0]['args'] == {'what': 'open', 'id': 'p1'},
          "a click on a place's name opens the place, not reaching the map",
          {'name there': mark[2], 'sent': got})

    # Clicks on the map, the first that applies, positions wrapped at a low zoom.
    set_scene(page, empty_scene())
    page.run('MapView.map.jumpTo({ center: [170, 0], zoom: 1 }); done(null);')
    far = (1200, 400)
    raw = page.run(f'done(MapView.map.unproject([{far[0]}, {far[1]}]).lng);')
    states = [
        ('a new place waits', {'places': {'show': True, 'waiting': True}}, 'places_do',
         {'what': 'make'}),
        ('a split runs', {'change': {'kind': 'split'}}, 'change_move', {'which': 'cut'}),
        ('a trip is open', {'tab': 'plan', 'plan': {'enlarged': False, 'trip': {'name': 'x'}}},
         'plan_add_place', {'name': None}),
        ('nothing', {'tab': 'plan', 'plan': {'enlarged': False}}, None, {}),
    ]
    for what, keys, command, args in states:
        state = base_state(f'click {what}')
        state.update(keys)
        page.feed(state)
        page.calls()
        pointer(page, ('move', *far), ('down',), ('up',))
        got = page.calls(0 if command is None else 1)
        ok = (got == []) if command is None else (
            len(got) == 1 and got[0]['command'] == command
            and all(got[0]['args'].get(k) == v for k, v in args.items())
            and -180 <= got[0]['args']['lon'] <= 180
            and abs(got[0]['args']['lon'] - (raw - 360)) < 1e-6)
        check(ok, f'a click on the map while {what} sends {command}', [raw, got])

    # A town of the planner's map near the click gives its own position and name.
    state = base_state('town')
    state.update({'tab': 'plan', 'plan': {'enlarged': False, 'trip': {'name': 'x'}}})
    page.feed(state)
    page.run('''
        const map = MapView.map;
        map.jumpTo({ center: [31, -1], zoom: 9 });
        map.addSource('town-test', { type: 'geojson', data: { type: 'Feature',
          properties: { name: 'Kigoma' }, geometry: { type: 'Point', coordinates: [31.01, -1] } } });
        map.addLayer({ id: 'garmin-towns', type: 'circle', source: 'town-test',
                       paint: { 'circle-radius': 4.5 } });
        map.once('idle', () => done(null));''')
    town = screen(page, 31.01, -1)
    page.calls()
    pointer(page, ('move', town[0] + 5, town[1]), ('down',), ('up',))
    got = page.calls(1)
    where = got[0]['args'] if len(got) == 1 else {}
    check(len(got) == 1 and where['name'] == 'Kigoma' and abs(where['lon'] - 31.01) < 1e-4
          and abs(where['lat'] + 1) < 1e-4,
          'a click 5 px from a town adds the stop at the town with its name', got)
    page.run('''MapView.map.removeLayer('garmin-towns'); MapView.map.removeSource('town-test');
                done(null);''')

    # The graph's pointer, the hover callback and the focus ring.
    page.run('''
        window.hovers = [];
        MapView.onHover = (point) => window.hovers.push(point);
        MapView.setPointer({ lon: 31, lat: -1, km: '12.5 KM', text: '1,204 M' });
        done(null);''')
    pointer(page, ('move', 900, 300), ('move', 905, 302), ('move', 200, 300))
    seen = page.run('''done({ pointer: [...document.querySelectorAll('.graph-pointer')]
        .map((m) => m.textContent), hovers: window.hovers });''')
    page.run('MapView.setPointer(null); MapView.onHover = null; done(null);')
    check(seen['pointer'] == ['12.5 KM1,204 M'], 'the graph pointer stands on the map', seen)
    check(seen['hovers'][:2] == [{'x': 900, 'y': 300}, {'x': 905, 'y': 302}]
          and seen['hovers'][-1] is None,
          'pointer moves reach onHover, and null when the pointer leaves', seen['hovers'])
    page.run('''
        const map = MapView.map;
        map.jumpTo({ center: [0, 0], zoom: 5 });
        MapView.focus({ lat: -3.07, lon: 37.35 });
        map.once('moveend', () => done(null));''')
    ring = page.value('''{ zoom: MapView.map.getZoom(),
        centre: MapView.map.getCenter().toArray(),
        ring: MapView.map.getPaintProperty('focus-ring', 'circle-stroke-color') }''')
    check(ring['zoom'] >= 14 and abs(ring['centre'][0] - 37.35) < 1e-6 and ring['ring'] == SIGNAL,
          'the search focus flies to the place and rings it', ring)
    page.run('MapView.focus(null); done(null);')
    check(not page.value("Boolean(MapView.map.getLayer('focus-ring'))"), 'focus null takes the '
          'ring away', None)

    # A scene drawn on a style that reloads comes back on top.
    set_scene(page, trim)
    page.run('''
        const map = MapView.map;
        map.once('style.load', () => requestAnimationFrame(() => done(null)));
        const base = map.getStyle();
        const own = (id) => !/^(gpx-|edit-|line-|focus)/.test(id);
        base.layers = base.layers.filter((layer) => own(layer.id));
        base.sources = Object.fromEntries(Object.entries(base.sources).filter(([id]) => own(id)));
        map.setStyle(base, { diff: false });''')
    back = page.value("MapView.map.getStyle().layers.map((l) => l.id).filter((id) => "
                      "id.startsWith('gpx-'))")
    check(back[:len(wanted)] == wanted,
          'the scene is painted again after the style reloads', back)
    set_scene(page, dict(trim, fit='change:t1'))
    page.shot('map-scene-trim')
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'nothing failed on the page', logged)


if __name__ == '__main__':
    run_page_test(exercise)

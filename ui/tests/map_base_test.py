#!/usr/bin/env python3
"""The map view's base in the real window: the outline map at start with its labels drawn from the
packed glyphs, the note over the map, the planner's Garmin map put in place of the base and its
kinds of place hidden, the labels beyond an archive's tile box, and the failure texts when the
program will not say which map to show or the outline cannot be read.

Run inside `dbus-run-session`. Usage:
    map_base_test.py <page_peer program> <folder for the screenshots>
"""

from page_driving import base_state, check, run_page_test

# What a test reads back of the map: its layers, which of them show, and the note.
DESCRIBE = '''
    const map = window.MapView.map;
    const note = document.getElementById('map-note');
    const layers = map.getStyle().layers.map((layer) => layer.id);
    const shown = layers.filter((id) => map.getLayoutProperty(id, 'visibility') !== 'none');
    done({
      layers, shown,
      note: note.classList.contains('hidden') ? null
        : [note.querySelector('.map-note-label').textContent,
           note.querySelector('.map-note-text').textContent],
      centre: map.getCenter().toArray().map((v) => Math.round(v * 100) / 100),
      zoom: map.getZoom(),
      ground: map.getPaintProperty(layers[0], 'background-color'),
    });'''

# Starts the map view again in the same page, with the program's bridge and fetch as the test
# makes them.
RESTART = '''
    const view = window.MapView;
    view.map.remove();
    Object.assign(view, { map: null, ready: false, garminKey: null });
    %s
    view.init().then(() => done(null), (error) => done(String(error)));'''


def garmin_state(version, hidden=(), tab='plan'):
    """A state whose planner draws the Garmin map "Lake map": the main script hands it to the map
    view, shown on the PLAN tab (the base chosen there by default) and not on the others."""
    state = base_state(version)
    state['tab'] = tab
    state['plan'] = {'enlarged': False, 'garmin': {'key': '4 2', 'hidden': list(hidden),
                                                   'name': 'Lake map', 'categories': []}}
    return state


def logged(page):
    return [call['args']['text'] for call in page.calls() if call['command'] == 'log_from_window']


def exercise(page):
    page.map_loaded()

    # The first start: no archive, so the outline map, centred at 20° E 20° S at zoom 4, its
    # towns drawn with glyphs from the packed ranges (a label without its glyphs is not drawn).
    seen = page.run(DESCRIBE)
    check(seen['centre'] == [20, -20] and seen['zoom'] == 4, 'the map starts at 20 E 20 S, zoom 4',
          seen)
    check(seen['layers'][:3] == ['paper', 'world-land', 'world-borders'] and
          'world-towns-4' in seen['layers'] and 'world-dots-10' in seen['layers'],
          'the outline style: paper, land, borders, then the labels level by level',
          seen['layers'][:6])
    check(seen['note'] == ['OUTLINE MAP',
                           'coasts, borders and towns · roads need a map file in the Maps folder'],
          'the note says it is the outline map', seen['note'])
    drawn = page.run('''
        const map = window.MapView.map;
        const labels = map.getStyle().layers.map((l) => l.id)
          .filter((id) => /^world-(towns|countries)-/.test(id));
        const found = map.queryRenderedFeatures({ layers: labels });
        done({ count: found.length,
               names: [...new Set(found.map((f) => f.properties.name))].slice(0, 400) });''')
    # The countries' names are in the Medium face, the towns' in the Regular one: each drawn means
    # its glyph folder was found.
    check(drawn['count'] > 10 and 'Windhoek' in drawn['names'] and 'Botswana' in drawn['names'],
          'towns and countries of southern Africa are drawn with their names', drawn)
    glyphs = page.run('''
        const base = new URL('vendor/basemaps-assets/fonts/', location.href).href;
        const names = ['Noto-Sans-Regular', 'Noto-Sans-Medium', 'Noto-Sans-Italic'];
        const ranges = ['0-255', '256-511', '8192-8447'];
        const sprite = new URL('vendor/basemaps-assets/sprites/light', location.href).href;
        const urls = names.flatMap((n) => ranges.map((r) => `${base}${n}/${r}.pbf`))
          .concat(['.json', '.png', '@2x.json', '@2x.png'].map((end) => sprite + end));
        Promise.all(urls.map((url) => fetch(url).then(async (r) => [r.ok, (await r.arrayBuffer())
          .byteLength]))).then((answers) => done(answers));''')
    check(all(ok and size > 100 for ok, size in glyphs),
          'every glyph range of the three stacks and the sprite are packed', glyphs)
    check(logged(page) == [], 'nothing was logged at start', None)
    page.shot('map-outline')

    # The planner's Garmin map replaces the base while it shows; the scene's lines stay on top.
    page.run('''
        window.MapView.setScene({ lines: [{ coords: [[20, -20], [21, -21]] }], pins: [],
                                  bounds: null, fit: null });
        done(null);''')
    page.feed(garmin_state('garmin', hidden=[3]))
    seen = page.run(DESCRIBE)
    garmin = [id for id in seen['layers'] if id.startswith('garmin-')]
    check(garmin == ['garmin-ground', 'garmin-sea', 'garmin-world', 'garmin-areas',
                     'garmin-water', 'garmin-rivers', 'garmin-contours', 'garmin-borders',
                     'garmin-tracks', 'garmin-road-casing', 'garmin-roads', 'garmin-towns',
                     'garmin-towns-names', 'garmin-pois', 'garmin-pois-names'],
          "the Garmin map's layers in their order", garmin)
    scene = [id for id in seen['layers'] if id.startswith('gpx-')]
    check('gpx-lines' in scene and seen['layers'][-len(scene):] == scene,
          "the scene's layers stay over the Garmin map", seen['layers'][-6:])
    check(seen['shown'] == garmin + scene, 'every layer of the base is hidden',
          [id for id in seen['shown'] if id not in garmin + scene])
    check(seen['note'] is None, 'no note while online over the Garmin map', seen['note'])
    source = page.value('window.MapView.map.getSource("garmin").tiles')
    check(source == ['tiles://localhost/garmin/{z}/{x}/{y}.mvt?k=4%202'],
          "the Garmin tiles come from the tiles scheme with the map's key", source)

    # Offline: the note names the Garmin map; back online it goes without a reload.
    page.run('''
        Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
        window.dispatchEvent(new Event('offline'));
        done(null);''')
    check(page.run(DESCRIBE)['note'] ==
          ['OFFLINE · LAKE MAP', 'drag, pinch or scroll · click the map to add a place'],
          "offline, the note names the Garmin map", None)
    page.run('''
        Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => true });
        window.dispatchEvent(new Event('online'));
        done(null);''')
    check(page.run(DESCRIBE)['note'] is None, 'back online the note goes', None)

    # A kind of place hidden changes the filters only; the source stays.
    filters = page.run('''
        const map = window.MapView.map;
        window.sourceBefore = map.getSource('garmin');
        done(null);''')
    page.feed(garmin_state('garmin hidden', hidden=[3, 1]))
    filters = page.run('''
        const map = window.MapView.map;
        done({ same: map.getSource('garmin') === window.sourceBefore,
               pois: JSON.stringify(map.getFilter('garmin-pois')),
               towns: JSON.stringify(map.getFilter('garmin-towns-names')) });''')
    check(filters['same'] and '[3,1]' in filters['pois'] and '[3,1]' in filters['towns'],
          'hiding a kind of place sets the filters again without a new source', filters)

    # MAP chosen: the Garmin map goes and the base shows again; shown again, its source is new.
    page.feed(garmin_state('garmin on history', tab='history'))
    seen = page.run(DESCRIBE)
    check(not any(id.startswith('garmin-') for id in seen['layers']) and
          len(seen['shown']) == len(seen['layers']) and seen['note'][0] == 'OUTLINE MAP',
          'without the Garmin map every base layer shows again', seen['shown'][:4])
    page.feed(base_state('no garmin'))

    # The labels beyond an archive leave out the archive's bounds widened to whole tiles, of the
    # archive's last zoom when that is smaller.
    boxes = page.run('''
        const box = window.MapView.tileBox;
        const round = (b) => b.map((v) => Math.round(v * 100) / 100);
        done([round(box([5.9, 45.8, 10.5, 47.8], 14, 3)), round(box([5.9, 45.8, 10.5, 47.8], 2, 3)),
              round(box([-10, -10, 10, 10], 14, 0))]);''')
    check(boxes == [[0, 40.98, 45, 66.51], [0, 0, 90, 66.51], [-180, -85.05, 180, 85.05]],
          "the archive's tile box at a zoom", boxes)

    # The program will not say which map to show: the outline, and the failure logged.
    # The bridge is frozen: the peer refuses the command instead.
    page.run("window.__TARNWICK__.invoke('test_refuse_map_source', {}).then(() => done(null));")
    page.run(RESTART % '')
    page.map_loaded()
    seen = page.run(DESCRIBE)
    page.run("window.__TARNWICK__.invoke('test_answer_map_source', {url: null, offline: false})"
             ".then(() => done(null));")
    check(seen['note'][0] == 'OUTLINE MAP' and 'world-land' in seen['layers'],
          'a refused map_source shows the outline', seen['note'])
    texts = logged(page)
    check(texts == ['map: could not ask which map file to show; showing the outline: '
                    'refused for the test'], 'the refusal is logged with its text', texts)

    # The outline cannot be read: a plain ground, logged.
    page.run(RESTART % '''
        const fetched = window.fetch;
        window.fetch = (url, ...rest) => String(url).includes('world-outline')
          ? Promise.resolve(new Response('nope', { status: 404 })) : fetched(url, ...rest);''')
    page.map_loaded()
    seen = page.run(DESCRIBE)
    base = [id for id in seen['layers'] if not id.startswith('gpx-')]
    check(base == ['paper'] and seen['ground'] == '#3a352f',
          'without the outline the map is a plain ground', seen)
    texts = logged(page)
    check(len(texts) == 1 and texts[0].startswith('map: the world outline could not be read: '),
          'the unread outline is logged', texts)
    page.shot('map-no-outline')


run_page_test(exercise)

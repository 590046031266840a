#!/usr/bin/env python3
"""The map through the real program: a PMTiles archive of the Maps folder drawn as the base in
the road style, read by the page's archive reader through the tiles scheme; a Garmin map taken
to plan on, with its sheet KEEP THIS MAP FILE answered and the file moved into the Maps folder;
the Garmin map's own tiles drawn from the tiles scheme.

Usage (inside `dbus-run-session`):
    journey_map_test.py <program open to the driver> <the program> <folder for the screenshots>
"""

import glob
import json
import os
import re

from map_making import (TOWN, VILLAGE, column_of, junction, make_basemap_archive,
                        make_garmin_map, read_archive, row_of)
from program_driving import (OUT, check, click, run_program_test, settle_map, state, wait_for,
                             wait_page)

ARCHIVE = 'Karoo roads é.pmtiles'
ARCHIVE_URL = 'tiles://localhost/Karoo%20roads%20%C3%A9.pmtiles'
CENTRE_LAT, CENTRE_LON = junction(2, 2)


def maps_folder(folders):
    return os.path.join(folders['data'], 'com.tarnwick.app', 'Maps')


def prepare(folders):
    os.makedirs(maps_folder(folders))
    make_basemap_archive(os.path.join(maps_folder(folders), ARCHIVE))


# Tiles of a source as the map reports them loaded, and the map's errors, from now on.
WATCH_TILES = '''
    const map = window.MapView.map;
    window.tilesSeen = window.tilesSeen ?? [];
    window.mapErrors = window.mapErrors ?? [];
    if (!window.watchingTiles) {
      window.watchingTiles = true;
      map.on('data', (event) => {
        if (event.dataType === 'source' && event.tile && event.coord) {
          const { z, x, y } = event.coord.canonical;
          window.tilesSeen.push({ source: event.sourceId, tile: `${z}/${x}/${y}` });
        }
      });
      map.on('error', (event) => window.mapErrors.push(String(event.error?.message ?? event)));
    }
    done(null);'''


def go_to_grid(program):
    """Frames the grid right of the panel, at zoom 13."""
    south, west = junction(0, 0)
    north, east = junction(4, 4)
    program.run(f'''window.MapView.map.fitBounds([[{west}, {south}], [{east}, {north}]],
        {{ padding: {{ left: 480, right: 60, top: 60, bottom: 60 }}, maxZoom: 13,
           animate: false }}); done(null);''')


def grid_tile(program):
    """The tile the grid's centre lies in at the map's zoom."""
    z = int(program.value('Math.floor(window.MapView.map.getZoom())'))
    return f'{z}/{column_of(CENTRE_LON, z)}/{row_of(CENTRE_LAT, z)}'


def drawn(program, layers):
    """The features of those layers drawn on the screen now: their layer and name."""
    return program.value(f'''window.MapView.map.queryRenderedFeatures(
        {{ layers: {json.dumps(layers)}.filter((id) => window.MapView.map.getLayer(id)) }})
        .map((f) => [f.layer.id, f.properties.name ?? null])''')


def source_names(program, source, layer):
    return program.value(f'''[...new Set(window.MapView.map.querySourceFeatures({json.dumps(source)},
        {{ sourceLayer: {json.dumps(layer)} }}).map((f) => f.properties.name ?? f.properties.kind))]
        .sort()''')


def tiles_of(program, source):
    return program.value(f'''window.tilesSeen.filter((t) => t.source === {json.dumps(source)})
        .map((t) => t.tile)''')


def base_archive(program):
    """The newest archive of the Maps folder is the base, drawn in the road style."""
    path = os.path.join(maps_folder(program.folders), ARCHIVE)
    z = 13
    tile = (z, column_of(CENTRE_LON, z), row_of(CENTRE_LAT, z))
    peer = read_archive(path, [tile])
    features = (peer.get('tiles') or {}).get('/'.join(map(str, tile))) or {}
    check(peer.get('header', {}).get('maxZoom') == 14
          and sorted(features) == ['earth', 'places', 'roads', 'water']
          and TOWN in [f['properties'].get('name') for f in features['places']],
          'the pmtiles library and @mapbox/vector-tile read the archive made for the test',
          peer.get('error') or list(features))

    settle_map(program, 'the map settles over the archive at start')
    seen = program.run('''
        window.__TARNWICK__.invoke('map_source').then((answer) => {
          const map = window.MapView.map;
          done({ answer, url: window.MapView.mapUrl, local: window.MapView.mapIsLocal,
                 noteHidden: document.getElementById('map-note').classList.contains('hidden'),
                 layers: map.getStyle().layers.map((l) => l.id),
                 osm: map.getStyle().sources.osm?.url ?? null });
        });''')
    check(seen['answer'] == {'url': ARCHIVE_URL, 'offline': True} and seen['url'] == ARCHIVE_URL
          and seen['local'] is True and seen['osm'] == 'pmtiles://' + ARCHIVE_URL,
          'map_source names the archive, served by the tiles scheme', seen['answer'])
    check(seen['noteHidden'], 'no note over an archive served from this computer')
    layers = seen['layers']
    check(layers[:3] == ['background', 'world-land', 'world-borders'] and 'roads_major' in layers
          and 'places_locality' in layers and 'world-beyond-towns-4' in layers,
          "the road style: the outline under the archive's layers, the labels beyond over them",
          layers[:5])

    # At the start the outline names the towns beyond the archive's tile box, the archive its own.
    beyond = drawn(program, ['world-beyond-towns-4'])
    archive_places = drawn(program, ['places_locality'])
    check(len(beyond) > 5 and ['places_locality', TOWN] in archive_places
          and not any(name == TOWN for _, name in beyond),
          'at zoom 4 the outline names towns beyond the archive, the archive its own town',
          [beyond[:5], archive_places])
    program.shot('map-1-archive-start')

    # Down to the grid: the archive's tiles read through the scheme and drawn.
    program.run(WATCH_TILES)
    go_to_grid(program)
    settle_map(program, 'the map settles over the grid')
    loaded = tiles_of(program, 'osm')
    check(grid_tile(program) in loaded, "the archive's tile of the grid loaded", loaded)
    places = source_names(program, 'osm', 'places')
    check(places == sorted([TOWN, VILLAGE]), "the archive's places are in the map's source",
          places)
    roads = drawn(program, ['roads_highway', 'roads_major', 'roads_minor'])
    kinds = {layer for layer, _ in roads}
    check(kinds == {'roads_highway', 'roads_major', 'roads_minor'},
          'the highway, the main roads and the minor roads are drawn', sorted(kinds))
    labels = drawn(program, ['places_locality', 'roads_labels_major', 'water_label_lakes'])
    named = {name for _, name in labels}
    check({TOWN, VILLAGE, 'Row 1', 'Koa pan'} <= named,
          'the towns, road names and the lake are labelled', sorted(named))
    errors = program.value('window.mapErrors')
    check(errors == [], 'the map reported no failure', errors)
    program.shot('map-2-archive-roads')
    same_tiles_as_the_file(program)


def same_tiles_as_the_file(program):
    """The page's archive reader, asking the tiles scheme for ranges, gets the very tiles the
    reader of the file gets: every zoom's tile of the grid, and nothing where the archive has none."""
    asked = [(z, column_of(CENTRE_LON, z), row_of(CENTRE_LAT, z)) for z in (0, 5, 9, 14)]
    asked.append((14, 0, 0))
    names = ['/'.join(map(str, tile)) for tile in asked]
    direct = read_archive(os.path.join(maps_folder(program.folders), ARCHIVE), asked)
    paged = program.run(f'''
        const archive = new window.pmtiles.PMTiles({json.dumps(ARCHIVE_URL)});
        Promise.all({json.dumps(asked)}.map(([z, x, y]) => archive.getZxy(z, x, y))).then(
          (tiles) => done(tiles.map((tile) => tile ? Array.from(new Uint8Array(tile.data),
            (b) => b.toString(16).padStart(2, '0')).join('') : null)),
          (error) => done(String(error)));''')
    expected = [(direct.get('bytes') or {}).get(name) for name in names]
    check(isinstance(paged, list) and paged == expected and all(expected[:-1])
          and expected[-1] is None,
          'the tiles read in the page through the scheme are those read from the file',
          [paged if not isinstance(paged, list) else [len(t or '') for t in paged],
           [len(t or '') for t in expected]])


def garmin_tile_answer(program, tile):
    return program.run(f'''fetch('tiles://localhost/garmin/{tile}.mvt').then(
        async (r) => done([r.status, (await r.arrayBuffer()).byteLength]),
        (e) => done(String(e)));''')


def maps_json(program):
    found = glob.glob(os.path.join(program.folders['data'], '**', 'maps.json'), recursive=True)
    found += glob.glob(os.path.join(program.folders['config'], '**', 'maps.json'), recursive=True)
    if len(found) != 1:
        return found
    with open(found[0]) as file:
        return json.load(file)


def keep_sheet(program):
    return program.value('''(() => {
        const sheet = document.getElementById('keep-map');
        const texts = (selector) => [...sheet.querySelectorAll(selector)]
          .map((e) => e.textContent);
        return { shown: !sheet.classList.contains('hidden') && sheet.open !== false,
                 title: texts('.sheet-title')[0], intro: texts('.sheet-text')[0],
                 labels: texts('.sheet-label'), path: texts('.keep-path')[0],
                 warning: texts('.keep-warning')[0], warn: texts('.keep-warning b')[0],
                 choices: [...sheet.querySelectorAll('.keep-choice')].map((c) =>
                   [c.dataset.answer, c.querySelector('b').textContent,
                    c.querySelector('.sheet-note').textContent, c.classList.contains('active')]),
                 buttons: texts('button:not(.keep-choice)') };
      })()''')


def keep_the_map(program, img):
    """The map taken from outside the Maps folder raises KEEP THIS MAP FILE; NOT NOW leaves all
    as it was, KEEP IT… asks again, and MOVE IT AND PLAN moves the file into the Maps folder."""
    click(program, '#tabs .tab[data-tab="plan"]')
    program.run(f"window.__TARNWICK__.invoke('open_paths', {{ paths: [{json.dumps(img)}] }})"
                ".then(done);")
    wait_page(program, "!document.getElementById('keep-map').classList.contains('hidden')",
              'a map from outside the Maps folder opens KEEP THIS MAP FILE')
    seen = keep_sheet(program)
    check(seen['title'] == 'KEEP THIS MAP FILE'
          and seen['intro'] == '\u206863240001\u2069 is ready to plan on. The planner reads the roads from '
          'this file every time you plan:'
          and re.fullmatch(r'THE MAP FILE · \d+ KB', seen['labels'][0])
          and seen['labels'][1] == 'WHERE SHOULD IT LIVE?'
          and seen['path'] == img,
          'the sheet names the map, its size and its path', seen)
    check(seen['warn'] == 'If this file is deleted, renamed or moved, planning along the roads '
          'stops working' and seen['warning'] == seen['warn'] + ' until you add the map again.',
          'the amber warning: its bold part, then the rest', seen['warning'])
    folder = os.path.dirname(img)
    check(seen['choices'] == [
        ['move', "Move it to the app's Maps folder", f"It leaves {folder} and is kept in the "
         "app's own Maps folder. Nothing is stored twice.", True],
        ['leave', 'Leave it where it is', 'I will keep the file there myself.', False]]
        and seen['buttons'] == ['MOVE IT AND PLAN', 'NOT NOW'],
        'the two choices, MOVE marked, and the buttons', seen['choices'] + [seen['buttons']])
    program.shot('map-3-keep-sheet')

    # Picking LEAVE names it on the main button; NOT NOW changes nothing on disk.
    click(program, '#keep-map .keep-choice[data-answer="leave"]')
    wait_page(program, "document.querySelector('#keep-go')?.textContent"
              " === 'LEAVE IT AND PLAN'", 'LEAVE picked: the main button says so')
    before = maps_json(program)
    click(program, '#keep-later')
    wait_page(program, "document.getElementById('keep-map').classList.contains('hidden')",
              'NOT NOW closes the sheet')
    check(os.path.exists(img) and maps_json(program) == before,
          'NOT NOW leaves the file and maps.json as they were', before)

    # KEEP IT… asks again; MOVE IT AND PLAN moves the file.
    wait_page(program, "[...document.querySelectorAll('#list button')].some((b) =>"
              " b.textContent === 'KEEP IT…')", 'the map section offers KEEP IT…')
    program.run('''[...document.querySelectorAll('#list button')]
        .find((b) => b.textContent === 'KEEP IT…').click(); done(null);''')
    wait_page(program, "!document.getElementById('keep-map').classList.contains('hidden')",
              'KEEP IT… opens the sheet again')
    click(program, '#keep-map .keep-choice[data-answer="move"]')
    wait_page(program, "document.querySelector('#keep-go')?.textContent"
              " === 'MOVE IT AND PLAN'", 'MOVE picked again')
    click(program, '#keep-go')
    moved = os.path.join(maps_folder(program.folders), os.path.basename(img))
    check(wait_for(lambda: os.path.exists(moved) and not os.path.exists(img)),
          'MOVE IT AND PLAN moves the file into the Maps folder', os.listdir(folder))
    wait_page(program, "document.getElementById('keep-map').classList.contains('hidden')",
              'the sheet goes once answered')

    def entries():
        listed = maps_json(program)
        return listed.get('maps', listed) if isinstance(listed, dict) else listed

    # The list is written after the state that hides the sheet went out.
    def moved_listed():
        listed = entries()
        return (isinstance(listed, list) and len(listed) == 1 and isinstance(listed[0], dict)
                and listed[0].get('path') == moved)

    check(wait_for(moved_listed),
          'maps.json knows the map at its new place', entries())
    notice = ("\u206863240001\u2069 now lives in the app's Maps folder, where it will not be "
              "tidied away.")
    wait_page(program, f"document.body.textContent.includes({json.dumps(notice)})",
              'the notice says where the map lives now')
    check(f'planning: moved 63240001 to {moved}' in program.log(), 'the log tells of the move',
          program.log()[-1500:])
    program.shot('map-4-moved')


def garmin_tiles(program):
    """The Garmin map to plan on drawn from the tiles scheme in place of the base."""
    wait_page(program, "window.MapView.garminKey != null && window.MapView.map.getSource('garmin')"
              " !== undefined", 'the Garmin map shows on PLAN')
    key = program.value('window.MapView.garminKey')
    go_to_grid(program)
    settle_map(program, 'the map settles over the Garmin map')
    source = program.value("window.MapView.map.getSource('garmin').tiles")
    check(source == [f'tiles://localhost/garmin/{{z}}/{{x}}/{{y}}.mvt?k={key}'],
          "the Garmin source asks the tiles scheme with the map's key", source)
    loaded = tiles_of(program, 'garmin')
    check(grid_tile(program) in loaded, "the Garmin map's tile of the grid loaded", loaded)
    lines = program.value('''[...new Set(window.MapView.map.querySourceFeatures('garmin',
        { sourceLayer: 'lines' }).map((f) => f.properties.kind))].sort((a, b) => a - b)''')
    check(len(lines) >= 2, "the Garmin tiles hold the grid's roads of two kinds", lines)
    places = source_names(program, 'garmin', 'places')
    check(TOWN in places, 'the Garmin tiles hold the town', places)
    roads = drawn(program, ['garmin-roads'])
    towns = drawn(program, ['garmin-towns-names'])
    check(len(roads) > 5 and ['garmin-towns-names', TOWN] in towns,
          'the Garmin roads and the town are drawn', [len(roads), towns])
    shown = program.value('''window.MapView.map.getStyle().layers.filter((l) =>
        window.MapView.map.getLayoutProperty(l.id, 'visibility') !== 'none').map((l) => l.id)''')
    check(not any(id in shown for id in ('roads_major', 'earth', 'world-land')),
          "the archive's layers hide while the Garmin map shows", shown)
    errors = program.value('window.mapErrors')
    check(errors == [], 'the map reported no failure', errors)
    answer = garmin_tile_answer(program, '13/0/0')
    check(answer == [204, 0], 'a Garmin tile where the map has nothing is answered empty', answer)
    program.shot('map-5-garmin')


def exercise(program):
    wait_page(program, "document.getElementById('version').textContent !== ''", 'the page drew')
    answer = garmin_tile_answer(program, '13/4537/4789')
    check(answer == [204, 0], 'before a map is drawn a Garmin tile is answered empty', answer)
    base_archive(program)
    img = make_garmin_map(os.path.join(program.folders['tmp'], 'map'))
    keep_the_map(program, img)
    garmin_tiles(program)
    log = program.log()
    check(not [line for line in log.splitlines() if ' window: ' in line],
          'the page logged no failure', log[-2000:])
    print(f'screenshots in {OUT}')


if __name__ == '__main__':
    run_program_test(exercise, prepare=prepare)

#!/usr/bin/env python3
"""Labels on the map never lie over each other nor under what stands over the map. Places close
together keep their symbols while their names take the free sides or give way; with every
history track chosen at the smallest window, the pins' labels and the places' names near them
stay clear of each other, of the places' symbols, and of the panel, the caption and the buttons
over the map, also when the map is moved to bring them under each of these. What is checked is
what the map placed and draws: the boxes of the labels its placement put on the map and the
features it answers for each box over the map, with any label the page draws itself.

Run inside `dbus-run-session`. Usage:
    map_labels_test.py <page_peer program> <folder for the screenshots>
"""

import json
import math

from layout_test import chosen
from page_driving import base_state, check, run_page_test
from pin_labels_test import settle

# Northern Cape: the outline map there is inland ground.
HOME = (17.88, -29.66)
METRE_LON = 1 / (111320 * math.cos(math.radians(HOME[1])))
METRE_LAT = 1 / 110574

PLACE_NAMES = ['Camp under the big quiver tree', 'Water at the windmill by the old kraal',
               'Fuel and coffee at the farm stall', 'ראש הגבעה מעל הנהר',
               'Viewpoint over the river bend', 'Workshop of Piet at the crossroads']
PIN_NAMES = ['around the northern reservoir and back by the dam wall', 'Kamiesberg pass top',
             'Leliefontein mission church', 'نقطة الماء عند البئر القديمة', 'Nourivier crossing',
             'Garies turn-off to the coast road']

# What stands over the map, looked up by the test on its own: the panel, each card, button and
# note over the map, the map's credits, and each place's symbol.
OVER_MAP = '''['#panel', '#update', '#caption', '#notice', '.map-button', '.map-note',
               '#map .maplibregl-ctrl-attrib', '#map .place-symbol']'''

# Every label on the map with its window box: each the map's placement put on the map (its text
# and the box behind it are one label), and each the page draws on the map itself; every box of
# what stands over the map; and the features of the map's labels the map answers for each of
# those boxes. A label the map placed beyond its canvas is not drawn and is left out.
LOOK = '''
    const map = MapView.map;
    const placement = map.style.placement;
    const index = placement.collisionIndex;
    const margin = index.screenRightBoundary - index.transform.width;
    const canvas = map.getCanvas().getBoundingClientRect();
    const layerOf = (key) => {
      const kept = placement.retainedQueryData[key.bucketInstanceId];
      return kept ? kept.featureIndex.bucketLayerIDs[kept.bucketIndex][0] : '?';
    };
    const found = new Map();
    const grid = index.grid;
    grid.boxKeys.forEach((key, i) => {
      const [x1, y1, x2, y2] = grid.bboxes.slice(4 * i, 4 * i + 4);
      const id = `${key.bucketInstanceId}/${key.featureIndex}`;
      const box = { left: x1 - margin + canvas.left, top: y1 - margin + canvas.top,
                    right: x2 - margin + canvas.left, bottom: y2 - margin + canvas.top };
      const seen = found.get(id);
      if (!seen) { found.set(id, { what: layerOf(key), box, overlap: key.overlapMode }); return; }
      seen.box = { left: Math.min(seen.box.left, box.left), top: Math.min(seen.box.top, box.top),
                   right: Math.max(seen.box.right, box.right),
                   bottom: Math.max(seen.box.bottom, box.bottom) };
    });
    const inside = (box) => box.right > canvas.left && box.left < canvas.right
      && box.bottom > canvas.top && box.top < canvas.bottom;
    const labels = [...found.values()].filter((label) => inside(label.box));
    const pageLabels = [...document.querySelectorAll(
        '#map .place-name, #map .marker-tag, #map .edit-tag')]
      .map((element) => ({ what: `page ${element.className}: ${element.textContent.slice(0, 30)}`,
                           box: element.getBoundingClientRect() }))
      .filter((label) => label.box.width > 0 && label.box.height > 0);
    labels.push(...pageLabels);
    const over = [];
    for (const selector of %s) {
      for (const element of document.querySelectorAll(selector)) {
        const box = element.getBoundingClientRect();
        if (box.width > 0 && box.height > 0) over.push({ what: selector, box });
      }
    }
    const symbols = map.getStyle().layers.filter((layer) => layer.type === 'symbol')
      .map((layer) => layer.id);
    const answered = over.map(({ what, box }) => {
      const l = Math.max(box.left, canvas.left) - canvas.left;
      const t = Math.max(box.top, canvas.top) - canvas.top;
      const r = Math.min(box.right, canvas.right) - canvas.left;
      const b = Math.min(box.bottom, canvas.bottom) - canvas.top;
      if (r <= l || b <= t) return [];
      return map.queryRenderedFeatures([[l, t], [r, b]], { layers: symbols })
        .map((feature) => `${what}: ${feature.layer.id} ${feature.properties.name
                                       ?? feature.properties.label}`);
    }).flat();
    const plain = (box) => ({ left: box.left, top: box.top, right: box.right,
                              bottom: box.bottom });
    done({ labels: labels.map((label) => ({ ...label, box: plain(label.box) })),
           over: over.map((item) => ({ ...item, box: plain(item.box) })), answered,
           marks: document.querySelectorAll('#map .place-mark').length });''' % OVER_MAP


def meets(a, b):
    """Whether two window boxes share more than a hair of area."""
    return (min(a['right'], b['right']) - max(a['left'], b['left']) > 0.5
            and min(a['bottom'], b['bottom']) - max(a['top'], b['top']) > 0.5)


def name_of(label):
    box = label['box']
    return f"{label['what']} [{round(box['left'])},{round(box['top'])} " \
           f"{round(box['right'] - box['left'])}x{round(box['bottom'] - box['top'])}]"


def look(page, where, places, names_at_least, pins_at_least=0):
    """Checks what the map shows now: no two labels overlap, none lies under what stands over
    the map, the map answers no label under any of it, every place keeps its symbol, and at
    least so many places' names and pins' labels show."""
    settle(page)
    seen = page.run(LOOK)
    labels = seen['labels']
    crossed = [f'{name_of(a)} / {name_of(b)}' for i, a in enumerate(labels)
               for b in labels[i + 1:] if meets(a['box'], b['box'])]
    check(not crossed, f'{where}: no label lies over another', crossed)
    under = [f"{name_of(label)} under {item['what']}" for label in labels
             for item in seen['over'] if meets(label['box'], item['box'])]
    check(not under and not seen['answered'],
          f'{where}: no label lies under what stands over the map',
          {'boxes': under, 'answered by the map': seen['answered']})
    names = sum(label['what'] == 'gpx-place-names' for label in labels)
    pins = sum(label['what'] == 'gpx-pin-labels' for label in labels)
    check(seen['marks'] == places and names >= names_at_least and pins >= pins_at_least,
          f'{where}: every place keeps its symbol, and names and pin labels show where there is '
          'room', {'symbols': seen['marks'], 'names': names, 'pin labels': pins})


def at(east, north):
    """The position so many metres east and north of HOME."""
    return [HOME[0] + east * METRE_LON, HOME[1] + north * METRE_LAT]


def scene(places, pins=(), lines=(), bounds=None):
    return {'lines': list(lines), 'pins': list(pins), 'bounds': bounds, 'fit': None,
            'tags': None, 'edit': None, 'drag': None, 'places': places, 'placesOpen': None,
            'placesEditable': False}


def show(page, state, made, version):
    """Has the program's scene answer `made`, and feeds the state with a new scene version: the
    page fetches the scene as it does from the program, and the map draws it."""
    page.run(f"window.__TARNWICK__.invoke('test_answer_scene', {json.dumps(made)})"
             ".then(() => done(null));")
    state['sceneVersion'] = version
    page.feed(state)
    settle(page)


def bring(page, coord, point):
    """Moves the map, at its zoom, so that the position stands at that window point."""
    page.run(f'''const map = MapView.map;
        const box = map.getCanvas().getBoundingClientRect();
        const p = map.project({json.dumps(coord)});
        map.panBy([p.x + box.left - {point[0]}, p.y + box.top - {point[1]}], {{ duration: 0 }});
        done(null);''')


def box_of(page, selector):
    return page.value(f'''(() => {{ const b = document.querySelector({json.dumps(selector)})
        .getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; }})()''')


def close_places(page):
    """Four places 150 m apart, at zoom 11.5, where their symbols nearly meet: the names take
    the sides of the symbols that are free, or give way."""
    places = [{'id': f'p{i}', 'coord': at(150 * i, 0), 'symbol': 'camp', 'name': name}
              for i, name in enumerate(PLACE_NAMES[:4])]
    show(page, base_state('close places'), scene(places), 2)
    page.run('MapView.map.jumpTo({ center: %s, zoom: 11.5 }); done(null);'
             % json.dumps(at(225, 0)))
    bring(page, at(225, 0), (740, 330))
    look(page, 'four places 150 m apart at zoom 11.5', 4, names_at_least=2)
    page.shot('map-labels-close-places')


def chosen_tracks(page):
    """Every history track chosen at 1040 x 680, with the caption, the graph button and places
    near the pins; then the map moved to bring the pins and places under each thing over it."""
    state = chosen('all chosen', 'BY DATE')
    for section in state['history']['sections']:
        for each in section['rows']:
            each['selected'] = True
            each['color'] = '#e8501a'
    state['preview'] = {'title': '6 TRACKS', 'km': '74', 'driving': '8:40', 'text': '6 tracks',
                        'swatches': [{'color': '#e8501a', 'label': f'Track {i}'}
                                     for i in range(6)]}
    state['graph'] = {'button': True, 'open': False, 'show': False}
    # A planner's map drawn: the map switch shows, the base map chosen on HISTORY.
    state['plan']['garmin'] = {'key': 'k1', 'hidden': [], 'name': 'Northern Cape'}
    # Six tracks from one spot, each a stop at its far end and a place near that stop.
    ends = [at(2500 * math.cos(i * math.pi / 3), 2500 * math.sin(i * math.pi / 3))
            for i in range(6)]
    lines = [{'coords': [at(0, 0), end], 'color': colour, 'kind': 'planned', 'width': 3}
             for end, colour in zip(ends, ['#e8501a', '#e6b021', '#2d9695', '#b0393b',
                                           '#5c7dd3', '#e8501a'])]
    pins = [{'coord': end, 'color': '#201d19', 'label': name, 'kind': 'via'}
            for end, name in zip(ends, PIN_NAMES)]
    pins.append({'coord': at(0, 0), 'color': '#201d19', 'label': 'Start at the farm gate',
                 'kind': 'via'})
    # Places north-east of the stops, their names beside the stops' labels, one south-west of the
    # first stop where its name would lie over the stop's label, and one by the start.
    places = [{'id': f'q{i}', 'coord': [end[0] + 150 * METRE_LON, end[1] + 200 * METRE_LAT],
               'symbol': 'water', 'name': name} for i, (end, name) in
              enumerate(zip(ends, PLACE_NAMES))]
    places += [{'id': 'q6', 'coord': at(60, 40), 'symbol': 'flag', 'name': 'The farm gate'},
               {'id': 'q7', 'coord': [ends[0][0] - 1300 * METRE_LON,
                                      ends[0][1] - 180 * METRE_LAT],
                'symbol': 'summit', 'name': 'Hill over the stop'}]
    west, south = at(-2600, -2600)
    east, north = at(2600, 2600)
    show(page, state, scene(places, pins, lines, [west, south, east, north]), 3)
    look(page, 'every track chosen, framed', len(places), names_at_least=3, pins_at_least=3)
    page.shot('map-labels-chosen')
    # The last stop and its place brought under each thing over the map, at its middle and at
    # its edges.
    stop = ends[0]
    for selector in ('#graph-open', '#map-style', '#caption', '#log-open', '#panel'):
        left, top, right, bottom = box_of(page, selector)
        middle = (top + bottom) / 2
        for x, y in (((left + right) / 2, middle), (left - 20, middle), (right - 10, top - 8),
                     (left + 10, bottom + 6)):
            if selector == '#panel' and x < right - 40:
                continue
            bring(page, stop, (x, y))
            look(page, f'the stop brought to {round(x)},{round(y)} by {selector}', len(places),
                 names_at_least=1)
    bring(page, stop, box_of(page, '#map-style')[:2])
    settle(page)
    page.shot('map-labels-under-buttons')


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && maplibregl.getRTLTextPluginStatus() === 'loaded'
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    page.driver.s('POST', '/window/rect', {'width': 1040, 'height': 680})
    close_places(page)
    chosen_tracks(page)
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'nothing failed on the page', logged)


if __name__ == '__main__':
    run_page_test(exercise)

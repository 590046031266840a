#!/usr/bin/env python3
"""Names of 64 KiB from other programs: cut where the page shows them, the caption card held to a
height that leaves the notice and the map's buttons on the screen, and the map's labels short
enough for its label engine, which otherwise fails about once a second.

Run inside `dbus-run-session`. Usage:
    long_names_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import base_state, check, row, run_page_test

# Spaces let the text wrap as a long caption does; the last word is not reached by any cut.
LONG = ('Karoo crossing ' * 4400)[:64 * 1024 - 3] + 'END'
RIGHT_TO_LEFT = '\u05de\u05d7\u05e0\u05d4 \u0645\u062e\u064a\u0645 ' * 3000


def long_state(version):
    state = base_state(version)
    state['toSend'] = {'sections': [{'title': 'ROUTES', 'note': '', 'rows': [
        row('a', LONG, canRename=True), row('b', RIGHT_TO_LEFT)]}]}
    state['preview'] = {'title': LONG, 'km': '212', 'text': LONG,
                        'swatches': [{'color': '#8B5A2B', 'label': LONG}]}
    state['notice'] = {'text': 'Could not read trip.gpx. This file is not a GPX file.',
                       'isError': True}
    return state


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    page.feed(long_state('long'))
    page.calls()
    seen = page.value('''(() => {
        const box = (element) => element.getBoundingClientRect();
        const onScreen = (element) => {
          const r = box(element);
          return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
        };
        const caption = document.getElementById('caption');
        return {
          captionHeight: Math.round(box(caption).height),
          captionTitle: caption.querySelector('.caption-title').textContent.length,
          swatches: [...caption.querySelectorAll('.swatch-item')].map(
            (item) => item.textContent.length),
          rowTitles: [...document.querySelectorAll('#list .row-title')].map(
            (title) => title.textContent.length),
          rowHeight: Math.round(box(document.querySelector('#list .row')).height),
          notice: onScreen(document.getElementById('notice')),
          buttons: [...document.querySelectorAll('#map-buttons > :not(.hidden)')].map(
            (element) => [element.id, onScreen(element)]),
          height: innerHeight,
        };
      })()''')
    check(seen['captionHeight'] <= 0.6 * seen['height'] + 1,
          'the caption card of a 64 KiB name is held in height', seen)
    check(seen['captionTitle'] <= 81 and seen['swatches']
          and all(length <= 81 for length in seen['rowTitles'] + seen['swatches']),
          'the caption title, its swatches and the rows show the names cut', seen)
    check(seen['notice'] and seen['buttons'] and all(shown for _, shown in seen['buttons']),
          'the notice and the map buttons stay on the screen', seen)
    page.shot('long-names')

    # Renaming starts from the whole name, and an unchanged name sends nothing.
    page.run('''document.querySelector('#list .row .icon-pencil').closest('button').click();
                  done(null);''')
    field = page.value("document.querySelector('#list .row-title input').value")
    check(field == LONG, 'the rename field holds the whole name', len(field))
    page.key('\ue00c')
    check(page.calls() == [], 'an unchanged name sends nothing', None)

    # Pins and places of 64 KiB names on the map: labels cut, and the map's label engine does not
    # fail, which it did about once a second with the whole name.
    scene = {'lines': [{'coords': [[30, -1], [30.2, -1]]}],
             'pins': [{'coord': [30, -1], 'label': LONG, 'kind': 'via'},
                      {'coord': [30.2, -1], 'label': RIGHT_TO_LEFT, 'kind': 'via'}],
             'bounds': [30, -1.05, 30.2, -0.95], 'fit': None, 'tags': None, 'edit': None,
             'drag': None, 'places': [{'id': 'p1', 'coord': [30.1, -1], 'symbol': 'camp',
                                       'name': LONG}],
             'placesOpen': None, 'placesEditable': False}
    page.run(f'''
        MapView.setScene({json.dumps(scene)});
        const map = MapView.map;
        // Placement runs again on each frame that moves; three still frames after the framing
        // settle it, as the failure came with the first placements.
        let frames = 0;
        const settle = () => {{
          if (map.isMoving() || !map.loaded()) return setTimeout(settle, 20);
          map.triggerRepaint();
          frames += 1;
          if (frames < 30) return requestAnimationFrame(settle);
          done(null);
        }};
        settle();''')
    labels = page.value('''MapView.map.querySourceFeatures('gpx-pins').map(
                             (feature) => feature.properties.label.length)''')
    check(labels and all(length <= 41 for length in labels), 'pin labels are cut', labels)
    names = page.value('''MapView.map.querySourceFeatures('gpx-place-names').map(
                            (feature) => feature.properties.name.length)''')
    check(names and all(length <= 41 for length in names), 'a place on the map shows its name cut',
          names)
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'no script error is logged', logged)
    page.shot('long-names-map')


if __name__ == '__main__':
    run_page_test(exercise)

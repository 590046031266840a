#!/usr/bin/env python3
"""Names in other scripts in the real window: the page's three faces draw Latin with its
extensions, Greek and Cyrillic from the packed files alone, and the map finds every glyph range
its labels of such names ask for.

Run inside `dbus-run-session`. Usage:
    faces_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import base_state, check, row, run_page_test

NAMES = ['Łódź Őrség Şile Київ', 'Αθήνα Θεσσαλονίκη', 'Қарағанды Өскемен', 'Ș Ț Cần Thơ',
         'Nuku‘alofa «Ηράκλειο»']
# The map's labels come from Noto Sans, which has every letter of Latin Extended Additional.
MAP_NAMES = NAMES + ['Al Ḩudaydah']

# The letters of the text that the element's faces do not draw themselves, with the generic
# families left out of its stack. A letter none of the named faces has comes from the generic at
# the end, so it measures the same with two different generics only when a named face draws it.
FOREIGN = '''
    const element = document.querySelector(%s);
    const look = getComputedStyle(element);
    const named = look.fontFamily.split(',').map((f) => f.trim())
      .filter((f) => !['sans-serif', 'serif', 'monospace', 'system-ui'].includes(f)).join(', ');
    const canvas = document.createElement('canvas').getContext('2d');
    const width = (chars, generic) => {
      canvas.font = `${look.fontWeight} 40px ${named}, ${generic}`;
      return canvas.measureText(chars).width;
    };
    const text = element.textContent;
    document.fonts.ready.then(() => Promise.all([...new Set(text)].map((c) =>
        document.fonts.load(`${look.fontWeight} 40px ${named}`, c)))).then(() =>
      done({ weight: look.fontWeight, named, text,
             foreign: [...new Set(text)].filter((c) => c.trim()
               && width(c, 'monospace') !== width(c, 'serif')) }));'''

def exercise_faces(page):
    # The names where the page shows them in each of its three faces: the caption's title
    # (display), a section's title (label), rows' titles (text) and a row's note (text, regular).
    state = base_state('names')
    text = ' '.join(NAMES)
    state['toSend'] = {'sections': [{'title': text, 'rows': [
        row(f'n{i}', text if i == 0 else name, note=text) for i, name in enumerate(NAMES)]}]}
    state['preview'] = {'title': text, 'figures': [], 'km': '12', 'driving': None, 'text': '',
                        'swatches': []}
    page.feed(state)
    for selector in ('.caption-title', '.section-strip .label', '.row-title', '.row-note'):
        seen = page.run(FOREIGN % json.dumps(selector))
        check(seen['foreign'] == [] and seen['text'],
              f'{selector} draws every letter of the names in its packed face', seen)
    page.shot('faces-names')


def exercise_map_glyphs(page):
    page.map_loaded()
    # Every glyph range the map asks for from now on, and what it was answered.
    page.run('''
        window.glyphAnswers = [];
        const fetched = window.fetch;
        window.fetch = (request, ...rest) => {
          const url = String(request.url ?? request);
          return fetched(request, ...rest).then((answer) => {
            if (url.includes('/fonts/')) {
              window.glyphAnswers.push([decodeURIComponent(url.split('/fonts/')[1]),
                                        answer.status]);
            }
            return answer;
          });
        };
        window.mapErrors = [];
        window.MapView.map.on('error', (event) => window.mapErrors.push(String(event.error)));
        done(null);''')
    # One above the other, far enough apart that no label hides another.
    pins = [{'coord': [20, -20 + i * 0.25], 'label': name, 'kind': 'via'}
            for i, name in enumerate(MAP_NAMES)]
    page.run(f'''window.MapView.map.once('idle', () => done(null));
        window.MapView.setScene({{ lines: [], pins: {json.dumps(pins)},
                                   bounds: [19.9, -20.1, 20.1, -18.6], fit: null }});''')
    seen = page.value('{ answers: window.glyphAnswers, errors: window.mapErrors }')
    asked = {name.split('/')[1] for name, _ in seen['answers']}
    check({'256-511.pbf', '512-767.pbf', '768-1023.pbf', '1024-1279.pbf',
           '7680-7935.pbf'} <= asked,
          'the labels ask for the Latin Extended, Greek and Cyrillic ranges', sorted(asked))
    failed = [answer for answer in seen['answers'] if answer[1] != 200]
    check(failed == [] and seen['errors'] == [], 'every glyph range asked for is served',
          (failed, seen['errors']))
    drawn = page.value('''window.MapView.map.queryRenderedFeatures({ layers: ['gpx-pin-labels'] })
        .map((f) => f.properties.label)''')
    check(sorted(set(drawn)) == sorted(MAP_NAMES), 'each name is drawn on the map', drawn)
    page.shot('faces-map')


def exercise(page):
    page.run('''const wait = () => document.getElementById('version').textContent
                  ? done(null) : setTimeout(wait, 10); wait();''')
    exercise_faces(page)
    exercise_map_glyphs(page)
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'nothing failed on the page', logged)


run_page_test(exercise)

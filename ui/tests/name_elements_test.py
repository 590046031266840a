#!/usr/bin/env python3
"""Every name the page shows that a user or a file gave (a track, place, map, trip, file, GPS or
route) is an element made by the one helper of names.js, which marks it `data-name`. In every tab,
view and dialog, with a name written right to left, one mixing both directions that opens with a
figure, and a long one, each marked element that is in sight shows the name's first word inside
its visible box (a name is cut, if at all, at its own end), and the words of the sentence around a
name keep their order: the word before it stands left of it, the word after it right of it.

Run inside `dbus-run-session`. Usage:
    name_elements_test.py <page_peer program> <folder for the screenshots>
"""

import json

from cut_names_test import history as group_sheet
from page_driving import check, run_page_test
from plan_test import GARMIN, js_click, place, places_state, trip_state, trips_state
from text_boxes_test import IN_SIGHT, SIZES, faces, isolated, settled

NAMES = {
    'right to left': 'رحلة طويلة جدا إلى الشمال عبر الجبال والوديان والصحراء الكبرى 2025',
    # Its first word is its figure, which a right-to-left reader reads first: on the right.
    'mixed': '12 يوما في الصحراء — Ridge loop',
    'long': 'A very long trip to the north across the mountains and valleys of the Northern Cape',
}

# Every marked name in sight, and what is wrong with it: its first word not inside the boxes
# around it that clip (the window too), or a word of its sentence standing on the wrong side of
# it on its line. A name wholly out of sight (a list scrolled, a map mark off the map) is passed.
WALK = IN_SIGHT + '''
    const rects = (node, start, end) => {
      const range = document.createRange();
      range.setStart(node, start);
      range.setEnd(node, end);
      return [...range.getClientRects()].filter((r) => r.width > 0);
    };
    const MARKS = /[\\s\\u2066-\\u2069]/;
    // The letters of a node next to the name: its last or its first one that is not blank.
    const letterBeside = (node, last) => {
      const text = node?.nodeType === Node.TEXT_NODE ? node
        : node?.nodeType === Node.ELEMENT_NODE ? (last ? node.lastChild : node.firstChild) : null;
      if (!text || text.nodeType !== Node.TEXT_NODE) return null;
      let at = last ? text.data.length - 1 : 0;
      while (at >= 0 && at < text.data.length && MARKS.test(text.data[at])) at += last ? -1 : 1;
      if (at >= text.data.length) at = -1;
      return at < 0 ? null : rects(text, at, at + 1)[0] ?? null;
    };
    const where = (element) => [element.parentElement, element.parentElement?.parentElement]
      .map((up) => up?.className || up?.id || up?.tagName).join(' < ');
    let seen = 0;
    const places = new Set();
    const wrong = [];
    for (const name of document.querySelectorAll('[data-name]')) {
      if (!shown(name)) continue;
      const text = name.firstChild;
      if (!text || text.nodeType !== Node.TEXT_NODE) {
        wrong.push(`${where(name)}: no text`);
        continue;
      }
      const own = name.getBoundingClientRect();
      let box = { left: own.left, right: own.right, top: own.top, bottom: own.bottom };
      for (let up = name; up; up = up.parentElement) {
        if (getComputedStyle(up).overflowX !== 'visible') box = clip(box, up.getBoundingClientRect());
      }
      box = clip(box, { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
      if (box.right - box.left < 1 || box.bottom - box.top < 1) continue;
      seen += 1;
      for (let up = name.parentElement, level = 0; up && level < 3; up = up.parentElement) {
        level += 1;
        for (const token of [...up.classList, up.id]) if (token) places.add(token);
      }
      const start = text.data.search(/[^\\s\\u2066-\\u2069]/);
      const blank = text.data.slice(start).search(MARKS);
      const end = blank < 0 ? text.data.length : start + blank;
      const word = rects(text, start, end);
      const label = `${where(name)}: ${text.data.slice(start, end)}`;
      if (!word.length || !word.every((r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5
                                       && r.top < box.bottom && r.bottom > box.top)) {
        wrong.push(`${label}: the first word is not in sight ${JSON.stringify(
          [word.map((r) => [r.left, r.right].map(Math.round)), [box.left, box.right].map(Math.round)])}`);
      }
      // What the name's box lets show of it: a cut name's letters past its box are not drawn.
      const parts = rects(text, 0, text.data.length).map((r) => clip(r, box))
        .filter((r) => r.right - r.left > 0.5);
      const onLine = (r) => parts.filter((p) => Math.abs(p.top - r.top) < 3);
      const before = letterBeside(name.previousSibling, true);
      const after = letterBeside(name.nextSibling, false);
      if (before && !onLine(before).every((p) => before.right <= p.left + 1.5))
        wrong.push(`${label}: the word before it is not left of it`);
      if (after && !onLine(after).every((p) => after.left >= p.right - 1.5))
        wrong.push(`${label}: the word after it is not right of it`);
    }
    done({ seen, places: [...places], wrong });'''

# Each line of the log window reads from its start: its first letter is the leftmost of its line.
LOG_LINES = '''
    done([...document.querySelectorAll('#log-text .log-line')].map((line) => {
      const range = document.createRange();
      range.selectNodeContents(line);
      const all = [...range.getClientRects()].filter((r) => r.width > 0);
      const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      const first = walker.nextNode();
      const at = first.data.search(/[^\\s\\u2066-\\u2069]/);
      if (at < 0) return true;
      range.setStart(first, at);
      range.setEnd(first, at + 1);
      const letter = range.getClientRects()[0];
      return !letter || all.filter((r) => Math.abs(r.top - letter.top) < 3)
        .every((r) => r.left >= letter.left - 0.5);
    }));'''


def more_faces(version, name):
    """The places a name stands that the tab faces leave out: TO SEND's notes and tags, the map to
    plan on, its notice and its switch, a deleted place, and the map's place marks."""
    made = dict(faces(version, name))
    sending = made['to send']
    rows = sending['toSend']['sections'][0]['rows']
    rows[0]['note'] = f'5 pins · 1 stop · {isolated(name + ".gpx")}'
    rows[1].update(tag=f'REPLACES {isolated(name.upper())}',
                   note=f'waits for the trip {isolated(name)} to be deleted on the GPS screen · '
                        f'2 pins · {isolated(name + ".gpx")}')
    trips = trips_state(version)
    trips['plan']['trips']['list'][0]['name'] = name
    trips['plan']['trips']['map']['name'] = name
    trips['plan']['mapNotice'] = {'kind': 'trouble', 'title': 'MAP FILE NOT FOUND',
                                  'file': f'{name}.img', 'text': ' is not where it was.',
                                  'find': None, 'again': None}
    trips['plan']['garmin'] = dict(GARMIN, name=name,
                                   search=f'FIND A PLACE ON {isolated(name.upper())}')
    places = places_state(version, [place('p1', name), place('p2', 'Hut')])
    places['places']['deleted'] = (f'{isolated(name)} is gone from this computer. A copy on the '
                                   'GPS stays there.')
    return list(made.items()) + [('plan map', trips), ('plan places gone', places)]


def dialogs(version, name):
    """Each dialog that names something: the state that draws it and how it opens."""
    settings = trip_state(version)
    settings['plan']['settings']['name'] = name
    asking = trips_state(version)
    asking['plan']['trips']['list'][0]['name'] = name
    asking['plan']['trips']['list'][0]['delete']['confirm'] = {
        'title': f'Delete the trip {isolated(name)}?', 'text': f'{isolated(name)} goes.',
        'ok': 'Delete the Trip'}
    return [('group sheet', group_sheet(version, name), '.list-actions .button-plain'),
            ('trip settings', settings, '.trip-name-line .button-plain'),
            ('confirmation', asking, '.trip-row .row-actions .button-plain'),
            ('log window', trips_state(version), '#log-open')]


def walk(page, what, least):
    settled(page)
    seen = page.run(WALK)
    check(seen['seen'] >= least and not seen['wrong'],
          f'{what}: each name shows its first word and keeps its sentence in order', seen)
    return seen['places']


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    places = set()
    version = 0
    for width, height in SIZES:
        page.driver.s('POST', '/window/rect', {'width': width, 'height': height})
        # The larger window with the name written right to left alone, to keep the test short.
        for which, name in list(NAMES.items())[:None if width == SIZES[0][0] else 1]:
            log = (f'10:00:01 opened {isolated(name + ".gpx")}: 120 points\n'
                   f'10:00:02 {isolated(name)} sent to the GPS')
            page.run("window.__TARNWICK__.invoke('test_answer_log_text', "
                     f"{json.dumps({'header': 'Tarnwick 1.0', 'log': log, 'email': 'a@b.c'})})"
                     '.then(done);')
            for face, state in more_faces(f'{which}-{version}', name):
                version += 1
                state['version'] = f'{face} {version}'
                page.feed(state)
                if face == 'plan places gone':
                    scene = {'lines': [], 'pins': [], 'bounds': [18.3, -34, 18.5, -33.8],
                             'fit': None, 'tags': None, 'edit': None, 'drag': None,
                             'places': [{'id': 'p1', 'coord': [18.4, -33.9], 'symbol': 'camp',
                                         'name': name}],
                             'placesOpen': None, 'placesEditable': False}
                    page.run(f'MapView.setScene({json.dumps(scene)}); done(null);')
                places |= set(walk(page, f'{face} at {width} x {height}, {which}', 1))
                if face == 'plan places gone':
                    page.run(f'MapView.setScene({json.dumps(dict(scene, places=[]))}); done(null);')
            for face, state, opener in dialogs(f'{which}-{version}', name):
                version += 1
                state['version'] = f'{face} {version}'
                page.feed(state)
                # A row's buttons show on hover: clicked as the page's script would.
                js_click(page, opener)
                if face == 'log window':
                    page.until("document.querySelector('#log-text .log-line')")
                    lines = page.run(LOG_LINES)
                    check(len(lines) >= 4 and all(lines),
                          f'the log window at {width} x {height}, {which}: each line reads from '
                          'its start', lines)
                places |= set(walk(page, f'{face} at {width} x {height}, {which}', 1))
                page.shot(f'names-{face.replace(" ", "-")}-{width}-{len(name)}')
                page.key('\ue00c')
    # The places the walk met: every kind of element that shows a name.
    wanted = {'row-title', 'row-note', 'tag', 'place-name', 'map-section-name', 'stop-name',
              'trip-name', 'group-name', 'sheet-title', 'confirm-title', 'confirm-text',
              'log-line', 'style-garmin', 'place-name', 'card-text', 'caption-title', 'col-name',
              'fold-title', 'swatch-item'}
    check(wanted <= places, 'the walk met a name in every kind of place', sorted(wanted - places))
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'no script error is logged', logged)


if __name__ == '__main__':
    run_page_test(exercise, screen='1400x800')

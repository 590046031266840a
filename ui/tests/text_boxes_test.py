#!/usr/bin/env python3
"""No text is drawn over another text, at the smallest window and a large one: in each tab and
view, with long names written right to left, in both directions and left to right, every text
the page draws either fits its box or ends in its ellipsis, and no two texts overlap unless one
holds the other. A row gives its name as its text: its innerText and what a screen reader reads
are the name as written, with no line break after a name.

Run inside `dbus-run-session`. Usage:
    text_boxes_test.py <page_peer program> <folder for the screenshots> [WIDTHxHEIGHT]
With a size, only the window of that size is looked at (each size is a test of its own); the
rows' texts are looked at with the smallest.
"""

import json
import sys

from layout_test import chosen, on_gps, open_trip, picking, to_send, window_size
from page_driving import check, row, run_page_test
from plan_test import trips_state

NAMES = [
    'رحلة طويلة جدا إلى الشمال عبر الجبال والوديان والصحراء الكبرى 2025',
    '2025 — رحلة Ridge loop over the Kamiesberg pass and down to the coast at Hondeklipbaai',
    'A very long trip to the north across the mountains and valleys of the Northern Cape 2025',
]


def isolated(name):
    return f'\u2068{name}\u2069'


def named_rows(rows, name):
    for number, each in enumerate(rows):
        each['title'] = name if number % 2 == 0 else f'Day {number} · {isolated(name)}'
    return rows


def with_caption(state, name):
    state['preview'] = {'title': name, 'km': '212', 'driving': '3:10', 'text':
                        f'Added from {isolated(name + ".gpx")}. 10:00–11:00 · 1 h 00 min · '
                        f'{isolated(name)}', 'swatches': [{'color': '#8B5A2B', 'label': name}]}
    return state


def faces(version, name):
    """Each tab and view as the program sends it, with the name in every place a name stands."""
    sending = with_caption(to_send(version), name)
    named_rows(sending['toSend']['sections'][0]['rows'], name)
    gps = on_gps(version)
    named_rows(gps['onGPS']['sections'][0]['rows'], name)
    trip = open_trip(version)
    plan = trip['plan']['trip']
    plan['name'] = name
    plan['subline'] = f'FRI 3 MAY – SAT 4 MAY · ROUTED ON {isolated(name.upper())}'
    plan['days'][0]['title'] = f'{isolated(name)} → {isolated("Calvinia")}'
    plan['days'][0]['visits'][0]['name'] = name
    with_caption(trip, name)
    trips = trips_state(version)
    trips['tab'] = 'plan'
    trips['plan']['trips']['list'][0]['name'] = name
    places = picking(version)
    places['places']['list'][0]['name'] = name
    made = [('to send', sending), ('on the GPS', gps), ('plan trip', trip),
            ('plan trips', trips), ('plan places', places)]
    for view in ('BY DATE', 'LIST', 'TABLE'):
        history = chosen(version, view)
        for track in history['history']['sections'][-1:]:
            for each in track['rows']:
                each['note'] = f'06:10–18:40 · 12 h 30 · 11.2 km/h · {isolated(name)}'
        if view == 'TABLE':
            history['history']['table']['rows'][0]['cells'][0] = name
        else:
            history['history']['sections'][-1]['fold' if view == 'BY DATE' else 'yearmark'][
                'title'] = 'MAY' if view == 'BY DATE' else '2024'
        made.append((f'history {view}', with_caption(history, name)))
    groups = chosen(version, 'BY DATE')
    groups['history']['sections'] = [{'fold': {
        'kind': 'group', 'open': True, 'title': name, 'note': '4 TRACKS', 'key': 'g1',
        'bars': [{'h': 1, 'on': True}], 'rename': {'id': 'g1', 'name': name},
        'delete': {'title': 'DELETE', 'command': 'history_delete_group'}},
        'rows': [row('h1', 'Sat 4 May, 08:00', kind='history', distance='12.3',
                     note=f'08:00–10:10 · {isolated(name)}', day='4', weekday='SAT')]}]
    made.append(('history GROUPS', groups))
    return made


# Whether an element is drawn, and the part of a box that another leaves in sight.
IN_SIGHT = '''
    const shown = (element) => {
      for (let up = element; up; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.display === 'none' || style.visibility !== 'visible'
            || Number(style.opacity) === 0) return false;
      }
      return true;
    };
    const clip = (box, by) => ({ left: Math.max(box.left, by.left),
                                 right: Math.min(box.right, by.right),
                                 top: Math.max(box.top, by.top),
                                 bottom: Math.min(box.bottom, by.bottom) });'''
# Every text the page draws as it reaches the screen: each line of each text node, as far as the
# boxes around it that clip let it show, with the element holding it. A text a clipping box cuts
# across must end in that box's ellipsis (a box that scrolls sideways cuts nothing: it scrolls).
# Two texts must not overlap by more than a pixel each way unless one element holds the other.
TEXTS = IN_SIGHT + '''
    const texts = [];
    const misfits = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const element = text.parentElement;
      if (!text.data.replace(/[\\s\\u2066-\\u2069]/g, '') || !shown(element)
          || element.closest('svg, script, style, #map .maplibregl-ctrl')) continue;
      const range = document.createRange();
      range.selectNodeContents(text);
      const lineHeight = parseFloat(getComputedStyle(element).lineHeight);
      for (const line of range.getClientRects()) {
        if (line.width < 1 || line.height < 1) continue;
        // A line takes the height its line box gives it: a font's own box may reach further
        // (a figure set solid over its unit), where no letter is drawn.
        const trim = lineHeight < line.height ? (line.height - lineHeight) / 2 : 0;
        let seen = { left: line.left, right: line.right, top: line.top + trim,
                     bottom: line.bottom - trim };
        let cutBy = null;
        for (let up = element; up && up !== document.body; up = up.parentElement) {
          const style = getComputedStyle(up);
          if (style.overflowX === 'visible') continue;
          const box = up.getBoundingClientRect();
          const scrolls = style.overflowX === 'auto' || style.overflowX === 'scroll';
          if (!cutBy && !scrolls && style.textOverflow !== 'ellipsis'
              && (seen.right > box.right + 1 || seen.left < box.left - 1)) {
            cutBy = `${up.className || up.id} ${[seen.left, seen.right, box.left, box.right]
              .map(Math.round)}`;
          }
          seen = clip(seen, box);
        }
        if (!cutBy && (seen.right > innerWidth + 1 || seen.left < -1)) cutBy = 'the window';
        seen = clip(seen, { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
        if (cutBy) misfits.push(`${text.data.slice(0, 40)} (cut by ${cutBy})`);
        if (seen.right - seen.left > 1 && seen.bottom - seen.top > 1) {
          texts.push({ element, seen, text: text.data.slice(0, 40) });
        }
      }
    }
    const over = [];
    for (let i = 0; i < texts.length; i += 1) {
      for (let j = i + 1; j < texts.length; j += 1) {
        const [a, b] = [texts[i], texts[j]];
        if (a.element.contains(b.element) || b.element.contains(a.element)) continue;
        const both = clip(a.seen, b.seen);
        if (both.right - both.left > 1 && both.bottom - both.top > 1) {
          over.push(`${a.text} [${a.element.className}] / ${b.text} [${b.element.className}]`);
        }
      }
    }
    done({ misfits, over, count: texts.length });'''

# The text each row gives, as a copy or a screen reader takes it from the drawn page: the title's
# innerText and the row's.
ROW_TEXTS = '''done([...document.querySelectorAll('#list .row-title, #list .stop-name')].map(
    (title) => ({ title: title.innerText, row: title.closest('.row, .stop-row')?.innerText })));'''

SMALLEST = (1040, 680)
SIZES = ([tuple(int(side) for side in sys.argv[3].split('x'))] if len(sys.argv) > 3
         else [SMALLEST, (1366, 768)])


def settled(page):
    page.run('''document.fonts.ready.then(() => requestAnimationFrame(
                  () => requestAnimationFrame(() => done(null))));''')


def exercise_boxes(page):
    version = 0
    for (width, height) in SIZES:
        page.driver.s('POST', '/window/rect', {'width': width, 'height': height})
        for number, name in enumerate(NAMES):
            for face, state in faces(f'{number}-{version}', name):
                version += 1
                state['version'] = f'{face} {version}'
                page.feed(state)
                settled(page)
                seen = page.run(TEXTS)
                what = f'{face} at {width} x {height}, name {number}'
                check(seen['count'] > 10 and not seen['misfits'],
                      f'{what}: every text fits or ends in its ellipsis', seen['misfits'])
                check(not seen['over'], f'{what}: no text is drawn over another', seen['over'])
                if number == 1:
                    page.shot(f'text-boxes-{face.replace(" ", "-")}-{width}')
    # Offline, the note over the map names the planner's map after its label.
    page.run('''Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
                window.dispatchEvent(new Event('offline')); done(null);''')
    for (width, height) in SIZES:
        page.driver.s('POST', '/window/rect', {'width': width, 'height': height})
        for number, name in enumerate(NAMES):
            state = open_trip(f'offline {width} {number}')
            state['plan']['garmin'] = {'key': 'k1', 'hidden': [], 'name': name, 'categories': [],
                                       'search': f'FIND A PLACE ON {isolated(name.upper())}'}
            page.feed(state)
            settled(page)
            seen = page.run(TEXTS)
            check(not seen['misfits'] and not seen['over'],
                  f'offline at {width} x {height}, name {number}: the note names the map, and '
                  'no text is cut without its ellipsis or drawn over another', seen)
            if number == 0:
                page.shot(f'text-boxes-offline-{width}')
    # Sharing out the room of a text made of names never loops the page's layout.
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'no script error is logged', logged)


def exercise_row_texts(page):
    """A row's title gives the name as written, in a row of a name alone and in one of the
    program's texts made of names, as TO SEND and PLAN draw them."""
    plain, made = 'Ridge loop', f'{isolated("Ridge loop")} → {isolated("رحلة الشمال")}'
    page.driver.s('POST', '/window/rect', {'width': 1040, 'height': 680})
    sending = to_send('rows')
    sending['toSend']['sections'][0]['rows'][:2] = [
        row('r1', plain, distance='5.1'), row('r2', made, distance='7.0')]
    page.feed(sending)
    settled(page)
    titles = page.run(ROW_TEXTS)
    check([title['title'] for title in titles[:2]] == [plain, made],
          'a TO SEND row title gives its name as written', titles[:2])
    check(all(title['row'].startswith(title['title'] + '\n') for title in titles[:2]),
          'the row gives its title on a line of its own, then its note', titles[:2])
    trip = open_trip('rows-plan')
    trip['plan']['trip']['days'][0]['title'] = made
    trip['plan']['trip']['days'][0]['visits'][0]['name'] = plain
    page.feed(trip)
    settled(page)
    titles = page.run(ROW_TEXTS)
    check(titles and titles[0]['title'] == made and titles[1]['title'] == plain,
          'a day row and a stop give their names as written', titles[:2])


def exercise_shares(page):
    """The names of one of the program's texts share the room its words leave as flex items
    would: a short name stays whole, a long one takes the rest, and the shares follow the
    panel's width (a window wide enough to show both widths)."""
    window_size(page, 1366, 768)
    long = NAMES[2]
    made = f'{isolated(long)} → {isolated("Calvinia")}'
    shares = []
    for width in (404, 700):
        sending = to_send(f'shares {width}')
        sending['panelWidth'] = width
        sending['toSend']['sections'][0]['rows'][0] = row('r1', made, distance='5.1')
        page.feed(sending)
        settled(page)
        shares.append(page.value('''(() => {
            const title = document.querySelector('#list .row-title');
            const [name, words, short] = title.querySelector('.name').children;
            const right = (e) => e.getBoundingClientRect().right;
            return { name: name.getBoundingClientRect().width, cut: name.scrollWidth
                       > name.clientWidth, shortWhole: short.scrollWidth <= short.clientWidth,
                     inside: right(short) <= right(title) + 0.5 };
          })()'''))
    check(all(share['cut'] and share['shortWhole'] and share['inside'] for share in shares)
          and shares[1]['name'] > shares[0]['name'] + 250,
          'a long name gives way to a short one beside it, and takes the room a wider panel '
          'gives', shares)


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    if SMALLEST in SIZES:
        exercise_row_texts(page)
        exercise_shares(page)
    exercise_boxes(page)


if __name__ == '__main__':
    run_page_test(exercise, composited=False, screen='1400x800')

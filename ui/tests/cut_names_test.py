#!/usr/bin/env python3
"""A cut name shows its beginning, whichever way it is written: long names written right to left,
left to right and in both, alone and inside the program's own texts, in every place the page cuts
a name (headings, titles, rows, captions, folds, the TABLE, the group sheet, the change sheet, the
graph band), at the smallest window. The page is drawn as on a user's screen drawn in software,
and what reaches the X screen is what is judged: the name's first letter stands inside the box
that cuts it, in ink.

Run inside `dbus-run-session`. Usage:
    cut_names_test.py <page_peer program> <folder for the screenshots>
"""

import json

from editing_test import change_state, graph_state, track
from page_driving import base_state, check, driving, row, run_page_test
from plan_test import trip_state, trips_state

NAMES = {
    'right to left': ('رحلة طويلة جدا إلى الشمال عبر الجبال والوديان 2025', 'rtl'),
    'left to right': ('A very long trip to the north across the mountains and valleys 2025', 'ltr'),
    'Arabic and Armenian': ('رحلة طويلة Երևանից Գյումրի جدا إلى الشمال Վանաձոր عبر الجبال 2025',
                            'rtl'),
    'Armenian and Arabic': ('Երևանից Գյումրի Վանաձոր رحلة طويلة جدا إلى الشمال عبر الجبال 2025',
                            'ltr'),
}


def isolated(name):
    return f'\u2068{name}\u2069'


def to_send(version, name):
    """Rows, a day's row of the program's own, the caption's heading, its swatch and the graph."""
    state = base_state(version)
    state['toSend'] = {'sections': [{'title': 'ROUTES', 'note': '', 'rows': [
        row('a', name, distance='5.1'), row('b', f'{isolated(name)} → {isolated("Lyon")}')]}]}
    state['preview'] = {'title': name, 'km': '5.1', 'text': None,
                        'swatches': [{'color': '#8B5A2B', 'label': f'{isolated(f"{name} {name}")} · 5.4 km'}]}
    state['graph'] = graph_state(version, [track('#e8501a', 10, [10, 20, 30]),
                                           track('#3d8545', 10, [5, 15, 25])],
                                 title=name, key=[{'name': name, 'text': '5.1 KM'},
                                                  {'name': 'Lyon', 'text': '5.4 KM'}])['graph']
    return state


def plan(version, name):
    """The open trip's name, its subline naming the map it is routed on, a stop, a day's row and
    the caption of a dated day: the program's "{trip} · {date}"."""
    state = trip_state(version)
    trip = state['plan']['trip']
    trip['name'] = name
    trip['subline'] = f'FRI 3 MAY – SAT 4 MAY · ROUTED ON {isolated(name.upper())}'
    trip['days'][0]['visits'][0]['name'] = name
    trip['days'][0]['title'] = f'{isolated(name)} → {isolated("Calvinia")}'
    state['preview'] = {'title': f'{isolated(name)} · Sat 4 May', 'km': '402', 'text': None,
                        'driving': '5:00', 'swatches': []}
    return state


def offline(version, name):
    """The note over the map while the planner's map shows offline: its name after the label."""
    state = trip_state(version)
    state['plan']['garmin'] = {'key': 'k1', 'hidden': [], 'name': name}
    return state


def trips(version, name):
    state = trips_state(version)
    state['plan']['trips']['list'][0]['name'] = name
    return state


def history(version, name):
    """A group's fold and the group sheet."""
    state = base_state(version)
    state['tab'] = 'history'
    fold = {'kind': 'group', 'open': False, 'title': name, 'note': '2 TRACKS', 'key': 'g1'}
    state['history'] = {
        'sections': [{'fold': fold, 'rows': []}],
        'groupSheet': {'title': 'ADD 2 TRACKS TO A GROUP', 'sub': '', 'groups': [
            {'id': 'g1', 'name': name, 'inIt': '(1 of 2 in it)', 'count': '4', 'full': False}]},
        'listActions': [{'title': 'GROUP', 'command': 'open_group_sheet'}]}
    return state


def table(version, name):
    state = base_state(version)
    state['tab'] = 'history'
    state['panelWide'] = True
    columns = [{'key': key, 'title': key.upper(), 'numeric': key == 'length', 'sorted': False,
                'ascending': False, 'help': key} for key in ('name', 'start', 'length')]
    rows = [{'id': f'k{i}', 'selected': False, 'color': None, 'help': f'k{i}.gpx',
             'cells': [title, '01-05-2025, 10:00', '5.1 km']}
            for i, title in enumerate((name, 'Track 2'))]
    state['history'] = {'table': {'all': 'ALL 2', 'columns': columns, 'rows': rows},
                        'sections': []}
    return state


def change(version, name):
    state = change_state(version, 'join')
    state['change']['words']['rows'][0]['title'] = name
    return state


# Every text in sight that opens with the name (its first four letters, the isolate marks of the
# program's texts aside), and the box that cuts it, the nearest that clips, when it cuts its line
# with an ellipsis: whether it is cut, its direction, and whether the name's first letter stands
# inside it and every box around it that clips, and the window.
CUTS = '''
    const start = %s.toUpperCase();
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const letters = text.data.replace(/[\\u2066-\\u2069]/g, '').toUpperCase();
      if (!letters.startsWith(start)) continue;
      let cut = text.parentElement;
      while (cut && getComputedStyle(cut).overflowX === 'visible') cut = cut.parentElement;
      // The page cuts a line with an ellipsis; other boxes that clip (a paragraph held to three
      // lines, the map) cut no name.
      if (!cut || getComputedStyle(cut).textOverflow !== 'ellipsis') continue;
      const box = cut.getBoundingClientRect();
      if (box.width === 0 || box.bottom < 0 || box.top > innerHeight) continue;
      let seen = { left: 0, right: innerWidth, top: 0, bottom: innerHeight };
      for (let up = cut; up; up = up.parentElement) {
        if (getComputedStyle(up).overflowX === 'visible') continue;
        const clip = up.getBoundingClientRect();
        seen = { left: Math.max(seen.left, clip.left), right: Math.min(seen.right, clip.right),
                 top: Math.max(seen.top, clip.top), bottom: Math.min(seen.bottom, clip.bottom) };
      }
      const at = text.data.search(/[^\\u2066-\\u2069]/);
      const range = document.createRange();
      range.setStart(text, at);
      range.setEnd(text, at + 1);
      const letter = [...range.getClientRects()].find((r) => r.width > 0);
      const style = getComputedStyle(cut);
      found.push({
        where: [cut, cut.parentElement, cut.parentElement?.parentElement]
          .map((element) => element?.className ?? '').join(' '),
        // Cut by its box, or to a number of letters where a button holds it (the map switch).
        cut: cut.scrollWidth > cut.clientWidth + 1
          || text.data.replace(/[\\u2066-\\u2069]/g, '').endsWith('\u2026'),
        direction: style.direction,
        letter: letter && [letter.left, letter.top, letter.right, letter.bottom].map(Math.round),
        shown: Boolean(letter) && letter.left >= seen.left - 0.5 && letter.right <= seen.right + 0.5
          && letter.bottom > seen.top && letter.top < seen.bottom,
      });
    }
    done(found);'''

SMALLEST = (1040, 680)
# Each place a long name is cut, by the state that draws it, the button that opens its sheet and
# the window's size: the class of the box around it. The graph band keys its lines only in a
# wider window.
PLACES = [
    (to_send, None, SMALLEST, ['row-title', 'caption-title', 'swatch-item', 'graph-title']),
    (to_send, None, (1300, 820), ['graph-key-name']),
    (plan, None, SMALLEST, ['trip-name', 'trip-subline', 'row-title', 'stop-name',
                              'caption-title']),
    (trips, None, SMALLEST, ['row-title']),
    (offline, None, SMALLEST, ['map-note-label']),
    (history, '.list-actions .button-plain', SMALLEST, ['fold-title', 'group-name']),
    (table, None, SMALLEST, ['col-name']),
    (change, None, SMALLEST, ['change-title']),
]


def settled(page):
    """Waits until the page's fonts have loaded and a frame has been drawn with them: a letter
    from a font found on the system comes a frame or more later than its text."""
    page.run('''document.fonts.ready.then(() => requestAnimationFrame(
                  () => requestAnimationFrame(() => done(null))));''')


def inked(page, letter):
    """Whether the X screen shows ink inside the letter's box: more than one colour there, as the
    box's ground alone has one. A letter from a font that is still loading is drawn frames later,
    so the screen is read again after each frame, as long as the script limit allows."""
    left, top, right, bottom = letter
    for _ in driving.rounds():
        pixels = page.screen(left + 1, top + 1, max(1, right - left - 2), max(1, bottom - top - 2))
        if len({pixel for line in pixels for pixel in line}) > 2:
            return True
        page.run('requestAnimationFrame(() => requestAnimationFrame(() => done(null)));')
    return False


def exercise(page):
    page.run('''Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
                window.dispatchEvent(new Event('offline')); done(null);''')
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    for number, (which, (name, direction)) in enumerate(NAMES.items()):
        for place, (make, opener, (width, height), places) in enumerate(PLACES):
            page.driver.s('POST', '/window/rect', {'width': width, 'height': height})
            page.feed(make(number * 10 + place, name))
            if opener:
                page.click(opener)
            settled(page)
            found = page.run(CUTS % json.dumps(name[:4]))
            where = [cut['where'] for cut in found]
            what = f'{make.__name__} at {width} x {height}, {which}'
            check(all(any(place in cut['where'] for cut in found) for place in places),
                  f'{what}: the name is drawn in each place', where)
            for cut in found:
                check(cut['cut'] and cut['direction'] == direction,
                      f'{what}, {cut["where"]}: the name is cut with an ellipsis at its end, in '
                      f'its own direction ({direction})', cut)
                check(cut['shown'] and inked(page, cut['letter']),
                      f'{what}, {cut["where"]}: the name shows its first letter', cut)
            page.shot(f'cut-{make.__name__}-{width}-{number}')
            if opener:
                page.key('\ue00c')


if __name__ == '__main__':
    run_page_test(exercise, composited=False)

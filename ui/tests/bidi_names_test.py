#!/usr/bin/env python3
"""Names written right to left, and names carrying a right-to-left override, beside the page's
own texts: each name keeps its direction to itself, so that the figures beside it read as they
are; and on the map right-to-left labels are shaped by the map library's right-to-left plugin,
served from the page's own assets, with no direction marks drawn as glyphs.

Run inside `dbus-run-session`. Usage:
    bidi_names_test.py <page_peer program> <folder for the screenshots>
"""

import json

from editing_test import graph_state, track
from page_driving import base_state, check, row, run_page_test
from plan_test import GARMIN, place, places_view, trip_state

OVERRIDE = 'Camp\u202eabc'
ARABIC = 'من الرياض إلى جدة'
# A name with its own isolate end: it must not close the page's isolate around it early.
OWN_END = 'Pass\u2069\u202eabc'
CYRILLIC = 'Перевал Дятлова'
MARK = '\u202e'
# The caption's swatches as the program labels them: each name between isolate marks, then its
# figure.
# A day's row as the program names it: from one stop to the next, each name isolated.
DAY = f'\u2068{ARABIC}\u2069 → \u2068Lyon\u2069'
SWATCHES = [f'\u2068Swatch {OVERRIDE}\u2069 · 5.1 km', f'\u2068{ARABIC}\u2069 · 5.4 km']

# The caption's heading: the name, then its figure. Reads where each part of the heading is
# drawn: the name's boxes, the figure's, and the figure's first and last letters, left to right.
HEADING = '''
    const heading = document.querySelector('#caption .caption-heading');
    const title = heading.querySelector('.caption-title');
    const figure = heading.querySelector('.caption-figure');
    const rects = (node, start, end) => {
      const range = document.createRange();
      if (start === undefined) range.selectNodeContents(node);
      else { range.setStart(node, start); range.setEnd(node, end); }
      return [...range.getClientRects()].filter((r) => r.width > 0);
    };
    const text = figure.firstChild;
    const named = rects(title);
    const figured = rects(figure);
    const isolate = title.querySelector('[dir=auto]') ?? title;
    done({
      figure: figure.textContent,
      nameRight: Math.max(...named.map((r) => r.right)),
      nameLeft: Math.min(...named.map((r) => r.left)),
      figureLeft: Math.min(...figured.map((r) => r.left)),
      first: rects(text, 0, 1)[0]?.left,
      last: rects(text, text.length - 1, text.length)[0]?.left,
      isolated: isolate.dir === 'auto' && getComputedStyle(isolate).unicodeBidi === 'isolate'
        && isolate.textContent === title.textContent,
    });'''

# Whether the name a text node holds between isolate marks stands left of the run of the text
# node `after` from `later` to `end`.
NAME_FIRST = '''
    const nameFirst = (text, after, later, end) => {
      const box = (node, from, to) => {
        const range = document.createRange();
        range.setStart(node, from);
        range.setEnd(node, to);
        return [...range.getClientRects()].filter((r) => r.width > 0);
      };
      return Math.max(...box(text, 1, text.data.indexOf('\\u2069')).map((r) => r.right))
        <= Math.min(...box(after, later, end).map((r) => r.left));
    };'''

# Every text of the page holding a name with an override: the element around it must hold that
# name alone, with its direction from its own letters and isolated from what stands beside it.
# Tooltips holding one must hold it between isolate marks.
LEAKS = '''
    const mark = %s;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const seen = [];
    const leaks = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.includes(mark)) continue;
      // A sentence of the program's own, which sets each name it holds between isolate marks.
      const at = node.data.indexOf(mark);
      const opened = node.data.lastIndexOf('\\u2068', at);
      if (opened >= 0 && node.data.indexOf('\\u2069', at) > opened) continue;
      const holder = node.parentElement;
      const where = holder.parentElement?.className || holder.className || holder.id;
      seen.push(where);
      const alone = holder.textContent === node.data;
      if (!alone || holder.dir !== 'auto' || getComputedStyle(holder).unicodeBidi !== 'isolate')
        leaks.push([where, holder.parentElement?.textContent]);
    }
    for (const element of document.querySelectorAll('[title]')) {
      const title = element.title;
      const at = title.indexOf(mark);
      if (at < 0) continue;
      seen.push('title');
      const opened = title.lastIndexOf('\\u2068', at);
      const closed = title.indexOf('\\u2069', at);
      if (opened < 0 || closed < 0 || title.slice(opened + 1, closed).includes('\\u2069'))
        leaks.push(['title', title]);
    }
    done({ seen, leaks });''' % json.dumps(MARK)


def caption_state(version, title):
    state = base_state(version)
    state['preview'] = {'title': title, 'km': '5.1', 'text': None, 'swatches': []}
    return state


def check_heading(page, title, size):
    page.feed(caption_state(f'{title} {size}', title))
    seen = page.run(HEADING)
    check(seen['figure'] == '5.1 KM', f'the heading of {title!r} shows 5.1 KM', seen)
    check(seen['isolated'], f'the heading holds {title!r} isolated, alone in its element', seen)
    check(seen['figureLeft'] >= seen['nameRight'] - 0.5,
          f'the figure stands right of the whole name {title!r} at {size}', seen)
    check(seen['first'] is not None and seen['last'] is not None
          and seen['first'] < seen['last'],
          f'5.1 KM reads left to right beside {title!r} at {size}', seen)


def names_state(version):
    """The names in every place the lists, cards and graph draw one beside other text."""
    state = base_state(version)
    state['tab'] = 'toSend'
    state['toSend'] = {'sections': [{'title': 'ROUTES', 'note': '', 'rows': [
        row('a', f'Row {OVERRIDE}', note='5.1 km · 2 h', distance='5.1', number='01'),
        row('b', ARABIC, distance='5.4'), row('c', CYRILLIC, distance='7'),
        row('d', DAY, distance='9')]}]}
    state['preview'] = {'title': f'Card {OVERRIDE}', 'km': '5.1', 'text': None,
                        'swatches': [{'color': '#8B5A2B', 'label': SWATCHES[0]},
                                     {'color': '#3D8545', 'label': SWATCHES[1]}]}
    graph = graph_state(version, [track('#e8501a', 10, [10, 20, 30]),
                                  track('#3d8545', 10, [5, 15, 25])],
                        title=f'GRAPH {OVERRIDE}',
                        key=[{'name': f'Key {OVERRIDE}', 'text': '5.1 KM'},
                             {'name': ARABIC, 'text': '5.4 KM'}])['graph']
    state['graph'] = graph
    return state


def history_state(version):
    state = base_state(version)
    state['tab'] = 'history'
    fold = {'kind': 'group', 'open': False, 'title': f'Fold {OVERRIDE}', 'note': '2 TRACKS',
            'key': 'g1', 'rename': {'id': 'g1', 'name': f'Fold {OVERRIDE}'}}
    state['history'] = {
        'sections': [{'fold': fold, 'rows': []}],
        'groupSheet': {'title': 'ADD 2 TRACKS TO A GROUP', 'sub': '', 'groups': [
            {'id': 'g1', 'name': f'Group {OVERRIDE}', 'inIt': '(1 of 2 in it)', 'count': '4',
             'full': False}]},
        'listActions': [{'title': 'GROUP', 'command': 'open_group_sheet'}]}
    return state


def plan_state(version):
    state = trip_state(version)
    trip = state['plan']['trip']
    trip['name'] = f'TRIP {OVERRIDE}'
    trip['days'][0]['visits'][0]['name'] = f'Stop {OVERRIDE}'
    state['plan']['mapNotice'] = {'kind': 'trouble', 'title': 'MAP FILE NOT FOUND',
                                  'file': f'File {OVERRIDE}.img',
                                  'text': ' is not where it was.', 'find': None, 'again': None}
    state['plan']['garmin'] = dict(GARMIN, name=f'Map {OVERRIDE}')
    return state


def places_state(version):
    state = trip_state(version)
    state['plan']['trip'] = None
    state['plan']['trips'] = {'list': []}
    state['plan']['mapNotice'] = None
    state['places'] = places_view([dict(place('p1', f'Place {OVERRIDE}'), note='by the river'),
                                   place('p2', ARABIC)])
    state['places']['show'] = True
    return state


def check_isolated(page, what, least):
    seen = page.run(LEAKS)
    check(len(seen['seen']) >= least, f'{what}: the names were drawn', seen)
    check(seen['leaks'] == [], f'{what}: every name is isolated, alone in its element', seen)


def settle_map(page):
    page.run('''const map = MapView.map;
        let frames = 0;
        const settle = () => {
          if (map.isMoving() || !map.loaded()) return setTimeout(settle, 20);
          frames += 1;
          if (frames < 10) return requestAnimationFrame(settle);
          done(null);
        };
        settle();''')


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')

    # The caption's heading: a name written right to left, or overriding to the right-to-left,
    # leaves "5.1 KM" whole and after it, at both sizes of the window.
    for width, height in [(1040, 680), (1280, 800)]:
        page.driver.s('POST', '/window/rect', {'width': width, 'height': height})
        for title in (OVERRIDE, ARABIC, OWN_END, CYRILLIC):
            check_heading(page, title, f'{width} x {height}')
        page.shot(f'bidi-heading-{width}x{height}')

    page.feed(names_state('names'))
    check_isolated(page, 'rows, the caption card and the graph', 4)
    labels = page.value('''[...document.querySelectorAll('#caption .swatch-item')].map(
        (item) => item.textContent)''')
    check(labels == SWATCHES, "the swatches keep the isolate marks of the program's labels",
          labels)
    # Each swatch's figure stands right of its name, the Arabic one's too; a day's row reads from
    # its first stop, written right to left, to the next.
    order = page.run(NAME_FIRST + '''
        const swatches = [...document.querySelectorAll('#caption .swatch-item')].map((item) => {
          const [name, words] = item.querySelectorAll('.name-cut, .name-words');
          return nameFirst(name.firstChild, words.firstChild, 3, words.firstChild.length); });
        const [first, , next] = [...document.querySelectorAll('.row-title')]
          .find((t) => t.textContent.includes('Lyon')).querySelectorAll('.name-cut, .name-words');
        done({ swatches, day: nameFirst(first.firstChild, next.firstChild, 1, 5) });''')
    check(order['swatches'] == [True, True], 'every swatch reads its name, then its figure', order)
    day = order['day']
    check(day, "a day's row reads from its first stop to the next, the first written right to left",
          day)
    page.shot('bidi-names')
    # HISTORY: a group's fold, and the group sheet, where the name stands beside how many of
    # the chosen tracks are in it.
    page.feed(history_state('history'))
    page.click('.list-actions .button-plain')
    shown = page.value("!document.getElementById('group-sheet').classList.contains('hidden')")
    check(shown, 'the group sheet opens', shown)
    check_isolated(page, 'a fold and the group sheet', 2)
    page.key('\ue00c')

    page.feed(plan_state('plan'))
    check_isolated(page, 'the open trip, its stop and the plan notice', 3)
    # Offline the map's note names the planner's map beside its own words.
    page.run('''Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
                window.dispatchEvent(new Event('offline'));
                requestAnimationFrame(() => done(null));''')
    note = page.value('''[...document.querySelectorAll('#map-note .map-note-label [dir=auto]')]
                           .map((e) => e.textContent)''')
    check(note == [f'Map {OVERRIDE}'.upper()], 'offline, the note holds the map name isolated',
          note)
    check_isolated(page, 'the map note', 1)
    page.run('''Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => true });
                window.dispatchEvent(new Event('online')); done(null);''')

    page.feed(places_state('places'))
    check_isolated(page, 'the saved places', 1)

    # The map: the right-to-left plugin is loaded from the page's own assets; pins and places
    # named with an override or in Arabic are labelled with no direction mark left in.
    status = page.value('maplibregl.getRTLTextPluginStatus()')
    check(status == 'loaded', 'the map library has its right-to-left plugin loaded', status)
    scene = {'lines': [{'coords': [[30, -1], [30.2, -1]]}],
             'pins': [{'coord': [30, -1], 'label': OVERRIDE, 'kind': 'via'},
                      {'coord': [30.1, -1], 'label': ARABIC, 'kind': 'via'},
                      {'coord': [30.2, -1], 'label': '\u200fשלום\u2066x\u2069\u061c', 'kind': 'via'}],
             'bounds': [30, -1.05, 30.2, -0.95], 'fit': None, 'tags': None, 'edit': None,
             'drag': None, 'places': [{'id': 'p1', 'coord': [30.05, -1], 'symbol': 'camp',
                                       'name': f'Mark {OVERRIDE}'}],
             'placesOpen': None, 'placesEditable': False}
    page.run(f'MapView.setScene({json.dumps(scene)}); done(null);')
    settle_map(page)
    labels = page.value('''MapView.map.querySourceFeatures('gpx-pins').map(
                             (feature) => feature.properties.label)''')
    check(sorted(set(labels)) == sorted(['Campabc', ARABIC, 'שלוםx']),
          'pin labels keep their letters and lose their direction marks', labels)
    check_isolated(page, 'a place on the map', 1)
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'no script error is logged', logged)
    page.shot('bidi-map')


if __name__ == '__main__':
    run_page_test(exercise)

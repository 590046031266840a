#!/usr/bin/env python3
"""The panel's layout under a real pointer, in the real window at its smallest size: every
control on one line and inside the panel, rows that do not move when pointed at, the panel edge
grabbed on either side of its line, only the palette's colours, the arrow over the map, and each
tab's list starting at its top.

Run inside `dbus-run-session`. Usage:
    layout_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import base_state, check, row, run_page_test
from plan_test import button, place, places_state, trip_state, trips_state

BADGES = {'toSend': '12', 'plan': '3', 'onGPS': '148', 'history': '1,204'}
TAB, RIGHT = '\ue004', '\ue014'

# Notes of a length near what one line holds beside the row's icons.
NOTES = ['Cape Town to Calvinia on the R27 and the R355 pass',
         'Loeriesfontein to Springbok by the Kamiesberg road',
         'Springbok to Augrabies falls, fuel at Pofadder',
         'Augrabies to Upington along the Orange river wine road']


def rows(kind, ticked):
    return [row(f'{kind}{i}', f'Day {i} of the Northern Cape loop', kind=kind, note=note,
                ticked=ticked if ticked is None else i % 2 == 0, number=f'{i + 1:02}',
                distance='212', canRename=True, canDelete=True, canSave=kind == 'item',
                lockedHelp='Kept.' if i == 3 else None)
            for i, note in enumerate(NOTES)]


def with_badges(state, tab):
    state['tab'] = tab
    state['tabs'] = dict(BADGES)
    return state


def to_send(version):
    state = with_badges(base_state(version), 'toSend')
    state['toSend'] = {'sections': [{'title': 'ROUTES', 'note': '4 routes',
                                     'rows': rows('stage', True)}]}
    state['footer'] = {
        'spacing': {'title': 'A SHAPING POINT EVERY', 'km': 25, 'help': 'Shaping points'},
        'destination': {'title': 'SEND TO', 'options': [
            dict(button('INTERNAL MEMORY', 'set_storage', to='internal'), active=True),
            dict(button('SD CARD', 'set_storage', to='card'), active=False)]},
        'bar': {'kind': 'send', 'title': 'SEND 4 ROUTES TO THE GPS', 'enabled': True,
                'action': button('SEND', 'send_to_gps')}}
    return state


def on_gps(version):
    state = with_badges(base_state(version), 'onGPS')
    state['onGPS'] = {'sections': [{'title': 'TRACKS', 'rows': rows('item', False)}]}
    state['footer'] = {'tick': {
        'title': 'TICK', 'enabled': True,
        'buttons': [button('ALL TRACKS', 'mark', which='tracks'),
                    button('LEFTOVERS', 'mark', which='leftovers'),
                    button('EVERYTHING', 'mark', which='everything')],
        'untick': button('UNTICK ALL', 'mark', which='none'),
        'save': dict(button('SAVE 1 AS GPX…', 'gpx_save_ask', place='onGPS'), enabled=True,
                     help='Copies the ticked files')}}
    return state


def history(version):
    state = with_badges(base_state(version), 'history')
    views = [dict(button(title, 'history_view', view=title), active=title == 'BY DATE')
             for title in ('BY DATE', 'GROUPS', 'LIST', 'TABLE')]
    group = {'kind': 'group', 'open': True, 'title': 'Northern Cape loops of 2024', 'note':
             '4 TRACKS', 'bars': [{'h': 0.5, 'on': False}, None, {'h': 1, 'on': True}],
             'rename': {'id': 'g1', 'name': 'Northern Cape'}, 'key': 'g1',
             'delete': button('DELETE', 'history_delete_group', id='g1')}
    state['history'] = {
        'totals': {'figures': [{'value': '18,402', 'label': 'KM'},
                               {'value': '1,204', 'label': 'TRACKS'},
                               {'value': '2,377', 'label': 'HOURS'}],
                   'line': 'SINCE MAY 2019 · KEPT ON THIS COMPUTER', 'views': views,
                   'selectAll': button('SELECT ALL', 'history_select_all'),
                   'deselectAll': button('DESELECT ALL', 'history_deselect_all'),
                   'anyChosen': True},
        'sections': [{'fold': group, 'rows': rows('history', None)}]}
    state['footer'] = {'history': {'add': button('ADD GPX FILES…', 'history_add'),
                                   'buttons': [button('SAVE AS GPX…', 'gpx_save_ask')],
                                   'note': 'Tracks stay where they are.'}}
    return state


def chosen_footer():
    """HISTORY's footer with two tracks chosen, as the program sends it: the chosen line, the
    change buttons, the history's buttons and JOIN's paragraph."""
    return {
        'change': {'title': 'CHANGE', 'buttons': [
            dict(button(title, 'change_start', kind=title.lower()), enabled=title == 'JOIN')
            for title in ('EDIT POINTS', 'TRIM', 'SPLIT', 'JOIN')]},
        'history': {
            'add': button('ADD GPX FILES…', 'history_add'),
            'buttons': [button('FOLDER…', 'open_settings'), button('SAVE 2', 'gpx_save_ask'),
                        button('TRASH 2', 'history_remove')],
            'chosen': {'text': '2 CHOSEN · 24.6 KM',
                       'deselect': button('DESELECT ALL', 'history_deselect'),
                       'group': button('ADD 2 TO GROUP…', 'open_group_sheet')},
            'note': 'JOIN puts chosen tracks end to end, in time order, as one new track. Chosen '
                    'tracks are the ones on the map. They can go into groups of your own; a '
                    'track can be in several, and taking it out of one leaves it in the '
                    'history.'}}


# A track row's note is its times, speed and the track's own name: the longest take the
# three lines a note may have.
TRACK_NOTES = ['06:10–18:40 · 12 h 30 · 11.2 km/h · Springbok to Augrabies falls by the back '
               'roads, fuel at Pofadder and a night by the river',
               '08:00–10:10 · 2 h 10 · 12.5 km/h · Morning loop over the Kamiesberg pass',
               '08:00–10:10 · 2 h 10 · 12.5 km/h']


def chosen(version, view):
    """HISTORY in a view with two of its tracks chosen, as the program sends it: BY DATE with
    the year and a month open, LIST with its year mark and order, or the TABLE. The first rows
    are the tallest a track row gets."""
    state = history(version)
    state['footer'] = chosen_footer()
    state['history']['totals']['views'] = [
        dict(button(title, 'history_view', view=title), active=title == view)
        for title in ('BY DATE', 'GROUPS', 'LIST', 'TABLE')]
    tracks = [row(f'h{i}', f'Sat {4 + i} May, 08:00', kind='history', distance='12.3',
                  note=TRACK_NOTES[min(i // 2, 2)], day=str(4 + i), weekday='SAT',
                  canDelete=True, canSave=True, selected=i < 2,
                  color='#e8501a' if i < 2 else None)
              for i in range(6)]
    bars = [{'h': 0.5, 'on': False}, None, {'h': 1, 'on': True}]
    if view == 'BY DATE':
        state['history']['sections'] = [
            {'fold': {'kind': 'year', 'open': True, 'title': '2024', 'note': '6 · 74 KM',
                      'bars': bars, 'key': 'y'}, 'rows': []},
            {'fold': {'kind': 'month', 'open': True, 'title': 'MAY', 'note': '6 · 74 KM',
                      'bars': bars, 'key': 'm'}, 'rows': tracks}]
    elif view == 'LIST':
        state['history']['totals']['order'] = button('NEWEST FIRST ↓', 'history_order')
        state['history']['sections'] = [
            {'yearmark': {'title': '2024', 'note': '6 · 74 KM'}, 'rows': tracks}]
    else:
        state['panelWide'] = True
        keys = ('name', 'points', 'start', 'end', 'time', 'moving', 'length', 'up', 'down',
                'speed', 'moving speed', 'area')
        state['history']['sections'] = []
        state['history']['table'] = {
            'all': 'ALL 12', 'ticked': {'count': '2', 'km': '24.6', 'time': '4:20',
                                        'points': '1,200'},
            'copy': {'title': 'COPY THE TABLE'}, 'csv': button('SAVE AS CSV…', 'history_csv'),
            'gpx': button('SAVE AS GPX…', 'gpx_save_ask', place='table'),
            'columns': [{'key': key, 'title': key.upper(), 'numeric': key not in keys[:4],
                         'sorted': key == 'start', 'ascending': False, 'help': key}
                        for key in keys],
            'rows': [{'id': f'k{i}', 'selected': i < 2, 'color': None, 'help': f'k{i}.gpx',
                      'cells': [f'Track {i}', '600', '01-05-2025, 10:00', '12:00', '2 h 00',
                                '1 h 50', f'{i}.5 km', '120 m', '118 m', '4.5', '4.9',
                                '1.2 sq km']} for i in range(12)]}
    return state


def open_trip(version):
    state = with_badges(trip_state(version), 'plan')
    state['plan']['mapNotice']['text'] = ('Planning reads Karoo_roads_2024.img from Downloads. '
                                          'Keep it there, or let the app keep it.')
    state['footer'] = {'bar': {'kind': 'send', 'title': 'PUT 2 DAYS IN TO SEND', 'enabled': True,
                               'action': button('', 'plan_to_send')},
                       'notes': [{'signal': False,
                                  'text': 'each day becomes a route, with its stops'}]}
    return state


def picking(version):
    three = [place('p1', 'Augrabies camp'), place('p2', 'Fuel at Pofadder')]
    return with_badges(places_state(version, three, open='p2', picking=True), 'plan')


FACES = [('to send', to_send), ('plan trips', lambda v: with_badges(trips_state(v), 'plan')),
         ('plan trip', open_trip),
         ('plan places', picking), ('on the GPS', on_gps), ('history', history)]

# What does not fit: a control whose text takes more than one line, runs out of its frame, or
# that reaches past the panel's inner edge or its tab; tabs wider than their strip; a row of
# HISTORY's totals on more than one line.
MISFITS = '''(() => {
    const panel = document.getElementById('panel').getBoundingClientRect();
    const found = [];
    const lines = (element) => {
      let most = 0;
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        if (!text.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(text);
        const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        most = Math.max(most, tops.size);
      }
      return most;
    };
    const controls = '#panel button, #panel .label, #panel .footer-title, #panel .tab-title, '
      + '#panel .badge';
    for (const control of document.querySelectorAll(controls)) {
      const box = control.getBoundingClientRect();
      // The history's table scrolls sideways within the panel.
      if (!box.width || !control.checkVisibility() || control.closest('table')) continue;
      const name = control.textContent.trim();
      if (lines(control) > 1) found.push(`on two lines: ${name}`);
      if (control.tagName === 'BUTTON' && control.scrollWidth > control.clientWidth + 1) {
        found.push(`out of its frame: ${name}`);
      }
      if (box.right > panel.right - 1 + 0.5 || box.left < panel.left) found.push(`cut: ${name}`);
      const tab = control.closest('.tab');
      if (tab && box.right > tab.getBoundingClientRect().right + 0.5) found.push(`cut: ${name}`);
    }
    const tabs = document.getElementById('tabs');
    if (tabs.scrollWidth > tabs.clientWidth) found.push('the tabs are wider than the panel');
    for (const row of document.querySelectorAll('#list .totals-row')) {
      const middles = [...row.children].map((child) => child.getBoundingClientRect())
        .filter((box) => box.width).map((box) => Math.round(box.top + box.height / 2));
      if (new Set(middles).size > 1) found.push(`a totals row wraps: ${row.textContent}`);
    }
    return found;
  })()'''

# Where everything in the list stands, to compare before and after pointing.
PLACES = '''[...document.querySelectorAll(`#list .row, #list .fold, #list .tick-box,
    #list .row-number, #list .row-title, #list .row-note, #list .row-distance, #list .fold-note,
    #list .fold-title`)].map((e) => {
      const box = e.getBoundingClientRect();
      return [e.className, box.left, box.top, box.width, box.height].join(' ');
    })'''


# What a short window must still show of each list before it is scrolled: how many whole lines
# of which kinds. HISTORY's two whole track rows stand under its totals, an open year and month,
# or the LIST's year mark and order.
IN_SIGHT = [('history BY DATE', lambda v: chosen(v, 'BY DATE'), '#list .row', 2),
            ('history LIST', lambda v: chosen(v, 'LIST'), '#list .row', 2),
            ('history TABLE', lambda v: chosen(v, 'TABLE'), '#list tr.track-row', 2),
            ('plan trip', open_trip, '#list .stop-row', 2),
            ('to send', to_send, '#list .row', 2),
            ('on the GPS', on_gps, '#list .row', 2),
            ('plan places', lambda v: with_badges(places_state(v, [
                place(f'p{i}', f'Camp {i}') for i in range(5)]), 'plan'), '#list .place-line', 2)]


def whole_in_sight(page, selector):
    return page.value(f'''(() => {{
        const sight = document.getElementById('list').getBoundingClientRect();
        return [...document.querySelectorAll({json.dumps(selector)})].filter((line) => {{
          const box = line.getBoundingClientRect();
          return box.height && box.top >= sight.top - 0.5 && box.bottom <= sight.bottom + 0.5;
        }}).length; }})()''')


def window_size(page, width, height):
    page.driver.s('POST', '/window/rect', {'width': width, 'height': height})
    page.run(f'''const wait = () => innerWidth === {width} && innerHeight === {height}
                  ? requestAnimationFrame(() => done(null)) : setTimeout(wait, 10);
                wait();''')


def pointed(page, selector):
    """Moves the real pointer onto the middle of the element's body."""
    box = page.value(f'''(() => {{ const box = document.querySelector({json.dumps(selector)})
        .getBoundingClientRect(); return [box.left + box.width / 2, box.top + box.height / 2];
        }})()''')
    page.driver.pointer(('move', box[0], box[1]))


def blue_pixels(page, selector):
    """The pixels of the element, in the window's picture, far bluer than any of the palette."""
    picture = page.driver.s('GET', '/screenshot')
    return page.run(f'''const box = document.querySelector({json.dumps(selector)})
          .getBoundingClientRect();
        const image = new Image();
        image.onload = () => {{
          const canvas = document.createElement('canvas');
          canvas.width = image.width;
          canvas.height = image.height;
          const context = canvas.getContext('2d');
          context.drawImage(image, 0, 0);
          const data = context.getImageData(Math.floor(box.left), Math.floor(box.top),
                                            Math.ceil(box.width), Math.ceil(box.height)).data;
          let blue = 0;
          for (let i = 0; i < data.length; i += 4) {{
            if (data[i + 2] > data[i] + 60 && data[i + 2] > data[i + 1] + 20) blue += 1;
          }}
          done(blue);
        }};
        image.onerror = () => done(-1);
        image.src = 'data:image/png;base64,' + {json.dumps(picture)};''')


def exercise(page):
    window_size(page, 1040, 680)

    # Every face of the list with badges on every tab: each control on one line, inside.
    for name, make in FACES:
        page.feed(make(name))
        misfits = page.value(MISFITS)
        check(misfits == [], f'{name}: every control fits on one line at 1040 × 680', misfits)
        page.shot(f'layout-{name.replace(" ", "-")}')

    # Pointing at a row, a trip or a fold moves nothing, and shows its actions.
    for name, make, target, action in (
            ('to send', to_send, '#list .row[data-id="stage1"] .row-body',
             '#list .row[data-id="stage1"] .icon-button'),
            ('on the GPS', on_gps, '#list .row[data-id="item2"] .row-body',
             '#list .row[data-id="item2"] .icon-button'),
            ('history', history, '#list .fold', '#list .fold .button-plain'),
            ('history rows', history, '#list .row[data-id="history0"] .row-body',
             '#list .row[data-id="history0"] .icon-button'),
            ('plan trips', lambda v: trips_state(v), '#list .trip-row .row-body',
             '#list .trip-row .row-actions .button-plain')):
        page.driver.pointer(('move', 900, 600))
        page.feed(make(f'{name} pointed'))
        before = page.value(PLACES)
        pointed(page, target)
        after = page.value(PLACES)
        shown = page.value(f'''(() => {{ const action = document.querySelector(
            {json.dumps(action)}); return action.checkVisibility({{ visibilityProperty: true }})
            && document.elementFromPoint(...(() => {{ const b = action.getBoundingClientRect();
            return [b.left + b.width / 2, b.top + b.height / 2]; }})()) !== null; }})()''')
        moved = [(b, a) for b, a in zip(before, after) if a != b]
        check(moved == [] and shown, f'{name}: pointing moves nothing and shows the actions',
              (moved[:4], shown))
    page.driver.pointer(('move', 900, 600))

    # The edge: a 10 px strip centred on the panel's right edge, and a drag from outside it.
    page.feed(to_send('edge'))
    seen = page.value('''(() => {
        const panel = document.getElementById('panel').getBoundingClientRect();
        const y = panel.top + panel.height / 2;
        const hit = (dx) => document.elementFromPoint(panel.right + dx, y)?.id === 'panel-edge';
        return { right: panel.right, y, grabs: [-5, -3, -1, 0, 2, 4].map(hit),
                 misses: [-7, 6].map(hit) }; })()''')
    check(seen['grabs'] == [True] * 6 and seen['misses'] == [False, False],
          'the edge is grabbed from 5 px inside the panel to 5 px outside', seen)
    page.calls()
    page.driver.drag((seen['right'] + 3, seen['y']), (seen['right'] + 63, seen['y']))
    sent = page.calls(1)
    check(sent == [{'command': 'set_panel_width', 'args': {'width': 464}}],
          'a drag started outside the panel widens it', sent)
    page.feed(to_send('edge back'))

    # Only the palette: the slider, then the focus ring of the button after it.
    page.click('#footer-controls input[type="range"]')
    page.key(RIGHT)
    blue = [blue_pixels(page, '#footer-controls .footer-row')]
    page.key(TAB)
    blue.append(blue_pixels(page, '#footer-controls'))
    check(blue == [0, 0], 'the slider and the focus ring draw in the palette only', blue)
    page.run('document.activeElement.blur(); done(null);')
    cursor = page.value('''getComputedStyle(document.querySelector(
        '#map .maplibregl-canvas-container')).cursor''')
    check(cursor in ('default', 'auto'), 'the map shows the arrow', cursor)

    # Each tab's list starts at its top; a state on the same tab keeps where it was scrolled.
    long = to_send('long')
    long['toSend']['sections'][0]['rows'] = rows('stage', True) * 10
    page.feed(long)
    page.run("document.getElementById('list').scrollTop = 500; done(null);")
    long['version'] = 'long again'
    page.feed(long)
    tops = [page.value("document.getElementById('list').scrollTop")]
    other = history('history top')
    other['history']['sections'][0]['rows'] *= 10
    page.feed(other)
    tops.append(page.value("document.getElementById('list').scrollTop"))
    long['version'] = 'long back'
    page.feed(long)
    tops.append(page.value("document.getElementById('list').scrollTop"))
    check(tops == [500, 0, 0], 'a new tab starts at the top of its list', tops)
    page.calls()

    # The smallest windows still show lines of every list before it is scrolled: the footer's
    # explanations fold to one line there, HISTORY's totals take one line and its folds less
    # height; every control stays on its line, and the totals' line whole in its tooltip.
    for width, height in ((1040, 680), (1280, 800)):
        window_size(page, width, height)
        for number, (name, make, lines, least) in enumerate(IN_SIGHT):
            page.feed(make(f's{number}{width // 100}'))  # a version as short as the program's
            seen = whole_in_sight(page, lines)
            check(seen >= least,
                  f'{name}: at least {least} whole lines in sight at {width} × {height}', seen)
            misfits = page.value(MISFITS)
            check(misfits == [], f'{name}: every control fits at {width} × {height}', misfits)
            page.shot(f'layout-sight-{name.replace(" ", "-")}-{width}')
            if name.startswith('history'):
                tip = page.value('''[...document.querySelectorAll('#list .totals-line')].map(
                    (line) => line.title === line.textContent)''')
                check(tip == [True], f'{name}: the totals line is its own tooltip', tip)
    window_size(page, 1040, 680)
    page.feed(chosen('f1', 'LIST'))
    note = '#footer-controls .footnote'
    folded = [page.value(f"document.querySelector('{note}').getBoundingClientRect().height")]
    page.click(note)
    folded.append(page.value(f"document.querySelector('{note}').getBoundingClientRect().height"))
    page.feed(chosen('f2', 'LIST'))
    folded.append(page.value(f"document.querySelector('{note}').getBoundingClientRect().height"))
    page.click(note)
    folded.append(page.value(f"document.querySelector('{note}').getBoundingClientRect().height"))
    check(folded[0] < 20 and folded[1] > 40 and folded[2] == folded[1] and folded[3] == folded[0]
          and page.calls() == [],
          'a folded explanation opens on a click, stays open through a state, and folds again',
          folded)

    # The map note beside the TABLE's widened panel ends inside the window, at either size.
    for width, height in ((1040, 680), (1280, 800)):
        window_size(page, width, height)
        page.feed(chosen(f'n{width}', 'TABLE'))
        seen = page.value('''(() => { const note = document.getElementById('map-note');
            return [note.getBoundingClientRect().right, innerWidth,
                    getComputedStyle(note.querySelector('.map-note-text')).textOverflow]; })()''')
        check(seen[0] <= seen[1] - 18 + 0.5 and seen[2] == 'ellipsis',
              f'the map note ends 18 px inside a {width} px window beside the TABLE', seen)
        page.shot(f'layout-table-{width}')
    window_size(page, 1280, 800)
    page.feed(chosen('w800', 'LIST'))
    check(page.value(f"document.querySelector('{note}').getBoundingClientRect().height") > 40,
          'a window 800 px high shows the explanations whole', None)
    window_size(page, 1040, 680)


if __name__ == '__main__':
    run_page_test(exercise)

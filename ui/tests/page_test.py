#!/usr/bin/env python3
"""The packed page in the real window: loading, the lists, rows, buttons, confirmations, the
connection picture, failure logging and hostile names.

Run inside `dbus-run-session`. Usage:
    page_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import HOSTILE, base_state, check, connection, row, run_page_test


def to_send_state(version):
    state = base_state(version)
    state['tabs'].update({'toSend': '2', 'onGPS': '0'})
    state['toSend'] = {
        'sections': [
            {'title': 'ROUTES', 'note': '2 routes', 'rows': [
                row('a', 'Cape loop', ticked=True, tickHelp='Send this route', number='01',
                    distance='212', selected=True, canRename=True, canDelete=True,
                    kind='planner', standing='SENT'),
                row('b', 'Karoo', ticked=False, number='02', distance='88', unit='MI',
                    action={'title': 'FIX', 'command': 'fix_route', 'args': {'id': 'b'}},
                    standing='HIDDEN BY ACTION', tag='WAITING', tagSignal=True),
                row('c', 'Old plan', glyph='pin', dimmed=True, lockedHelp='Left alone.'),
            ],
             'action': {'title': 'CLEAR', 'command': 'clear_routes',
                        'confirm': {'title': 'Clear the list?', 'text': 'Two routes.\nNo undo.',
                                    'ok': 'CLEAR'}}},
            {'title': None, 'note': '', 'empty': 'No maps yet.', 'rows': []},
        ],
        'listActions': [{'title': 'BROKEN', 'command': 'missing_command'}],
    }
    state['footer'] = {'bar': {'kind': 'send', 'title': 'SEND 2 ROUTES TO THE GPS',
                               'enabled': True,
                               'action': {'title': 'SEND', 'command': 'send_to_gps'}}}
    return state


def exercise(page):
    # The page loads its scripts, libraries and faces from the program's own assets under its
    # Content-Security-Policy, and asks for the state and the scene at once.
    page.run('''const wait = () => document.getElementById('version').textContent
                  ? done(null) : setTimeout(wait, 10); wait();''')
    first = page.run('window.__TARNWICK__.invoke("test_calls", {}).then(done);')
    check([call['command'] for call in first if call['command'] != 'map_source'] ==
          ['state', 'scene'], 'the page asks for the state at load, then for its scene', first)
    loaded = page.run('''
        window.violations = [];
        document.addEventListener('securitypolicyviolation',
                                  (event) => window.violations.push(event.violatedDirective));
        document.fonts.load('700 20px "Barlow Condensed"').then((faces) => done({
          libraries: [typeof maplibregl, typeof pmtiles, typeof basemaps],
          faces: faces.length,
          display: getComputedStyle(document.querySelector('.tab-title')).fontFamily,
        }));''')
    check(loaded['libraries'] == ['object', 'object', 'object'] and loaded['faces'] == 1,
          'the libraries and a packed face load from the program', loaded)
    check(page.value("document.getElementById('version').textContent") == 'VERSION first',
          'the first state is drawn', None)

    # Tabs, sections and rows.
    page.feed(to_send_state('rows'))
    seen = page.run('''
        const tabs = [...document.querySelectorAll('#tabs .tab')].map((tab) => [
          tab.dataset.tab, tab.classList.contains('active'),
          tab.querySelector('.badge').classList.contains('hidden') ? null
            : tab.querySelector('.badge').textContent]);
        const rows = [...document.querySelectorAll('#list .row')].map((row) => ({
          title: row.querySelector('.row-title').textContent,
          tick: row.querySelector('.tick-box') ? row.querySelector('.tick-box').classList
            .contains('on') : null,
          selected: row.classList.contains('selected'),
          side: row.querySelector('.row-side > :last-child')?.textContent ?? null,
          unit: row.querySelector('.row-unit')?.textContent ?? null,
          tooltip: row.title,
        }));
        done({ tabs, rows,
               strips: [...document.querySelectorAll('.section-strip')].map((s) => s.textContent),
               quiet: [...document.querySelectorAll('#list .quiet')].map((q) => q.textContent),
               bar: document.querySelector('.footer-bar').textContent,
               drop: document.getElementById('drop-text').textContent });''')
    check(seen['tabs'] == [['toSend', True, '2'], ['plan', False, None], ['onGPS', False, '0'],
                           ['history', False, None]],
          'tabs: the active one and the counts, a count of 0 shown, none where null', seen['tabs'])
    check(seen['rows'] == [
        {'title': 'Cape loop', 'tick': True, 'selected': True, 'side': 'SENT', 'unit': 'KM',
         'tooltip': 'Cape loop note'},
        {'title': 'Karoo', 'tick': False, 'selected': False, 'side': 'FIX', 'unit': 'MI',
         'tooltip': 'Karoo note'},
        {'title': 'Old plan', 'tick': None, 'selected': False, 'side': '',
         'unit': None, 'tooltip': 'Old plan note'}],
        'rows: tick boxes only where ticked is given, the action over the standing remark', seen)
    check(seen['strips'] == ['ROUTESCLEAR2 routes'] and seen['quiet'] == ['No maps yet.'],
          'a titled section gets its strip, an untitled one only its empty line', seen)
    check(seen['bar'] == 'SEND 2 ROUTES TO THE GPS', 'the footer bar', seen['bar'])
    page.shot('to-send')

    # What rows and buttons send.
    page.click('#tabs .tab[data-tab="history"]')
    page.click('#list .row[data-id="b"] .tick-box')
    page.run('''const row = document.querySelector('#list .row[data-id="c"]');
        row.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true, detail: 1 }));
        row.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true, ctrlKey: true,
                                                    detail: 1 }));
        done(null);''')
    page.click('#list .row[data-id="b"] .button-ink')
    page.click('#footer-controls .footer-bar')
    sent = page.calls(6)
    check(sent == [
        {'command': 'set_tab', 'args': {'tab': 'history'}},
        {'command': 'toggle_tick', 'args': {'kind': 'stage', 'id': 'b'}},
        {'command': 'click', 'args': {'kind': 'stage', 'id': 'c', 'extend': True, 'range': False}},
        {'command': 'click', 'args': {'kind': 'stage', 'id': 'c', 'extend': True, 'range': True}},
        {'command': 'fix_route', 'args': {'id': 'b'}},
        {'command': 'send_to_gps', 'args': {}}],
        'a tab asks for itself; tick, Ctrl and Shift clicks, a row action and a button without '
        'arguments send what they should, and the tick box click reaches no row', sent)
    check(page.value("document.querySelector('#tabs .active').dataset.tab") == 'toSend',
          'the page does not switch tabs by itself', None)

    # Renaming: Enter sends the trimmed name; the same name or Escape sends nothing.
    rename = '''const row = document.querySelector('#list .row');
        row.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
        row.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
        const field = row.querySelector('.row-title input');
        field.value = %s;
        field.dispatchEvent(new KeyboardEvent('keydown', { key: %s, bubbles: true }));
        done(row.querySelector('.row-title').textContent);'''
    titles = [page.run(rename % (json.dumps(text), json.dumps(key)))
              for text, key in (('  Cape loop  ', 'Enter'), ('West coast', 'Escape'),
                                ('  Cape  circuit ', 'Enter'))]
    renames = page.sent('rename', 1)
    check(titles[:2] == ['Cape loop', 'Cape loop']
          and renames == [{'kind': 'planner', 'id': 'a', 'name': 'Cape  circuit'}],
        'renaming sends only a trimmed new name and puts the title back otherwise',
        (titles, renames))
    page.feed(to_send_state('rows again'))

    # A button's confirmation: OK runs it; Escape after that runs nothing.
    page.click('.section-strip .button-plain')
    asked = page.value('''{ open: document.getElementById('confirm').open,
        title: document.getElementById('confirm-title').textContent,
        text: document.getElementById('confirm-text').textContent,
        breaks: getComputedStyle(document.getElementById('confirm-text')).whiteSpace,
        ok: document.getElementById('confirm-ok').textContent }''')
    check(asked == {'open': True, 'title': 'Clear the list?', 'text': 'Two routes.\nNo undo.',
                    'breaks': 'pre-line', 'ok': 'CLEAR'}, 'a confirmation asks its question, line breaks kept', asked)
    page.shot('confirm')
    page.click('#confirm-ok')
    page.click('.section-strip .button-plain')
    page.key('\ue00c')
    check(page.calls(1) == [{'command': 'clear_routes', 'args': {}}],
          'OK runs the command once; Escape on the next question runs nothing', None)

    # A delete asks the question the program answers and runs the question's command.
    page.run('''document.querySelector('#list .row .icon-button[title="Delete"]').click();
                const wait = () => document.getElementById('confirm').open ? done(null)
                  : setTimeout(wait, 10); wait();''')
    page.click('#confirm-ok')
    check(page.calls(2) == [{'command': 'request_delete', 'args': {'kind': 'planner', 'id': 'a'}},
                           {'command': 'delete_item', 'args': {'kind': 'planner', 'id': 'r1'}}],
          'a delete confirmed runs the command of the answered question', None)

    # Failures reach the program's log.
    page.click('.list-actions .button-plain')
    refused = page.sent('log_from_window', 1)
    page.run("Promise.reject('plain words'); Promise.reject({ code: 7 }); done(null);")
    logged = [args['text'] for args in refused + page.sent('log_from_window', 2)]
    check(logged == ['command missing_command failed: Command missing_command not found',
                     'unhandled failure: plain words', 'unhandled failure: {"code":7}'],
          'a refused command and uncaught failures are logged through log_from_window', logged)

    # An empty page without sections draws nothing and fails nowhere.
    empty = base_state('empty')
    empty['tab'] = 'onGPS'
    empty['onGPS'] = {}
    page.feed(empty)
    check(page.value("document.getElementById('list').childElementCount") == 0
          and page.calls() == [], 'a page without sections is an empty list, no failure', None)
    page.shot('empty')

    # The connection picture and line, for a few links.
    links = [
        ('off', connection(), 3, None, 'GPS not connected'),
        ('live', connection(plugged=True, mood='live', dot='green', label='GPS connected',
                            title='NÜVI 2797 CONNECTED',
                            trailing={'text': '2.50 GB free',
                                      'button': {'title': 'EJECT', 'command': 'eject'}}),
         0, None, 'GPS connected'),
        ('locked', connection(plugged=True, mood='locked', dot='amber',
                              label='GPS in use by another app', title='LOCKED BY GARMIN EXPRESS',
                              trailing=None), 0, 'badge locked', 'GPS in use by another app'),
        ('trouble', connection(plugged=True, mood='trouble', dot='signal',
                               label='GPS connected but not responding',
                               title='GPS NOT RESPONDING',
                               trailing={'button': {'title': 'TRY AGAIN',
                                                    'command': 'refresh_gps'}}),
         0, 'badge trouble', 'GPS connected but not responding'),
        ('watch', connection(plugged=True, mood='live', dot='green', label='GPS connected',
                             title='FENIX 7 CONNECTED', watch=True), 0, None, 'GPS connected'),
    ]
    for name, line, sparks, badge, label in links:
        state = base_state(f'link {name}')
        state['connection'] = line
        page.feed(state)
        # The plug travels for about 13 frames.
        seen = page.run('''
            const settled = () => {
              const svg = document.getElementById('connection');
              const sparks = svg.querySelectorAll('.spark').length;
              if (%d === 0 && sparks) return setTimeout(settled, 30);
              done({ sparks, label: svg.getAttribute('aria-label'),
                     badge: svg.querySelector('.badge')?.getAttribute('class') ?? null,
                     watch: [...svg.querySelectorAll('circle')].some((c) => c.getAttribute('r')
                                                                           === '31'),
                     dot: document.getElementById('connection-dot').className,
                     title: document.getElementById('connection-title').textContent,
                     trailing: document.getElementById('connection-trailing').textContent });
            };
            setTimeout(settled, 30);''' % sparks)
        trailing = line['trailing'] or {}
        want = {'sparks': sparks, 'label': label, 'badge': badge, 'watch': line['watch'],
                'dot': f'dot {line["dot"]}', 'title': line['title'],
                'trailing': trailing.get('text', '') + trailing.get('button', {}).get('title', '')}
        check(seen == want, f'the connection picture and line: {name}', seen)
        page.shot(f'connection-{name}')
        if 'button' in trailing:
            page.click('#connection-trailing button')
            sent = page.calls(1)
            check(sent == [{'command': trailing['button']['command'], 'args': {}}],
                  f'the line\'s button sends its command with no arguments: {name}', sent)

    # Hostile names show as text and run nothing.
    state = to_send_state('hostile')
    state['toSend']['sections'][0]['rows'][0]['title'] = HOSTILE
    state['toSend']['sections'][0]['title'] = HOSTILE
    state['connection'] = connection(title=HOSTILE, label=HOSTILE)
    state['notice'] = {'text': HOSTILE, 'isError': True, 'copyPath': HOSTILE}
    state['preview'] = {'title': HOSTILE, 'text': HOSTILE, 'swatches': [
        {'color': '#8B5A2B', 'label': HOSTILE}]}
    state['fileModeHelp'] = {'title': HOSTILE, 'lines': [HOSTILE]}
    page.feed(state)
    # Markup taken as such would load its image now: once an image of the same address has
    # failed, its handler would have run.
    page.run('''const probe = new Image();
        probe.onerror = probe.onload = () => requestAnimationFrame(() => done(null));
        probe.src = 'x';''')
    seen = page.value('''{ images: document.querySelectorAll('img').length,
        title: document.querySelector('#list .row .row-title').textContent,
        line: document.getElementById('connection-title').textContent,
        notice: document.querySelector('#notice .notice-text').textContent,
        violations: window.violations }''')
    check(seen == {'images': 0, 'title': HOSTILE, 'line': HOSTILE, 'notice': HOSTILE,
                   'violations': []}, 'markup in names shows as text', seen)
    check(page.calls() == [], 'no script in a name ran', None)
    page.shot('hostile')

    # Thousands of chosen tracks: the card draws the swatches a window can show and counts the rest.
    state = to_send_state('many swatches')
    state['preview'] = {'title': '2 000 tracks together', 'text': '', 'swatches': [
        {'color': '#e8501a', 'label': f'Track {i}'} for i in range(2000)]}
    page.feed(state)
    seen = page.value('''[...document.querySelectorAll('#caption .swatch-item')]
        .map((item) => item.textContent)''')
    check(len(seen) == 121 and seen[119] == 'Track 119' and seen[120] == 'and 1 880 more',
          'a card of 2 000 swatches draws 120 and says how many more', (len(seen), seen[-2:]))



if __name__ == '__main__':
    run_page_test(exercise)

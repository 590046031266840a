#!/usr/bin/env python3
"""The page ends on the program's newest state whatever order the states reach it in: events
delivered out of order or with one left out, and a state pushed while a page that has just asked
for its first state still loads its scripts.

Run inside `dbus-run-session`. Usage:
    state_order_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import base_state, check, row, run_page_test


def numbered(number, version):
    state = base_state(version)
    state['stateNumber'] = number
    return state


def drawn_version(page):
    return page.value("document.getElementById('version').textContent")


def deliver_in_turn(page, states):
    """Sends each state as the event, in the order given, and waits until the page has heard
    them all and drawn what it keeps."""
    texts = json.dumps([json.dumps(state) for state in states])
    page.run(f'''
        const heard = [];
        const stop = window.__TARNWICK__.listen('state', (m) => heard.push(m.payload));
        const texts = {texts};
        const next = (i) => i === texts.length
          ? Promise.resolve()
          : window.__TARNWICK__.invoke('test_state', JSON.parse(texts[i])).then(() => next(i + 1));
        next(0).then(() => {{
          const wait = () => heard.length === texts.length
            ? requestAnimationFrame(() => {{ stop(); done(null); }}) : setTimeout(wait, 10);
          wait();
        }});''')


def reload_with_early_push(page, answered, pushed):
    """Loads the page anew (the window refuses a reload, so the page's address is opened again);
    the peer answers its first `state` with one state and sends the other
    as the event right after, while the page still loads its scripts."""
    page.run(f'''
        window.__TARNWICK__.invoke('test_state', {json.dumps(answered)})
          .then(() => window.__TARNWICK__.invoke('test_push_after_answer', {json.dumps(pushed)}))
          .then(() => done(null));''')
    address = page.driver.s('GET', '/url')
    page.driver.s('POST', '/url', {'url': address})
    page.run('''const wait = () => window.tarnwickFirstState && document.getElementById('version')
                  .textContent ? done(null) : setTimeout(wait, 10); wait();''')
    # The answer and the early event have both been taken once the first state's promise settled
    # and a frame went by.
    page.run('window.tarnwickFirstState.then(() => done(null));')
    page.round_trip()
    return drawn_version(page)


def exercise(page):
    cases = [
        ('in order', [(5, 'five'), (6, 'six'), (7, 'seven')], 'VERSION seven'),
        ('an older state after a newer one', [(10, 'ten'), (12, 'twelve'), (11, 'eleven')],
         'VERSION twelve'),
        ('one left out', [(13, 'thirteen'), (15, 'fifteen')], 'VERSION fifteen'),
        ('the same state twice', [(16, 'sixteen'), (16, 'sixteen again')], 'VERSION sixteen'),
    ]
    for name, states, expected in cases:
        deliver_in_turn(page, [numbered(number, version) for number, version in states])
        seen = drawn_version(page)
        check(seen == expected, f'states delivered {name}: the page ends on the newest', seen)

    # The page's first state: the answer it asked for as it started, and an event the program
    # pushed before app.js listened; whichever is newer stays.
    for what, answer, pushed, expected in (
            ('the event is newer', numbered(20, 'answered'), numbered(21, 'pushed early'),
             'VERSION pushed early'),
            ('the answer is newer', numbered(23, 'answered later'), numbered(22, 'pushed before'),
             'VERSION answered later')):
        seen = reload_with_early_push(page, answer, pushed)
        check(seen == expected, f'a state pushed before the page listened, {what}: the page '
              'ends on the newest', seen)
    page.shot('state-order')
    rows_sent_once(page)
    rows_patched(page)
    sections_kept(page)


def with_rows(number, version, digest, rows):
    """A state whose TO SEND list holds the rows, or, without them, names them by the digest."""
    state = numbered(number, version)
    section = {'title': 'ROUTES', 'note': '', 'rowsDigest': digest}
    if rows is not None:
        section['rows'] = rows
    state['toSend'] = {'sections': [section]}
    state['preview'] = {'title': 'Routes', 'text': '', 'swatchesDigest': f'{digest}-swatches'}
    if rows is not None:
        state['preview']['swatches'] = [{'color': '#e8501a', 'label': one['title']} for one in rows]
    return state


def drawn_titles(page):
    return page.value("[...document.querySelectorAll('#list .row .row-title')]"
                      ".map((title) => title.textContent)")


def drawn_swatches(page):
    return page.value("[...document.querySelectorAll('#caption .swatch-item')]"
                      ".map((item) => item.textContent)")


def rows_sent_once(page):
    """A long list comes once: a state that names it by its digest draws the rows held; one that
    names rows the page does not hold asks for the whole state and draws that."""
    page.run("window.__TARNWICK__.invoke('test_calls').then(() => done(null));")
    rows = [row(f'r{i}', f'Route {i}') for i in range(3)]
    deliver_in_turn(page, [with_rows(30, 'thirty', 'd1', rows),
                           with_rows(31, 'thirty-one', 'd1', None)])
    routes = ['Route 0', 'Route 1', 'Route 2']
    seen = (drawn_version(page), drawn_titles(page), drawn_swatches(page))
    check(seen == ('VERSION thirty-one', routes, routes),
          'a state naming the rows and swatches it sent before draws them', seen)

    whole = with_rows(41, 'the whole state', 'd3', [row('w', 'Whole')])
    page.run(f'''window.__TARNWICK__.invoke('test_answer_state', {json.dumps(whole)})
                   .then(() => done(null));''')
    deliver_in_turn(page, [with_rows(40, 'forty', 'd2', None)])
    page.run('''const wait = () => document.getElementById('version').textContent
                  === 'VERSION the whole state' ? done(null) : setTimeout(wait, 10); wait();''')
    calls = [call['command'] for call in page.run(
        "window.__TARNWICK__.invoke('test_calls').then(done);")]
    seen = (drawn_version(page), drawn_titles(page), calls.count('state'))
    check(seen == ('VERSION the whole state', ['Whole'], 1),
          'a state naming rows the page does not hold: the whole state is asked for and drawn',
          seen)


COLUMNS = ['name', 'points', 'start', 'end', 'time', 'moving', 'length', 'ascent', 'descent',
           'speed', 'movingSpeed', 'area']


def table_row(i, **fields):
    made = {'id': f'k{i}', 'selected': False, 'color': None, 'help': f'600 points · k{i}.gpx',
            'cells': [f'Track {i}', '600', '01-05-2025, 10:00', '12:00', '2 h 00', '–',
                      f'{i / 10:.1f} km', '–', '–', '4.5', '–', '–']}
    made.update(fields)
    return made


def with_table(number, version, digest, rows=None, patch=None, line='100 tracks'):
    """HISTORY's TABLE holding the rows, or naming them by the digest and a patch, under totals
    with that line."""
    state = numbered(number, version)
    state['tab'] = 'history'
    state['panelWide'] = True
    columns = [{'key': key, 'title': key.upper(), 'numeric': key not in ('name', 'start', 'end'),
                'sorted': key == 'start', 'ascending': False, 'help': f'Sort by {key}'}
               for key in COLUMNS]
    table = {'all': 'ALL', 'columns': columns, 'rowsDigest': digest}
    if rows is not None:
        table['rows'] = rows
    if patch is not None:
        table['rowsPatch'] = patch if isinstance(patch, list) else [patch]
    table['copy'] = {'title': 'COPY THE TABLE'}
    totals = {'figures': [{'value': '100', 'label': 'TRACKS'}], 'line': line, 'views': [],
              'anyChosen': False}
    state['history'] = {'totals': totals, 'table': table, 'sections': []}
    return state


def drawn_table(page):
    """The table as drawn, every row made (scrolled to its end), and the list then put back."""
    return page.run('''
        const list = document.getElementById('list');
        const look = () => {
          list.scrollTop = list.scrollHeight;
          if (list.querySelector('tbody.row-block tr.row-gap')) { setTimeout(look, 20); return; }
          requestAnimationFrame(() => {
            const html = list.querySelector('table.track-table').outerHTML;
            list.scrollTop = 0;
            requestAnimationFrame(() => done(html));
          });
        };
        look();''')


def patched_and_whole(page, number, patched_state, rows):
    """The table drawn from the patch, and drawn afresh from the rows the patch should make (after
    a state on another tab, so that nothing of it is kept)."""
    deliver_in_turn(page, [patched_state])
    patched = (drawn_version(page), drawn_table(page))
    away = numbered(number + 1, 'away')
    deliver_in_turn(page, [away, with_table(number + 2, 'whole', f'whole{number}', rows)])
    return patched, drawn_table(page)


def rows_patched(page):
    """A long list changed in some rows comes as a patch of the list the page holds: the table
    drawn from it is the table drawn from the whole list, its unchanged rows kept as they were;
    a patch of a list the page does not hold makes it ask for the whole state."""
    rows = [table_row(i) for i in range(100)]
    deliver_in_turn(page, [with_table(60, 'sixty', 't0', rows)])
    page.run('''document.querySelector('tr.track-row[data-id="k5"]').kept = true;
                document.querySelector('#list .totals').kept = true; done(null);''')

    # A row ticked near the top, and the figures of two rows out of sight read.
    read = ['120 m', '118 m', '4.5', '4.9', '1.2 sq km']
    after = [dict(one) for one in rows]
    after[3].update(selected=True, color='#e8501a')
    for i in (95, 96):
        after[i]['cells'] = after[i]['cells'][:7] + read
    patch = {'base': 't0', 'rows': [], 'changes': [
        {'at': [3, 4], 'set': {'selected': True, 'color': '#e8501a'}},
        {'at': [95, 96], 'set': {'cells': after[95]['cells']}},
        {'at': [96, 97], 'set': {'cells': after[96]['cells']}}]}
    deliver_in_turn(page, [with_table(61, 'patched', 't1', patch=patch)])
    kept = page.value('''(() => {
        const line = document.querySelector('tr.track-row[data-id="k5"]');
        const ticked = document.querySelector('tr.track-row[data-id="k3"]');
        const totals = document.querySelector('#list .totals');
        return [line?.kept === true, ticked?.classList.contains('selected'),
                totals?.kept === true]; })()''')
    check(kept == [True, True, True],
          'a patch changes the rows it names and keeps the others, and the totals as they were',
          kept)
    # Totals that show something else are drawn again, still above the table.
    deliver_in_turn(page, [with_table(62, 'new totals', 't1', line='99 tracks')])
    seen = page.value('''[...document.getElementById('list').children].map((child) =>
        [child.className, child.querySelector('.totals-line')?.textContent ?? null,
         child.kept === true])''')
    check(seen == [['totals', '99 tracks', False], ['history-table', None, False]],
          'totals that changed above a kept table are drawn again in their place', seen)

    after[0] = dict(after[0], help='changed')
    patched, whole = patched_and_whole(page, 63, with_table(63, 'patched again', 't1b', patch={
        'base': 't1', 'rows': [], 'changes': [{'at': [0, 1], 'set': {'help': 'changed'}}]}),
        after)
    check(patched[0] == 'VERSION patched again' and patched[1] == whole,
          'the table patched is the table drawn whole', patched[0])

    # Sorted again, a track gone and another added: the order comes with the patch.
    fresh = table_row(200, cells=['New'] + rows[0]['cells'][1:])
    order = [f'k{i}' for i in reversed(range(100)) if i != 50] + ['k200']
    held = {one['id']: one for one in after}
    sorted_rows = [held[id] for id in order[:-1]] + [fresh]
    sorted_rows[1] = dict(sorted_rows[1], selected=True)
    patched, whole = patched_and_whole(page, 70, with_table(70, 'sorted', 't2', patch={
        'base': 'whole63', 'order': order, 'rows': [fresh],
        'changes': [{'at': [1, 2], 'set': {'selected': True}}]}), sorted_rows)
    check(patched[0] == 'VERSION sorted' and patched[1] == whole,
          'a table patched into a new order is the table drawn whole in it', patched[0])

    # The state before was let go by the window: the patch of the state the page drew is taken.
    page.run("window.__TARNWICK__.invoke('test_calls').then(() => done(null));")
    tick_first = {'rows': [], 'changes': [{'at': [0, 1], 'set': {'selected': True}}]}
    deliver_in_turn(page, [with_table(75, 'after a state let go', 't5', patch=[
        dict(tick_first, base='let-go'), dict(tick_first, base='whole70')])])
    calls = [call['command'] for call in page.run(
        "window.__TARNWICK__.invoke('test_calls').then(done);")]
    first = page.value("document.querySelector('tr.track-row').classList.contains('selected')")
    check((drawn_version(page), first, calls.count('state')) ==
          ('VERSION after a state let go', True, 0),
          'a state after one the window let go is patched from the state the page drew',
          (first, calls))

    # A patch of rows the page does not hold: the whole state is asked for and drawn.
    page.run("window.__TARNWICK__.invoke('test_calls').then(() => done(null));")
    whole_state = with_table(81, 'asked whole', 't4', rows)
    page.run(f'''window.__TARNWICK__.invoke('test_answer_state', {json.dumps(whole_state)})
                   .then(() => done(null));''')
    deliver_in_turn(page, [with_table(80, 'a gap', 't3', patch={
        'base': 'never-held', 'rows': [], 'changes': [{'at': [0, 1], 'set': {'selected': True}}]})])
    page.run('''const wait = () => document.getElementById('version').textContent
                  === 'VERSION asked whole' ? done(null) : setTimeout(wait, 10); wait();''')
    calls = [call['command'] for call in page.run(
        "window.__TARNWICK__.invoke('test_calls').then(done);")]
    made = page.value("document.querySelectorAll('table.track-table tr.track-row').length")
    check((calls.count('state'), made > 0) == (1, True),
          'a patch of rows the page does not hold: the whole state is asked for and drawn',
          (calls, made))
    page.shot('rows-patched')



def with_sections(number, version, sections):
    """TO SEND with sections of (title, digest, rows or None, patch or None)."""
    state = numbered(number, version)
    state['toSend'] = {'sections': []}
    for title, digest, rows, patch in sections:
        section = {'title': title, 'note': '', 'rowsDigest': digest}
        if rows is not None:
            section['rows'] = rows
        if patch is not None:
            section['rowsPatch'] = [patch]
        state['toSend']['sections'].append(section)
    return state


def drawn_list(page):
    """The list as drawn, every row made (scrolled to its end), and the list then put back."""
    return page.run('''
        const list = document.getElementById('list');
        const look = () => {
          if (list.querySelector('.row-block:empty')) {
            const end = list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
            list.scrollTop = end ? 0 : list.scrollTop + list.clientHeight;
            setTimeout(look, 20);
            return;
          }
          requestAnimationFrame(() => {
            const html = list.innerHTML;
            list.scrollTop = 0;
            requestAnimationFrame(() => done(html));
          });
        };
        look();''')


def sections_kept(page):
    """A section of a page whose rows changed in some rows keeps what it drew and draws those rows
    again, in sight or in a waiting block; a section that changed otherwise is drawn again in its
    place; the list drawn so is the list drawn whole."""
    routes = [row(f's{i}', f'Stage {i}') for i in range(120)]
    others = [row(f'o{i}', f'Other {i}') for i in range(3)]
    deliver_in_turn(page, [with_sections(90, 'ninety', [('ROUTES', 'L0', routes, None),
                                                        ('OTHERS', 'M0', others, None)])])
    page.run('''for (const found of document.querySelectorAll(
                   '#list .section-strip, #list .row[data-id="s2"], #list .row[data-id="o1"]'))
                  found.kept = true;
                done(null);''')
    # A row in sight and one out of sight chosen; the second section's title changed.
    after = [dict(one) for one in routes]
    for i in (1, 110):
        after[i] = dict(after[i], selected=True)
    patch = {'base': 'L0', 'rows': [], 'changes': [{'at': [1, 2, 110, 111],
                                                     'set': {'selected': True}}]}
    deliver_in_turn(page, [with_sections(91, 'patched', [('ROUTES', 'L1', None, patch),
                                                         ('OTHERS NOW', 'M0', None, None)])])
    kept = page.value('''[...document.querySelectorAll(
        '#list .section-strip, #list .row[data-id="s1"], #list .row[data-id="s2"], '
        + '#list .row[data-id="o1"]')].map((found) => [
          found.querySelector('.label, .row-title').textContent, found.kept === true,
          found.classList.contains('selected')])''')
    check(kept == [['ROUTES', True, False], ['Stage 1', False, True], ['Stage 2', True, False],
                   ['OTHERS NOW', False, False], ['Other 1', False, False]],
          'a section changed in some rows keeps the rest of what it drew; one changed otherwise '
          'is drawn again', kept)
    patched = drawn_list(page)
    deliver_in_turn(page, [numbered(92, 'away'), with_sections(
        93, 'whole', [('ROUTES', 'W1', after, None), ('OTHERS NOW', 'W2', others, None)])])
    check(patched == drawn_list(page), 'the list patched in its sections is the list drawn whole',
          len(patched))
    page.shot('sections-kept')


if __name__ == '__main__':
    run_page_test(exercise)

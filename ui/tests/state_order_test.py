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
    """Loads the page again; the peer answers its first `state` with one state and sends the other
    as the event right after, while the page still loads its scripts."""
    page.run(f'''
        window.__TARNWICK__.invoke('test_state', {json.dumps(answered)})
          .then(() => window.__TARNWICK__.invoke('test_push_after_answer', {json.dumps(pushed)}))
          .then(() => done(null));''')
    page.driver.s('POST', '/refresh', {})
    page.run('''const wait = () => window.tarnwickFirstState && document.getElementById('version')
                  .textContent ? done(null) : setTimeout(wait, 10); wait();''')
    # The answer and the early event have both been taken once the first state's promise settled
    # and a frame went by.
    page.run('''window.tarnwickFirstState.then(() => setTimeout(() =>
                  requestAnimationFrame(() => done(null)), 50));''')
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


if __name__ == '__main__':
    run_page_test(exercise)

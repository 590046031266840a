#!/usr/bin/env python3
"""Typing while states arrive, in the real window: every state draws the panel afresh, and the
field being typed in keeps its text, caret, selection and focus while its row or sheet is still
drawn; nothing is sent until the user commits.

Run inside `dbus-run-session`. Usage:
    typing_test.py <page_peer program> <folder for the screenshots>
"""

import json

from editing_test import change_state, points_state
from page_driving import base_state, check, row, run_page_test
from plan_test import place, places_state, trip_state

ENTER = '\ue007'


def to_send_state(version):
    state = base_state(version)
    state['toSend'] = {'sections': [{'title': 'ROUTES', 'rows': [
        row('a', 'Cape loop', kind='planner', canRename=True),
        row('b', 'Karoo', kind='planner', canRename=True)]}]}
    return state


def type_keys(page, text):
    """Real key presses into whatever has the focus."""
    keys = []
    for key in text:
        keys += [{'type': 'keyDown', 'value': key}, {'type': 'keyUp', 'value': key}]
    page.driver.s('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keys',
                                                     'actions': keys}]})


def focus(page, selector):
    page.run(f'document.querySelector({json.dumps(selector)}).focus(); done(null);')


def typed(page, selector):
    """The field, whether it has the focus, its text and its selection."""
    return page.value(f'''(() => {{
        const field = document.querySelector({json.dumps(selector)});
        return field && [document.activeElement === field, field.value, field.selectionStart,
                         field.selectionEnd]; }})()''')


def with_notice(state, version):
    """The same state again with something else changed, as when a notice's timer ends."""
    again = json.loads(json.dumps(state))
    again['version'] = version
    again['notice'] = {'text': f'Notice {version}', 'isError': False}
    return again


def exercise(page):
    # A row being renamed: the field comes back over the drawn row, its text and selection kept,
    # through two states; Enter then sends what was typed.
    state = to_send_state('rows')
    page.feed(state)
    page.run('''const row = document.querySelector('#list .row[data-id="b"]');
        row.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
        done(null);''')
    page.calls()
    type_keys(page, 'Great Karoo')
    page.run('''document.querySelector('.row-title input').setSelectionRange(2, 5);
                done(null);''')
    page.feed(with_notice(state, 'rows 1'))
    page.feed(with_notice(state, 'rows 2'))
    seen = typed(page, '#list .row[data-id="b"] .row-title input')
    check(seen == [True, 'Great Karoo', 2, 5] and page.calls() == [],
          'a row being renamed keeps its field, text, selection and focus; nothing sent', seen)
    type_keys(page, 'X' + ENTER)
    check(page.calls(1) == [{'command': 'rename', 'args': {'kind': 'planner', 'id': 'b',
                                                          'name': 'GrX Karoo'}}],
          'typing replaces the kept selection; Enter sends the text', None)
    page.feed(to_send_state('renamed'))
    check(page.value("document.querySelectorAll('.row-title input').length") == 0,
          'once sent, the next state draws the row without its field', None)

    # The other fields drawn from the state, each typed in and a state pushed under it.
    three = [place('p1', 'Augrabies camp'), place('p2', 'Fuel at Pofadder')]
    fields = [
        ('a stop', trip_state('stop'), '.stop-editor .name-field', 'Calvinia', None),
        ('a place name', places_state('place', three, open='p2'), '.place-open .name-field',
         'Fuel at Pofadder',
         {'command': 'places_do', 'args': {'what': 'rename', 'id': 'p2',
                                           'text': 'Fuel at Pofadder north'}}),
        ('a place note', places_state('note', three, open='p2'), '.place-note-field',
         'Fuel at Pofadder note',
         {'command': 'places_do', 'args': {'what': 'note', 'id': 'p2',
                                           'text': 'Fuel at Pofadder note north'}}),
        ('a trimmed track', change_state('trim', 'trim'), '#footer-controls .name-field',
         'Cape loop trimmed', {'command': 'change_rename', 'args': {
             'name': 'Cape loop trimmed north', 'part': None}}),
        ('a part of a split', change_state('split', 'split'), '.part-name', 'Cape loop 1',
         {'command': 'change_rename', 'args': {'name': 'Cape loop 1 north', 'part': 0}}),
        ('an edited track', points_state('points'), '#footer-controls .name-field',
         'Cape loop edited', {'command': 'points_rename', 'args': {
             'name': 'Cape loop edited north'}}),
    ]
    for name, state, selector, drawn, left in fields:
        page.feed(state)
        focus(page, selector)
        page.run(f'''const f = document.querySelector({json.dumps(selector)});
            f.setSelectionRange(f.value.length, f.value.length); done(null);''')
        type_keys(page, ' north')
        page.run(f'''document.querySelector({json.dumps(selector)}).setSelectionRange(1, 4,
                     'backward'); done(null);''')
        page.feed(with_notice(state, f'{name} again'))
        seen = typed(page, selector)
        check(seen == [True, f'{drawn} north', 1, 4] and page.calls() == [],
              f'{name}: the field keeps its text, selection and focus; nothing sent', seen)
        # Leaving the field is the commit where the field sends on a change.
        page.run(f'document.querySelector({json.dumps(selector)}).blur(); done(null);')
        sent = page.calls(1 if left else 0)
        check(sent == ([left] if left else []), f'{name}: leaving it sends the text once', sent)

    # A focused field not typed in takes the state's new text and keeps the focus; a field whose
    # place is no longer open goes, and nothing is sent.
    state = places_state('untyped', three, open='p2')
    page.feed(state)
    focus(page, '.place-note-field')
    again = with_notice(state, 'untyped again')
    again['places']['list'][1]['note'] = 'Closes at six'
    page.feed(again)
    seen = typed(page, '.place-note-field')
    check(seen == [True, 'Closes at six', 13, 13], 'an untouched field takes the new text', seen)
    type_keys(page, ' sharp')
    closed = with_notice(state, 'closed')
    closed['places']['open'] = None
    page.feed(closed)
    check(page.value("document.querySelectorAll('.place-note-field').length") == 0
          and page.calls() == [], 'a field whose place closed goes, and sends nothing', None)
    page.shot('typing')


if __name__ == '__main__':
    run_page_test(exercise)

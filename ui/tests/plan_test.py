#!/usr/bin/env python3
"""The PLAN tab in the real window: the trips, the open trip with its days and stop editor, the
saved places, the planner's Garmin map over the map, the place search and the plan's two sheets,
each control checked by the command and arguments it sends.

Run inside `dbus-run-session`. Usage:
    plan_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import HOSTILE, base_state, check, run_page_test


def button(title, command, **args):
    return {'title': title, 'command': command, 'args': args}


def menu(title):
    return {'title': title, 'knownTitle': 'MAPS THE PLANNER KNOWS',
            'installedTitle': 'INSTALLED ON THIS COMPUTER',
            'known': [dict(button('Karoo roads', 'plan_use_map', id='m1'), enabled=True),
                      dict(button('Old map (locked)', 'plan_use_map', id='m2'), enabled=False)],
            'installed': [button('OpenMTBMap', 'plan_installed_map', path='C:/maps/mtb')],
            'choose': button('Choose a File…', 'plan_choose_map')}


def trips_state(version, invitation=False):
    state = base_state(version)
    state['tab'] = 'plan'
    delete = button('DELETE', 'plan_delete_trip', id='t1')
    delete['confirm'] = {'title': 'Delete the trip Cape loop?', 'text': 'Its places go.',
                         'ok': 'Delete the Trip'}
    trips = {'list': [{'name': 'Cape loop', 'note': '3 days', 'km': '812', 'delete': delete,
                       'open': button('', 'plan_open', id='t1')},
                      {'name': 'Karoo', 'note': 'no places yet', 'km': '–',
                       'delete': button('DELETE', 'plan_delete_trip', id='t2'),
                       'open': button('', 'plan_open', id='t2')}],
             'map': {'title': 'THE MAP TO PLAN ON', 'name': 'Karoo roads',
                     'path': '/maps/karoo/gmapsupp.img', 'unusable': None,
                     'keep': button('KEEP IT…', 'plan_keep_ask'), 'menu': menu('ANOTHER MAP…'),
                     'another': button('ANOTHER MAP…', 'plan_choose_map'),
                     'remove': button('REMOVE', 'plan_remove_map')}}
    if invitation:
        trips = {'list': [], 'invitation': {'title': 'PLAN A TRIP', 'body': 'Click places.'}}
    state['plan'] = {'enlarged': False, 'trip': None, 'trips': trips, 'settings': None,
                     'keep': None, 'garmin': None,
                     'mapNotice': {'kind': 'none', 'title': 'NO MAP TO ROUTE ON',
                                   'text': 'Drop a map.', 'fine': 'Maps it can read.',
                                   'choose': button('CHOOSE A MAP…', 'plan_choose_map'),
                                   'menu': menu('CHOOSE A MAP…')}}
    state['places'] = places_view([])
    return state


def stop(id, time, mark, name, what, editor=None):
    return {'id': id, 'time': time, 'mark': mark, 'name': name, 'what': what,
            'editing': editor is not None, 'edit': button('', 'plan_edit_stop', id=id),
            'editor': editor}


def trip_state(version):
    state = base_state(version)
    state['tab'] = 'plan'
    editor = {'id': 's2', 'name': 'Calvinia',
              'stepper': {'label': 'STAYS', 'value': 'no stay',
                          'down': button('−', 'plan_stay', id='s2', minutes=-15),
                          'up': button('+', 'plan_stay', id='s2', minutes=15)},
              'toggles': [button('END THE DAY HERE', 'plan_night', id='s2'),
                          button('ONLY PASS THROUGH', 'plan_through', id='s2')],
              'earlier': button('▲ EARLIER', 'plan_move_stop', id='s2', by=-1),
              'later': button('▼ LATER', 'plan_move_stop', id='s2', by=1),
              'remove': button('REMOVE', 'plan_remove_stop', id='s2')}
    days = [{'number': '01', 'title': 'Cape Town – Calvinia', 'note': 'Fri 3 May · 5 h driving',
             'km': '402', 'unit': 'KM', 'selected': True,
             'select': button('', 'plan_select_day', number=1),
             'visits': [stop('s1', '07:30', '■', 'Cape Town', 'leave'),
                        stop('s2', '11:10', '●', 'Calvinia', 'stop', editor),
                        stop('s3', '12:40', '■', 'Loeriesfontein', 'night')],
             'addHint': 'click the map: it goes before this day\'s night'},
            {'number': '02', 'title': 'Loeriesfontein – Springbok', 'note': 'Sat 4 May',
             'km': '210', 'unit': 'KM, STRAIGHT', 'selected': False,
             'select': button('', 'plan_select_day', number=2), 'visits': None,
             'addHint': None}]
    state['plan'] = {
        'enlarged': False, 'trips': None, 'keep': None, 'garmin': None,
        'trip': {'name': 'CAPE LOOP', 'enlarged': False,
                 'enlarge': button('ENLARGE', 'plan_enlarge'),
                 'figures': [{'value': '612', 'label': 'KM'}, {'value': '2', 'label': 'DAYS'},
                             {'value': '8:10', 'label': 'HOURS DRIVING'}],
                 'subline': 'FRI 3 MAY – SAT 4 MAY · KAROO ROADS · MAP FILE NOT FOUND',
                 'warnSubline': True, 'back': button('‹ ALL TRIPS', 'plan_close'),
                 'saveGPX': button('SAVE AS GPX…', 'gpx_save_ask', place='trip'),
                 'first': None, 'days': days},
        'mapNotice': {'kind': 'keep', 'text': 'Planning reads roads.img from Downloads.',
                      'keep': button('KEEP IT…', 'plan_keep_ask')},
        'settings': {'name': 'Cape loop', 'firstDay': '2024-05-03', 'leaveAt': 450,
                     'leaveText': '07:30', 'shorter': False}}
    state['places'] = places_view([])
    return state


def place(id, name, symbol='flag', lat=-33.9, lon=18.4):
    return {'id': id, 'name': name, 'note': f'{name} note', 'symbol': symbol,
            'symbolName': 'Flag, Blue', 'where': f'{lat}, {lon}', 'lat': lat, 'lon': lon}


def places_view(places, tick=(), open=None, **fields):
    view = {'show': False, 'waiting': False, 'list': places, 'tick': list(tick), 'open': open,
            'picking': False, 'symbols': [{'key': 'camp', 'name': 'Camp'},
                                          {'key': 'fuel', 'name': 'Fuel'},
                                          {'key': 'flag', 'name': 'Flag'},
                                          {'key': 'summit', 'name': 'Summit'},
                                          {'key': 'water', 'name': 'Water'}],
            'deleted': None, 'hasTrips': True}
    view.update(fields)
    return view


def places_state(version, places, **fields):
    state = trips_state(version)
    state['places'] = places_view(places, **fields)
    state['places']['show'] = True
    return state


GARMIN = {'key': 'k1', 'hidden': [3], 'name': 'Karoo roads of the Northern Cape',
          'search': 'FIND A PLACE ON KAROO ROADS',
          'categories': [{'id': 0, 'name': 'Towns'}, {'id': 2, 'name': 'Fuel'},
                         {'id': 3, 'name': 'Danger'}, {'id': 42, 'name': 'Other'}]}


def js_click(page, selector):
    page.run(f'document.querySelector({json.dumps(selector)}).click(); done(null);')


def texts(page, selector):
    return page.value(f'[...document.querySelectorAll({json.dumps(selector)})]'
                      '.map((e) => e.textContent)')


def field(page, selector, value, event='input'):
    page.run(f'''const f = document.querySelector({json.dumps(selector)});
        f.focus(); f.value = {json.dumps(value)};
        f.dispatchEvent(new Event({json.dumps(event)}, {{ bubbles: true }})); done(null);''')


def press(page, selector, key):
    page.run(f'''document.querySelector({json.dumps(selector)}).dispatchEvent(
        new KeyboardEvent('keydown', {{ key: {json.dumps(key)}, bubbles: true }})); done(null);''')


def exercise_trips(page):
    # An invitation: the head has no NEW TRIP; the invitation's own button opens the sheet.
    page.feed(trips_state('invited', invitation=True))
    seen = page.value('''{ head: [...document.querySelectorAll('.plan-head button')]
                             .map((b) => [b.textContent, b.className]),
        invitation: document.querySelector('#list .invitation').textContent }''')
    check(seen['head'] == [['TRIPS', 'active'], ['PLACES', '']]
          and seen['invitation'].startswith('PLAN A TRIPClick places.NEW TRIP'),
          'with an invitation the head has only the switch, the invitation its own NEW TRIP', seen)

    page.feed(trips_state('trips'))
    seen = page.value('''{ head: [...document.querySelectorAll('.plan-head button')]
                             .map((b) => b.textContent),
        rows: [...document.querySelectorAll('#list .trip-row')].map((r) => [
          r.querySelector('.row-title').textContent, r.querySelector('.row-note').textContent,
          r.querySelector('.row-distance').textContent]),
        map: [...document.querySelectorAll('.map-section > *')].map((e) => e.textContent),
        path: document.querySelector('.map-section-path').title,
        notice: document.querySelector('.plan-notice-none').textContent }''')
    check(seen['head'] == ['TRIPS', 'PLACES', 'NEW TRIP'], 'the head: switch and NEW TRIP', seen)
    check(seen['rows'] == [['Cape loop', '3 days', '812KM'], ['Karoo', 'no places yet', '–KM']],
          'a trip row per trip: name, note, km over KM', seen['rows'])
    check(seen['map'][:3] == ['THE MAP TO PLAN ON', 'Karoo roads', '/maps/karoo/gmapsupp.img']
          and seen['map'][3] == 'KEEP IT…ANOTHER MAP…REMOVE'
          and seen['path'] == '/maps/karoo/gmapsupp.img',
          'the map section: title, name, path with its tooltip, keep, the menu, remove', seen)
    check(seen['notice'] == 'NO MAP TO ROUTE ONDrop a map.CHOOSE A MAP…Maps it can read.',
          'the "none" notice offers its menu rather than the plain choose button', seen['notice'])
    page.shot('plan-trips')

    # The switch asks only for the side not shown; a row opens its trip; delete is confirmed.
    page.click('.plan-head .segmented button.active')
    page.click('.plan-head .segmented button:not(.active)')
    page.click('#list .trip-row')
    js_click(page, '#list .trip-row .row-actions button')
    page.click('#confirm-ok')
    check(page.calls(3) == [{'command': 'places_do', 'args': {'what': 'show'}},
                           {'command': 'plan_open', 'args': {'id': 't1'}},
                           {'command': 'plan_delete_trip', 'args': {'id': 't1'}}],
          'the switch, a trip row and its confirmed DELETE send their commands', None)

    # The map menu: heads, items (a disabled one), a separator and the choose item last.
    page.click('.map-section .button-outline')
    seen = page.value('''{ items: [...document.querySelectorAll('.plan-menu > *')].map((e) =>
          [e.className, e.textContent, e.disabled ?? null]),
        below: document.querySelector('.plan-menu').getBoundingClientRect().top
          - document.querySelector('.map-section .button-outline').getBoundingClientRect()
            .bottom }''')
    check(seen['items'] == [
        ['plan-menu-head', 'MAPS THE PLANNER KNOWS', None],
        ['plan-menu-item', 'Karoo roads', False], ['plan-menu-item', 'Old map (locked)', True],
        ['plan-menu-head', 'INSTALLED ON THIS COMPUTER', None],
        ['plan-menu-item', 'OpenMTBMap', False], ['plan-menu-rule', '', None],
        ['plan-menu-item', 'Choose a File…', False]] and seen['below'] == 4,
        'the menu opens 4 px under its button with both lists, a rule and Choose a File…', seen)
    page.shot('plan-map-menu')
    page.click('.plan-menu-item:not(:disabled)')
    check(page.value("document.querySelector('.plan-menu') === null")
          and page.calls(1) == [{'command': 'plan_use_map', 'args': {'id': 'm1'}}],
          'an item closes the menu and runs its button', None)
    page.click('.plan-notice-none .button-ink')
    page.click('#list .plan-head')
    check(page.value("document.querySelector('.plan-menu') === null") and page.calls() == [],
          'a click outside the menu closes it and sends nothing', None)

    # The other notices.
    state = trips_state('gone')
    state['plan']['mapNotice'] = {'kind': 'gone', 'title': 'THE MAP FILE HAS GONE',
                                  'file': 'roads.img', 'text': ' is no longer in Downloads.',
                                  'find': button('FIND THE FILE…', 'plan_choose_map'),
                                  'again': button('ADD THE MAP AGAIN', 'plan_choose_map')}
    page.feed(state)
    seen = page.value('''{ bold: document.querySelector('.plan-notice-trouble p b').textContent,
        text: document.querySelector('.plan-notice-trouble').textContent }''')
    check(seen == {'bold': 'roads.img', 'text': 'THE MAP FILE HAS GONEroads.img is no longer in '
                   'Downloads.FIND THE FILE…ADD THE MAP AGAIN'},
          'any other notice: title, the file in bold before its text, find and again', seen)


def exercise_new_trip(page):
    # The sheet itself is the sheets' (their test drives its fields); NEW TRIP opens it.
    page.feed(trips_state('new trip'))
    page.click('.plan-head .button-ink')
    check(not page.value("document.getElementById('new-trip').classList.contains('hidden')"),
          'NEW TRIP opens the new-trip sheet', None)
    page.shot('plan-new-trip')
    page.key('\ue00c')
    check(page.value("document.getElementById('new-trip').classList.contains('hidden')"),
          'Escape closes it', None)
    check(page.calls() == [], 'opening and closing the sheet sends nothing', None)


def exercise_open_trip(page):
    page.feed(trip_state('trip'))
    seen = page.value('''{
        name: document.querySelector('.trip-name').textContent,
        enlarge: [document.querySelector('.trip-enlarge').textContent,
                  document.querySelector('.trip-enlarge').title],
        figures: [...document.querySelectorAll('.plan-figure')].map((f) => f.textContent),
        warn: document.querySelector('.trip-subline').classList.contains('warn'),
        links: [...document.querySelectorAll('.trip-links button')].map((b) => [b.textContent,
                                                                              b.title]),
        keep: document.querySelector('.plan-notice-keep').textContent,
        days: [...document.querySelectorAll('#list .day-row')].map((d) => [d.textContent,
                 d.classList.contains('selected')]),
        stops: [...document.querySelectorAll('.stop-row')].map((s) => s.textContent),
        hints: [...document.querySelectorAll('.add-hint')].map((h) => h.textContent),
        order: [...document.getElementById('list').children].map((e) => e.className) }''')
    check(seen['name'] == 'CAPE LOOP' and seen['enlarge'] == [
        '⤢ ENLARGE', 'Give the plan the whole height of the panel'] and seen['warn'],
        'the trip head: name, enlarge sign and tooltip, the warning subline', seen)
    check(seen['figures'] == ['612KM', '2DAYS', '8:10HOURS DRIVING'], 'figures', seen['figures'])
    check(seen['links'] == [['‹ ALL TRIPS', ''], ['TRIP SETTINGS…', ''], [
        'SAVE AS GPX…', "Saves the trip's days as GPX routes, with their stops"]],
        'the links under the head', seen['links'])
    check(seen['keep'] == 'Planning reads roads.img from Downloads.KEEP IT…', 'keep notice', seen)
    check(seen['days'] == [['01Cape Town – CalviniaFri 3 May · 5 h driving402KM', True],
                           ['02Loeriesfontein – SpringbokSat 4 May210KM, STRAIGHT', False]]
          and seen['stops'] == ['07:30■Cape Townleave▼', '11:10●Calviniastop▲',
                                '12:40■Loeriesfonteinnight▼']
          and seen['hints'] == ["+ ADD A PLACEclick the map: it goes before this day's night"],
          'days with their stops; a day without visits has no stops and no add hint', seen)
    check(seen['order'] == ['trip-head', 'plan-notice-keep', 'row day-row selected', 'stop-row',
                            'stop-row editing', 'stop-editor', 'stop-row', 'add-hint',
                            'row day-row'],
          'the list: head, notice, a day, its stops with the editor under its stop, the hint',
          seen['order'])
    page.shot('plan-trip')

    page.click('.trip-enlarge')
    page.click('.trip-links .button-plain')
    page.click('#list .day-row:not(.selected)')
    page.click('.stop-row')
    for selector in ('.stop-editor .button-outline', '.stop-editor .button-plain'):
        page.run(f'''document.querySelectorAll({json.dumps(selector)}).forEach((b) => b.click());
                     done(null);''')
    check(page.calls(11) == [
        {'command': 'plan_enlarge', 'args': {}}, {'command': 'plan_close', 'args': {}},
        {'command': 'plan_select_day', 'args': {'number': 2}},
        {'command': 'plan_edit_stop', 'args': {'id': 's1'}},
        {'command': 'plan_stay', 'args': {'id': 's2', 'minutes': -15}},
        {'command': 'plan_stay', 'args': {'id': 's2', 'minutes': 15}},
        {'command': 'plan_night', 'args': {'id': 's2'}},
        {'command': 'plan_through', 'args': {'id': 's2'}},
        {'command': 'plan_move_stop', 'args': {'id': 's2', 'by': -1}},
        {'command': 'plan_move_stop', 'args': {'id': 's2', 'by': 1}},
        {'command': 'plan_remove_stop', 'args': {'id': 's2'}}],
        'enlarge, back, a day, a stop and every button of the editor run their buttons', None)

    # Naming a stop: only a changed name that is more than blanks; a click in the field stays.
    names = [('Calvinia', 'Enter'), ('   ', 'Enter'), (' Nieuwoudtville ', 'Enter'),
             ('Hantam', 'NAME IT')]
    for text, how in names:
        field(page, '.stop-editor .name-field', text)
        if how == 'Enter':
            press(page, '.stop-editor .name-field', 'Enter')
        else:
            page.click('.stop-editor .button-ink')
    page.click('.stop-editor .name-field')
    check(page.calls(2) == [
        {'command': 'plan_rename_stop', 'args': {'id': 's2', 'name': ' Nieuwoudtville '}},
        {'command': 'plan_rename_stop', 'args': {'id': 's2', 'name': 'Hantam'}}],
        'Enter or NAME IT renames the stop only to a changed name with more than blanks', None)

    # The first box of a trip with one place.
    state = trip_state('first')
    state['plan']['trip']['days'] = []
    state['plan']['trip']['first'] = {
        'title': 'NOW CLICK WHERE IT GOES', 'text': 'Cape Town is the start.',
        'only': {'name': 'Cape Town', 'remove': button('REMOVE', 'plan_remove_stop', id='s1')}}
    page.feed(state)
    check(texts(page, '.plan-first > *') == ['NOW CLICK WHERE IT GOES', 'Cape Town is the start.',
                                             '■Cape TownREMOVE'],
          'the first box: title, text, the one place with REMOVE', None)
    page.click('.plan-first .button-plain')
    check(page.calls(1) == [{'command': 'plan_remove_stop', 'args': {'id': 's1'}}],
          'REMOVE of the only place', None)


def exercise_trip_settings(page):
    # RENAME and TRIP SETTINGS… open the trip settings; a state without settings hides them.
    for opener in ('.trip-name-line .button-plain', '.trip-links .button-plain:nth-child(2)'):
        page.feed(trip_state(f'settings {opener}'))
        page.click(opener)
        check(not page.value(
            "document.getElementById('trip-settings').classList.contains('hidden')"),
              f'{opener} opens the trip settings', None)
        page.shot('plan-trip-settings')
        page.feed(trips_state(f'no settings {opener}'))
        check(page.value("document.getElementById('trip-settings').classList.contains('hidden')"),
              'the trip settings hide when the state has none', None)
    check(page.calls() == [], 'opening the trip settings sends nothing', None)


def exercise_places(page):
    three = [place('p1', 'Augrabies camp', 'camp'), place('p2', 'Fuel at Pofadder', 'fuel'),
             place('p3', 'Odd one', 'no-such-symbol')]
    for version, places, tick, want_head, tick_all in (
            ('places none', three, [], '3 PLACES', False),
            ('places one', three[:1], [], '1 PLACE', False),
            ('places ticked', three, ['p2', 'gone'], '1 OF 3 TICKED', True)):
        page.feed(places_state(version, places, tick=tick))
        seen = page.value('''{ head: document.querySelector('.places-head').textContent,
            bar: [document.querySelector('#footer-controls .footer-bar').textContent,
                  document.querySelector('#footer-controls .footer-bar').disabled],
            symbols: [...document.querySelectorAll('.place-line .place-symbol svg')].map((s) =>
              s.dataset.symbol) }''')
        check(seen['head'] == want_head + ('TICK ALL' if tick_all else '') + 'A–Z ↓',
              f'the places head: {version}', seen)
        if version == 'places none':
            check(seen['bar'] == ['TICK PLACES TO SEND THEM', True]
                  and seen['symbols'] == ['camp', 'fuel', 'flag'],
                  'nothing ticked: the bar disabled; an unknown symbol draws the flag', seen)
        if version == 'places ticked':
            check(seen['bar'] == ['PUT 1 PLACE IN TO SEND', False], 'one ticked', seen)
    state = places_state('places two', three, tick=['p1', 'p3'])
    page.feed(state)
    check(page.value("document.querySelector('#footer-controls').textContent") ==
          'PUT 2 PLACES IN TO SENDa place goes to the GPS as a saved place, with its symbol',
          'the footer while places show: the send bar and its note only', None)
    page.shot('plan-places')
    page.click('.places-head .button-plain')
    page.click('.place-line .tick-box')
    page.click('.place-line .place-words')
    page.click('#footer-controls .footer-bar')
    page.click('.plan-head .button-outline')
    page.click('.plan-head .segmented button:not(.active)')
    check(page.calls(6) == [
        {'command': 'places_do', 'args': {'what': 'tickAll'}},
        {'command': 'places_do', 'args': {'what': 'tick', 'id': 'p1'}},
        {'command': 'places_do', 'args': {'what': 'open', 'id': 'p1'}},
        {'command': 'places_do', 'args': {'what': 'toSend'}},
        {'command': 'places_do', 'args': {'what': 'wait'}},
        {'command': 'places_do', 'args': {'what': 'trips'}}],
        'TICK ALL, a tick (reaching no line), a line, the bar, + NEW PLACE and TRIPS', None)

    # Waiting for a click on the map: STOP and an ink + NEW PLACE; Escape stops the waiting.
    page.feed(places_state('waiting', three, waiting=True))
    check(texts(page, '.plan-head > button') == ['STOP', '+ NEW PLACE']
          and page.value("document.querySelector('.plan-head .button-ink').textContent")
          == '+ NEW PLACE', 'while waiting: STOP and an ink + NEW PLACE', None)
    page.click('.plan-head > .button-plain')
    page.key('\ue00c')
    check(page.calls(2) == [{'command': 'places_do', 'args': {'what': 'wait'}}] * 2,
          'STOP and Escape both send wait', None)

    # No places, and a place just deleted.
    page.feed(places_state('empty', [], deleted='Odd one is gone from this computer.'))
    seen = texts(page, '#list > *')
    check(seen[2:] == ['PLACE DELETEDPUT IT BACKOdd one is gone from this computer.',
                       'NO PLACES YETA place is a spot of your own: a camp, a fuel stop, a view. '
                       'Press + NEW PLACE and click the map, or find one by name and press SAVE.'
                       'BaseCamp calls these waypoints. On the GPS they are saved places.'],
          'no places: the deleted notice, then NO PLACES YET and its two paragraphs', seen)
    page.click('.list-notice .button-underlined')
    check(page.calls(1) == [{'command': 'places_do', 'args': {'what': 'putBack'}}], 'PUT IT BACK',
          None)

    # The opened place, ticked: it keeps its tick box, and its close button opens it again,
    # which the program takes as closing it.
    page.feed(places_state('opened', three, open='p2', tick=['p2']))
    seen = page.value('''{ open: document.querySelectorAll('.place-open').length,
        tick: [...document.querySelectorAll('.place-open .tick-box')].map((b) =>
          [b.classList.contains('on'), b.title]),
        close: [...document.querySelectorAll('.place-open .icon-button')].map((b) => b.title),
        lines: document.querySelectorAll('.place-line').length,
        name: document.querySelector('.place-open .name-field').value,
        text: document.querySelector('.place-open').textContent,
        symbol: document.querySelector('.place-symbol-line svg').dataset.symbol,
        note: [document.querySelector('.place-note-field').value,
               document.querySelector('.place-note-field').placeholder] }''')
    check(seen['open'] == 1 and seen['lines'] == 2 and seen['name'] == 'Fuel at Pofadder'
          and seen['note'] == ['Fuel at Pofadder note', 'A short note, for you']
          and 'SYMBOLFlag, BlueCHANGE…' in seen['text'] and seen['symbol'] == 'fuel'
          and 'WHERE-33.9, 18.4drag it on the map to move it' in seen['text']
          and seen['text'].endswith('+ ADD TO THE TRIPDELETE')
          and seen['tick'] == [[True, 'Tick to send it to the GPS']] and seen['close'] == ['Close'],
          'the open place is drawn opened in its line\'s stead, with its tick box and a close',
          seen)
    page.shot('plan-place-open')
    # The look: the open place's symbol on signal, the others' on ink; a line's name plain text
    # rather than the map label's pale box.
    look = page.value('''(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        const name = style('.place-line .place-name');
        return { open: style('.place-open .place-symbol').backgroundColor,
                 line: style('.place-line .place-symbol').backgroundColor,
                 name: [name.backgroundColor, name.paddingLeft, name.borderRadius, name.fontSize,
                        name.fontWeight] }; })()''')
    check(look == {'open': 'rgb(232, 80, 26)', 'line': 'rgb(32, 29, 25)',
                   'name': ['rgba(0, 0, 0, 0)', '0px', '0px', '13.5px', '600']},
          'the open place\'s symbol is on signal; a line\'s name is plain 13.5 px semibold', look)
    page.click('.place-open .tick-box')
    page.click('.place-open .icon-button')
    check(page.calls(2) == [{'command': 'places_do', 'args': {'what': 'tick', 'id': 'p2'}},
                           {'command': 'places_do', 'args': {'what': 'open', 'id': 'p2'}}],
          'the open place is ticked and closed from the panel', None)
    field(page, '.place-open .name-field', 'Pofadder pumps', 'change')
    page.click('.place-open .button-ink')
    field(page, '.place-note-field', 'open till 6', 'change')
    page.click('.place-open .button-underlined')
    page.click('.place-open .button-outline')
    page.click('.place-open .plan-row:last-child .button-plain')
    check(page.calls(5) == [
        {'command': 'places_do', 'args': {'what': 'rename', 'id': 'p2', 'text': 'Pofadder pumps'}},
        {'command': 'places_do', 'args': {'what': 'note', 'id': 'p2', 'text': 'open till 6'}},
        {'command': 'places_do', 'args': {'what': 'pick'}},
        {'command': 'places_do', 'args': {'what': 'addToTrip', 'id': 'p2'}},
        {'command': 'places_do', 'args': {'what': 'delete', 'id': 'p2'}}],
        'leaving the changed name then NAME IT renames once; note, CHANGE…, add, delete', None)

    page.feed(places_state('picking', three, open='p2', picking=True, hasTrips=False))
    seen = page.value('''{ head: document.querySelector('.place-symbol-line').textContent,
        cells: [...document.querySelectorAll('.symbol-cell')].map((c) =>
                  [c.querySelector('svg').dataset.symbol + ' ' + c.textContent,
                   c.classList.contains('current')]),
        add: document.querySelector('.place-open .button-outline') }''')
    check(seen['head'] == 'SYMBOL · CHOOSE ONEDONE' and seen['add'] is None
          and seen['cells'][:2] == [['camp Camp', False], ['fuel Fuel', True]]
          and len(seen['cells']) == 5,
          'the picker: its head, the grid with the current symbol marked, no add without trips',
          seen)
    page.shot('plan-place-picking')
    page.click('.symbol-cell')
    page.click('.place-symbol-line .button-plain')
    check(page.calls(2) == [
        {'command': 'places_do', 'args': {'what': 'symbol', 'id': 'p2', 'text': 'camp'}},
        {'command': 'places_do', 'args': {'what': 'pick'}}], 'a symbol, then DONE', None)

    # Every symbol draws something of its own, whatever faces the desktop has: each cell's
    # drawing, painted on a canvas, covers pixels, and no two look the same (as missing glyphs
    # drawn as empty boxes would).
    kinds = ['camp', 'fuel', 'water', 'lodging', 'viewpoint', 'danger', 'flag', 'food', 'parking',
             'border', 'shop', 'workshop', 'firstaid', 'gate', 'river', 'summit']
    page.feed(places_state('all symbols', three, open='p2', picking=True,
                           symbols=[{'key': kind, 'name': kind} for kind in kinds]))
    painted = page.run('''
        const paint = (drawing) => new Promise((resolve) => {
          const copy = drawing.cloneNode(true);
          copy.setAttribute('width', 48); copy.setAttribute('height', 48);
          copy.setAttribute('style', 'color: #000');
          const styles = [...copy.querySelectorAll('path')];
          for (const part of styles) {
            const look = getComputedStyle(drawing.querySelector(`path:nth-child(${
              styles.indexOf(part) + 1})`));
            part.setAttribute('style', `fill: ${look.fill}; stroke: ${look.stroke};
              stroke-width: ${look.strokeWidth}; fill-rule: ${look.fillRule}`);
          }
          const image = new Image();
          image.onload = () => {
            const canvas = document.createElement('canvas');
            canvas.width = 48; canvas.height = 48;
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0);
            const alpha = context.getImageData(0, 0, 48, 48).data.filter((_, i) => i % 4 === 3);
            resolve({ inked: alpha.filter((a) => a > 128).length,
                      print: Array.from(alpha, (a) => (a > 128 ? 1 : 0)).join('') });
          };
          image.onerror = () => resolve({ inked: -1, print: '' });
          image.src = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(copy)],
                                                   { type: 'image/svg+xml' }));
        });
        Promise.all([...document.querySelectorAll('.symbol-cell svg')].map(paint))
          .then((all) => done(all));''')
    inked = [seen['inked'] for seen in painted]
    check(len(painted) == 16 and min(inked) > 60 and len({seen['print'] for seen in painted}) == 16,
          'each of the sixteen symbols is drawn, and each differently', inked)
    page.shot('plan-place-symbols')


FAKE_CLOCK = '''
    // The page's search timers run when the test says so; other timers run as usual.
    const real = { set: window.setTimeout.bind(window), clear: window.clearTimeout.bind(window) };
    window.heldTimers = new Map();
    let next = 1e6;
    window.setTimeout = (fn, ms, ...rest) => {
      if (ms !== 150 && ms !== 700) return real.set(fn, ms, ...rest);
      next += 1; window.heldTimers.set(next, { fn, ms }); return next;
    };
    window.clearTimeout = (id) => (window.heldTimers.delete(id) ? undefined : real.clear(id));
    window.runTimers = () => { const due = [...window.heldTimers.values()];
      window.heldTimers.clear(); due.forEach((t) => t.fn()); return due.map((t) => t.ms); };
    window.focusCalls = []; window.garminCalls = []; window.styleCalls = [];
    window.MapView.focus = (where) => window.focusCalls.push(where);
    window.MapView.setGarmin = (garmin) => window.garminCalls.push(garmin);
    window.MapView.setStyle = (style) => window.styleCalls.push(style);
    localStorage.clear();
    done(null);'''


def found(name, lat, lon, category=2, detail='Northern Cape'):
    return {'name': name, 'detail': detail, 'lat': lat, 'lon': lon, 'category': category}


def answer(page, which, value):
    """Answers the oldest or newest search waiting and lets the page draw the answer."""
    return page.run(f"window.__TARNWICK__.invoke('test_answer_{which}_search', "
                    f"{json.dumps(value)}).then((a) => requestAnimationFrame(() => done(a)));")


def results(page):
    return page.value('''{ lines: [...document.querySelectorAll('.search-line')].map((l) => ({
          dot: getComputedStyle(l.querySelector('.search-dot')).backgroundColor,
          text: l.querySelector('.search-words').textContent,
          buttons: [...l.querySelectorAll('button')].map((b) => [b.textContent, b.title,
                                                                   b.disabled]),
          focused: l.classList.contains('focused') })),
        notes: [...document.querySelectorAll('.search-note')].map((n) => n.textContent) }''')


def exercise_garmin(page):
    page.run(FAKE_CLOCK)
    state = trip_state('garmin')
    state['plan']['garmin'] = GARMIN
    state['places'] = places_view([place('p1', 'Pofadder', lat=-29.1281, lon=19.3949)])
    page.feed(state)
    seen = page.value('''{ style: !document.getElementById('map-style').classList
                             .contains('hidden'),
        buttons: [...document.querySelectorAll('#map-style button')].map((b) => [
          b.dataset.style, b.textContent.trim(), b.classList.contains('hidden'),
          b.classList.contains('active')]),
        show: !document.getElementById('places-show').classList.contains('hidden'),
        search: !document.getElementById('place-search').classList.contains('hidden'),
        placeholder: document.getElementById('place-query').placeholder,
        garmin: window.garminCalls.at(-1) }''')
    check(seen['style'] and seen['buttons'] == [
        ['satellite', 'SATELLITE', True, False], ['map', 'MAP', False, False],
        ['garmin', 'KAROO ROADS OF THE…', False, True]],
        'on PLAN the Garmin map is the default: its button active, its name cut to 18 with an '
        'ellipsis', seen)
    check(seen['show'] and seen['search'] and seen['placeholder'] == 'FIND A PLACE ON KAROO ROADS'
          and seen['garmin'] == {'key': 'k1', 'hidden': [3], 'show': True,
                                 'name': 'Karoo roads of the Northern Cape'},
          'SHOW and the search show; the map view gets the Garmin map shown', seen)

    # The popover: drawn once per key and hidden kinds, its boxes and ALL / NONE.
    page.click('#places-show')
    seen = page.value('''(() => { const box = document.getElementById('places-popover');
        box.firstChild.dataset.kept = 'yes';
        return { shown: !box.classList.contains('hidden'),
          lines: [...box.querySelectorAll('.popover-line')].map((l) => [l.textContent,
            l.querySelector('input').checked,
            getComputedStyle(l.querySelector('.category-dot')).backgroundColor]) }; })()''')
    check(seen == {'shown': True, 'lines': [['Towns', True, 'rgb(32, 29, 25)'],
                                            ['Fuel', True, 'rgb(204, 89, 38)'],
                                            ['Danger', False, 'rgb(217, 38, 38)'],
                                            ['Other', True, 'rgb(115, 107, 97)']]},
          'SHOW opens the popover: a line per kind, ticked unless hidden, in its colour', seen)
    page.shot('plan-popover')
    page.click('#places-popover .popover-line:nth-of-type(3) input')
    page.run('''document.querySelectorAll('#places-popover .button-outline')
                  .forEach((b) => b.click()); done(null);''')
    check(page.calls(3) == [
        {'command': 'set_place_category', 'args': {'id': 3, 'shown': True}},
        {'command': 'set_place_category', 'args': {'id': None, 'shown': True}},
        {'command': 'set_place_category', 'args': {'id': None, 'shown': False}}],
        'a kind ticked, ALL and NONE', None)
    page.feed(dict(state, version='garmin again'))
    kept = page.value("document.getElementById('places-popover').firstChild.dataset.kept ?? null")
    changed = dict(state, version='garmin hidden')
    changed['plan'] = dict(state['plan'], garmin=dict(GARMIN, hidden=[]))
    page.feed(changed)
    redrawn = page.value("document.getElementById('places-popover').firstChild.dataset.kept "
                         "?? null")
    check(kept == 'yes' and redrawn is None,
          'the popover is drawn again only when the hidden kinds change', (kept, redrawn))
    page.click('#list .trip-head')
    check(page.value("document.getElementById('places-popover').classList.contains('hidden')"),
          'a click elsewhere closes the popover', None)

    # Choosing MAP keeps the choice for PLAN, tells the map view, and hides the Garmin map.
    page.click('#map-style [data-style="map"]')
    seen = page.value('''{ stored: localStorage.getItem('planBaseMap'),
        other: localStorage.getItem('baseMap'), styles: window.styleCalls,
        garmin: window.garminCalls.at(-1).show,
        active: document.querySelector('#map-style .active').dataset.style,
        show: document.getElementById('places-show').classList.contains('hidden') }''')
    check(seen == {'stored': 'map', 'other': None, 'styles': ['map'], 'garmin': False,
                   'active': 'map', 'show': True},
          'MAP is kept under planBaseMap, told to the map view, the Garmin map and SHOW go', seen)
    # Choosing the Garmin map again does not tell the map view a base style.
    page.click('#style-garmin')
    check(page.value('window.styleCalls.length') == 1
          and page.value("localStorage.getItem('planBaseMap')") == 'garmin',
          'the Garmin choice is kept but is no base style', None)
    # Other tabs default to MAP; offline the Garmin map shows whatever was chosen.
    other = dict(state, version='history tab', tab='history')
    page.feed(other)
    seen = page.value('''{ active: document.querySelector('#map-style .active').dataset.style,
        show: window.garminCalls.at(-1).show,
        search: document.getElementById('place-search').classList.contains('hidden') }''')
    check(seen == {'active': 'map', 'show': False, 'search': True},
          'other tabs default to MAP, with no Garmin map and no search', seen)
    page.run('''Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
                window.dispatchEvent(new Event('offline')); done(null);''')
    seen = page.value('''{ active: document.querySelector('#map-style .active').dataset.style,
        show: window.garminCalls.at(-1).show }''')
    check(seen == {'active': 'garmin', 'show': True},
          'offline, the Garmin map shows on every tab', seen)
    page.run('''delete navigator.onLine; window.dispatchEvent(new Event('online')); done(null);''')

    # Without a Garmin map the switch hides (no satellite source) and the map view gets none.
    bare = trip_state('no garmin')
    page.feed(bare)
    check(page.value("document.getElementById('map-style').classList.contains('hidden')")
          and page.value('window.garminCalls.at(-1)') is None
          and page.value("document.getElementById('place-search').classList.contains('hidden')"),
          'no Garmin map: no switch, no search, none for the map view', None)


def exercise_search(page):
    state = trip_state('search')
    state['plan']['garmin'] = GARMIN
    state['places'] = places_view([place('p1', 'Pofadder', lat=-29.1281, lon=19.3949)])
    page.feed(state)
    page.calls()
    # Typing fast: one search 150 ms after the last change.
    field(page, '#place-query', 'Po')
    field(page, '#place-query', ' Pof ')
    timers = page.value('[...window.heldTimers.values()].map((t) => t.ms)')
    ran = page.value('window.runTimers()')
    check(timers == [150] and ran == [150] and page.calls(1) == [
        {'command': 'place_search', 'args': {'query': 'Pof'}}],
        'a search typed fast sends one trimmed query after the last change', timers)
    field(page, '#place-query', 'Pofadder')
    page.value('window.runTimers()')
    page.calls()
    # The newer answer is drawn; the older one, arriving after it, is dropped.
    newer = {'places': [found('Pofadder', -29.12812, 19.39491),
                        found('Pofadder Hotel', -29.13, 19.39, category=42, detail='lodging')],
             'tilesRead': 10, 'tilesTotal': 10}
    older = {'places': [found('Pofadder old', 1, 2)], 'tilesRead': 10, 'tilesTotal': 10}
    check(answer(page, 'newest', newer) and answer(page, 'oldest', older), 'both answered', None)
    seen = results(page)
    check(seen == {'lines': [
        {'dot': 'rgb(204, 89, 38)', 'text': 'PofadderNorthern Cape', 'focused': False,
         'buttons': [['SAVED ✓', 'Keep \u2068Pofadder\u2069 in PLACES', True],
                     ['+ ADD', 'Add \u2068Pofadder\u2069 to the trip', False]]},
        {'dot': 'rgb(115, 107, 97)', 'text': 'Pofadder Hotellodging', 'focused': False,
         'buttons': [['SAVE', 'Keep \u2068Pofadder Hotel\u2069 in PLACES', False],
                     ['+ ADD', 'Add \u2068Pofadder Hotel\u2069 to the trip', False]]}], 'notes': []},
        'the newer answer is drawn, the older dropped; a place saved within 0.0005° is SAVED ✓',
        seen)
    page.shot('plan-search')
    page.click('.search-line:nth-child(2) .search-save')
    page.click('.search-line:nth-child(2) .search-add')
    check(page.calls(2) == [
        {'command': 'places_do', 'args': {'what': 'saveFound', 'text': 'Pofadder Hotel',
                                          'lat': -29.13, 'lon': 19.39, 'category': 42}},
        {'command': 'plan_add_place', 'args': {'lat': -29.13, 'lon': 19.39,
                                               'name': 'Pofadder Hotel'}}],
        'SAVE and + ADD send the found place', None)
    page.click('.search-line:first-child .search-words')
    seen = page.value('''{ focus: window.focusCalls,
        tinted: [...document.querySelectorAll('.search-line')].map((l) =>
                  l.classList.contains('focused')) }''')
    check(seen == {'focus': [{'lat': -29.13, 'lon': 19.39}, {'lat': -29.12812, 'lon': 19.39491}],
                   'tinted': [True, False]},
          '+ ADD and a click on a line focus the map view on the place; only that line tinted',
          seen)
    # Without a trip open there is no + ADD.
    places = trips_state('search places')
    places['plan']['garmin'] = GARMIN
    places['places'] = places_view([], show=True)
    page.feed(places)
    check(texts(page, '.search-line button') == ['SAVE', 'SAVE'],
          'with the places shown and no trip, only SAVE', None)

    # While the map's places are being read: the notes and a new search 700 ms later.
    field(page, '#place-query', 'Brandvlei')
    page.value('window.runTimers()')
    answer(page, 'newest', {'places': [], 'tilesRead': 3, 'tilesTotal': 10})
    seen = results(page)
    armed = page.value('[...window.heldTimers.values()].map((t) => t.ms)')
    check(seen == {'lines': [], 'notes': ["Reading the map's places… 3 of 10 parts"]}
          and armed == [700], 'still reading with nothing found: the note, a search armed', seen)
    page.value('window.runTimers()')
    answer(page, 'newest', {'places': [found('Brandvlei', -30.46, 20.48)], 'tilesRead': 7,
                            'tilesTotal': 10})
    check(results(page)['notes'] == ["Still reading the map's places: 7 of 10 parts"],
          'found while still reading: the last note', None)
    page.value('window.runTimers()')
    answer(page, 'newest', {'places': [], 'tilesRead': 10, 'tilesTotal': 10})
    check(results(page) == {'lines': [], 'notes': ['Nothing of that name on the map.']}
          and page.value('window.heldTimers.size') == 0, 'read whole: nothing found, no more '
          'searches', None)
    check(page.sent('place_search', 3) == [{'query': 'Brandvlei'}] * 3,
          'the field\'s text searched again', None)

    # A refused search is logged and leaves the results.
    field(page, '#place-query', 'Kenhardt')
    page.value('window.runTimers()')
    page.run("window.__TARNWICK__.invoke('test_refuse_newest_search', {}).then(done);")
    logged = [args['text'] for args in page.sent('log_from_window', 1)]
    check(logged == ['command place_search failed: the map is not open']
          and results(page)['notes'] == ['Nothing of that name on the map.'],
          'a refused search is logged and the last results stay', logged)

    # Ctrl+F focuses the field; Escape empties it, the results and the map's focus.
    page.run('document.activeElement.blur(); done(null);')
    page.driver.s('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keys', 'actions': [
        {'type': 'keyDown', 'value': '\ue009'}, {'type': 'keyDown', 'value': 'f'},
        {'type': 'keyUp', 'value': 'f'}, {'type': 'keyUp', 'value': '\ue009'}]}]})
    check(page.value('document.activeElement.id') == 'place-query', 'Ctrl+F focuses the search',
          None)
    page.key('\ue00c')
    seen = page.value('''{ value: document.getElementById('place-query').value,
        results: document.getElementById('place-results').childElementCount,
        focus: window.focusCalls.at(-1) }''')
    check(seen == {'value': '', 'results': 0, 'focus': None},
          'Escape in the field empties it and its results and takes the focus away', seen)
    field(page, '#place-query', '   ')
    page.value('window.runTimers()')
    check(page.calls() == [], 'a blank text asks nothing', None)


def exercise_hostile(page):
    state = trip_state('hostile trip')
    trip = state['plan']['trip']
    trip['name'] = trip['subline'] = HOSTILE
    trip['days'][0]['title'] = HOSTILE
    trip['days'][0]['visits'][1]['name'] = HOSTILE
    trip['days'][0]['visits'][1]['editor']['name'] = HOSTILE
    state['plan']['garmin'] = dict(GARMIN, name=HOSTILE, search=HOSTILE,
                                   categories=[{'id': 1, 'name': HOSTILE}])
    page.feed(state)
    field(page, '#place-query', 'x')
    page.value('window.runTimers()')
    answer(page, 'newest', {'places': [found(HOSTILE, 1, 2, detail=HOSTILE)], 'tilesRead': 1,
                            'tilesTotal': 1})
    seen = page.value('''{ images: document.querySelectorAll('img').length,
        name: document.querySelector('.trip-name').textContent,
        stop: document.querySelectorAll('.stop-name')[1].textContent,
        field: document.querySelector('.stop-editor .name-field').value,
        found: document.querySelector('.search-name').textContent }''')
    check(seen == {'images': 0, 'name': HOSTILE, 'stop': HOSTILE, 'field': HOSTILE,
                   'found': HOSTILE}, 'names on the PLAN tab show as text', seen)
    places = places_state('hostile places', [dict(place('p1', HOSTILE), note=HOSTILE,
                                                  where=HOSTILE)], open='p1')
    places['plan']['trips']['list'][0]['name'] = HOSTILE
    places['plan']['trips']['map']['path'] = HOSTILE
    page.feed(places)
    check(page.value("document.querySelectorAll('img').length") == 0
          and page.value("document.querySelector('.place-open .name-field').value") == HOSTILE,
          'a place named with markup shows as text', None)
    page.shot('plan-hostile')
    check([c for c in page.calls() if c['command'] == 'hostile_ran'] == [],
          'no script in a name ran', None)


def exercise(page):
    page.run('''const wait = () => document.getElementById('version').textContent
                  ? done(null) : setTimeout(wait, 10); wait();''')
    page.calls()
    exercise_trips(page)
    exercise_new_trip(page)
    exercise_open_trip(page)
    exercise_trip_settings(page)
    exercise_places(page)
    exercise_garmin(page)
    exercise_search(page)
    exercise_hostile(page)


if __name__ == '__main__':
    run_page_test(exercise)

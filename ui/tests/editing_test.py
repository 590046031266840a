#!/usr/bin/env python3
"""The editing modes in the real window: the change sheet (TRIM, SPLIT, JOIN), EDIT POINTS, the
strip over the map and the graph band, drawn from hand-written states, with what each control
sends.

Run inside `dbus-run-session`. Usage:
    editing_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import HOSTILE, base_state, check, run_page_test

CTRL, SHIFT, DELETE, BACKSPACE = '\ue009', '\ue008', '\ue017', '\ue003'


def change_state(version, kind, **words):
    state = base_state(version)
    state['tab'] = 'history'
    rows = {
        'trim': [{'tag': 'CUT', 'title': 'Before the start', 'text': '07:02 – 07:40', 'km': '3.1',
                  'cut': True},
                 {'tag': 'KEPT', 'title': HOSTILE, 'text': '07:40 – 11:15', 'km': '41',
                  'cut': False},
                 {'tag': 'CUT', 'title': 'After the end', 'text': '', 'km': '0.4', 'cut': True}],
        'split': [{'tag': '1', 'title': 'Part 1', 'text': '07:02 – 09:10', 'km': '22',
                   'cut': False},
                  {'tag': '2', 'title': 'Part 2', 'text': '09:10 – 11:15', 'km': '19',
                   'cut': False}],
        'join': [{'tag': '1', 'title': 'Morning', 'text': '07:02 – 09:10', 'km': '22',
                  'cut': False},
                 {'tag': '2', 'title': 'Afternoon', 'text': '13:00 – 15:40', 'km': '30',
                  'cut': False}],
    }[kind]
    made = {'band': f'{kind.upper()} ONE TRACK', 'bandRight': '44.5 KM', 'rows': rows,
            'breaks': ['3 h 50 min apart', None] if kind == 'join' else [],
            'figures': [{'value': '52', 'unit': 'KM'}, {'value': '5:20', 'unit': 'MOVING'}]
            if kind == 'join' else [],
            'strip': kind.upper(), 'stripText': 'drag the handles', 'problem': None,
            'button': 'SAVE AS A NEW TRACK', 'beside': 'The original stays.'}
    made.update(words)
    state['change'] = {'kind': kind, 'words': made, 'name': 'Cape loop trimmed',
                       'names': ['Cape loop 1', 'Cape loop 2'], 'failed': None, 'tags': []}
    return state


def points_state(version, chosen=None, changes=(), **fields):
    state = base_state(version)
    state['tab'] = 'history'
    state['points'] = {'band': 'EDITING POINTS', 'bandRight': '812 POINTS', 'chosen': chosen,
                       'changes': [{'text': text, 'detail': detail} for text, detail in changes],
                       'canUndo': bool(changes), 'canRedo': False, 'name': 'Cape loop edited',
                       'changeCount': len(changes), 'leaving': False, 'failed': None}
    state['points'].update(fields)
    return state


def graph_state(version, tracks, **band):
    state = base_state(version)
    state['tab'] = 'history'
    made = {'title': 'CAPE LOOP', 'note': None,
            'figures': [{'label': 'ASCENT', 'value': '840', 'unit': 'M'},
                        {'label': 'HIGHEST', 'value': '1 210', 'unit': 'M'},
                        {'label': 'LOWEST', 'value': '12', 'unit': 'M'}],
            'empty': None, 'key': [], 'xMax': 10, 'yMin': 0, 'yMax': 100,
            'xTicks': [{'value': 0, 'label': '0'}, {'value': 5, 'label': '5 KM'}],
            'yTicks': [{'value': 0, 'label': '0'}, {'value': 50, 'label': '50 M'}]}
    made.update(band)
    state['graph'] = {'button': True, 'open': True, 'show': True, 'speed': False, 'band': made,
                      'tracks': tracks}
    return state


def track(color, km, values, **fields):
    """A track of the graph whose samples are evenly spread over km, at lon = index."""
    count = len(values)
    samples = [[km * i / (count - 1), value, float(i), 50.0] for i, value in enumerate(values)]
    made = {'color': color, 'draws': True, 'km': km, 'samples': samples,
            'kmTexts': [f'{sample[0]:.1f} KM' for sample in samples],
            'texts': [f'{value} M' if value is not None else '' for value in values]}
    made.update(fields)
    return made


def keys(page, *values):
    """Presses the keys together, the way a user holds Ctrl and Shift."""
    down = [{'type': 'keyDown', 'value': value} for value in values]
    up = [{'type': 'keyUp', 'value': value} for value in reversed(values)]
    page.driver.s('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keys',
                                                    'actions': down + up}]})


def texts(page, selector):
    return page.value(f"[...document.querySelectorAll({json.dumps(selector)})]"
                      ".map((e) => e.textContent)")


def strip(page):
    return page.value('''{ shown: !document.getElementById('change-strip').classList
                                 .contains('hidden'),
        warn: document.getElementById('change-strip').classList.contains('warn'),
        changing: document.body.classList.contains('changing'),
        label: document.querySelector('#change-strip .map-note-label').textContent,
        text: document.querySelector('#change-strip .map-note-text').textContent }''')


def set_field(page, selector, text):
    page.run(f'''const field = document.querySelector({json.dumps(selector)});
        field.value = {json.dumps(text)};
        field.dispatchEvent(new Event('change', {{ bubbles: true }}));
        done(null);''')


def exercise_change(page):
    page.feed(change_state('trim', 'trim'))
    seen = page.value('''{
        band: [...document.querySelectorAll('#list .edit-band span')].map((s) => s.textContent),
        rows: [...document.querySelectorAll('#list .change-row')].map((row) => [
          row.querySelector('.change-tag').textContent,
          row.querySelector('.change-tag').classList.contains('label'),
          row.querySelector('.change-title').textContent,
          row.querySelector('.change-text')?.textContent ?? null,
          row.querySelector('.change-figure').textContent, row.classList.contains('cut')]),
        steps: document.querySelector('.change-steps').textContent,
        note: document.querySelector('.change-note').textContent,
        name: document.querySelector('#footer-controls .name-field').value,
        bar: [document.querySelector('.footer-bar').textContent,
              document.querySelector('.footer-bar').disabled],
        waiting: document.getElementById('tabs').classList.contains('waiting'),
        images: document.querySelectorAll('#list img').length }''')
    check(seen == {
        'band': ['TRIM ONE TRACK', '', '44.5 KM'],
        'rows': [['CUT', True, 'Before the start', '07:02 – 07:40', '3.1', True],
                 ['KEPT', True, HOSTILE, '07:40 – 11:15', '41', False],
                 ['CUT', True, 'After the end', None, '0.4', True]],
        'steps': 'START−+END−+',
        'note': 'Drag START and END on the map, or step a point at a time here.',
        'name': 'Cape loop trimmed', 'bar': ['SAVE AS A NEW TRACK', False], 'waiting': True,
        'images': 0}, 'a trim: band, rows with cut pieces, steps, name and save bar', seen)
    check(strip(page) == {'shown': True, 'warn': False, 'changing': True, 'label': 'TRIM',
                          'text': 'drag the handles'}, 'a change shows its own strip', None)
    page.shot('trim')
    for selector in ('.stepper:nth-child(1) .step-down', '.stepper:nth-child(1) .step-up',
                     '.stepper:nth-child(2) .step-down', '.stepper:nth-child(2) .step-up'):
        page.click(selector)
    set_field(page, '#footer-controls .name-field', 'Cape loop, the good part')
    page.click('#footer-controls .footer-bar')
    page.click('#footer-controls .button-plain')
    sent = page.calls(7)
    check(sent == [
        {'command': 'change_step', 'args': {'which': 'start', 'by': -1}},
        {'command': 'change_step', 'args': {'which': 'start', 'by': 1}},
        {'command': 'change_step', 'args': {'which': 'end', 'by': -1}},
        {'command': 'change_step', 'args': {'which': 'end', 'by': 1}},
        {'command': 'change_rename', 'args': {'name': 'Cape loop, the good part', 'part': None}},
        {'command': 'change_save', 'args': {}},
        {'command': 'change_cancel', 'args': {}}],
        'a trim steps START and END, names the new track with part null, saves and cancels', sent)

    page.feed(change_state('split', 'split'))
    seen = page.value('''{
        names: [...document.querySelectorAll('#list .part-name')].map((f) => f.value),
        tags: [...document.querySelectorAll('#list .change-tag.display')].length,
        steps: document.querySelector('.change-steps').textContent,
        footerName: document.querySelectorAll('#footer-controls .name-field').length }''')
    check(seen == {'names': ['Cape loop 1', 'Cape loop 2'], 'tags': 2, 'steps': 'CUT AT−+',
                   'footerName': 0},
          'a split names its parts in their rows and has no NAME row', seen)
    page.shot('split')
    set_field(page, '#list .change-row + .change-row .part-name', 'Home stretch')
    page.click('.stepper .step-up')
    sent = page.calls(2)
    check(sent == [{'command': 'change_rename', 'args': {'name': 'Home stretch', 'part': 1}},
                   {'command': 'change_step', 'args': {'which': 'cut', 'by': 1}}],
          "a split part's name is sent with its index; CUT AT steps the cut", sent)

    joined = change_state('join', 'join', problem=['TRACKS OVERLAP',
                                                   'Two of them were recorded at once.'])
    joined['change']['failed'] = 'Not saved: the disk is full.'
    page.feed(joined)
    seen = page.value('''{
        breaks: [...document.querySelectorAll('#list .change-break')].map((b) => [
          b.textContent, b.previousElementSibling.querySelector('.change-title').textContent]),
        figures: [...document.querySelectorAll('.change-figure-cell')].map((c) => c.textContent),
        failed: [...document.querySelectorAll('#footer-controls .failed-block')]
          .map((b) => b.textContent),
        bar: document.querySelector('.footer-bar').disabled }''')
    check(seen == {'breaks': [['3 h 50 min apart', 'Morning']], 'figures': ['52KM', '5:20MOVING'],
                   'failed': ['TRACKS OVERLAPTwo of them were recorded at once.'], 'bar': True},
          'a join: its break after the first track, its figures; a problem stands over a '
          'failure and disables the bar', seen)
    check(strip(page)['warn'], 'a problem makes the strip a warning', None)
    page.shot('join-problem')
    joined['change']['words']['problem'] = None
    joined['version'] = 'join failed'
    page.feed(joined)
    check(texts(page, '#footer-controls .failed-block') ==
          ['COULD NOT SAVE THE NEW TRACKNot saved: the disk is full.']
          and not page.value("document.querySelector('.footer-bar').disabled")
          and not strip(page)['warn'],
          'without a problem a failed save shows in its block and the bar is enabled', None)
    page.click('#footer-controls .footer-bar')
    check(page.calls(1) == [{'command': 'change_save', 'args': {}}], 'the join saves', None)


def exercise_points(page):
    page.feed(points_state('points none'))
    seen = page.value('''{
        howTo: [...document.querySelectorAll('.points-how-line')].map((l) => l.textContent),
        quiet: document.querySelector('#list .quiet').textContent,
        undo: [...document.querySelectorAll('.points-head button')].map((b) => [
          b.textContent, b.disabled, b.classList.contains('dim')]),
        bar: [document.querySelector('.footer-bar').textContent,
              document.querySelector('.footer-bar').disabled],
        foot: document.querySelector('#footer-controls .footer-row:last-child').textContent }''')
    check(seen == {
        'howTo': ['MOVEDrag a point.', 'ADDClick the line between two points.',
                  'DELETEClick a point, then DELETE. Shift-click a second point to take every '
                  'point between them.'],
        'quiet': 'Nothing changed yet. Zoom in until you can see the points you want.',
        'undo': [['UNDO', True, True], ['REDO', True, True]],
        'bar': ['SAVE AS A NEW TRACK', True],
        'foot': 'CANCELThe original stays in the history.'},
        'EDIT POINTS before any change: how-to, quiet line, nothing to undo, save disabled', seen)
    page.shot('points-start')
    # Nothing is chosen: Delete sends nothing.
    page.run('document.activeElement.blur(); done(null);')
    keys(page, DELETE)
    check(page.calls() == [], 'Delete with no point chosen sends nothing', None)

    changes = [('MOVED POINT 4', '12 m'), ('DELETED 3 POINTS', '07:41 – 07:43')]
    page.feed(points_state('points chosen', chosen={'title': '3 POINTS CHOSEN',
                                                    'text': '40 m · 07:41 – 07:43', 'count': 3},
                           changes=changes, canRedo=True))
    seen = page.value('''{
        chosen: document.querySelector('.points-chosen').textContent,
        changes: [...document.querySelectorAll('.points-change')].map((c) => [
          c.querySelector('.points-change-number').textContent,
          c.querySelector('.points-change-text').textContent,
          c.querySelector('.points-change-detail').textContent]),
        undo: [...document.querySelectorAll('.points-head button')].map((b) => b.disabled),
        bar: document.querySelector('.footer-bar').disabled }''')
    check(seen == {
        'chosen': '3 POINTS CHOSEN40 m · 07:41 – 07:43DELETE 3 POINTSCLEARor press Delete',
        'changes': [['2', 'DELETED 3 POINTS', '07:41 – 07:43'],
                    ['1', 'MOVED POINT 4', '12 m']],
        'undo': [False, False], 'bar': False},
        'chosen points, changes newest first numbered from the oldest, undo and save enabled',
        seen)
    page.shot('points-chosen')
    # The numbers the page writes itself, at large values.
    page.feed(points_state('points many chosen', chosen={'title': '2 100 000 POINTS CHOSEN',
                                                         'text': '', 'count': 2100000}))
    seen = page.value('''{
        button: document.querySelector('.points-chosen .button-ink').textContent,
        numbers: [0, 7, 999, 1000, 2100000, 2093000.4, -1234, 'x'].map(
          (n) => window.MapView.groupedInteger(n)) }''')
    check(seen == {'button': 'DELETE 2 100 000 POINTS',
                   'numbers': ['0', '7', '999', '1 000', '2 100 000', '2 093 000', '-1 234', '0']},
          'the numbers the page writes itself are grouped in threes with a blank', seen)
    page.feed(points_state('points chosen again', chosen={'title': '3 POINTS CHOSEN',
                                                          'text': '40 m · 07:41 – 07:43',
                                                          'count': 3},
                           changes=changes, canRedo=True))
    page.click('.points-chosen .button-ink')
    page.click('.points-chosen .button-plain')
    page.click('.points-head button:nth-of-type(1)')
    page.click('.points-head button:nth-of-type(2)')
    set_field(page, '#footer-controls .name-field', 'Cape loop, fixed')
    page.click('#footer-controls .footer-bar')
    page.click('#footer-controls .footer-row:last-child .button-plain')
    page.run('document.activeElement.blur(); done(null);')
    keys(page, DELETE)
    keys(page, BACKSPACE)
    keys(page, CTRL, 'z')
    keys(page, CTRL, SHIFT, 'z')
    # Keys typed in the name field are the field's.
    page.run("document.querySelector('#footer-controls .name-field').focus(); done(null);")
    keys(page, BACKSPACE)
    keys(page, CTRL, 'z')
    sent = [call['args'].get('what', call['args']) for call in page.calls(11)]
    check(sent == ['delete', 'clear', 'undo', 'redo', {'name': 'Cape loop, fixed'}, 'save',
                   'cancel', 'delete', 'delete', 'undo', 'redo'],
          'each control and key of EDIT POINTS sends its command, none from a text field', sent)

    page.feed(points_state('points leaving', changes=changes, leaving=True,
                           failed='Not saved: the disk is full.'))
    leaving = texts(page, '#footer-controls .failed-block')
    page.click('#footer-controls .failed-block .button-ink')
    page.click('#footer-controls .failed-block .button-plain')
    # The name field kept what was typed in it through the state; the click leaving it sends it.
    check(leaving == ['LEAVE WITHOUT SAVING?Your 2 changes will be lost. The original track is '
                      'untouched.KEEP EDITINGLEAVE']
          and [call['args'] for call in page.calls(3)] == [{'name': 'Cape loop, fixe'},
                                                          {'what': 'keep'}, {'what': 'leave'}],
          'leaving asks first (over a failure), and KEEP EDITING and LEAVE answer', leaving)
    page.shot('points-leaving')
    page.feed(points_state('points leaving one', changes=changes[:1], leaving=True))
    page_one = texts(page, '#footer-controls .failed-block > div:nth-child(2)')
    page.feed(points_state('points failed', changes=changes[:1], failed='Not saved.'))
    failed = texts(page, '#footer-controls .failed-block')
    check(page_one == ['Your change will be lost. The original track is untouched.']
          and failed == ['Not saved.'], 'one change is "Your change"; a failure alone', failed)


def exercise_strip(page):
    # The map's own reports: the point density and the day line.
    page.feed(points_state('strip points'))
    page.run('window.MapView.onPoints.every(4); done(null);')
    many = strip(page)['text']
    page.run('window.MapView.onPoints.every(1); done(null);')
    every = strip(page)['text']
    page.run('window.MapView.onPoints.every(4); done(null);')
    page.feed(points_state('strip chosen', chosen={'title': '1 POINT CHOSEN', 'text': '',
                                                   'count': 1}))
    check([many, every, strip(page)['text']] == [
        '1 point in 4 shown · zoom in to see every one', 'every point is shown at this zoom',
        'click a point, then Shift-click another: every point between them is chosen'],
        'the EDIT POINTS strip follows the points shown and the choice', None)
    page.run('''window.MapView.onPoints.choose(7, true); window.MapView.onPoints.add(3, 50.1, 7.2);
                window.MapView.onPoints.move(4, 50.2, 7.3);
                window.MapView.onHandle('start', 50.3, 7.4); done(null);''')
    check(page.calls(4) == [
        {'command': 'points_choose', 'args': {'index': 7, 'extend': True}},
        {'command': 'points_add', 'args': {'after': 3, 'lat': 50.1, 'lon': 7.2}},
        {'command': 'points_move', 'args': {'index': 4, 'lat': 50.2, 'lon': 7.3}},
        {'command': 'change_move', 'args': {'which': 'start', 'lat': 50.3, 'lon': 7.4}}],
        "the map's choose, add, move and handle drags become their commands", None)

    plan = base_state('strip plan')
    plan['tab'] = 'plan'
    plan['places'] = {'show': False, 'waiting': True}
    page.feed(plan)
    check(strip(page) == {'shown': True, 'warn': False, 'changing': True, 'label': 'NEW PLACE',
                          'text': 'click the map where it is · Esc stops'},
          'a place waiting for its click', None)
    plan['places'] = {'show': False, 'waiting': False}
    plan['version'] = 'strip plan line'
    page.feed(plan)
    check(strip(page) == {'shown': False, 'warn': False, 'changing': False, 'label': '',
                          'text': ''}, 'nothing to say: no strip, no class changing', None)
    page.run("window.MapView.onLine('moving'); done(null);")
    moving = strip(page)
    # The page's clock: timers of 6 s are kept here and run by hand.
    page.run('''window.armed = [];
        const own = window.setTimeout;
        window.setTimeout = (run, ms, ...rest) => ms === 6000
          ? window.armed.push(run) : own(run, ms, ...rest);
        window.MapView.onLine('drop', 2, 50.5, 7.5);
        const wait = () => window.armed.length ? done(null) : own(wait, 10); wait();''')
    no_road = strip(page)
    check(page.calls(1) == [{'command': 'plan_drag_line',
                            'args': {'after': 2, 'lat': 50.5, 'lon': 7.5}}],
          'a drop of the day line asks the program for the road there', None)
    page.run('window.armed.shift()(); done(null);')
    gone = strip(page)
    check(moving['label'] == 'MOVING THE LINE' and not moving['warn']
          and moving['text'] == 'let go on a road · Esc puts it back'
          and no_road == {'shown': True, 'warn': True, 'changing': True,
                          'label': 'NO ROAD THERE ON THIS MAP',
                          'text': 'the line is back where it was · try nearer a road'}
          and not gone['shown'],
          'the day line: moving, then no road for the 6 s the page arms, then gone',
          (moving, no_road, gone))
    # A new drag ends the warning before its time.
    page.run('''window.MapView.onLine('drop', 2, 50.5, 7.5);
        const wait = () => window.armed.length ? done(null) : requestAnimationFrame(wait);
        wait();''')
    page.run("window.MapView.onLine('moving'); window.armed.shift()(); done(null);")
    check(strip(page)['label'] == 'MOVING THE LINE',
          'a new drag is not cut short by the warning it replaced', None)
    page.run("window.MapView.onLine('none'); done(null);")
    check(not strip(page)['shown'], 'a cancelled drag takes the strip away', None)
    page.calls()


def exercise_graph(page):
    page.run('''window.seen = { pointer: [], resize: 0, refit: 0 };
        window.MapView.setPointer = (p) => window.seen.pointer.push(p);
        window.MapView.resize = () => { window.seen.resize += 1; };
        window.MapView.refit = () => { window.seen.refit += 1; };
        done(null);''')
    closed = base_state('graph button')
    closed['graph'] = {'button': True, 'open': False, 'show': False, 'speed': False,
                       'band': None, 'tracks': []}
    page.feed(closed)
    check(page.value('''[document.getElementById('graph-open').classList.contains('hidden'),
                         document.getElementById('graph-open').classList.contains('active'),
                         document.getElementById('graph').classList.contains('hidden')]''')
          == [False, False, True], 'GRAPH shows unlit while the band is closed', None)
    page.click('#graph-open')
    check(page.calls(1) == [{'command': 'graph_toggle', 'args': {}}], 'GRAPH toggles', None)

    # One track with a gap: an area under it, a line lifted at the null.
    one = track('#e8501a', 10, [10, 40, None, 60, 80, 50])
    page.feed(graph_state('graph one', [one]))
    seen = page.value('''{
        body: document.body.classList.contains('graph-shown'),
        lit: document.getElementById('graph-open').classList.contains('active'),
        head: [...document.querySelector('.graph-head').children].map((c) => c.textContent),
        active: document.querySelector('.graph-head .segmented .active').textContent,
        lines: [...document.querySelectorAll('.graph-line')].map((l) => [
          (l.getAttribute('d').match(/M/g) || []).length, l.getAttribute('stroke-width')]),
        areas: document.querySelectorAll('.graph-area').length,
        ticks: [...document.querySelectorAll('.graph-tick')].map((t) => t.textContent),
        map: window.seen }''')
    check(seen['body'] and seen['lit']
          and seen['head'] == ['CAPE LOOP', 'HEIGHTSPEED', 'ASCENT840M', 'HIGHEST1 210M',
                               'LOWEST12M', '', 'HIDE']
          and seen['active'] == 'HEIGHT' and seen['lines'] == [[2, '2']] and seen['areas'] == 1
          and seen['ticks'] == ['0', '50 M', '0', '5 KM']
          and seen['map']['resize'] == 1 and seen['map']['refit'] == 1,
          'one track: head, switch, figures, a line in two runs over its area; the map resized '
          'and framed again', seen)

    # The pointer on the chart: x 48 + km / 10 * (W - 66); a null sample shows nothing.
    pointer = '''const chart = document.querySelector('.graph-svg');
        const rect = chart.getBoundingClientRect();
        const W = rect.width, H = rect.height;
        const at = (km, y) => chart.dispatchEvent(new PointerEvent('pointermove', {
          bubbles: true, clientX: rect.left + 48 + km / 10 * (W - 66),
          clientY: rect.top + y }));
        window.seen.pointer = [];
        %s
        done({ pointer: window.seen.pointer,
               tag: document.querySelector('.graph-tag').classList.contains('hidden') ? null
                 : document.querySelector('.graph-tag').textContent,
               marks: document.querySelectorAll('.graph-pointer circle').length });'''
    seen = page.run(pointer % 'at(2, 60); at(2.1, 60);')
    check(seen == {'pointer': [{'lon': 1, 'lat': 50, 'km': '2.0 KM', 'text': '40 M'}],
                   'tag': '2.0 KM 40 M', 'marks': 2},
          'the chart pointer tags its sample and gives the map its place, once', seen)
    seen = page.run(pointer % 'at(4, 60);')
    check(seen == {'pointer': [None], 'tag': None, 'marks': 0},
          'a sample without a value takes the pointer away', seen)
    page.shot('graph-one')
    page.click('.graph-head .segmented button:not(.active)')
    page.click('.graph-head .button-plain')
    check(page.calls(2) == [{'command': 'graph_speed', 'args': {'speed': True}},
                           {'command': 'graph_toggle', 'args': {}}],
          'SPEED and HIDE send their commands', None)

    # Eight tracks, one short: the key lists five and the rest; the pointer past the short
    # track's end chooses among the longer ones, by height.
    tracks = [track('#3d8545', 4, [90, 90, 90]), track('#8b5a2b', 10, [20, 20, 20, 20, 20])]
    tracks += [track(f'#00000{i}', 10, [70, 70], draws=False) for i in range(6)]
    key = [{'name': f'Track {i}', 'text': f'{i} km'} for i in range(8)]
    page.feed(graph_state('graph many', tracks, key=key))
    seen = page.value('''{
        key: [...document.querySelectorAll('.graph-key > div')].map((e) => e.textContent),
        swatch: getComputedStyle(document.querySelector('.graph-swatch')).backgroundColor,
        widths: [...document.querySelectorAll('.graph-line')].map((l) =>
          l.getAttribute('stroke-width')),
        areas: document.querySelectorAll('.graph-area').length }''')
    check(seen == {'key': ['Track 00 km', 'Track 11 km', 'Track 22 km', 'Track 33 km',
                           'Track 44 km', 'and 3 more'],
                   'swatch': 'rgb(61, 133, 69)', 'widths': ['2.2', '2.2'], 'areas': 0},
          'many tracks: five key entries and the rest counted, thinner lines, no area', seen)
    near_top = page.run(pointer % 'at(2, 15);')['pointer']
    past_end = page.run(pointer % 'at(6, 15);')['pointer']
    check(near_top == [{'lon': 1, 'lat': 50, 'km': '2.0 KM', 'text': '90 M'}]
          and past_end == [{'lon': 2, 'lat': 50, 'km': '5.0 KM', 'text': '20 M'}],
          'the pointer takes the nearest in height, and never a track that ended before it',
          (near_top, past_end))
    # The pointer from the map: the drawn sample within 14 px of it.
    page.run('''window.MapView.project = (lon, lat) => ({ x: 100 + lon * 40, y: 100 });
        window.seen.pointer = [];
        window.MapView.onHover({ x: 141, y: 110 });
        window.MapView.onHover({ x: 300, y: 300 });
        done(null);''')
    check(page.value('window.seen.pointer') == [
        {'lon': 1, 'lat': 50, 'km': '2.0 KM', 'text': '90 M'}, None],
        'a pointer over the map finds the sample within 14 px, and loses it further away', None)
    page.shot('graph-many')

    # The window made narrower and wider again: the chart follows the band's width at once,
    # with no new state.
    for width, height in ((1040, 680), (1300, 820)):
        page.driver.s('POST', '/window/rect', {'width': width, 'height': height})
        seen = page.run(f'''
            const wait = () => window.innerWidth !== {width}
            ? setTimeout(wait, 20) : requestAnimationFrame(() => requestAnimationFrame(() => done({{
                chart: document.querySelector('.graph-chart').clientWidth,
                svg: Number(document.querySelector('.graph-svg').getAttribute('width')) }})));
            wait();''')
        check(seen['chart'] > 0 and seen['svg'] == seen['chart'],
              f'at {width} px the chart is drawn again to its box', seen)

    # A planned day: a note and no switch. A wide panel leaves a compact band: no figures in
    # the head, two on a row of their own, no key.
    planned = graph_state('graph planned', [one], note='PLANNED HEIGHTS', key=key[:2])
    planned['panelWidth'] = 820
    page.feed(planned)
    seen = page.value('''{
        compact: document.getElementById('graph').classList.contains('compact'),
        switch: document.querySelectorAll('.graph-head .segmented').length,
        note: document.querySelector('.graph-note').textContent,
        head: document.querySelectorAll('.graph-head > .graph-figure').length,
        row: document.querySelector('.graph-figures-row').textContent,
        key: document.querySelectorAll('.graph-key').length }''')
    check(seen == {'compact': True, 'switch': 0, 'note': 'PLANNED HEIGHTS', 'head': 0,
                   'row': 'ASCENT840MHIGHEST1 210M', 'key': 0},
          'a planned day in a compact band', seen)
    page.shot('graph-compact')

    empty = graph_state('graph empty', [], empty={'title': 'NO SPEED HERE',
                                                  'text': 'This track has no times.',
                                                  'action': 'SHOW HEIGHT'})
    page.feed(empty)
    check(page.value("document.querySelector('.graph-empty').textContent")
          == 'NO SPEED HEREThis track has no times.SHOW HEIGHT'
          and page.value("document.querySelectorAll('.graph-svg').length") == 0,
          'an empty band says why instead of a chart', None)
    page.click('.graph-empty .button-ink')
    check(page.calls(1) == [{'command': 'graph_speed', 'args': {'speed': False}}],
          'its action asks for the other profile', None)

    page.run('window.seen.pointer = []; done(null);')
    page.feed(closed)
    check(page.value('''[document.body.classList.contains('graph-shown'), window.seen.resize,
                         window.seen.refit]''') == [False, 2, 2],
          'closing the band gives the map its room back', None)


def exercise(page):
    page.run('''const wait = () => document.getElementById('version').textContent
                  ? done(null) : setTimeout(wait, 10); wait();''')
    page.calls()
    exercise_change(page)
    exercise_points(page)
    exercise_strip(page)
    exercise_graph(page)
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'nothing failed on the page', logged)


if __name__ == '__main__':
    run_page_test(exercise)

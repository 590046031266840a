#!/usr/bin/env python3
"""The sheets, the page's keys and files dropped on the window, in the real window fed
hand-written states.

Run inside `dbus-run-session`. Usage:
    sheets_test.py <page_peer program> <folder for the screenshots>
"""

import datetime
import json

from page_driving import HOSTILE, base_state, check, run_page_test

CONTROL, SHIFT, ESCAPE, ENTER, DELETE, BACKSPACE = (
    '\ue009', '\ue008', '\ue00c', '\ue007', '\ue017', '\ue003')


def keys(page, *values):
    """Presses the keys together, as a chord, with the focus off every field."""
    page.run('document.activeElement?.blur(); done(null);')
    page.driver.chord(*values)


def shown(page, sheet):
    return page.value(f"!document.getElementById('{sheet}').classList.contains('hidden')")


def wait_for(page, condition):
    page.run(f'''const wait = () => ({condition}) ? done(null) : setTimeout(wait, 10);
                 wait();''')


def type_into(page, selector, text, key=None):
    """Puts text in a field as typing would and, when given, presses key in it."""
    page.run(f'''const field = document.querySelector({json.dumps(selector)});
        field.focus();
        field.value = {json.dumps(text)};
        field.dispatchEvent(new Event('input', {{ bubbles: true }}));
        field.dispatchEvent(new Event('change', {{ bubbles: true }}));
        if ({json.dumps(key)}) field.dispatchEvent(new KeyboardEvent('keydown',
            {{ key: {json.dumps(key)}, bubbles: true }}));
        done(null);''')


def fake_clipboard(page, works):
    page.run(f'''window.copied = [];
        Object.defineProperty(navigator, 'clipboard', {{ configurable: true, value: {{
          writeText: (text) => {{ if (!{json.dumps(works)}) return Promise.reject('no');
                                 window.copied.push(text); return Promise.resolve(); }} }} }});
        document.execCommand = () => false;
        done(null);''')


def log_window(page):
    page.run("window.__TARNWICK__.invoke('test_answer_log_text', "
             "{ header: 'Tarnwick 1.0 on Debian', log: 'line one\\nline two', "
             "email: 'someone@tarnwick.app' }).then(done);")
    fake_clipboard(page, True)

    # The buttons do nothing before the log is read; closed before the answer, it stays closed.
    page.run('''document.getElementById('log-open').click();
        document.getElementById('log-copy').click();
        document.getElementById('log-email').click();
        document.getElementById('log-close').click();
        done(null);''')
    page.round_trip()
    check(not shown(page, 'log') and page.value('window.copied.length') == 0
          and [c['command'] for c in page.calls(1)] == ['log_text'],
          'the log buttons wait for the read; a window closed before the answer stays closed')

    page.click('#log-open')
    wait_for(page, "document.getElementById('log-text').textContent.includes('line two')")
    seen = page.value('''{ text: document.getElementById('log-text').textContent,
        bold: document.querySelector('#log-text b').textContent,
        focus: document.activeElement.id,
        intro: document.querySelector('#log .sheet-text').textContent,
        status: document.getElementById('log-status').textContent }''')
    check(seen == {'text': 'Tarnwick 1.0 on Debian\n\nline one\nline two',
                   'bold': 'Tarnwick 1.0 on Debian\n', 'focus': 'log-email',
                   'intro': 'It lists this computer, the GPS and everything the app did, so he '
                            'can see what went wrong. Press Email to Ardell, or press Copy and '
                            'paste it into an email to someone@tarnwick.app.',
                   'status': ''},
          'the log window shows the header in bold, the log, the answered address', seen)
    page.shot('sheet-log')

    # The labels' 1.8 s flashes are held here, so a slow machine does not see them end.
    page.run('''window.flashes = []; window.ownSetTimeout = window.setTimeout;
        window.setTimeout = (run, ms, ...rest) => ms === 1800
          ? window.flashes.push(run) : window.ownSetTimeout(run, ms, ...rest);
        done(null);''')
    page.click('#log-copy')
    page.click('#log-email')
    seen = page.value('''{ copied: window.copied, copy: document.getElementById('log-copy')
        .textContent, email: document.getElementById('log-email').textContent,
        status: document.getElementById('log-status').textContent }''')
    page.run('''window.setTimeout = window.ownSetTimeout;
        window.flashes.forEach((run) => run()); done(null);''')
    whole = 'Tarnwick 1.0 on Debian\n\nline one\nline two'
    check(seen == {'copied': [whole, whole], 'copy': 'COPIED', 'email': 'COPIED · OPENING EMAIL',
                   'status': 'The whole log is on the clipboard too. If no email opens, paste it '
                             'into an email to someone@tarnwick.app.'},
          'COPY and EMAIL copy the whole text and say so', seen)
    sent = page.calls(2)
    check(sent == [{'command': 'log_text', 'args': {}}, {'command': 'email_log', 'args': {
        'header': 'Tarnwick 1.0 on Debian', 'log': 'line one\nline two'}}],
        'EMAIL sends the parts as read', sent)

    # A refused clipboard: the failure logged, the way by hand told, the email still opened.
    fake_clipboard(page, False)
    page.click('#log-copy')
    status_copy = page.value("document.getElementById('log-status').textContent")
    page.click('#log-email')
    status_email = page.value("document.getElementById('log-status').textContent")
    sent = page.calls(1, of='email_log')
    check(status_copy == 'Could not copy. Select the text above with Ctrl+A and copy it with '
                         'Ctrl+C.'
          and status_email.startswith('Could not copy the log; the email has its last lines.')
          and [c['args'].get('text') for c in sent if c['command'] == 'log_from_window']
          == ['could not copy the log to the clipboard: copy refused'] * 2
          and sent[-1]['command'] == 'email_log',
          'a refused copy is logged and tells how to copy by hand; the email still opens',
          (status_copy, status_email, sent))

    # Keys inside the window reach no shortcut; Ctrl+A selects the log only; Escape closes.
    page.run("document.getElementById('log-text').focus(); done(null);")
    page.driver.s('POST', '/actions', {'actions': [{'type': 'key', 'id': 'k', 'actions': [
        {'type': 'keyDown', 'value': CONTROL}, {'type': 'keyDown', 'value': 'r'},
        {'type': 'keyUp', 'value': 'r'}, {'type': 'keyDown', 'value': 'a'},
        {'type': 'keyUp', 'value': 'a'}, {'type': 'keyUp', 'value': CONTROL}]}]})
    selected = page.value('window.getSelection().toString()')
    check(page.calls() == [] and selected == whole,
          'Ctrl+R inside the log sends nothing; Ctrl+A selects the log text', selected)
    page.key(ESCAPE)
    check(not shown(page, 'log'), 'Escape closes the log window')

    # A failed read says so; a click on the dimmed ground closes the window.
    page.run("window.__TARNWICK__.invoke('test_refuse_log_text', {}).then(done);")
    page.click('#log-open')
    wait_for(page, "document.getElementById('log-text').textContent.includes('could not')")
    check(page.value("document.getElementById('log-text').textContent")
          == 'The log could not be read: refused for the test', 'a failed read is shown')
    page.run('''const sheet = document.getElementById('log');
        sheet.dispatchEvent(new MouseEvent('click', { bubbles: true })); done(null);''')
    check(not shown(page, 'log'), 'a click outside the card closes the log window')
    page.calls()


def settings_sheet(page):
    state = base_state('settings')
    state['settings'] = {'folder': '/media/disk/Tracks', 'own': False, 'missing': True,
                         'contents': 'The folder is not there: the disk is not plugged in.',
                         'problem': 'The tracks could not be moved.', 'moving': False}
    page.feed(state)
    keys(page, CONTROL, ',')
    check(shown(page, 'settings'), 'Ctrl+comma opens the settings sheet')
    seen = page.value('''{ path: document.getElementById('settings-folder').textContent,
        tip: document.getElementById('settings-folder').title,
        tag: document.querySelector('#settings .tag').textContent,
        signal: document.querySelector('#settings .tag').classList.contains('signal'),
        missing: !!document.querySelector('#settings .settings-where.missing'),
        own: document.getElementById('settings-own').classList.contains('hidden'),
        problem: document.getElementById('settings-problem').textContent }''')
    check(seen == {'path': '/media/disk/Tracks', 'tip': '/media/disk/Tracks',
                   'tag': 'YOUR CHOICE', 'signal': True, 'missing': True, 'own': False,
                   'problem': 'The tracks could not be moved.'},
          'settings: the folder, its tag, its missing contents and the problem', seen)
    page.shot('sheet-settings')
    for button in ('#settings-choose', '#settings-show', '#settings-own'):
        page.click(button)
    page.key(ESCAPE)
    check([c['command'] for c in page.calls(4)] == [
        'settings_choose_folder', 'show_history_folder', 'settings_default_folder',
        'dismiss_settings_problem'] and not shown(page, 'settings'),
        'the settings buttons send their commands; closing with a problem dismisses it')

    # While the folder moves, neither DONE nor Escape closes the sheet.
    state = base_state('moving')
    state['settings'] = {'folder': '/home/me/Tracks', 'own': True, 'missing': False,
                         'contents': '12 tracks', 'problem': None, 'moving': True}
    page.feed(state)
    page.click('#settings-open')
    page.key(ESCAPE)
    page.run("document.getElementById('settings-done').click(); done(null);")
    seen = page.value('''{ choose: document.getElementById('settings-choose').textContent,
        disabled: document.getElementById('settings-choose').disabled,
        own: document.getElementById('settings-own').classList.contains('hidden'),
        tag: document.querySelector('#settings .tag').textContent }''')
    check(shown(page, 'settings') and seen == {'choose': 'MOVING…', 'disabled': True,
                                               'own': True, 'tag': "THE APP'S OWN"},
          'while moving: MOVING…, and DONE and Escape do nothing', seen)
    state['settings']['moving'] = False
    state['version'] = 'moved'
    page.feed(state)
    page.click('#settings-done')
    check(not shown(page, 'settings') and page.calls() == [],
          'DONE closes once moved; no problem, nothing sent')


def whats_new(page):
    state = base_state('whats new')
    state['settings'] = {'folder': '/home/me/Tracks', 'own': True, 'missing': False,
                         'contents': '12 tracks', 'problem': None, 'moving': False}
    state['whatsNew'] = {'intro': 'What changed.', 'notes': [
        {'version': '1.2', 'items': ['Faster maps.', HOSTILE]}, {'version': '1.1', 'items': []}]}
    page.click('#whats-new-open')
    check(page.calls(1) == [{'command': 'whats_new', 'args': {}}], "WHAT'S NEW asks the program")
    page.click('#settings-open')
    page.feed(state)
    seen = page.value('''{ heads: [...document.querySelectorAll('.whats-new-version')]
        .map((h) => h.textContent), items: [...document.querySelectorAll('.whats-new-items li')]
        .map((i) => i.textContent), images: document.querySelectorAll('img').length }''')
    check(shown(page, 'whats-new') and seen == {
        'heads': ['VERSION 1.2', 'VERSION 1.1'], 'items': ['–Faster maps.', '–' + HOSTILE],
        'images': 0}, "what's new shows with the state, every item as text", seen)
    page.shot('sheet-whats-new')
    page.key(ESCAPE)
    check(page.calls(1) == [{'command': 'dismiss_whats_new', 'args': {}}]
          and shown(page, 'whats-new') and shown(page, 'settings'),
          "Escape dismisses what's new through the program and leaves settings open")
    state['whatsNew'] = None
    state['version'] = 'whats new gone'
    page.feed(state)
    check(not shown(page, 'whats-new'), "what's new hides with a state without it")
    page.key(ESCAPE)
    check(not shown(page, 'settings'), 'the next Escape closes settings')


def group_sheets(page):
    state = base_state('groups')
    state['tab'] = 'history'
    state['history'] = {
        'groupSheet': {'title': 'PUT 2 TRACKS IN A GROUP', 'sub': 'A track can be in many.',
                       'groups': []},
        'sections': [{'fold': {'kind': 'group', 'open': False, 'title': 'Humewood', 'note': '3',
                               'rename': {'id': 'g1', 'name': 'Humewood'}, 'key': 'group:g1'},
                      'rows': []}],
        'listActions': [{'title': 'GROUP', 'command': 'open_group_sheet'}]}
    page.feed(state)
    page.click('.list-actions .button-plain')
    seen = page.value('''{ focus: document.activeElement.id,
        disabled: document.getElementById('group-new').disabled,
        title: document.querySelector('#group-sheet .sheet-title').textContent }''')
    check(shown(page, 'group-sheet') and page.calls() == [] and seen == {
        'focus': 'group-name', 'disabled': True, 'title': 'PUT 2 TRACKS IN A GROUP'},
        'the page action opens the group sheet, sends nothing, focuses the new group', seen)
    type_into(page, '#group-name', '   ')
    blanks = page.value("document.getElementById('group-new').disabled")
    type_into(page, '#group-name', ' Humewood loops', 'Enter')
    seen = page.value('''[document.getElementById('group-name').value,
                          document.getElementById('group-new').disabled]''')
    check(blanks and seen == ['', True] and page.calls(1) == [
        {'command': 'history_new_group', 'args': {'name': ' Humewood loops'}}],
        'NEW GROUP waits for more than blanks; Enter sends the field and empties it', seen)

    state['history']['groupSheet']['groups'] = [
        {'id': 'g1', 'name': 'Humewood', 'inIt': '1 of 2', 'count': '3 TRACKS', 'full': False},
        {'id': 'g2', 'name': HOSTILE, 'count': '9 TRACKS', 'full': True}]
    state['version'] = 'groups filled'
    page.feed(state)
    seen = page.value('''[...document.querySelectorAll('.group-row')].map((r) => r.textContent)''')
    check(seen == ['Humewood 1 of 23 TRACKSADD', HOSTILE + '9 TRACKSIN IT'],
          'each group with its count, ADD or IN IT', seen)
    page.shot('sheet-groups')
    page.click('.group-row[data-id="g1"] .button-ink')
    check(page.calls(1) == [{'command': 'history_add_to_group', 'args': {'id': 'g1'}}], 'ADD')

    # The rename sheet over the group sheet: Escape closes only the rename.
    page.run("document.querySelector('.fold .fold-hover .button-plain').click(); done(null);")
    seen = page.value('''{ value: document.getElementById('rename-name').value,
        selected: document.getElementById('rename-name').selectionEnd
          - document.getElementById('rename-name').selectionStart,
        focus: document.activeElement.id,
        problem: document.getElementById('rename-problem').classList.contains('hidden') }''')
    check(shown(page, 'rename-sheet') and page.calls() == [] and seen == {
        'value': 'Humewood', 'selected': 8, 'focus': 'rename-name', 'problem': True},
        'RENAME opens the rename sheet with the name selected, sending nothing', seen)
    page.run("window.__TARNWICK__.invoke('test_answer_history_rename_group', false).then(done);")
    problems = []
    for text in ('  ', 'Karoo'):
        type_into(page, '#rename-name', text, 'Enter')
        wait_for(page, "!document.getElementById('rename-problem').classList.contains('hidden')")
        problems.append(page.value("document.getElementById('rename-problem').textContent"))
        page.run("document.getElementById('rename-problem').classList.add('hidden'); done(null);")
    check(problems == ['A group needs a name.', 'Another group is called that already.']
          and shown(page, 'rename-sheet'), 'a refused rename stays open and says why', problems)
    page.shot('sheet-rename')
    page.key(ESCAPE)
    check(not shown(page, 'rename-sheet') and shown(page, 'group-sheet'),
          'Escape closes the rename sheet and leaves the group sheet')
    page.key(ESCAPE)
    check(not shown(page, 'group-sheet'), 'the next Escape closes the group sheet')
    page.run("window.__TARNWICK__.invoke('test_answer_history_rename_group', true).then(done);")
    page.run("document.querySelector('.fold .fold-hover .button-plain').click(); done(null);")
    page.click('#rename-go')
    wait_for(page, "document.getElementById('rename-sheet').classList.contains('hidden')")
    sent = page.sent('history_rename_group', 3)
    check(sent == [{'id': 'g1', 'name': '  '}, {'id': 'g1', 'name': 'Karoo'},
                   {'id': 'g1', 'name': 'Humewood'}],
          'RENAME sends the id and the field; true closes the sheet', sent)

    # A refusal is logged with the command's name and the sheet stays as it is.
    page.run("window.__TARNWICK__.invoke('test_refuse_history_rename_group', {}).then(done);")
    page.run("document.querySelector('.fold .fold-hover .button-plain').click(); done(null);")
    page.click('#rename-go')
    wait_for(page, 'true')
    logged = [args['text'] for args in page.sent('log_from_window', 1)]
    check(logged == ['command history_rename_group failed: refused for the test']
          and shown(page, 'rename-sheet'), 'a refused command is logged; the sheet stays', logged)
    page.click('#rename-cancel')
    check(not shown(page, 'rename-sheet'), 'CANCEL closes the rename sheet')


def plan_sheets(page):
    state = base_state('plan sheets')
    state['tab'] = 'plan'
    page.feed(state)
    page.run("window.tarnwickSheets.open('new-trip'); done(null);")
    week = (datetime.date.today() + datetime.timedelta(days=7)).isoformat()
    seen = page.value('''{ leave: document.getElementById('new-trip-leave').textContent,
        date: document.getElementById('new-trip-date').value,
        focus: document.activeElement.id }''')
    check(seen == {'leave': '07:30', 'date': week, 'focus': 'new-trip-name'},
          'a new trip starts at 07:30, a week ahead, the name focused', seen)
    page.shot('sheet-new-trip')
    stops = page.value('''(() => {
        const [minus, plus] = document.querySelectorAll('#new-trip .stepper button');
        const leave = () => document.getElementById('new-trip-leave').textContent;
        for (let i = 0; i < 40; i += 1) minus.click();
        const low = leave();
        plus.click();
        const step = leave();
        for (let i = 0; i < 100; i += 1) plus.click();
        return [low, step, leave()];
      })()''')
    check(stops == ['00:00', '00:15', '23:45'], 'the leave time stops at 00:00 and 23:45', stops)
    type_into(page, '#new-trip-date', '')
    type_into(page, '#new-trip-name', 'Cape', 'Enter')
    check(page.calls(1) == [{'command': 'plan_new_trip', 'args': {
        'name': 'Cape', 'firstDay': None, 'leaveAt': 1425}}] and not shown(page, 'new-trip'),
        'Enter makes the trip, an empty date as null, and hides the sheet')
    page.run("window.tarnwickSheets.open('new-trip'); done(null);")
    check(page.value("document.getElementById('new-trip-leave').textContent") == '07:30',
          'each opening starts again at 07:30')
    page.click('#new-trip-make')
    check(page.calls(1) == [{'command': 'plan_new_trip', 'args': {
        'name': '', 'firstDay': week, 'leaveAt': 450}}], 'MAKE THE TRIP sends the sheet')

    # Trip settings.
    state['plan']['settings'] = {'name': 'Cape trip', 'leaveAt': 0, 'leaveText': '00:00',
                                 'shorter': False, 'firstDay': '2027-01-05'}
    state['version'] = 'trip settings'
    page.feed(state)
    page.run("window.tarnwickSheets.open('trip-settings'); done(null);")
    read = '''{ title: document.querySelector('#trip-settings .sheet-title').textContent,
        name: document.getElementById('trip-settings-name').value,
        leave: document.getElementById('trip-settings-leave').textContent,
        date: document.getElementById('trip-settings-date').value,
        fastest: document.getElementById('trip-settings-fastest').classList.contains('active'),
        note: document.querySelector('#trip-settings .sheet-note').textContent,
        hours: document.getElementById('trip-settings-hours').textContent }'''
    seen = page.value(read)
    check(seen == {'title': 'CAPE TRIP', 'name': 'Cape trip', 'leave': '00:00',
                   'date': '2027-01-05', 'fastest': True,
                   'note': 'The fastest way by car, at the speed of each class of road.',
                   'hours': '5 h'}, 'the trip settings draw the trip', seen)
    page.shot('sheet-trip-settings')
    page.run('''const [minus, plus] = document.querySelectorAll('#trip-settings .stepper')[0]
                  .querySelectorAll('button');
                minus.click(); plus.click(); done(null);''')
    page.click('#trip-settings-shortest')
    type_into(page, '#trip-settings-date', '')
    type_into(page, '#trip-settings-name', 'Cape again', 'Enter')
    hours = page.value('''(() => {
        const [minus, plus] = document.querySelectorAll('#trip-settings .stepper')[1]
          .querySelectorAll('button');
        const shown = () => document.getElementById('trip-settings-hours').textContent;
        for (let i = 0; i < 20; i += 1) minus.click();
        const low = shown();
        plus.click();
        const half = shown();
        for (let i = 0; i < 40; i += 1) plus.click();
        const high = shown();
        for (let i = 0; i < 25; i += 1) minus.click();
        return [low, half, high, shown()];
      })()''')
    check(hours == ['1 h', '1.5 h', '14 h', '1.5 h'],
          'the hours stop at 1 and 14 in half hours and send nothing', hours)
    page.click('#trip-settings-split')
    check(page.calls(6) == [
        {'command': 'plan_settings', 'args': {'leaveAt': 0}},
        {'command': 'plan_settings', 'args': {'leaveAt': 15}},
        {'command': 'plan_settings', 'args': {'shorter': True}},
        {'command': 'plan_settings', 'args': {'firstDay': ''}},
        {'command': 'plan_settings', 'args': {'name': 'Cape again'}},
        {'command': 'plan_split', 'args': {'hours': 1.5}}],
        'each control sends at once, the leave time from the state and held at 00:00')
    page.key(ESCAPE)
    page.run("window.tarnwickSheets.open('trip-settings'); done(null);")
    check(page.value("document.getElementById('trip-settings-hours').textContent") == '1.5 h',
          'the hours are kept between openings')
    del state['plan']['settings']
    state['version'] = 'no trip settings'
    page.feed(state)
    check(not shown(page, 'trip-settings'), 'a state without trip settings hides the sheet')

    # Keep this map file: it follows the state alone.
    state['plan']['keep'] = {
        'intro': 'This map file is in Downloads.', 'size': '1.2 GB', 'path': '/home/me/x.gmap',
        'warn': 'Downloads gets cleaned.', 'warnRest': ' Keep it somewhere safe.',
        'moveTitle': 'Move it to the maps folder', 'moveNote': 'Recommended.',
        'leaveTitle': 'Leave it where it is', 'leaveNote': 'It must stay there.',
        'fine': 'You can change this later.'}
    state['version'] = 'keep'
    page.feed(state)
    check(shown(page, 'keep-map') and page.value("document.getElementById('keep-go').textContent")
          == 'MOVE IT AND PLAN', 'the keep-map sheet shows with the state, moving by default')
    page.shot('sheet-keep-map')
    page.click('.keep-choice[data-answer="leave"]')
    page.click('#keep-go')
    page.click('#keep-later')
    page.key(ESCAPE)
    check(page.value("document.getElementById('keep-go').textContent") == 'LEAVE IT AND PLAN'
          and page.calls(2) == [{'command': 'plan_keep', 'args': {'answer': 'leave'}},
                               {'command': 'plan_keep', 'args': {'answer': 'later'}}]
          and shown(page, 'keep-map'), 'the choice, its answer, NOT NOW; Escape leaves it')
    state['version'] = 'kept'
    del state['plan']['keep']
    page.feed(state)
    check(not shown(page, 'keep-map') and page.value(
        "document.querySelector('#keep-map .keep-choice.active')?.dataset.answer ?? 'gone'")
        == 'leave', 'the sheet goes with the state; the choice is kept')


def page_keys(page):
    state = base_state('keys')
    page.feed(state)
    page.run('window.stillHere = true; done(null);')
    keys(page, CONTROL, 'o')
    keys(page, CONTROL, 'r')
    keys(page, CONTROL, SHIFT, 'O')
    keys(page, DELETE)
    keys(page, CONTROL, 'z')
    check(page.calls(2) == [{'command': 'choose_files', 'args': {}},
                           {'command': 'refresh_gps', 'args': {}}]
          and page.value('window.stillHere === true'),
          'Ctrl+O and Ctrl+R send their commands and reload nothing; editing keys wait for '
          'points')

    state['points'] = {'chosen': {'title': '2 POINTS', 'text': '', 'count': 2}}
    state['places'] = {'show': False, 'waiting': True}
    state['version'] = 'points'
    page.feed(state)
    keys(page, DELETE)
    keys(page, BACKSPACE)
    keys(page, CONTROL, 'z')
    keys(page, CONTROL, SHIFT, 'Z')
    keys(page, ESCAPE)
    page.run('''const field = document.getElementById('place-query');
        field.classList.remove('hidden'); document.getElementById('place-search')
          .classList.remove('hidden');
        done(null);''')
    keys(page, CONTROL, 'f')
    focused = page.value('document.activeElement.id')
    page.driver.s('POST', '/actions', {'actions': [{'type': 'key', 'id': 'k', 'actions': [
        {'type': 'keyDown', 'value': BACKSPACE}, {'type': 'keyUp', 'value': BACKSPACE}]}]})
    check(page.calls(5) == [
        {'command': 'points_do', 'args': {'what': 'delete'}},
        {'command': 'points_do', 'args': {'what': 'delete'}},
        {'command': 'points_do', 'args': {'what': 'undo'}},
        {'command': 'points_do', 'args': {'what': 'redo'}},
        {'command': 'places_do', 'args': {'what': 'wait'}}] and focused == 'place-query',
        'editing keys while points are edited; Escape stops a waiting place; Ctrl+F finds the '
        'search; Backspace in a field deletes nothing', focused)
    page.run("document.getElementById('place-search').classList.add('hidden'); done(null);")

    # Errors passed to the failure logger are described as they should be.
    page.run('''window.tarnwickLog('one line', { message: 'gone', stack: 'at top' });
        window.tarnwickLog('deep', { message: 'broke', stack: 'x\\n a\\n b\\n c\\n d' });
        done(null);''')
    logged = [c['args']['text'] for c in page.calls(2)]
    check(logged == ['one line: gone', 'deep: broke (a | b | c)'],
          'an error is its message and lines 2 to 4 of its stack', logged)


def dropped_files(page):
    for tab, text in (('history', 'the tracks you recorded go into your history'),
                      ('plan', 'a .gmapi or .gmap becomes the map to plan on'),
                      ('onGPS', 'each track becomes a route for the GPS')):
        state = base_state(f'drop {tab}')
        state['tab'] = tab
        page.feed(state)
        page.run("window.__TARNWICK__.deliver('files-drag-enter', 'null'); done(null);")
        check(shown(page, 'drop') and page.value("document.getElementById('drop-text')"
                                                 ".textContent") == text,
              f'a drag entering shows the overlay with the line of {tab}')
        if tab == 'history':
            page.shot('drop')
        page.run("window.__TARNWICK__.deliver('files-drag-leave', 'null'); done(null);")
        check(not shown(page, 'drop'), 'a drag leaving hides it')
    page.run('''const bridge = window.__TARNWICK__;
        bridge.deliver('files-drag-enter', 'null');
        bridge.deliver('files-dropped', JSON.stringify({ paths: [] }));
        const empty = document.getElementById('drop').classList.contains('hidden');
        bridge.deliver('files-drag-enter', 'null');
        bridge.deliver('files-dropped', JSON.stringify({ paths: ['/tmp/a b.gpx', '/tmp/c.fit'] }));
        done(empty && document.getElementById('drop').classList.contains('hidden'));''')
    check(page.calls(1) == [{'command': 'open_paths',
                            'args': {'paths': ['/tmp/a b.gpx', '/tmp/c.fit']}}],
          'a drop hides the overlay and sends its paths; a drop of nothing sends nothing')
    page.run('''window.__TARNWICK__.deliver('files-dropped', JSON.stringify(
            { paths: ['/tmp/caf\uFFFD.gpx', '/tmp/a.gpx'], pathBytes: ['/tmp/caf%E9.gpx', '/tmp/a.gpx'] }));
        done(null);''')
    check(page.calls(1) == [{'command': 'open_paths',
                            'args': {'paths': ['/tmp/caf\uFFFD.gpx', '/tmp/a.gpx'],
                                     'pathBytes': ['/tmp/caf%E9.gpx', '/tmp/a.gpx']}}],
          'the bytes of names that are not UTF-8 go with their paths')


def exercise(page):
    page.run('''const wait = () => document.getElementById('version').textContent
                  ? done(null) : setTimeout(wait, 10); wait();''')
    page.calls()
    log_window(page)
    settings_sheet(page)
    whats_new(page)
    group_sheets(page)
    plan_sheets(page)
    page_keys(page)
    dropped_files(page)


if __name__ == '__main__':
    run_page_test(exercise)

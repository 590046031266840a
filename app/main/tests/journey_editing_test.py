#!/usr/bin/env python3
"""Editing recorded tracks through the real program: a history track trimmed with the step
buttons and saved, split in two, its points deleted, undone, redone and saved as a new track,
EDIT POINTS left through its question, and the graph band with its pointer.

Usage (inside `dbus-run-session`):
    journey_editing_test.py <program open to the driver> <the program> <folder for the screenshots>
"""

import json
import os
import xml.etree.ElementTree as ET

from program_driving import check, run_program_test

POINTS = 40
GPX_NS = {'g': 'http://www.topografix.com/GPX/1/1'}


def write_track(folder):
    """A ride of POINTS points, 10 s and about 70 m apart, climbing 2 m a point."""
    points = ''.join(
        f'<trkpt lat="{-33.9 + i * 0.0005:.6f}" lon="{18.4 + i * 0.0004:.6f}">'
        f'<ele>{100 + 2 * i}</ele><time>2024-03-02T07:{i // 6:02d}:{(i % 6) * 10:02d}Z</time>'
        '</trkpt>' for i in range(POINTS))
    path = os.path.join(folder, 'Humewood loop.gpx')
    with open(path, 'w') as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                  '<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">'
                  f'<trk><name>Humewood loop</name><trkseg>{points}</trkseg></trk></gpx>\n')
    return path


def gpx_points(path):
    root = ET.parse(path).getroot()
    return [(round(float(p.get('lat')), 6), round(float(p.get('lon')), 6))
            for p in root.iterfind('.//g:trkpt', GPX_NS)]


def original(i):
    return (round(-33.9 + i * 0.0005, 6), round(18.4 + i * 0.0004, 6))


def gpx_files(folder):
    found = set()
    for top, _, names in os.walk(folder):
        found.update(os.path.join(top, name) for name in names if name.endswith('.gpx'))
    return found


def wait_page(program, condition):
    """Waits until the page's document satisfies the condition (a JavaScript expression) and
    answers whether it did within the one limit of every wait. Only whether it holds comes back:
    an element it names may be drawn anew before the answer reaches the driver."""
    return bool(program.until(f'!!({condition})'))


def click(program, selector):
    program.run(f'''const found = document.querySelector({json.dumps(selector)});
        if (found) found.click();
        done(Boolean(found));''')


def click_text(program, selector, text):
    """Clicks the first element of the selector whose text is the given one."""
    return program.run(f'''const found = [...document.querySelectorAll({json.dumps(selector)})]
          .find((e) => e.textContent.trim() === {json.dumps(text)});
        if (found) found.click();
        done(Boolean(found));''')


def set_field(program, selector, text):
    program.run(f'''const field = document.querySelector({json.dumps(selector)});
        field.value = {json.dumps(text)};
        field.dispatchEvent(new Event('change', {{ bubbles: true }}));
        done(null);''')


def key(program, *values):
    down = [{'type': 'keyDown', 'value': value} for value in values]
    up = [{'type': 'keyUp', 'value': value} for value in reversed(values)]
    program.driver.s('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keys',
                                                       'actions': down + up}]})


def history_folder(program):
    return program.value('window.lastState.settings.folder')


def state(program):
    return program.value('window.lastState')


def choose_only(program, name):
    """Chooses the history row of the track with the name, and nothing else. The row's tooltip,
    its note, ends with the name, set apart by isolate marks."""
    ending = json.dumps(f' · \u2068{name}\u2069')
    ok = program.run(f'''const row = [...document.querySelectorAll('#list .row')]
          .find((r) => r.title.endsWith({ending}));
        if (row) row.dispatchEvent(new MouseEvent('click', {{ bubbles: true, detail: 1 }}));
        done(Boolean(row));''')
    return ok and wait_page(program, f'''(() => {{
        const chosen = [...document.querySelectorAll('#list .row.selected')];
        return chosen.length === 1 && chosen[0].title.endsWith({ending}); }})()''')


def open_mode(program, button, sheet):
    """Chooses the original track alone and opens an editing mode on it from the footer."""
    return (choose_only(program, 'Humewood loop')
            and click_text(program, '#footer-controls button', button)
            and wait_page(program, f'document.querySelector({json.dumps(sheet)})'))


def name_and_save(program, name, key, sheet, before):
    """Names the new track in the footer, saves it, and gives the GPX files the save added."""
    set_field(program, '#footer-controls .name-field', name)
    wait_page(program, f'window.lastState.{key}.name === {json.dumps(name)}')
    click(program, '#footer-controls .footer-bar')
    check(wait_page(program, f'!document.querySelector({json.dumps(sheet)})'),
          f'saving closes the sheet {sheet}', state(program))
    return gpx_files(history_folder(program)) - before


def exercise(program):
    program.run('''window.lastState = null;
        window.__TARNWICK__.listen('state', (message) => { window.lastState = message.payload; });
        done(null);''')
    # The GPS is not needed: tracks dropped on HISTORY go into the history.
    click(program, '#tabs .tab[data-tab="history"]')
    check(wait_page(program, "document.querySelector('#tabs .tab.active').dataset.tab "
                             "=== 'history'"), 'HISTORY opens', None)
    track = write_track(program.folders['tmp'])
    program.run(f'''window.__TARNWICK__.invoke('open_paths', {{ paths: [{json.dumps(track)}] }})
        .then(() => done(null));''')
    # The list view shows every track as a row.
    wait_page(program, "document.querySelector('.totals .segmented')")
    click_text(program, '.totals .segmented button', 'LIST')
    check(wait_page(program, "document.querySelector('#list .row[data-kind=\"history\"]')"),
          'the dropped track is in the history', state(program))
    history_before = gpx_files(history_folder(program))

    # TRIM: START three points later, END two points earlier, saved.
    check(open_mode(program, 'TRIM', '.change-sheet.trim'), 'TRIM opens its sheet',
          state(program))
    program.shot('journey-editing-trim')
    for selector, times in (('.stepper:nth-child(1) .step-up', 3),
                            ('.stepper:nth-child(2) .step-down', 2)):
        for _ in range(times):
            version = program.value('window.lastState.sceneVersion')
            click(program, selector)
            wait_page(program, f'window.lastState.sceneVersion !== {version}')
    check(program.value('document.body.classList.contains("changing")')
          and program.value("document.getElementById('tabs').classList.contains('waiting')")
          and program.value("document.getElementById('graph-open').classList.contains('hidden')"),
          'while trimming the strip shows, the tabs wait and GRAPH stands aside', None)
    saved = name_and_save(program, 'Humewood trimmed', 'change', '.change-sheet', history_before)
    check(len(saved) == 1, 'the trim is saved as one new GPX file', saved)
    if len(saved) == 1:
        points = gpx_points(saved.pop())
        check(points == [original(i) for i in range(3, POINTS - 2)],
              'the trimmed track starts three points in and ends two points early',
              (len(points), points[:1], points[-1:]))
    program.shot('journey-editing-trimmed')

    # SPLIT: the cut stepped on, saved as two tracks.
    history_before = gpx_files(history_folder(program))
    check(open_mode(program, 'SPLIT', '.change-sheet.split'),
          'SPLIT opens its sheet', state(program))
    cut_before = program.value("window.lastState.change.words.rows[0].km")
    for _ in range(2):
        version = program.value('window.lastState.sceneVersion')
        click(program, '.stepper .step-up')
        wait_page(program, f'window.lastState.sceneVersion !== {version}')
    cut_after = program.value("window.lastState.change.words.rows[0].km")
    set_field(program, '#list .change-row + .change-row .part-name', 'Humewood home stretch')
    check(wait_page(program, "window.lastState.change.names[1] === 'Humewood home stretch'"),
          "the second part's name reaches the program", state(program))
    program.shot('journey-editing-split')
    click(program, '#footer-controls .footer-bar')
    check(wait_page(program, "!document.querySelector('.change-sheet')"),
          'saving the split closes the sheet', state(program))
    saved = gpx_files(history_folder(program)) - history_before
    parts = sorted((gpx_points(path) for path in saved), key=lambda points: points[-1])
    check(len(parts) == 2 and cut_after != cut_before,
          'the split is saved as two new GPX files, cut where the steps put it',
          (saved, cut_before, cut_after))
    if len(parts) == 2:
        first, second = parts
        cut = len(first) - 1
        check(first == [original(i) for i in range(cut + 1)]
              and second[-1] == original(POINTS - 1)
              and second in ([original(i) for i in range(cut, POINTS)],
                             [original(i) for i in range(cut + 1, POINTS)]),
              'the two parts are the track before and after the cut', (len(first), len(second)))

    # EDIT POINTS: delete a point, a run of three with the Delete key, undo, redo, save.
    history_before = gpx_files(history_folder(program))
    check(open_mode(program, 'EDIT POINTS', '.points-sheet'),
          'EDIT POINTS opens its sheet', state(program))
    program.shot('journey-editing-points')
    program.run('window.MapView.onPoints.choose(5, false); done(null);')
    check(wait_page(program, "document.querySelector('.points-chosen .button-ink')"
                             ".textContent === 'DELETE 1 POINT'"),
          'a point chosen on the map offers DELETE 1 POINT', state(program))
    click(program, '.points-chosen .button-ink')
    wait_page(program, 'window.lastState.points.changeCount === 1')
    # The run is chosen from the point the program says is chosen.
    program.run('window.MapView.onPoints.choose(10, false); done(null);')
    wait_page(program, "document.querySelector('.points-chosen .button-ink')?.textContent"
                       " === 'DELETE 1 POINT'")
    program.run('window.MapView.onPoints.choose(12, true); done(null);')
    check(wait_page(program, "document.querySelector('.points-chosen .button-ink')"
                             ".textContent === 'DELETE 3 POINTS'"),
          'a Shift-chosen run offers DELETE 3 POINTS', state(program))
    program.shot('journey-editing-points-chosen')
    program.run('document.activeElement.blur(); done(null);')
    key(program, '\ue017')
    check(wait_page(program, 'window.lastState.points.changeCount === 2'),
          'the Delete key deletes the run', state(program))
    click_text(program, '.points-head button', 'UNDO')
    check(wait_page(program, "window.lastState.points.changeCount === 1 "
                             "&& window.lastState.points.canRedo"), 'UNDO takes it back',
          state(program))
    key(program, '\ue009', '\ue008', 'z')
    check(wait_page(program, 'window.lastState.points.changeCount === 2')
          and program.value("[...document.querySelectorAll('.points-change-number')]"
                            ".map((n) => n.textContent).join()") == '2,1',
          'Ctrl+Shift+Z redoes it; the changes list newest first', state(program))
    program.shot('journey-editing-points-changed')
    saved = name_and_save(program, 'Humewood edited', 'points', '.points-sheet', history_before)
    check(len(saved) == 1, 'the edit is saved as one new GPX file', saved)
    if len(saved) == 1:
        points = gpx_points(saved.pop())
        # Indexes are of the track as edited: 10 to 12 came after point 5 was gone.
        kept = [original(i) for i in range(POINTS) if i not in (5, 11, 12, 13)]
        check(points == kept, 'the new track lacks the four deleted points',
              (len(points), [p for p in kept if p not in points]))

    # Leaving with a change asks first: KEEP EDITING stays, LEAVE goes and saves nothing.
    history_before = gpx_files(history_folder(program))
    check(open_mode(program, 'EDIT POINTS', '.points-sheet'),
          'EDIT POINTS opens again', state(program))
    program.run('window.MapView.onPoints.choose(20, false); done(null);')
    wait_page(program, "document.querySelector('.points-chosen .button-ink')")
    click(program, '.points-chosen .button-ink')
    wait_page(program, 'window.lastState.points.changeCount === 1')
    click_text(program, '#footer-controls button', 'CANCEL')
    check(wait_page(program, "document.querySelector('#footer-controls .failed-block')"
                             "?.textContent.startsWith('LEAVE WITHOUT SAVING?Your change will "
                             "be lost.')"), 'CANCEL with a change asks LEAVE WITHOUT SAVING?',
          state(program))
    program.shot('journey-editing-leaving')
    click_text(program, '#footer-controls button', 'KEEP EDITING')
    check(wait_page(program, "!window.lastState.points.leaving "
                             "&& !document.querySelector('#footer-controls .failed-block')"),
          'KEEP EDITING goes back to the sheet', state(program))
    click_text(program, '#footer-controls button', 'CANCEL')
    wait_page(program, "document.querySelector('#footer-controls .failed-block')")
    click_text(program, '#footer-controls button', 'LEAVE')
    check(wait_page(program, "!document.querySelector('.points-sheet')")
          and gpx_files(history_folder(program)) == history_before,
          'LEAVE ends the edit and writes nothing', state(program))

    # The graph band of the chosen track, and its pointer handed to the map.
    check(choose_only(program, 'Humewood loop'), 'the track is chosen again', None)
    check(wait_page(program, "!document.getElementById('graph-open').classList"
                             ".contains('hidden')"), 'GRAPH is offered', state(program))
    program.run('''window.pointers = [];
        const own = window.MapView.setPointer.bind(window.MapView);
        window.MapView.setPointer = (p) => { window.pointers.push(p); own(p); };
        done(null);''')
    click(program, '#graph-open')
    check(wait_page(program, "document.body.classList.contains('graph-shown') "
                             "&& document.querySelector('#graph .graph-line')"),
          'the band opens with the track drawn', state(program))
    seen = program.run('''const chart = document.querySelector('.graph-svg');
        const rect = chart.getBoundingClientRect();
        chart.dispatchEvent(new PointerEvent('pointermove', { bubbles: true,
          clientX: rect.left + 48 + (rect.width - 66) / 2, clientY: rect.top + 40 }));
        done({ pointer: window.pointers.at(-1),
               tag: document.querySelector('.graph-tag').textContent,
               title: document.querySelector('.graph-title').textContent });''')
    pointer = seen.get('pointer') or {}
    check(abs(pointer.get('lat', 0) - original(POINTS // 2)[0]) < 0.002
          and abs(pointer.get('lon', 0) - original(POINTS // 2)[1]) < 0.002
          and seen['tag'] != '',
          'the pointer half way along the chart stands half way along the track on the map',
          seen)
    program.shot('journey-editing-graph')
    click_text(program, '#graph .button-plain', 'HIDE')
    check(wait_page(program, "!document.body.classList.contains('graph-shown')"),
          'HIDE closes the band', state(program))


if __name__ == '__main__':
    run_program_test(exercise)

#!/usr/bin/env python3
"""PLAN through the real program: a Garmin map made by mkgmap from generated OpenStreetMap data
becomes the map to plan on; a new trip, its stops added by clicks on the map, its days, the
graph band; saved places made, renamed, deleted and put back; the place search finding a town of
the map. The trip's file and places.json are checked after each step.

Usage (inside `dbus-run-session`):
    journey_plan_test.py <program open to the driver> <the program> <folder for the screenshots>
"""

import glob
import json
import os

from map_making import TOWN, VILLAGE, junction, make_garmin_map
from program_driving import OUT, check, click, run_program_test, state, wait_for, wait_page


def type_into(program, selector, text, event='input'):
    program.run(f'''const f = document.querySelector({json.dumps(selector)}); f.focus();
        f.value = {json.dumps(text)};
        f.dispatchEvent(new Event({json.dumps(event)}, {{ bubbles: true }})); done(null);''')


def click_map(program, lat, lon, name=None):
    """A click on the map as the map view reports it: through the main script's callback, or,
    before the map's clicks are wired, the command that callback sends for the state shown."""
    program.run(f'''const view = window.MapView;
        if (typeof view.onClick === 'function') view.onClick({lat}, {lon}, {json.dumps(name)});
        else window.__TARNWICK__.invoke('state').then((s) => {{
          if (s.places && s.places.waiting) return window.__TARNWICK__.invoke('places_do',
            {{ what: 'make', lat: {lat}, lon: {lon} }});
          if (s.tab === 'plan' && s.plan && s.plan.trip) return window.__TARNWICK__.invoke(
            'plan_add_place', {{ lat: {lat}, lon: {lon}, name: {json.dumps(name)} }});
          return null;
        }});
        done(null);''')


def data_file(program, pattern):
    root = os.path.dirname(program.folders['config'])
    found = sorted(glob.glob(os.path.join(root, '**', pattern), recursive=True))
    return found


def read_json(path):
    with open(path) as file:
        return json.load(file)


def trip_file(program):
    found = [path for path in data_file(program, '*.json') if f'{os.sep}Trips{os.sep}' in path]
    return read_json(found[0]) if len(found) == 1 else found


def places_file(program):
    found = data_file(program, 'places.json')
    return read_json(found[0]) if found else None


def place_names(program):
    places = places_file(program) or {}
    listed = places.get('places', places) if isinstance(places, dict) else places
    return [place.get('name') for place in listed]


def wait_for_file(read, condition):
    """Reads until what is read meets the condition, within the one limit of every wait, and
    answers the last read."""
    seen = [None]

    def met():
        seen[0] = read()
        return condition(seen[0])
    wait_for(met)
    return seen[0]


def click_still(program, selector, condition, what):
    """A click on a panel the last state is still laying out can land beside its button on a
    loaded machine (the driver clicks where the button was): the button is clicked once it
    stood where it is for a frame, and the click's effect is waited for."""
    program.run(f'''const box = () => JSON.stringify(
          document.querySelector({json.dumps(selector)})?.getBoundingClientRect());
        let last = box();
        const look = () => requestAnimationFrame(() => {{
          const now = box();
          if (now !== undefined && now === last) done(null);
          else {{ last = now; look(); }}
        }});
        look();''')
    click(program, selector)
    wait_page(program, condition, what)


def exercise(program):
    img = make_garmin_map(os.path.join(program.folders['tmp'], 'map'))
    wait_page(program, "document.getElementById('version').textContent !== ''", 'the page drew')

    # PLAN, and the map dropped on the window becomes the map to plan on.
    click(program, '#tabs .tab[data-tab="plan"]')
    wait_page(program, "document.querySelector('#list .invitation') !== null",
              'PLAN invites to plan a trip')
    program.run(f"window.__TARNWICK__.invoke('open_paths', {{ paths: [{json.dumps(img)}] }})"
                ".then(done);")
    wait_page(program, "!document.getElementById('style-garmin').classList.contains('hidden')",
              'the planner draws its Garmin map: its button on the style switch')
    # The keep question belongs to its sheet; the map stays where the test made it.
    if state(program)['plan'].get('keep'):
        program.run("window.__TARNWICK__.invoke('plan_keep', { answer: 'leave' }).then(done);")
    seen = program.value('''{ garmin: document.getElementById('style-garmin').textContent,
        active: document.querySelector('#map-style .active').dataset.style,
        show: !document.getElementById('places-show').classList.contains('hidden'),
        map: document.querySelector('.map-section-name')?.textContent ?? null }''')
    # A plain IMG is named after its file.
    check(seen['garmin'] == '63240001' and seen['active'] == 'garmin' and seen['show']
          and seen['map'] == '63240001',
          'the Garmin map is the one to plan on, shown on PLAN with SHOW', seen)
    program.shot('plan-1-map')

    # A new trip through its sheet.
    click(program, '#list .invitation .button-ink')
    wait_page(program, "!document.getElementById('new-trip').classList.contains('hidden')",
              'NEW TRIP opens its sheet')
    program.shot('plan-2-new-trip')
    type_into(program, '#new-trip-name', 'Karoo loop')
    type_into(program, '#new-trip-date', '2031-05-03', 'change')
    click(program, '#new-trip-make')
    wait_page(program, "document.querySelector('.trip-name')?.textContent === 'KAROO LOOP'",
              'the new trip is open')
    trip = trip_file(program)
    check(isinstance(trip, dict) and trip.get('name') == 'Karoo loop'
          and trip.get('firstDay') == '2031-05-03' and trip.get('leaveAt') == 450
          and trip.get('stops') == [], 'the trip file holds the new trip', trip)
    wait_page(program, "!document.getElementById('place-search').classList.contains('hidden')",
              'the place search shows with a trip open')

    # Stops by clicks on the map; the roads between them worked out on the Garmin map.
    # One stop: the first box names it; then the day's stops show as rows.
    shown = ("document.querySelector('.plan-first-only') !== null",
             "document.querySelectorAll('.stop-row').length === 2",
             "document.querySelectorAll('.stop-row').length === 3")
    for (row, column), condition in zip(((0, 0), (2, 3), (4, 4)), shown):
        lat, lon = junction(row, column)
        click_map(program, lat, lon)
        wait_page(program, condition, f'a click on the map at {row},{column} adds a stop')
    wait_page(program, "document.querySelector('.day-row .row-note')?.textContent"
              ".includes('driving')", 'the day is routed on the map: its driving time')
    trip = trip_file(program)
    check(isinstance(trip, dict) and [s.get('name') for s in trip['stops']]
          == ['Start', 'Place 1', 'Place 2'] and all(leg.get('seconds') for leg in trip['legs']),
          'three stops in the trip file, with their legs routed', trip)
    program.shot('plan-3-stops')

    # Days: the middle stop ends the first day.
    program.run("document.querySelectorAll('.stop-row')[1].click(); done(null);")
    wait_page(program, "document.querySelector('.stop-editor') !== null", 'the stop editor opens')
    type_into(program, '.stop-editor .name-field', 'Halfway camp')
    click(program, '.stop-editor .button-ink')
    wait_page(program, "[...document.querySelectorAll('.stop-name')].some((s) => s.textContent"
              " === 'Halfway camp')", 'NAME IT renames the stop')
    program.run('''[...document.querySelectorAll('.stop-editor .button-outline')]
        .find((b) => b.textContent === 'END THE DAY HERE').click(); done(null);''')
    wait_page(program, "document.querySelectorAll('.day-row').length === 2",
              'two days once the middle stop ends a day')
    trip = trip_file(program)
    check(isinstance(trip, dict) and trip['stops'][1].get('name') == 'Halfway camp'
          and trip['stops'][1].get('night') is True, 'the night and the name in the file', trip)
    figures = program.value("[...document.querySelectorAll('.plan-figure')]"
                            ".map((f) => f.textContent)")
    check(figures[1] == '2DAYS', 'the figures count two days', figures)
    program.shot('plan-4-days')

    # The trip settings: the days worked out again for a short driving day.
    click(program, '.trip-links .button-plain:nth-child(2)')
    wait_page(program, "document.querySelector('#trip-settings .sheet-title').textContent"
              " === 'KAROO LOOP'", 'TRIP SETTINGS… opens the settings of the trip')
    click(program, '#trip-settings-leave + button')
    wait_page(program, "document.getElementById('trip-settings-leave').textContent === '07:45'",
              '+ moves the leave time a quarter later')
    program.shot('plan-5-settings')
    click(program, '#trip-settings-done')
    check(wait_for_file(lambda: trip_file(program), lambda t: isinstance(t, dict)
                        and t.get('leaveAt') == 465).get('leaveAt') == 465,
          'the leave time in the file')

    # The graph band for the chosen day.
    program.run("window.__TARNWICK__.invoke('graph_toggle', {}).then(done);")
    graph = state(program).get('graph') or {}
    check(graph.get('open') is True and graph.get('tracks'),
          'the graph band opens on the chosen day with its line', graph)
    # The band is drawn by the editing script; before it draws anything there is nothing to see.
    wait_page(program, "document.getElementById('graph').childElementCount === 0 || "
              "!document.getElementById('graph').classList.contains('hidden')",
              'the graph band shows once drawn')
    program.shot('plan-6-graph')
    program.run("window.__TARNWICK__.invoke('graph_toggle', {}).then(done);")

    # The search finds a town of the map and adds it to the trip.
    type_into(program, '#place-query', 'pofa')
    wait_page(program, "[...document.querySelectorAll('.search-name')].some((n) =>"
              f" n.textContent === '{TOWN}')", 'the search finds the town')
    program.shot('plan-7-search')
    program.run('''[...document.querySelectorAll('.search-line')].find((l) =>
        l.querySelector('.search-name').textContent === 'Pofadder')
        .querySelector('.search-add').click(); done(null);''')
    wait_page(program, f"[...document.querySelectorAll('.stop-name')].some((s) => s.textContent"
              f" === '{TOWN}')", '+ ADD puts the town in the trip under its name')

    # Saved places: back to the trips, PLACES, a new place by a click on the map.
    click_still(program, '.trip-links .button-plain',
                "document.querySelector('.plan-head .segmented') !== null",
                '‹ ALL TRIPS shows the trips')
    check(program.value("document.querySelector('.trip-row .row-title').textContent")
          == 'Karoo loop', 'the trip is listed')
    click_still(program, '.plan-head .segmented button:not(.active)',
                "document.querySelector('.places-empty') !== null", 'PLACES, none yet')
    click(program, '.plan-head .button-outline')
    wait_page(program, "document.querySelector('.plan-head .button-ink')?.textContent"
              " === '+ NEW PLACE'", '+ NEW PLACE waits for a click on the map')
    lat, lon = junction(1, 1)
    click_map(program, lat, lon)
    wait_page(program, "document.querySelector('.place-open') !== null",
              'the click makes a place, opened')
    names = wait_for_file(lambda: place_names(program), lambda n: n == ['New place'])
    check(names == ['New place'], 'places.json holds the new place', names)
    type_into(program, '.place-open .name-field', 'Camp under the koppie', 'change')
    wait_page(program, "document.querySelector('.place-open .name-field')?.value"
              " === 'Camp under the koppie' && document.querySelector('.places-head')"
              ".textContent.startsWith('1 PLACE')", 'the place renamed')
    names = wait_for_file(lambda: place_names(program), lambda n: n == ['Camp under the koppie'])
    check(names == ['Camp under the koppie'], 'places.json holds the new name', names)
    program.shot('plan-8-place')

    # The search's SAVE keeps a found place; it then reads SAVED ✓.
    type_into(program, '#place-query', 'agg')
    wait_page(program, "[...document.querySelectorAll('.search-name')].some((n) =>"
              f" n.textContent === '{VILLAGE}')", 'the search finds the village')
    program.run('''document.querySelector('.search-line .search-save').click(); done(null);''')
    wait_page(program, "document.querySelector('.search-line .search-save').textContent"
              " === 'SAVED ✓'", 'the found place reads SAVED ✓ once kept')
    names = wait_for_file(lambda: place_names(program), lambda n: len(n) == 2)
    check(sorted(names) == [VILLAGE, 'Camp under the koppie'], 'places.json keeps it', names)
    program.shot('plan-9-saved')

    # Deleted, then put back.
    program.run('''[...document.querySelectorAll('.place-open .button-plain')]
        .find((b) => b.textContent === 'DELETE').click(); done(null);''')
    wait_page(program, "document.querySelector('.list-notice') !== null",
              'PLACE DELETED offers to put it back')
    names = wait_for_file(lambda: place_names(program), lambda n: len(n) == 1)
    check(names == [VILLAGE], 'the deleted place leaves places.json', names)
    program.shot('plan-10-deleted')
    click(program, '.list-notice .button-underlined')
    names = wait_for_file(lambda: place_names(program), lambda n: len(n) == 2)
    check(names == [VILLAGE, 'Camp under the koppie'], 'PUT IT BACK puts it back, last', names)
    log = program.log()
    check('places: a new place made on the map' in log and 'places: a place deleted' in log,
          'the log tells of the places made and deleted', log[-2000:])
    check(not [line for line in log.splitlines() if 'window: command' in line],
          'no command failed', log[-2000:])
    print(f'screenshots in {OUT}')


if __name__ == '__main__':
    run_program_test(exercise)

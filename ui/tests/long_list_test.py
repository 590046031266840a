#!/usr/bin/env python3
"""A long list and the history's TABLE in the real window: the rows out of sight are made when
scrolled near, a state drawn while scrolled far down (the table sorted again) shows the rows in
sight at once and keeps the place, and a row made late works as any other.

Run inside `dbus-run-session`. Usage:
    long_list_test.py <page_peer program> <folder for the screenshots>
"""

from page_driving import base_state, check, row, run_page_test

ROWS = 600
TABLE_ROWS = 3000
COLUMNS = ['name', 'points', 'start', 'end', 'time', 'moving', 'length', 'ascent', 'descent',
           'speed', 'movingSpeed', 'area']


def long_state(version, chosen):
    state = base_state(version)
    state['tab'] = 'history'
    state['history'] = {'sections': [{'title': 'TRACKS', 'rows': [
        row(f't{i}', f'Track {i}', kind='history', distance=str(i), selected=i == chosen)
        for i in range(ROWS)]}]}
    return state


def table_state(version, order):
    """The TABLE of TABLE_ROWS tracks, in the order of the ids given, sorted by the column named."""
    state = base_state(version)
    state['tab'] = 'history'
    state['panelWide'] = True
    columns = [{'key': key, 'title': key.upper(), 'numeric': key not in ('name', 'start', 'end'),
                'sorted': key == 'length', 'ascending': version % 2 == 0,
                'help': f'Sort by {key}'} for key in COLUMNS]
    rows = [{'id': f'k{i}', 'selected': i == version, 'color': None,
             'help': f'600 points · k{i}.gpx',
             'cells': [f'Track {i}', '600', '01-05-2025, 10:00', '12:00', '2 h 00', '1 h 50',
                       f'{i / 10:.1f} km', '120 m', '118 m', '4.5', '4.9', '1.2 sq km']}
            for i in order]
    state['history'] = {'table': {'all': f'ALL {len(rows)}', 'columns': columns, 'rows': rows},
                        'sections': []}
    return state


def rows_in_sight(page, rows='#list .row'):
    """The ids of the rows the list shows (any part of them)."""
    return page.value(f'''(() => {{
        const sight = document.getElementById('list').getBoundingClientRect();
        return [...document.querySelectorAll('{rows}')].filter((r) => {{
          const box = r.getBoundingClientRect();
          return box.bottom > sight.top && box.top < sight.bottom;
        }}).map((r) => r.dataset.id);
      }})()''')


def scroll_to_end(page, rows, last):
    """Scrolls the list to its end until the last row is made; gives the list's place there."""
    return page.run(f'''
        const list = document.getElementById('list');
        const look = () => {{
          list.scrollTop = list.scrollHeight;
          const last = [...list.querySelectorAll('{rows}')].at(-1);
          if (last?.dataset.id === '{last}') requestAnimationFrame(() => done(list.scrollTop));
          else setTimeout(look, 20);
        }};
        look();''')


def watch_next_draw(page, rows):
    """Notes, as the next state is drawn, the list's place, the rows in sight and whether a block
    in sight is still empty."""
    page.run(f'''
        const stop = window.__TARNWICK__.listen('state', () => {{
          stop();
          const list = document.getElementById('list');
          const sight = list.getBoundingClientRect();
          const inSight = (element) => {{
            const box = element.getBoundingClientRect();
            return box.bottom > sight.top && box.top < sight.bottom;
          }};
          window.seenAtDraw = {{
            top: list.scrollTop,
            rows: [...list.querySelectorAll('{rows}')].filter(inSight).map((r) => r.dataset.id),
            blank: [...list.querySelectorAll('.row-block')].some((b) =>
              inSight(b) && !b.querySelector('{rows}')),
          }};
        }});
        done(null);''')


def exercise(page):
    page.feed(long_state(1, None))
    made = page.value("document.querySelectorAll('#list .row').length")
    check(0 < made < ROWS, 'a long list makes only the rows near sight at first', made)
    sight = rows_in_sight(page)
    check(sight and sight[0] == 't0', 'the first rows show at once', sight)

    # Scrolled to the end, the last rows are made and show.
    end = scroll_to_end(page, '.row', f't{ROWS - 1}')
    sight = rows_in_sight(page)
    check(sight and sight[-1] == f't{ROWS - 1}', 'scrolled to the end, the last row shows', sight)

    # A new state while far down: drawn with the rows in sight, none of them a frame later, the
    # list where it was.
    watch_next_draw(page, '.row')
    page.feed(long_state(2, ROWS - 2))
    seen = page.value('window.seenAtDraw')
    check(seen and not seen['blank'] and f't{ROWS - 1}' in seen['rows'] and
          abs(seen['top'] - end) <= 1,
          'a state drawn far down shows the rows in sight at once, in the same place',
          (seen, end))
    chosen = page.value(f'''document.querySelector('#list .row[data-id="t{ROWS - 2}"]')
                            ?.classList.contains('selected')''')
    check(chosen, 'the late row shows the new state', chosen)

    # A row made late takes its click as any other.
    page.calls()
    page.click(f'#list .row[data-id="t{ROWS - 3}"]')
    calls = page.calls(1)
    check([call['command'] for call in calls] == ['click'] and
          calls[0]['args']['id'] == f't{ROWS - 3}', 'a late row sends its click', calls)
    page.shot('long-list-end')
    exercise_table(page)


def exercise_table(page):
    rows = 'table.track-table tr.track-row'
    page.run("document.getElementById('list').scrollTop = 0; done(null);")
    page.feed(table_state(3, range(TABLE_ROWS)))
    made = page.value("document.querySelectorAll('table.track-table td.col-name').length")
    check(0 < made < 200, 'a big table makes only the rows near sight at first', made)
    sight = rows_in_sight(page, rows)
    check(sight and sight[0] == 'k0', 'the first rows of the table show at once', sight)

    end = scroll_to_end(page, rows, f'k{TABLE_ROWS - 1}')
    sight = rows_in_sight(page, rows)
    check(sight and sight[-1] == f'k{TABLE_ROWS - 1}', 'scrolled to its end, the table shows its '
          'last row', sight)
    made = page.value("document.querySelectorAll('table.track-table td.col-name').length")
    check(made < TABLE_ROWS / 2, 'the rows passed on the way are not all made', made)

    # Sorted the other way while far down: the new order's rows in sight are drawn with the state,
    # a row that did not change kept as it was, the rows that changed drawn again.
    page.run(f'''document.querySelector('{rows}[data-id="k9"]').dataset.mark = 'kept';
                 done(null);''')
    watch_next_draw(page, rows)
    page.feed(table_state(4, reversed(range(TABLE_ROWS))))
    marks = page.value(f'''['k9', 'k3', 'k4'].map((id) => {{
        const line = document.querySelector(`{rows}[data-id="${{id}}"]`);
        return [line?.dataset.mark ?? null, line?.classList.contains('selected')];
      }})''')
    check(marks == [['kept', False], [None, False], [None, True]],
          'a new state keeps the rows that did not change and draws the others again', marks)
    seen = page.value('window.seenAtDraw')
    check(seen and not seen['blank'] and 'k0' in seen['rows'] and abs(seen['top'] - end) <= 1,
          'a table sorted again far down shows its rows in sight at once, in the same place',
          (seen, end))
    arrow = page.value("document.querySelector('table.track-table th.sorted .arrow').textContent")
    check(arrow == ' ▴', 'the header shows the new order', arrow)

    # A late row takes its clicks, its tick cell its own, and a header sorts.
    page.calls()
    page.click(f'{rows}[data-id="k2"] td.col-name')
    page.click(f'{rows}[data-id="k3"] td.tick-cell')
    page.click('table.track-table th.sorted button')
    sent = [(call['command'], call['args']) for call in page.calls(3)]
    check(sent == [('click', {'kind': 'history', 'id': 'k2', 'extend': False, 'range': False}),
                   ('click', {'kind': 'history', 'id': 'k3', 'extend': True, 'range': False}),
                   ('history_sort_table', {'column': 'length'})],
          'late rows of the table send their clicks, and a header its sort', sent)
    page.shot('table-end')


run_page_test(exercise)

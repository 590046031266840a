#!/usr/bin/env python3
"""A long list in the real window: the rows out of sight are made when scrolled near, a state
drawn while scrolled far down shows the rows in sight at once and keeps the place, and a row
made late works as any other.

Run inside `dbus-run-session`. Usage:
    long_list_test.py <page_peer program> <folder for the screenshots>
"""

from page_driving import base_state, check, row, run_page_test

ROWS = 600


def long_state(version, chosen):
    state = base_state(version)
    state['tab'] = 'history'
    state['history'] = {'sections': [{'title': 'TRACKS', 'rows': [
        row(f't{i}', f'Track {i}', kind='history', distance=str(i), selected=i == chosen)
        for i in range(ROWS)]}]}
    return state


def rows_in_sight(page):
    """The ids of the rows the list shows (any part of them)."""
    return page.value('''(() => {
        const sight = document.getElementById('list').getBoundingClientRect();
        return [...document.querySelectorAll('#list .row')].filter((r) => {
          const box = r.getBoundingClientRect();
          return box.bottom > sight.top && box.top < sight.bottom;
        }).map((r) => r.dataset.id);
      })()''')


def exercise(page):
    page.feed(long_state(1, None))
    made = page.value("document.querySelectorAll('#list .row').length")
    check(0 < made < ROWS, 'a long list makes only the rows near sight at first', made)
    sight = rows_in_sight(page)
    check(sight and sight[0] == 't0', 'the first rows show at once', sight)

    # Scrolled to the end, the last rows are made and show.
    end = page.run(f'''
        const list = document.getElementById('list');
        const look = () => {{
          list.scrollTop = list.scrollHeight;
          const last = [...list.querySelectorAll('.row')].at(-1);
          if (last?.dataset.id === 't{ROWS - 1}') requestAnimationFrame(() => done(list.scrollTop));
          else setTimeout(look, 20);
        }};
        look();''')
    sight = rows_in_sight(page)
    check(sight and sight[-1] == f't{ROWS - 1}', 'scrolled to the end, the last row shows', sight)

    # A new state while far down: drawn with the rows in sight, none of them a frame later, the
    # list where it was.
    page.run(f'''
        window.__TARNWICK__.listen('state', () => {{
          const list = document.getElementById('list');
          const sight = list.getBoundingClientRect();
          window.seenAtDraw = {{
            top: list.scrollTop,
            rows: [...list.querySelectorAll('.row')].filter((r) => {{
              const box = r.getBoundingClientRect();
              return box.bottom > sight.top && box.top < sight.bottom;
            }}).map((r) => r.dataset.id),
            blank: [...list.querySelectorAll('.row-block')].some((b) => {{
              const box = b.getBoundingClientRect();
              return b.childElementCount === 0 && box.bottom > sight.top && box.top < sight.bottom;
            }}),
          }};
        }});
        done(null);''')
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
    calls = page.calls()
    check([call['command'] for call in calls] == ['click'] and
          calls[0]['args']['id'] == f't{ROWS - 3}', 'a late row sends its click', calls)
    page.shot('long-list-end')


run_page_test(exercise)

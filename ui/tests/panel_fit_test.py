#!/usr/bin/env python3
"""The panel fits its window at every size: a width chosen on a large window is shown no wider
than leaves the map its room when the window is small, also when the program starts again with
it, and comes back when the window is large again. At each size no card over the map covers the
panel, no text is drawn over another and nothing wraps into a box shorter than its text.

Run inside `dbus-run-session`. Usage:
    panel_fit_test.py <page_peer program> <folder for the screenshots>
"""

import json
import re

from layout_test import open_trip, window_size
from page_driving import check, run_page_test
from plan_test import GARMIN
from text_boxes_test import TEXTS, settled, with_caption

LARGE = (1920, 1080)
SMALL = (1040, 680)
# The panel's narrowest and widest, and the room the map keeps beside it.
NARROWEST, WIDEST, MAP_ROOM = 404, 820, 420


def scene(version, width):
    """PLAN with an open trip, the planner's Garmin map in the switch, the new version, a caption
    and a notice: every card and button over the map showing."""
    state = with_caption(open_trip(version), 'Ridge loop over the Kamiesberg pass')
    state['panelWidth'] = width
    state['plan']['garmin'] = GARMIN
    state['update'] = {'version': '2.4.0', 'title': 'VERSION 2.4.0 IS OUT',
                       'text': 'Trips keep their days when a map is changed.',
                       'url': 'https://tarnwick.app/download', 'inPlace': True, 'updating': None}
    state['notice'] = {'text': 'The route was put in TO SEND.', 'isError': False}
    return state


# Where the panel stands against the window and the cards over the map, and every text that
# takes more lines than its box has room for: a button's or a card title's text on a second line,
# or any text reaching below or above the box that holds it.
FIT = '''(() => {
    const panel = document.getElementById('panel').getBoundingClientRect();
    const shown = (element) => element.checkVisibility({ visibilityProperty: true })
      && element.getBoundingClientRect().width > 0;
    const over = [...document.querySelectorAll('#furniture > * > *, #map-note')]
      .filter(shown).map((element) => [element.id || element.className,
                                       element.getBoundingClientRect()])
      .filter(([, box]) => box.left < panel.right + 14 || box.right > innerWidth)
      .map(([name, box]) => `${name} ${Math.round(box.left)}–${Math.round(box.right)}`);
    const lines = (text) => {
      const range = document.createRange();
      range.selectNodeContents(text);
      return [...range.getClientRects()].filter((r) => r.width >= 1 && r.height >= 1);
    };
    const wrapped = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      if (!text.data.trim()) continue;
      let box = text.parentElement;
      while (box && getComputedStyle(box).display === 'contents') box = box.parentElement;
      if (!box || !shown(box) || box.closest('svg, #map .maplibregl-ctrl')) continue;
      const seen = lines(text);
      if (!seen.length) continue;
      const own = box.getBoundingClientRect();
      const tops = new Set(seen.map((r) => Math.round(r.top)));
      const oneLine = box.closest('button, .map-button, .card-title, .caption-title, .tab-title');
      // A line takes the height its line box gives it (a display face set solid reaches past).
      const lineHeight = parseFloat(getComputedStyle(box).lineHeight);
      const trim = (r) => (lineHeight < r.height ? (r.height - lineHeight) / 2 : 0);
      const spills = seen.some((r) => r.bottom - trim(r) > own.bottom + 1
                                      || r.top + trim(r) < own.top - 1);
      if ((oneLine && tops.size > 1) || spills) {
        wrapped.push(`${text.data.trim().slice(0, 30)}: ${tops.size} lines in ${
          Math.round(own.height)} px`);
      }
    }
    return { panel: panel.width, inner: innerWidth, over, wrapped };
  })()'''


def fits(page, what, stored):
    """Checks the panel at the window's size now: as wide as the stored width where the window
    leaves the map its room, narrower where not, and everything around it in its box."""
    settled(page)
    seen = page.value(FIT)
    room = min(WIDEST, max(NARROWEST, seen['inner'] - MAP_ROOM))
    check(seen['panel'] == min(stored, room),
          f'{what}: the panel is {min(stored, room)} px, leaving the map its room', seen['panel'])
    check(seen['over'] == [], f'{what}: every card over the map stands beside the panel, inside '
          'the window', seen['over'])
    check(seen['wrapped'] == [], f'{what}: no text wraps into a box shorter than it',
          seen['wrapped'])
    texts = page.run(TEXTS)
    check(texts['over'] == [], f'{what}: no text is drawn over another', texts['over'])
    page.shot('panel-fit-' + re.sub(r'[^a-z0-9]+', '-', what.lower()).strip('-'))


def edge_drag(page, travel):
    """Drags the panel edge by travel px (0: a press and release where it stands) and answers the
    width the page then sends."""
    edge = page.value('''(() => { const box = document.getElementById('panel')
        .getBoundingClientRect(); return [box.right, box.top + box.height / 2]; })()''')
    page.calls()
    page.driver.drag(edge, (edge[0] + travel, edge[1]))
    sent = page.sent('set_panel_width', 1)
    return sent[0]['width'] if len(sent) == 1 else sent


def exercise_large_then_small(page):
    window_size(page, *LARGE)
    page.feed(scene('large', NARROWEST))
    chosen = edge_drag(page, WIDEST - NARROWEST + 60)
    check(chosen == WIDEST, 'the edge dragged out on a large window sends the widest', chosen)
    page.feed(scene('stored', WIDEST))
    fits(page, 'large window', WIDEST)
    for number, size in enumerate([SMALL, (1366, 768), SMALL]):
        window_size(page, *size)
        fits(page, f'{size[0]} × {size[1]} ({number})', WIDEST)
    page.feed(scene('small again', WIDEST))
    fits(page, 'a state at 1040 × 680', WIDEST)
    # A press on the edge that leaves the panel as shown keeps the stored width; a drag inward
    # chooses a narrower one.
    check(edge_drag(page, 0) == WIDEST, 'a press on the edge keeps the stored width', None)
    page.feed(scene('pressed', WIDEST))
    shown = SMALL[0] - MAP_ROOM
    inward = edge_drag(page, -100)
    check(inward == shown - 100, 'a drag inward on a small window sends the width reached',
          inward)
    page.feed(scene('stored again', WIDEST))
    window_size(page, *LARGE)
    fits(page, 'large window again', WIDEST)


def exercise_restart(page):
    """The program starts again with the width stored, on a screen of the small window's size:
    its window opens at that size and the first state it answers carries the width."""
    page.run('''const wait = () => document.getElementById('version').textContent
                  ? done(null) : setTimeout(wait, 20); wait();''')
    inner = page.value('[innerWidth, innerHeight]')
    check(inner == list(SMALL), 'the window opens at 1040 × 680', inner)
    fits(page, 'after a restart', WIDEST)
    page.feed(scene('restarted', WIDEST))
    fits(page, 'after a restart, a state', WIDEST)


if __name__ == '__main__':
    run_page_test(exercise_large_then_small, screen=f'{LARGE[0]}x{LARGE[1]}')
    run_page_test(exercise_restart, screen=f'{SMALL[0]}x{SMALL[1]}',
                  env={'PAGE_PEER_FIRST_STATE': json.dumps(scene('first', WIDEST))})

#!/usr/bin/env python3
"""A name set into one of the program's sentences stands isolated, and where it is cut it is cut
at its own end with an ellipsis: in each place that does so, with a name written right to left,
one mixing both directions and a long one. The sentences the program writes (a history track's
note, the caption's "Added from …") keep their words in their order around the name; the place
search's "FIND A PLACE ON {map}" fits its field with the name cut at its end; the switch's button
for the planner's map shows the name's beginning and an ellipsis.

Run inside `dbus-run-session`. Usage:
    sentence_names_test.py <page_peer program> <folder for the screenshots>
"""

import json

from layout_test import chosen
from page_driving import check, run_page_test
from plan_test import trip_state

NAMES = {
    'right to left': 'رحلة طويلة جدا إلى الشمال عبر الجبال والوديان والصحراء الكبرى 2025',
    'mixed': '2025 — رحلة Ridge loop',
    'long': 'A very long trip to the north across the mountains and valleys of the Northern Cape',
}


def isolated(name):
    return f'\u2068{name}\u2069'


def history(version, name):
    """A track's row and its caption, with the sentences the program makes of its name."""
    state = chosen(version, 'LIST')
    rows = state['history']['sections'][0]['rows']
    rows[0]['note'] = f'06:10–18:40 · 12 h 30 · 11.2 km/h · {isolated(name)}'
    state['preview'] = {'title': 'Sat 4 May, 06:10', 'km': '140', 'swatches': [], 'text':
                        f'Added from {isolated(name + ".gpx")}. 06:10–18:40 · 12 h 30 · '
                        f'{isolated(name)}, kept 4 May 2025.'}
    return state


def plan(version, name):
    state = trip_state(version)
    state['plan']['garmin'] = {'key': 'k1', 'hidden': [], 'name': name, 'categories': [],
                               'search': f'FIND A PLACE ON {isolated(name.upper())}'}
    return state


# Where the words of a sentence stand around each name in it: on the lines the name is drawn on,
# the last letter before the name is left of every part of the name, and the first letter after
# it right of every part (within the pixel a pair of letters may share), so that no word of the
# sentence has moved into or across the name.
ORDER = '''
    const found = [];
    const rects = (node, start, end) => {
      const range = document.createRange();
      range.setStart(node, start);
      range.setEnd(node, end);
      return [...range.getClientRects()].filter((r) => r.width > 0);
    };
    for (const element of document.querySelectorAll(%s)) {
      // Each name the sentence sets between isolate marks is an element of its own.
      for (const named of element.querySelectorAll('[data-name]')) {
        const text = named.firstChild;
        if (!text.data.startsWith('\\u2068')) continue;
        const name = rects(text, 1, text.data.length - 1);
        const sameLine = (r) => name.filter((n) => Math.abs(n.top - r.top) < 2);
        const [last, next] = [named.previousSibling, named.nextSibling];
        const before = last?.nodeType === Node.TEXT_NODE && last.data.length >= 2
          ? rects(last, last.data.length - 2, last.data.length - 1)[0] : null;
        const after = next?.nodeType === Node.TEXT_NODE && next.data.length
          ? rects(next, 0, 1)[0] : null;
        found.push({
          where: element.className,
          before: !before || sameLine(before).every((n) => before.right <= n.left + 1.5),
          after: !after || sameLine(after).every((n) => after.left >= n.right - 1.5),
        });
      }
    }
    done(found);'''

# The place search's placeholder and whether it fits its field, measured as the page draws text
# in the field's font.
PLACEHOLDER = '''
    const field = document.getElementById('place-query');
    const style = getComputedStyle(field);
    const line = document.createElement('span');
    line.style.cssText = `position: absolute; visibility: hidden; white-space: pre;
                          font: ${style.font}; letter-spacing: ${style.letterSpacing}`;
    line.textContent = field.placeholder;
    document.body.append(line);
    const width = line.getBoundingClientRect().width;
    line.remove();
    const box = field.getBoundingClientRect();
    const left = box.left + field.clientLeft + parseFloat(style.paddingLeft);
    const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    done({ text: field.placeholder, fits: width <= room, width,
           box: [left, box.top, room, box.height].map(Math.round) });'''

BUTTON = '''
    const name = document.querySelector('#style-garmin .name-cut');
    done({ text: name.textContent, dir: name.dir });'''


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    page.driver.s('POST', '/window/rect', {'width': 1040, 'height': 680})
    for number, (which, name) in enumerate(NAMES.items()):
        page.feed(history(f'history {number}', name))
        places = page.run(ORDER % json.dumps('#list .row-note, #caption .card-text'))
        check([place['where'] for place in places] == ['row-note', 'card-text', 'card-text'],
              f'a {which} name stands isolated in the row\'s note and twice in the caption',
              places)
        for place in places:
            check(place['before'] and place['after'],
                  f'{place["where"]}, a {which} name: isolated, the words around it in their '
                  'order', place)
        page.shot(f'sentence-history-{number}')

        page.feed(plan(f'plan {number}', name))
        upper = name.upper()
        seen = page.run(PLACEHOLDER)
        shown = seen['text'].removeprefix('FIND A PLACE ON \u2068').removesuffix('\u2069')
        cut = shown.endswith('…')
        check(seen['fits'] and seen['text'].startswith('FIND A PLACE ON \u2068')
              and seen['text'].endswith('\u2069')
              and (shown == upper or (cut and upper.startswith(shown[:-1]))),
              f'the place search names a {which} map isolated, fitting its field, cut at the '
              'name\'s end with an ellipsis', seen)
        check(cut == (which != 'mixed'), f'a long {which} name is cut in the search field, a short '
              'one whole', seen)
        # On the X screen no letter of the placeholder runs into the end of the field's room,
        # where it would be clipped, and its letters span the width measured.
        left, top, room, height = seen['box']
        pixels = [[(p >> 16) + (p >> 8 & 255) + (p & 255) for p in line]
                  for line in page.screen(left, top + 4, room + 1, height - 8)]
        # Letters are far darker than the paper and its grain.
        ground = sorted(sum(pixels, []))[len(pixels) * (room + 1) // 2]
        inked = [x for x in range(room + 1) if any(line[x] < ground - 120 for line in pixels)]
        check(inked and inked[-1] < room - 1 and inked[-1] - inked[0] + 4 >= seen['width'],
              f'the place search shows the whole placeholder of a {which} map',
              (inked[:1], inked[-1:], seen))
        button = page.run(BUTTON)
        check(button == {'text': upper if len(upper) <= 18 else f'{upper[:18]}…', 'dir': 'auto'},
              f'the map switch names a {which} map by its first 18 letters, then an ellipsis, '
              'in its own direction', button)
        page.shot(f'sentence-plan-{number}')


if __name__ == '__main__':
    run_page_test(exercise, composited=False)

#!/usr/bin/env python3
"""Headings, a name followed by its figures, in the real window at both of its small sizes: a
figure never parts from its unit and stands whole after the name, which gives way.

Run inside `dbus-run-session`. Usage:
    headings_test.py <page_peer program> <folder for the screenshots>
"""

import json

from editing_test import graph_state, track
from layout_test import window_size
from page_driving import base_state, check, run_page_test

# Every kind of heading, a name followed by figures: the caption's with a distance, with a
# distance and the time driving, with its own figures, and the graph band's. Each is made for a
# name; its name and figures are found within the heading by their classes.
HEADINGS = [
    ('caption KM', 'caption',
     lambda name: {'preview': {'title': name, 'km': '23', 'text': 'A route on the GPS.'}}),
    ('caption KM and DRIVING', 'caption',
     lambda name: {'preview': {'title': name, 'km': '20', 'driving': '0:16'}}),
    ('caption figures', 'caption',
     lambda name: {'preview': {'title': name, 'km': '', 'figures': [
         {'value': '2.2', 'unit': 'KM'}, {'value': '0:02', 'unit': 'HOURS'}]}}),
    ('graph', 'graph',
     lambda name: {'graph': graph_state('', [track('#e8501a', 10, [10, 20, 30])],
                                        title=name)['graph']}),
]
HEADING_NAMES = [('short', 'Coast'),
                 ('33 letters', 'Springbok to Augrabies by the R64'),
                 ('long Latin', 'Cape Town to Calvinia on the R27 and the R355 over the Hantam '
                                'pass and down to the coast'),
                 ('Arabic', 'من الرياض إلى جدة عبر الطائف ومكة المكرمة وحتى الساحل'),
                 ('unbroken', 'Springbok_Augrabies_Upington_Kakamas_Keimoes_2024-05-04.gpx')]

# Where a heading's figures stand: each on one line, whole inside the heading and its card, clear
# of the name and after it on the name's line; and whether the name is cut with an ellipsis and
# its whole text in its tooltip.
HEADING_FIT = '''((kind) => {
    const heading = document.querySelector(`#${kind} .${kind}-heading, #${kind} .${kind}-head`);
    const name = heading.querySelector(`.${kind}-title`);
    const card = heading.closest('#caption, #graph').getBoundingClientRect();
    const own = heading.getBoundingClientRect();
    const named = name.getBoundingClientRect();
    const figures = [...heading.querySelectorAll(`.${kind}-figure`)].map((figure) => {
      const range = document.createRange();
      range.selectNodeContents(figure);
      const boxes = [...range.getClientRects()].filter((box) => box.width > 0);
      const box = figure.getBoundingClientRect();
      const sameLine = box.top < named.bottom && box.bottom > named.top;
      return {
        text: figure.textContent,
        oneLine: Math.max(...boxes.map((b) => b.top)) < Math.min(...boxes.map((b) => b.bottom)),
        whole: box.left >= own.left - 0.5 && box.right <= own.right + 0.5
          && box.left >= card.left && box.right <= card.right && box.right <= innerWidth,
        clear: sameLine ? box.left >= named.right - 0.5 : true,
      };
    });
    const cutBox = name.querySelector('.name-cut') ?? name;
    const cut = cutBox.scrollWidth > cutBox.clientWidth + 1;
    return { figures, cut, name: named.width,
             cutRight: !cut || (getComputedStyle(cutBox).textOverflow === 'ellipsis'
                                && name.title.includes(cutBox.textContent)) };
  })(%s)'''


def exercise(page):
    # Every kind of heading and name at either size.
    for width, height in ((1040, 680), (1280, 800)):
        window_size(page, width, height)
        for kind, where, make in HEADINGS:
            for number, (which, name) in enumerate(HEADING_NAMES):
                state = base_state(f'h{number}{kind[:2]}{width // 100}')
                state.update(make(name))
                page.feed(state)
                seen = page.value(HEADING_FIT % json.dumps(where))
                fits = all(figure['oneLine'] and figure['whole'] and figure['clear']
                           for figure in seen['figures'])
                check(seen['figures'] and fits and seen['cutRight'] and seen['name'] > 0,
                      f'{kind} under a {which} name at {width} × {height}: each figure whole on '
                      'one line after the name', seen)
                if number == 3:
                    page.shot(f'heading-{kind.replace(" ", "-")}-{width}')
        # Names growing a letter pair at a time meet every place a line could end.
        for script in (HEADING_NAMES[2][1], HEADING_NAMES[3][1]):
            broken = []
            for length in range(16, 50, 2):
                state = base_state(f'g{length}{script[0]}{width // 100}')
                state.update(HEADINGS[1][2](script[:length]))
                page.feed(state)
                seen = page.value(HEADING_FIT % json.dumps('caption'))
                broken += [(length, figure) for figure in seen['figures']
                           if not (figure['oneLine'] and figure['clear'])]
            check(broken == [], f'growing names at {width} × {height}: no figure parts', broken)


if __name__ == '__main__':
    run_page_test(exercise)

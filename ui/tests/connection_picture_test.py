#!/usr/bin/env python3
"""The connection picture's pulses while a GPS is connected and a track is on the map: the dots
move, and nothing else of the page, the map least of all, is drawn again for them. And the plug's
travel in and out moves the parts of the picture it has, making none at each frame.

Run inside `dbus-run-session`. Usage:
    connection_picture_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import base_state, check, connection, run_page_test

TRACK = [[30 + i * 0.02, -1 + (i % 2) * 0.004] for i in range(11)]


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    scene = {'lines': [{'coords': TRACK, 'color': '#2d9695', 'kind': 'planned', 'width': 4}],
             'pins': [], 'bounds': [30, -1.05, 30.2, -0.95], 'fit': None, 'tags': None,
             'edit': None, 'drag': None, 'places': [], 'placesOpen': None,
             'placesEditable': False}
    page.run(f'''window.__TARNWICK__.invoke('test_answer_scene', {json.dumps(scene)})
                   .then(() => done(null));''')
    for mood, pulses in (('live', 1), ('busy', 4)):
        state = base_state(f'pulses {mood}')
        state['sceneVersion'] = 2 if mood == 'live' else 3
        state['connection'] = connection(plugged=True, mood=mood, dot='green',
                                         label='GPS connected', title='NÜVI 2797 CONNECTED')
        page.feed(state)
        # Once the plug is home and the map is still: two seconds of pulses, the map's frames
        # counted and the dots' places noted at each of the page's frames.
        seen = page.run('''
            const svg = document.getElementById('connection');
            const map = MapView.map;
            // The plug travels one drawing a frame, and its last frames come after the sparks
            // are gone: it is home once three frames in a row kept the same picture.
            const plugHome = (then, same = 0, last = svg.firstChild) => requestAnimationFrame(
              () => (svg.firstChild === last ? (same >= 2 ? then() : plugHome(then, same + 1, last))
                : plugHome(then, 0, svg.firstChild)));
            const settled = () => {
              if (svg.querySelector('.spark') || !map.loaded() || map.isMoving()
                  || !map.getSource('gpx-lines')) return setTimeout(settled, 50);
              plugHome(() => { map.once('idle', watch); map.triggerRepaint(); });
            };
            const watch = () => setTimeout(() => {
              let renders = 0;
              const counted = () => { renders += 1; };
              map.on('render', counted);
              const places = new Set();
              const pictures = new Set([svg.firstChild]);
              const start = performance.now();
              const frame = () => {
                places.add([...svg.querySelectorAll('.pulse')]
                  .map((dot) => `${dot.getAttribute('cx')},${dot.getAttribute('cy')}`).join(' '));
                pictures.add(svg.firstChild);
                if (performance.now() - start < 2000) return requestAnimationFrame(frame);
                map.off('render', counted);
                done({ renders, places: places.size, pictures: pictures.size,
                       pulses: svg.querySelectorAll('.pulse').length,
                       lines: map.querySourceFeatures('gpx-lines').length > 0 });
              };
              requestAnimationFrame(frame);
            }, 200);
            settled();''')
        check(seen['lines'] and seen['pulses'] == pulses,
              f'{mood}: the track is on the map and the cable carries {pulses} pulse(s)', seen)
        check(4 <= seen['places'] <= 10,
              f'{mood}: the pulses step along the cable a few times a second, not at every '
              'frame', seen)
        check(seen['renders'] == 0 and seen['pictures'] == 1,
              f'{mood}: while only the pulses move, neither the map nor the rest of the '
              'picture is drawn again', seen)
    page.shot('connection-pulses')

    # A hidden window: the pulses stand still, and move again once it shows.
    seen = page.run('''
        const places = () => [...document.querySelectorAll('#connection .pulse')]
          .map((dot) => `${dot.getAttribute('cx')},${dot.getAttribute('cy')}`).join(' ');
        const look = (ms) => new Promise((settle) => {
          const seen = new Set([places()]);
          const timer = setInterval(() => seen.add(places()), 50);
          setTimeout(() => { clearInterval(timer); settle(seen.size); }, ms);
        });
        const hide = (hidden) => {
          Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
          document.dispatchEvent(new Event('visibilitychange'));
        };
        hide(true);
        look(400).then(() => look(1500)).then((hidden) => {
          hide(false);
          delete document.hidden;
          document.dispatchEvent(new Event('visibilitychange'));
          return look(1500).then((shown) => done({ hidden, shown }));
        });''')
    check(seen['hidden'] == 1 and seen['shown'] >= 3,
          'the pulses stand still while the window is hidden and move again once it shows', seen)

    # Plugged out and in, with each mood and device: the first frame of a travel builds the picture
    # for its new mood, and the frames after it move that picture's parts.
    plugs = [('out', connection()),
             ('in', connection(plugged=True, mood='live', dot='green', label='GPS connected')),
             ('out', connection()),
             ('in, held by another program', connection(plugged=True, mood='locked', dot='amber',
                                                        label='GPS in use by another app')),
             ('out', connection()),
             ('in, a watch', connection(plugged=True, mood='live', dot='green',
                                        label='GPS connected', watch=True))]
    for number, (name, line) in enumerate(plugs):
        page.run('''
            const graphic = window.ConnectionGraphic.prototype;
            const step = graphic.step;
            const make = document.createElementNS;
            let made = 0;
            document.createElementNS = function (...args) {
              made += 1;
              return make.apply(this, args);
            };
            const steps = [];
            window.testTravel = new Promise((travelled) => {
              graphic.step = function (now) {
                const before = made;
                step.call(this, now);
                steps.push(made - before);
                if (this.frame !== null) return;
                graphic.step = step;
                delete document.createElementNS;
                travelled(steps);
              };
            });
            done(null);''')
        state = base_state(f'plug {number}')
        state['connection'] = line
        page.feed(state)
        steps = page.run('window.testTravel.then(done);')
        check(len(steps) >= 5 and sum(1 for made in steps if made) <= 1,
              f'plugged {name}: only the first frame of the travel builds a picture', steps)

    # Plugged out and in again and again beside a caption, a footer and an invitation, each state
    # a new one as the program sends them: once the page showed each look of a cycle, a cycle
    # makes no element anywhere in the page. Each one made was held by the page's process until
    # its collector ran, and a day of cycles piled them up.
    eject = {'button': {'title': 'EJECT', 'command': 'eject', 'help': 'Eject the GPS'}}
    looks = [('out', connection()),
             ('in', connection(plugged=True, mood='live', dot='green', label='GPS connected',
                               title='NÜVI 2797 CONNECTED', trailing=eject)),
             ('in, reading', connection(plugged=True, mood='busy', dot='green',
                                        label='Reading the GPS', trailing={'text': 'reading'})),
             ('in, held by another program', connection(plugged=True, mood='locked', dot='amber',
                                                        label='GPS in use by another app')),
             ('in, a watch', connection(plugged=True, mood='live', dot='green',
                                        label='GPS connected', watch=True, trailing=eject))]
    page.run("""window.testMade = 0;
        for (const [owner, name] of [[Document.prototype, 'createElement'],
                                     [Document.prototype, 'createElementNS'],
                                     [Node.prototype, 'cloneNode']]) {
          const make = owner[name];
          owner[name] = function (...args) {
            window.testMade += 1;
            return make.apply(this, args);
          };
        }
        done(null);""")
    made = []
    for cycle in range(3):
        page.run('window.testMade = 0; done(null);')
        for name, line in looks:
            plugged = line['plugged']
            state = base_state(f'cycle {cycle} {name}')
            state['connection'] = line
            state['preview'] = {'title': 'Lyon → Turin', 'km': '312', 'driving': '4:05',
                                'text': 'Chosen on the map'}
            state['footer'] = {
                'notes': [{'text': 'Routes go to the GPS as they are drawn here.'}],
                'bar': {'title': 'SEND 1 ROUTE TO THE GPS' if plugged else 'PLUG IN THE GPS',
                        'enabled': plugged, 'action': {'command': 'send'}}}
            state['toSend'] = {'invitation': {
                'title': 'NOTHING TO SEND', 'body': 'Choose tracks in HISTORY.',
                'action': {'title': 'OPEN HISTORY', 'command': 'open_history'}}}
            page.feed(state)
            # The plug's travel is drawn to its end before the next state comes: its cable moves
            # at every frame until then.
            page.run("""const cable = () => document.querySelector('#connection .cable')
                          ?.getAttribute('d');
                        const wait = (same = 0, last = cable()) => requestAnimationFrame(() =>
                          (cable() !== last ? wait(0, cable())
                            : same >= 2 ? done(null) : wait(same + 1, last)));
                        wait();""")
        made.append(page.value('window.testMade'))
    check(made[0] > 0 and made[1:] == [0, 0],
          'once each look of a plug cycle was shown, a cycle makes no element', made)


if __name__ == '__main__':
    run_page_test(exercise)

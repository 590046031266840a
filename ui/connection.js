// The connection picture at the top of the panel: the computer, the USB cable and the GPS (or a
// watch). The cable travels in and out over a few frames; pulses run along it while the GPS is
// talked to; a badge sits on it when the GPS is locked or in trouble.
// The pulses run for hours while a GPS is connected. Every frame the page shows makes the
// window's compositor draw the whole window again, the map's canvas included, whatever changed:
// without a graphics card that is tens of milliseconds of CPU a frame. So the pulses step four
// times a second, only their dots are touched, and nothing moves while the window is hidden.
'use strict';

(() => {
  const SVG = 'http://www.w3.org/2000/svg';
  const HEIGHT = 104;
  const INK = '#201D19';
  const PAPER = '#F1E7D2';
  const PAPER_SHADE = '#E3D7BD';
  const SIGNAL = '#E8501A';
  const AMBER = '#C68A16';
  const TRACK_BROWN = '#8B5A2B';
  const LIT = '#F9F4E4';
  const DARK_SCREEN = '#403B36';
  const MOODS = ['off', 'live', 'busy', 'locked', 'trouble'];
  const PULSE_STEP_MS = 250;

  function set(element, attributes) {
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    return element;
  }

  function shape(parent, tag, attributes) {
    const element = set(document.createElementNS(SVG, tag), attributes);
    if (parent) parent.append(element);
    return element;
  }

  function rect(parent, x, y, w, h, r, attributes) {
    return shape(parent, 'rect', { x, y, width: w, height: h, rx: r, ...attributes });
  }

  function bezier(p0, p1, p2, p3, t) {
    const u = 1 - t;
    const a = u * u * u;
    const b = 3 * u * u * t;
    const c = 3 * u * t * t;
    const d = t * t * t;
    return [
      a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0],
      a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1],
    ];
  }

  class ConnectionGraphic {
    constructor() {
      this.plugged = 0;
      this.target = 0;
      this.mood = 'off';
      this.watch = false;
      this.element = null;
      this.frame = null;
      this.start = performance.now();
      // The pulses' dots as last drawn, the cable's curve they run along, and whether their next
      // step is waited for.
      this.pulses = [];
      this.cable = null;
      this.pulseStepping = false;
      // The picture as built: what it was built for and the parts the plug's travel moves.
      this.parts = null;
      // Each picture built for the width of now, by mood and device: plugged out and in again,
      // the picture for each mood is put back rather than built again.
      this.pictures = new Map();
    }

    // The first picture is drawn on the next frame: measuring the element now would lay the whole
    // page out before the first state could be taken in.
    mount(element) {
      this.element = element;
      this.schedule();
      window.addEventListener('resize', () => this.draw());
      document.addEventListener('visibilitychange', () => this.runPulses());
    }

    set({ plugged, mood, label, watch } = {}) {
      const nextMood = MOODS.includes(mood) ? mood : 'off';
      const nextTarget = plugged ? 1 : 0;
      const nextWatch = Boolean(watch);
      if (this.element) this.element.setAttribute('aria-label', label == null ? '' : String(label));
      if (nextMood === this.mood && nextTarget === this.target && nextWatch === this.watch) return;
      this.mood = nextMood;
      this.target = nextTarget;
      this.watch = nextWatch;
      this.schedule();
    }

    redraw() {
      this.draw();
    }

    // One pending frame at most; a new change replaces the animation still running.
    schedule() {
      if (this.frame !== null) cancelAnimationFrame(this.frame);
      this.frame = requestAnimationFrame((now) => this.step(now));
    }

    step(now) {
      this.frame = null;
      let travelling = false;
      const gap = this.target - this.plugged;
      if (Math.abs(gap) < 0.01) {
        this.plugged = this.target;
      } else {
        const move = gap * 0.18 + Math.sign(gap) * 0.016;
        this.plugged = Math.min(1, Math.max(0, this.plugged + move));
        travelling = true;
      }
      this.show(now);
      if (travelling) this.schedule();
      else this.runPulses();
    }

    // The picture is built only for a width, mood or device it was not built for; a frame of the
    // plug's travel moves the parts it has. Built at every frame, it made some 600 elements at
    // each plugging out and in, which the page's process held until its collector ran: about
    // 1.5 MB a cycle, on the heap for minutes; built at each change of mood, still some 75.
    show(now) {
      const parts = this.parts;
      if (!this.element) return;
      if (
        parts?.svg === this.element &&
        parts.width === this.width() &&
        parts.mood === this.mood &&
        parts.watch === this.watch
      ) {
        this.place(now);
      } else {
        this.draw(now);
      }
    }

    width() {
      const measured = this.element.getBoundingClientRect().width;
      return measured > 0 ? Math.max(300, measured) : 372;
    }

    pulsing() {
      return this.mood === 'live' || this.mood === 'busy';
    }

    // Pulses run for as long as the GPS is talked to, one step at a time on a timer; a hidden
    // window stops them, and showing it again starts them anew. A step asks for no animation
    // frame: each one wakes the window's frame clock, which costs as much again as the step.
    runPulses() {
      if (this.pulseStepping || !this.pulsing() || document.hidden) return;
      this.pulseStepping = true;
      setTimeout(() => {
        this.pulseStepping = false;
        // While the plug travels its frames draw the pulses, and start them again after.
        if (this.frame !== null || !this.pulsing() || document.hidden) return;
        this.movePulses(performance.now());
        this.runPulses();
      }, PULSE_STEP_MS);
    }

    pulseCount() {
      if (this.mood === 'live') return 1;
      return this.mood === 'busy' ? 4 : 0;
    }

    // Where each pulse is at that time: a point along the cable.
    pulsePoints(now) {
      const along = (t) => bezier(...this.cable, t);
      const seconds = (now - this.start) / 1000;
      if (this.mood === 'live') return [along((seconds * 0.42) % 1)];
      if (this.mood !== 'busy') return [];
      const points = [];
      for (let i = 0; i < this.pulseCount(); i += 1) {
        let t = (seconds * 1.3 + (i % 2) * 0.5) % 1;
        if (i >= 2) t = 1 - t;
        points.push(along(t));
      }
      return points;
    }

    movePulses(now) {
      const points = this.pulsePoints(now);
      if (points.length !== this.pulses.length) return this.draw(now);
      points.forEach(([cx, cy], i) => set(this.pulses[i], { cx, cy }));
    }

    // The whole picture for the width, the mood and the device of now, its moving parts where the
    // plug is (place): the one built before for them, or a new one.
    draw(now = performance.now()) {
      const svg = this.element;
      if (!svg) return;
      const W = this.width();
      svg.setAttribute('viewBox', `0 0 ${W} ${HEIGHT}`);
      svg.setAttribute('height', HEIGHT);
      if ([...this.pictures.values()].some((picture) => picture.parts.width !== W)) {
        this.pictures.clear();
      }
      const key = `${this.mood} ${this.watch}`;
      const built = this.pictures.get(key);
      if (built) {
        svg.replaceChildren(...built.nodes);
        this.parts = built.parts;
        this.pulses = built.parts.pulses;
        this.place(now);
        return;
      }
      svg.replaceChildren();
      const mid = HEIGHT * 0.48;

      // The computer.
      const frame = { x: 8, y: mid - 30, w: 84, h: 52 };
      rect(svg, frame.x, frame.y, frame.w, frame.h, 5, {
        fill: 'none',
        stroke: INK,
        'stroke-width': 2.2,
      });
      const display = { x: frame.x + 6, y: frame.y + 6, w: 72, h: 40 };
      rect(svg, display.x, display.y, display.w, display.h, 2, { fill: PAPER_SHADE });
      [34, 46, 28].forEach((width, row) => {
        rect(svg, display.x + 7, display.y + 8 + 10 * row, width, 3, 0, {
          fill: INK,
          'fill-opacity': row === 0 ? 0.75 : 0.35,
        });
      });
      const bar = rect(svg, display.x + display.w - 15, display.y + 8, 8, 23, 0, { fill: SIGNAL });
      const baseTop = frame.y + frame.h + 2;
      rect(svg, 0, baseTop, 100, 6, 3, { fill: INK });

      // The GPS or the watch, with its screen and route area.
      let socket;
      let area;
      const screen = svg.ownerDocument.createElementNS(SVG, 'g');
      if (this.watch) {
        const cx = W - 60;
        const cy = mid - 1;
        rect(svg, cx - 19, cy - 45, 38, 92, 9, { fill: INK, 'fill-opacity': 0.82 });
        rect(svg, cx - 38, cy + 3, 10, 12, 2, { fill: INK });
        socket = [cx - 38 + 1, cy + 9];
        shape(svg, 'circle', { cx, cy, r: 31, fill: INK });
        const side = 50 * 0.66;
        area = { x: cx - side / 2, y: cy - side / 2, w: side, h: side };
        svg.append(screen);
        this.drawScreen(screen, 'circle', { cx, cy, r: 25 });
      } else {
        const body = { x: W - 118, y: mid - 31, w: 110, h: 58 };
        const middle = body.x + body.w / 2;
        rect(svg, middle - 5, body.y + body.h - 1, 10, 8, 0, { fill: INK });
        shape(svg, 'ellipse', { cx: middle, cy: body.y + body.h + 9, rx: 23, ry: 4, fill: INK });
        rect(svg, body.x, body.y, body.w, body.h, 10, { fill: INK });
        socket = [body.x + 1, body.y + body.h / 2 + 9];
        area = { x: body.x + 7, y: body.y + 7, w: body.w - 14, h: body.h - 14 };
        svg.append(screen);
        this.drawScreen(screen, 'rect', { ...area, width: area.w, height: area.h, rx: 4 });
      }
      if (this.mood === 'locked') this.drawScreenTint(svg, AMBER, 0.55);
      if (this.mood === 'trouble') this.drawScreenTint(svg, SIGNAL, 0.22);
      if (this.mood !== 'off' && this.mood !== 'trouble') this.drawRoute(svg, area);

      // The cable and its plug; what the plug leaves bare while out (its tip, the socket, the
      // sparks) goes in a group of its own, emptied once the plug is home.
      const start = [97, baseTop + 3];
      const cable = shape(svg, 'path', {
        fill: 'none',
        stroke: INK,
        'stroke-width': 2.6,
        'stroke-linecap': 'round',
        class: 'cable',
      });
      const plug = rect(svg, 0, 0, 13, 9, 2, { fill: INK, class: 'plug' });
      const out = shape(svg, 'g', {});
      const tip = rect(null, 0, 0, 5, 5, 0, { fill: INK });
      const cover = rect(null, socket[0] + 1.5, socket[1] - 3.5, 5, 7, 1, { fill: PAPER });
      const sparks = [
        [-13, -9],
        [-17, 0],
        [-13, 9],
      ].map((d) =>
        shape(null, 'line', {
          x1: socket[0] + 0.45 * d[0],
          y1: socket[1] + 0.45 * d[1],
          x2: socket[0] + d[0],
          y2: socket[1] + d[1],
          stroke: SIGNAL,
          'stroke-width': 2,
          'stroke-linecap': 'round',
          class: 'spark',
        }),
      );

      // The mood on the cable.
      const radius = this.mood === 'live' ? 3.6 : 3;
      this.pulses = Array.from({ length: this.pulseCount() }, () =>
        shape(svg, 'circle', { r: radius, fill: SIGNAL, class: 'pulse' }),
      );
      let badge = null;
      if (this.mood === 'locked' || this.mood === 'trouble') {
        badge = shape(svg, 'g', {});
        shape(badge, 'circle', { cx: 0, cy: 0, r: 14.5, fill: PAPER });
        const colour = this.mood === 'locked' ? AMBER : SIGNAL;
        shape(badge, 'circle', { cx: 0, cy: 0, r: 12, fill: colour, class: `badge ${this.mood}` });
        if (this.mood === 'locked') {
          rect(badge, -5, -1.5, 10, 8, 1.5, { fill: PAPER });
          shape(badge, 'path', {
            d: 'M-3.2 -1.5 V-3.1 A3.2 3.2 0 0 1 3.2 -3.1 V-1.5',
            fill: 'none',
            stroke: PAPER,
            'stroke-width': 2,
          });
        } else {
          const mark = shape(badge, 'text', {
            x: 0,
            y: 4.5,
            'text-anchor': 'middle',
            fill: PAPER,
            'font-size': 12,
            'font-weight': 900,
            'font-family': 'system-ui, sans-serif',
          });
          mark.textContent = '!';
        }
      }
      this.parts = { svg, width: W, mood: this.mood, watch: this.watch };
      Object.assign(this.parts, {
        bar,
        start,
        socket,
        cable,
        plug,
        out,
        tip,
        cover,
        sparks,
        badge,
        pulses: this.pulses,
      });
      this.pictures.set(key, { nodes: [...svg.childNodes], parts: this.parts });
      this.place(now);
    }

    // The parts that follow the plug where it is now, and the pulses along the cable it makes.
    place(now) {
      const { bar, start, socket, cable, plug, out, tip, cover, sparks, badge } = this.parts;
      const p = this.plugged;
      bar.setAttribute('fill-opacity', p > 0.5 && this.mood !== 'locked' ? 0.9 : 0.25);
      const loose = [socket[0] - 36, socket[1] + 15];
      const end = [loose[0] + (socket[0] - loose[0]) * p, loose[1] + (socket[1] - loose[1]) * p];
      const droop = (1 - p) * 0.5;
      const back = [end[0] - 13 * Math.cos(droop), end[1] - 13 * Math.sin(droop)];
      const c1 = [start[0] + 44, start[1] + 24];
      const c2 = [back[0] - 46, back[1] + 18 - 16 * (1 - p)];
      cable.setAttribute('d', `M${start} C${c1} ${c2} ${back}`);
      const transform = `rotate(${(droop * 180) / Math.PI} ${back[0]} ${back[1]})`;
      set(plug, { x: back[0], y: back[1] - 4.5, transform });
      if (p < 0.98) {
        set(tip, { x: back[0] + 13, y: back[1] - 2.5, 'fill-opacity': 0.55 * (1 - p), transform });
        cover.setAttribute('fill-opacity', 0.9 * (1 - p));
        for (const spark of sparks) spark.setAttribute('stroke-opacity', 1 - p);
        if (!out.hasChildNodes()) out.append(tip, cover, ...sparks);
      } else if (out.hasChildNodes()) {
        out.replaceChildren();
      }
      this.cable = [start, c1, c2, back];
      this.pulsePoints(now).forEach(([cx, cy], i) => set(this.pulses[i], { cx, cy }));
      if (badge) {
        const [x, y] = bezier(...this.cable, 0.5);
        badge.setAttribute('transform', `translate(${x} ${y})`);
      }
    }

    drawScreen(group, tag, attributes) {
      this.screenShape = { tag, attributes };
      const fill = this.mood === 'off' ? DARK_SCREEN : LIT;
      shape(group, tag, { ...attributes, fill, class: 'screen' });
    }

    drawScreenTint(svg, colour, opacity) {
      const { tag, attributes } = this.screenShape;
      shape(svg, tag, { ...attributes, fill: colour, 'fill-opacity': opacity, class: 'tint' });
    }

    drawRoute(svg, area) {
      const at = (fx, fy) => [area.x + area.w * fx, area.y + area.h * fy];
      const m = at(0.1, 0.8);
      const a = at(0.42, 0.46);
      const b = at(0.88, 0.22);
      const locked = this.mood === 'locked';
      shape(svg, 'path', {
        d: `M${m} C${at(0.24, 0.84)} ${at(0.26, 0.42)} ${a} C${at(0.6, 0.5)} ${at(0.66, 0.16)} ${b}`,
        fill: 'none',
        stroke: locked ? INK : SIGNAL,
        'stroke-opacity': locked ? 0.35 : 1,
        'stroke-width': 3,
        'stroke-linecap': 'round',
        class: 'route',
      });
      shape(svg, 'path', {
        d: `M${a} L${at(0.56, 0.84)}`,
        stroke: TRACK_BROWN,
        'stroke-opacity': 0.55,
        'stroke-width': 1.6,
        'stroke-dasharray': '3 3',
      });
      shape(svg, 'path', {
        d: `M${m[0] + 6} ${m[1] - 6} L${m[0] - 5} ${m[1] - 1} L${m[0] + 1} ${m[1] + 5} Z`,
        fill: INK,
      });
    }
  }

  window.ConnectionGraphic = ConnectionGraphic;
})();

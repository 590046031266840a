// The editing modes: the change sheet (TRIM, SPLIT, JOIN), EDIT POINTS, the map strip and the
// graph band.
'use strict';

(() => {
  window.TarnwickParts = window.TarnwickParts ?? {};

  const SVG = 'http://www.w3.org/2000/svg';
  const { nameIn, headingName, headingFigure } = window.tarnwickNames;
  // The chart's margins around its plot.
  const LEFT = 48;
  const RIGHT = 18;
  const TOP = 12;
  const BOTTOM = 22;
  // How long "NO ROAD THERE ON THIS MAP" stays after a drop away from the roads.
  const NO_ROAD_MS = 6000;

  window.TarnwickParts.editing = (kit) => {
    const { $, el, present, send, invoke, quietly, onClick, segmented, memory } = kit;
    const view = () => window.MapView;
    const grouped = (number) => view().groupedInteger(number);

    // The strip's own state, read by whoever reports the map's drags: the day line's mode
    // ("moving", "noroad" or null) and how many points the map shows one of.
    memory.lineStrip = memory.lineStrip ?? null;
    memory.pointsEvery = memory.pointsEvery ?? 1;
    let noRoadTimer = null;

    // The graph band's memory: whether it showed at the last render, the pointer
    // {track, sample} and the drawn chart.
    const graph = { shown: false, pointer: null, chart: null, state: null, width: 0 };

    const svg = (tag, attributes = {}) => {
      const shape = document.createElementNS(SVG, tag);
      for (const [name, value] of Object.entries(attributes)) shape.setAttribute(name, value);
      return shape;
    };

    // The key names what the field edits, so that the text typed in it outlives a state.
    const textField = (value, className, key, onChange) => {
      const field = el('input', `name-field${className ? ` ${className}` : ''}`);
      field.type = 'text';
      field.value = value ?? '';
      field.spellcheck = false;
      field.autocomplete = 'off';
      kit.keepField(field, ...key);
      field.addEventListener('change', () => onChange(field.value));
      field.addEventListener('click', (event) => event.stopPropagation());
      return field;
    };

    const plainButton = (title, handler, extra = '') =>
      onClick(el('button', `button-plain${extra ? ` ${extra}` : ''}`, title), handler);

    const band = (left, right) => {
      const line = el('div', 'edit-band');
      line.append(el('span', '', left), el('span', 'spacer'), el('span', '', right));
      return line;
    };

    const failedBlock = (title, text) => {
      const block = el('div', 'failed-block');
      if (present(title)) block.append(el('div', 'label failed-title', title));
      if (present(text)) block.append(el('div', '', text));
      return block;
    };

    const nameRow = (value, key, onChange) => {
      const row = el('div', 'footer-row');
      row.append(el('span', 'footer-title', 'NAME'), textField(value, '', key, onChange));
      return row;
    };

    const sendBar = (title, enabled, handler) => {
      const bar = onClick(el('button', 'footer-bar send', title), handler);
      bar.disabled = !enabled;
      return bar;
    };

    const foot = (handler, text) => {
      const row = el('div', 'footer-row');
      row.append(plainButton('CANCEL', handler), el('span', 'footnote', text));
      return row;
    };

    // ---- the change sheet ----

    const stepper = (label, which) => {
      const box = el('span', 'stepper');
      box.append(
        el('span', 'label', label),
        onClick(el('button', 'button-outline step-down', '−'), () =>
          send('change_step', { which, by: -1 }),
        ),
        onClick(el('button', 'button-outline step-up', '+'), () =>
          send('change_step', { which, by: 1 }),
        ),
      );
      return box;
    };

    const changeRow = (kind, entry, index, names) => {
      const row = el('div', `change-row${entry.cut ? ' cut' : ''}`);
      row.append(el('div', `change-tag ${kind === 'trim' ? 'label' : 'display'}`, entry.tag));
      const middle = el('div', 'change-middle');
      if (kind === 'split') {
        middle.append(
          textField(names?.[index], 'part-name', ['part name', index], (name) =>
            send('change_rename', { name, part: index }),
          ),
        );
      } else {
        middle.append(nameIn('div', 'change-title', entry.title));
        if (present(entry.text) && entry.text !== '')
          middle.append(el('div', 'change-text', entry.text));
      }
      const km = el('div', 'change-km');
      km.append(el('div', 'change-figure display', entry.km), el('div', 'row-unit', 'KM'));
      row.append(middle, km);
      return row;
    };

    function drawChangeSheet(list, state) {
      const change = state.change;
      const words = change.words ?? {};
      const sheet = el('div', `change-sheet ${change.kind}`);
      sheet.append(band(words.band, words.bandRight));
      (words.rows ?? []).forEach((entry, index) => {
        sheet.append(changeRow(change.kind, entry, index, change.names));
        const gap = change.kind === 'join' ? words.breaks?.[index] : null;
        if (present(gap)) sheet.append(el('div', 'change-break', gap));
      });
      if (change.kind === 'trim' || change.kind === 'split') {
        const steps = el('div', 'change-steps');
        if (change.kind === 'trim') steps.append(stepper('START', 'start'), stepper('END', 'end'));
        else steps.append(stepper('CUT AT', 'cut'));
        sheet.append(
          steps,
          el(
            'p',
            'change-note',
            change.kind === 'trim'
              ? 'Drag START and END on the map, or step a point at a time here.'
              : 'Click the track where it should be cut, or step one point at a time here. ' +
                  "Change a part's name in its row.",
          ),
        );
      } else if (change.kind === 'join') {
        const figures = el('div', 'change-figures');
        for (const figure of words.figures ?? []) {
          const cell = el('div', 'change-figure-cell');
          cell.append(
            el('div', 'change-value display', figure.value),
            el('div', 'row-unit', figure.unit),
          );
          figures.append(cell);
        }
        sheet.append(figures);
      }
      list.append(sheet);
    }

    function drawChangeControls(box, state) {
      const change = state.change;
      const words = change.words ?? {};
      const problem = Array.isArray(words.problem) ? words.problem : null;
      if (problem) box.append(failedBlock(problem[0], problem[1]));
      else if (present(change.failed))
        box.append(failedBlock('COULD NOT SAVE THE NEW TRACK', change.failed));
      if (change.kind !== 'split') {
        box.append(
          nameRow(change.name, ['new track name'], (name) =>
            send('change_rename', { name, part: null }),
          ),
        );
      }
      const bar = sendBar(words.button, !problem, () => send('change_save', {}));
      box.append(bar);
      kit.fitBarLabel?.(bar);
      box.append(foot(() => send('change_cancel', {}), words.beside));
    }

    // ---- the point sheet ----

    const HOW_TO = [
      ['MOVE', 'Drag a point.'],
      ['ADD', 'Click the line between two points.'],
      [
        'DELETE',
        'Click a point, then DELETE. Shift-click a second point to take every point between them.',
      ],
    ];

    const pointsDo = (what) => send('points_do', { what });

    function drawPointsSheet(list, state) {
      const points = state.points;
      const sheet = el('div', 'points-sheet');
      sheet.append(band(points.band, points.bandRight));
      if (present(points.chosen)) {
        const chosen = el('div', 'points-chosen');
        chosen.append(
          el('div', 'label points-chosen-title', points.chosen.title),
          el('div', 'points-chosen-text', points.chosen.text),
        );
        const count = Number(points.chosen.count);
        const row = el('div', 'points-chosen-row');
        row.append(
          onClick(
            el(
              'button',
              'button-ink',
              count === 1 ? 'DELETE 1 POINT' : `DELETE ${grouped(count)} POINTS`,
            ),
            () => pointsDo('delete'),
          ),
          plainButton('CLEAR', () => pointsDo('clear')),
          el('span', 'points-hint', 'or press Delete'),
        );
        chosen.append(row);
        sheet.append(chosen);
      } else {
        const howTo = el('div', 'points-how-to');
        for (const [label, text] of HOW_TO) {
          const line = el('div', 'points-how-line');
          line.append(el('span', 'label', label), el('span', '', text));
          howTo.append(line);
        }
        sheet.append(howTo);
      }
      const head = el('div', 'points-head');
      const undo = plainButton('UNDO', () => pointsDo('undo'), points.canUndo ? '' : 'dim');
      undo.disabled = !points.canUndo;
      const redo = plainButton('REDO', () => pointsDo('redo'), points.canRedo ? '' : 'dim');
      redo.disabled = !points.canRedo;
      head.append(el('span', 'label', 'CHANGES'), el('span', 'spacer'), undo, redo);
      sheet.append(head);
      const changes = Array.isArray(points.changes) ? points.changes : [];
      if (!changes.length) {
        sheet.append(
          el('div', 'quiet', 'Nothing changed yet. Zoom in until you can see the points you want.'),
        );
      }
      for (let index = changes.length - 1; index >= 0; index -= 1) {
        const line = el('div', 'points-change');
        line.append(
          el('span', 'points-change-number display', String(index + 1)),
          el('span', 'points-change-text', changes[index].text),
          el('span', 'points-change-detail', changes[index].detail),
        );
        sheet.append(line);
      }
      list.append(sheet);
    }

    function drawPointsControls(box, state) {
      const points = state.points;
      const count = Number(points.changeCount) || 0;
      if (points.leaving) {
        const lost = count === 1 ? 'change' : `${grouped(count)} changes`;
        const block = failedBlock(
          'LEAVE WITHOUT SAVING?',
          `Your ${lost} will be lost. The original track is untouched.`,
        );
        const row = el('div', 'footer-row');
        row.append(
          onClick(el('button', 'button-ink', 'KEEP EDITING'), () => pointsDo('keep')),
          plainButton('LEAVE', () => pointsDo('leave')),
        );
        block.append(row);
        box.append(block);
      } else if (present(points.failed)) {
        box.append(failedBlock(null, points.failed));
      }
      box.append(
        nameRow(points.name, ['edited track name'], (name) => send('points_rename', { name })),
      );
      const bar = sendBar('SAVE AS A NEW TRACK', count > 0, () => pointsDo('save'));
      box.append(bar);
      kit.fitBarLabel?.(bar);
      box.append(foot(() => pointsDo('cancel'), 'The original stays in the history.'));
    }

    // ---- the strip over the map ----

    function stripWords(state) {
      const onPlan = state.tab === 'plan';
      if (onPlan && state.places?.waiting) {
        return { title: 'NEW PLACE', text: 'click the map where it is · Esc stops', warn: false };
      }
      if (onPlan && memory.lineStrip === 'noroad') {
        return {
          title: 'NO ROAD THERE ON THIS MAP',
          text: 'the line is back where it was · try nearer a road',
          warn: true,
        };
      }
      if (onPlan && memory.lineStrip === 'moving') {
        return {
          title: 'MOVING THE LINE',
          text: 'let go on a road · Esc puts it back',
          warn: false,
        };
      }
      if (present(state.points)) {
        const every = Number(memory.pointsEvery) || 1;
        let text = 'every point is shown at this zoom';
        if (present(state.points.chosen)) {
          text = 'click a point, then Shift-click another: every point between them is chosen';
        } else if (every > 1) {
          text = `1 point in ${grouped(every)} shown · zoom in to see every one`;
        }
        return { title: 'EDITING POINTS', text, warn: false };
      }
      if (present(state.change?.kind)) {
        const words = state.change.words ?? {};
        return { title: words.strip, text: words.stripText, warn: present(words.problem) };
      }
      return null;
    }

    function drawStrip(state = memory.state) {
      const strip = $('change-strip');
      const words = state ? stripWords(state) : null;
      strip.classList.toggle('hidden', !words);
      strip.classList.toggle('warn', Boolean(words?.warn));
      document.body.classList.toggle('changing', Boolean(words));
      strip.querySelector('.map-note-label').textContent = words?.title ?? '';
      strip.querySelector('.map-note-text').textContent = words?.text ?? '';
    }

    // ---- what the map reports ----

    const stopNoRoad = () => {
      if (noRoadTimer !== null) window.clearTimeout(noRoadTimer.id);
      noRoadTimer = null;
    };

    function setLine(mode) {
      stopNoRoad();
      memory.lineStrip = mode;
      drawStrip();
    }

    // Called as the map view calls its callbacks, with the values in the order it gives them.
    const mapReports = {
      handle(which, lat, lon) {
        send('change_move', { which, lat, lon });
      },
      choose(index, extend) {
        send('points_choose', { index, extend: Boolean(extend) });
      },
      add(after, lat, lon) {
        send('points_add', { after, lat, lon });
      },
      move(index, lat, lon) {
        send('points_move', { index, lat, lon });
      },
      every(n) {
        const every = Math.max(1, Math.round(Number(n)) || 1);
        if (every === memory.pointsEvery) return;
        memory.pointsEvery = every;
        drawStrip();
      },
      // The day line: "moving", "none", or "drop" with where it was let go.
      line(mode, after, lat, lon) {
        if (mode === 'moving') return setLine('moving');
        setLine(null);
        if (mode !== 'drop') return undefined;
        return quietly(
          invoke('plan_drag_line', { after, lat, lon }).then((onRoad) => {
            if (onRoad !== false) return;
            setLine('noroad');
            // A timer overtaken by a new drag must not end the new drag's strip.
            const timer = {};
            timer.id = window.setTimeout(() => {
              if (noRoadTimer !== timer) return;
              noRoadTimer = null;
              memory.lineStrip = null;
              drawStrip();
            }, NO_ROAD_MS);
            noRoadTimer = timer;
          }),
        );
      },
    };

    // The main script wires the map's reports to these; the pointer over the map is the graph's.
    const map = view();
    if (map) map.onHover = (point) => hoverFromMap(point);

    // ---- the graph band ----

    const graphOf = (state) => state?.graph ?? null;

    function drawGraphButton(state) {
      const button = $('graph-open');
      const data = graphOf(state);
      button.classList.toggle('hidden', !data?.button);
      button.classList.toggle('active', Boolean(data?.open));
    }

    function pointerStillThere(data, pointer) {
      const track = data.tracks?.[pointer.track];
      return Boolean(track && Array.isArray(track.samples) && track.samples[pointer.sample]);
    }

    function drawGraph(state) {
      graph.state = state;
      const data = graphOf(state);
      const box = $('graph');
      const shown = Boolean(data?.show);
      document.body.classList.toggle('graph-shown', shown);
      box.classList.toggle('hidden', !shown);
      if (shown !== graph.shown) {
        graph.shown = shown;
        // The map takes its new size once this render is over, then frames its lines again.
        queueMicrotask(() => {
          view()?.resize();
          view()?.refit();
        });
      }
      box.replaceChildren();
      graph.chart = null;
      if (!shown) {
        if (graph.pointer) view()?.setPointer(null);
        graph.pointer = null;
        return;
      }
      if (graph.pointer && !pointerStillThere(data, graph.pointer)) {
        graph.pointer = null;
        view()?.setPointer(null);
      }
      const bandData = data.band ?? {};
      graph.width = box.clientWidth;
      const width = box.clientWidth - (parseFloat(getComputedStyle(box).paddingLeft) || 0);
      const compact = (width > 0 ? width : 600) < 640;
      box.classList.toggle('compact', compact);
      box.append(graphHead(data, bandData, compact));
      const body = el('div', 'graph-body');
      box.append(body);
      if (present(bandData.empty)) {
        graph.pointer = null;
        view()?.setPointer(null);
        body.append(emptyNote(bandData.empty));
        return;
      }
      const chartBox = el('div', 'graph-chart');
      body.append(chartBox);
      const key = Array.isArray(bandData.key) ? bandData.key : [];
      if (!compact && key.length) body.append(graphKey(key, data.tracks ?? []));
      drawChart(chartBox, data, bandData);
    }

    function figureCell(figure) {
      const cell = headingFigure('graph-figure');
      cell.append(
        el('span', 'graph-figure-label', figure.label),
        el('span', 'graph-figure-value display', figure.value),
        el('span', 'graph-figure-unit', figure.unit),
      );
      return cell;
    }

    function graphHead(data, bandData, compact) {
      const head = el('div', 'graph-head');
      head.append(headingName('graph-title display', bandData.title));
      if (!present(bandData.note)) {
        const speed = Boolean(data.speed);
        head.append(
          segmented([
            { title: 'HEIGHT', active: !speed, command: 'graph_speed', args: { speed: false } },
            { title: 'SPEED', active: speed, command: 'graph_speed', args: { speed: true } },
          ]),
        );
      }
      const figures = Array.isArray(bandData.figures) ? bandData.figures : [];
      if (!compact) for (const figure of figures) head.append(figureCell(figure));
      head.append(el('span', 'spacer'));
      if (present(bandData.note)) head.append(el('span', 'graph-note', bandData.note));
      head.append(plainButton('HIDE', () => send('graph_toggle', {})));
      if (compact && figures.length) {
        const row = el('div', 'graph-figures-row');
        for (const figure of figures.slice(0, 2)) row.append(figureCell(figure));
        head.append(row);
      }
      return head;
    }

    function emptyNote(empty) {
      const note = el('div', 'graph-empty');
      note.append(el('div', 'graph-empty-title display', empty.title), el('p', '', empty.text));
      if (present(empty.action)) {
        note.append(
          onClick(el('button', 'button-ink', empty.action), () =>
            send('graph_speed', { speed: empty.action === 'SHOW SPEED' }),
          ),
        );
      }
      return note;
    }

    function graphKey(key, tracks) {
      const column = el('div', 'graph-key');
      const shown = key.length <= 6 ? key : key.slice(0, 5);
      shown.forEach((entry, index) => {
        const line = el('div', 'graph-key-entry');
        const swatch = el('span', 'graph-swatch');
        swatch.style.background = tracks[index]?.color ?? 'var(--ink)';
        line.append(
          swatch,
          nameIn('span', 'graph-key-name', entry.name),
          el('span', 'graph-key-text', entry.text),
        );
        column.append(line);
      });
      if (key.length > 6)
        column.append(el('div', 'graph-key-more', `and ${grouped(key.length - 5)} more`));
      return column;
    }

    const tenth = (value) => Math.round(value * 10) / 10;

    function chartScale(bandData, width, height) {
      const W = width || 600;
      const H = height || 150;
      const xMax = Number(bandData.xMax) || 0;
      const yMin = Number(bandData.yMin) || 0;
      const yMax = Number(bandData.yMax) || 0;
      return {
        W,
        H,
        xMax,
        x: (km) => LEFT + (km / Math.max(xMax, 0.001)) * (W - LEFT - RIGHT),
        y: (v) => TOP + (1 - (v - yMin) / Math.max(yMax - yMin, 0.001)) * (H - TOP - BOTTOM),
      };
    }

    function drawChart(chartBox, data, bandData) {
      const scale = chartScale(bandData, chartBox.clientWidth, chartBox.clientHeight);
      const { W, H } = scale;
      const chart = svg('svg', { class: 'graph-svg', width: W, height: H });
      const plotRight = W - RIGHT;
      const base = H - BOTTOM;
      for (const tick of bandData.yTicks ?? []) {
        const y = tenth(scale.y(Number(tick.value)));
        chart.append(svg('line', { class: 'graph-grid', x1: LEFT, x2: plotRight, y1: y, y2: y }));
        const label = svg('text', { class: 'graph-tick', x: LEFT - 8, y: y + 3 });
        label.setAttribute('text-anchor', 'end');
        label.textContent = tick.label ?? '';
        chart.append(label);
      }
      chart.append(
        svg('line', { class: 'graph-base', x1: LEFT, x2: plotRight, y1: base, y2: base }),
      );
      for (const tick of bandData.xTicks ?? []) {
        const x = tenth(scale.x(Number(tick.value)));
        chart.append(svg('line', { class: 'graph-mark', x1: x, x2: x, y1: base, y2: base + 3 }));
        const label = svg('text', { class: 'graph-tick', x, y: base + 14 });
        label.setAttribute('text-anchor', 'middle');
        label.textContent = tick.label ?? '';
        chart.append(label);
      }
      const tracks = Array.isArray(data.tracks) ? data.tracks : [];
      const single = tracks.length === 1;
      for (const track of tracks) {
        if (!track.draws) continue;
        const runs = [];
        let run = [];
        for (const sample of track.samples ?? []) {
          if (sample?.[1] === null || sample?.[1] === undefined) {
            if (run.length) runs.push(run);
            run = [];
          } else {
            run.push([tenth(scale.x(Number(sample[0]))), tenth(scale.y(Number(sample[1])))]);
          }
        }
        if (run.length) runs.push(run);
        const color = track.color ?? 'var(--ink)';
        if (single) {
          const area = runs
            .filter((part) => part.length > 1)
            .map(
              (part) =>
                `M${part[0][0]} ${base}` +
                part.map(([x, y]) => `L${x} ${y}`).join('') +
                `L${part[part.length - 1][0]} ${base}Z`,
            )
            .join('');
          if (area) chart.append(svg('path', { class: 'graph-area', d: area, fill: color }));
        }
        const line = runs
          .map((part) => part.map(([x, y], i) => `${i ? 'L' : 'M'}${x} ${y}`).join(''))
          .join('');
        chart.append(
          svg('path', {
            class: 'graph-line',
            d: line,
            stroke: color,
            'stroke-width': single ? 2 : 2.2,
          }),
        );
      }
      const pointerGroup = svg('g', { class: 'graph-pointer' });
      chart.append(pointerGroup);
      const tag = el('div', 'graph-tag hidden');
      chartBox.append(chart, tag);
      graph.chart = { scale, data, pointerGroup, tag, drawn: null };
      chart.addEventListener('pointermove', (event) => {
        const rect = chart.getBoundingClientRect();
        setPointer(pointerAt(event.clientX - rect.left, event.clientY - rect.top));
      });
      chart.addEventListener('pointerleave', () => setPointer(null));
      drawPointer();
    }

    // The sample under the chart's pointer: the nearest in height among the tracks long enough.
    function pointerAt(px, py) {
      const chart = graph.chart;
      if (!chart) return null;
      const { scale, data } = chart;
      if (px < LEFT - 4 || px > scale.W - 14) return null;
      const km = ((px - LEFT) / Math.max(1, scale.W - LEFT - RIGHT)) * scale.xMax;
      let best = null;
      (data.tracks ?? []).forEach((track, index) => {
        const samples = Array.isArray(track.samples) ? track.samples : [];
        if (!track.draws || samples.length < 2) return;
        if (Number(track.km) < km - 0.01 * scale.xMax) return;
        const at = Math.round((km / Math.max(Number(track.km), 0.001)) * (samples.length - 1));
        const sample = Math.min(samples.length - 1, Math.max(0, at));
        const value = samples[sample][1];
        if (value === null || value === undefined) return;
        const distance = Math.abs(scale.y(Number(value)) - py);
        if (!best || distance < best.distance) best = { track: index, sample, distance };
      });
      return best && { track: best.track, sample: best.sample };
    }

    function setPointer(pointer) {
      const same =
        (pointer === null && graph.pointer === null) ||
        (pointer &&
          graph.pointer &&
          pointer.track === graph.pointer.track &&
          pointer.sample === graph.pointer.sample);
      if (same) return;
      graph.pointer = pointer;
      drawPointer();
    }

    // Only the pointer's group is drawn again as it moves.
    function drawPointer() {
      const chart = graph.chart;
      if (!chart) return;
      const pointer = graph.pointer;
      const track = pointer ? chart.data.tracks?.[pointer.track] : null;
      const sample = track?.samples?.[pointer.sample];
      const value = sample?.[1];
      chart.pointerGroup.replaceChildren();
      if (!sample || value === null || value === undefined) {
        chart.tag.classList.add('hidden');
        view()?.setPointer(null);
        return;
      }
      const { scale } = chart;
      const x = tenth(scale.x(Number(sample[0])));
      const y = tenth(scale.y(Number(value)));
      chart.pointerGroup.append(
        svg('line', {
          class: 'graph-pointer-line',
          x1: x,
          x2: x,
          y1: TOP - 6,
          y2: scale.H - BOTTOM,
        }),
        svg('circle', { class: 'graph-pointer-ring', cx: x, cy: y, r: 7 }),
        svg('circle', { cx: x, cy: y, r: 5, fill: track.color ?? 'var(--ink)' }),
      );
      const kmText = track.kmTexts?.[pointer.sample] ?? '';
      const text = track.texts?.[pointer.sample] ?? '';
      chart.tag.replaceChildren(el('b', '', kmText), document.createTextNode(` ${text}`));
      chart.tag.classList.remove('hidden');
      const width = chart.tag.offsetWidth;
      let left = x + 8;
      if (left + width > scale.W - RIGHT) left = Math.max(0, x - 8 - width);
      chart.tag.style.left = `${left}px`;
      view()?.setPointer({ lon: sample[2], lat: sample[3], km: kmText, text });
    }

    // The pointer over the map: the nearest drawn sample within 14 px on the screen.
    function hoverFromMap(point) {
      const chart = graph.chart;
      if (!chart) return;
      if (!point) {
        setPointer(null);
        return;
      }
      let best = null;
      (chart.data.tracks ?? []).forEach((track, index) => {
        if (!track.draws) return;
        (track.samples ?? []).forEach((sample, at) => {
          if (sample?.[1] === null || sample?.[1] === undefined) return;
          const spot = view()?.project(sample[2], sample[3]);
          if (!spot) return;
          const distance = Math.hypot(spot.x - point.x, spot.y - point.y);
          if (distance <= 14 && (!best || distance < best.distance)) {
            best = { track: index, sample: at, distance };
          }
        });
      });
      setPointer(best && { track: best.track, sample: best.sample });
    }

    let graphWired = false;

    function drawGraphAndStrip(state) {
      if (!graphWired) {
        graphWired = true;
        $('graph-open').addEventListener('click', () => send('graph_toggle', {}));
        // The chart is drawn to the band's width: a narrower or wider window (or panel) draws it
        // again at once rather than at the next state.
        new ResizeObserver(() => {
          const width = $('graph').clientWidth;
          if (width === graph.width) return;
          graph.width = width;
          if (graph.shown && graph.state) drawGraph(graph.state);
        }).observe($('graph'));
      }
      drawGraphButton(state);
      drawGraph(state);
      drawStrip(state);
    }

    return {
      drawPointsSheet,
      drawChangeSheet,
      drawGraphAndStrip,
      drawPointsControls,
      drawChangeControls,
      drawStrip,
      mapReports,
    };
  };
})();

// The main script: draws every `state` whole, runs the buttons and rows it carries, and sends
// what the user does back as commands. Every text from the state goes into the document as text,
// never as markup: names come from GPX files, the GPS and maps.
'use strict';

(() => {
  const invoke = window.tarnwickInvoke;
  const logFailure = window.tarnwickLog;
  const { cutName, nameIn, heading, textWithNames, lineWithNames } = window.tarnwickNames;
  const $ = (id) => document.getElementById(id);
  // A failed command was logged already; its callers only note it on the console.
  const quietly = (promise) => promise.catch((error) => console.error(error));
  const send = (command, args) => quietly(invoke(command, args));

  // ---- small builders ----

  // An element holding a text of the state's: the names the program sets between isolate marks
  // in it each an element of its own (names.js), the rest as text.
  function el(tag, className, text) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined && text !== null) element.append(...textWithNames(String(text)));
    return element;
  }

  function present(value) {
    return value !== undefined && value !== null;
  }

  const SVG = 'http://www.w3.org/2000/svg';
  const ICONS = {
    checkmark: 'M5 12.5l4.5 4.5L19 7.5',
    warning: 'M12 3.5L2.5 20h19z M12 10v4.5 M12 17.5v.01',
    clock: 'M20 12a8 8 0 1 1-2.34-5.66 M20 4v4.5h-4.5',
    pin: 'M12 21s-6.5-6.2-6.5-11a6.5 6.5 0 0 1 13 0c0 4.8-6.5 11-6.5 11z M9.8 10a2.2 2.2 0 1 0 4.4 0a2.2 2.2 0 1 0-4.4 0',
    hourglass: 'M7 3h10 M7 21h10 M8 3c0 5 8 5 8 9s-8 4-8 9 M16 3c0 5-8 5-8 9s8 4 8 9',
    doc: 'M6 3h8l4 4v14H6z M14 3v4h4',
    track: 'M3 14c2.5-6 5-6 7.5 0s5 6 7.5 0c1-2.4 2-3 3-3',
    map: 'M3 6l6-2 6 2 6-2v14l-6 2-6-2-6 2z M9 4v14 M15 6v14',
    log: 'M3 18l5-6 4 3 8-9 M3 21h18',
    undo: 'M9 14L4 9l5-5 M4 9h10a6 6 0 0 1 0 12h-3',
    pencil: 'M4 20l1-4L16 5l3 3L8 19z M14 7l3 3',
    trash: 'M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13 M10 11v6 M14 11v6',
    save: 'M12 3v11 M7.5 9.5L12 14l4.5-4.5 M4 15v5h16v-5',
    lock: 'M6 11h12v9H6z M8.5 11V8a3.5 3.5 0 0 1 7 0v3',
    folder: 'M3 6h6l2 2h10v11H3z',
    x: 'M6 6l12 12 M18 6L6 18',
    'chevron-up': 'M6 15l6-6 6 6',
    'chevron-down': 'M6 9l6 6 6-6',
  };

  function icon(name) {
    const known = Object.hasOwn(ICONS, name) ? name : 'doc';
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', `icon icon-${known}`);
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', ICONS[known]);
    svg.append(path);
    return svg;
  }

  // Clicks on a control never reach the row or fold under it.
  function onClick(element, handler) {
    element.addEventListener('click', (event) => {
      event.stopPropagation();
      handler(event);
    });
    return element;
  }

  function iconButton(name, help, handler) {
    const button = el('button', 'icon-button');
    button.title = help;
    button.append(icon(name));
    return onClick(button, handler);
  }

  function tickBox(on, help, handler) {
    const box = el('button', `tick-box${on ? ' on' : ''}`);
    if (present(help)) box.title = help;
    box.append(icon('checkmark'));
    return onClick(box, handler);
  }

  // ---- the confirmation ----

  let questions = Promise.resolve();

  // Answers true only when the dialog is closed by its OK button; one question at a time.
  function confirmQuestion(question) {
    const asked = questions.then(
      () =>
        new Promise((resolve) => {
          const dialog = $('confirm');
          $('confirm-title').replaceChildren(...textWithNames(question.title ?? ''));
          $('confirm-text').replaceChildren(...textWithNames(question.text ?? ''));
          $('confirm-ok').textContent = present(question.ok) ? question.ok : 'OK';
          // A value left from the last question must not answer this one.
          dialog.returnValue = '';
          dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), {
            once: true,
          });
          dialog.showModal();
        }),
    );
    questions = asked.catch(() => false);
    return asked;
  }

  function askThenRun(question) {
    return confirmQuestion(question).then((yes) => {
      if (yes) send(question.command, question.args ?? {});
    });
  }

  function isQuestion(answer) {
    return answer !== null && typeof answer === 'object' && typeof answer.command === 'string';
  }

  // ---- buttons ----

  const pageActions = {
    open_log: () => sheets.open('log'),
    open_settings: () => sheets.open('settings'),
    open_group_sheet: () => sheets.open('group-sheet'),
  };

  function runButton(button) {
    if (!button || typeof button.command !== 'string') return;
    if (Object.hasOwn(pageActions, button.command)) {
      pageActions[button.command]();
      return;
    }
    const args = button.args ?? {};
    if (button.confirm) {
      confirmQuestion(button.confirm).then((yes) => {
        if (yes) send(button.command, args);
      });
      return;
    }
    quietly(
      invoke(button.command, args).then((answer) => {
        if (isQuestion(answer)) askThenRun(answer);
      }),
    );
  }

  const LOOKS = {
    plain: 'button-plain',
    ink: 'button-ink',
    signal: 'button-ink signal',
    big: 'button-ink big',
    outline: 'button-outline',
    underlined: 'button-underlined',
  };

  function makeButton(button, look = 'plain', extra = '') {
    const element = el('button', `${LOOKS[look]}${extra ? ` ${extra}` : ''}`, button?.title ?? '');
    if (present(button?.help)) element.title = button.help;
    return onClick(element, () => runButton(button));
  }

  function segmented(buttons) {
    const box = el('div', 'segmented');
    for (const button of buttons ?? []) {
      const element = el('button', button.active ? 'active' : '', button.title);
      if (present(button.help)) element.title = button.help;
      onClick(element, () => {
        if (!button.active) runButton(button);
      });
      box.append(element);
    }
    return box;
  }

  // ---- the page's other scripts ----
  // The sheets, the PLAN tab and the editing modes are scripts of their own, loaded before this
  // one. Each registers a maker in window.TarnwickParts that is handed the builders below, so all
  // of the page draws its texts the same way; a part that is missing draws nothing.

  let sheets = { open() {}, close() {}, draw() {}, wire() {} };
  let plan = {
    drawPlanTab() {},
    drawGarminControls() {},
    drawPlacesControls() {},
  };
  let editing = {
    drawPointsSheet() {},
    drawChangeSheet() {},
    drawGraphAndStrip() {},
    drawPointsControls() {},
    drawChangeControls() {},
  };

  function makeParts() {
    const kit = {
      $,
      invoke,
      send,
      quietly,
      logFailure,
      el,
      present,
      icon,
      onClick,
      iconButton,
      tickBox,
      confirmQuestion,
      runButton,
      makeButton,
      segmented,
      copyText,
      drawRow,
      beginRename,
      keepField,
      warningBand,
      listNotice,
      gpxSaveDue,
      gpxSaveBlock,
      fitBarLabel,
      memory,
      pageActions,
      redraw: () => {
        if (memory.state) drawSafely(memory.state);
      },
    };
    const makers = window.TarnwickParts ?? {};
    const make = (name, fallback) => Object.assign(fallback, makers[name]?.(kit) ?? {});
    sheets = make('sheets', sheets);
    kit.sheets = sheets;
    plan = make('plan', plan);
    editing = make('editing', editing);
  }

  // ---- the clipboard ----

  function copyText(text) {
    const older = () => {
      const area = el('textarea');
      area.value = text;
      area.readOnly = true;
      area.style.position = 'fixed';
      area.style.left = '-9999px';
      area.style.opacity = '0';
      document.body.append(area);
      area.select();
      let copied;
      try {
        copied = document.execCommand('copy');
      } finally {
        area.remove();
      }
      // The failure is the text alone: it is logged as it is.
      return copied ? undefined : Promise.reject('copy refused');
    };
    if (navigator.clipboard?.writeText) {
      return navigator.clipboard.writeText(text).catch(older);
    }
    return Promise.resolve().then(older);
  }

  // ---- rows ----

  function drawRow(row) {
    const element = el('div', 'row');
    element.classList.toggle('selected', Boolean(row.selected));
    element.classList.toggle('dimmed', Boolean(row.dimmed));
    element.title = row.note ?? '';
    element.dataset.kind = row.kind ?? '';
    element.dataset.id = row.id ?? '';
    if (present(row.color)) {
      element.style.boxShadow = `inset 4px 0 ${row.color}`;
    }

    const lead = el('div', 'row-lead');
    if (present(row.day)) {
      const date = el('div', 'row-date');
      date.append(el('div', 'row-day display', row.day), el('div', 'row-weekday', row.weekday));
      lead.append(date);
    }
    if (present(row.ticked)) {
      lead.append(
        tickBox(row.ticked, row.tickHelp, () =>
          send('toggle_tick', { kind: row.kind, id: row.id }),
        ),
      );
    }
    if (present(row.number)) lead.append(el('div', 'row-number display', row.number));
    if (present(row.glyph)) {
      const glyph = el('div', 'row-glyph');
      glyph.append(icon(row.glyph));
      lead.append(glyph);
    }

    const body = el('div', 'row-body');
    const title = nameIn('div', 'row-title', row.title);
    body.append(title);
    if (present(row.tag) || present(row.note)) {
      const line = el('div', 'row-note-line');
      if (present(row.tag)) {
        const tag = el('span', `tag${row.tagSignal ? ' signal' : ''}`);
        tag.append(...lineWithNames(row.tag));
        line.append(tag);
      }
      if (present(row.note)) line.append(el('span', 'row-note', row.note));
      body.append(line);
    }
    if (present(row.facts)) body.append(el('div', 'row-facts', row.facts));

    const side = el('div', 'row-side');
    const actions = el('div', 'row-actions');
    if (present(row.takeOut)) actions.append(makeButton(row.takeOut, 'plain', 'take-out'));
    if (row.canRename)
      actions.append(iconButton('pencil', 'Rename', () => beginRename(row, title)));
    if (row.canDelete) {
      actions.append(
        iconButton('trash', 'Delete', () =>
          quietly(
            invoke('request_delete', { kind: row.kind, id: row.id }).then((answer) => {
              if (isQuestion(answer)) askThenRun(answer);
            }),
          ),
        ),
      );
    }
    if (row.canSave) {
      actions.append(
        iconButton('save', 'Save a copy on this computer', () =>
          send('save', { kind: row.kind, id: row.id }),
        ),
      );
    }
    if (present(row.lockedHelp)) {
      const lock = el('span', 'row-lock');
      lock.title = row.lockedHelp;
      lock.append(icon('lock'));
      actions.append(lock);
    }
    side.append(actions);
    if (present(row.action)) side.append(makeButton(row.action, 'ink'));
    else if (present(row.standing)) side.append(el('div', 'row-standing', row.standing));

    element.append(lead, body, side);
    if (present(row.distance)) {
      const distance = el('div', 'row-distance');
      distance.append(
        el('div', 'row-distance-figure display', row.distance),
        el('div', 'row-unit', row.unit ?? 'KM'),
      );
      element.append(distance);
    }

    element.addEventListener('click', (event) => {
      // The first click of a double click was sent already; the second renames instead.
      if (event.detail >= 2 && row.canRename) {
        beginRename(row, title);
        return;
      }
      send('click', {
        kind: row.kind,
        id: row.id,
        extend: event.ctrlKey || event.metaKey,
        range: event.shiftKey,
      });
    });
    element.addEventListener('contextmenu', (event) => event.preventDefault());
    if (renaming !== null && renaming === renameKey(row)) beginRename(row, title);
    return element;
  }

  // The row being renamed, by its key, so that a state drawn meanwhile draws its field again.
  let renaming = null;
  const renameKey = (row) => JSON.stringify(['rename', row.kind ?? '', row.id ?? '']);

  function beginRename(row, title) {
    if (title.querySelector('input')) return;
    const field = el('input');
    field.value = row.title ?? '';
    keepField(field, 'rename', row.kind ?? '', row.id ?? '');
    renaming = field.dataset.keep;
    title.replaceChildren(field);
    let finished = false;
    const putBack = () => {
      renaming = null;
      title.replaceChildren(cutName(row.title));
    };
    const commit = () => {
      if (finished) return;
      finished = true;
      renaming = null;
      const name = field.value.trim();
      if (name !== '' && name !== row.title) {
        // The field stays until the next state draws the row again.
        send('rename', { kind: row.kind, id: row.id, name });
      } else {
        putBack();
      }
    };
    field.addEventListener('keydown', (event) => {
      event.stopPropagation();
      if (event.key === 'Enter') {
        event.preventDefault();
        commit();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        finished = true;
        putBack();
      }
    });
    field.addEventListener('blur', commit);
    field.addEventListener('click', (event) => event.stopPropagation());
    field.addEventListener('dblclick', (event) => event.stopPropagation());
    field.focus();
    field.select();
  }

  // ---- the field being typed in ----

  // Every state draws the panel afresh. A field drawn from the state carries a key naming what
  // it edits; the one with the focus is found again by its key in what was drawn and given back
  // its text, caret, selection and focus. Nothing is sent for it here: the user commits as ever.
  const drawnValues = new WeakMap();

  function keepField(field, ...names) {
    field.dataset.keep = JSON.stringify(names);
    drawnValues.set(field, field.value);
    return field;
  }

  function typingField() {
    const field = document.activeElement;
    if (!(field instanceof HTMLInputElement) || !field.dataset.keep) return null;
    return {
      key: field.dataset.keep,
      value: field.value,
      typed: field.value !== drawnValues.get(field),
      start: field.selectionStart,
      end: field.selectionEnd,
      direction: field.selectionDirection,
    };
  }

  function giveBack(kept) {
    if (!kept) return;
    const field = [...document.querySelectorAll('input[data-keep]')].find(
      (found) => found.dataset.keep === kept.key,
    );
    // Its row, place or sheet is no longer drawn, or it was never taken away.
    if (!field || field === document.activeElement) return;
    if (kept.typed) {
      field.value = kept.value;
      tellChangeOnLeaving(field);
    }
    field.focus({ preventScroll: true });
    const end = field.value.length;
    field.setSelectionRange(Math.min(kept.start, end), Math.min(kept.end, end), kept.direction);
  }

  // The browser tells of a change when a field is left with other text than it had when it got
  // the focus; a field given its typed text under the focus is told of it here instead.
  function tellChangeOnLeaving(field) {
    let told = false;
    field.addEventListener('change', () => {
      told = true;
    });
    field.addEventListener(
      'blur',
      () => {
        if (!told && field.value !== drawnValues.get(field)) {
          field.dispatchEvent(new Event('change', { bubbles: true }));
        }
      },
      { once: true },
    );
  }

  // ---- the page's memory ----

  const memory = {
    state: null,
    sceneVersion: -1,
    tableWidth: 900,
    wasWide: false,
    hiddenUpdate: null,
    // The map strip's memory: the day line's mode ("moving", "noroad" or null) and how many
    // points the map shows one of while points are edited.
    lineStrip: null,
    pointsEvery: 1,
    firstDrawn: false,
    // The program's number of the state drawn last; 0 before the first.
    stateNumber: 0,
    // The height of a row of a long list and of the history table, as last seen.
    rowHeight: 56,
    tableRowHeight: 29,
    // The history table's rows made for the last state, by id: { row, heads, line }.
    tableRows: new Map(),
    // The history table drawn last, kept across states while the list shows it:
    // { box, bar, barText, head, headText, element, heads, rows, blocks }.
    table: null,
    // What the list showed last: a tab's key, or an editing sheet.
    listFace: null,
    // Whether the footer's explanations were clicked open while a short window folds them.
    notesUnfolded: false,
    // The long lists of the state drawn last, by their digest.
    rows: new Map(),
    // The sections of the page drawn last, each { head, rows, nodes, made, blocks, first }: the
    // text of what it draws apart from its rows, its rows, its nodes in the list, its rows made
    // (row → element), its waiting blocks and how many rows stand before them.
    sections: [],
    // What each part drawn by drawPart showed lately: part → Map(what it showed → its nodes).
    looks: new Map(),
  };

  // A part of the page drawn from part of the state is built only for what it does not show
  // already: a state that leaves it as it is makes no element, and one that shows what it showed
  // a state or two before puts those elements back, up to `kept` looks. A GPS plugged out and in
  // changes little but the connection line, and what each state built anew was held by the
  // page's process until its collector ran, for minutes. `shown` is all the part is drawn from;
  // a part whose elements keep what the user did in them (a slider) keeps one look, the one
  // shown.
  function drawPart(part, holder, shown, draw, kept = 4) {
    const key = JSON.stringify(shown ?? null);
    const looks = memory.looks.get(part) ?? new Map();
    memory.looks.set(part, looks);
    const nodes = looks.get(key);
    looks.delete(key);
    const showing = [...holder.childNodes];
    if (
      !nodes ||
      nodes.length !== showing.length ||
      nodes.some((node, at) => node !== showing[at])
    ) {
      if (nodes && kept > 1) {
        holder.replaceChildren(...nodes);
      } else {
        holder.replaceChildren();
        draw();
      }
    }
    looks.set(key, [...holder.childNodes]);
    while (looks.size > kept) looks.delete(looks.keys().next().value);
  }

  // A part drawn by other means than drawPart is drawn afresh by it next time.
  function forgetPart(part) {
    memory.looks.delete(part);
  }

  // ---- width shown ----

  const START_WIDTH = 404;
  const WIDEST = 820;
  // The room the map keeps beside the panel at any window size, and beside the history's table.
  const MAP_ROOM = 420;
  const MAP_ROOM_BESIDE_TABLE = 380;

  function setPanelWidth(width) {
    const value = `${width}px`;
    $('panel').style.setProperty('--panel-width', value);
    document.documentElement.style.setProperty('--panel-width', value);
  }

  function shownPanelWidth() {
    return parseFloat($('panel').style.getPropertyValue('--panel-width')) || START_WIDTH;
  }

  // The widest the panel is shown in the window as it is now: the map keeps its room.
  function widestFitting() {
    return Math.min(WIDEST, Math.max(START_WIDTH, window.innerWidth - MAP_ROOM));
  }

  // The width the user chose, as far as the window leaves room for it: the choice itself is kept
  // (in the state) for when the window is large again.
  function fittedWidth(state) {
    return Math.min(Number(state?.panelWidth) || START_WIDTH, widestFitting());
  }

  function shownWidth(state) {
    const width = fittedWidth(state);
    if (!state.panelWide) return width;
    return Math.max(width, Math.min(memory.tableWidth, window.innerWidth - MAP_ROOM_BESIDE_TABLE));
  }

  const connection = new window.ConnectionGraphic();

  function wirePanelEdge() {
    const edge = $('panel-edge');
    let drag = null;
    edge.addEventListener('pointerdown', (event) => {
      const start = fittedWidth(memory.state);
      drag = { x: event.clientX, start };
      edge.classList.add('dragging');
      edge.setPointerCapture(event.pointerId);
    });
    edge.addEventListener('pointermove', (event) => {
      if (!drag) return;
      const width = Math.min(
        widestFitting(),
        Math.max(START_WIDTH, drag.start + event.clientX - drag.x),
      );
      setPanelWidth(width);
      connection.redraw();
    });
    const end = () => {
      if (!drag) return;
      const { start } = drag;
      drag = null;
      edge.classList.remove('dragging');
      // A press that left the width where it started keeps the width chosen on a larger window.
      const reached = shownPanelWidth();
      const chosen = Number(memory.state?.panelWidth) || START_WIDTH;
      send('set_panel_width', { width: reached === start ? chosen : reached });
    };
    edge.addEventListener('pointerup', end);
    edge.addEventListener('pointercancel', end);
  }

  // A change of the window's size shows the panel as wide as the window leaves it room for; the
  // whole state is drawn again beside the history's table, whose room follows the window too.
  function fitPanelToWindow() {
    const state = memory.state;
    if (state?.panelWide) {
      drawSafely(state);
      return;
    }
    const width = shownWidth(state ?? {});
    if (width === shownPanelWidth()) return;
    setPanelWidth(width);
    connection.redraw();
  }

  // A one-line bar label shrinks from 23 px by half pixels while it is wider than its bar, down
  // to 70 % of that.
  function fitBarLabel(bar) {
    let size = 23;
    bar.style.fontSize = `${size}px`;
    while (bar.scrollWidth > bar.clientWidth && size > 23 * 0.7) {
      size -= 0.5;
      bar.style.fontSize = `${size}px`;
    }
  }

  // ---- the drawing cycle ----

  function render(state) {
    memory.state = state;
    setPanelWidth(shownWidth(state));
    $('panel').classList.toggle('wide', Boolean(state.panelWide));
    drawConnection(state.connection ?? {});
    drawFileModeHelp(state.fileModeHelp);
    drawTabs(state);
    drawList(state);
    drawFooter(state);
    if (present(state.version)) $('version').textContent = `VERSION ${state.version}`;
    drawUpdate(state.update);
    drawCaption(state.preview);
    drawNotice(state.notice);
    sheets.draw(state);
    plan.drawGarminControls(state);
    editing.drawGraphAndStrip(state);
    $('panel').classList.toggle('enlarged', state.tab === 'plan' && Boolean(state.plan?.enlarged));
    $('drop-text').textContent = dropText(state.tab);
    const table = $('list').querySelector('table.track-table');
    if (state.panelWide && table) {
      memory.tableWidth = table.offsetWidth + 2;
      setPanelWidth(shownWidth(state));
    }
    const wide = Boolean(state.panelWide);
    if (state.sceneVersion !== memory.sceneVersion) {
      memory.sceneVersion = state.sceneVersion;
      quietly(invoke('scene').then((scene) => window.MapView.setScene(scene)));
    } else if (wide !== memory.wasWide) {
      window.MapView.refit();
    }
    memory.wasWide = wide;
    watchBlocks();
  }

  function dropText(tab) {
    if (tab === 'history') return 'the tracks you recorded go into your history';
    if (tab === 'plan') return 'a .gmapi or .gmap becomes the map to plan on';
    return 'each track becomes a route for the GPS';
  }

  function drawConnection(line) {
    connection.set({
      plugged: line.plugged,
      mood: line.mood,
      label: line.label,
      watch: line.watch,
    });
    const dot = ['green', 'amber', 'signal'].includes(line.dot) ? line.dot : 'none';
    $('connection-dot').className = `dot ${dot}`;
    $('connection-title').replaceChildren(...lineWithNames(line.title ?? ''));
    const trailing = $('connection-trailing');
    drawPart('trailing', trailing, line.trailing, () => {
      if (present(line.trailing?.text)) trailing.append(el('span', '', line.trailing.text));
      if (present(line.trailing?.button)) trailing.append(makeButton(line.trailing.button, 'ink'));
    });
  }

  function drawTabs(state) {
    const editing = present(state.change?.kind) || present(state.points);
    $('tabs').classList.toggle('waiting', editing);
    for (const tab of document.querySelectorAll('#tabs .tab')) {
      const key = tab.dataset.tab;
      tab.classList.toggle('active', state.tab === key);
      const badge = tab.querySelector('.badge');
      const count = state.tabs?.[key];
      badge.classList.toggle('hidden', !present(count));
      badge.textContent = present(count) ? String(count) : '';
    }
  }

  // ---- file-mode help ----

  function svgShape(parent, tag, attributes) {
    const shape = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) shape.setAttribute(name, value);
    parent.append(shape);
    return shape;
  }

  function fileModeWatch() {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('width', 104);
    svg.setAttribute('height', 150);
    svg.setAttribute('viewBox', '0 0 104 150');
    svg.setAttribute('role', 'img');
    svg.setAttribute(
      'aria-label',
      "The watch's file-mode screen: a green ring, the battery, and a triangle at the bottom",
    );
    svgShape(svg, 'rect', {
      x: 24,
      y: 0,
      width: 56,
      height: 150,
      rx: 14,
      fill: '#201D19',
      'fill-opacity': 0.85,
    });
    svgShape(svg, 'circle', { cx: 52, cy: 75, r: 45, fill: '#201D19' });
    svgShape(svg, 'circle', { cx: 52, cy: 75, r: 40, fill: '#000' });
    svgShape(svg, 'circle', {
      cx: 52,
      cy: 75,
      r: 34.5,
      fill: 'none',
      stroke: 'rgb(64 217 89)',
      'stroke-width': 3,
    });
    svgShape(svg, 'rect', {
      x: 46,
      y: 50,
      width: 12,
      height: 6,
      rx: 1,
      fill: 'none',
      stroke: '#fff',
      'stroke-width': 1,
    });
    const percent = svgShape(svg, 'text', {
      x: 52,
      y: 78,
      'text-anchor': 'middle',
      fill: '#fff',
      'font-size': 13.5,
      'font-weight': 600,
    });
    percent.textContent = '100%';
    const clock = svgShape(svg, 'text', {
      x: 52,
      y: 88,
      'text-anchor': 'middle',
      fill: '#fff',
      'font-size': 7,
    });
    clock.textContent = '11:41';
    svgShape(svg, 'circle', {
      cx: 52,
      cy: 100,
      r: 6,
      fill: 'none',
      stroke: '#E8501A',
      'stroke-width': 1.2,
    });
    svgShape(svg, 'path', {
      d: 'M49 101.5h6l-3-4.5z M49 103h6',
      fill: '#fff',
      stroke: '#fff',
      'stroke-width': 0.8,
    });
    svgShape(svg, 'path', { d: 'M57 103l30 38', stroke: '#E8501A', 'stroke-width': 1 });
    const caption = svgShape(svg, 'text', {
      x: 104,
      y: 148,
      'text-anchor': 'end',
      fill: '#E8501A',
      'font-size': 7.5,
      'font-weight': 700,
    });
    caption.textContent = 'FILE MODE';
    return svg;
  }

  function drawFileModeHelp(help) {
    const box = $('file-mode');
    box.replaceChildren();
    box.classList.toggle('hidden', !present(help));
    if (!present(help)) return;
    box.append(el('div', 'file-mode-title', help.title));
    const row = el('div', 'file-mode-row');
    const lines = el('div', 'file-mode-lines');
    for (const line of help.lines ?? []) lines.append(el('p', '', line));
    row.append(fileModeWatch(), lines);
    box.append(row);
  }

  // ---- the list ----

  function drawList(state) {
    const list = $('list');
    // Each tab, and each editing sheet, shows its list from the top; a state on the same one
    // leaves it where it was scrolled to.
    let face = state.tab;
    if (present(state.points)) face = 'points';
    else if (present(state.change?.kind)) face = 'change';
    const invited =
      ['toSend', 'history', 'onGPS'].includes(face) && present(state[face]?.invitation);
    if (!invited) forgetPart('invitation');
    if (invited) {
      // An invitation is the page's whole list, with the warning above it.
      memory.table = null;
      memory.sections = [];
      if (face !== memory.listFace) {
        memory.listFace = face;
        list.scrollTop = 0;
      }
      const page = state[face];
      drawPart('invitation', list, [face, page.warning, page.invitation], () =>
        drawPage(list, state, face),
      );
      return;
    }
    // The history table stays from one state to the next on the same page, so that its rows
    // are changed where they changed and neither made nor laid out again.
    // So do a page's sections, drawn again only where they changed, unless a field is being
    // typed in.
    const page = ['toSend', 'history', 'onGPS'].includes(face) ? state[face] : null;
    const samePage =
      face === memory.listFace &&
      present(page) &&
      !present(page.invitation) &&
      !present(page.quiet);
    const keep = samePage && memory.table?.box.parentNode === list && present(page.table);
    if (!keep) memory.table = null;
    if (!samePage || list.querySelector('input[data-keep]')) memory.sections = [];
    const stay = new Set(memory.sections.flatMap((entry) => entry.nodes));
    if (keep) stay.add(memory.table.box).add(memory.table.totals?.box);
    if (stay.size === 0) list.replaceChildren();
    else for (const child of [...list.children]) if (!stay.has(child)) child.remove();
    if (face !== memory.listFace) {
      memory.listFace = face;
      list.scrollTop = 0;
    }
    if (present(state.points)) {
      editing.drawPointsSheet(list, state);
    } else if (present(state.change?.kind)) {
      editing.drawChangeSheet(list, state);
    } else if (state.tab === 'plan') {
      plan.drawPlanTab(list, state);
    } else if (['toSend', 'history', 'onGPS'].includes(state.tab)) {
      drawPage(list, state, state.tab);
    }
  }

  function warningBand(warning) {
    const band = el('div', 'warning-band');
    band.append(el('div', 'label', warning.title), el('p', '', warning.text));
    return band;
  }

  function listNotice(title, text, actionTitle, handler) {
    const box = el('div', 'list-notice');
    const head = el('div', 'list-notice-head');
    head.append(el('span', 'label', title));
    if (present(actionTitle))
      head.append(onClick(el('button', 'button-underlined', actionTitle), handler));
    box.append(head, el('p', '', text));
    return box;
  }

  function drawPage(list, state, tab) {
    const page = state[tab] ?? {};
    // What stands above a table kept from the state before is put in above it at once, around
    // its totals when they are kept too.
    const kept = memory.table;
    const top = list.firstChild ? document.createDocumentFragment() : list;
    if (present(page.warning)) top.append(warningBand(page.warning));
    if (present(page.invitation)) {
      const invitation = page.invitation;
      const box = el('div', 'invitation');
      box.append(
        el('div', 'invitation-title display', invitation.title),
        el('p', '', invitation.body),
      );
      if (present(invitation.action)) box.append(makeButton(invitation.action, 'ink'));
      list.append(box);
      return;
    }
    if (present(page.quiet)) {
      list.append(el('div', 'quiet', page.quiet));
      return;
    }
    // Totals made again above a kept table make the list laid out and painted again, so they
    // stay while what they show does.
    let totals = null;
    if (present(page.totals) && present(page.table)) {
      const text = totalsText(page, state);
      totals = kept?.totals?.text === text ? kept.totals : { box: drawTotals(page, state), text };
      if (top === list) list.append(totals.box);
    } else if (present(page.totals)) {
      top.append(drawTotals(page, state));
    }
    if (tab === 'history' && !present(page.table) && gpxSaveDue(state, 'history', 'saved')) {
      top.append(gpxSaveBlock(state.gpxSave, false));
    }
    const done = state.change?.done;
    const below = top === list ? list : document.createDocumentFragment();
    if (tab === 'history' && present(done)) {
      below.append(
        listNotice(done.title, done.text, done.action, () => send('change_trash_originals')),
      );
    }
    if (present(page.table)) {
      if (kept?.totals && kept.totals !== totals) kept.totals.box.remove();
      const box = drawTable(page.table);
      if (box.parentNode === list) {
        if (totals && totals.box.parentNode !== list) box.before(totals.box);
        (totals?.box ?? box).before(top);
        box.before(below);
      } else if (top !== list) {
        list.append(top);
        if (totals) list.append(totals.box);
        list.append(below, box);
      } else {
        list.append(box);
      }
      memory.table.totals = totals;
    } else if (top !== list) {
      list.firstChild.before(top, below);
    }
    // An empty page may come without its sections.
    drawSections(list, page.sections ?? []);
    if (Array.isArray(page.listActions) && page.listActions.length) {
      const bar = el('div', 'list-actions');
      for (const button of page.listActions) bar.append(makeButton(button));
      list.append(bar);
    }
  }

  // What a section draws apart from its rows.
  const ROW_KEYS = new Set(['rows', 'rowsDigest']);
  function sectionHead(section) {
    return JSON.stringify(Object.entries(section).filter(([key]) => !ROW_KEYS.has(key)));
  }

  // Each section as it was drawn for the state before is kept where nothing of it but some rows
  // changed, those rows drawn again (or changed in their waiting block); the others are drawn
  // afresh in their place.
  function drawSections(list, sections) {
    const before = memory.sections;
    const heads = sections.map(sectionHead);
    const keeps = sections.map((section, at) => {
      const entry = before[at];
      return (
        Boolean(entry) && entry.head === heads[at] && sameOrder(entry.rows, section.rows ?? [])
      );
    });
    before.forEach((entry, at) => {
      if (!keeps[at]) for (const node of entry.nodes) node.remove();
    });
    const entries = [];
    let anchor = null;
    for (let at = sections.length - 1; at >= 0; at -= 1) {
      const rows = sections[at].rows ?? [];
      if (keeps[at]) {
        const entry = before[at];
        changeSectionRows(entry, rows);
        entries[at] = entry;
        anchor = entry.nodes[0] ?? anchor;
        continue;
      }
      const entry = { head: heads[at], rows, nodes: [], made: new Map(), blocks: [], first: 0 };
      const drawn = document.createDocumentFragment();
      drawSection(drawn, sections[at], entry);
      entry.nodes = [...drawn.childNodes];
      if (anchor) anchor.before(drawn);
      else list.append(drawn);
      anchor = entry.nodes[0] ?? anchor;
      entries[at] = entry;
    }
    memory.sections = entries;
  }

  // How the rows of a section are drawn: each row made is remembered, so that a row changed in a
  // later state is drawn again where it stands.
  function sectionLook(entry) {
    return {
      ...LIST_LOOK,
      draw(row) {
        const line = drawRow(row);
        entry.made.set(row, line);
        return line;
      },
    };
  }

  function changeSectionRows(entry, rows) {
    rows.forEach((row, at) => {
      const was = entry.rows[at];
      if (row === was) return;
      const line = entry.made.get(was);
      if (line) {
        entry.made.delete(was);
        const fresh = sameRow(was, row) ? line : drawRow(row);
        if (fresh !== line) {
          line.replaceWith(fresh);
          const place = entry.nodes.indexOf(line);
          if (place >= 0) entry.nodes[place] = fresh;
        }
        entry.made.set(row, fresh);
        return;
      }
      const waiting = waitingBlocks.get(entry.blocks[Math.floor((at - entry.first) / BLOCK_ROWS)]);
      if (waiting) waiting.rows[(at - entry.first) % BLOCK_ROWS] = row;
    });
    entry.rows = rows;
  }

  function drawSection(list, section, entry) {
    if (present(section.fold)) drawFold(list, section.fold);
    if (present(section.yearmark)) {
      const mark = el('div', 'yearmark');
      mark.append(
        el('span', 'yearmark-title display', section.yearmark.title),
        el('span', 'spacer'),
        el('span', 'fold-note', section.yearmark.note),
      );
      list.append(mark);
    }
    if (present(section.warning)) list.append(warningBand(section.warning));
    if (present(section.title)) {
      const strip = el('div', 'section-strip');
      strip.append(el('span', 'label', section.title));
      if (present(section.action)) strip.append(makeButton(section.action));
      if (present(section.note)) {
        const note = el('span', 'section-note');
        note.append(...lineWithNames(section.note));
        strip.append(note);
      }
      list.append(strip);
    }
    if (present(section.empty)) list.append(el('div', 'quiet', section.empty));
    const rows = section.rows ?? [];
    entry.first = firstRowCount(rows);
    entry.blocks = appendRows(list, rows, sectionLook(entry));
  }

  // ---- long lists ----

  // Thousands of rows take seconds to make, lay out and paint, at every state. A long run of rows
  // (a section's, or the history table's) draws its first rows at once and the others in blocks
  // made when they come near the visible part of the list; until then a block is an empty box of
  // the height its rows will take.
  const FIRST_ROWS = 30;
  const BLOCK_ROWS = 30;
  const NEAR_PX = 800;
  // Block → { rows, look }: the rows it waits to make and how they are drawn.
  const waitingBlocks = new WeakMap();
  let blockWatcher = null;
  // The blocks watched, and those made since the last state was drawn.
  const watchedBlocks = new Set();
  let newBlocks = [];

  // How the rows of a kind are made and measured: `rows` finds those made in the list,
  // `height` names the memory of their height.
  const LIST_LOOK = {
    rows: '.row',
    height: 'rowHeight',
    draw: drawRow,
    block: () => el('div', 'row-block'),
    setHeight(block, px) {
      block.style.height = px;
    },
  };

  function tableHeads(columns) {
    return JSON.stringify(columns.map((column) => [column.key, column.numeric]));
  }

  function sameRow(one, other) {
    return one === other || JSON.stringify(one) === JSON.stringify(other);
  }

  // Table rows wait in a body of their own, which holds one empty row of their height.
  function tableLook(columns) {
    // A row made for the state before is taken again when nothing of it changed: a table sorted
    // again, or sent whole, has most of its rows as they were.
    const heads = tableHeads(columns);
    const made = memory.tableRows;
    memory.tableRows = new Map();
    const draw = (row) => {
      const kept = made.get(row.id);
      const line =
        kept?.heads === heads && sameRow(kept.row, row) ? kept.line : drawTableRow(row, columns);
      memory.tableRows.set(row.id, { row, heads, line });
      return line;
    };
    return {
      rows: 'table.track-table tr.track-row',
      height: 'tableRowHeight',
      draw,
      block() {
        const block = el('tbody', 'row-block');
        const gap = el('tr', 'row-gap');
        const cell = el('td');
        cell.colSpan = columns.length + 1;
        gap.append(cell);
        block.append(gap);
        return block;
      },
      setHeight(block, px) {
        if (px === '') block.querySelector('tr.row-gap')?.remove();
        else block.querySelector('tr.row-gap').style.height = px;
      },
    };
  }

  function firstRowCount(rows) {
    return rows.length > FIRST_ROWS + BLOCK_ROWS ? FIRST_ROWS : rows.length;
  }

  // Gives the blocks made, in order.
  function appendRows(parent, rows, look, firstParent = parent) {
    const first = firstRowCount(rows);
    for (const row of rows.slice(0, first)) firstParent.append(look.draw(row));
    const blocks = [];
    for (let start = first; start < rows.length; start += BLOCK_ROWS) {
      const block = look.block();
      blocks.push(block);
      const waiting = rows.slice(start, start + BLOCK_ROWS);
      waitingBlocks.set(block, { rows: waiting, look });
      newBlocks.push(block);
      look.setHeight(block, `${waiting.length * memory[look.height]}px`);
      parent.append(block);
    }
    return blocks;
  }

  function fillBlock(block) {
    const waiting = waitingBlocks.get(block);
    if (!waiting) return;
    waitingBlocks.delete(block);
    watchedBlocks.delete(block);
    blockWatcher?.unobserve(block);
    const rowsMade = document.createDocumentFragment();
    for (const row of waiting.rows) rowsMade.append(waiting.look.draw(row));
    waiting.look.setHeight(block, '');
    block.append(rowsMade);
  }

  // A waiting block takes the height its rows had when last drawn.
  function measureRows(list, look, blocks) {
    const rows = [...list.querySelectorAll(look.rows)].slice(0, FIRST_ROWS);
    const height = rows.reduce((sum, row) => sum + row.getBoundingClientRect().height, 0);
    if (height === 0 || Math.abs(height / rows.length - memory[look.height]) <= 0.5) return;
    memory[look.height] = height / rows.length;
    for (const block of blocks) {
      const waiting = waitingBlocks.get(block);
      if (waiting?.look.height === look.height)
        look.setHeight(block, `${waiting.rows.length * memory[look.height]}px`);
    }
  }

  // One watcher for the whole run: blocks are watched from the state that made them until they
  // are made or leave the list, so that a state which keeps them costs nothing per block.
  function watcher() {
    const list = $('list');
    blockWatcher ??= new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const block = entry.target;
          const before = block.offsetHeight;
          const above = entry.boundingClientRect.top < (entry.rootBounds?.top ?? 0);
          fillBlock(block);
          // A block made above the rows in sight keeps them where they were.
          if (above) list.scrollTop += block.offsetHeight - before;
        }
      },
      { root: list, rootMargin: `${NEAR_PX}px 0px` },
    );
    return blockWatcher;
  }

  // After a state is drawn: the blocks it made that stand in sight are made with it, never a
  // frame later (their places read in one layout), and the others when scrolled near.
  function watchBlocks() {
    for (const block of watchedBlocks) {
      if (!block.isConnected) {
        watchedBlocks.delete(block);
        blockWatcher?.unobserve(block);
      }
    }
    const fresh = newBlocks.filter((block) => block.isConnected && waitingBlocks.has(block));
    newBlocks = [];
    if (fresh.length === 0) return;
    const list = $('list');
    const looks = new Map(
      fresh.map((block) => [waitingBlocks.get(block).look.height, waitingBlocks.get(block).look]),
    );
    for (const look of looks.values()) measureRows(list, look, fresh);
    const sight = list.getBoundingClientRect();
    const due = fresh.filter((block) => {
      const box = block.getBoundingClientRect();
      return box.bottom > sight.top && box.top < sight.bottom;
    });
    for (const block of due) fillBlock(block);
    for (const block of fresh) {
      if (!waitingBlocks.has(block)) continue;
      watchedBlocks.add(block);
      watcher().observe(block);
    }
  }

  // ---- HISTORY: totals, table, folds ----

  // What the totals above a table show, from which they are drawn.
  function totalsText(page, state) {
    const table = page.table;
    return JSON.stringify([
      page.totals,
      [table.copy, table.csv, table.gpx],
      gpxSaveDue(state, 'table') ? state.gpxSave : null,
    ]);
  }

  function drawTotals(page, state) {
    const totals = page.totals;
    const box = el('div', 'totals');
    const figures = el('div', 'totals-figures');
    for (const figure of totals.figures ?? []) {
      const cell = el('div', 'totals-figure');
      cell.append(
        el('div', 'totals-value display', figure.value),
        el('div', 'totals-label', figure.label),
      );
      figures.append(cell);
    }
    const line = el('div', 'totals-line', totals.line);
    line.title = totals.line ?? '';
    box.append(figures, line);
    const row = el('div', 'totals-row');
    row.append(segmented(totals.views), el('span', 'spacer'));
    if (present(totals.selectAll)) row.append(makeButton(totals.selectAll));
    if (present(totals.deselectAll)) {
      const deselect = makeButton(totals.deselectAll, 'plain', totals.anyChosen ? 'strong' : 'dim');
      deselect.disabled = !totals.anyChosen;
      row.append(deselect);
    }
    box.append(row);
    const table = page.table;
    if (present(table)) {
      const buttons = el('div', 'totals-row right');
      const copy = el('button', 'button-plain', table.copy?.title);
      copy.title = 'Copies the table (the ticked rows, or all) to paste into Excel';
      onClick(copy, () =>
        quietly(
          invoke('history_copy_table').then((text) =>
            copyText(String(text ?? '')).catch((error) =>
              logFailure('could not copy to the clipboard', error),
            ),
          ),
        ),
      );
      buttons.append(copy);
      const csv = makeButton(table.csv);
      csv.title = 'Saves the table (the ticked rows, or all) as a CSV file';
      buttons.append(csv);
      if (present(table.gpx)) {
        const gpx = makeButton(table.gpx);
        gpx.title = 'Saves the tracks (the ticked rows, or all) as GPX files';
        buttons.append(gpx);
      }
      box.append(buttons);
      if (gpxSaveDue(state, 'table')) box.append(gpxSaveBlock(state.gpxSave, true));
    }
    if (present(totals.order)) {
      const order = el('div', 'totals-row');
      order.append(el('span', 'footer-title faint', 'ORDER'), makeButton(totals.order));
      box.append(order);
    }
    return box;
  }

  function drawTableBar(table) {
    const bar = el('div', 'table-bar');
    if (present(table.ticked)) {
      bar.append(el('span', 'table-bar-value display', table.ticked.count));
      for (const [key, label] of [
        ['km', 'KM'],
        ['time', 'WALKING'],
        ['points', 'POINTS'],
      ]) {
        const figure = el('span', 'table-bar-figure');
        figure.append(
          el('span', 'table-bar-value display', table.ticked[key]),
          el('span', 'label', ` ${label}`),
        );
        bar.append(figure);
      }
    }
    bar.append(el('span', 'spacer'));
    if (present(table.all)) bar.append(el('span', 'label', table.all));
    return bar;
  }

  function drawTableHead(columns) {
    const head = el('thead');
    const headRow = el('tr');
    headRow.append(el('th', 'tick-cell'));
    for (const column of columns) {
      const cell = el('th', `${column.numeric ? 'numeric' : ''}${column.sorted ? ' sorted' : ''}`);
      const button = el('button', '', column.title);
      if (present(column.help)) button.title = column.help;
      if (column.sorted) button.append(el('span', 'arrow', column.ascending ? ' ▴' : ' ▾'));
      onClick(button, () => send('history_sort_table', { column: column.key }));
      cell.append(button);
      headRow.append(cell);
    }
    head.append(headRow);
    return head;
  }

  // The table kept from the state before takes the new state: its bar and head made again, and
  // its rows, when they stand in the same order, changed only where they changed; a row still
  // waiting in a block is changed in the block's list.
  function drawTable(table) {
    const columns = table.columns ?? [];
    const rows = table.rows ?? [];
    const heads = tableHeads(columns);
    const kept = memory.table;
    if (kept?.heads === heads) {
      // A head or bar made again makes the table laid out again, every row of it.
      const barText = JSON.stringify([table.ticked, table.all]);
      if (barText !== kept.barText) {
        const bar = drawTableBar(table);
        kept.bar.replaceWith(bar);
        Object.assign(kept, { bar, barText });
      }
      const headText = JSON.stringify(columns);
      if (headText !== kept.headText) {
        const head = drawTableHead(columns);
        kept.head.replaceWith(head);
        Object.assign(kept, { head, headText });
      }
      if (sameOrder(kept.rows, rows)) changeTableRows(kept, rows, columns);
      else fillTable(kept, rows, columns);
      return kept.box;
    }
    kept?.box.remove();
    const box = el('div', 'history-table');
    const bar = drawTableBar(table);
    const scroll = el('div', 'table-scroll');
    const element = el('table', 'track-table');
    const head = drawTableHead(columns);
    element.append(head);
    scroll.append(element);
    box.append(bar, scroll);
    memory.table = {
      box,
      bar,
      barText: JSON.stringify([table.ticked, table.all]),
      head,
      headText: JSON.stringify(columns),
      element,
      heads,
      rows: [],
      blocks: [],
    };
    fillTable(memory.table, rows, columns);
    return box;
  }

  function sameOrder(rows, others) {
    return rows.length === others.length && rows.every((row, at) => row.id === others[at]?.id);
  }

  function fillTable(kept, rows, columns) {
    for (const body of [...kept.element.tBodies]) body.remove();
    const body = el('tbody');
    kept.element.append(body);
    appendRows(kept.element, rows, tableLook(columns), body);
    kept.blocks = [...kept.element.tBodies].filter((block) =>
      block.classList.contains('row-block'),
    );
    kept.rows = rows;
  }

  function changeTableRows(kept, rows, columns) {
    const first = firstRowCount(rows);
    rows.forEach((row, at) => {
      const was = kept.rows[at];
      if (row === was) return;
      const made = memory.tableRows.get(row.id);
      if (made) {
        if (!sameRow(made.row, row)) made.line = changeTableRow(made.line, made.row, row, columns);
        made.row = row;
        return;
      }
      const waiting = waitingBlocks.get(kept.blocks[Math.floor((at - first) / BLOCK_ROWS)]);
      if (waiting) waiting.rows[(at - first) % BLOCK_ROWS] = row;
    });
    kept.rows = rows;
  }

  // A drawn row brought to the new state: only the cells, classes and tooltips that changed are
  // touched. Its clicks name the row by its id, which stays.
  function changeTableRow(line, was, row, columns) {
    const cells = row.cells ?? [];
    if (cells.length !== (was.cells ?? []).length || line.cells.length !== cells.length + 1) {
      const fresh = drawTableRow(row, columns);
      line.replaceWith(fresh);
      return fresh;
    }
    if (Boolean(row.selected) !== Boolean(was.selected)) {
      line.classList.toggle('selected', Boolean(row.selected));
      const tick = line.cells[0];
      tick.title = tickHelp(row);
      tick.querySelector('.tick-box')?.classList.toggle('on', Boolean(row.selected));
    }
    if (row.help !== was.help) {
      if (present(row.help)) line.title = row.help;
      else line.removeAttribute('title');
    }
    const swatch = line.cells[0].querySelector('.swatch');
    if (row.color !== was.color && swatch) {
      if (present(row.color)) swatch.style.background = row.color;
      else swatch.removeAttribute('style');
    }
    cells.forEach((text, index) => {
      if (text === was.cells[index]) return;
      const cell = line.cells[index + 1];
      if (columns[index]?.key === 'name') cell.replaceChildren(cutName(text));
      else cell.textContent = text;
    });
    return line;
  }

  function tickHelp(row) {
    return row.selected
      ? 'Untick: take this track off the map and out of the totals'
      : 'Tick: add this track to the map and the totals';
  }

  function drawTableRow(row, columns) {
    const line = el('tr', `track-row${row.selected ? ' selected' : ''}`);
    line.dataset.id = row.id ?? '';
    if (present(row.help)) line.title = row.help;
    const tick = el('td', 'tick-cell');
    tick.title = tickHelp(row);
    const box12 = el('span', `tick-box${row.selected ? ' on' : ''}`);
    box12.append(icon('checkmark'));
    const swatch = el('span', 'swatch');
    if (present(row.color)) swatch.style.background = row.color;
    tick.append(box12, swatch);
    onClick(tick, (event) =>
      send('click', { kind: 'history', id: row.id, extend: true, range: event.shiftKey }),
    );
    line.append(tick);
    (row.cells ?? []).forEach((text, index) => {
      const column = columns[index] ?? {};
      const classes = [
        column.numeric ? 'numeric' : '',
        present(column.key) ? `col-${column.key}` : '',
      ];
      const className = classes.join(' ').trim();
      line.append(
        column.key === 'name' ? nameIn('td', className, text) : el('td', className, text),
      );
    });
    line.addEventListener('click', (event) =>
      send('click', {
        kind: 'history',
        id: row.id,
        extend: event.ctrlKey || event.metaKey,
        range: event.shiftKey,
      }),
    );
    return line;
  }

  function drawBars(bars, className) {
    const strip = el('div', className);
    for (const entry of bars) {
      const slot = el('span', 'bar-slot');
      if (entry === null || entry === undefined) {
        slot.append(el('span', 'flat'));
      } else {
        const bar = el('span', `bar${entry.on ? ' on' : ''}`);
        bar.style.height = `${Math.round(Number(entry.h) * 100)}%`;
        slot.append(bar);
      }
      strip.append(slot);
    }
    return strip;
  }

  function drawFold(list, fold) {
    const kind = ['year', 'month', 'group', 'ungrouped'].includes(fold.kind) ? fold.kind : 'year';
    const line = el('div', `fold ${kind}${fold.open ? ' open' : ''}`);
    line.append(el('span', 'chevron', fold.open ? '▾' : '▸'));
    if (kind === 'group' || kind === 'ungrouped') line.append(icon('folder'));
    line.append(nameIn('span', 'fold-title display', fold.title));
    const hasBars = Array.isArray(fold.bars);
    // An open month's bars in its line show only in a short window (the style sheet's), where
    // they replace the strip under it.
    if (hasBars) line.append(drawBars(fold.bars, 'bars'));
    else line.append(el('span', 'spacer'));
    line.append(el('span', 'fold-note', fold.note));
    if (present(fold.rename)) {
      const hover = el('span', 'fold-hover');
      hover.append(
        onClick(el('button', 'button-plain', 'RENAME'), () =>
          sheets.open('rename-sheet', fold.rename),
        ),
      );
      if (present(fold.delete)) hover.append(makeButton(fold.delete));
      line.append(hover);
    }
    if (present(fold.show)) line.append(makeButton(fold.show));
    line.addEventListener('click', () => send('history_toggle', { key: fold.key }));
    list.append(line);
    if (kind === 'month' && fold.open && hasBars) list.append(drawBars(fold.bars, 'bars day-bars'));
  }

  // ---- SAVE AS GPX blocks ----

  function gpxSaveDue(state, place, kind) {
    const save = state.gpxSave;
    if (!present(save) || save.place !== place) return false;
    if (kind === 'saved') return save.kind === 'saved';
    return true;
  }

  function gpxSaveBlock(save, oneRow) {
    if (save.kind === 'saved') {
      return listNotice(save.title, save.text, 'SHOW THE FOLDER', () => send('gpx_save_show'));
    }
    const choose = () => send('gpx_save_choose');
    const cancel = () => send('gpx_save_cancel');
    if (save.kind === 'failed') {
      const block = el('div', 'failed-block');
      const row = el('div', 'gpx-block-row');
      row.append(
        onClick(el('button', 'button-ink', 'CHOOSE ANOTHER PLACE…'), choose),
        onClick(el('button', 'button-plain', 'CANCEL'), cancel),
      );
      block.append(el('div', 'label failed-title', save.title), el('div', '', save.text), row);
      block.addEventListener('click', (event) => event.stopPropagation());
      return block;
    }
    const block = el('div', `gpx-block${oneRow ? ' one-row' : ''}`);
    const switcher = segmented([
      {
        title: 'ONE FILE',
        active: Boolean(save.oneFile),
        command: 'gpx_save_one',
        args: { one: true },
      },
      { title: save.each, active: !save.oneFile, command: 'gpx_save_one', args: { one: false } },
    ]);
    const title = el('div', 'label', save.title);
    const note = el('span', 'gpx-block-note', save.note);
    const chooseButton = onClick(el('button', 'button-ink', 'CHOOSE WHERE…'), choose);
    const cancelButton = onClick(el('button', 'button-plain', 'CANCEL'), cancel);
    if (oneRow) {
      block.append(title, switcher, note, el('span', 'spacer'), chooseButton, cancelButton);
    } else {
      const middle = el('div', 'gpx-block-row');
      middle.append(switcher, note);
      const buttons = el('div', 'gpx-block-row');
      buttons.append(chooseButton, cancelButton);
      block.append(title, middle, buttons);
    }
    block.addEventListener('click', (event) => event.stopPropagation());
    return block;
  }

  // ---- the footer's controls ----

  // An explanation under the footer's controls. A short window folds it to one line (the style
  // sheet decides); a click opens or folds every one, and they stay so from state to state.
  function footnote(text, signal = false) {
    if (signal) return el('p', 'footnote signal', text);
    const note = el('p', 'footnote foldable', text);
    note.title = note.textContent;
    note.addEventListener('click', () => {
      memory.notesUnfolded = !memory.notesUnfolded;
      for (const each of $('footer-controls').querySelectorAll('.footnote.foldable')) {
        each.classList.toggle('unfolded', memory.notesUnfolded);
      }
    });
    return note;
  }

  function drawFooter(state) {
    const box = $('footer-controls');
    if (present(state.points) || state.places?.show || present(state.change?.kind)) {
      forgetPart('footer');
      box.replaceChildren();
      if (present(state.points)) return editing.drawPointsControls(box, state);
      if (state.places?.show) return plan.drawPlacesControls(box, state);
      return editing.drawChangeControls(box, state);
    }
    const footer = state.footer ?? {};
    // The bar's label is fitted to the panel's width. A slider keeps where the user left it, so
    // a footer with one keeps no other look.
    const shown = [footer, state.gpxSave, shownWidth(state)];
    const kept = present(footer.spacing) ? 1 : 4;
    drawPart('footer', box, shown, () => drawFooterControls(box, state, footer), kept);
    for (const note of box.querySelectorAll('.footnote.foldable')) {
      note.classList.toggle('unfolded', memory.notesUnfolded);
    }
    return undefined;
  }

  function drawFooterControls(box, state, footer) {
    if (present(footer.spacing)) {
      const spacing = footer.spacing;
      const row = el('div', 'footer-row');
      if (present(spacing.help)) row.title = spacing.help;
      const slider = el('input');
      slider.type = 'range';
      slider.min = '10';
      slider.max = '100';
      slider.step = '5';
      slider.value = String(spacing.km);
      const value = el('span', 'spacing-value display', `${spacing.km} KM`);
      slider.addEventListener('input', () => {
        value.textContent = `${slider.value} KM`;
      });
      slider.addEventListener('change', () => send('set_spacing', { km: Number(slider.value) }));
      row.append(el('span', 'footer-title', spacing.title), slider, value);
      box.append(row);
    }
    if (present(footer.destination)) {
      const row = el('div', 'footer-row');
      row.append(
        el('span', 'footer-title', footer.destination.title),
        segmented(footer.destination.options),
      );
      box.append(row);
    }
    if (present(footer.tick)) {
      const tick = footer.tick;
      const row = el('div', 'footer-row');
      row.append(el('span', 'footer-title faint', tick.title));
      for (const button of tick.buttons ?? []) {
        const element = makeButton(button, 'plain', tick.enabled ? '' : 'dim');
        element.disabled = !tick.enabled;
        row.append(element);
      }
      row.append(el('span', 'spacer'));
      if (present(tick.untick)) row.append(makeButton(tick.untick));
      if (present(tick.save)) {
        const save = makeButton(tick.save, 'plain', tick.save.enabled ? '' : 'dim');
        save.disabled = !tick.save.enabled;
        row.append(save);
      }
      box.append(row);
      if (gpxSaveDue(state, 'onGPS')) box.append(gpxSaveBlock(state.gpxSave, false));
    }
    if (present(footer.resend)) {
      const row = el('div', 'footer-row');
      row.append(
        makeButton(footer.resend.action, 'ink'),
        el('span', 'footnote', footer.resend.note),
      );
      box.append(row);
    }
    if (present(footer.before)) {
      const before = footer.before;
      box.append(el('div', 'steps-title', before.title));
      (before.steps ?? []).forEach((text, index) => {
        const step = el('div', `step${index === 0 ? ' first' : ''}`);
        step.append(
          el('span', 'step-number display', String(index + 1).padStart(2, '0')),
          el('span', '', text),
        );
        box.append(step);
      });
      box.append(footnote(before.fine));
    }
    const chosen = footer.history?.chosen;
    if (present(chosen)) {
      const row = el('div', 'footer-row');
      row.append(el('span', 'steps-title', chosen.text));
      if (present(chosen.deselect)) row.append(makeButton(chosen.deselect, 'plain', 'strong'));
      row.append(el('span', 'spacer'));
      if (present(chosen.group)) row.append(makeButton(chosen.group, 'signal'));
      box.append(row);
    }
    if (present(footer.change)) {
      const row = el('div', 'footer-row');
      row.append(el('span', 'footer-title faint', footer.change.title));
      for (const button of footer.change.buttons ?? []) {
        const element = makeButton(button, 'outline');
        element.disabled = !button.enabled;
        row.append(element);
      }
      box.append(row);
    }
    if (present(footer.history)) {
      if (gpxSaveDue(state, 'history') && !gpxSaveDue(state, 'history', 'saved')) {
        box.append(gpxSaveBlock(state.gpxSave, false));
      } else {
        const row = el('div', 'footer-row');
        if (present(footer.history.add)) row.append(makeButton(footer.history.add, 'ink'));
        for (const button of footer.history.buttons ?? []) row.append(makeButton(button));
        box.append(row);
        if (present(footer.history.note)) box.append(footnote(footer.history.note));
      }
    }
    for (const note of footer.notes ?? []) {
      box.append(footnote(note.text, Boolean(note.signal)));
    }
    if (present(footer.bar)) {
      const bar = footer.bar;
      const kind = bar.kind === 'delete' ? 'delete' : 'send';
      const element = onClick(el('button', `footer-bar ${kind}`, bar.title), () =>
        runButton(bar.action),
      );
      element.disabled = !bar.enabled;
      box.append(element);
      fitBarLabel(element);
    }
    return undefined;
  }

  // ---- the cards over the map ----

  function drawUpdate(update) {
    const card = $('update');
    card.replaceChildren();
    const shown =
      present(update) && present(update.version) && update.version !== memory.hiddenUpdate;
    card.classList.toggle('hidden', !shown);
    if (!shown) return;
    card.append(el('div', 'card-title display', update.title), el('p', 'card-text', update.text));
    const row = el('div', 'card-row');
    let title = update.inPlace ? 'UPDATE' : 'DOWNLOAD';
    if (present(update.updating)) title = update.updating;
    const button = el('button', 'button-ink signal', title);
    button.title = update.inPlace
      ? `Download version ${update.version}, check it is from Tarnwick, install it and open it`
      : 'Open the download in your browser';
    button.disabled = present(update.updating);
    onClick(button, () => send('install_update'));
    const later = onClick(el('button', 'button-plain', 'LATER'), () => {
      memory.hiddenUpdate = update.version;
      card.classList.add('hidden');
    });
    row.append(button, later);
    card.append(row);
  }

  // Two swatches a line, 16 px apart: more than this is taller than any window, and thousands of
  // chosen tracks would make a card of tens of thousands of elements laid out at every state.
  const SWATCHES_DRAWN = 120;

  function drawCaption(preview) {
    const card = $('caption');
    card.classList.toggle('hidden', !present(preview));
    // Thousands of swatches are named by their digest, not written out for each state.
    const named = typeof preview?.swatchesDigest === 'string';
    const shown = named ? { ...preview, swatches: null } : preview;
    drawPart('caption', card, shown, () => present(preview) && drawCaptionCard(card, preview));
  }

  function drawCaptionCard(card, preview) {
    const given = Array.isArray(preview.figures) ? preview.figures : [];
    const figures = given.map((figure) => [figure.value, figure.unit]);
    if (!given.length && present(preview.km)) figures.push([preview.km, 'KM']);
    if (present(preview.driving)) figures.push([preview.driving, 'DRIVING']);
    card.append(heading('caption', preview.title, figures));
    if (present(preview.text)) card.append(el('p', 'card-text', preview.text));
    if (Array.isArray(preview.swatches) && preview.swatches.length) {
      const swatches = el('div', 'swatches');
      for (const swatch of preview.swatches.slice(0, SWATCHES_DRAWN)) {
        const item = el('span', 'swatch-item');
        const chip = el('span', 'swatch-chip');
        chip.style.background = swatch.color;
        item.append(chip, cutName(swatch.label));
        swatches.append(item);
      }
      const more = preview.swatches.length - SWATCHES_DRAWN;
      if (more > 0) {
        const grouped = window.MapView.groupedInteger(more);
        swatches.append(el('span', 'swatch-item', `and ${grouped} more`));
      }
      card.append(swatches);
    }
  }

  function drawNotice(notice) {
    const card = $('notice');
    card.replaceChildren();
    card.classList.toggle('hidden', !present(notice));
    if (!present(notice)) return;
    card.classList.toggle('error', Boolean(notice.isError));
    card.append(el('div', 'notice-text', notice.text));
    if (present(notice.copyPath)) {
      const row = el('div', 'card-row');
      const copy = el('button', 'button-ink', 'COPY PATH');
      copy.title = notice.copyPath;
      onClick(copy, () => {
        copyText(notice.copyPath)
          .then(() => {
            copy.textContent = 'COPIED';
          })
          .catch((error) => {
            logFailure('could not copy to the clipboard', error);
            copy.textContent = 'SELECT AND COPY';
          })
          .finally(() =>
            setTimeout(() => {
              copy.textContent = 'COPY PATH';
            }, 1600),
          );
      });
      // Cut at its start: the end of a path says the most.
      const path = el('span', 'notice-path');
      path.append(el('bdi', '', notice.copyPath));
      row.append(copy, path);
      card.append(row);
    }
    const close = iconButton('x', 'Dismiss', () => send('dismiss_notice'));
    close.classList.add('notice-close');
    card.append(close);
  }

  // ---- the map's callbacks ----

  function wireMap() {
    const view = window.MapView;
    if (!view) return;
    const now = () => memory.state ?? {};
    view.onClick = (lat, lon, name) => {
      const state = now();
      if (state.places?.waiting) send('places_do', { what: 'make', lat, lon });
      else if (state.change?.kind === 'split') send('change_move', { which: 'cut', lat, lon });
      else if (state.tab === 'plan' && present(state.plan?.trip)) {
        send('plan_add_place', { lat, lon, name: name ?? null });
      }
    };
    view.onPlace = (what, id, lat, lon) =>
      send('places_do', what === 'move' ? { what, id, lat, lon } : { what, id });
    // Points, handles and the day's line belong to the editing modes, which draw their strip.
    const reports = editing.mapReports;
    if (reports) {
      view.onPoints = {
        choose: reports.choose,
        move: reports.move,
        add: reports.add,
        every: reports.every,
      };
      view.onLine = reports.line;
      view.onHandle = reports.handle;
    }
  }

  // ---- wiring ----

  function drawSafely(state) {
    const typing = typingField();
    try {
      render(state);
    } catch (error) {
      logFailure('script error', error);
    }
    giveBack(typing);
    // On the page's own clock: how long start-up took until the user saw the program's state.
    if (!memory.firstDrawn) {
      memory.firstDrawn = true;
      performance.mark('first state drawn');
    }
  }

  // A long list (rows, or the caption card's swatches) comes once: later states name it by its
  // digest alone (`rowsDigest` without `rows`) while it stays the same, and it is taken from the
  // state drawn before; a list changed in some rows comes as patches of the lists of the last
  // few states sent (`rowsPatch`), one of which the page drew, since the window lets a state
  // that waits go when a newer one comes. False when the state names a list the page does not
  // hold.
  const LONG_LISTS = [
    ['rows', 'rowsDigest', 'rowsPatch'],
    ['swatches', 'swatchesDigest', 'swatchesPatch'],
  ];

  // The rows a patch makes of a list the page holds: the held rows in the order given (else as
  // they were), the rows sent whole at their ids' places, and each change's members set on the
  // rows of its ranges [from, to). A row left untouched is the same object as before, which tells
  // the table it is drawn already. Null when the page holds none of the lists patched or the
  // patch does not fit its list.
  function patchedRows(patches) {
    for (const patch of Array.isArray(patches) ? patches : []) {
      const base = present(patch) ? memory.rows.get(patch.base) : undefined;
      if (Array.isArray(base)) return patchRows(base, patch);
    }
    return null;
  }

  function patchRows(base, patch) {
    const order = Array.isArray(patch.order) ? patch.order : null;
    let rows = base.slice();
    if (order) {
      const byId = new Map(base.map((row) => [row?.id, row]));
      rows = order.map((id) => byId.get(id));
    }
    const whole = Array.isArray(patch.rows) ? patch.rows : [];
    if (whole.length) {
      const place = new Map((order ?? base.map((row) => row?.id)).map((id, at) => [id, at]));
      for (const row of whole) {
        const at = place.get(row?.id);
        if (at === undefined) return null;
        rows[at] = row;
      }
    }
    for (const change of Array.isArray(patch.changes) ? patch.changes : []) {
      const at = Array.isArray(change?.at) ? change.at : [];
      for (let pair = 0; pair + 1 < at.length; pair += 2) {
        for (let place = at[pair]; place < at[pair + 1]; place += 1) {
          if (!rows[place]) return null;
          rows[place] = { ...rows[place], ...change.set };
        }
      }
    }
    return rows.every((row) => row && typeof row === 'object') ? rows : null;
  }

  function takeHeldRows(state) {
    const held = new Map();
    let whole = true;
    const walk = (value) => {
      if (Array.isArray(value)) {
        for (const one of value) walk(one);
        return;
      }
      if (!value || typeof value !== 'object') return;
      for (const [key, digestKey, patchKey] of LONG_LISTS) {
        const digest = value[digestKey];
        if (typeof digest !== 'string') continue;
        if (!Array.isArray(value[key])) {
          const list = memory.rows.get(digest) ?? patchedRows(value[patchKey]);
          if (list) value[key] = list;
          else whole = false;
        }
        delete value[patchKey];
        if (Array.isArray(value[key])) held.set(digest, value[key]);
      }
      for (const key of Object.keys(value)) {
        if (key !== 'rows' && key !== 'swatches') walk(value[key]);
      }
    };
    walk(state);
    if (whole) memory.rows = held;
    return whole;
  }

  // States come by two roads, the events and the answers of `state`, and not always in the order
  // the program built them: one numbered no higher than the state drawn is older and is let go.
  // One that names rows the page does not hold is let go too, and the whole state asked for.
  function takeState(state) {
    const number = state?.stateNumber;
    if (typeof number === 'number') {
      if (number <= memory.stateNumber) return;
      memory.stateNumber = number;
    }
    if (state && typeof state === 'object' && !takeHeldRows(state)) {
      quietly(invoke('state').then(takeState));
      return;
    }
    drawSafely(state);
  }

  function wire() {
    // The first state was asked for as the page started (start.js); it is drawn once the parts
    // are wired.
    const bridge = window.__TARNWICK__;
    const first = window.tarnwickFirstState ?? (bridge ? invoke('state') : null);
    makeParts();
    wireMap();
    if (/Windows/.test(navigator.userAgent)) document.documentElement.classList.add('windows');
    connection.mount($('connection'));
    wirePanelEdge();
    for (const tab of document.querySelectorAll('#tabs .tab')) {
      tab.addEventListener('click', () => send('set_tab', { tab: tab.dataset.tab }));
    }
    $('site-link').addEventListener('click', (event) => {
      event.preventDefault();
      send('open_site');
    });
    $('settings-open').addEventListener('click', () => sheets.open('settings'));
    $('whats-new-open').addEventListener('click', () => send('whats_new'));
    $('log-open').addEventListener('click', () => sheets.open('log'));
    sheets.wire();
    const dialog = $('confirm');
    $('confirm-ok').addEventListener('click', () => dialog.close('ok'));
    dialog.querySelector('.confirm-cancel').addEventListener('click', () => dialog.close('cancel'));
    window.addEventListener('resize', fitPanelToWindow);

    if (!bridge) return;
    bridge.listen('state', (message) => takeState(message.payload));
    quietly(first.then(takeState));
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire);
  else wire();
})();

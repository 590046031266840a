// The PLAN tab, the saved places and place search, the planner's Garmin map over the map, and the
// new-trip and trip-settings sheets.
'use strict';

(() => {
  window.TarnwickParts = window.TarnwickParts ?? {};

  // Each saved place's symbol as one character in text presentation, as the map shows it.
  const symbolOf = (key) => window.MapView.placeSymbol(key);
  const grouped = (number) => window.MapView.groupedInteger(number);
  const { cutName, nameIn, isolatedName, fitPlaceholder } = window.tarnwickNames;

  const CATEGORY_COLORS = [
    '#201d19',
    '#33804d',
    '#cc5926',
    '#d92626',
    '#2666b3',
    '#8c4d99',
    '#b3801a',
    '#4d8c8c',
    '#736b61',
    '#736b61',
  ];

  function categoryColor(id) {
    return Number.isInteger(id) && id >= 0 && id < CATEGORY_COLORS.length
      ? CATEGORY_COLORS[id]
      : '#736b61';
  }

  // The page's optional satellite tiles; none is set, so SATELLITE stays hidden.
  const SATELLITE_SOURCE = null;

  // The switch's button for the planner's map names it in at most this many letters.
  const GARMIN_BUTTON_GRAPHEMES = 18;

  const SEARCH_PAUSE_MS = 150;
  const SEARCH_AGAIN_MS = 700;
  const SAME_PLACE_DEGREES = 0.0005;

  window.TarnwickParts.plan = (kit) => {
    const { $, el, present, onClick, send, invoke, quietly, makeButton, runButton, memory } = kit;

    // ---- the page's own memory ----

    const own = {
      popoverKey: null,
      popoverOpen: false,
      menu: null,
      search: { timer: null, serial: 0, answer: null, focused: null },
    };

    const state = () => memory.state ?? {};
    const planOf = (s) => s.plan ?? {};
    const placesOf = (s) => s.places ?? {};

    function button(text, look, handler) {
      const classes = {
        plain: 'button-plain',
        ink: 'button-ink',
        outline: 'button-outline',
        underlined: 'button-underlined',
      };
      return onClick(el('button', classes[look], text), handler);
    }

    // ---- menus ----

    function closeMenu() {
      own.menu?.remove();
      own.menu = null;
    }

    function openMenu(anchor, menu) {
      closeMenu();
      const box = el('div', 'plan-menu');
      const item = (entry) => {
        const element = el('button', 'plan-menu-item', entry.title);
        element.disabled = entry.enabled === false;
        onClick(element, () => {
          closeMenu();
          runButton(entry);
        });
        return element;
      };
      const known = menu.known ?? [];
      const installed = menu.installed ?? [];
      if (known.length) {
        box.append(el('div', 'plan-menu-head', menu.knownTitle));
        for (const entry of known) box.append(item(entry));
      }
      if (installed.length) {
        box.append(el('div', 'plan-menu-head', menu.installedTitle));
        for (const entry of installed) box.append(item(entry));
      }
      if (box.childElementCount) box.append(el('div', 'plan-menu-rule'));
      if (present(menu.choose)) box.append(item(menu.choose));
      const where = anchor.getBoundingClientRect();
      box.style.left = `${where.left}px`;
      box.style.top = `${where.bottom + 4}px`;
      box.addEventListener('click', (event) => event.stopPropagation());
      document.body.append(box);
      own.menu = box;
    }

    function menuButton(menu, look) {
      return button(menu.title, look, (event) => openMenu(event.currentTarget, menu));
    }

    // ---- the trip head ----

    function drawTripHead(list, trip, s) {
      const head = el('div', 'trip-head');
      const nameLine = el('div', 'trip-name-line');
      const enlarge = el(
        'button',
        'button-plain trip-enlarge',
        `${trip.enlarged ? '⤡' : '⤢'} ${trip.enlarge?.title ?? ''}`,
      );
      enlarge.title = trip.enlarged
        ? 'Bring the header and the tabs back'
        : 'Give the plan the whole height of the panel';
      onClick(enlarge, () => runButton(trip.enlarge));
      nameLine.append(
        nameIn('span', 'trip-name display', trip.name),
        button('RENAME', 'plain', openTripSettings),
        el('span', 'spacer'),
        enlarge,
      );
      head.append(nameLine);

      const figures = el('div', 'plan-figures');
      for (const figure of trip.figures ?? []) {
        const box = el('div', 'plan-figure');
        box.append(
          el('div', 'plan-figure-value display', figure.value),
          el('div', 'plan-figure-label', figure.label),
        );
        figures.append(box);
      }
      head.append(figures);
      head.append(nameIn('div', `trip-subline${trip.warnSubline ? ' warn' : ''}`, trip.subline));

      const links = el('div', 'trip-links');
      if (present(trip.back)) links.append(makeButton(trip.back));
      links.append(button('TRIP SETTINGS…', 'plain', openTripSettings));
      if (present(trip.saveGPX)) {
        const save = makeButton(trip.saveGPX);
        save.title = "Saves the trip's days as GPX routes, with their stops";
        links.append(save);
      }
      head.append(links);
      if (kit.gpxSaveDue?.(s, 'trip')) head.append(kit.gpxSaveBlock(s.gpxSave, false));
      list.append(head);
    }

    // ---- the plan notice ----

    function drawPlanNotice(list, notice) {
      if (!present(notice)) return;
      if (notice.kind === 'none') {
        const box = el('div', 'invitation plan-notice-none');
        box.append(el('div', 'invitation-title display', notice.title), el('p', '', notice.text));
        if (present(notice.menu)) box.append(menuButton(notice.menu, 'ink'));
        else if (present(notice.choose)) box.append(makeButton(notice.choose, 'ink'));
        box.append(el('p', 'plan-fine', notice.fine));
        list.append(box);
      } else if (notice.kind === 'keep') {
        const line = el('div', 'plan-notice-keep');
        line.append(el('span', '', notice.text));
        if (present(notice.keep)) line.append(makeButton(notice.keep, 'outline'));
        list.append(line);
      } else {
        const box = el('div', 'plan-notice-trouble');
        const text = el('p', '');
        text.append(nameIn('b', '', notice.file), document.createTextNode(notice.text ?? ''));
        const row = el('div', 'plan-row');
        if (present(notice.find)) row.append(makeButton(notice.find, 'ink'));
        if (present(notice.again)) row.append(makeButton(notice.again, 'outline'));
        box.append(el('div', 'plan-notice-title display', notice.title), text, row);
        list.append(box);
      }
    }

    // ---- days and stops ----

    function drawFirst(list, first) {
      const box = el('div', 'plan-first');
      box.append(el('div', 'plan-first-title display', first.title), el('p', '', first.text));
      if (present(first.only)) {
        const line = el('div', 'plan-first-only');
        line.append(
          el('span', 'signal-mark', '■'),
          nameIn('span', 'plan-first-name', first.only.name),
        );
        line.append(el('span', 'spacer'));
        if (present(first.only.remove)) line.append(makeButton(first.only.remove));
        box.append(line);
      }
      list.append(box);
    }

    function drawDay(list, day) {
      const row = el('div', `row day-row${day.selected ? ' selected' : ''}`);
      const lead = el('div', 'row-lead');
      lead.append(el('div', 'row-number display', day.number));
      const body = el('div', 'row-body');
      body.append(nameIn('div', 'row-title', day.title));
      if (present(day.note)) {
        const line = el('div', 'row-note-line');
        line.append(el('span', 'row-note', day.note));
        body.append(line);
      }
      const distance = el('div', 'row-distance');
      distance.append(
        el('div', 'row-distance-figure display', day.km),
        el('div', 'row-unit nowrap', day.unit),
      );
      row.append(lead, body, distance);
      row.addEventListener('click', () => runButton(day.select));
      list.append(row);
      if (!Array.isArray(day.visits)) return;
      for (const visit of day.visits) {
        drawStop(list, visit);
        if (present(visit.editor)) drawStopEditor(list, visit.editor);
      }
      const hint = el('div', 'add-hint');
      hint.append(el('span', 'add-hint-title', '+ ADD A PLACE'), el('span', '', day.addHint));
      list.append(hint);
    }

    function drawStop(list, visit) {
      const line = el('div', `stop-row${visit.editing ? ' editing' : ''}`);
      line.append(
        el('span', 'stop-time display', visit.time),
        el('span', 'stop-mark', visit.mark),
        nameIn('span', 'stop-name', visit.name),
        el('span', 'stop-what', visit.what),
        el('span', 'spacer'),
        el('span', 'stop-fold', visit.editing ? '▲' : '▼'),
      );
      line.addEventListener('click', () => runButton(visit.edit));
      list.append(line);
    }

    function drawStopEditor(list, editor) {
      const box = el('div', 'stop-editor');
      const nameLine = el('div', 'plan-row');
      const field = el('input', 'name-field');
      field.value = editor.name ?? '';
      field.spellcheck = false;
      kit.keepField(field, 'stop', editor.id);
      const nameIt = () => {
        const name = field.value;
        if (name.trim() !== '' && name !== editor.name) {
          send('plan_rename_stop', { id: editor.id, name });
        }
      };
      field.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          nameIt();
        }
      });
      field.addEventListener('click', (event) => event.stopPropagation());
      nameLine.append(field, button('NAME IT', 'ink', nameIt));
      box.append(nameLine);

      if (present(editor.stepper)) {
        const stepper = editor.stepper;
        const line = el('div', 'plan-row');
        line.append(
          el('span', 'stepper-label', stepper.label),
          makeButton(stepper.down, 'outline'),
          el('span', 'stepper-value display', stepper.value),
          makeButton(stepper.up, 'outline'),
        );
        box.append(line);
      }
      if (Array.isArray(editor.toggles) && editor.toggles.length) {
        const line = el('div', 'plan-row');
        for (const toggle of editor.toggles) line.append(makeButton(toggle, 'outline'));
        box.append(line);
      }
      const foot = el('div', 'plan-row');
      if (present(editor.earlier)) foot.append(makeButton(editor.earlier, 'outline'));
      if (present(editor.later)) foot.append(makeButton(editor.later, 'outline'));
      foot.append(el('span', 'spacer'));
      if (present(editor.remove)) foot.append(makeButton(editor.remove));
      box.append(foot);
      list.append(box);
    }

    // ---- trips ----

    function drawTripRow(list, trip) {
      const row = el('div', 'row trip-row');
      const body = el('div', 'row-body');
      body.append(nameIn('div', 'row-title', trip.name));
      if (present(trip.note)) {
        const line = el('div', 'row-note-line');
        line.append(el('span', 'row-note', trip.note));
        body.append(line);
      }
      const side = el('div', 'row-side');
      const actions = el('div', 'row-actions');
      if (present(trip.delete)) actions.append(makeButton(trip.delete));
      side.append(actions);
      const distance = el('div', 'row-distance');
      distance.append(
        el('div', 'row-distance-figure display', trip.km),
        el('div', 'row-unit', 'KM'),
      );
      row.append(body, side, distance);
      row.addEventListener('click', () => runButton(trip.open));
      list.append(row);
    }

    function drawMapSection(list, map) {
      const box = el('div', 'map-section');
      const path = el('div', 'map-section-path', map.path);
      path.title = map.path ?? '';
      box.append(
        el('div', 'label map-section-title', map.title),
        nameIn('div', 'map-section-name', map.name),
        path,
      );
      if (present(map.unusable)) box.append(el('div', 'map-section-unusable', map.unusable));
      const row = el('div', 'plan-row');
      if (present(map.keep)) row.append(makeButton(map.keep, 'ink'));
      if (present(map.menu)) row.append(menuButton(map.menu, 'outline'));
      else if (present(map.another)) row.append(makeButton(map.another, 'outline'));
      row.append(el('span', 'spacer'));
      if (present(map.remove)) row.append(makeButton(map.remove));
      box.append(row);
      list.append(box);
    }

    function drawListHead(list, s) {
      const places = placesOf(s);
      const trips = planOf(s).trips ?? {};
      const head = el('div', 'plan-head');
      const shown = Boolean(places.show);
      const switcher = el('div', 'segmented');
      const side = (title, active, what) => {
        const element = el('button', active ? 'active' : '', title);
        onClick(element, () => {
          if (!active) send('places_do', { what });
        });
        return element;
      };
      switcher.append(side('TRIPS', !shown, 'trips'), side('PLACES', shown, 'show'));
      head.append(switcher, el('span', 'spacer'));
      if (shown) {
        if (places.waiting) head.append(button('STOP', 'plain', wait));
        head.append(button('+ NEW PLACE', places.waiting ? 'ink' : 'outline', wait));
      } else if (!present(trips.invitation)) {
        head.append(button('NEW TRIP', 'ink', openNewTrip));
      }
      list.append(head);
    }

    function wait() {
      send('places_do', { what: 'wait' });
    }

    function drawPlanTab(list, s) {
      const plan = s.plan;
      if (!present(plan)) return;
      const trip = plan.trip;
      if (present(trip)) {
        drawTripHead(list, trip, s);
        drawPlanNotice(list, plan.mapNotice);
        if (present(trip.first)) drawFirst(list, trip.first);
        for (const day of trip.days ?? []) drawDay(list, day);
        return;
      }
      drawListHead(list, s);
      if (placesOf(s).show) {
        drawPlaces(list, placesOf(s));
        return;
      }
      const trips = plan.trips ?? {};
      if (present(trips.invitation)) {
        const box = el('div', 'invitation');
        box.append(
          el('div', 'invitation-title display', trips.invitation.title),
          el('p', '', trips.invitation.body),
          button('NEW TRIP', 'ink', openNewTrip),
        );
        list.append(box);
      } else {
        for (const entry of trips.list ?? []) drawTripRow(list, entry);
      }
      if (present(trips.map)) drawMapSection(list, trips.map);
      drawPlanNotice(list, plan.mapNotice);
    }

    // ---- saved places ----

    function tickedIn(places) {
      const ticked = new Set(places.tick ?? []);
      return (places.list ?? []).filter((place) => ticked.has(place.id)).length;
    }

    function symbolBox(key, open) {
      const box = el('span', `place-symbol${open ? ' open' : ''}`);
      box.append(symbolOf(key));
      return box;
    }

    function drawPlaces(list, places) {
      const all = places.list ?? [];
      const ticked = tickedIn(places);
      const head = el('div', 'places-head');
      let count;
      if (ticked > 0) count = `${grouped(ticked)} OF ${grouped(all.length)} TICKED`;
      else count = all.length === 1 ? '1 PLACE' : `${grouped(all.length)} PLACES`;
      head.append(el('span', 'label', count), el('span', 'spacer'));
      if (ticked > 0) {
        head.append(button('TICK ALL', 'plain', () => send('places_do', { what: 'tickAll' })));
      }
      head.append(el('span', 'label places-order', 'A–Z ↓'));
      list.append(head);
      if (present(places.deleted)) {
        list.append(
          kit.listNotice('PLACE DELETED', places.deleted, 'PUT IT BACK', () =>
            send('places_do', { what: 'putBack' }),
          ),
        );
      }
      if (!all.length) {
        const box = el('div', 'places-empty');
        box.append(
          el('div', 'places-empty-title display', 'NO PLACES YET'),
          el(
            'p',
            '',
            'A place is a spot of your own: a camp, a fuel stop, a view. Press + NEW PLACE and ' +
              'click the map, or find one by name and press SAVE.',
          ),
          el('p', '', 'BaseCamp calls these waypoints. On the GPS they are saved places.'),
        );
        list.append(box);
        return;
      }
      const tickedIds = new Set(places.tick ?? []);
      for (const place of all) {
        const ticked = tickedIds.has(place.id);
        if (place.id === places.open) list.append(drawOpenPlace(place, places, ticked));
        else list.append(drawPlaceLine(place, ticked));
      }
    }

    function placeTick(place, ticked) {
      const tick = el('span', 'place-tick');
      tick.append(
        kit.tickBox(ticked, 'Tick to send it to the GPS', () =>
          send('places_do', { what: 'tick', id: place.id }),
        ),
      );
      return tick;
    }

    function drawPlaceLine(place, ticked) {
      const line = el('div', 'place-line');
      const tick = placeTick(place, ticked);
      const words = el('div', 'place-words');
      words.append(nameIn('div', 'place-name', place.name), el('div', 'place-note', place.note));
      const symbol = el('span', 'place-symbol-column');
      symbol.append(symbolBox(place.symbol, false));
      line.append(tick, symbol, words);
      line.addEventListener('click', () => send('places_do', { what: 'open', id: place.id }));
      return line;
    }

    // An opened place keeps its tick box, and opening it again closes it: a place just made
    // opens by itself.
    function drawOpenPlace(place, places, ticked) {
      const box = el('div', 'place-open');
      const nameLine = el('div', 'plan-row place-open-head');
      const name = el('input', 'name-field');
      name.value = place.name ?? '';
      name.spellcheck = false;
      kit.keepField(name, 'place name', place.id);
      // Leaving the changed field and then pressing NAME IT sends the name once.
      let sent = null;
      const rename = () => {
        if (name.value === sent) return;
        sent = name.value;
        send('places_do', { what: 'rename', id: place.id, text: name.value });
      };
      name.addEventListener('change', rename);
      nameLine.append(
        placeTick(place, ticked),
        name,
        button('NAME IT', 'ink', rename),
        kit.iconButton('chevron-up', 'Close', () =>
          send('places_do', { what: 'open', id: place.id }),
        ),
      );
      box.append(nameLine);

      const symbolLine = el('div', 'plan-row place-symbol-line');
      if (places.picking) {
        symbolLine.append(
          el('span', 'label place-field-label', 'SYMBOL · CHOOSE ONE'),
          el('span', 'spacer'),
          button('DONE', 'plain', () => send('places_do', { what: 'pick' })),
        );
        box.append(symbolLine);
        const grid = el('div', 'symbol-grid');
        for (const symbol of places.symbols ?? []) {
          const cell = el('button', `symbol-cell${symbol.key === place.symbol ? ' current' : ''}`);
          const glyph = el('span', 'symbol-cell-glyph');
          glyph.append(symbolOf(symbol.key));
          cell.append(glyph, el('span', 'symbol-cell-name', symbol.name));
          onClick(cell, () =>
            send('places_do', { what: 'symbol', id: place.id, text: symbol.key }),
          );
          grid.append(cell);
        }
        box.append(grid);
      } else {
        symbolLine.append(
          el('span', 'label place-field-label', 'SYMBOL'),
          symbolBox(place.symbol, true),
          el('b', 'place-symbol-name', place.symbolName),
          button('CHANGE…', 'underlined', () => send('places_do', { what: 'pick' })),
        );
        box.append(symbolLine);
      }

      const note = el('input', 'name-field place-note-field');
      note.placeholder = 'A short note, for you';
      note.value = place.note ?? '';
      kit.keepField(note, 'place note', place.id);
      note.addEventListener('change', () =>
        send('places_do', { what: 'note', id: place.id, text: note.value }),
      );
      const noteLine = el('div', 'plan-row');
      noteLine.append(el('span', 'label place-field-label', 'NOTE'), note);
      box.append(noteLine);

      const whereLine = el('div', 'plan-row');
      whereLine.append(
        el('span', 'label place-field-label', 'WHERE'),
        el('span', 'place-where', place.where),
        el('small', 'place-where-hint', 'drag it on the map to move it'),
      );
      box.append(whereLine);

      const foot = el('div', 'plan-row');
      if (places.hasTrips) {
        foot.append(
          button('+ ADD TO THE TRIP', 'outline', () =>
            send('places_do', { what: 'addToTrip', id: place.id }),
          ),
        );
      }
      foot.append(
        el('span', 'spacer'),
        button('DELETE', 'plain', () => send('places_do', { what: 'delete', id: place.id })),
      );
      box.append(foot);
      return box;
    }

    function drawPlacesControls(box, s) {
      const n = tickedIn(placesOf(s));
      let title = 'TICK PLACES TO SEND THEM';
      if (n === 1) title = 'PUT 1 PLACE IN TO SEND';
      else if (n > 1) title = `PUT ${grouped(n)} PLACES IN TO SEND`;
      const bar = onClick(el('button', 'footer-bar send', title), () =>
        send('places_do', { what: 'toSend' }),
      );
      bar.disabled = n === 0;
      box.append(
        bar,
        el('p', 'footnote centred', 'a place goes to the GPS as a saved place, with its symbol'),
      );
      kit.fitBarLabel?.(bar);
    }

    // ---- the Garmin map's controls ----

    function storeKey(s) {
      return s.tab === 'plan' ? 'planBaseMap' : 'baseMap';
    }

    function baseChoice(s) {
      let stored = null;
      try {
        stored = window.localStorage.getItem(storeKey(s));
      } catch {
        // Local storage refused: the default serves.
      }
      if (['satellite', 'map', 'garmin'].includes(stored)) return stored;
      return s.tab === 'plan' ? 'garmin' : 'map';
    }

    function drawGarminControls(s) {
      const g = planOf(s).garmin;
      const choice = baseChoice(s);
      const offline = navigator.onLine === false;
      const shows = present(g) && (offline || choice === 'garmin');
      $('map-style').classList.toggle('hidden', !present(g) && !SATELLITE_SOURCE);
      window.MapView?.setGarmin?.(
        present(g) ? { key: g.key, hidden: g.hidden ?? [], show: shows, name: g.name } : null,
      );
      const garminButton = $('style-garmin');
      garminButton.classList.toggle('hidden', !present(g));
      garminButton.replaceChildren();
      if (present(g)) {
        garminButton.append(cutName(String(g.name ?? '').toUpperCase(), GARMIN_BUTTON_GRAPHEMES));
      }
      let active = choice;
      if (shows) active = 'garmin';
      else if (choice === 'garmin') active = 'map';
      for (const style of document.querySelectorAll('#map-style [data-style]')) {
        style.classList.toggle('active', style.dataset.style === active);
      }
      $('map-style')
        .querySelector('[data-style="satellite"]')
        .classList.toggle('hidden', !SATELLITE_SOURCE);

      $('places-show').classList.toggle('hidden', !shows);
      if (!shows) own.popoverOpen = false;
      drawPopover(g);
      $('places-popover').classList.toggle('hidden', !shows || !own.popoverOpen);
      $('places-show').classList.toggle('active', shows && own.popoverOpen);

      const searchShown =
        present(g) && s.tab === 'plan' && (present(planOf(s).trip) || Boolean(placesOf(s).show));
      $('place-search').classList.toggle('hidden', !searchShown);
      fitPlaceholder($('place-query'), present(g) ? (g.search ?? '') : 'FIND A PLACE');
      drawResults();
    }

    function drawPopover(g) {
      const key = present(g) ? JSON.stringify([g.key, g.hidden ?? []]) : null;
      if (key === own.popoverKey) return;
      own.popoverKey = key;
      const box = $('places-popover');
      box.replaceChildren();
      if (!present(g)) return;
      box.append(el('div', 'label popover-head', 'PLACES ON THE MAP'));
      const hidden = new Set(g.hidden ?? []);
      for (const category of g.categories ?? []) {
        const line = el('label', 'popover-line');
        const check = el('input');
        check.type = 'checkbox';
        check.checked = !hidden.has(category.id);
        check.addEventListener('change', () =>
          send('set_place_category', { id: category.id, shown: check.checked }),
        );
        const dot = el('span', 'category-dot');
        dot.style.background = categoryColor(category.id);
        line.append(check, dot, cutName(category.name));
        box.append(line);
      }
      const row = el('div', 'plan-row');
      row.append(
        button('ALL', 'outline', () => send('set_place_category', { id: null, shown: true })),
        button('NONE', 'outline', () => send('set_place_category', { id: null, shown: false })),
      );
      box.append(row);
    }

    // ---- place search ----

    const search = own.search;

    function searchSoon(delay) {
      clearTimeout(search.timer);
      search.timer = setTimeout(runSearch, delay);
    }

    function runSearch() {
      search.timer = null;
      const query = $('place-query').value.trim();
      if (query === '') {
        search.serial += 1;
        search.answer = null;
        drawResults();
        return;
      }
      search.serial += 1;
      const serial = search.serial;
      quietly(
        invoke('place_search', { query }).then((answer) => {
          // An answer overtaken by a newer search is dropped unseen.
          if (serial !== search.serial) return;
          search.answer = answer ?? { places: [] };
          drawResults();
          const read = Number(search.answer.tilesRead);
          const total = Number(search.answer.tilesTotal);
          if (read < total) searchSoon(SEARCH_AGAIN_MS);
        }),
      );
    }

    function clearSearch() {
      clearTimeout(search.timer);
      search.timer = null;
      search.serial += 1;
      search.answer = null;
      search.focused = null;
      $('place-query').value = '';
      drawResults();
      window.MapView?.focus?.(null);
    }

    function focusPlace(found) {
      search.focused = { lat: found.lat, lon: found.lon };
      window.MapView?.focus?.({ lat: found.lat, lon: found.lon });
      drawResults();
    }

    function alreadySaved(found) {
      return (placesOf(state()).list ?? []).some(
        (place) =>
          place.name === found.name &&
          Math.abs(place.lat - found.lat) <= SAME_PLACE_DEGREES &&
          Math.abs(place.lon - found.lon) <= SAME_PLACE_DEGREES,
      );
    }

    function drawResults() {
      const box = $('place-results');
      // Every state draws the results again; the list keeps where it was scrolled to.
      const scrolled = box.querySelector('.search-lines')?.scrollTop ?? 0;
      box.replaceChildren();
      const answer = search.answer;
      if (!present(answer)) return;
      const found = Array.isArray(answer.places) ? answer.places : [];
      const reading = Number(answer.tilesRead) < Number(answer.tilesTotal);
      const parts = `${answer.tilesRead} of ${answer.tilesTotal} parts`;
      if (!found.length) {
        box.append(
          el(
            'div',
            'search-note',
            reading ? `Reading the map's places… ${parts}` : 'Nothing of that name on the map.',
          ),
        );
        return;
      }
      const lines = el('div', 'search-lines');
      const tripOpen = present(planOf(state()).trip);
      for (const place of found) {
        const focused =
          present(search.focused) &&
          search.focused.lat === place.lat &&
          search.focused.lon === place.lon;
        const line = el('div', `search-line${focused ? ' focused' : ''}`);
        const dot = el('span', 'search-dot');
        dot.style.background = categoryColor(place.category);
        const words = el('div', 'search-words');
        words.append(
          nameIn('div', 'search-name', place.name),
          el('div', 'search-detail', place.detail),
        );
        line.append(dot, words);
        const saved = alreadySaved(place);
        const save = button(saved ? 'SAVED ✓' : 'SAVE', 'plain', () =>
          send('places_do', {
            what: 'saveFound',
            text: place.name,
            lat: place.lat,
            lon: place.lon,
            category: place.category,
          }),
        );
        save.classList.add('search-save');
        save.title = `Keep ${isolatedName(place.name)} in PLACES`;
        save.disabled = saved;
        line.append(save);
        if (tripOpen) {
          const add = button('+ ADD', 'plain', () => {
            send('plan_add_place', { lat: place.lat, lon: place.lon, name: place.name });
            focusPlace(place);
          });
          add.classList.add('search-add');
          add.title = `Add ${isolatedName(place.name)} to the trip`;
          line.append(add);
        }
        line.addEventListener('click', () => focusPlace(place));
        lines.append(line);
      }
      box.append(lines);
      lines.scrollTop = scrolled;
      if (reading) box.append(el('div', 'search-note', `Still reading the map's places: ${parts}`));
    }

    // The new-trip sheet and the trip settings are the sheets' own.
    const openNewTrip = () => kit.sheets.open('new-trip');
    const openTripSettings = () => kit.sheets.open('trip-settings');

    // ---- wiring, once ----

    function wireMapControls() {
      for (const style of document.querySelectorAll('#map-style [data-style]')) {
        style.addEventListener('click', () => {
          const chosen = style.dataset.style;
          try {
            window.localStorage.setItem(storeKey(state()), chosen);
          } catch (error) {
            kit.logFailure('could not keep the map style', error);
          }
          if (chosen !== 'garmin') window.MapView?.setStyle?.(chosen);
          drawGarminControls(state());
        });
      }
      $('places-show').addEventListener('click', () => {
        own.popoverOpen = !own.popoverOpen;
        drawGarminControls(state());
      });
      const redrawControls = () => drawGarminControls(state());
      window.addEventListener('online', redrawControls);
      window.addEventListener('offline', redrawControls);
      document.addEventListener('click', (event) => {
        if (own.menu && !own.menu.contains(event.target)) closeMenu();
        const inside = $('places-popover').contains(event.target);
        if (own.popoverOpen && !inside && !$('places-show').contains(event.target)) {
          own.popoverOpen = false;
          redrawControls();
        }
      });

      const field = $('place-query');
      field.addEventListener('input', () => searchSoon(SEARCH_PAUSE_MS));
      field.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') clearSearch();
      });
    }

    // Escape closes a map menu; the rest of the key map is the sheets'.
    function wireKeys() {
      document.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') closeMenu();
      });
    }

    wireMapControls();
    wireKeys();

    return {
      drawPlanTab,
      drawGarminControls,
      drawPlacesControls,
      openNewTrip,
      openTripSettings,
    };
  };
})();

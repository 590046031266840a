// The sheets over everything, the page's keys and the files dropped on the window.
'use strict';

(() => {
  window.TarnwickParts = window.TarnwickParts ?? {};

  const SUPPORT_ADDRESS = 'help@tarnwick.app';
  const LEAVE_AT_START = 450;
  const LEAVE_STEP = 15;
  const LEAVE_LAST = 1425;

  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
  const { cutName } = window.tarnwickNames;

  function clockText(minutes) {
    const hour = Math.floor(minutes / 60) % 24;
    return `${String(hour).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
  }

  function hoursText(hours) {
    return Number.isInteger(hours) ? `${hours} h` : `${hours.toFixed(1)} h`;
  }

  // The local calendar date a week from now, written year-month-day.
  function weekAhead() {
    const day = new Date();
    day.setDate(day.getDate() + 7);
    const two = (n) => String(n).padStart(2, '0');
    return `${day.getFullYear()}-${two(day.getMonth() + 1)}-${two(day.getDate())}`;
  }

  function isTextField(target) {
    if (!(target instanceof Element)) return false;
    if (target.isContentEditable || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT')
      return true;
    if (target.tagName !== 'INPUT') return false;
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset'].includes(target.type);
  }

  window.TarnwickParts.sheets = (kit) => {
    const { $, el, invoke, send, quietly, logFailure, present, icon, copyText, memory } = kit;

    const mine = {
      settingsOpen: false,
      groupOpen: false,
      renaming: null,
      logOpen: false,
      logReading: 0,
      logParts: null,
      leaveAt: LEAVE_AT_START,
      hours: 5,
      keepChoice: 'move',
      tripSettingsOpen: false,
    };

    // ---- builders ----

    const LOOKS = {
      main: 'sheet-main',
      done: 'sheet-main done',
      dark: 'sheet-dark',
      outline: 'sheet-outline',
      small: 'sheet-small',
    };

    function button(text, look, handler, id) {
      const element = el('button', LOOKS[look], text);
      if (id) element.id = id;
      element.addEventListener('click', (event) => {
        event.stopPropagation();
        handler(event);
      });
      return element;
    }

    function wordmark() {
      const mark = el('span', 'wordmark');
      mark.append('TARN', el('span', 'accent', 'W'), 'ICK');
      return mark;
    }

    // Empties the sheet's card and gives it its head row, then the parts given.
    function fill(id, ...parts) {
      const sheet = $(id);
      const head = el('div', 'sheet-head');
      head.append(wordmark(), el('span', 'sheet-head-label', sheet.dataset.label));
      sheet.querySelector('.sheet-card').replaceChildren(head, ...parts);
    }

    function actions(...buttons) {
      const row = el('div', 'sheet-actions');
      row.append(...buttons);
      return row;
    }

    function field(id, placeholder) {
      const input = el('input', 'sheet-field');
      input.type = 'text';
      if (id) input.id = id;
      if (placeholder) input.placeholder = placeholder;
      input.autocomplete = 'off';
      input.spellcheck = false;
      return input;
    }

    function label(text) {
      return el('div', 'sheet-label', text);
    }

    function stepper(shown, minus, plus) {
      const row = el('div', 'stepper');
      row.append(button('−', 'small', minus), shown, button('+', 'small', plus));
      return row;
    }

    function onEnter(input, handler) {
      input.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        handler();
      });
    }

    const show = (id, shown) => $(id).classList.toggle('hidden', !shown);

    // ---- the log window ----

    const log = {};

    function logWholeText(parts) {
      return `${parts.header}\n\n${parts.log}`;
    }

    function buildLog() {
      log.address = el('b', '', SUPPORT_ADDRESS);
      const intro = el('p', 'sheet-text');
      intro.append(
        'It lists this computer, the GPS and everything the app did, so he can see what went wrong. Press ',
        el('b', '', 'Email to Ardell'),
        ', or press ',
        el('b', '', 'Copy'),
        ' and paste it into an email to ',
        log.address,
        '.',
      );
      log.status = el('div', 'log-status');
      log.status.id = 'log-status';
      log.status.setAttribute('aria-live', 'polite');
      log.text = el('div', 'log-text');
      log.text.id = 'log-text';
      log.text.tabIndex = 0;
      log.copy = button('COPY', 'dark', copyLog, 'log-copy');
      log.copy.title = 'Copies the whole log, to paste into an email';
      log.email = button('EMAIL TO ARDELL', 'main', emailLog, 'log-email');
      log.email.title = 'Copies the log and opens an email to Ardell';
      const folder = button(
        'OPEN LOG FOLDER',
        'outline',
        () => send('show_log_folder'),
        'log-folder',
      );
      folder.title = 'Shows Tarnwick.log in File Explorer';
      const close = button('CLOSE', 'outline', closeLog, 'log-close');
      fill(
        'log',
        el('h2', 'sheet-title', 'Something not working? Send this log to Ardell.'),
        intro,
        log.status,
        log.text,
        actions(log.email, log.copy, folder, close),
      );
    }

    // A button's text changes for 1.8 s after a copy, then reads as before.
    function flash(element, text) {
      const before = element.dataset.title ?? element.textContent;
      element.dataset.title = before;
      element.textContent = text;
      clearTimeout(element.flashTimer);
      element.flashTimer = setTimeout(() => {
        element.textContent = before;
      }, 1800);
    }

    // Each line of the log isolated, left to right: a name written right to left, in a line or
    // at its end, moves no word or figure of its line, nor of the line after it (a time after an
    // Arabic name read as Arabic figures). The names the program's lines set between isolate
    // marks are elements of their own (`el`). Each line keeps its line end and stays inline, so
    // that the text the box gives, and a copy of it, is the log as it is.
    function logLines(text) {
      const lines = text.split('\n');
      return lines.map((line, index) => {
        const element = el('span', 'log-line', index < lines.length - 1 ? `${line}\n` : line);
        element.dir = 'ltr';
        return element;
      });
    }

    function openLog() {
      if (!log.text) buildLog();
      mine.logOpen = true;
      mine.logParts = null;
      mine.logReading += 1;
      const reading = mine.logReading;
      show('log', true);
      log.text.replaceChildren('Reading the log…');
      log.status.textContent = '';
      log.email.focus();
      invoke('log_text').then(
        (parts) => {
          if (!mine.logOpen || reading !== mine.logReading) return;
          const header = String(parts?.header ?? '');
          const text = String(parts?.log ?? '');
          mine.logParts = { header, log: text };
          if (present(parts?.email) && parts.email !== '') log.address.textContent = parts.email;
          const lines = logLines(`${header}\n\n${text === '' ? 'The log is empty.' : text}`);
          const bold = el('b', 'log-header');
          bold.append(...lines.splice(0, header.split('\n').length));
          log.text.replaceChildren(bold, ...lines);
          log.text.scrollTop = log.text.scrollHeight;
        },
        (error) => {
          if (!mine.logOpen || reading !== mine.logReading) return;
          log.text.replaceChildren(`The log could not be read: ${error}`);
        },
      );
    }

    function closeLog() {
      mine.logOpen = false;
      show('log', false);
    }

    function copyLog() {
      const parts = mine.logParts;
      if (!parts) return;
      copyText(logWholeText(parts)).then(
        () => {
          flash(log.copy, 'COPIED');
          log.status.textContent = 'Copied. Paste it into an email to Ardell.';
        },
        (error) => {
          logFailure('could not copy the log to the clipboard', error);
          log.status.textContent =
            'Could not copy. Select the text above with Ctrl+A and copy it with Ctrl+C.';
        },
      );
    }

    function emailLog() {
      const parts = mine.logParts;
      if (!parts) return;
      copyText(logWholeText(parts))
        .then(
          () => {
            flash(log.email, 'COPIED · OPENING EMAIL');
            log.status.textContent = `The whole log is on the clipboard too. If no email opens, paste it into an email to ${log.address.textContent}.`;
          },
          (error) => {
            logFailure('could not copy the log to the clipboard', error);
            log.status.textContent =
              'Could not copy the log; the email has its last lines. Select the text above with Ctrl+A and copy it with Ctrl+C for the rest.';
          },
        )
        .then(() => send('email_log', { header: parts.header, log: parts.log }));
    }

    // Keys inside the log window reach none of the page's shortcuts.
    function logKeys(event) {
      event.stopPropagation();
      if (event.key === 'Escape') {
        event.preventDefault();
        closeLog();
      } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a') {
        event.preventDefault();
        window.getSelection().selectAllChildren(log.text);
      }
    }

    // ---- the settings sheet ----

    const moving = () => Boolean(memory.state?.settings?.moving);

    function drawSettings(settings) {
      const folderTag = el('span', `tag${settings.own ? '' : ' signal'}`);
      folderTag.textContent = settings.own ? "THE APP'S OWN" : 'YOUR CHOICE';
      const folderHead = el('div', 'settings-folder-head');
      folderHead.append(el('span', 'sheet-label', 'FOLDER'), folderTag);
      const path = el('div', 'settings-path', settings.folder);
      path.id = 'settings-folder';
      path.title = settings.folder ?? '';
      const where = el('div', `settings-where${settings.missing ? ' missing' : ''}`);
      const folderIcon = icon('folder');
      const words = el('div', '');
      words.append(path, el('div', 'settings-contents', settings.contents));
      where.append(folderIcon, words);

      const choose = button(
        settings.moving ? 'MOVING…' : 'CHOOSE FOLDER…',
        'dark',
        () => send('settings_choose_folder'),
        'settings-choose',
      );
      choose.disabled = Boolean(settings.moving);
      const explorer = button(
        'SHOW IN EXPLORER',
        'outline',
        () => send('show_history_folder'),
        'settings-show',
      );
      const own = button(
        "USE THE APP'S OWN",
        'outline',
        () => send('settings_default_folder'),
        'settings-own',
      );
      own.classList.toggle('hidden', Boolean(settings.own));
      const buttons = el('div', 'sheet-buttons');
      buttons.append(choose, explorer, own);
      const problem = el('div', 'sheet-problem', settings.problem);
      problem.id = 'settings-problem';
      problem.classList.toggle('hidden', !present(settings.problem));
      const done = button('DONE', 'done', closeSettings, 'settings-done');
      done.disabled = Boolean(settings.moving);

      fill(
        'settings',
        el('h2', 'sheet-title', 'TRACK HISTORY'),
        el(
          'p',
          'sheet-text',
          'Every track the GPS recorded is kept here, each as its own GPX file exactly as the GPS wrote it, with the list beside them (history.json). Choosing another folder moves the tracks kept so far; if one cannot be moved, none are. A folder on another disk works too: while that disk is not plugged in, nothing is kept and the tracks stay on the GPS.',
        ),
        folderHead,
        where,
        buttons,
        problem,
        actions(done),
      );
    }

    function openSettings() {
      mine.settingsOpen = true;
      if (present(memory.state?.settings)) drawSettings(memory.state.settings);
      else fill('settings', actions(button('DONE', 'done', closeSettings)));
      show('settings', true);
    }

    function closeSettings() {
      if (!mine.settingsOpen || moving()) return;
      mine.settingsOpen = false;
      show('settings', false);
      if (present(memory.state?.settings?.problem)) send('dismiss_settings_problem');
    }

    // ---- what's new ----

    function drawWhatsNew(whatsNew) {
      const notes = el('div', 'whats-new-notes');
      for (const note of whatsNew.notes ?? []) {
        notes.append(el('h3', 'whats-new-version', `VERSION ${note.version}`));
        const items = el('ul', 'whats-new-items');
        for (const item of note.items ?? []) {
          const line = el('li', '');
          line.append(el('span', 'dash', '–'), el('span', '', item));
          items.append(line);
        }
        notes.append(items);
      }
      const close = button('CLOSE', 'done', () => send('dismiss_whats_new'), 'whats-new-close');
      fill('whats-new', el('p', 'sheet-text', whatsNew.intro), notes, actions(close));
    }

    // ---- the group sheet ----

    const groups = {};

    function buildGroups() {
      groups.title = el('h2', 'sheet-title');
      groups.sub = el('p', 'sheet-text');
      groups.list = el('div', 'group-list');
      groups.field = field('group-name', 'A new group, such as Humewood loops');
      groups.add = button('NEW GROUP', 'dark', newGroup, 'group-new');
      groups.add.disabled = true;
      groups.field.addEventListener('input', () => {
        groups.add.disabled = groups.field.value.trim() === '';
      });
      onEnter(groups.field, newGroup);
      const row = el('div', 'group-new-row');
      row.append(groups.field, groups.add);
      const done = button('DONE', 'done', closeGroups, 'group-done');
      fill('group-sheet', groups.title, groups.sub, groups.list, row, actions(done));
    }

    function newGroup() {
      const name = groups.field.value;
      if (name.trim() === '') return;
      send('history_new_group', { name });
      groups.field.value = '';
      groups.add.disabled = true;
    }

    function drawGroups(sheet) {
      groups.title.textContent = sheet?.title ?? '';
      groups.sub.textContent = sheet?.sub ?? '';
      groups.list.replaceChildren();
      for (const group of sheet?.groups ?? []) {
        const line = el('div', 'group-row');
        line.dataset.id = group.id ?? '';
        const name = el('span', 'group-name');
        name.append(cutName(group.name));
        if (present(group.inIt)) name.append(el('span', 'soft', ` ${group.inIt}`));
        line.append(name, el('span', 'group-count', group.count), el('span', 'spacer'));
        if (group.full) line.append(el('span', 'group-in-it', 'IN IT'));
        else
          line.append(
            kit.onClick(el('button', 'button-ink', 'ADD'), () =>
              send('history_add_to_group', { id: group.id }),
            ),
          );
        groups.list.append(line);
      }
    }

    function openGroups() {
      if (!groups.field) buildGroups();
      mine.groupOpen = true;
      const sheet = memory.state?.history?.groupSheet;
      drawGroups(sheet);
      show('group-sheet', true);
      if (!(sheet?.groups ?? []).length) groups.field.focus();
    }

    function closeGroups() {
      mine.groupOpen = false;
      show('group-sheet', false);
    }

    // ---- the rename sheet ----

    const rename = {};

    function buildRename() {
      rename.field = field('rename-name');
      rename.problem = el('div', 'sheet-problem');
      rename.problem.id = 'rename-problem';
      onEnter(rename.field, renameGroup);
      const go = button('RENAME', 'main', renameGroup, 'rename-go');
      const cancel = button('CANCEL', 'outline', closeRename, 'rename-cancel');
      fill(
        'rename-sheet',
        el('h2', 'sheet-title', 'RENAME THE GROUP'),
        rename.field,
        rename.problem,
        actions(go, cancel),
      );
    }

    function openRename(group) {
      if (!rename.field) buildRename();
      mine.renaming = { id: group?.id, name: group?.name ?? '' };
      rename.field.value = mine.renaming.name;
      rename.problem.classList.add('hidden');
      show('rename-sheet', true);
      rename.field.focus();
      rename.field.select();
    }

    function renameGroup() {
      const group = mine.renaming;
      if (!group) return;
      const name = rename.field.value;
      quietly(
        invoke('history_rename_group', { id: group.id, name }).then((renamed) => {
          if (mine.renaming !== group) return;
          if (renamed === true) {
            closeRename();
            return;
          }
          rename.problem.textContent =
            name.trim() === '' ? 'A group needs a name.' : 'Another group is called that already.';
          rename.problem.classList.remove('hidden');
        }),
      );
    }

    function closeRename() {
      mine.renaming = null;
      show('rename-sheet', false);
    }

    // ---- the new-trip sheet ----

    const trip = {};

    function buildNewTrip() {
      trip.name = field('new-trip-name', 'West coast to Ai-Ais');
      trip.date = field('new-trip-date');
      trip.date.type = 'date';
      trip.leave = el('span', 'stepper-value display');
      trip.leave.id = 'new-trip-leave';
      const leave = stepper(
        trip.leave,
        () => setLeave(mine.leaveAt - LEAVE_STEP),
        () => setLeave(mine.leaveAt + LEAVE_STEP),
      );
      onEnter(trip.name, makeTrip);
      const make = button('MAKE THE TRIP', 'main', makeTrip, 'new-trip-make');
      const cancel = button('CANCEL', 'outline', () => show('new-trip', false), 'new-trip-cancel');
      fill(
        'new-trip',
        el('h2', 'sheet-title', 'NEW TRIP'),
        label('NAME'),
        trip.name,
        label('FIRST DAY'),
        trip.date,
        label('EACH DAY LEAVES AT'),
        leave,
        el(
          'p',
          'sheet-text',
          'Then click the map: where the trip starts, and each place after that. The app works out the roads, how far and how long. A day can leave at another time, and the days can be worked out for you once the places are in (TRIP SETTINGS). Leave the date empty for a trip with no date yet.',
        ),
        actions(make, cancel),
      );
    }

    function setLeave(minutes) {
      mine.leaveAt = clamp(minutes, 0, LEAVE_LAST);
      trip.leave.textContent = clockText(mine.leaveAt);
    }

    function openNewTrip() {
      if (!trip.name) buildNewTrip();
      setLeave(LEAVE_AT_START);
      trip.name.value = '';
      trip.date.value = weekAhead();
      show('new-trip', true);
      trip.name.focus();
    }

    function makeTrip() {
      const firstDay = trip.date.value;
      send('plan_new_trip', {
        name: trip.name.value,
        firstDay: firstDay === '' ? null : firstDay,
        leaveAt: mine.leaveAt,
      });
      show('new-trip', false);
    }

    // ---- the trip settings ----

    const settingsOfTrip = {};

    function buildTripSettings() {
      const t = settingsOfTrip;
      t.title = el('h2', 'sheet-title');
      t.name = field('trip-settings-name');
      const renameButton = button('RENAME', 'dark', renameTrip, 'trip-settings-rename');
      onEnter(t.name, renameTrip);
      const nameRow = el('div', 'group-new-row');
      nameRow.append(t.name, renameButton);
      t.date = field('trip-settings-date');
      t.date.type = 'date';
      t.date.addEventListener('change', () => send('plan_settings', { firstDay: t.date.value }));
      t.leave = el('span', 'stepper-value display');
      t.leave.id = 'trip-settings-leave';
      const leaveBy = (step) => () => {
        const now = Number(memory.state?.plan?.settings?.leaveAt ?? LEAVE_AT_START);
        send('plan_settings', { leaveAt: clamp(now + step, 0, LEAVE_LAST) });
      };
      t.fastest = button(
        'FASTEST',
        'small',
        () => send('plan_settings', { shorter: false }),
        'trip-settings-fastest',
      );
      t.shortest = button(
        'SHORTEST',
        'small',
        () => send('plan_settings', { shorter: true }),
        'trip-settings-shortest',
      );
      const way = el('div', 'segmented');
      way.append(t.fastest, t.shortest);
      t.wayNote = el('p', 'sheet-note');
      t.hours = el('span', 'stepper-value display');
      t.hours.id = 'trip-settings-hours';
      const hoursBy = (step) => () => {
        mine.hours = clamp(mine.hours + step, 1, 14);
        t.hours.textContent = hoursText(mine.hours);
      };
      const atMost = el('div', 'stepper-line');
      atMost.append('At most', stepper(t.hours, hoursBy(-0.5), hoursBy(0.5)), 'of driving a day');
      const split = button(
        'SET THE NIGHTS',
        'dark',
        () => send('plan_split', { hours: mine.hours }),
        'trip-settings-split',
      );
      const done = button('DONE', 'done', closeTripSettings, 'trip-settings-done');
      fill(
        'trip-settings',
        t.title,
        label('NAME'),
        nameRow,
        label('FIRST DAY'),
        t.date,
        label('EACH DAY LEAVES AT'),
        stepper(t.leave, leaveBy(-LEAVE_STEP), leaveBy(LEAVE_STEP)),
        label('THE WAY'),
        way,
        t.wayNote,
        el('h3', 'sheet-heading', 'WORK OUT THE DAYS'),
        atMost,
        el(
          'p',
          'sheet-text',
          'Each day ends at the last of your places it reaches within that time. Where one stretch is longer than a day, a night is put on the road itself, for you to move to somewhere to sleep. The nights you set by hand are replaced.',
        ),
        split,
        actions(done),
      );
    }

    function renameTrip() {
      send('plan_settings', { name: settingsOfTrip.name.value });
    }

    function drawTripSettings(settings) {
      const t = settingsOfTrip;
      if (!present(settings)) {
        closeTripSettings();
        return;
      }
      t.title.replaceChildren(cutName(String(settings.name ?? '').toUpperCase()));
      t.leave.textContent = settings.leaveText ?? '';
      t.fastest.classList.toggle('active', !settings.shorter);
      t.shortest.classList.toggle('active', Boolean(settings.shorter));
      t.wayNote.textContent = settings.shorter
        ? 'The shortest way by car: fewer kilometres, often more time, and smaller roads where they save distance.'
        : 'The fastest way by car, at the speed of each class of road.';
      if (document.activeElement !== t.date) t.date.value = settings.firstDay ?? '';
      t.hours.textContent = hoursText(mine.hours);
    }

    function openTripSettings() {
      if (!settingsOfTrip.name) buildTripSettings();
      mine.tripSettingsOpen = true;
      show('trip-settings', true);
      settingsOfTrip.name.value = memory.state?.plan?.settings?.name ?? '';
      drawTripSettings(memory.state?.plan?.settings);
    }

    function closeTripSettings() {
      mine.tripSettingsOpen = false;
      show('trip-settings', false);
    }

    // ---- the keep-map sheet ----

    function drawKeep(keep) {
      const warning = el('div', 'keep-warning');
      warning.append(el('b', '', keep.warn), keep.warnRest ?? '');
      const choices = el('div', 'keep-choices');
      for (const [answer, title, note] of [
        ['move', keep.moveTitle, keep.moveNote],
        ['leave', keep.leaveTitle, keep.leaveNote],
      ]) {
        const choice = el('button', `keep-choice${mine.keepChoice === answer ? ' active' : ''}`);
        choice.dataset.answer = answer;
        choice.setAttribute('role', 'radio');
        choice.setAttribute('aria-checked', String(mine.keepChoice === answer));
        const words = el('span', 'keep-choice-words');
        words.append(el('b', '', title), el('span', 'sheet-note', note));
        choice.append(el('span', 'radio'), words);
        choice.addEventListener('click', () => {
          mine.keepChoice = answer;
          drawKeep(keep);
        });
        choices.append(choice);
      }
      const go = button(
        mine.keepChoice === 'move' ? 'MOVE IT AND PLAN' : 'LEAVE IT AND PLAN',
        'main',
        () => send('plan_keep', { answer: mine.keepChoice }),
        'keep-go',
      );
      const later = button(
        'NOT NOW',
        'outline',
        () => send('plan_keep', { answer: 'later' }),
        'keep-later',
      );
      fill(
        'keep-map',
        el('h2', 'sheet-title', 'KEEP THIS MAP FILE'),
        el('p', 'sheet-text', keep.intro),
        el('div', 'sheet-label', keep.size),
        el('div', 'keep-path', keep.path),
        warning,
        el('div', 'sheet-label', 'WHERE SHOULD IT LIVE?'),
        choices,
        el('p', 'sheet-note', keep.fine),
        actions(go, later),
      );
    }

    // ---- the keys ----

    const points = () => memory.state?.points;

    function onKey(event) {
      if ($('confirm').open) return;
      // The log window is modal: while it is open, no key reaches the page's shortcuts.
      if (mine.logOpen) {
        if (event.key === 'Escape') closeLog();
        return;
      }
      const ctrl = event.ctrlKey || event.metaKey;
      const key = event.key;
      const inField = isTextField(event.target);
      if (ctrl && !event.altKey) {
        if (key === 'o') {
          event.preventDefault();
          send('choose_files');
          return;
        }
        if (key === 'r') {
          event.preventDefault();
          send('refresh_gps');
          return;
        }
        if (key === ',') {
          event.preventDefault();
          openSettings();
          return;
        }
        if (key.toLowerCase() === 'f' && !$('place-search').classList.contains('hidden')) {
          event.preventDefault();
          $('place-query').focus();
          return;
        }
        if (key.toLowerCase() === 'z' && present(points()) && !inField) {
          event.preventDefault();
          send('points_do', { what: event.shiftKey ? 'redo' : 'undo' });
          return;
        }
      }
      if (key === 'Escape') {
        escape();
        return;
      }
      if ((key === 'Delete' || key === 'Backspace') && !inField && !ctrl) {
        const chosen = points()?.chosen;
        if (present(chosen) && Number(chosen.count ?? 1) > 0) {
          event.preventDefault();
          send('points_do', { what: 'delete' });
        }
      }
    }

    // One press closes every sheet the keyboard map names that is open.
    function escape() {
      if (mine.renaming) closeRename();
      else if (mine.groupOpen) closeGroups();
      if (present(memory.state?.whatsNew)) send('dismiss_whats_new');
      else if (mine.settingsOpen) closeSettings();
      show('new-trip', false);
      closeTripSettings();
      if (memory.state?.places?.waiting) send('places_do', { what: 'wait' });
    }

    // ---- dropped files ----

    function wireDrops(bridge) {
      bridge.listen('files-drag-enter', () => show('drop', true));
      bridge.listen('files-drag-leave', () => show('drop', false));
      bridge.listen('files-dropped', (message) => {
        show('drop', false);
        const paths = (message.payload?.paths ?? []).filter((path) => typeof path === 'string');
        // Names that are not UTF-8 come with their bytes, which alone still name the files.
        const pathBytes = message.payload?.pathBytes;
        const withBytes =
          Array.isArray(pathBytes) &&
          pathBytes.length === paths.length &&
          pathBytes.every((bytes) => typeof bytes === 'string');
        if (paths.length) send('open_paths', withBytes ? { paths, pathBytes } : { paths });
      });
    }

    // ---- the sheets' interface ----

    const openers = {
      log: openLog,
      settings: openSettings,
      'group-sheet': openGroups,
      'rename-sheet': openRename,
      'new-trip': openNewTrip,
      'trip-settings': openTripSettings,
    };
    const closers = {
      log: closeLog,
      settings: closeSettings,
      'group-sheet': closeGroups,
      'rename-sheet': closeRename,
      'new-trip': () => show('new-trip', false),
      'trip-settings': closeTripSettings,
    };

    const api = {
      open(id, arg) {
        openers[id]?.(arg);
      },
      close(id) {
        closers[id]?.();
      },
      // Each state redraws the open sheets; what's new and the keep-map sheet follow the state.
      draw(state) {
        if (mine.settingsOpen && present(state.settings)) drawSettings(state.settings);
        if (mine.groupOpen) drawGroups(state.history?.groupSheet);
        if (mine.tripSettingsOpen) drawTripSettings(state.plan?.settings);
        const whatsNew = state.whatsNew;
        if (present(whatsNew)) drawWhatsNew(whatsNew);
        show('whats-new', present(whatsNew));
        const keep = state.plan?.keep;
        if (present(keep)) drawKeep(keep);
        show('keep-map', present(keep));
      },
      wire() {
        document.addEventListener('keydown', onKey);
        const sheet = $('log');
        sheet.addEventListener('keydown', logKeys);
        // A click on the dimmed ground outside the card closes the log window.
        sheet.addEventListener('click', (event) => {
          if (event.target === sheet) closeLog();
        });
        const bridge = window.__TARNWICK__;
        if (bridge) wireDrops(bridge);
      },
    };
    // The page's other scripts open sheets through the kit; a test reaches them here.
    window.tarnwickSheets = api;
    return api;
  };
})();

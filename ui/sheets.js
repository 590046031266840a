// The sheets over everything, the page's keys and the files dropped on the window.
'use strict';

(() => {
  window.TarnwickParts = window.TarnwickParts ?? {};

  window.TarnwickParts.sheets = (kit) => {
    const { $, el, onClick } = kit;

    const sheets = {
      open(id) {
        const sheet = $(id);
        const card = sheet.querySelector('.sheet-card');
        if (!card.firstChild) {
          const head = el('div', 'sheet-head');
          head.append(
            el('span', 'wordmark', 'TARNWICK'),
            el('span', 'sheet-head-label', sheet.dataset.label),
          );
          const actions = el('div', 'sheet-actions');
          actions.append(
            onClick(el('button', 'sheet-main close', 'CLOSE'), () => sheets.close(id)),
          );
          card.append(head, el('div', 'sheet-body'), actions);
        }
        sheet.classList.remove('hidden');
      },
      close(id) {
        $(id).classList.add('hidden');
      },
      // Each state redraws the open sheets' contents.
      draw() {},
      // The page's keys and dropped files, once the document has loaded.
      wire() {},
    };
    return sheets;
  };
})();

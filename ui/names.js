// Names from outside (GPX files, the GPS, maps, the user) as the page shows them. A name is kept
// whole in the state and in what the page sends back; only what is drawn is cut, so that a name of
// 64 KiB neither takes the window apart nor overflows the map's label buffers.
'use strict';

(() => {
  const MOST_GRAPHEMES = 80;
  // One cluster may be a letter with thousands of combining marks: code units bound it too.
  const MOST_UNITS_A_GRAPHEME = 8;
  const segmenter =
    typeof Intl === 'object' && typeof Intl.Segmenter === 'function'
      ? new Intl.Segmenter(undefined, { granularity: 'grapheme' })
      : null;

  // The name cut between grapheme clusters after `most` of them, with an ellipsis; a shorter
  // name as it is. Anything that is not a text shows as the empty text.
  function shortName(name, most = MOST_GRAPHEMES) {
    if (name === undefined || name === null) return '';
    const text = String(name);
    const room = most * MOST_UNITS_A_GRAPHEME;
    if (text.length <= most) return text;
    let end = 0;
    let count = 0;
    if (segmenter) {
      for (const { index, segment } of segmenter.segment(text)) {
        if (count === most || index + segment.length > room) break;
        end = index + segment.length;
        count += 1;
      }
    } else {
      // Without a segmenter, at least never between the halves of a surrogate pair.
      for (const character of text) {
        if (count === most || end + character.length > room) break;
        end += character.length;
        count += 1;
      }
    }
    return end >= text.length ? text : `${text.slice(0, end)}…`;
  }

  window.tarnwickShortName = shortName;
})();

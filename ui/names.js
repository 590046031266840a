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

  const HOLDS_ISOLATED_NAME = /\u2068[^\u2069]*\u2069/;

  // A name's own U+2069 that closes nothing would end the isolate the page puts it in and let what
  // follows the name be read in the name's direction; an isolate it opens and never closes would
  // take the page's own end. Pairs stay: the program's sentences set each name they hold between
  // U+2068 and U+2069.
  function withBalancedIsolates(text) {
    let open = 0;
    let out = '';
    for (const character of text) {
      if (character >= '\u2066' && character <= '\u2068') open += 1;
      else if (character === '\u2069') {
        if (open === 0) continue;
        open -= 1;
      }
      out += character;
    }
    return out + '\u2069'.repeat(open);
  }
  // Every mark that only steers the direction of text. The map's label engine draws them as
  // glyphs where its right-to-left plugin does not take them out.
  const DIRECTION_MARKS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

  const shortIsolated = (name, most) =>
    withBalancedIsolates(shortName(name === undefined || name === null ? '' : String(name), most));

  // A text cut into the names it sets between isolate marks and the words between them: each
  // part [isName, text], a name with its marks.
  function textParts(text) {
    const parts = [];
    let depth = 0;
    let start = 0;
    for (let at = 0; at < text.length; at += 1) {
      const character = text[at];
      if (character >= '\u2066' && character <= '\u2068') {
        if (depth === 0 && at > start) {
          parts.push([false, text.slice(start, at)]);
          start = at;
        }
        depth += 1;
      } else if (character === '\u2069' && depth > 0) {
        depth -= 1;
        if (depth === 0) {
          parts.push([true, text.slice(start, at + 1)]);
          start = at + 1;
        }
      }
    }
    if (start < text.length) parts.push([false, text.slice(start)]);
    return parts;
  }

  function cutPart(className, text, dir) {
    const part = document.createElement('span');
    part.className = className;
    if (dir) part.dir = dir;
    part.textContent = text;
    return part;
  }

  // One name as the page shows it: an element of its own, isolated from what stands beside it
  // (as <bdi> is), its direction from its first strong letter. It carries `data-name`, by which
  // the page's tests find every name the page shows: every name is made here.
  function namePart(className, text) {
    const part = cutPart(className, text, 'auto');
    part.dataset.name = '';
    return part;
  }

  // A name the program set between isolate marks, cut to `most` grapheme clusters, with its marks.
  const markedName = (part, most) => `${part[0]}${shortIsolated(part.slice(1, -1), most)}\u2069`;

  // The names of one of the program's texts share the room its words leave, as flex items of a
  // basis of nothing would: each gets an equal share, no name is made wider than it is, and what a
  // short name leaves goes to the others. Worked out after each layout that changes the text's
  // box, as the boxes are inline blocks: flex items would be block boxes, which the text a row
  // gives (its innerText, what a screen reader reads, a copy) would break a line after.
  function shareRoom(holder) {
    const names = [...holder.children].filter((part) => part.classList.contains('name-cut'));
    for (const name of names) name.style.maxWidth = '';
    const room = holder.clientWidth;
    if (holder.scrollWidth <= room + 0.5 || room === 0) return;
    let words = 0;
    const widths = [];
    for (const part of holder.children) {
      const width = part.getBoundingClientRect().width;
      if (part.classList.contains('name-cut')) widths.push(width);
      else words += width;
    }
    let left = Math.max(0, room - words);
    let count = widths.length;
    let share = left / count;
    for (const width of widths.sort((a, b) => a - b)) {
      if (width > share || count === 1) break;
      left -= width;
      count -= 1;
      share = left / count;
    }
    // As a part of the text's own width, so that the shares follow the box until it is worked
    // out again; a hair under, so that rounding never runs the last part past the box.
    const part = `${Math.max(0, (share - 0.05) / room) * 100}%`;
    for (const name of names) name.style.maxWidth = part;
  }

  const sharing =
    typeof ResizeObserver === 'function'
      ? new ResizeObserver((entries) => {
          for (const { target } of entries) {
            if (target.isConnected) shareRoom(target);
            else sharing.unobserve(target);
          }
        })
      : null;

  // The one way the page draws a name a user, a file, a map or the GPS gave, wherever it stands:
  // cut at its own end, so that a cut name shows its beginning whichever way it is written. The
  // box of a line cuts at the page's end, the right, which is where a name written right to left
  // begins: so the name is a box of its own, isolated (as <bdi> is), its direction from its first
  // strong letter, that gives way with an ellipsis at its end. It stands in an inline box no wider
  // than the line, so that the line itself never overflows. One of the program's own texts made
  // of names reads in the page's direction: each name in it gives way so, and the words between
  // them keep their width. Every box is inline, so that the text the element gives is the name,
  // or the program's text, as it is written.
  function cutName(name, most = MOST_GRAPHEMES) {
    const holder = document.createElement('span');
    holder.className = 'name';
    const whole = withBalancedIsolates(name === undefined || name === null ? '' : String(name));
    if (!HOLDS_ISOLATED_NAME.test(whole)) {
      holder.append(namePart('name-cut', shortIsolated(whole, most)));
      return holder;
    }
    holder.dir = 'ltr';
    // Each part is cut on its own, so that a long first name leaves the next one whole.
    for (const [isName, part] of textParts(whole)) {
      holder.append(
        isName
          ? namePart('name-cut', markedName(part, most))
          : cutPart('name-words', shortName(part, most)),
      );
    }
    sharing?.observe(holder);
    return holder;
  }

  // One of the program's texts set where its lines wrap (a paragraph, a note, a dialog's text):
  // each name it sets between isolate marks an element of its own as `cutName` makes them, but
  // inline, so that a long name wraps with the words around it and shows its beginning; the words
  // between as text. A text holding no name is the text. The nodes, to append.
  function textWithNames(text) {
    const whole = withBalancedIsolates(text === undefined || text === null ? '' : String(text));
    if (!HOLDS_ISOLATED_NAME.test(whole)) return [whole];
    return textParts(whole).map(([isName, part]) =>
      isName ? namePart('name-in-text', markedName(part, MOST_GRAPHEMES)) : part,
    );
  }

  // A text of the program's that may hold names, in one line that cuts with an ellipsis (a
  // section's note, the connection line's title): each name cut at its own end as `cutName`
  // cuts them; a text holding no name as it is.
  const lineWithNames = (text) =>
    HOLDS_ISOLATED_NAME.test(String(text ?? '')) ? [cutName(text)] : textWithNames(text);

  // The program's text with the names it isolates cut, each to the same number of grapheme
  // clusters at most, as far as needed for `fits` to hold: for a text drawn where no element can
  // stand, as a field's placeholder. The whole text when it fits or holds no name.
  function fittedText(text, fits) {
    const whole = withBalancedIsolates(text === undefined || text === null ? '' : String(text));
    if (fits(whole) || !HOLDS_ISOLATED_NAME.test(whole)) return whole;
    const parts = textParts(whole);
    const cut = (most) =>
      parts.map(([isName, part]) => (isName ? markedName(part, most) : part)).join('');
    let fitting = 0;
    let over = MOST_GRAPHEMES;
    while (over - fitting > 1) {
      const middle = Math.floor((fitting + over) / 2);
      if (fits(cut(middle))) fitting = middle;
      else over = middle;
    }
    return cut(fitting);
  }

  // A field's placeholder, its names cut to fit the field's width. Measured as the page draws
  // text, with its fallback faces for letters the field's own faces lack: in a hidden line of the
  // field's font beside it.
  function fitPlaceholder(field, text) {
    const style = getComputedStyle(field);
    const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (!(room > 0) || !field.parentElement) {
      field.placeholder = fittedText(text, () => true);
      return;
    }
    const line = document.createElement('span');
    line.style.cssText =
      'position: absolute; visibility: hidden; white-space: pre; left: 0; top: 0;';
    line.style.font = style.font;
    line.style.letterSpacing = style.letterSpacing;
    field.parentElement.append(line);
    field.placeholder = fittedText(text, (candidate) => {
      line.textContent = candidate;
      return line.getBoundingClientRect().width <= room;
    });
    line.remove();
  }

  // A new element of the given tag and class that holds the name alone, cut at its own end.
  function nameIn(tag, className, name, most) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    element.append(cutName(name, most));
    return element;
  }

  // A heading: a name followed by its figures, each a value and its unit ("20 KM",
  // "0:16 DRIVING"). The heading keeps one line: a figure never breaks from its unit and the
  // figures keep their whole width, while the name gives way, cut with an ellipsis at its own
  // end and whole in its tooltip. The classes `heading-name` and `heading-figure` carry the rule
  // for every heading, also one laid out with other parts between (the graph band's).
  function headingName(className, name) {
    const named = cutName(name);
    named.className = `name heading-name ${className}`;
    named.title = isolatedName(name);
    return named;
  }

  function headingFigure(className, text) {
    const figure = document.createElement('span');
    figure.className = `heading-figure ${className}`;
    if (text !== undefined) figure.textContent = text;
    return figure;
  }

  // The whole heading: the name, then each figure as "{value} {unit}".
  function heading(className, name, figures) {
    const line = document.createElement('div');
    line.className = `heading ${className}-heading`;
    line.append(
      headingName(`${className}-title display`, name),
      ...figures.map(([value, unit]) =>
        headingFigure(`${className}-figure display`, `${value} ${unit}`),
      ),
    );
    return line;
  }

  // A name inside a text that is no element (a tooltip): between the isolate marks the program's
  // own sentences use.
  const isolatedName = (name, most = MOST_GRAPHEMES) => `\u2068${shortIsolated(name, most)}\u2069`;

  // Letters of the living scripts written right to left: each is among those for which the map
  // library lays a label out through its right-to-left plugin.
  const RIGHT_TO_LEFT =
    /\p{sc=Arab}|\p{sc=Hebr}|\p{sc=Syrc}|\p{sc=Thaa}|\p{sc=Nkoo}|\p{sc=Adlm}|\p{sc=Rohg}|\p{sc=Samr}|\p{sc=Mand}|\p{sc=Yezi}/u;
  // A label the program made of a name between isolate marks and what follows it (a pin's number).
  const ISOLATED_FIRST = /^\u2068([^\u2069]*)\u2069(.*)$/su;

  // A name as a map label: without direction marks, then cut. A label of the program's that opens
  // with an isolated name keeps that name isolated when it holds right-to-left letters, so that a
  // pin's number stands apart from the name's own figures: the map's right-to-left plugin, which
  // lays out every such label, reads the marks and takes them out. Elsewhere they would be drawn.
  const mapLabel = (name, most) => {
    const text = name === undefined || name === null ? '' : String(name);
    const isolated = ISOLATED_FIRST.exec(text);
    if (isolated && RIGHT_TO_LEFT.test(isolated[1])) {
      const inside = shortName(isolated[1].replace(DIRECTION_MARKS, ''), most);
      return `\u2068${inside}\u2069${isolated[2].replace(DIRECTION_MARKS, '')}`;
    }
    return shortName(text.replace(DIRECTION_MARKS, ''), most);
  };

  window.tarnwickShortName = shortName;
  window.tarnwickNames = {
    cutName,
    textWithNames,
    lineWithNames,
    // The map's place marks call it so.
    nameElement: cutName,
    nameIn,
    isolatedName,
    fittedText,
    fitPlaceholder,
    mapLabel,
    heading,
    headingName,
    headingFigure,
  };
})();

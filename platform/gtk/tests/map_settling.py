"""Scripts that wait in the page until its map has settled, for the page's tests and the
program's journeys alike: each runs in the driver's script with `done`, and answers what was
seen."""

# The glyph ranges the map asked for and has no answer to yet (null without a map), and an answer
# of whether the map settled. A range the page does not ship is answered at once with "not
# found": the map draws that range's letters from the system's fonts instead, asks for it no more
# and settles, so a range counts as answered either way. Those drawn from the system's fonts are
# said apart.
MAP_GLYPHS = '''
    const requests = () => window.MapView?.map ? Object.entries(window.MapView.map.style
      .glyphManager.entries).flatMap(([stack, entry]) => Object.entries(entry.requests)
        .map(([range, request]) => {
          if (!request.watched) {
            request.watched = true;
            request.then(() => { request.answered = true; },
                         () => { request.answered = true; });
          }
          return { stack, range, request, read: entry.ranges[range] === true };
        })) : null;
    const unread = () => requests()?.filter(({ read, request }) => !read && !request.answered)
      .map(({ stack, range }) => ({ stack, range })) ?? null;
    const answer = (settled) => done({ settled, unread: unread(),
      fromSystemFonts: requests()?.filter(({ read, request }) => !read && request.answered)
        .map(({ stack, range }) => ({ stack, range })) ?? null });'''
# Waits until the map view's map has drawn all it asked for: the style and every source loaded,
# no tile still coming, every glyph range asked for answered, and then a frame drawn with nothing
# left to place or fade in.
MAP_SETTLED = MAP_GLYPHS + '''
    const settle = () => {
      const view = window.MapView;
      const map = view.map;
      const loaded = Boolean(map && view.ready && map.loaded() && map.areTilesLoaded()
        && Object.keys(map.getStyle().sources).every((id) => map.isSourceLoaded(id))
        && unread().length === 0);
      if (loaded) {
        map.once('idle', () => answer(true));
        map.triggerRepaint();
      } else {
        setTimeout(settle, 50);
      }
    };
    settle();'''

#!/usr/bin/env python3
"""A small window that offers files to drag as a file manager does (text/uri-list), for the
journeys that drag files onto the program's window with the X server's own pointer.

Usage: drag_source.py X Y FILE...
Shows a 60 by 60 window at X, Y, prints "ready" once it is on the screen, and ends when a drag
from it ends.
"""

import sys
from pathlib import Path

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
uris = [Path(path).resolve().as_uri() for path in sys.argv[3:]]

window = Gtk.Window(type=Gtk.WindowType.TOPLEVEL)
window.set_decorated(False)
window.set_default_size(60, 60)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label='GPX'))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK,
                    [Gtk.TargetEntry.new('text/uri-list', 0, 0)], Gdk.DragAction.COPY)
box.connect('drag-data-get', lambda widget, context, data, info, time: data.set_uris(uris))
box.connect('drag-end', lambda *args: Gtk.main_quit())


def shown(*args):
    print('ready', flush=True)
    return False


window.connect('map-event', shown)
window.show_all()
Gtk.main()
